/*
 * Drives exits through a headless application and checks when they are held, what reaches the log
 * and which exit code comes out. The fixture's exit handler asks the hand-shake at each exit
 * request and records the answer, then either prevents the exit or writes a last entry and
 * flushes. Page commands are played with harness.call and lead back into the hand-shake. The
 * page's waiting time moves only with harness.advance, while wait_exit and wait_event limit the
 * real time a test can hang.
 */
#include "diagnostics/shutdown.h"

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/frontend_logs.h"
#include "diagnostics/log_files.h"
#include "diagnostics/log_writer.h"
#include "framework/test_support.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using namespace std::chrono_literals;
using framework::AppHandle;
using framework::RunEvent;
using nlohmann::json;

// Spelled out again here, so that a changed event name in the hand-shake makes these tests fail.
constexpr std::string_view kFlushEvent = "folivox://diagnostic-flush";

// An application on the headless backend (fake clock) whose exit handler
// asks a hand-shake of its own, as the shell's exit handler asks the
// process-wide one. The page's commands reach the hand-shake and a logger.
class ExitHandshakeTest : public framework::testing::HeadlessTest {
 protected:
  // Fills in only the callbacks that a test left empty. A test that brings its own flush has to
  // count in `flushes` itself.
  void start_app(ExitHandshake::Options options = {}) {
    if (!options.log) {
      options.log = [this](std::string_view event, json metadata) {
        // The callback runs on whichever thread signals the hand-shake, while the test thread
        // reads the records.
        std::lock_guard lock(mutex);
        logged.emplace_back(std::string(event), std::move(metadata));
      };
    }
    if (!options.flush) {
      options.flush = [this] {
        ++flushes;
        (void)flush_logs(service);
      };
    }
    // Made before start(), because both handlers dereference it.
    handshake = std::make_shared<ExitHandshake>(std::move(options));
    framework::Builder builder;
    builder.command_handler([this](framework::Invocation invocation) {
      if (invocation.command() == "finish_diagnostic_shutdown") {
        handshake->signal_frontend_flushed();
        invocation.resolve(nullptr);
        return true;
      }
      if (invocation.command() == "append_diagnostic_logs") {
        auto entries = read_log_entries(invocation.arguments()["entries"]);
        auto ingested = ingest_frontend_logs(service, std::move(*entries), std::nullopt);
        invocation.resolve(ingested ? framework::Json(nullptr) : framework::Json(ingested.error().code));
        return true;
      }
      return false;
    });
    start(std::move(builder), framework::headless::test_context(), {}, [this](AppHandle& app, RunEvent& event) {
      if (event.kind != RunEvent::Kind::ExitRequested) return;
      // A held exit normally gives two decisions: true for the first request, then false for the
      // one that the shutdown thread makes after its flush.
      const bool hold = handshake->request(app, event.exit_code);
      {
        std::lock_guard lock(mutex);
        decisions.push_back(hold);
      }
      if (hold) {
        event.prevent_exit();
      } else {
        // Written only when the exit goes through, so its place in the file shows what was logged
        // before it. It needs a flush of its own, since the hand-shake's flush is already over.
        log_native("app.session.ended");
        (void)flush_logs(service);
      }
    });
  }

  // Puts an entry in the queue with a fixed timestamp, as the tests compare only the order of
  // events. The caller flushes before reading it from disk.
  void log_native(std::string event) {
    Entry entry;
    entry.timestamp = "2025-01-02T03:04:05.000Z";
    entry.source = "native";
    entry.module = "app";
    entry.event = std::move(event);
    entry.metadata = json::object();
    enqueue_entry(service, std::move(entry));
  }

  // Returns a copy taken under the lock, so the caller can examine it while other threads go on
  // recording.
  std::vector<std::pair<std::string, json>> shutdown_logs() {
    std::lock_guard lock(mutex);
    return logged;
  }

  std::vector<bool> taken_decisions() {
    std::lock_guard lock(mutex);
    return decisions;
  }

  std::size_t flush_events() {
    std::size_t count = 0;
    for (const auto& event : harness.events()) count += event.name == kFlushEvent ? 1 : 0;
    return count;
  }

  // Reads the files themselves, so it shows only entries that have been written out, in the order
  // of the file listing and then of the lines.
  std::vector<std::string> logged_events() {
    std::vector<std::string> out;
    const auto files = list_log_files(dir.path());
    for (const auto& file : *files) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["event"]);
    }
    return out;
  }

  // Declared before `service`, which is initialised from its path; the directory is therefore also
  // destroyed after the service.
  folivox::testing::TempDir dir;
  DiagnosticsService service = init_logger(dir.path());
  std::shared_ptr<ExitHandshake> handshake;
  std::atomic<int> flushes{0};
  std::mutex mutex;
  std::vector<bool> decisions;
  std::vector<std::pair<std::string, json>> logged;
};

TEST_F(ExitHandshakeTest, PageThatAnswersEndsTheWaitAndItsLogsComeFirst) {
  start_app();
  // The page needs a thread of its own because the test thread blocks in wait_exit until the page
  // has answered.
  std::thread page([this] {
    auto event = harness.wait_event(kFlushEvent);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->payload.is_null());
    json entry{{"timestamp", "2025-01-02T03:04:05.987Z"}, {"level", "info"}, {"source", "frontend"},
               {"module", "app"}, {"event", "app.shutdown.tasks_done"}};
    // The entry is handed over before the finish signal, so it is already with the logger when the
    // signal releases the flush.
    EXPECT_TRUE(harness.call("append_diagnostic_logs", {{"entries", {entry}}}).ok);
    EXPECT_TRUE(harness.call("finish_diagnostic_shutdown").ok);
  });
  handle.request_exit(3);
  // The fake clock never moves: only the page's answer can release the exit.
  EXPECT_EQ(runner->wait_exit(10s), 3);
  page.join();
  EXPECT_EQ(taken_decisions(), (std::vector<bool>{true, false}));
  // Counts the hand-shake's flush only; the exit handler calls flush_logs directly and leaves the
  // counter alone.
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(handshake->state(), ExitHandshake::kDone);
  EXPECT_EQ(logged_events(), (std::vector<std::string>{"app.shutdown.tasks_done", "app.session.ended"}));
}

TEST_F(ExitHandshakeTest, WithoutAPageTheExitWaitsOutItsTime) {
  start_app();
  // No exit in progress yet: this must not shorten the later wait.
  handshake->signal_frontend_flushed();
  handle.request_exit();
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  // One millisecond short of the default wait of 1.5 s. The deadline was fixed at the request, so
  // it does not matter whether the shutdown thread is already waiting.
  harness.advance(1499ms);
  // Real time for the shutdown thread to run, so that a release that came too early would show in
  // the checks below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handshake->state(), ExitHandshake::kFlushing);
  EXPECT_FALSE(runner->wait_exit(0ms));
  // 1499 ms + 1 ms reaches the deadline exactly, and that is enough to release the exit.
  harness.advance(1ms);
  EXPECT_EQ(runner->wait_exit(10s), 0);
  EXPECT_EQ(flushes.load(), 1);
}

TEST_F(ExitHandshakeTest, ThePagesFinishIsLoggedOnceWithItsElapsedTime) {
  // The exit follows the flush; held until the page's second call is answered,
  // it cannot end the application under that call.
  std::promise<void> second_answered;
  std::shared_future<void> answered = second_answered.get_future().share();
  ExitHandshake::Options options;
  // Runs on the shutdown thread. The limit of 10 s lets the flush go on even if the test stops
  // before it fulfils the promise.
  options.flush = [this, answered] {
    (void)answered.wait_for(10s);
    ++flushes;
    (void)flush_logs(service);
  };
  start_app(std::move(options));
  handshake->signal_frontend_flushed();  // before any exit: nothing to log
  handle.request_exit(2);
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  // The fake clock stood still since the request, so the first finish call measures exactly 420
  // ms. The second call finds the flag already set and logs nothing.
  harness.advance(420ms);
  ASSERT_TRUE(harness.call("finish_diagnostic_shutdown").ok);
  ASSERT_TRUE(harness.call("finish_diagnostic_shutdown").ok);
  second_answered.set_value();
  EXPECT_EQ(runner->wait_exit(10s), 2);
  handshake->signal_frontend_flushed();
  const auto logs = shutdown_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, "app.shutdown.frontend_finished");
  EXPECT_EQ(logs[0].second, (json{{"elapsedMs", 420}}));
}

TEST_F(ExitHandshakeTest, APageTooLateForTheExitLogsNothing) {
  start_app();
  handle.request_exit();
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  // The whole wait passes without an answer. The shutdown thread drops its application handle
  // before flushing, so the signal after the exit has nothing to measure and is not logged.
  harness.advance(1500ms);
  EXPECT_EQ(runner->wait_exit(10s), 0);
  handshake->signal_frontend_flushed();
  EXPECT_TRUE(shutdown_logs().empty());
}

TEST_F(ExitHandshakeTest, FurtherRequestsAreHeldUntilTheFlushIsDone) {
  std::atomic<int> threads{0};
  ExitHandshake::Options options;
  // Starts a real thread as the default does, and counts the calls to show that further requests
  // start none.
  options.start_thread = [&threads](std::function<void()> body) {
    ++threads;
    std::thread(std::move(body)).detach();
    return true;
  };
  start_app(std::move(options));
  handle.request_exit(3);
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  handle.request_exit(5);
  handle.request_exit();
  // Both further requests must have passed through the exit handler before the decisions are
  // compared.
  harness.wait_idle();
  EXPECT_EQ(taken_decisions(), (std::vector<bool>{true, true, true}));
  harness.advance(1500ms);
  // The first request's code wins: 3, not the 5 or the missing code of the later requests.
  EXPECT_EQ(runner->wait_exit(10s), 3);
  // The fourth decision belongs to the shutdown thread's own request, made once the state is done.
  EXPECT_EQ(taken_decisions(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(flush_events(), 1u);
  EXPECT_EQ(threads.load(), 1);
}

TEST_F(ExitHandshakeTest, AnAnswerBeforeTheWaitBeginsStillCounts) {
  std::function<void()> parked;
  ExitHandshake::Options options;
  // Keeps the body instead of running it, so the page's answer is certain to come before the wait
  // begins.
  options.start_thread = [&parked](std::function<void()> body) {
    parked = std::move(body);
    return true;
  };
  start_app(std::move(options));
  handle.request_exit(7);
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  // The event goes out before start_thread is called, so having seen it does not prove that
  // `parked` is set; an idle application does.
  harness.wait_idle();
  ASSERT_TRUE(harness.call("finish_diagnostic_shutdown").ok);
  // The body finds the flag set at its first look and goes straight on to the flush, though the
  // clock has not moved.
  std::thread late(std::move(parked));
  EXPECT_EQ(runner->wait_exit(10s), 7);
  late.join();
}

TEST_F(ExitHandshakeTest, WithoutAThreadTheFlushRunsInlineAndTheExitProceeds) {
  ExitHandshake::Options options;
  options.start_thread = [](std::function<void()>) { return false; };
  start_app(std::move(options));
  handle.request_exit(4);
  EXPECT_EQ(runner->wait_exit(10s), 4);
  // A single decision: the hand-shake flushed inside request() and let that same exit pass, so no
  // second request follows and the code 4 is the original one.
  EXPECT_EQ(taken_decisions(), (std::vector<bool>{false}));
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(handshake->state(), ExitHandshake::kDone);
}

// The one test of the process-wide hand-shake: its state is never reset.
class ProcessExitHandshakeTest : public framework::testing::HeadlessTest {};

TEST_F(ProcessExitHandshakeTest, ExitHandlerAndCommandBodyMeet) {
  framework::Builder builder;
  // Captures nothing: command and exit handler meet only through the process-wide functions.
  builder.command_handler([](framework::Invocation invocation) {
    if (invocation.command() != "finish_diagnostic_shutdown") return false;
    finish_diagnostic_shutdown();
    invocation.resolve(nullptr);
    return true;
  });
  start(std::move(builder), framework::headless::test_context(), {}, [](AppHandle& app, RunEvent& event) {
    if (event.kind == RunEvent::Kind::ExitRequested && request_diagnostic_flush(app, event.exit_code)) {
      event.prevent_exit();
    }
  });
  // Holds only if nothing earlier in this process has asked the process-wide hand-shake for an
  // exit.
  EXPECT_EQ(process_exit_handshake().state(), ExitHandshake::kRunning);
  handle.request_exit(9);
  ASSERT_TRUE(harness.wait_event(kFlushEvent));
  EXPECT_TRUE(harness.call("finish_diagnostic_shutdown").ok);
  EXPECT_EQ(runner->wait_exit(10s), 9);
  EXPECT_EQ(process_exit_handshake().state(), ExitHandshake::kDone);
  EXPECT_FALSE(request_diagnostic_flush(handle, 1));  // done for good: later requests pass
}

}  // namespace
}  // namespace folivox::diagnostics
