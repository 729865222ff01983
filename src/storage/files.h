// File-system helpers of the store that never follow symbolic links.
//
// Contract:
//  - remove_tree removes a directory with everything below it, or a single
//    non-directory entry. A symbolic link anywhere (the top entry included)
//    is removed itself; what it points to is never entered or touched. A
//    missing top entry is success.
//  - OpenDirectory opens a directory without following a link at its last
//    component (a link there fails with ELOOP/ENOTDIR); its entries are read
//    with their own type (lstat semantics) and removed or moved relative to
//    the open descriptor, so a path swapped underneath cannot redirect them.
//  - Errors are std::error_code values of the failing system call.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace folivox::storage {

using FileResult = std::expected<void, std::error_code>;

FileResult remove_tree(const std::filesystem::path& path);

enum class EntryType { Directory, Symlink, Regular, Other };

struct DirectoryEntry {
  std::string name;  // the raw bytes of the name
  EntryType type = EntryType::Other;
};

class OpenDirectory {
 public:
  static std::expected<OpenDirectory, std::error_code> open(const std::filesystem::path& path);

  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&&) = delete;
  OpenDirectory(const OpenDirectory&) = delete;
  ~OpenDirectory();

  // Every entry except "." and "..".
  std::expected<std::vector<DirectoryEntry>, std::error_code> entries() const;
  // Removes one entry: a directory with its content, anything else unlinked.
  FileResult remove(const std::string& name) const;
  // Moves one entry to an absolute or relative destination path.
  FileResult move_to(const std::string& name, const std::filesystem::path& destination) const;

 private:
  explicit OpenDirectory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace folivox::storage
