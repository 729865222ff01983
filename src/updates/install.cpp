/*
 * Replaces the program file with a downloaded package and runs the steps around that.
 * install_update runs install_pending as an update operation: it copies the pending release and
 * package out of the UpdateState, hands them to steps.install, and then either clears the pending
 * update, flushes the logs and restarts, or offers the package back for a retry.
 * replace_program_file writes a temporary file beside the target and renames it into place, after
 * removing leftovers of earlier attempts. prepare_for_update records its storage callback in the
 * same way but takes no UpdateState, so it can run beside another operation.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "commands/update_records.h"
#include "diagnostics/diagnostics.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

using commands::native_error;
using commands::retryable_native_error;

constexpr int kNameAttempts = 8;

NativeError install_failed(int error) {
  return retryable_native_error(kUpdateInstallFailed, std::system_category().message(error));
}

// The installer works from these copies, so a check may change the pending slot meanwhile; the
// shared pointer lets the install step hold the package without copying it again.
struct Copies {
  ReleaseHandle release;
  std::string version;
  std::shared_ptr<const std::vector<std::uint8_t>> package;
};

std::expected<void, NativeError> install_pending(UpdateState& state, const InstallSteps& steps) {
  auto copies = state.with_pending([](std::optional<PendingUpdate>& pending) -> std::expected<Copies, NativeError> {
    if (!pending) return std::unexpected(native_error(kUpdateNotAvailable, kUpdateNotAvailableMessage));
    if (!pending->package) return std::unexpected(native_error(kUpdateNotReady, kUpdateNotReadyMessage));
    return Copies{pending->release, pending->info.version,
                  std::make_shared<const std::vector<std::uint8_t>>(*pending->package)};
  });
  if (!copies) return std::unexpected(std::move(copies.error()));

  write_stderr_line("[pc-update] install_package version=" + copies->version +
                    " bytes=" + std::to_string(copies->package->size()) + " restart=true\n");
  InstallTaskOutcome outcome = steps.install(copies->release, copies->package);
  // The outer error means the install task itself was lost, which is final: the error is not
  // retryable and the pending slot stays untouched.
  if (!outcome) return std::unexpected(native_error(kUpdateInstallFailed, outcome.error().text));
  if (!*outcome) {
    // A check that ran meanwhile may have offered another release; its
    // package must not be replaced by this one.
    auto restored = state.with_pending([&](std::optional<PendingUpdate>& pending) {
      // If 1.2.0 failed and the slot now holds 1.3.0 or nothing, it is left alone; if it holds
      // 1.2.0 without a package, it gets the bytes back.
      if (!pending || pending->info.version != copies->version) return;
      pending->release = copies->release;
      pending->package = *copies->package;
    });
    if (!restored) return std::unexpected(std::move(restored.error()));
    return std::unexpected(retryable_native_error(kUpdateInstallFailed, outcome->error().message));
  }

  if (auto cleared = state.clear_pending(); !cleared) return cleared;
  write_stderr_line("[pc-update] install_complete version=" + copies->version + " restart=true\n");
  diagnostics::log_event(diagnostics::LogLevel::info, "update", "update.restart", std::nullopt,
                         nlohmann::json::object());
  // The restart ends the loop at once, without the exit's own flush.
  steps.flush_logs();
  steps.restart();
  return {};
}

// For "/opt/folivox" this gives ".folivox.update-". Cleanup and creation must both use it, or
// leftovers would not be found.
std::string temporary_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

}  // namespace

void remove_stale_update_files(const std::filesystem::path& target) {
  if (target.empty() || !target.has_parent_path()) return;
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  // Names are collected first, because deleting entries during a directory scan leaves it
  // unspecified what the scan still sees.
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    // A link is never followed, nor removed: it is nothing this program made.
    if (it->path().filename().string().starts_with(prefix) && it->is_regular_file(error) && !it->is_symlink(error)) {
      stale.push_back(it->path());
    }
  }
  for (const auto& path : stale) ::unlink(path.c_str());
}

std::expected<void, NativeError> replace_program_file(const std::filesystem::path& target,
                                                      const std::vector<std::uint8_t>& package) {
  if (target.empty() || !target.has_parent_path()) {
    return std::unexpected(retryable_native_error(kUpdateInstallFailed, "The program file is unknown."));
  }
  remove_stale_update_files(target);
  // The temporary file has to share the target's directory, since rename cannot cross file
  // systems.
  const std::filesystem::path dir = target.parent_path();
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    auto suffix = commands::random_temp_suffix();
    if (!suffix) return std::unexpected(install_failed(suffix.error().value()));
    temporary = dir / (temporary_prefix(target) + *suffix);
    // O_EXCL refuses a name that already exists, even a link, so nothing is written through
    // another file.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    // Only a taken name is worth another try; other errors would come back for each new suffix.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      return std::unexpected(retryable_native_error(kUpdateInstallFailed, kSystemWideInstallMessage));
    }
    return std::unexpected(install_failed(error));
  }

  base::UniqueFd file(fd);
  // The caller's errno arrives as an argument, so the unlink cannot overwrite it before the
  // message is made.
  auto fail = [&](int error) -> std::expected<void, NativeError> {
    ::unlink(temporary.c_str());
    return std::unexpected(install_failed(error));
  };
  // Set outright: the creation mode is filtered by the umask.
  if (::fchmod(file.get(), 0755) != 0) return fail(errno);
  const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
  if (!base::write_all(file.get(), bytes)) return fail(errno);
  // The contents reach the disk before the rename, so a crash cannot leave the program's name on a
  // partly written file.
  if (::fsync(file.get()) != 0) return fail(errno);
  // Closed explicitly because close can still report a write error, and Linux refuses to execute a
  // file that is open for writing.
  if (file.close() != 0) return fail(errno);
  // The rename swaps the name in one step, and a running program keeps its old file.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

  // The program is replaced by now; a failure here only costs durability.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::expected<void, NativeError> install_update(UpdateState& state, std::optional<std::string_view> operation_id,
                                                const InstallSteps& steps) {
  auto audit = diagnostics::start_operation("update", "update.install_update", operation_id);
  auto result = run_update_operation(state, kInstallUpdate, [&] { return install_pending(state, steps); });
  // This covers a refused claim as well as a failed install; after success the restart takes over.
  if (!result) steps.mark_session_running();
  audit.finish(result);
  return result;
}

std::expected<void, NativeError> prepare_for_update(
    std::optional<std::string_view> operation_id,
    const std::function<std::expected<void, NativeError>()>& prepare_storage) {
  auto audit = diagnostics::start_operation("update", "update.prepare_for_update", operation_id);
  const UpdateOperation operation = begin_operation(kPrepareForUpdate);
  auto result = prepare_storage();
  end_operation(operation, result);
  audit.finish(result);
  return result;
}

}  // namespace folivox::updates
