// The logger's errors at a command boundary.
//
// Contract: every constructor answers a NativeError with the given code, the
// message "Diagnostic logging operation failed." and retryable false; the
// underlying failure and its text are discarded.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"

namespace folivox::diagnostics {

inline constexpr std::string_view kLogInvalidBatch = "LOG_INVALID_BATCH";
inline constexpr std::string_view kLogInvalidEntry = "LOG_INVALID_ENTRY";
inline constexpr std::string_view kLogErrorMessage = "Diagnostic logging operation failed.";

commands::NativeError log_error(std::string_view code);
// "LOG_INVALID_ENTRY" from a JSON read failure.
commands::NativeError log_error(const nlohmann::json::exception& failure);
// "LOG_EXPORT_FAILED" from a file-system or directory-walk failure.
commands::NativeError log_error(const std::error_code& failure);
commands::NativeError log_error(const std::filesystem::filesystem_error& failure);

}  // namespace folivox::diagnostics
