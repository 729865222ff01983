// Token sealing: secretbox under the user's 32-byte key.
//
// Contract:
//  - A SealingKey keeps its bytes in libsodium's guarded memory, wiped when
//    the key goes away. It is move-only.
//  - seal answers standard Base64 (with padding) of nonce ‖ ciphertext,
//    under a fresh random nonce each time; none only when libsodium cannot
//    start or allocate.
//  - open answers the plain text, or none for anything that is not this
//    key's seal: bad Base64, too short, another key, a changed byte.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace folivox::auth {

inline constexpr std::size_t kSealingKeySize = 32;

class SealingKey {
 public:
  // None when the bytes are not exactly kSealingKeySize long.
  static std::optional<SealingKey> from_bytes(std::span<const unsigned char> bytes);
  static std::optional<SealingKey> from_base64(std::string_view text);
  static std::optional<SealingKey> generate();

  SealingKey(SealingKey&& other) noexcept;
  SealingKey& operator=(SealingKey&& other) noexcept;
  SealingKey(const SealingKey&) = delete;
  SealingKey& operator=(const SealingKey&) = delete;
  ~SealingKey();

  std::span<const unsigned char, kSealingKeySize> bytes() const;
  // For the Secret Service, which keeps text; the caller wipes it.
  std::string to_base64() const;

 private:
  explicit SealingKey(unsigned char* bytes) : bytes_(bytes) {}
  static std::optional<SealingKey> allocate();
  unsigned char* bytes_ = nullptr;
};

std::optional<std::string> seal(const SealingKey& key, std::string_view plain);
std::optional<std::string> open(const SealingKey& key, std::string_view sealed);

}  // namespace folivox::auth
