/*
 * Names, lists, prunes and writes files in a log directory. Listing keeps the regular files whose
 * names carry the log prefix and suffix and sorts them by path; as the names hold the creation
 * time, the front of the list is the oldest file. Pruning builds on that list, deleting first by
 * age and then from the front until the wanted number is left. File system errors are handed back
 * as values.
 */
#include "diagnostics/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diagnostics/log_time.h"

namespace folivox::diagnostics {
namespace {

constexpr std::string_view kPrefix = "folivox-";
constexpr std::string_view kSuffix = ".jsonl";

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point created, std::string_view uuid) {
  std::string name(kPrefix);
  name += file_time_text(created);
  name += '-';
  name += uuid;
  name += kSuffix;
  return name;
}

bool is_log_file_name(std::string_view name) noexcept {
  // The shortest name accepted has 8 + 6 = 14 characters, and what stands between prefix and
  // suffix is not looked at: "folivox-link.jsonl" passes here and is left to the type test in
  // list_log_files.
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

std::expected<std::vector<std::filesystem::path>, std::error_code> list_log_files(
    const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const std::string name = it->path().filename().string();
    if (!is_log_file_name(name)) continue;
    // symlink_status: a link is never taken for the file it points to.
    const std::filesystem::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (status.type() == std::filesystem::file_type::regular) files.push_back(it->path());
  }
  // A failed increment leaves the end iterator behind, so the loop stops before its own check;
  // without this one a broken listing would pass for a complete, shorter one.
  if (ec) return std::unexpected(ec);
  std::sort(files.begin(), files.end());
  return files;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

std::expected<void, std::error_code> prune_log_files(const std::filesystem::path& directory, std::size_t keep,
                                                     std::chrono::system_clock::time_point now,
                                                     const RemoveFile& remove) {
  auto listed = list_log_files(directory);
  if (!listed) return std::unexpected(listed.error());
  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::vector<std::filesystem::path> remaining;
  for (const auto& file : *listed) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      // A file that vanished since the listing no longer counts; one that cannot be examined still
      // takes up a place in `keep`.
      if (errno != ENOENT) remaining.push_back(file);
      continue;
    }
    const long long mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    const long long age_ns = now_ns - mtime_ns;
    // A time in the future keeps the file; ages count in whole seconds.
    const bool expired = age_ns >= 0 && age_ns / 1'000'000'000LL >= kLogRetention.count();
    if (expired && remove(file)) continue;
    remaining.push_back(file);
  }
  std::size_t count = remaining.size();
  for (const auto& file : remaining) {
    if (count <= keep) break;
    // A file that resists deletion leaves `count` as it was, so the next oldest goes in its place.
    // With keep = 4 and five files of which the first resists, the second is deleted and the loop
    // stops.
    if (remove(file)) --count;
  }
  return {};
}

std::expected<void, std::error_code> prune_log_files(const std::filesystem::path& directory, std::size_t keep) {
  return prune_log_files(directory, keep, std::chrono::system_clock::now(), remove_file);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      const std::string message = std::strerror(errno);
      ::close(fd);
      return std::unexpected(message);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace folivox::diagnostics
