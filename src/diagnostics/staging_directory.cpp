/*
 * Creates a uniquely named temporary directory and ties it to one owner. An empty path marks an
 * object that owns nothing: moves empty their source, and remove() then skips it. So each
 * directory is removed by its last owner only.
 */
#include "diagnostics/staging_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace folivox::diagnostics {

std::expected<StagingDirectory, std::string> StagingDirectory::create() { return create("folivox-log-export-"); }

std::expected<StagingDirectory, std::string> StagingDirectory::create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // mkdtemp replaces the six X's in place, which is why it gets a writable string; afterwards
  // `pattern` holds the real name.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return StagingDirectory(std::filesystem::path(pattern));
}

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value, so it is cleared explicitly.
  other.path_.clear();
}

StagingDirectory& StagingDirectory::operator=(StagingDirectory&& other) noexcept {
  if (this != &other) {
    // The directory held so far goes first, since its path is about to be overwritten. The
    // self-check keeps an object from deleting its own directory.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

StagingDirectory::~StagingDirectory() { remove(); }

void StagingDirectory::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  // Also runs in the destructor, so errors are dropped; the path is cleared either way and there
  // is no second try.
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace folivox::diagnostics
