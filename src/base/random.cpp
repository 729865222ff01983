/*
 * Fills buffers from the kernel's generator and writes UUID text on top of that. A new UUID goes
 * from random_bytes through two bit patches into format_uuid. A parsed one is told apart by its
 * length, read by parse_digits into 16 bytes and written by the same format_uuid, so both come out
 * in one form.
 */
#include "base/random.h"

#include "base/encoding.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace folivox::base {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  std::string out = hex_lower(bytes);
  // Inserted from the back, so that no hyphen shifts a position still to come; front to back the
  // offsets would be 8, 13, 18 and 23.
  for (std::size_t at : {20u, 16u, 12u, 8u}) out.insert(at, 1, '-');
  return out;
}

// 32 hex digits, with the four hyphens of the 8-4-4-4-12 form when asked.
std::optional<std::array<std::uint8_t, 16>> parse_digits(std::string_view text, bool hyphenated) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // The second digit of a pair shifts the first up: "4f" gives 4, then 4 << 4 | 15 = 0x4F.
    // Callers pass 32 characters, or 36 with four skipped as hyphens, so the index stays below 16.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  if (nibble != 32) return std::nullopt;
  return bytes;
}

}  // namespace

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<std::string, std::error_code> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random_bytes(std::as_writable_bytes(std::span(bytes))); !filled) {
    return std::unexpected(filled.error());
  }
  // Version 4 goes in the high nibble of byte 6 and the variant bits 10 at the top of byte 8: 0xAB
  // becomes 0x4B there, 0xFF becomes 0xBF here.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format_uuid(bytes);
}

std::optional<std::string> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  std::optional<std::array<std::uint8_t, 16>> bytes;
  if (text.size() == 32) {
    bytes = parse_digits(text, false);
  } else if (text.size() == 36) {
    bytes = parse_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = parse_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    bytes = parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

}  // namespace folivox::base
