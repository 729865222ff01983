// Invoke key, tokens and origin comparison.
#include <cstdlib>
#include <span>

#include <openssl/crypto.h>

#include "base/encoding.h"
#include "base/random.h"
#include "base/url.h"
#include "framework/core.h"

namespace folivox::framework::detail {
namespace {

// Z85: 85 printable characters without '"', '\\' or '\'', so the key sits in
// a double-quoted script string without escaping.
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

void os_random(unsigned char* out, std::size_t size) {
  if (!base::random_bytes(std::as_writable_bytes(std::span(out, size)))) {
    // Without the OS generator there is no safe key; refusing to start is
    // the only sound answer.
    report_fatal("the operating system's random generator is not available");
    std::abort();
  }
}

}  // namespace

std::string make_invoke_key() {
  unsigned char bytes[16];
  os_random(bytes, sizeof bytes);
  std::string key;
  key.reserve(20);
  for (int block = 0; block < 4; ++block) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value * 256 + bytes[block * 4 + i];
    char chunk[5];
    for (int i = 4; i >= 0; --i) {
      chunk[i] = kZ85[value % 85];
      value /= 85;
    }
    key.append(chunk, 5);
  }
  return key;
}

std::string random_token() {
  unsigned char bytes[16];
  os_random(bytes, sizeof bytes);
  return base::hex_lower(bytes);
}

bool keys_equal(std::string_view a, std::string_view b) {
  // The length is not secret (every key has 20 characters); the content is.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string origin_of(std::string_view url) {
  auto parsed = base::parse_url(url);
  // A user name in front of the host ("scheme://localhost@elsewhere") must not
  // pass for our host; such addresses get no origin.
  if (!parsed || parsed->has_userinfo) return {};
  return parsed->origin();
}

}  // namespace folivox::framework::detail
