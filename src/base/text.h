// ASCII, UTF-8 and percent-escape helpers.
//
// Contract:
//  - ascii_lower maps only A-Z; every other byte, non-ASCII included, stays.
//    ascii_iequal and ascii_istarts_with compare under that mapping.
//  - is_valid_utf8 accepts well-formed UTF-8 only: no overlong forms, no
//    surrogates, nothing above U+10FFFF, no cut-off sequence.
//    to_valid_utf8 replaces each maximal ill-formed subpart by one U+FFFD;
//    valid text comes back unchanged.
//  - has_control_character finds a C0 control, DEL or a C1 control
//    (U+0080-U+009F written in UTF-8) anywhere in the text.
//    has_hidden_character also finds the characters that reorder or hide
//    text without showing: the bidi controls (U+061C, U+200E, U+200F,
//    U+202A-U+202E, U+2066-U+2069), the line and paragraph separators
//    (U+2028, U+2029), U+200B, U+2060 and U+FEFF. The joiners U+200C and
//    U+200D stay: scripts and emoji need them.
//  - percent_decode turns "%XY" (hex of either case) into its byte. A "%"
//    not followed by two hex digits fails the whole text, unless
//    keep_bad_escapes is set, which copies it as it is. With
//    refuse_nul_and_slash, an escape that decodes to NUL or "/" fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace folivox::base {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b) noexcept;
bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;
std::string to_valid_utf8(std::string_view text);
bool has_control_character(std::string_view text) noexcept;
bool has_hidden_character(std::string_view text) noexcept;

struct PercentDecodeOptions {
  bool keep_bad_escapes = false;
  bool refuse_nul_and_slash = false;
};
std::optional<std::string> percent_decode(std::string_view text, PercentDecodeOptions options = {});

}  // namespace folivox::base
