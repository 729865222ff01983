#include "network/os_version.h"

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>

namespace folivox::network {
namespace {

constexpr std::string_view kUnknown = "unknown";

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string format_os_version(std::string_view sysname, std::string_view release) {
  std::string text(sysname);
  if (!release.empty()) {
    if (!text.empty()) text += ' ';
    text += release;
  }
  if (!is_valid_utf8(text)) return std::string(kUnknown);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  if (begin == end) return std::string(kUnknown);
  return text.substr(begin, end - begin);
}

std::string os_version_text() {
  struct utsname name {};
  if (uname(&name) != 0) return std::string(kUnknown);
  // The fields are NUL-terminated within their fixed-size arrays.
  return format_os_version(std::string_view(name.sysname), std::string_view(name.release));
}

}  // namespace folivox::network
