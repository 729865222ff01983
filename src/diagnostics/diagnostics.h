// Diagnostics: one structured log per process run, shared by every area.
//
// Contract:
//  - log_event is the one call through which the shell logs. It may be called
//    from any thread, never fails, never waits for the disk or for the writer
//    thread, and does nothing before the process-wide logger has been set
//    (set_process_logger); entries logged earlier are lost.
//  - Debug entries are discarded. Every entry's event name and metadata are
//    redacted (paths, e-mail addresses, credentials) before it is queued; the
//    module and the operation id are written as given.
//  - Metadata is any JSON value; objects are written with sorted keys.
//  - flush_logs waits at most 2 s until everything logged before the call is
//    on disk; failures are the bare codes below ("LOG_FLUSH_TIMEOUT", ...).
//  - DiagnosticOperation logs a start entry when made, one end entry when
//    finished, and an "interrupted" entry when released unfinished. It never
//    fails.
//  - The logger lives until the process ends; nothing tears it down.
//  - setup_diagnostics starts the session once, on the main thread, before
//    anything else logs: log folder, logger and writer (a missing folder or
//    writer only shows in the status), the managed DiagnosticsService,
//    "app.session.started" with the build information, then the fatal-error
//    hook. It never fails. Later calls do nothing; a logger already set is
//    kept (no second writer is started).
//  - fatal() is the shell's one way to give up: it logs "app.panic" (unless
//    the queue is full, the logger is busy or it runs on the writer thread),
//    flushes, writes the report to standard error and ends the process with
//    status 101. An uncaught exception takes the same path.
//  - request_diagnostic_flush is asked by the exit handler for every exit
//    request: true means hold this request back. The first request starts
//    the hand-shake ("folivox://diagnostic-flush" to the page, then a thread
//    that waits at most 1.5 s for finish_diagnostic_shutdown, flushes at most
//    2 s and asks for the exit again with the first request's code); later
//    requests are held until that thread has flushed, then let through.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folivox::framework {
class AppHandle;
}

namespace folivox::diagnostics {

enum class LogLevel : std::uint8_t { debug = 0, info = 1, warn = 2, error = 3 };

// "debug", "info", "warn", "error".
std::string_view to_string(LogLevel level) noexcept;
std::optional<LogLevel> parse_log_level(std::string_view text) noexcept;

// Codes of the logger; they become NativeError values only at a command
// boundary (see log_error.h).
inline constexpr std::string_view kLogDirectoryUnavailable = "LOG_DIRECTORY_UNAVAILABLE";
inline constexpr std::string_view kLogWorkerUnavailable = "LOG_WORKER_UNAVAILABLE";
inline constexpr std::string_view kLogWriteFailed = "LOG_WRITE_FAILED";
inline constexpr std::string_view kLogFlushTimeout = "LOG_FLUSH_TIMEOUT";
inline constexpr std::string_view kLogExportTimeout = "LOG_EXPORT_TIMEOUT";
inline constexpr std::string_view kLogExportFailed = "LOG_EXPORT_FAILED";
inline constexpr std::string_view kLogBusy = "LOG_BUSY";

// Logs one entry through the process-wide logger (see the contract above).
void log_event(LogLevel level, std::string_view module, std::string_view event,
               std::optional<std::string_view> operation_id = std::nullopt,
               nlohmann::json metadata = nullptr) noexcept;

struct LoggerState;

// A cheap handle to the logger: its log directory and the shared state.
class DiagnosticsService {
 public:
  DiagnosticsService(std::optional<std::filesystem::path> log_directory,
                     std::shared_ptr<LoggerState> state);

  const std::optional<std::filesystem::path>& log_directory() const { return log_directory_; }
  const std::shared_ptr<LoggerState>& state() const { return state_; }

 private:
  std::optional<std::filesystem::path> log_directory_;
  std::shared_ptr<LoggerState> state_;
};

// Creates the logger state and starts the writer thread "diagnostic-writer".
// Never fails: without a directory lines go to standard error; problems are
// recorded in the status's `error`.
DiagnosticsService init_logger(std::optional<std::filesystem::path> log_directory);

// Stores the process-wide logger once; false (and the copy is discarded) when
// one is already stored.
bool set_process_logger(DiagnosticsService service);
// The process-wide logger, or null before set_process_logger.
const DiagnosticsService* process_logger() noexcept;

// Waits until everything queued before the call is written and forced to
// disk, at most 2 s. Errors: "LOG_BUSY", "LOG_FLUSH_TIMEOUT", "LOG_WRITE_FAILED".
std::expected<void, std::string> flush_logs(const DiagnosticsService& service);
// The same on the process-wide logger; "LOG_WORKER_UNAVAILABLE" before one is set.
std::expected<void, std::string> flush_logs();
// flush_logs on the process-wide logger if one is set; the result is discarded.
void flush_logs_if_enabled() noexcept;

struct DiagnosticsStatus {
  std::string session_id;
  std::uint64_t dropped = 0;
  std::uint64_t frontend_dropped = 0;
  std::optional<std::string> error;
  bool enabled = true;
};

DiagnosticsStatus diagnostics_status(const DiagnosticsService& service);
// {"sessionId","dropped","frontendDropped","error","enabled"} in that order
// (the command result).
nlohmann::ordered_json to_json_value(const DiagnosticsStatus& status);

// The guard of an audited operation. The id is the supplied operation id when
// it is a UUID in one of its usual text forms (kept exactly as given), else a
// new random UUID; empty, and left out of the lines, when the OS generator
// fails.
class DiagnosticOperation {
 public:
  DiagnosticOperation(std::string module, std::string event,
                      std::optional<std::string_view> operation_id = std::nullopt);
  ~DiagnosticOperation();
  DiagnosticOperation(DiagnosticOperation&& other) noexcept;
  DiagnosticOperation& operator=(DiagnosticOperation&&) = delete;
  DiagnosticOperation(const DiagnosticOperation&) = delete;
  DiagnosticOperation& operator=(const DiagnosticOperation&) = delete;

  const std::string& id() const { return id_; }
  bool finished() const { return finished_; }

  // End entries; only the first finish of a guard is logged.
  void succeed() noexcept;
  void fail(std::string_view error_code, bool retryable) noexcept;

  // Finishes with an operation's result; E has `code` and `retryable` (NativeError).
  template <class T, class E>
  void finish(const std::expected<T, E>& result) noexcept {
    if (result.has_value()) {
      succeed();
    } else {
      fail(result.error().code, result.error().retryable);
    }
  }

 private:
  std::int64_t elapsed_ms() const;
  std::optional<std::string_view> logged_id() const;

  std::string id_;
  std::chrono::steady_clock::time_point start_;
  std::string module_;
  std::string event_;
  bool finished_ = false;
};

inline DiagnosticOperation start_operation(std::string module, std::string event,
                                           std::optional<std::string_view> operation_id) {
  return DiagnosticOperation(std::move(module), std::move(event), operation_id);
}

template <class T, class E>
void finish_operation(DiagnosticOperation& operation, const std::expected<T, E>& result) noexcept {
  operation.finish(result);
}

// ------------------------------------------------ session, fatal errors, exit

void setup_diagnostics(const framework::AppHandle& app) noexcept;

inline constexpr int kFatalExitStatus = 101;

// Logs and reports a fatal error at `location`, then ends the process with
// kFatalExitStatus. Safe on any thread.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current()) noexcept;

// The exit hand-shake; main thread. `exit_code` is the request's code.
bool request_diagnostic_flush(const framework::AppHandle& app, std::optional<int> exit_code) noexcept;

// Body of the command finish_diagnostic_shutdown: the page has handed over
// its logs. No effect when no exit is in progress; never fails.
void finish_diagnostic_shutdown() noexcept;

}  // namespace folivox::diagnostics
