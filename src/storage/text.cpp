#include <array>

#include "storage/storage.h"

namespace folivox::storage {
namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII. UTF-8 is
// self-synchronising, so matching whole forms at either end never splits a
// longer character.
constexpr std::array<std::string_view, 17> kWideWhiteSpace = {
    "\xC2\x85",         // U+0085
    "\xC2\xA0",         // U+00A0
    "\xE1\x9A\x80",     // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",     // U+2028
    "\xE2\x80\xA9",     // U+2029
    "\xE2\x80\xAF",     // U+202F
};
constexpr std::string_view kMediumMathematicalSpace = "\xE2\x81\x9F";  // U+205F
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";         // U+3000

bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_white_space(text.front())) return 1;
  for (std::string_view form : kWideWhiteSpace) {
    if (text.starts_with(form)) return form.size();
  }
  if (text.starts_with(kMediumMathematicalSpace) || text.starts_with(kIdeographicSpace)) return 3;
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_white_space(text.back())) return 1;
  for (std::string_view form : kWideWhiteSpace) {
    if (text.ends_with(form)) return form.size();
  }
  if (text.ends_with(kMediumMathematicalSpace) || text.ends_with(kIdeographicSpace)) return 3;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace folivox::storage
