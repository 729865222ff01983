// Front-end log batches: the page hands its buffered entries over in
// batches, which are checked whole before anything is kept.
//
// Contract:
//  - read_log_entries reads the `entries` argument: an array of objects with
//    only the keys timestamp, level ("debug", "info", "warn", "error"),
//    source, module, event (strings, required), sessionId (string, absent:
//    empty), operationId (string; null or absent: none) and metadata (any
//    value, absent: null). Anything else is the reader's description of the
//    mismatch, for the command's invalid-arguments answer. Nested values of
//    any depth are read without recursion. The batch limits below are
//    measured on the arguments themselves: the entries of a batch beyond
//    them are not copied out (the batch only records that it is refused).
//  - ingest_frontend_logs refuses with LOG_INVALID_BATCH a batch of more than
//    1,024 entries or whose text (the compact array of the entries' line
//    forms as read) is longer than 262,144 bytes, and with LOG_INVALID_ENTRY
//    the first entry that breaks a rule: source "frontend", module and event
//    1 to 128 bytes of ASCII letters, digits, '.', '_', '-', operationId a
//    UUID text, timestamp an RFC 3339 date-time, line form at most 8,192
//    bytes. A refused batch changes nothing. An accepted one sets
//    frontendDropped to `dropped` (none: 0) and queues every entry as a
//    native one would be (session id, redaction, caps).
//  - json_text_length is the length of the compact text append_json_value
//    writes, measured without recursion and without writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/logger.h"

namespace folivox::diagnostics {

inline constexpr std::size_t kMaxBatchEntries = 1'024;
inline constexpr std::size_t kMaxBatchBytes = 262'144;
inline constexpr std::size_t kMaxEntryBytes = 8'192;
inline constexpr std::size_t kMaxNameBytes = 128;

// A batch as read from the page's arguments.
struct FrontendBatch {
  std::vector<Entry> entries;             // empty when beyond the batch limits
  std::vector<std::size_t> line_lengths;  // each entry's line form, as measured
  bool within_limits = true;
};

std::expected<FrontendBatch, std::string> read_log_entries(const nlohmann::ordered_json& value);

std::expected<void, commands::NativeError> ingest_frontend_logs(const DiagnosticsService& service,
                                                                FrontendBatch batch,
                                                                std::optional<std::uint64_t> dropped);

bool is_log_name(std::string_view name) noexcept;
// Date, 'T', time with seconds, optional fraction, 'Z' or a numeric offset;
// 't' and 'z' are accepted too, as are leap seconds (second 60).
bool is_rfc3339_date_time(std::string_view text) noexcept;

std::size_t json_text_length(const nlohmann::json& value);

}  // namespace folivox::diagnostics
