/*
 * Builds the version text in two steps: os_version_text asks the kernel, and format_os_version
 * joins, checks and trims, so the text rules can be tested with fixed input.
 */
#include "network/os_version.h"

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace folivox::network {
namespace {

constexpr std::string_view kUnknown = "unknown";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string format_os_version(std::string_view sysname, std::string_view release) {
  std::string text(sysname);
  if (!release.empty()) {
    // The blank goes only between two non-empty parts: "Linux" with no release stays "Linux".
    if (!text.empty()) text += ' ';
    text += release;
  }
  // One bad byte rejects the whole text; nothing is cut out or replaced.
  if (!base::is_valid_utf8(text)) return std::string(kUnknown);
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
