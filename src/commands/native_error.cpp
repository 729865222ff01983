/*
 * Builds the error values that commands answer with and turns them into JSON for the page. The
 * helpers for files, storage and serialization fix the code and mark the error as not retryable;
 * only retryable_native_error sets that flag. All JSON forms carry the same three fields, and
 * to_invoke_error is the one that checks that the result can be written.
 */
#include "commands/native_error.h"

#include <utility>

namespace folivox::commands {

NativeError native_error(std::string_view code, std::string_view message) {
  return NativeError{std::string(code), std::string(message), false};
}

NativeError retryable_native_error(std::string_view code, std::string_view message) {
  return NativeError{std::string(code), std::string(message), true};
}

NativeError file_operation_error(const std::error_code& error) {
  return native_error(kFileOperationFailed, error.message());
}

NativeError file_operation_error(const std::filesystem::filesystem_error& error) {
  return native_error(kFileOperationFailed, error.what());
}

NativeError file_operation_error(std::string_view description) {
  return native_error(kFileOperationFailed, description);
}

NativeError storage_init_error(std::string_view sqlite_description) {
  return native_error(kStorageInitFailed, sqlite_description);
}

NativeError serialization_error(const nlohmann::json::exception& error) {
  return native_error(kSerializationFailed, error.what());
}

NativeError serialization_error(std::string_view description) {
  return native_error(kSerializationFailed, description);
}

// Returns a reference into the error, so it is valid only as long as the error lives.
const std::string& to_text(const NativeError& error) { return error.message; }

nlohmann::ordered_json to_json_value(const NativeError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  out["retryable"] = error.retryable;
  return out;
}

// Bytes that are not valid UTF-8 are replaced, so a system message in another encoding does not
// make this throw.
std::string to_json_text(const NativeError& error) {
  return to_json_value(error).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void to_json(nlohmann::ordered_json& out, const NativeError& error) { out = to_json_value(error); }

// This flavour sorts its keys, but the three names are already in alphabetical order, so both
// flavours print the same text.
void to_json(nlohmann::json& out, const NativeError& error) {
  out = nlohmann::json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  out["retryable"] = error.retryable;
}

nlohmann::ordered_json to_invoke_error(NativeError error) {
  nlohmann::ordered_json value = to_json_value(error);
  try {
    // The page receives text; a value the strict writer refuses must not
    // reach the transport.
    (void)value.dump();
  } catch (const nlohmann::json::exception& failure) {
    // The page then gets a plain string with the writer's complaint instead of an object with a
    // code.
    return nlohmann::ordered_json(std::string(failure.what()));
  }
  return value;
}

nlohmann::ordered_json string_to_invoke_error(std::string_view text) {
  return nlohmann::ordered_json(std::string(text));
}

}  // namespace folivox::commands
