// Records that cross the command boundary: results and event payloads.
//
// Contract:
//  - Every record is written as a compact JSON object with its keys in the
//    order of its fields below; every key is always written, an absent
//    optional value as null. Enumerations are written as their texts.
//  - to_json(ordered_json&, const X&) is found by ADL, so records nest in
//    each other and in nlohmann::ordered_json values.
//  - write_json_text gives the compact text or SERIALIZATION_FAILED; it never
//    throws.
//  - Records are plain values: copies share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"

namespace folivox::commands {

enum class ProfileKind : std::uint8_t { kAnonymous, kAccount };
enum class StorageMode : std::uint8_t { kReadWrite, kReadOnly };
enum class AuthStatus : std::uint8_t {
  kUnavailable,
  kIdle,
  kAuthorizing,
  kExchanging,
  kAuthenticated,
  kOffline,
  kReauthRequired,
  kFailed,
};
// Not sent to the page; its texts are the keys of a credential file.
enum class CredentialKind : std::uint8_t { kAccessToken, kRefreshToken, kGuestAccessToken, kGuestRefreshToken };

std::string_view to_string(ProfileKind kind);
std::string_view to_string(StorageMode mode);
std::string_view to_string(AuthStatus status);
std::string_view to_string(CredentialKind kind);
std::optional<ProfileKind> profile_kind_from_string(std::string_view text);
std::optional<StorageMode> storage_mode_from_string(std::string_view text);
std::optional<AuthStatus> auth_status_from_string(std::string_view text);
std::optional<CredentialKind> credential_kind_from_string(std::string_view text);
inline constexpr CredentialKind kAllCredentialKinds[] = {
    CredentialKind::kAccessToken, CredentialKind::kRefreshToken, CredentialKind::kGuestAccessToken,
    CredentialKind::kGuestRefreshToken};

struct Profile {
  std::string id;  // lower-case hyphenated UUID
  ProfileKind kind = ProfileKind::kAnonymous;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
  std::int64_t created_at = 0;  // Unix milliseconds
  std::int64_t updated_at = 0;
  std::int64_t last_activated_at = 0;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Two keys only, no retryable flag.
struct RecoveryIssue {
  std::string code;
  std::string message;
  friend bool operator==(const RecoveryIssue&, const RecoveryIssue&) = default;
};

struct RecoveryStatus {
  bool previous_exit_unclean = false;
  std::uint64_t interrupted_imports = 0;
  std::uint64_t resumable_transfers = 0;
  std::optional<std::string> warning_code;
  friend bool operator==(const RecoveryStatus&, const RecoveryStatus&) = default;
};

struct StorageStatus {
  Profile current_profile;
  StorageMode storage_mode = StorageMode::kReadWrite;
  std::optional<RecoveryIssue> recovery_issue;
  RecoveryStatus recovery;
  friend bool operator==(const StorageStatus&, const StorageStatus&) = default;
};

struct BookSyncError {
  std::int64_t id = 0;
  std::optional<std::string> local_book_id;
  std::string code;
  std::string message;
  std::optional<std::string> request_id;
  bool retryable = false;
  std::int64_t occurred_at = 0;
  friend bool operator==(const BookSyncError&, const BookSyncError&) = default;
};

struct BookItem {
  std::string local_book_id;
  std::optional<std::string> remote_book_id;
  std::string title;
  std::optional<std::string> author;
  std::string format;
  std::string original_extension;
  std::int64_t byte_length = 0;
  bool has_cover = false;
  std::string download_status;
  std::string sync_status;
  std::optional<std::uint8_t> transfer_progress;
  std::optional<std::string> transfer_status;
  std::optional<BookSyncError> sync_error;
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
  std::optional<std::int64_t> last_opened_at;
  std::optional<std::uint8_t> reading_progress;
  friend bool operator==(const BookItem&, const BookItem&) = default;
};

struct BookPage {
  std::vector<BookItem> items;
  std::uint64_t total = 0;
  friend bool operator==(const BookPage&, const BookPage&) = default;
};

struct SessionView {
  AuthStatus status = AuthStatus::kUnavailable;
  Profile profile;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> access_expires_at;  // Unix milliseconds
  std::optional<NativeError> error;
  friend bool operator==(const SessionView&, const SessionView&) = default;
};

void to_json(nlohmann::ordered_json& out, const Profile& v);
void to_json(nlohmann::ordered_json& out, const RecoveryIssue& v);
void to_json(nlohmann::ordered_json& out, const RecoveryStatus& v);
void to_json(nlohmann::ordered_json& out, const StorageStatus& v);
void to_json(nlohmann::ordered_json& out, const BookSyncError& v);
void to_json(nlohmann::ordered_json& out, const BookItem& v);
void to_json(nlohmann::ordered_json& out, const BookPage& v);
void to_json(nlohmann::ordered_json& out, const SessionView& v);

// Compact JSON text of any value with an ordered_json conversion.
template <typename T>
std::expected<std::string, NativeError> write_json_text(const T& record) {
  try {
    nlohmann::ordered_json value = record;
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(serialization_error(e));
  }
}

}  // namespace folivox::commands
