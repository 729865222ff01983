/*
 * Seals short texts with libsodium's secretbox and owns the key bytes that this needs. Keys made
 * from bytes, Base64 or fresh randomness pass through allocate, which starts libsodium before it
 * takes guarded memory. seal puts a random nonce in front of the ciphertext and encodes the whole,
 * and open undoes those steps in reverse. Failures come back as an empty optional without a
 * reason.
 */
#include "auth/sealing.h"

#include <sodium.h>

#include <utility>
#include <vector>

#include "base/encoding.h"

namespace folivox::auth {
namespace {

constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;
static_assert(crypto_secretbox_KEYBYTES == kSealingKeySize);

// sodium_init answers 1 when the library was already started, so only a negative value is a
// failure. The first outcome is kept for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string base64(std::span<const unsigned char> bytes) { return base::base64_encode(bytes); }

// Strict: padding required, no stray characters, no unused bits set.
std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  return base::base64_decode(text);
}

}  // namespace

std::optional<SealingKey> SealingKey::allocate() {
  if (!sodium_ready()) return std::nullopt;
  auto* bytes = static_cast<unsigned char*>(sodium_malloc(kSealingKeySize));
  if (bytes == nullptr) return std::nullopt;
  return SealingKey(bytes);
}

std::optional<SealingKey> SealingKey::from_bytes(std::span<const unsigned char> bytes) {
  if (bytes.size() != kSealingKeySize) return std::nullopt;
  auto key = allocate();
  if (key) std::copy(bytes.begin(), bytes.end(), key->bytes_);
  return key;
}

std::optional<SealingKey> SealingKey::from_base64(std::string_view text) {
  auto bytes = unbase64(text);
  if (!bytes) return std::nullopt;
  auto key = from_bytes(*bytes);
  // The decoded copy is ordinary heap memory, so it is wiped here, after from_bytes has copied it
  // and whether or not its length was accepted.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

std::optional<SealingKey> SealingKey::generate() {
  auto key = allocate();
  if (key) crypto_secretbox_keygen(key->bytes_);
  return key;
}

// The moved-from key holds null, which the destructor and assignment skip. bytes() must not be
// called on it.
SealingKey::SealingKey(SealingKey&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}

SealingKey& SealingKey::operator=(SealingKey&& other) noexcept {
  if (this != &other) {
    if (bytes_ != nullptr) sodium_free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
  }
  return *this;
}

SealingKey::~SealingKey() {
  // sodium_free wipes the bytes before it gives the pages back.
  if (bytes_ != nullptr) sodium_free(bytes_);
}

std::span<const unsigned char, kSealingKeySize> SealingKey::bytes() const {
  return std::span<const unsigned char, kSealingKeySize>(bytes_, kSealingKeySize);
}

std::string SealingKey::to_base64() const { return base64(bytes()); }

std::optional<std::string> seal(const SealingKey& key, std::string_view plain) {
  if (!sodium_ready()) return std::nullopt;
  // The layout is nonce, then MAC and ciphertext. With a 24-byte nonce and a 16-byte MAC, a
  // 10-byte text makes a 50-byte box and 68 Base64 characters.
  std::vector<unsigned char> box(kNonceSize + kMacSize + plain.size());
  randombytes_buf(box.data(), kNonceSize);
  crypto_secretbox_easy(box.data() + kNonceSize, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        box.data(), key.bytes().data());
  return base64(box);
}

std::optional<std::string> open(const SealingKey& key, std::string_view sealed) {
  auto box = unbase64(sealed);
  // Exactly nonce plus MAC is accepted: that is the seal of an empty text. The check also keeps
  // the subtraction below from wrapping around.
  if (!box || box->size() < kNonceSize + kMacSize) return std::nullopt;
  std::string plain(box->size() - kNonceSize - kMacSize, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box->data() + kNonceSize,
                                 box->size() - kNonceSize, box->data(), key.bytes().data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace folivox::auth
