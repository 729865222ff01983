// The exit hand-shake: the first exit request is held back until the page
// has handed over its logs and the native queue is on disk.
//
// Contract:
//  - State 0 running, 1 flushing, 2 done; it only moves forward. Of several
//    requests exactly one moves it from 0 to 1 (compare-and-exchange).
//  - request(): state 0 -> 1, emits "folivox://diagnostic-flush" (null
//    payload; a failure is ignored), starts the shutdown thread and answers
//    true (hold). While 1 it answers true and does nothing else; at 2 false.
//    If the thread cannot be started, the flush runs inline (at most 2 s),
//    the state becomes 2 and the answer is false: the exit proceeds.
//  - The shutdown thread waits on the latch until `page_wait` after the first
//    request on the application's clock (a signal given before the wait
//    began counts),
//    flushes, sets the state to 2 and only then asks the application to exit
//    with the first request's code (0 when it had none).
//  - signal_frontend_flushed() does nothing before the first request. The
//    first signal while the exit is held logs info
//    "app.shutdown.frontend_finished" {elapsedMs since the request}.
//  - The process-wide hand-shake behind request_diagnostic_flush and
//    finish_diagnostic_shutdown is one instance that is never reset; tests
//    make their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/framework.h"

namespace folivox::diagnostics {

inline constexpr std::chrono::nanoseconds kFrontendFlushWait = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

class ExitHandshake {
 public:
  enum State : std::uint8_t { kRunning = 0, kFlushing = 1, kDone = 2 };

  struct Options {
    std::chrono::nanoseconds page_wait = kFrontendFlushWait;
    // The native flush; default: the process-wide logger's, result ignored.
    std::function<void()> flush;
    // Starts `body` on a thread of its own; false when no thread could be
    // started. Default: a detached std::thread.
    std::function<bool(std::function<void()> body)> start_thread;
    // Logs an info entry of module "app"; default: the process-wide logger.
    std::function<void(std::string_view event, nlohmann::json metadata)> log;
  };

  ExitHandshake();
  explicit ExitHandshake(Options options);

  bool request(const framework::AppHandle& app, std::optional<int> exit_code) noexcept;
  void signal_frontend_flushed() noexcept;
  State state() const noexcept;

 private:
  struct Shared;
  static void shutdown_flush_thread(const std::shared_ptr<Shared>& shared, framework::AppHandle app,
                                    framework::Clock::TimePoint deadline, std::optional<int> exit_code);

  std::shared_ptr<Shared> shared_;
};

// The process-wide hand-shake.
ExitHandshake& process_exit_handshake();

}  // namespace folivox::diagnostics
