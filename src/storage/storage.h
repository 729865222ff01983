// The local store: one catalog database for the installation and, per local
// profile, a directory with its library database and file areas.
//
// Contract:
//  - StorageState is created once (empty) with the data root and shared by
//    reference count. Nothing touches the disk until the first storage
//    operation, which runs initialize_storage; that work happens once per
//    process and later calls answer a copy of the stored StorageStatus
//    without touching the disk. A failed initialisation stores nothing, so
//    the next operation tries again.
//  - The state's lock serialises initialisation and every read or
//    replacement of the stored status. A holder that leaves by an exception
//    marks it broken; from then on taking it fails with STORAGE_INIT_FAILED
//    "Storage state lock is unavailable.".
//  - Read-only safe mode (StorageMode::kReadOnly) comes from a catalog or
//    library written by a newer version, a library that cannot be prepared,
//    or one that fails its integrity check after an unclean end. A newer
//    catalog is never written to; in the other cases the catalog stays
//    writable for the session flag and the logout's own records.
//  - Every operation opens its own connections and closes them before it
//    returns; nothing is shared between threads but the StorageState.
//  - Errors are NativeError values: STORAGE_INIT_FAILED with SQLite's text,
//    FILE_OPERATION_FAILED with the system's text, and the fixed codes below.
//  - Recursive deletes never follow symbolic links; profile directories are
//    named by the canonical lower-case hyphenated profile id.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "commands/records.h"
#include "storage/directories.h"
#include "storage/sqlite.h"

namespace folivox::storage {

using commands::NativeError;
template <typename T>
using Result = std::expected<T, NativeError>;

// ---- Codes and fixed texts ----

inline constexpr std::string_view kUnsupportedSchemaVersion = "UNSUPPORTED_SCHEMA_VERSION";
inline constexpr std::string_view kMigrationFailed = "MIGRATION_FAILED";
inline constexpr std::string_view kDatabaseIntegrityFailed = "DATABASE_INTEGRITY_FAILED";
inline constexpr std::string_view kReadOnlySafeMode = "READ_ONLY_SAFE_MODE";
inline constexpr std::string_view kDiskFull = "DISK_FULL";
inline constexpr std::string_view kDataFolderReadOnly = "DATA_FOLDER_READ_ONLY";
inline constexpr std::string_view kAuthCleanupRequired = "AUTH_CLEANUP_REQUIRED";
inline constexpr std::string_view kProfileIsolationViolation = "PROFILE_ISOLATION_VIOLATION";
inline constexpr std::string_view kProfileNotFound = "PROFILE_NOT_FOUND";
inline constexpr std::string_view kProfileInvalid = "PROFILE_INVALID";

inline constexpr std::string_view kLockUnavailableMessage = "Storage state lock is unavailable.";
inline constexpr std::string_view kClockInvalidMessage = "The system clock is invalid.";
inline constexpr std::string_view kClockOutOfRangeMessage = "The system clock value is out of range.";
inline constexpr std::string_view kCurrentProfileUnavailableMessage = "The current local profile is unavailable.";
inline constexpr std::string_view kDevelopmentDatabaseMessage =
    "This development database is no longer supported. Use a new data directory.";
inline constexpr std::string_view kNewerCatalogMessage = "Local profile catalog was created by a newer Folivox version.";
inline constexpr std::string_view kNewerLibraryMessage = "This profile was created by a newer Folivox version.";
inline constexpr std::string_view kIntegrityFailedMessage =
    "The local library did not pass an integrity check and was opened read-only.";
inline constexpr std::string_view kReadOnlySafeModeMessage = "Local storage is in read-only safe mode.";
inline constexpr std::string_view kDiskFullMessage = "There is not enough disk space to write the local library.";
inline constexpr std::string_view kDataFolderReadOnlyMessage = "The data folder cannot be written.";
// Below this much free space a store that failed to open counts as on a full disk.
inline constexpr std::uint64_t kFullDiskBytes = 1024 * 1024;
inline constexpr std::string_view kAuthCleanupRequiredMessage = "Local session data must be cleared.";
inline constexpr std::string_view kInvalidProfileIdMessage = "The profile identifier is invalid.";
inline constexpr std::string_view kProfileNotFoundMessage = "The profile does not exist.";
inline constexpr std::string_view kSelectedProfileNotFoundMessage = "The selected profile does not exist.";
inline constexpr std::string_view kInvalidAccountIdMessage = "The account identifier is invalid.";
inline constexpr std::string_view kDisplayNameTooLongMessage = "The profile display name is too long.";

// Setting keys owned by the store or shared with sign-in.
inline constexpr std::string_view kSessionRunningKey = "runtime.sessionRunning";
inline constexpr std::string_view kPendingLogoutKey = "auth.pendingLogout";
inline constexpr std::string_view kGuestAccessExpiresAtKey = "auth.guestAccessExpiresAt";
inline constexpr std::string_view kGuestRefreshExpiresAtKey = "auth.guestRefreshExpiresAt";

// ---- Records ----

// The records of the open store are the boundary records, so that results
// go to the page without conversion.
using commands::Profile;
using commands::ProfileKind;
using commands::RecoveryIssue;
using commands::RecoveryStatus;
using commands::StorageMode;
using commands::StorageStatus;

struct ProfilePaths {
  std::filesystem::path profile_dir;
  std::filesystem::path library_db;
  std::filesystem::path books;
  std::filesystem::path covers;
  std::filesystem::path tmp;
  std::filesystem::path trash;
  std::filesystem::path backups;
};

enum class DatabaseKind { Catalog = 0, Library = 1 };
// 4 for the catalog, 6 for a library.
int current_schema_version(DatabaseKind kind);

// ---- The shared state ----

class StorageState {
 public:
  class Guard;

  explicit StorageState(std::filesystem::path root);
  StorageState(const StorageState&) = delete;
  StorageState& operator=(const StorageState&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Blocks until the lock is free. A broken lock fails with
  // "Storage state lock is unavailable.".
  Result<Guard> lock();

  // Tests only: runs after every read of the stored status, outside the
  // lock, so that a profile switch can land between two reads. Set it
  // before the operations it is to watch.
  void set_status_read_hook(std::function<void()> hook) { status_read_hook_ = std::move(hook); }
  void status_read() const {
    if (status_read_hook_) status_read_hook_();
  }

  // The stored text of one app setting. In read-write mode it is read
  // through a catalog connection kept for these reads (opening one costs far
  // more than the read), dropped after a failure.
  Result<std::optional<std::string>> read_setting_text(StorageMode mode, std::string_view key);
  // Closes that connection; the next read opens it again.
  void close_kept_reader();

 private:
  friend class Guard;
  std::filesystem::path root_;
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<StorageStatus> status_;
  bool catalog_writable_ = true;
  std::function<void()> status_read_hook_;
  std::mutex reader_mutex_;  // guards reader_
  std::optional<Connection> reader_;
};

class StorageState::Guard {
 public:
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  // Marks the lock broken when the holder leaves by an exception.
  ~Guard();

  const std::optional<StorageStatus>& status() const { return state_->status_; }
  // false only while the stored status comes from a catalog of a newer version.
  bool catalog_writable() const { return state_->catalog_writable_; }
  void store(StorageStatus status, bool catalog_writable = true);

 private:
  friend class StorageState;
  Guard(StorageState* state, std::unique_lock<std::mutex> lock);
  StorageState* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_on_entry_;
};

// STORAGE_INIT_FAILED with SQLite's text: how every store and library
// operation reports a database failure.
NativeError db_error(const SqliteError& error);

// ---- Time, identifiers and paths ----

// The current time as Unix milliseconds; STORAGE_INIT_FAILED "The system clock
// is invalid." before 1970, "The system clock value is out of range." when it
// does not fit.
Result<std::int64_t> now_millis();
// The same rule applied to a clock reading (seconds and nanoseconds since the
// epoch, nanoseconds in 0..999,999,999).
Result<std::int64_t> millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds);

// A new random (version 4) UUID from the system's generator, lower-case
// hyphenated; STORAGE_INIT_FAILED when the generator fails.
Result<std::string> new_uuid_v4();

// The paths of a profile, joined from the canonical form of its id;
// PROFILE_ISOLATION_VIOLATION "The profile identifier is invalid." when the id
// is no UUID. Touches nothing.
Result<ProfilePaths> profile_paths(const std::filesystem::path& data_root, std::string_view profile_id);
Result<ProfilePaths> profile_paths(const StorageState& state, std::string_view profile_id);

// Creates the profile directory, books, covers, tmp, trash and backups, in
// that order, with missing parents; existing ones are fine.
Result<void> create_profile_dirs(const ProfilePaths& paths);

// ---- Databases ----

// Opens an existing database for reading: foreign keys on, 5 s busy timeout.
Result<Connection> open_database_read_only(const std::filesystem::path& path);
// Opens (creating the file) for reading and writing: foreign keys on, WAL,
// synchronous FULL, 5 s busy timeout. Checks no schema.
Result<Connection> open_database_read_write(const std::filesystem::path& path);
// Brings a file to a usable schema: version 0 is created in one transaction,
// the current version is used as is, a newer one answers true and nothing is
// written, any other version fails with UNSUPPORTED_SCHEMA_VERSION. A failed
// creation is MIGRATION_FAILED and leaves version 0 without tables.
Result<bool> open_migrated_database(const std::filesystem::path& path, DatabaseKind kind);

// ---- Profile rows ----

// The column list every profile statement selects, in this order.
inline constexpr std::string_view kProfileColumns =
    "SELECT id, kind, account_id, display_name, created_at, updated_at, last_activated_at";

SqliteResult<Profile> map_profile_row(const Statement& row);
// PROFILE_NOT_FOUND "The profile does not exist." when no row has exactly this id.
Result<Profile> find_profile(Connection& catalog, std::string_view profile_id);
// STORAGE_INIT_FAILED "The current local profile is unavailable." on any failure.
Result<Profile> read_current_profile(Connection& catalog);

// ---- Initialisation ----

Result<StorageStatus> initialize_storage(StorageState& state);
// The bytes an unprivileged writer may still put on the data root's disk;
// none when the disk cannot be asked.
std::optional<std::uint64_t> available_bytes(const std::filesystem::path& root);

// ---- Guards, settings and account sessions ----

// One copy of the stored status with the paths of its current profile: the
// mode and the paths always describe the same profile, even when a switch
// lands while an operation runs.
struct StorageAccess {
  StorageStatus status;
  ProfilePaths paths;
};

// AUTH_CLEANUP_REQUIRED (retryable) while "auth.pendingLogout" holds a value
// other than null.
Result<StorageAccess> require_library_ready(StorageState& state);
// AUTH_CLEANUP_REQUIRED first, then READ_ONLY_SAFE_MODE.
Result<StorageAccess> require_writable_storage(StorageState& state);

// The stored JSON value, or none when the key has no row (a stored null is a
// present null).
Result<std::optional<nlohmann::json>> get_app_setting(StorageState& state, std::string_view key);
// Stores the value as compact JSON. READ_ONLY_SAFE_MODE in read-only safe mode,
// except "auth.pendingLogout" while the catalog itself is writable, so that a
// logout can finish in a profile whose library is read-only.
Result<void> set_app_setting(StorageState& state, std::string_view key, const nlohmann::json& value);

// These two take the data root and do not initialise the store.
Result<std::optional<std::int64_t>> read_access_expiry(const std::filesystem::path& data_root,
                                                       std::string_view profile_id);
// auth_state: "authenticated", "offline", "reauth_required" or "logged_out".
// Skipped (success, nothing written) when the catalog is of a newer version.
Result<void> upsert_account_session(const std::filesystem::path& data_root, std::string_view profile_id,
                                    std::string_view auth_state, std::optional<std::int64_t> access_expires_at,
                                    std::optional<std::string> last_error_code);

// Deletes both guest expiry settings on an open catalog connection.
Result<void> delete_guest_expiry_settings(Connection& catalog);

// The native part of a logout: wipes and recreates each profile's directory
// and library, in the order given, then deletes their account-session rows
// and the guest expiry settings in one catalog transaction. Runs while only
// the library is read-only; READ_ONLY_SAFE_MODE with a newer catalog.
Result<void> clear_session_data(StorageState& state, std::span<const std::string> profile_ids);

// ---- Profiles ----
//
// An account profile is created once per account id and never removed; the
// current profile changes only through activate_profile. activate_profile
// prepares the profile's directories and library (and runs its recovery
// pass) before it commits the catalog change, and replaces the stored status
// under the state's lock in the same step, so the catalog and the stored
// status name the same profile. It refuses only a catalog of a newer version:
// a logout activates the anonymous profile while the current library is
// read-only.

// The event that tells the page to reload its API session (payload null).
inline constexpr std::string_view kApiSessionChangedEvent = "folivox://api-session-changed";
// The front end's storage name of a profile without an account id.
inline constexpr std::string_view kAnonymousDatabaseName = "AppFileSystem";
// Both limits are UTF-8 bytes after trimming.
inline constexpr std::size_t kMaxAccountIdBytes = 256;
inline constexpr std::size_t kMaxDisplayNameBytes = 256;

// The front end's view of the session; written as a free-form object with
// sorted keys: {"database", "generation", "profileId"}.
struct ApiSession {
  std::string database;  // the account id, or "AppFileSystem"
  std::uint64_t generation = 0;
  std::string profile_id;
  friend bool operator==(const ApiSession&, const ApiSession&) = default;
};
void to_json(nlohmann::json& out, const ApiSession& session);

// Emits one event to every page listener.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The text without the characters of the Unicode White_Space property at
// either end.
std::string_view trim_white_space(std::string_view text);

// Every profile, the most recently activated first, equal times in creation
// order.
Result<std::vector<Profile>> list_profiles(StorageState& state);
// The account's profile, created with its directories and library when the
// account has none (not activated). The account id and display name are
// trimmed; PROFILE_INVALID for an account id outside 1..256 bytes or a display
// name over 256 bytes; an empty display name is stored as none. An existing
// profile is returned unchanged.
Result<Profile> create_account_profile(StorageState& state, std::string_view account_id,
                                       std::optional<std::string_view> display_name);
// Makes the profile (exactly this id text) current and answers the new status:
// readOnly with UNSUPPORTED_SCHEMA_VERSION when its library is of a newer
// version. PROFILE_ISOLATION_VIOLATION for an id that is no UUID,
// PROFILE_NOT_FOUND when no row has it.
Result<StorageStatus> activate_profile(StorageState& state, std::string_view profile_id);
// require_writable_storage, then activate_profile.
Result<StorageStatus> switch_profile(StorageState& state, std::string_view profile_id);
// The command's body: raises the API-session generation and emits
// kApiSessionChangedEvent before the switch, and both again after a
// successful one.
Result<StorageStatus> switch_profile(StorageState& state, std::string_view profile_id,
                                     std::atomic<std::uint64_t>& generation, const EventEmitter& emit);
// The current profile of the stored status.
Result<Profile> storage_snapshot(StorageState& state);
// The installation's device id.
Result<std::string> read_device_id(StorageState& state);
// The current profile with the generation read after it.
Result<ApiSession> get_api_session(StorageState& state, const std::atomic<std::uint64_t>& generation);

// ---- Session end ----

// Checkpoints the catalog, then the current library (AUTH_CLEANUP_REQUIRED
// while a logout is pending). Nothing in read-only safe mode.
Result<void> checkpoint_databases(StorageState& state);
// Checkpoints both databases and records the clean end of the session.
Result<void> prepare_storage_shutdown(StorageState& state);
// Records that a session runs again (after a failed update install).
Result<void> mark_session_running(StorageState& state);

}  // namespace folivox::storage
