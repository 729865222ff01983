/*
 * Turns the command boundary's records into ordered JSON objects and its enumerations into texts
 * and back. Each enumeration has one text table indexed by the enumerator's value; to_string reads
 * it by index and the from_string functions search it. The to_json overloads call each other
 * through the JSON library's argument-dependent lookup, so a storage status pulls in its profile
 * and a book its sync error. The code keeps no mutable state, and the order of assignments in a
 * to_json body is the order of keys in the output.
 */
#include "commands/records.h"

#include <array>

namespace folivox::commands {
namespace {

using ojson = nlohmann::ordered_json;

// Writes an absent optional as null, so the key still appears. The value is built with parentheses
// because brace initialisation of this JSON type can wrap it in an array.
template <typename T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Searches for an exact, case-sensitive match and casts its index to the enumeration: "offline" is
// found at index 5, which is AuthStatus::kOffline. An unknown text gives nullopt.
template <typename E, std::size_t N>
std::optional<E> from_texts(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The entries must stand in the order of the enumerators in records.h, which start at 0 without
// gaps. A table with fewer texts than its stated size still compiles, leaving empty entries at the
// end, so change size, texts and enumeration together.
constexpr std::array<std::string_view, 2> kProfileKinds = {"anonymous", "account"};
constexpr std::array<std::string_view, 2> kStorageModes = {"readWrite", "readOnly"};
constexpr std::array<std::string_view, 8> kAuthStatuses = {
    "unavailable", "idle", "authorizing", "exchanging", "authenticated", "offline", "reauthRequired", "failed"};
constexpr std::array<std::string_view, 4> kCredentialKinds = {"accessToken", "refreshToken", "guestAccessToken",
                                                              "guestRefreshToken"};

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enumeration. The returned view
// points at a string literal and stays valid for the whole run.
std::string_view to_string(ProfileKind kind) { return kProfileKinds.at(static_cast<std::size_t>(kind)); }
std::string_view to_string(StorageMode mode) { return kStorageModes.at(static_cast<std::size_t>(mode)); }
std::string_view to_string(AuthStatus status) { return kAuthStatuses.at(static_cast<std::size_t>(status)); }
std::string_view to_string(CredentialKind kind) { return kCredentialKinds.at(static_cast<std::size_t>(kind)); }

std::optional<ProfileKind> profile_kind_from_string(std::string_view text) {
  return from_texts<ProfileKind>(kProfileKinds, text);
}
std::optional<StorageMode> storage_mode_from_string(std::string_view text) {
  return from_texts<StorageMode>(kStorageModes, text);
}
std::optional<AuthStatus> auth_status_from_string(std::string_view text) {
  return from_texts<AuthStatus>(kAuthStatuses, text);
}
std::optional<CredentialKind> credential_kind_from_string(std::string_view text) {
  return from_texts<CredentialKind>(kCredentialKinds, text);
}

void to_json(ojson& out, const Profile& v) {
  // Starting from a fresh object discards whatever out held; keys left over from before would
  // otherwise keep their old positions.
  out = ojson::object();
  out["id"] = v.id;
  out["kind"] = to_string(v.kind);
  out["accountId"] = opt(v.account_id);
  out["displayName"] = opt(v.display_name);
  out["createdAt"] = v.created_at;
  out["updatedAt"] = v.updated_at;
  out["lastActivatedAt"] = v.last_activated_at;
}

void to_json(ojson& out, const RecoveryIssue& v) {
  out = ojson::object();
  out["code"] = v.code;
  out["message"] = v.message;
}

void to_json(ojson& out, const RecoveryStatus& v) {
  out = ojson::object();
  out["previousExitUnclean"] = v.previous_exit_unclean;
  out["interruptedImports"] = v.interrupted_imports;
  out["resumableTransfers"] = v.resumable_transfers;
  out["warningCode"] = opt(v.warning_code);
}

void to_json(ojson& out, const StorageStatus& v) {
  out = ojson::object();
  out["currentProfile"] = v.current_profile;
  out["storageMode"] = to_string(v.storage_mode);
  out["recoveryIssue"] = opt(v.recovery_issue);
  out["recovery"] = v.recovery;
}

void to_json(ojson& out, const BookSyncError& v) {
  out = ojson::object();
  out["id"] = v.id;
  out["localBookId"] = opt(v.local_book_id);
  out["code"] = v.code;
  out["message"] = v.message;
  out["requestId"] = opt(v.request_id);
  out["retryable"] = v.retryable;
  out["occurredAt"] = v.occurred_at;
}

void to_json(ojson& out, const BookItem& v) {
  out = ojson::object();
  out["localBookId"] = v.local_book_id;
  out["remoteBookId"] = opt(v.remote_book_id);
  out["title"] = v.title;
  out["author"] = opt(v.author);
  out["format"] = v.format;
  out["originalExtension"] = v.original_extension;
  out["byteLength"] = v.byte_length;
  out["hasCover"] = v.has_cover;
  out["downloadStatus"] = v.download_status;
  out["syncStatus"] = v.sync_status;
  // The uint8_t percentages are written as JSON numbers, not characters: 255 becomes 255, and a
  // present 0 stays 0 rather than null.
  out["transferProgress"] = opt(v.transfer_progress);
  out["transferStatus"] = opt(v.transfer_status);
  out["syncError"] = opt(v.sync_error);
  out["createdAt"] = v.created_at;
  out["modifiedAt"] = v.modified_at;
  out["lastOpenedAt"] = opt(v.last_opened_at);
  out["readingProgress"] = opt(v.reading_progress);
}

void to_json(ojson& out, const BookPage& v) {
  out = ojson::object();
  // An explicit array makes an empty page come out as []; a default-constructed JSON value would
  // be written as null.
  ojson items = ojson::array();
  for (const auto& item : v.items) items.push_back(item);
  out["items"] = std::move(items);
  // The total is independent of the items: a page may hold one book and report 9.
  out["total"] = v.total;
}

void to_json(ojson& out, const SessionView& v) {
  out = ojson::object();
  out["status"] = to_string(v.status);
  out["profile"] = v.profile;
  out["accountId"] = opt(v.account_id);
  out["displayName"] = opt(v.display_name);
  out["accessExpiresAt"] = opt(v.access_expires_at);
  // Uses the ordered_json hook of NativeError, so the nested error has the same three keys as a
  // rejected command.
  out["error"] = opt(v.error);
}

}  // namespace folivox::commands
