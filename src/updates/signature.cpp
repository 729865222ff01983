/*
 * Checks that a package was signed with the configured key and, as a separate test, that it begins
 * like an ELF file. Key and signature each arrive as Base64 around a small text file whose second
 * line is Base64 again. verify_signature decodes both, compares algorithm and key id, then makes
 * two Ed25519 checks: one over the package and one over the signature joined with its trusted
 * comment. Both must succeed, and any earlier failure ends the work with a message.
 */
#include <sodium.h>

#include <array>

#include "base/encoding.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::array<std::uint8_t, 4> kElfMagic{0x7F, 0x45, 0x4C, 0x46};

using Bytes = std::vector<unsigned char>;
using Failure = std::unexpected<std::string>;

std::expected<Bytes, std::string> from_base64(std::string_view text, std::string_view what) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return Failure(std::string(what) + " is not valid Base64.");
  return std::move(*bytes);
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Files with CRLF line ends are read as well: "a\r\nb" gives "a" and "b". A leftover carriage
    // return would end up in the Base64 text or in the signed comment.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // On the last line end is npos, and npos + 1 wraps to 0: without this break nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  std::string algorithm;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view setting) {
  auto file = from_base64(setting, "The update public key");
  if (!file) return Failure(file.error());
  // The lines are views into the decoded file, so it has to stay alive until the last of them has
  // been read.
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return Failure("The update public key is not a key file.");
  }
  auto raw = from_base64(lines[1], "The update public key");
  if (!raw) return Failure(raw.error());
  // The layout is 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in all. The exact size is
  // tested first, which keeps the copies below within bounds.
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || as_text(*raw).substr(0, 2) != "Ed") {
    return Failure("The update public key is not an Ed25519 key.");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  auto file = from_base64(text, "The update signature");
  if (!file) return Failure(file.error());
  const auto lines = lines_of(as_text(*file));
  // Four lines are needed, in this order: untrusted comment, signature, trusted comment, global
  // signature. Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return Failure("The update signature file is incomplete.");
  }
  auto raw = from_base64(lines[1], "The update signature");
  if (!raw) return Failure(raw.error());
  auto global = from_base64(lines[3], "The update signature's global signature");
  if (!global) return Failure(global.error());
  // The signature line must decode to 2 + 8 + 64 = 74 bytes and the global signature to 64.
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || global->size() != crypto_sign_BYTES) {
    return Failure("The update signature has the wrong length.");
  }
  Signature signature;
  signature.algorithm = std::string(as_text(*raw).substr(0, 2));
  std::copy_n(raw->begin() + 2, kKeyIdBytes, signature.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, signature.signature.begin());
  // Stored without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

}  // namespace

std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> bytes, std::string_view signature_text,
                                                  std::string_view public_key_setting) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and each verification may call it again.
  if (sodium_init() < 0) return Failure("The signature library could not be initialised.");
  auto key = read_public_key(public_key_setting);
  if (!key) return Failure(key.error());
  auto signature = read_signature(signature_text);
  if (!signature) return Failure(signature.error());
  // "Ed" signs the package bytes themselves, "ED" a hash of them. A key file carries "Ed" in both
  // cases, so the two fields are not compared with each other.
  if (signature->algorithm != "Ed" && signature->algorithm != "ED") {
    return Failure("The update signature uses an unknown algorithm.");
  }
  // Equal ids prove nothing about the package; this only gives a clearer message than a failed
  // verification would.
  if (signature->key_id != key->key_id) return Failure("The update signature was made with another key.");

  int verified = -1;
  if (signature->algorithm == "ED") {
    // An unkeyed BLAKE2b digest at its full 64 bytes. The length is part of what was signed, so a
    // shorter digest would make every "ED" signature fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(signature->signature.data(), bytes.data(), bytes.size(), key->key.data());
  }
  if (verified != 0) return Failure("The update package does not match its signature.");

  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to this one signature, so it cannot be changed or moved to another package
  // unnoticed.
  Bytes global_message(signature->signature.begin(), signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0) {
    return Failure("The update signature's trusted comment does not match its global signature.");
  }
  return {};
}

// The size is tested first, so std::equal does not read past a shorter input. Only the four
// leading bytes are compared; nothing is said about the architecture or the rest of the file.
std::expected<void, NativeError> check_linux_executable(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kElfMagic.size() || !std::equal(kElfMagic.begin(), kElfMagic.end(), bytes.begin())) {
    return std::unexpected(commands::native_error(kUpdateManifestInvalid, kNotAnElfExecutable));
  }
  return {};
}

}  // namespace folivox::updates
