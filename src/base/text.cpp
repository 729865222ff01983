/*
 * Scans text byte by byte without consulting the locale, so results depend on the bytes and
 * options alone. Both UTF-8 functions walk the text with sequence_length, which reports either the
 * length to step over or, for ill-formed input, how many bytes to replace as one.
 * has_hidden_character first runs has_control_character, then decodes just the sequences whose
 * lead bytes its code points can have.
 */
#include "base/text.h"

#include <cstddef>
#include <cstdint>

namespace folivox::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed;
// `bad` then receives the length of its maximal subpart (at least 1).
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& bad) noexcept {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // Range for the second byte only; later ones take 80-BF. Narrowing it rejects bad values without
  // decoding: ED A0 80 would be the surrogate U+D800, and A0 lies above the limit of 9F.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // k counts the bytes accepted so far, so on failure it is the subpart's length. E2 82 41 stops
  // at k = 2: to_valid_utf8 writes one U+FFFD for E2 82 and reads 41 afresh as "A".
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return length;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(text, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(text, i, bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text, PercentDecodeOptions options) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const bool room = i + 2 < text.size();
    const int high = room ? hex_value(text[i + 1]) : -1;
    const int low = room ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (!options.keep_bad_escapes) return std::nullopt;
      // Just the "%" is copied, and the characters after it are scanned as usual: "%%41" comes out
      // as "%A".
      out += '%';
      continue;
    }
    const char decoded = static_cast<char>(high * 16 + low);
    // Tests the decoded byte, so a literal "/" in the text still passes.
    if (options.refuse_nul_and_slash && (decoded == '\0' || decoded == '/')) return std::nullopt;
    out += decoded;
    // The loop's own step adds the third. Decoded bytes are not scanned again: "%2541" gives
    // "%41", not "A".
    i += 2;
  }
  return out;
}

bool has_control_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls are C2 80 to C2 9F in UTF-8. The lead byte alone proves nothing, as C2 A0 is the
    // no-break space.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

namespace {

bool is_hidden_code_point(char32_t c) noexcept {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

bool has_hidden_character(std::string_view text) noexcept {
  if (has_control_character(text)) return true;
  // Every character looked for is two or three bytes long with lead byte
  // D8 or E2/EF; ill-formed text around them does not matter here.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xD8 && second == 0x9C) return true;
    if ((lead == 0xE2 || lead == 0xEF) && i + 2 < text.size()) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      // Moves on by one byte only, so a sequence that starts inside this broken one is still
      // found.
      if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) continue;
      // Four bits of the lead byte and six of each continuation byte: E2 80 8B gives 0x2000 | 0 |
      // 0x0B = U+200B.
      const char32_t c = (static_cast<char32_t>(lead & 0x0F) << 12) | (static_cast<char32_t>(second & 0x3F) << 6) |
                         (third & 0x3F);
      if (is_hidden_code_point(c)) return true;
    }
  }
  return false;
}

}  // namespace folivox::base
