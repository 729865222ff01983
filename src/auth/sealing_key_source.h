// Where the credential store's sealing key comes from.
//
// Contract:
//  - The key is, in this order: an existing key file; else the user's Secret
//    Service item (created with a new random key when missing); else, only
//    when no Secret Service is on the session bus, a new key file. A key file
//    is used only as a regular file of this user, mode 0600, exactly the
//    key's length; it is created O_EXCL without following links, 0600, in a
//    0700 directory. A locked or failing Secret Service, or an unusable key
//    file, is the retryable CREDENTIAL_UNAVAILABLE and never leads to a new
//    key file.
//  - BackgroundKeySource starts the fetch on its own thread when it is built
//    and never blocks its builder. key() waits for it at most the given time.
//    A fetched key is kept for the life of the source; a failed fetch is
//    started again for the next caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sealing.h"
#include "commands/native_error.h"

namespace folivox::auth {

using commands::NativeError;
using KeyResult = std::expected<std::shared_ptr<const SealingKey>, NativeError>;

inline constexpr std::string_view kKeyFileName = "credential.key";
inline constexpr std::string_view kSecretSchemaName = "com.corvelle.reader.CredentialKey";
inline constexpr std::chrono::milliseconds kKeyWait = std::chrono::seconds(10);

class SealingKeySource {
 public:
  virtual ~SealingKeySource() = default;
  virtual KeyResult key() = 0;
};

// A key held from the start (tests and benchmarks).
class FixedKeySource final : public SealingKeySource {
 public:
  explicit FixedKeySource(SealingKey key) : key_(std::make_shared<const SealingKey>(std::move(key))) {}
  KeyResult key() override { return key_; }

 private:
  std::shared_ptr<const SealingKey> key_;
};

class BackgroundKeySource final : public SealingKeySource {
 public:
  using Fetch = std::function<KeyResult()>;
  explicit BackgroundKeySource(Fetch fetch, std::chrono::milliseconds wait = kKeyWait);
  KeyResult key() override;

 private:
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<KeyResult> result;
  };
  std::shared_ptr<Attempt> start();

  Fetch fetch_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::shared_ptr<Attempt> attempt_;
};

// The user's Secret Service, as the key fetch sees it.
class KeyVault {
 public:
  enum class Failure { kNotOnBus, kUnavailable };
  virtual ~KeyVault() = default;
  // The stored key, none when there is no item.
  virtual std::expected<std::optional<SealingKey>, Failure> find() = 0;
  virtual bool save(const SealingKey& key) = 0;
};

// libsecret over the session bus, under kSecretSchemaName.
std::unique_ptr<KeyVault> secret_service_vault();

// One fetch in the order above. key_file is where the key file is or would
// be; an unresolvable place can only be passed over, never created.
KeyResult fetch_sealing_key(const std::expected<std::filesystem::path, std::string>& key_file, KeyVault& vault);

// The process's key source: the key file under the local data directory and
// the Secret Service; the fetch starts now.
std::shared_ptr<SealingKeySource> start_user_key_source();

}  // namespace folivox::auth
