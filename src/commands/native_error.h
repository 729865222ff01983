// NativeError: the one error record the shell hands to the front end.
//
// Contract:
//  - A plain value: `code` is one of the program's constant texts (upper-case
//    words joined by '_'), `message` a fixed English sentence or a library's
//    own description of its failure, `retryable` true only for transient
//    failures that may be repeated unchanged.
//  - Text form is the message alone (to_text).
//  - JSON form is exactly {"code", "message", "retryable"} in that order, all
//    three always present; non-ASCII is written as UTF-8.
//  - Nothing here throws; the constructors only allocate the message.
//  - Operations return std::expected<T, NativeError>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace folivox::commands {

struct NativeError {
  std::string code;
  std::string message;
  bool retryable = false;

  friend bool operator==(const NativeError&, const NativeError&) = default;
};

// Codes shared by several areas.
inline constexpr std::string_view kFileOperationFailed = "FILE_OPERATION_FAILED";
inline constexpr std::string_view kStorageInitFailed = "STORAGE_INIT_FAILED";
inline constexpr std::string_view kSerializationFailed = "SERIALIZATION_FAILED";

NativeError native_error(std::string_view code, std::string_view message);
NativeError retryable_native_error(std::string_view code, std::string_view message);

// FILE_OPERATION_FAILED with the system's description of the failed call.
NativeError file_operation_error(const std::error_code& error);
NativeError file_operation_error(const std::filesystem::filesystem_error& error);
NativeError file_operation_error(std::string_view description);

// STORAGE_INIT_FAILED with SQLite's description (sqlite3_errmsg / errstr).
NativeError storage_init_error(std::string_view sqlite_description);

// SERIALIZATION_FAILED with the JSON writer's description.
NativeError serialization_error(const nlohmann::json::exception& error);
NativeError serialization_error(std::string_view description);

// Text form: the message alone.
const std::string& to_text(const NativeError& error);

// JSON form, as a value and as compact text. to_json_text never throws: a
// message that is not valid UTF-8 has its bad bytes replaced by U+FFFD.
nlohmann::ordered_json to_json_value(const NativeError& error);
std::string to_json_text(const NativeError& error);

// ADL hooks so the record nests in both JSON flavours (keys are already in
// sorted order, so both give the same object).
void to_json(nlohmann::ordered_json& out, const NativeError& error);
void to_json(nlohmann::json& out, const NativeError& error);

// The rejection value of a failed command: the JSON form, or, when that cannot
// be written as JSON text, a JSON string holding the writer's description of
// the failure.
nlohmann::ordered_json to_invoke_error(NativeError error);

// A plain-text rejection: a JSON string holding the text.
nlohmann::ordered_json string_to_invoke_error(std::string_view text);

}  // namespace folivox::commands
