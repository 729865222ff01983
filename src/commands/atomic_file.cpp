/*
 * Replaces a file so that its path names either the old content or the complete new one. The
 * content goes to a temporary file beside the target, is synced and closed, and only then renamed
 * over it. The shorter overloads fill in defaults and end in the one taking FileReplaceSeams,
 * which does the work and lets a caller swap the suffix source and the rename.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/random.h"
#include "base/unique_fd.h"
#include "commands/update_records.h"

namespace folivox::commands {
namespace {

// Reads errno, so it must come right after the failing call, before anything else can change it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Removes the temporary file unless the rename went through.
struct TempGuard {
  std::string path;
  bool keep = false;
  ~TempGuard() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::expected<std::string, std::error_code> random_temp_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (auto filled = base::random_bytes(std::as_writable_bytes(std::span(bytes))); !filled) {
    return std::unexpected(filled.error());
  }
  std::string out;
  // sizeof counts the closing NUL, hence 63 - 1 = 62 characters: byte 0 gives 'a', 61 gives '9',
  // and 62 wraps round to 'a'.
  for (unsigned char b : bytes) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return out;
}

std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode) {
  return replace_file_atomically(target, content, mode, random_temp_suffix);
}

std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode,
                                                         const TempSuffixSource& next_suffix) {
  return replace_file_atomically(target, content, mode, FileReplaceSeams{.next_suffix = next_suffix, .rename = {}});
}

std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode, const FileReplaceSeams& seams) {
  const TempSuffixSource& next_suffix = seams.next_suffix ? seams.next_suffix : TempSuffixSource(random_temp_suffix);
  // A bare name such as "a.json" has no parent, so "." stands in. The temporary file must share
  // the target's directory because rename cannot cross file systems.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto raw_mode = static_cast<mode_t>(mode & std::filesystem::perms::mask);

  // The guard learns a name only once O_EXCL created it: a name that already
  // existed belongs to someone else and is never removed.
  TempGuard guard;
  int fd = -1;
  // Only a name already taken leads to another try; after 16 of them the error is file_exists.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    auto suffix = next_suffix();
    if (!suffix) return std::unexpected(file_operation_error(suffix.error()));
    const std::string candidate = (dir / (".tmp" + *suffix)).string();
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, raw_mode);
    if (fd >= 0) {
      guard.path = candidate;
    } else if (errno != EEXIST) {
      return std::unexpected(file_operation_error(last_error()));
    }
  }
  if (fd < 0) return std::unexpected(file_operation_error(std::make_error_code(std::errc::file_exists)));
  // Declared after the guard, so on an early return the descriptor closes before the guard unlinks
  // the file.
  base::UniqueFd file(fd);
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(file.get(), raw_mode) != 0 || !base::write_all(file.get(), content) || ::fsync(file.get()) != 0) {
    return std::unexpected(file_operation_error(last_error()));
  }
  // Closed by hand because a late write error can show up here, and a destructor could not report
  // it.
  if (file.close() != 0) return std::unexpected(file_operation_error(last_error()));
  const auto& rename = seams.rename ? seams.rename : ::rename;
  if (rename(guard.path.c_str(), target.c_str()) != 0) return std::unexpected(file_operation_error(last_error()));
  // The temporary name is gone after the rename; without this the guard would unlink whatever had
  // since taken it.
  guard.keep = true;
  // Make the rename itself durable; a failure here leaves a complete file.
  if (base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd) ::fsync(dir_fd.get());
  return {};
}

}  // namespace folivox::commands
