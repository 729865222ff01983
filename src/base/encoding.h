// Byte encodings: lower-case hex, Base64 (libsodium's variants) and URL
// percent-escapes (libcurl's).
//
// Contract:
//  - hex_lower writes two lower-case digits a byte.
//  - base64_encode writes the standard alphabet with padding, or the URL
//    alphabet without padding. base64_decode is strict: the variant's
//    padding rule, no stray characters, no unused bits set; none otherwise.
//  - percent_encode escapes every byte but A-Z a-z 0-9 - . _ ~ as "%XY"
//    (upper-case hex), as a form or a URL component wants it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folivox::base {

std::string hex_lower(std::span<const std::uint8_t> bytes);

enum class Base64 { kStandard, kUrlNoPadding };
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant = Base64::kStandard);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64 variant = Base64::kStandard);

std::string percent_encode(std::string_view text);

}  // namespace folivox::base
