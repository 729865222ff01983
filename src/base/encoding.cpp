/*
 * Turns bytes into hex, Base64 or percent-escaped text and Base64 text back into bytes, with
 * libsodium doing the Base64 work and libcurl the escaping.
 */
#include "base/encoding.h"

#include <curl/curl.h>
#include <sodium.h>

#include <memory>

namespace folivox::base {
namespace {

int sodium_variant(Base64 variant) {
  return variant == Base64::kStandard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant) {
  const int code = sodium_variant(variant);
  // The encoded length counts a terminating NUL: two bytes in the standard variant need 5, four
  // characters and the NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), code), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), code);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64 variant) {
  // Upper bound on the decoded size, trimmed by the resize below. The extra 3 covers an unpadded
  // tail: 3 characters give 3 / 4 * 3 + 3 = 3, enough for their 2 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_variant(variant)) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string percent_encode(std::string_view text) {
  // curl_easy_escape takes length 0 as a request to call strlen, and a string_view need not end in
  // a NUL.
  if (text.empty()) return {};
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  // Out of memory only.
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace folivox::base
