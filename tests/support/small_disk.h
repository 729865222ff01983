#pragma once
// A memory file system of a fixed size mounted on a fresh folder, for tests
// of a full or read-only disk. Mounting needs root (CAP_SYS_ADMIN); without
// it `reason()` says why there is none and the test skips.
#include <cstdint>
#include <filesystem>
#include <string>

namespace folivox::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes a filler file until the disk refuses; answers the bytes written.
  std::uint64_t fill();
  // Removes the filler again.
  void free_filler();
  // Remounts read-only or read-write; false with `reason()` on failure.
  bool set_read_only(bool read_only);
  // Remounts with room for `bytes` in all; false with `reason()` on failure.
  bool resize(std::uint64_t bytes);

 private:
  std::filesystem::path path_;
  bool remount(unsigned long flags);

  std::uint64_t bytes_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace folivox::testing
