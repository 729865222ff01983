// The update state of the process, its forced-update flag and gate, and the
// update operation log.
//
// Contract:
//  - load_mandatory_state never fails and logs nothing: the forced-update
//    flag is set only when updates/stable/mandatory.json under the data
//    directory reads as {"inner_version", "channel"} with channel "stable"
//    and an inner version above this build's number; anything else leaves it
//    false.
//  - The two flags are atomic and read without the update lock; the pending
//    update is reached only through lock() / with_pending().
//  - The update lock is broken for good once a holder leaves by an
//    exception: the exception goes on to the caller, and every later lock,
//    with_pending and clear_pending answers UPDATE_STATE_UNAVAILABLE.
//  - claim_busy is one compare-and-set; a refused claim is UPDATE_BUSY and
//    changes nothing. The claim is released when its BusyClaim goes.
//  - store_forced_update sets the flag true before any file work when the
//    info is mandatory, writes or deletes mandatory.json, and on success
//    leaves the flag at the mandatory value; a failure leaves it as it was
//    at that moment.
//  - The update operation log writes "update.internal" entries (module
//    "update", a fresh internal operation id) and "[pc-update] " lines on
//    standard error; it never fails.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/guarded.h"
#include "config/config.h"
#include "commands/native_error.h"
#include "commands/update_records.h"
#include "network/http_client.h"

namespace folivox::updates {

using commands::NativeError;

// The build number of this program (what the update check sends).
inline constexpr std::uint32_t kBuildNumber = 17;
inline constexpr std::string_view kStableChannel = "stable";
inline constexpr std::string_view kMandatoryFileName = "mandatory.json";

// ---- Error codes of the update subsystem ----

inline constexpr std::string_view kUpdateStateUnavailable = "UPDATE_STATE_UNAVAILABLE";
inline constexpr std::string_view kUpdateStateUnavailableMessage = "Update state is unavailable.";
inline constexpr std::string_view kUpdateBusy = "UPDATE_BUSY";
inline constexpr std::string_view kUpdateBusyMessage = "Another update operation is running.";
inline constexpr std::string_view kUpdateNotAvailable = "UPDATE_NOT_AVAILABLE";
inline constexpr std::string_view kUpdateNotAvailableMessage = "No update is available.";
inline constexpr std::string_view kUpdateNotReady = "UPDATE_NOT_READY";
inline constexpr std::string_view kUpdateNotReadyMessage = "Download and confirm the update before installing it.";
// Carries the failure's own text, or upgrade_api_code_message.
inline constexpr std::string_view kUpdateCheckFailed = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view kUpdateDownloadFailed = "UPDATE_DOWNLOAD_FAILED";
inline constexpr std::string_view kUpdateManifestInvalid = "UPDATE_MANIFEST_INVALID";
inline constexpr std::string_view kUpdateInstallFailed = "UPDATE_INSTALL_FAILED";
inline constexpr std::string_view kUpdateRequired = "UPDATE_REQUIRED";
inline constexpr std::string_view kUpdateRequiredMessage = "Update Folivox to continue using online features.";

// "Upgrade API returned code N."
std::string upgrade_api_code_message(std::int32_t code);

// ---- The pending update ----

struct UpdaterSettings {
  std::string public_key;
  std::string install_mode;
  std::optional<std::string> proxy;  // none: the system's choice
  std::optional<std::chrono::milliseconds> timeout;
};

// What the updater returned for the release the check found.
struct ReleaseHandle {
  std::string current_version;
  std::string version;
  std::string package_url;
  std::string signature;
  std::string raw_manifest;  // the release manifest's JSON text
  UpdaterSettings settings;
};

struct PendingUpdate {
  ReleaseHandle release;
  commands::UpdateInfo info;
  std::optional<std::vector<std::uint8_t>> package;  // the verified installer
};

namespace detail {
template <typename R>
struct IsExpected : std::false_type {};
template <typename T>
struct IsExpected<std::expected<T, NativeError>> : std::true_type {};
}  // namespace detail

class UpdateState;

// Holds the busy flag until destroyed.
class BusyClaim {
 public:
  BusyClaim(BusyClaim&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
  BusyClaim& operator=(BusyClaim&&) = delete;
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() {
    if (busy_ != nullptr) busy_->store(false);
  }

 private:
  friend class UpdateState;
  explicit BusyClaim(std::atomic<bool>* busy) : busy_(busy) {}
  std::atomic<bool>* busy_;
};

class UpdateState {
 public:
  using Guard = base::Guarded<std::optional<PendingUpdate>>::Guard;

  explicit UpdateState(bool forced = false) : forced_update(forced) {}
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // Never hold the guard across a request, a download or file work.
  std::expected<Guard, NativeError> lock();

  // Runs fn(std::optional<PendingUpdate>&) under the lock. A throwing fn
  // breaks the lock and its exception goes on. fn's own std::expected result
  // is answered as it is; any other result is wrapped.
  template <typename Fn>
  auto with_pending(Fn&& fn) {
    using R = std::invoke_result_t<Fn&, std::optional<PendingUpdate>&>;
    using Out = std::conditional_t<detail::IsExpected<R>::value, R, std::expected<R, NativeError>>;
    auto guard = lock();
    if (!guard) return Out(std::unexpect, std::move(guard.error()));
    if constexpr (std::is_void_v<R>) {
      fn(**guard);
      return Out();
    } else {
      return Out(fn(**guard));
    }
  }

  std::expected<void, NativeError> clear_pending();

  // UPDATE_BUSY (retryable) when another operation holds the flag.
  std::expected<BusyClaim, NativeError> claim_busy();

  bool forced() const { return forced_update.load(); }

  std::atomic<bool> forced_update;
  std::atomic<bool> busy{false};

 private:
  base::Guarded<std::optional<PendingUpdate>> pending_;
};

// Whether the stored forced-update state blocks this build.
bool read_forced_update(const std::filesystem::path& data_dir);

std::unique_ptr<UpdateState> load_mandatory_state(const std::filesystem::path& data_dir);

// ---- Storing the forced-update state ----

// Writes a whole file in place of `target`; the default is
// commands::replace_file_atomically. Tests pass one that fails.
using FileReplacer = std::function<std::expected<void, NativeError>(const std::filesystem::path& target,
                                                                    std::string_view content)>;

// Mandatory when `info` is given with `mandatory` true. FILE_OPERATION_FAILED
// with the system's text, SERIALIZATION_FAILED from the writer.
std::expected<void, NativeError> store_forced_update(UpdateState& state, const std::filesystem::path& data_dir,
                                                     const std::optional<commands::UpdateInfo>& info,
                                                     std::uint32_t inner_version);
std::expected<void, NativeError> store_forced_update(UpdateState& state, const std::filesystem::path& data_dir,
                                                     const std::optional<commands::UpdateInfo>& info,
                                                     std::uint32_t inner_version, const FileReplacer& replace);

// ---- The forced-update gate ----

// UPDATE_REQUIRED while a forced update is outstanding.
std::expected<void, NativeError> require_online_allowed(const UpdateState& state);

// ---- The update operation log ----

inline constexpr std::string_view kCheckUpdate = "check_update";
inline constexpr std::string_view kDownloadUpdate = "download_update";
inline constexpr std::string_view kInstallUpdate = "install_update";
inline constexpr std::string_view kPrepareForUpdate = "prepare_for_update";

struct UpdateOperation {
  std::string id;  // empty when the system's generator failed; then left out of the entries
  std::chrono::steady_clock::time_point started;
  std::string name;
};

UpdateOperation begin_operation(std::string_view name);
// `failure` none: success.
void end_operation(const UpdateOperation& operation, const std::optional<NativeError>& failure);

template <typename T>
void end_operation(const UpdateOperation& operation, const std::expected<T, NativeError>& outcome) {
  end_operation(operation, outcome ? std::nullopt : std::optional<NativeError>(outcome.error()));
}

// The shape of check, download and install: claim the busy flag (a refusal
// is answered at once, unlogged), log the begin, run body(), log the end,
// then release the flag. body returns std::expected<T, NativeError>.
template <typename Body>
auto run_update_operation(UpdateState& state, std::string_view name, Body&& body) -> std::invoke_result_t<Body&> {
  auto claim = state.claim_busy();
  if (!claim) return std::unexpected(std::move(claim.error()));
  const UpdateOperation operation = begin_operation(name);
  auto outcome = body();
  end_operation(operation, outcome);
  return outcome;
}

// Every "[pc-update] " line goes through this writer (one write per line);
// tests replace it. nullptr puts the standard-error writer back.
using StderrWriter = void (*)(std::string_view line);
void set_stderr_writer(StderrWriter writer) noexcept;
void write_stderr_line(std::string_view line) noexcept;

// ---- Check, download and verification ----
//
// Contract:
//  - This build asks for target "linux", arch "x86_64", and takes the
//    release entry "linux-x86_64" from "update-linux-x86_64.json".
//  - check_update and download_update claim the busy flag through
//    run_update_operation, hold the update lock only to read or swap the
//    pending update, and write the "[pc-update] " lines of their steps.
//  - The check, the manifest and the package follow at most 10 redirects,
//    to https only. Check and manifest bodies are read up to 1 MiB; the
//    package up to 512 MiB, with a connect and a stall time-out but no
//    limit on the whole transfer.
//  - Every check that ends while a forced update stands, refused ones
//    included, calls api_session_changed once.
//  - A package is kept only once its signature verified over the whole
//    bytes (before anything looks at them) and it is an ELF executable; any
//    failure drops the bytes and leaves the pending update as it was.

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kDownloadProgressEvent = "folivox://update-download-progress";

inline constexpr std::string_view kManifestDirectoryInvalid = "Invalid update manifest directory URL.";
inline constexpr std::string_view kManifestDirectoryNotHttps = "The update manifest directory URL must use HTTPS.";
inline constexpr std::string_view kManifestUnavailable = "The configured update manifest is unavailable.";
inline constexpr std::string_view kInvalidNeedUpdate = "Invalid needUpdate value.";
inline constexpr std::string_view kInvalidUpgradeConfiguration = "Invalid PC upgrade configuration.";
inline constexpr std::string_view kResponseTooLarge = "The service response is too large.";
inline constexpr std::string_view kPackageUrlNotHttps = "The update package URL must use HTTPS.";
inline constexpr std::string_view kSignatureMissing = "The update signature is missing.";
inline constexpr std::string_view kCurrentVersionInvalid = "The current application version is invalid.";
inline constexpr std::string_view kUpdateVersionInvalid = "The update version is invalid.";
inline constexpr std::string_view kBuildMetadataRefused = "Update versions must not contain build metadata.";
inline constexpr std::string_view kPreReleaseRefused = "Stable versions must use X.Y.Z.";
inline constexpr std::string_view kVersionNotMonotonic = "Update versions must increase monotonically.";
inline constexpr std::string_view kNotAnElfExecutable =
    "The Linux update must be an ELF executable, not an archive or installer package.";

// Semantic-version precedence: numbers, then the pre-release part (none
// ranks above any), then the build part.
std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);

// The upgrade API's address on the service base (UPDATE_CHECK_FAILED with
// the URL parser's text), and the manifest's address in the offered
// directory (UPDATE_MANIFEST_INVALID).
std::expected<std::string, NativeError> upgrade_check_url(std::string_view service_base);
std::expected<std::string, NativeError> manifest_url(std::string_view directory_url);

struct ReleaseManifest {
  std::string version;
  std::string package_url;
  std::string signature;
  std::string published_at;  // empty when absent or not a text
  std::string raw;
};

// The platform's entry under "platforms", or on the top level when there is
// no "platforms" object.
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text);
// The release rules, in order; each failure is UPDATE_MANIFEST_INVALID.
std::expected<void, NativeError> validate_release(const ReleaseHandle& release);

// Verifies a Base64 signature file against the Base64 public key file over
// the whole bytes; the error says what did not hold.
std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> bytes, std::string_view signature_text,
                                                  std::string_view public_key_setting);
// UPDATE_MANIFEST_INVALID unless the bytes begin with the ELF magic.
std::expected<void, NativeError> check_linux_executable(std::span<const std::uint8_t> bytes);

// Called after each received chunk with the bytes so far and the declared
// length (none without a decimal Content-Length).
using ChunkProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// GETs the package; UPDATE_DOWNLOAD_FAILED (retryable) for every failure.
std::expected<std::vector<std::uint8_t>, NativeError> download_package(
    const ReleaseHandle& release, const ChunkProgress& progress, bool ignore_system_proxy,
    const network::ClientProfile& profile = network::kUpdatePackageProfile);

// Runs blocking work elsewhere and returns once it has run; false when it
// could not run to its end.
using BlockingRunner = std::function<bool(std::move_only_function<void()> work)>;
// The runner for a caller that may block itself.
bool run_in_this_thread(std::move_only_function<void()> work);

// What the two operations need of the shell; the constructor's are required.
struct UpdateContext {
  UpdateContext(UpdateState& update_state, std::filesystem::path data, std::string base, std::string version,
                std::string key, std::function<void()> session_changed, BlockingRunner runner)
      : state(update_state),
        data_dir(std::move(data)),
        service_base(std::move(base)),
        current_version(std::move(version)),
        public_key(std::move(key)),
        api_session_changed(std::move(session_changed)),
        run_blocking(std::move(runner)) {}
  UpdateState& state;
  std::filesystem::path data_dir;
  std::string service_base;
  std::string current_version;
  std::string public_key;
  bool ignore_system_proxy = false;
  // Raises the API-session generation and announces the change.
  std::function<void()> api_session_changed;
  std::function<void(const commands::UpdateProgress&)> progress{};
  BlockingRunner run_blocking;
  network::ClientProfile check_profile = network::kUpdateCheckProfile;
  network::ClientProfile package_profile = network::kUpdatePackageProfile;
};

std::expected<commands::UpdateStatus, NativeError> check_update(UpdateContext& context, std::string_view language);
std::expected<void, NativeError> download_update(UpdateContext& context);

// ---- Install, prepare and restart ----
//
//  - replace_program_file writes the package to a new temporary file beside
//    `target` (mode 0755 whatever the umask, flushed to the disk), renames it
//    over `target` and flushes the directory. On a failure the temporary file
//    is gone and `target` is as it was: UPDATE_INSTALL_FAILED (retryable)
//    with the system's text, or the system-wide text when the directory
//    refuses the new file.
//  - install_update: the busy flag, the update operation log, the copies of
//    the package taken under the lock, the install task, then either the
//    package put back (a failed installer, same release still pending) or
//    the pending update cleared, the native log flushed and a restart
//    requested. Every error marks the session running again.
//  - prepare_for_update takes neither the busy flag nor the update lock.

inline constexpr std::string_view kSystemWideInstallMessage =
    "This copy of Folivox was installed for all users; update it with the system's package manager.";
inline constexpr std::string_view kInstallTaskLostMessage = "The install task stopped unexpectedly.";

std::expected<void, NativeError> replace_program_file(const std::filesystem::path& target,
                                                      const std::vector<std::uint8_t>& package);
// Removes what an install cut short left beside `target`: the regular files
// named as replace_program_file names its temporary files. Before each new
// one, and at start.
void remove_stale_update_files(const std::filesystem::path& target);

// The install task's end: the installer's result, or the task's own failure.
struct InstallTaskDied {
  std::string text;
};
using InstallTaskOutcome = std::expected<std::expected<void, NativeError>, InstallTaskDied>;

// Every step is required.
struct InstallSteps {
  // Runs the installer with the copies on the blocking pool and waits for it.
  using Installer = std::function<InstallTaskOutcome(const ReleaseHandle& release,
                                                     std::shared_ptr<const std::vector<std::uint8_t>> package)>;
  InstallSteps(Installer install_step, std::function<void()> flush_step, std::function<void()> restart_step,
               std::function<void()> mark_running_step)
      : install(std::move(install_step)),
        flush_logs(std::move(flush_step)),
        restart(std::move(restart_step)),
        mark_session_running(std::move(mark_running_step)) {}
  Installer install;
  std::function<void()> flush_logs;
  std::function<void()> restart;
  // Failures of the mark are ignored.
  std::function<void()> mark_session_running;
};

std::expected<void, NativeError> install_update(UpdateState& state, std::optional<std::string_view> operation_id,
                                                const InstallSteps& steps);

std::expected<void, NativeError> prepare_for_update(
    std::optional<std::string_view> operation_id,
    const std::function<std::expected<void, NativeError>()>& prepare_storage);

}  // namespace folivox::updates
