// UniqueFd: the one owner of a file descriptor.
//
// Contract:
//  - Move-only; a moved-from or default UniqueFd holds -1.
//  - The destructor and reset() close the held descriptor. close() answers
//    close(2)'s result (0 or -1 with errno) and is never retried on EINTR:
//    on Linux the descriptor is gone either way, and a retry could close one
//    another thread has just opened.
//  - release() gives the descriptor up without closing it.
//  - write_all writes every byte, retrying on EINTR; false on any failure
//    (a write that makes no progress included).
#pragma once

#include <string_view>
#include <utility>

namespace folivox::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  int close() noexcept;

 private:
  int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace folivox::base
