// folivox::framework requests and responses of custom URI schemes, and the
// shared immutable bytes their bodies travel in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/basics.h"

namespace folivox::framework {

// ------------------------------------------------------------ HTTP schemes

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  std::string webview_label;
  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Immutable bytes shared without a copy: a buffer its owner gave away, or a
// read-only mapping of a file. Copies share one block, freed with the last.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::vector<std::uint8_t> bytes);
  SharedBytes(std::initializer_list<std::uint8_t> bytes) : SharedBytes(std::vector<std::uint8_t>(bytes)) {}
  // `view` stays valid while `owner` lives.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view);
  // The first `size` bytes of an open file, mapped read-only; the
  // descriptor may be closed afterwards.
  static Result<SharedBytes> map(int fd, std::size_t size);

  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* begin() const { return view_.data(); }
  const std::uint8_t* end() const { return view_.data() + view_.size(); }
  // What keeps the bytes alive, for a consumer that outlives this handle.
  const std::shared_ptr<const void>& owner() const { return owner_; }
  // For a file mapping: lets the system drop the pages of [offset, offset +
  // length) from this process; they are read from the file again when next
  // touched. Memory bytes stay as they are. `offset` is page-aligned.
  void release_pages(std::size_t offset, std::size_t length) const;

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
  bool file_backed_ = false;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  SharedBytes body;
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace folivox::framework
