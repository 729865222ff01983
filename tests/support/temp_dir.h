#pragma once
// A directory under $TMPDIR (or /tmp) removed with its contents when the
// owner goes out of scope. Links inside are removed, never followed.
#include <filesystem>

namespace folivox::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace folivox::testing
