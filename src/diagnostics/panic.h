// The fatal-error hook: the last line a dying process leaves in its log.
//
// Contract:
//  - panic_line is one compact JSON object with its keys in ascending byte
//    order: event "app.panic", level "error", metadata {"line": N}, module
//    "app", sessionId, source "native", timestamp (UTC, milliseconds, "Z").
//    Neither the message nor the source file is recorded.
//  - run_panic_hook queues that line and flushes, then always calls
//    `previous` with the report. Nothing is queued on the writer thread,
//    without a logger, when the logger's lock is held (it never waits for
//    it, also not when this thread holds it), or when the line would take
//    the queue past its budget; then nothing is flushed either, except in
//    the last case. No eviction, redaction or line cap applies, and a
//    discarded line is not counted.
//  - install_panic_hook (once per process) puts panic_hook in front of the
//    framework's fatal-report hook, so that framework reports (a failed
//    setup) are logged too, and routes an uncaught exception through fatal().
//  - A report without a source location is logged with line 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics.h"

namespace folivox::diagnostics {

std::string panic_line(std::string_view session_id, std::uint_least32_t line,
                       std::chrono::system_clock::time_point now);

using PanicReportHook = std::function<void(std::string_view report)>;

void run_panic_hook(const DiagnosticsService* logger, std::uint_least32_t line, std::string_view report,
                    const PanicReportHook& previous) noexcept;

void install_panic_hook();

// "fatal error on thread 'NAME' at FILE:LINE: MESSAGE", or without the
// location part when there is none.
std::string fatal_report(std::string_view message, const std::source_location* location);

}  // namespace folivox::diagnostics
