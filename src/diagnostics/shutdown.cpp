/*
 * Holds an exit until the page has answered or its time is up, then flushes the logs and asks for
 * the exit again. request() takes the state from running to flushing, opens the latch, emits the
 * event and leaves the waiting to a thread; signal_frontend_flushed() sets the flag that this
 * thread waits for. The thread marks the state done before its own exit request, which is how that
 * request gets through.
 */
#include "diagnostics/shutdown.h"

#include <atomic>
#include <thread>
#include <utility>

#include "diagnostics/diagnostics.h"

namespace folivox::diagnostics {

inline constexpr std::string_view kDiagnosticFlushEvent = "folivox://diagnostic-flush";

// Owned jointly by the hand-shake and its detached thread, so the thread can outlive the
// hand-shake. `state` is atomic and read without the lock; the latch fields, `app` and
// `requested_at` are guarded by `mutex`.
struct ExitHandshake::Shared {
  explicit Shared(Options given) : options(std::move(given)) {}

  Options options;
  std::atomic<std::uint8_t> state{kRunning};
  // The exit latch; `latch_created` stands for its existence.
  std::mutex mutex;
  std::condition_variable wake;
  bool latch_created = false;
  bool flushed = false;
  // Set while the exit is held, for the page's elapsed time.
  std::optional<framework::AppHandle> app;
  framework::Clock::TimePoint requested_at{};
};

ExitHandshake::ExitHandshake() : ExitHandshake(Options{}) {}

ExitHandshake::ExitHandshake(Options options) {
  // Only callbacks left empty are filled in, so a caller can replace one and keep the rest. The
  // later code calls them without testing for empty.
  if (!options.flush) options.flush = [] { flush_logs_if_enabled(); };
  if (!options.log) {
    options.log = [](std::string_view event, nlohmann::json metadata) {
      log_event(LogLevel::info, "app", event, std::nullopt, std::move(metadata));
    };
  }
  if (!options.start_thread) {
    options.start_thread = [](std::function<void()> body) {
      try {
        // The std::thread constructor throws when the system has no thread to give; that becomes
        // false, so that request() can flush inline.
        std::thread(std::move(body)).detach();
        return true;
      } catch (...) {
        return false;
      }
    };
  }
  shared_ = std::make_shared<Shared>(std::move(options));
}

ExitHandshake::State ExitHandshake::state() const noexcept {
  return static_cast<State>(shared_->state.load(std::memory_order_acquire));
}

bool ExitHandshake::request(const framework::AppHandle& app, std::optional<int> exit_code) noexcept {
  std::uint8_t expected = kRunning;
  // On failure `expected` holds the state that was found: flushing answers true and holds the
  // exit, done answers false and lets it pass.
  if (!shared_->state.compare_exchange_strong(expected, kFlushing, std::memory_order_acq_rel)) {
    return expected == kFlushing;
  }
  // The wait counts from this request, not from whenever the thread gets going.
  const framework::Clock::TimePoint requested_at = app.clock().now();
  const framework::Clock::TimePoint deadline = requested_at + shared_->options.page_wait;
  {
    std::lock_guard lock(shared_->mutex);
    // The latch must open before the event goes out. A page that answered at once would otherwise
    // find it closed, and its signal would be dropped.
    shared_->latch_created = true;
    shared_->app = app;
    shared_->requested_at = requested_at;
  }
  try {
    (void)app.emit(kDiagnosticFlushEvent, nullptr);
  } catch (...) {
  }
  bool started = false;
  try {
    started = shared_->options.start_thread(
        [shared = shared_, app, deadline, exit_code] { shutdown_flush_thread(shared, app, deadline, exit_code); });
  } catch (...) {
  }
  if (started) return true;
  // Without a thread nobody would ever release the exit: flush here and let
  // this request through.
  try {
    shared_->options.flush();
  } catch (...) {
  }
  shared_->state.store(kDone, std::memory_order_release);
  return false;
}

void ExitHandshake::shutdown_flush_thread(const std::shared_ptr<Shared>& shared, framework::AppHandle app,
                                          framework::Clock::TimePoint deadline, std::optional<int> exit_code) {
  {
    // The predicate covers spurious wake-ups and a signal given earlier. Answer and timeout lead
    // to the same flush, so the result is not needed.
    std::unique_lock lock(shared->mutex);
    (void)app.clock().wait_until(lock, shared->wake, deadline, [&] { return shared->flushed; });
  }
  {
    std::lock_guard lock(shared->mutex);
    // From here on a late signal logs nothing, because logging needs `app`.
    shared->app.reset();
  }
  try {
    shared->options.flush();
  } catch (...) {
  }
  // Must come before request_exit: the exit handler asks request() again, and while the state is
  // still flushing that exit would be held with no thread left to release it.
  shared->state.exchange(kDone, std::memory_order_acq_rel);
  app.request_exit(exit_code.value_or(0));
}

void ExitHandshake::signal_frontend_flushed() noexcept {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->latch_created) return;
    // Logged under the lock, so the shutdown flush that follows carries it.
    if (!shared_->flushed && shared_->app) {
      const auto elapsed = shared_->app->clock().now() - shared_->requested_at;
      const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      try {
        // `mutex` is held and not recursive, so a log callback must not call
        // signal_frontend_flushed() itself.
        shared_->options.log("app.shutdown.frontend_finished", nlohmann::json{{"elapsedMs", elapsed_ms}});
      } catch (...) {
      }
    }
    // Set under the lock, so the waiting thread cannot miss it between testing the predicate and
    // going to sleep.
    shared_->flushed = true;
  }
  shared_->wake.notify_one();
}

ExitHandshake& process_exit_handshake() {
  // Allocated and never destroyed, so the detached thread and late callers still find it during
  // static destruction.
  static auto* handshake = new ExitHandshake();
  return *handshake;
}

bool request_diagnostic_flush(const framework::AppHandle& app, std::optional<int> exit_code) noexcept {
  return process_exit_handshake().request(app, exit_code);
}

void finish_diagnostic_shutdown() noexcept { process_exit_handshake().signal_frontend_flushed(); }

}  // namespace folivox::diagnostics
