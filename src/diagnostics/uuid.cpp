/*
 * Makes random UUID text and recognises UUIDs in four written forms. new_uuid_v4 fills 16 bytes,
 * sets the version and variant bits and writes them as hexadecimal; is_uuid_text picks the form by
 * length and then checks each character. The two share no state.
 */
#include "diagnostics/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>

namespace folivox::diagnostics {
namespace {

bool fill_random(std::array<std::uint8_t, 16>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop continues after
    // the bytes it already has.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random(bytes)) {
    std::random_device device;
    // Overwrites all 16 bytes, including those that a partly successful getrandom had filled.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  // The upper half becomes the version digit 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, so this digit is 8, 9, a or b: 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes group the 32 digits as 8-4-4-4-12, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

bool is_uuid_text(std::string_view text) noexcept {
  // Each form has its own length: 38 is 36 plus two braces, 45 is 36 plus the nine characters of
  // the prefix. The substrings below therefore stay in range.
  switch (text.size()) {
    case 32:
      for (char c : text) {
        if (!is_hex(c)) return false;
      }
      return true;
    case 36:
      return is_hyphenated(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
    case 45:
      return text.starts_with("urn:uuid:") && is_hyphenated(text.substr(9));
    default:
      return false;
  }
}

}  // namespace folivox::diagnostics
