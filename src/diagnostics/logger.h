// Logger core: the Entry record, its JSON line and the admission of lines
// into the shared queue.
//
// Contract:
//  - entry_line writes the compact JSON line (no line feed), keys in the
//    order timestamp, level, source, module, event, sessionId, operationId
//    (left out when absent), metadata (always written; objects inside with
//    sorted keys). Ill-formed UTF-8 is written as U+FFFD. Nothing on failure.
//  - enqueue_entry admits one entry: debug entries are discarded; the
//    session id is replaced by the logger's; metadata and event are redacted;
//    a line longer than 8,191 bytes gets metadata {"truncated":true}, and is
//    discarded if still too long; then the queue budget is applied. Only
//    budget refusals and evictions count in `dropped`. It never fails,
//    never waits for the disk, and reports nothing.
//  - admit_line applies the budget: while the new line does not fit, the
//    oldest queued line of strictly lower level is evicted, else the oldest
//    of lower or equal level; nothing is evicted unless the new line then
//    fits (it is refused instead). Each eviction or refusal adds 1 to
//    `dropped`.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.h"
#include "diagnostics/logger_state.h"

namespace folivox::diagnostics {

struct Entry {
  std::string timestamp;
  LogLevel level = LogLevel::info;
  std::string source;
  std::string module;
  std::string event;
  std::string session_id;
  std::optional<std::string> operation_id;
  nlohmann::json metadata;
};

std::optional<std::string> entry_line(const Entry& entry);

// Steps before the lock: nothing when the entry is discarded.
std::optional<LogLine> prepare_line(const LoggerState& state, Entry entry);
// Budget, eviction and append; true when the line was queued.
bool admit_line(LoggerState& state, LogLine line);
// Appends a line with the lock already held, keeping the byte counts; no
// budget test (the caller has made it).
void push_line_locked(LoggerState& state, LogLine line);

void enqueue_entry(const DiagnosticsService& service, Entry entry) noexcept;

}  // namespace folivox::diagnostics
