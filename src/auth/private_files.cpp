/*
 * Builds a folder chain by recursing up to the nearest existing ancestor, then making folders on
 * the way back down.
 */
#include "auth/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace folivox::auth {

bool make_private_dirs(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat does not follow links, so a symlink to a folder answers false.
  if (::lstat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT) return false;
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !make_private_dirs(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST;
  // The umask may have taken more than asked for.
  return ::chmod(dir.c_str(), 0700) == 0;
}

}  // namespace folivox::auth
