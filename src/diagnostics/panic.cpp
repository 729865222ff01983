/*
 * Turns a fatal error into a log line, a report on the framework's hook chain and a fixed exit
 * status. fatal() and the terminate handler both build a report and hand it to report_and_exit(),
 * which passes it to the framework. The hook set by install_panic_hook() then runs on the same
 * thread, queues and flushes the log line, and calls the hook it replaced. Until that
 * installation, reports reach the framework without being logged.
 */
#include "diagnostics/panic.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "diagnostics/log_time.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/logger.h"
#include "diagnostics/text.h"
#include "framework/framework.h"

namespace folivox::diagnostics {
namespace {

// The framework's report hook carries only the text; fatal() leaves the
// line here for the hook that runs on the same thread.
thread_local std::uint_least32_t t_pending_line = 0;

// Sixteen bytes hold the longest thread name Linux allows: 15 characters and the terminator.
std::string thread_name() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

[[noreturn]] void report_and_exit(std::uint_least32_t line, const std::string& report) noexcept {
  try {
    // Must be set before the report, because the hook reads it during that call.
    t_pending_line = line;
    framework::report_fatal(report);
  } catch (...) {
  }
  // Ends the process without running static destructors or exit handlers, which other threads
  // could still depend on. It is reached even if reporting throws.
  std::_Exit(kFatalExitStatus);
}

[[noreturn]] void on_terminate() noexcept {
  std::string message = "terminate called without an active exception";
  try {
    // In a terminate handler this is the exception nobody caught. Rethrowing it is the way to
    // learn its type and text; with none active, the default message stays.
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& failure) {
        message = std::string("uncaught exception: ") + failure.what();
      } catch (...) {
        message = "uncaught exception of an unknown type";
      }
    }
    report_and_exit(0, fatal_report(message, nullptr));
  } catch (...) {
  }
  // Reached only if building the message or the report throws, for example when memory runs out.
  std::_Exit(kFatalExitStatus);
}

}  // namespace

std::string panic_line(std::string_view session_id, std::uint_least32_t line,
                       std::chrono::system_clock::time_point now) {
  std::string out = R"({"event":"app.panic","level":"error","metadata":{"line":)";
  out += std::to_string(line);
  out += R"(},"module":"app","sessionId":)";
  // The session id is the caller's text and needs escaping; the fixed parts are already valid
  // JSON.
  append_json_string(out, session_id);
  out += R"(,"source":"native","timestamp":)";
  append_json_string(out, rfc3339_millis(now));
  out += '}';
  return out;
}

void run_panic_hook(const DiagnosticsService* logger, std::uint_least32_t line, std::string_view report,
                    const PanicReportHook& previous) noexcept {
  try {
    if (logger != nullptr && !is_log_writer_thread()) {
      LoggerState& state = *logger->state();
      std::string bytes = panic_line(state.session_id, line, std::chrono::system_clock::now());
      bytes.push_back('\n');
      // Only an attempt: waiting could hang a dying process whose lock holder never lets go.
      std::unique_lock lock(state.mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        if (state.queued_bytes + bytes.size() <= kQueueBudgetBytes) {
          push_line_locked(state, LogLine{std::move(bytes), LogLevel::error});
          state.wake.notify_one();
        }
        // Released first because the flush request goes through the same queue. This stands
        // outside the budget check, so earlier lines are still flushed when the panic line does
        // not fit.
        lock.unlock();
        (void)flush_logs(*logger);
      }
    }
  } catch (...) {
    // The report below still has to reach standard error.
  }
  try {
    if (previous) previous(report);
  } catch (...) {
  }
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both live as long as the process: reports may come from any thread at exit.
    static auto* guard = new std::mutex();
    static auto* previous = new framework::FatalReportHook();
    // Held across the exchange: a report arriving on another thread right after the new hook is
    // set waits until *previous has been stored.
    std::lock_guard lock(*guard);
    *previous = framework::set_fatal_report_hook([](std::string_view report) {
      framework::FatalReportHook next;
      {
        // Copied under the lock but called after its release, so a slow or nested report does not
        // block others.
        std::lock_guard hold(*guard);
        next = *previous;
      }
      // Resets the line to 0, so a later framework report on this thread does not inherit it.
      run_panic_hook(process_logger(), std::exchange(t_pending_line, 0), report, next);
    });
    std::set_terminate(on_terminate);
  });
}

std::string fatal_report(std::string_view message, const std::source_location* location) {
  std::string out = "fatal error on thread '" + thread_name() + "'";
  if (location != nullptr) {
    out += " at ";
    out += location->file_name();
    out += ':';
    out += std::to_string(location->line());
  }
  out += ": ";
  out += message;
  return out;
}

[[noreturn]] void fatal(std::string_view message, std::source_location location) noexcept {
  // Stays empty if building the report fails; the source line is still logged.
  std::string report;
  try {
    report = fatal_report(message, &location);
  } catch (...) {
  }
  report_and_exit(location.line(), report);
}

}  // namespace folivox::diagnostics
