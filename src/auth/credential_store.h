// The credential store: the service's tokens of each local profile, one
// file per profile, each token sealed with the user's key.
//
// Contract:
//  - store/load/remove run one at a time in the whole process (one lock
//    over every credential file). The lock is never held across a request.
//  - Every text form of a UUID names the same file; anything that is not a
//    UUID is PROFILE_ISOLATION_VIOLATION before anything else is looked at.
//  - store keeps the other entries of the file and replaces it whole
//    through a temporary file; every failure leaves the old file as it was.
//  - A damaged or foreign file makes store and load fail with the retryable
//    CREDENTIAL_UNAVAILABLE and is left untouched; remove still deletes it.
//    inspect tells such content apart from I/O, lock and key failures, which
//    it answers as errors.
//  - No token text is ever logged or written unsealed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/native_error.h"
#include "commands/records.h"

namespace folivox::auth {

class SealingKeySource;
using commands::CredentialKind;
using commands::NativeError;

inline constexpr std::string_view kProfileIsolationViolation = "PROFILE_ISOLATION_VIOLATION";
inline constexpr std::string_view kProfileIsolationViolationMessage = "The credential profile identifier is invalid.";
inline constexpr std::string_view kCredentialInvalid = "CREDENTIAL_INVALID";
inline constexpr std::string_view kCredentialInvalidMessage = "An empty credential cannot be stored.";
inline constexpr std::string_view kCredentialUnavailable = "CREDENTIAL_UNAVAILABLE";
inline constexpr std::string_view kCredentialUnavailableMessage = "The local credential store is unavailable.";

// The retryable CREDENTIAL_UNAVAILABLE; the failure behind it is not kept.
NativeError credential_unavailable();

// What inspect found in a profile's file.
enum class CredentialFileCondition {
  kUsable,             // missing, or every entry can be read
  kContentUnreadable,  // wrong shape, another version, a value that does not decode or unseal, a blank token
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<void, NativeError> store(std::string_view profile_id, CredentialKind kind,
                                                 std::string_view token) = 0;
  // None when the file or the entry is missing.
  virtual std::expected<std::optional<std::string>, NativeError> load(std::string_view profile_id,
                                                                      CredentialKind kind) = 0;
  // Removes all of the profile's tokens; a missing file is success.
  virtual std::expected<void, NativeError> remove(std::string_view profile_id) = 0;
  // Stores that cannot tell damaged content apart report it usable.
  virtual std::expected<CredentialFileCondition, NativeError> inspect(std::string_view profile_id) {
    (void)profile_id;
    return CredentialFileCondition::kUsable;
  }
};

// The file steps a test may make fail; the real ones by default.
struct CredentialFileOperations {
  std::function<int(const char* from, const char* to)> rename;
};

// One version 2 file "<uuid>.json" per profile in `dir`, each value standard
// Base64 of a sealed token; version 1 files (plain values) are read and
// rewritten sealed by the next store. Files are read without following
// links, as regular files of at most kMaxCredentialFileSize bytes. The
// directory is made 0700 on the first store, files are 0600.
class FileCredentialStore final : public CredentialStore {
 public:
  static constexpr std::size_t kMaxCredentialFileSize = 64 * 1024;

  FileCredentialStore(std::filesystem::path dir, std::shared_ptr<SealingKeySource> keys,
                      CredentialFileOperations operations = {});

  std::expected<void, NativeError> store(std::string_view profile_id, CredentialKind kind,
                                         std::string_view token) override;
  std::expected<std::optional<std::string>, NativeError> load(std::string_view profile_id,
                                                              CredentialKind kind) override;
  std::expected<void, NativeError> remove(std::string_view profile_id) override;
  std::expected<CredentialFileCondition, NativeError> inspect(std::string_view profile_id) override;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<SealingKeySource> keys_;
  CredentialFileOperations operations_;
};

}  // namespace folivox::auth
