/*
 * The overloads for library failures leave their argument unread and pass a fixed code to the
 * first one, which joins the code to the shared message.
 */
#include "diagnostics/log_error.h"

#include "diagnostics/diagnostics.h"

namespace folivox::diagnostics {

commands::NativeError log_error(std::string_view code) { return commands::native_error(code, kLogErrorMessage); }

commands::NativeError log_error(const nlohmann::json::exception&) { return log_error(kLogInvalidEntry); }

commands::NativeError log_error(const std::error_code&) { return log_error(kLogExportFailed); }

commands::NativeError log_error(const std::filesystem::filesystem_error&) { return log_error(kLogExportFailed); }

}  // namespace folivox::diagnostics
