/*
 * Supplies the storage code with schema numbers, millisecond timestamps, new ids and the directory
 * layout of a profile. Errors of the clock, the id generator or the file system come back as
 * native errors in a Result. The clock reading and its range check are separate functions, so the
 * check can run on chosen numbers. Computing a layout touches no disk; creating its directories is
 * a second step.
 */
#include <time.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/random.h"
#include "storage/storage.h"

namespace folivox::storage {

// Kind 0 gives version 4 and kind 1 gives version 6, so the order of the enumerators decides the
// number.
int current_schema_version(DatabaseKind kind) { return 4 + 2 * static_cast<int>(kind); }

Result<std::int64_t> millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return std::unexpected(commands::native_error(commands::kStorageInitFailed, kClockInvalidMessage));
  // Multiplying in 128 bits keeps large seconds from overflowing before the check below. 2 seconds
  // and 5,999,999 nanoseconds give 2005.
  const __int128 millis = static_cast<__int128>(seconds) * 1000 + nanoseconds / 1'000'000;
  if (millis > INT64_MAX) {
    return std::unexpected(commands::native_error(commands::kStorageInitFailed, kClockOutOfRangeMessage));
  }
  return static_cast<std::int64_t>(millis);
}

Result<std::int64_t> now_millis() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::unexpected(commands::native_error(commands::kStorageInitFailed, kClockInvalidMessage));
  }
  return millis_from_clock(static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec));
}

Result<std::string> new_uuid_v4() {
  auto id = base::new_uuid_v4();
  if (!id) return std::unexpected(commands::native_error(commands::kStorageInitFailed, id.error().message()));
  return std::move(*id);
}

Result<ProfilePaths> profile_paths(const std::filesystem::path& data_root, std::string_view profile_id) {
  // Only a UUID may become a directory name, and only in one spelling, so
  // that no caller's text leads outside "profiles" and every form of one id
  // names the same directory.
  const auto id = base::parse_uuid(profile_id);
  if (!id) return std::unexpected(commands::native_error(kProfileIsolationViolation, kInvalidProfileIdMessage));
  ProfilePaths paths;
  paths.profile_dir = data_root / kProfilesDirName / *id;
  paths.library_db = paths.profile_dir / kLibraryFileName;
  paths.books = paths.profile_dir / "books";
  paths.covers = paths.profile_dir / "covers";
  paths.tmp = paths.profile_dir / "tmp";
  paths.trash = paths.profile_dir / "trash";
  paths.backups = paths.profile_dir / "backups";
  return paths;
}

Result<ProfilePaths> profile_paths(const StorageState& state, std::string_view profile_id) {
  return profile_paths(state.root(), profile_id);
}

Result<void> create_profile_dirs(const ProfilePaths& paths) {
  // An existing directory is no error, so a repeated call fills gaps. The first failure stops the
  // loop and leaves earlier directories in place.
  for (const auto* dir : {&paths.profile_dir, &paths.books, &paths.covers, &paths.tmp, &paths.trash, &paths.backups}) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return std::unexpected(commands::file_operation_error(error));
  }
  return {};
}

}  // namespace folivox::storage
