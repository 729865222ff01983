#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "storage/storage.h"

namespace folivox::storage {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string format_uuid(const std::array<unsigned char, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// 32 hex digits, with hyphens exactly at 8-4-4-4-12 when `hyphenated`.
std::optional<std::array<unsigned char, 16>> parse_digits(std::string_view text, bool hyphenated) {
  std::array<unsigned char, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    if (nibble % 2 == 0) {
      bytes[nibble / 2] = static_cast<unsigned char>(value << 4);
    } else {
      bytes[nibble / 2] |= static_cast<unsigned char>(value);
    }
    ++nibble;
  }
  if (nibble != 32) return std::nullopt;
  return bytes;
}

}  // namespace

int current_schema_version(DatabaseKind kind) { return 4 + 2 * static_cast<int>(kind); }

Result<std::int64_t> millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return std::unexpected(commands::native_error(commands::kStorageInitFailed, kClockInvalidMessage));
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

std::optional<std::string> canonical_uuid(std::string_view text) {
  std::optional<std::array<unsigned char, 16>> bytes;
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == 36) {
    bytes = parse_digits(text, true);
  } else if (text.size() == 32) {
    bytes = parse_digits(text, false);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = parse_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    bytes = parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

Result<std::string> new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(commands::native_error(commands::kStorageInitFailed, std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return format_uuid(bytes);
}

Result<ProfilePaths> profile_paths(const std::filesystem::path& data_root, std::string_view profile_id) {
  // Only a UUID may become a directory name, and only in one spelling, so
  // that no caller's text leads outside "profiles" and every form of one id
  // names the same directory.
  const auto id = canonical_uuid(profile_id);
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
  for (const auto* dir : {&paths.profile_dir, &paths.books, &paths.covers, &paths.tmp, &paths.trash, &paths.backups}) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return std::unexpected(commands::file_operation_error(error));
  }
  return {};
}

}  // namespace folivox::storage
