/*
 * Mounts a tmpfs on a new temporary folder and lets a test fill, resize or write-protect it. A
 * failed step leaves its cause in reason_ instead of throwing, so callers check mounted() first.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace folivox::testing {
namespace {

std::string options(std::uint64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0700"; }

}  // namespace

SmallDisk::SmallDisk(std::uint64_t bytes) : bytes_(bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folivox-disk-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    reason_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  // Set only once the folder exists, which tells the destructor whether there is one to remove.
  path_ = pattern;
  if (::mount("folivox-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes_).c_str()) != 0) {
    reason_ = std::string("cannot mount a small file system (needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Detaching works even while files on the disk are still open, so the folder can be removed
  // right after.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

std::uint64_t SmallDisk::fill() {
  const int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> block(4096, 'x');
  std::uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    // A short write still counts; the loop goes on until a write fails, normally with ENOSPC.
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // The last partial block as well, so nothing is left at all.
  for (char c = 'x'; ::write(fd, &c, 1) == 1;) ++written;
  ::close(fd);
  return written;
}

void SmallDisk::free_filler() { ::unlink((path_ / ".filler").c_str()); }

bool SmallDisk::set_read_only(bool read_only) { return remount(read_only ? MS_RDONLY : 0); }

// Passes no read-only flag, so a write-protected disk becomes writable again.
bool SmallDisk::resize(std::uint64_t bytes) {
  bytes_ = bytes;
  return remount(0);
}

bool SmallDisk::remount(unsigned long flags) {
  // Each remount repeats the size, so switching to read-only keeps the last requested one.
  if (::mount("folivox-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | flags,
              options(bytes_).c_str()) != 0) {
    reason_ = std::string("remount: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace folivox::testing
