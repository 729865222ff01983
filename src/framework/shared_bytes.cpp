/*
 * Gives SharedBytes two kinds of backing, a moved-in vector or a read-only file mapping, each held
 * by a type-erased shared_ptr beside a span over its bytes. The last owner to go frees the vector
 * or unmaps the file. Only map() sets file_backed_, which release_pages() checks before it drops
 * pages.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/framework.h"

namespace folivox::framework {
namespace {

// Not copyable, since two copies would unmap the same range twice.
class Mapping {
 public:
  Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(address_, size_); }

 private:
  void* address_;
  std::size_t size_;
};

}  // namespace

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  view_ = std::span<const std::uint8_t>(owned->data(), owned->size());
  owner_ = std::move(owned);
}

SharedBytes::SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view)
    : owner_(std::move(owner)), view_(view) {}

Result<SharedBytes> SharedBytes::map(int fd, std::size_t size) {
  // mmap refuses a length of zero, so an empty file becomes an empty handle.
  if (size == 0) return SharedBytes();
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return fail(std::string("cannot map the file: ") + std::strerror(errno));
  // Read once from start to end, by the scheme's response stream.
  (void)::madvise(address, size, MADV_SEQUENTIAL);
  auto mapping = std::make_shared<const Mapping>(address, size);
  SharedBytes bytes(std::move(mapping), std::span(static_cast<const std::uint8_t*>(address), size));
  bytes.file_backed_ = true;
  return bytes;
}

void SharedBytes::release_pages(std::size_t offset, std::size_t length) const {
  if (!file_backed_ || offset >= view_.size()) return;
  // The check above keeps this subtraction from wrapping: size 10000 with offset 8192 cuts a
  // length of 4096 to 1808.
  length = std::min(length, view_.size() - offset);
  // A read-only private mapping has no pages of its own: dropping them
  // loses nothing.
  (void)::madvise(const_cast<std::uint8_t*>(view_.data() + offset), length, MADV_DONTNEED);
}

}  // namespace folivox::framework
