// Records of the update flow and the shell's small stored files.
//
// Contract:
//  - Writers give compact JSON with keys in field order, every key written.
//  - Readers take one JSON value surrounded by optional blanks, skip keys the
//    record does not have, refuse a record key that occurs twice in the text,
//    convert nothing between texts, numbers and booleans, and refuse
//    integers with a fraction or exponent or outside the field's range.
//    A failure's message names the first problem and, for text, its line and
//    column.
//  - replace_file_atomically writes a whole file through a temporary file
//    ".tmp" + six random characters in the same directory, created with
//    exactly `mode` (independent of the umask), flushed to disk, then renamed
//    over the target; on failure the temporary file is removed and the old
//    file stays as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "commands/records.h"

namespace folivox::commands {

struct ReadFailure {
  std::string message;
};

// Reply of the upgrade check.
struct PcUpgradeResponse {
  std::int32_t code = 0;
  std::optional<nlohmann::json> data;  // absent and null both mean none
};

// The offer, read from the whole `data` object (which also holds needUpdate).
struct PcUpgrade {
  std::string url;
  std::uint8_t force_update = 0;
  std::uint32_t inner_version = 0;
  std::string content;
};

enum class PackageState : std::uint8_t { kMissing, kReady };
std::string_view to_string(PackageState state);

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string published_at;
  std::string notes;
  bool mandatory = false;
  bool mandatory_blocked = false;
  std::string target;
  std::string arch;
  std::string channel;
};

struct UpdateStatus {
  std::optional<UpdateInfo> update;
  PackageState package_state = PackageState::kMissing;
  std::optional<NativeError> warning;
};

struct UpdateProgress {
  std::string version;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;  // null when the length is unknown
};

// updates/stable/mandatory.json
struct MandatoryState {
  std::uint32_t inner_version = 0;
  std::string channel;
  friend bool operator==(const MandatoryState&, const MandatoryState&) = default;
};

// credentials/<profile uuid>.json. Version 2 values are protected tokens as
// Base64 text, version 1 values plain tokens; checking the version and the
// values is the credential store's business.
struct CredentialFile {
  std::uint16_t version = 2;
  std::map<CredentialKind, std::string> credentials;
  friend bool operator==(const CredentialFile&, const CredentialFile&) = default;
};

// window-size.json
struct SavedSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const SavedSize&, const SavedSize&) = default;
};

void to_json(nlohmann::ordered_json& out, const UpdateInfo& v);
void to_json(nlohmann::ordered_json& out, const UpdateStatus& v);
void to_json(nlohmann::ordered_json& out, const UpdateProgress& v);
void to_json(nlohmann::ordered_json& out, const MandatoryState& v);
void to_json(nlohmann::ordered_json& out, const CredentialFile& v);
void to_json(nlohmann::ordered_json& out, const SavedSize& v);

std::expected<PcUpgradeResponse, ReadFailure> read_pc_upgrade_response(std::string_view text);
std::expected<PcUpgrade, ReadFailure> read_pc_upgrade(const nlohmann::json& data);
std::expected<MandatoryState, ReadFailure> read_mandatory_state(std::string_view text);
std::expected<CredentialFile, ReadFailure> read_credential_file(std::string_view text);
std::expected<SavedSize, ReadFailure> read_saved_size(std::string_view text);

// Compact texts of the stored files; SERIALIZATION_FAILED when a text is not
// valid UTF-8 or a size is not finite.
std::expected<std::string, NativeError> write_mandatory_state(const MandatoryState& state);
std::expected<std::string, NativeError> write_credential_file(const CredentialFile& file);
std::expected<std::string, NativeError> write_saved_size(const SavedSize& size);

inline constexpr std::filesystem::perms kDefaultFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// FILE_OPERATION_FAILED with the system's text on failure.
std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode = kDefaultFileMode);

// Six random characters for a temporary name. A name that exists already is
// skipped for the next one, up to 16 tries; tests pass their own source to
// make names collide.
using TempSuffixSource = std::function<std::expected<std::string, std::error_code>()>;
std::expected<std::string, std::error_code> random_temp_suffix();
std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode,
                                                         const TempSuffixSource& next_suffix);

// The steps a test may make fail; empty members are the system's.
struct FileReplaceSeams {
  TempSuffixSource next_suffix;                                  // random_temp_suffix
  std::function<int(const char* from, const char* to)> rename;  // ::rename
};
std::expected<void, NativeError> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                         std::filesystem::perms mode, const FileReplaceSeams& seams);

}  // namespace folivox::commands
