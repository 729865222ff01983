/*
 * Checks when the hidden main window is revealed and what the splash script contains. A reveal can
 * come from a page report, from the timeout or from a request to bring the window forward, and the
 * tests run these alone, repeated, failing and all at once. They judge by the window model and by
 * the log entries written since the test began. Timeouts run on the harness clock, which a test
 * moves by hand, so five seconds pass at once.
 */
#include <openssl/evp.h>

#include <atomic>
#include <future>

#include "desktop_window/shell_test_support.h"

namespace folivox::desktop_window::test {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::vector<std::string>& list, std::string_view item) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

class RevealTest : public ShellTest {};

TEST_F(RevealTest, SplashReportShowsTheWindowOnce) {
  start();
  EXPECT_FALSE(main_model().visible);

  // The second report finds the window already shown and returns early, but it still answers with
  // success and null.
  for (int i = 0; i < 2; ++i) {
    auto answer = harness.call("desktop_startup_ready");
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(count_of(main_model().ops, "show"), 1u);
  auto shown = logged("app.window.shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["level"], "info");
  EXPECT_EQ(shown[0]["module"], "app");
  EXPECT_EQ(shown[0]["source"], "native");
  EXPECT_EQ(shown[0]["metadata"], json::object());
  EXPECT_FALSE(shown[0].contains("operationId"));
}

TEST_F(RevealTest, ReadyReportOfGenerationZeroShowsAndRemovesTheSplash) {
  start();
  for (int i = 0; i < 2; ++i) {
    auto answer = harness.call("desktop_ui_ready", {{"generation", 0}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
  EXPECT_EQ(logged("app.ui.ready").size(), 2u);
  // Only the show happens once. Each report logs and removes the splash again, so two reports give
  // one shown entry, two ready entries and two scripts.
  EXPECT_EQ(count_of(main_model().evaluated_scripts, kStartupDoneScript), 2u);
}

TEST_F(RevealTest, OtherGenerationsChangeNothing) {
  start();
  harness.clear_records();
  // A generation other than 0 is accepted but ignored: it neither shows the window nor logs.
  auto answer = harness.call("desktop_ui_ready", {{"generation", 7}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(main_model().visible);
  EXPECT_EQ(count_of(main_model().evaluated_scripts, kStartupDoneScript), 0u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(RevealTest, TimeOutShowsAStalledPageAfterFiveSeconds) {
  start();
  harness.advance(4999ms);
  // Real time for the timer's thread to act if it were to fire early; the harness clock stands 1
  // ms before the deadline.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(main_model().visible);

  harness.advance(1ms);
  // The window shows before its log line is written: wait for both.
  ASSERT_TRUE(eventually([&] { return main_model().visible && !logged("app.window.shown").empty(); }));
  auto timeout = logged("app.startup.reveal_timeout");
  ASSERT_EQ(timeout.size(), 1u);
  EXPECT_EQ(timeout[0]["level"], "warn");
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
  // The splash stays over the page: nothing removed it.
  EXPECT_EQ(count_of(main_model().evaluated_scripts, kStartupDoneScript), 0u);
}

TEST_F(RevealTest, TimeOutAfterTheRevealLogsNothing) {
  start(without_timer());
  ASSERT_TRUE(harness.call("desktop_startup_ready").ok);
  // Calls the timeout's body directly, as if the timer had fired after the reveal.
  harness.on_main([&] { on_reveal_timeout(app, main_window()); });
  EXPECT_TRUE(logged("app.startup.reveal_timeout").empty());
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
}

TEST_F(RevealTest, FailedShowIsRetriedByTheNextSignal) {
  start(without_timer());
  // A failed show leaves the shown flag unset and ends the report before its log line and script,
  // so the next signal tries again.
  harness.fail("main", "show", "no display");
  auto failed = harness.call("desktop_ui_ready", {{"generation", 0}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no display");
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(count_of(main_model().evaluated_scripts, kStartupDoneScript), 0u);

  harness.clear_failures();
  EXPECT_TRUE(harness.call("desktop_startup_ready").ok);
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
}

TEST_F(RevealTest, FailedRemovalScriptIsReportedAfterTheShow) {
  start(without_timer());
  // The script runs last, so the window is visible and the ready entry written although the answer
  // is an error.
  harness.fail("main", "eval", "page gone");
  auto answer = harness.call("desktop_ui_ready", {{"generation", 0}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "page gone");
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(logged("app.ui.ready").size(), 1u);
}

TEST_F(RevealTest, WindowStateAnswersInFieldOrder) {
  start();
  auto answer = harness.call("desktop_window_state");
  ASSERT_TRUE(answer.ok);
  // The text is compared because it reveals the field order, which the ordered JSON type takes
  // from the order of insertion.
  EXPECT_EQ(answer.value.dump(), R"({"platform":"windows","effects":false,"generation":0})");
}

TEST_F(RevealTest, BodiesRefuseOtherWindows) {
  start(without_timer());
  framework::WindowConfig config;
  config.label = "other";
  config.visible = false;
  // Calls the functions directly, past the dispatcher, so that their own window check answers.
  harness.on_main([&] {
    auto other = app.create_window(config);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(desktop_startup_ready(app, *other).error(), kMainWindowOnly);
    EXPECT_EQ(desktop_ui_ready(app, *other, 0).error(), kMainWindowOnly);
    EXPECT_EQ(desktop_window_state(app, *other).error(), kMainWindowOnly);
  });
  EXPECT_FALSE(harness.window("other")->visible);
  EXPECT_FALSE(main_model().visible);

  // Through the dispatcher the gate refuses first, with its own text.
  headless::SendOptions from_other;
  from_other.webview = "other";
  auto gated = harness.call("desktop_startup_ready", json::object(), from_other);
  EXPECT_FALSE(gated.ok);
  EXPECT_EQ(gated.value, commands::kMainWindowOnly);
}

TEST_F(RevealTest, ShowMainWindowBringsAMinimisedWindowForward) {
  start(without_timer());
  harness.on_main([&] { (void)main_window().minimize(); });
  harness.clear_records();
  harness.on_main([&] { show_main_window(app); });
  auto model = main_model();
  EXPECT_TRUE(model.visible);
  EXPECT_FALSE(model.minimized);
  EXPECT_TRUE(model.focused);
  // The first show belongs to the one-time reveal, which also writes the log entry. The other
  // three steps run on each request, whether or not the window was already shown.
  EXPECT_EQ(model.ops, (std::vector<std::string>{"show", "unminimize", "show", "focus"}));
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
}

TEST_F(RevealTest, ShowMainWindowFromAWorkerNeverWaitsForTheMainThread) {
  start(without_timer());
  auto startup = app.state<Startup>();
  // The main thread holds the shown lock as it does while it shows the
  // window, and waits for the worker's call to come back.
  std::atomic<bool> returned = false;
  harness.on_main([&] {
    std::lock_guard lock(startup->shown_mutex);
    std::thread worker([&] {
      // Off the main thread this only posts a job and returns. Showing the window right here would
      // need the lock that the main thread holds until this worker is done.
      show_main_window(app);
      returned = true;
    });
    bool came_back = eventually([&] { return returned.load(); }, 5s);
    if (!came_back) startup->shown_mutex.unlock();  // let the stuck worker go before failing
    worker.join();
    // The guard unlocks the mutex when it goes out of scope, so the mutex must be held again by
    // then.
    if (!came_back) startup->shown_mutex.lock();
    EXPECT_TRUE(came_back);
  });
  // The posted job can run only after the main thread has left the block above, so its effect is
  // checked once the shell is idle.
  harness.wait_idle();
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
}

TEST_F(RevealTest, ConcurrentShowsAndReadyReportsShowAndLogOnce) {
  // Starts the reveal timer too, so that the timeout competes with the workers and the page
  // reports.
  start();
  std::atomic<bool> stop = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      while (!stop) show_main_window(app);
    });
  }
  std::vector<headless::Call> calls;
  // send does not wait for the answer, so the reports pile up while the workers keep posting their
  // own requests.
  for (int i = 0; i < 200; ++i) calls.push_back(harness.send("desktop_ui_ready", {{"generation", 0}}));
  harness.advance(5s);
  for (const auto& call : calls) {
    auto answer = harness.wait_answer(call);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
  }
  // The workers must stop before the wait for idle, since they post new jobs for as long as they
  // run.
  stop = true;
  for (auto& worker : workers) worker.join();
  harness.wait_idle();
  EXPECT_TRUE(main_model().visible);
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
  // One entry for each of the 200 reports, against a single shown entry for all the signals
  // together.
  EXPECT_EQ(logged("app.ui.ready").size(), 200u);
}

TEST_F(RevealTest, APendingTimerEndsWithTheApplication) {
  start();
  // Takes a share of the signal, so it can still be read after the application's state is gone.
  auto gone = app.state<Startup>()->gone;
  // The fixture's own handle is dropped before the runner, so that it does not hold on to the
  // application.
  app = framework::AppHandle();
  runner.reset();  // the clock never reaches the deadline
  // The record went with the application, which wakes the timer at once
  // whatever the clock.
  EXPECT_TRUE(gone->is_set());
  // Shut down on another thread, so that a timer that does not end shows up as a failed wait. The
  // future's destructor also waits for that thread, hence the need to unblock it.
  auto joined = std::async(std::launch::async, [&] { runtime->shutdown(); });
  bool ended = joined.wait_for(5s) == std::future_status::ready;
  if (!ended) harness.advance(60s);  // unblock it before failing
  EXPECT_TRUE(ended);
}

TEST(SplashScript, FillsInTheStylesheetAndTheLogo) {
  std::string script = startup_splash_script();
  // Both placeholders begin with this text, so one search covers them.
  EXPECT_EQ(script.find("__STARTUP_"), std::string::npos);
  EXPECT_NE(script.find("if (window.top !== window) return;"), std::string::npos);
  // In this raw string \n is a backslash and a letter, which shows that the stylesheet went in as
  // an escaped literal.
  EXPECT_NE(script.find(R"(const css = ":host { color-scheme: light dark; }\nmain {\n)"), std::string::npos);

  const std::string prefix = "data:image/png;base64,";
  std::size_t at = script.find(prefix);
  ASSERT_NE(at, std::string::npos);
  at += prefix.size();
  // The image data runs up to the closing single quote of the script's literal.
  std::string encoded = script.substr(at, script.find('\'', at) - at);
  // The decoder takes whole groups of four characters and gives three bytes for each, so a buffer
  // as long as the text is large enough.
  ASSERT_EQ(encoded.size() % 4, 0u);
  std::vector<unsigned char> png(encoded.size());
  int length = EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                               static_cast<int>(encoded.size()));
  // The signature takes 8 bytes and the header chunk 25, so the fields read below lie within the
  // first 33.
  ASSERT_GT(length, 33);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // PNG stores numbers with the high byte first: the bytes 0, 0, 4, 230 give 4 * 256 + 230 = 1254.
  auto be32 = [&](std::size_t offset) {
    return (png[offset] << 24) | (png[offset + 1] << 16) | (png[offset + 2] << 8) | png[offset + 3];
  };
  EXPECT_EQ(be32(16), 1254);  // IHDR width
  EXPECT_EQ(be32(20), 1254);  // IHDR height
  EXPECT_EQ(png[24], 8);      // bit depth
  EXPECT_EQ(png[25], 6);      // RGBA
}

TEST_F(RevealTest, SplashIsInstalledInTheMainWindowAfterTheFrameworkScripts) {
  start();
  auto scripts = main_model().init_scripts;
  ASSERT_FALSE(scripts.empty());
  // Setup appends the splash to the window's configuration, and it must stay last in the installed
  // list.
  EXPECT_EQ(scripts.back(), startup_splash_script());
}

}  // namespace
}  // namespace folivox::desktop_window::test
