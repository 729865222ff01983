/*
 * Lists, removes and moves directory entries relative to open descriptors, so that a symbolic link
 * is handled as an entry and not followed. OpenDirectory owns one descriptor and hands it to the
 * same two helpers that serve remove_tree: read_entries collects names and types, and remove_at
 * deletes one entry, calling itself for the content of a directory. An entry that has vanished by
 * the time it is removed counts as removed; other failures stop the work and return the error of
 * the system call.
 */
#include "storage/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace folivox::storage {
namespace {

// Must run before any further call that can change errno; that is why the error is saved ahead of
// close and closedir below.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<std::vector<DirectoryEntry>, std::error_code> read_entries(int fd) {
  // fdopendir takes ownership of the descriptor it is given.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    const auto error = last_error();
    close(copy);
    return std::unexpected(error);
  }
  // The duplicate shares its read position with fd. Without the rewind, a second listing of the
  // same descriptor would start where the first ended and come back empty.
  rewinddir(dir);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        const auto error = last_error();
        closedir(dir);
        return std::unexpected(error);
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    DirectoryEntry item;
    item.name = entry->d_name;
    // The entry's own type (never a link's target), when the file system
    // reports it; otherwise ask without following.
    switch (entry->d_type) {
      case DT_DIR: item.type = EntryType::Directory; break;
      case DT_LNK: item.type = EntryType::Symlink; break;
      case DT_REG: item.type = EntryType::Regular; break;
      case DT_UNKNOWN: break;
      default: item.type = EntryType::Other; break;
    }
    if (entry->d_type != DT_UNKNOWN) {
      entries.push_back(std::move(item));
      continue;
    }
    struct stat info {};
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      const auto error = last_error();
      closedir(dir);
      return std::unexpected(error);
    }
    if (S_ISDIR(info.st_mode)) {
      item.type = EntryType::Directory;
    } else if (S_ISLNK(info.st_mode)) {
      item.type = EntryType::Symlink;
    } else if (S_ISREG(info.st_mode)) {
      item.type = EntryType::Regular;
    } else {
      item.type = EntryType::Other;
    }
    entries.push_back(std::move(item));
  }
  closedir(dir);
  return entries;
}

// Removes `name` below the directory `parent`; a link is unlinked, a
// directory is emptied through a descriptor opened without following links.
FileResult remove_at(int parent, const char* name) {
  struct stat info {};
  if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  if (!S_ISDIR(info.st_mode)) {
    if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return {};
  }
  // O_NOFOLLOW and O_DIRECTORY repeat the type check at the moment of opening, because the entry
  // can be exchanged after fstatat.
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file after the check: remove that entry alone.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
      return {};
    }
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  // The names are collected in full before the first removal, so deleting does not disturb a
  // running directory stream. One descriptor stays open per level while the recursion goes down.
  auto entries = read_entries(fd);
  if (!entries) {
    close(fd);
    return std::unexpected(entries.error());
  }
  for (const auto& entry : *entries) {
    auto removed = remove_at(fd, entry.name.c_str());
    // The first failure ends the removal; entries already deleted stay deleted, and the directory
    // itself remains.
    if (!removed) {
      close(fd);
      return removed;
    }
  }
  close(fd);
  // An entry created since the listing makes this fail, as the directory is no longer empty.
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

}  // namespace

FileResult remove_tree(const std::filesystem::path& path) { return remove_at(AT_FDCWD, path.c_str()); }

std::expected<OpenDirectory, std::error_code> OpenDirectory::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return OpenDirectory(fd);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenDirectory::~OpenDirectory() {
  if (fd_ >= 0) close(fd_);
}

std::expected<std::vector<DirectoryEntry>, std::error_code> OpenDirectory::entries() const {
  return read_entries(fd_);
}

// The name must be a plain entry name: with an absolute path the system calls ignore fd_.
FileResult OpenDirectory::remove(const std::string& name) const { return remove_at(fd_, name.c_str()); }

FileResult OpenDirectory::move_to(const std::string& name, const std::filesystem::path& destination) const {
  // A rename works only within one file system, and it replaces an existing file at the
  // destination.
  if (renameat(fd_, name.c_str(), AT_FDCWD, destination.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace folivox::storage
