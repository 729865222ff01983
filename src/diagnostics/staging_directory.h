// A uniquely named directory in the system's temporary folder, removed with
// its contents (links removed, never followed) when its owner releases it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folivox::diagnostics {

class StagingDirectory {
 public:
  // mkdtemp under std::filesystem::temp_directory_path(); the error is the
  // system's description.
  static std::expected<StagingDirectory, std::string> create();
  // The same with a name starting with `prefix`.
  static std::expected<StagingDirectory, std::string> create(std::string_view prefix);

  StagingDirectory(StagingDirectory&& other) noexcept;
  StagingDirectory& operator=(StagingDirectory&& other) noexcept;
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace folivox::diagnostics
