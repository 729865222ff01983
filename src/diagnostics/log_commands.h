// The bodies of the diagnostics commands, for the command catalogue.
//
// Contract (mode as the dispatcher names it; every NativeError has the
// message "Diagnostic logging operation failed." and retryable false):
//  - append_diagnostic_logs (sync): arguments `entries`, read with
//    read_log_entries through Arguments::custom, and `dropped`, an optional
//    u64 (missing or null: 0), plus the managed DiagnosticsService. Answer
//    null, or LOG_INVALID_BATCH / LOG_INVALID_ENTRY for a refused batch.
//  - finish_diagnostic_shutdown (sync, no arguments, never fails): see
//    diagnostics.h.
//  - get_diagnostic_log_status (sync, no arguments): to_json_value of
//    diagnostics_status (diagnostics.h).
//  - export_diagnostic_logs (blocking task; lost: LOG_EXPORT_FAILED): answer
//    the archive's path text, or null when the reader cancelled the dialog.
//  - prepare_feedback_diagnostic_logs (blocking task; lost:
//    LOG_EXPORT_FAILED): answer the bytes as a byte body (Answer::bytes),
//    not as a JSON array.
//  - open_diagnostic_log_directory (sync): answer null, or
//    LOG_DIRECTORY_UNAVAILABLE / LOG_OPEN_FAILED.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/native_error.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/frontend_logs.h"
#include "diagnostics/log_export.h"
#include "diagnostics/logger.h"

namespace folivox::framework {
class AppHandle;
}

namespace folivox::diagnostics {

inline std::expected<void, commands::NativeError> append_diagnostic_logs(const DiagnosticsService& service,
                                                                         FrontendBatch entries,
                                                                         std::optional<std::uint64_t> dropped) {
  return ingest_frontend_logs(service, std::move(entries), dropped);
}

// Waits for the reader's answer to the save dialog: blocking pool only.
inline std::expected<std::optional<std::string>, commands::NativeError> export_diagnostic_logs(
    const framework::AppHandle& app, const DiagnosticsService& service) {
  return export_logs_to_file(app, service);
}

inline std::expected<std::vector<std::uint8_t>, commands::NativeError> prepare_feedback_diagnostic_logs(
    const DiagnosticsService& service) {
  return feedback_log_bytes(service);
}

}  // namespace folivox::diagnostics
