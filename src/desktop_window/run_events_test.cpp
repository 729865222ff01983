#include "desktop_window/shell_test_support.h"
#include "diagnostics/shutdown.h"
#include "storage/storage.h"

namespace folivox::desktop_window::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFlushEvent = "folivox://diagnostic-flush";

std::size_t count_events(const headless::Harness& harness, std::string_view name) {
  auto events = harness.events();
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const auto& event) { return event.name == name; }));
}

class ExitTest : public ShellTest {
 protected:
  // A shell whose exit goes through a fresh hand-shake and a real local store.
  void start_shell() {
    store = std::make_shared<storage::StorageState>(temp.path() / "data");
    ASSERT_TRUE(storage::initialize_storage(*store).has_value());
    diagnostics::ExitHandshake::Options handshake_options;
    handshake_options.flush = [this] { ++handshake_flushes; };
    handshake = std::make_shared<diagnostics::ExitHandshake>(handshake_options);

    ExitSteps steps;
    steps.request_flush = [handshake = handshake](const framework::AppHandle& app, std::optional<int> code) {
      return handshake->request(app, code);
    };
    steps.storage = [store = store](const framework::AppHandle&) { return store; };
    steps.flush_logs = [this] {
      flag_at_final_flush = session_flag();
      ended_logged_at_final_flush = !logged("app.session.ended").empty();
      ++final_flushes;
    };
    ShellOptions options;
    options.reveal_timer = false;
    options.data_dir = temp.path() / "data";
    options.run_handler = run_event_handler(std::move(steps));
    start(std::move(options));
  }

  // Moves the fake clock in small steps until the loop ends; the fake time
  // it took, or none when it did not end within `limit`.
  std::optional<std::chrono::milliseconds> advance_until_exit(std::chrono::milliseconds limit = 5s) {
    std::chrono::milliseconds advanced{0};
    while (!runner->wait_exit(2ms)) {
      if (advanced >= limit) return std::nullopt;
      harness.advance(10ms);
      advanced += 10ms;
    }
    return advanced;
  }

  std::string session_flag() {
    auto value = storage::get_app_setting(*store, storage::kSessionRunningKey);
    return value && *value ? (*value)->dump() : "<none>";
  }

  // A new process's look at the store.
  bool next_start_finds_unclean_end() {
    storage::StorageState next(temp.path() / "data");
    auto status = storage::initialize_storage(next);
    EXPECT_TRUE(status.has_value());
    return status && status->recovery.previous_exit_unclean;
  }

  std::shared_ptr<storage::StorageState> store;
  std::shared_ptr<diagnostics::ExitHandshake> handshake;
  std::atomic<int> handshake_flushes = 0;
  std::atomic<int> final_flushes = 0;
  std::string flag_at_final_flush;
  bool ended_logged_at_final_flush = false;
};

TEST_F(ExitTest, ClosingTheWindowHoldsTheExitThenEndsCleanlyWithZero) {
  start_shell();
  harness.user_close("main");
  ASSERT_TRUE(harness.wait_event(kFlushEvent).has_value());
  EXPECT_FALSE(runner->wait_exit(50ms).has_value());
  EXPECT_EQ(session_flag(), "true");

  // Nobody answers: the page is gone. The thread gives up after 1.5 s.
  auto waited = advance_until_exit();
  ASSERT_TRUE(waited.has_value());
  EXPECT_GE(*waited, 1500ms);
  EXPECT_EQ(runner->join(), 0);

  EXPECT_EQ(handshake_flushes, 1);
  EXPECT_EQ(final_flushes, 1);
  // Final steps in order: the store is clean before the session end is
  // logged, and both before the last flush.
  EXPECT_EQ(flag_at_final_flush, "false");
  EXPECT_TRUE(ended_logged_at_final_flush);
  auto ended = logged("app.session.ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["level"], "info");
  EXPECT_EQ(ended[0]["module"], "app");
  EXPECT_EQ(ended[0]["metadata"], json::object());
  EXPECT_FALSE(next_start_finds_unclean_end());
}

TEST_F(ExitTest, TheFirstRequestsCodeEndsTheProcess) {
  start_shell();
  app.request_exit(3);
  ASSERT_TRUE(harness.wait_event(kFlushEvent).has_value());
  app.request_exit(5);
  app.request_exit();
  harness.wait_idle();
  EXPECT_EQ(count_events(harness, kFlushEvent), 1u);
  EXPECT_FALSE(runner->wait_exit(20ms).has_value());

  // The page hands its logs over: the thread does not wait out the 1.5 s.
  handshake->signal_frontend_flushed();
  auto code = runner->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(handshake_flushes, 1);
  EXPECT_EQ(final_flushes, 1);
  EXPECT_EQ(logged("app.session.ended").size(), 1u);
}

TEST_F(ExitTest, ARestartIsNotHeldAndSkipsTheFinalSteps) {
  start_shell();
  app.restart();
  auto code = runner->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, framework::kRestartExitCode);
  EXPECT_EQ(harness.restart_count(), 1);
  // The hand-shake still told the page.
  EXPECT_EQ(count_events(harness, kFlushEvent), 1u);
  EXPECT_EQ(final_flushes, 0);
  EXPECT_TRUE(logged("app.session.ended").empty());
  EXPECT_EQ(session_flag(), "true");
}

TEST_F(ExitTest, AProcessEndedWithoutTheFinalStepsLeavesTheSessionRunning) {
  start_shell();
  // Ends the loop without an exit request, as a killed process would.
  runner.reset();
  EXPECT_EQ(session_flag(), "true");
  EXPECT_EQ(final_flushes, 0);
  EXPECT_TRUE(next_start_finds_unclean_end());
}

TEST_F(ExitTest, OtherRunEventsPassThrough) {
  start_shell();
  harness.menu("zoom-in");
  harness.user_resize("main", {1000, 700});
  harness.drop_files("main", {"/tmp/a.epub"});
  harness.wait_idle();
  EXPECT_EQ(count_events(harness, kFlushEvent), 0u);
  EXPECT_EQ(handshake->state(), diagnostics::ExitHandshake::kRunning);
  EXPECT_FALSE(runner->wait_exit(10ms).has_value());
}

TEST_F(ExitTest, AFailedStoreShutdownStillLogsFlushesAndExits) {
  start_shell();
  // A catalog that cannot be written any more: checkpointing fails.
  std::filesystem::remove_all(temp.path() / "data");
  std::filesystem::create_directories(temp.path() / "data" / "catalog.sqlite3");
  app.request_exit(4);
  ASSERT_TRUE(advance_until_exit().has_value());
  EXPECT_EQ(runner->join(), 4);
  EXPECT_EQ(final_flushes, 1);
  EXPECT_EQ(logged("app.session.ended").size(), 1u);
}

}  // namespace
}  // namespace folivox::desktop_window::test
