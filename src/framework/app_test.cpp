// The application: loop, main thread, events, exit, windows and plugins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/test_support.h"

namespace folivox::framework {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Adds nothing to HeadlessTest but a suite name. The tests use the inherited start, handle,
// harness and runner, and GoogleTest builds a new fixture object for each test.
class AppTest : public testing::HeadlessTest {};

// Setup notes the thread it runs on, and each posted job compares its own thread with that. Eight
// workers post 100 jobs each, so 800 must have run, none of them elsewhere.
TEST_F(AppTest, WorkersReachTheMainThread) {
  std::thread::id main_id;
  Builder builder;
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    main_id = std::this_thread::get_id();
    EXPECT_TRUE(app.is_main_thread());
    return {};
  });
  start(std::move(builder));
  // The test body runs beside the loop, not on it, which is why the other tests wait for the loop
  // or join it before they look at results.
  EXPECT_FALSE(handle.is_main_thread());
  std::atomic<int> ran = 0;
  std::atomic<int> off_main = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(handle.run_on_main_thread([&] {
          // The counters are atomic so that jobs on a wrong thread would be counted correctly
          // instead of racing.
          if (std::this_thread::get_id() != main_id || !handle.is_main_thread()) ++off_main;
          ++ran;
        }));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // Joining the workers shows only that the jobs were accepted. The counts are final once the loop
  // has worked through them.
  harness.wait_idle();
  EXPECT_EQ(ran.load(), 800);
  EXPECT_EQ(off_main.load(), 0);
}

TEST_F(AppTest, SetupFailureIsReportedAndEndsWith101) {
  std::string report;
  auto previous = set_fatal_report_hook([&](std::string_view text) { report = text; });
  Builder builder;
  builder.setup([](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("disk on fire"); });
  start(std::move(builder));
  EXPECT_EQ(runner->join(), 101);
  // The hook refers to the local `report`, so the previous one is put back before this test ends,
  // and after join, when the text has been written.
  set_fatal_report_hook(previous);
  EXPECT_EQ(report, "Failed to setup app: error encountered during setup hook: disk on fire");
}

// The first value stays: the second manage answers false and 4 is still found. A type that nobody
// managed gives a null pointer.
TEST_F(AppTest, ManagedStateIsOnePerType) {
  start(Builder{});
  EXPECT_EQ(handle.state<int>(), nullptr);
  EXPECT_TRUE(handle.manage(std::make_shared<int>(4)));
  EXPECT_FALSE(handle.manage(std::make_shared<int>(5)));
  EXPECT_EQ(*handle.state<int>(), 4);
}

// ---------------------------------------------------------------- events

TEST_F(AppTest, EmitChecksTheNameAndReachesEveryListener) {
  start(Builder{});
  // emit checks the name itself: a space or an empty name is refused before any listener matters.
  EXPECT_FALSE(handle.emit("bad name", nullptr));
  EXPECT_FALSE(handle.emit("", nullptr));
  auto first = harness.call(op::kEventListen, {{"event", "folivox://auth-state-changed"}, {"handler", 11}});
  auto second = harness.call(op::kEventListen, {{"event", "folivox://auth-state-changed"}, {"handler", 12}});
  ASSERT_TRUE(first.ok && second.ok);
  ASSERT_TRUE(handle.emit("folivox://auth-state-changed", {{"status", "idle"}}));
  ASSERT_TRUE(handle.emit("folivox://nobody-listens", nullptr));
  harness.wait_idle();
  auto events = harness.events();
  // Both accepted emissions are recorded, including the one without a listener; the two refused
  // names leave no trace.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "folivox://auth-state-changed");
  EXPECT_EQ(events[0].payload, Json({{"status", "idle"}}));
  auto scripts = harness.window("main")->evaluated_scripts;
  // One script serves all listeners of an event. Its last argument is a list of pairs, each the id
  // answered by listen and the handler number given to it.
  std::string expected = R"(window.__FOLIVOX_INTERNALS__.dispatchEvent("folivox://auth-state-changed",{"status":"idle"},[[)" +
                         first.value.dump() + ",11],[" + second.value.dump() + ",12]])";
  EXPECT_THAT(scripts, ::testing::Contains(expected));
  EXPECT_THAT(scripts, ::testing::Not(::testing::Contains(HasSubstr("nobody-listens"))));

  // After unlisten and after a reload the page hears nothing more.
  ASSERT_TRUE(harness.call(op::kEventUnlisten, {{"event", "folivox://auth-state-changed"}, {"eventId", first.value}}).ok);
  // Counted after unlisten, so that the difference shows exactly what the next emission adds.
  std::size_t before = harness.window("main")->evaluated_scripts.size();
  ASSERT_TRUE(handle.emit("folivox://auth-state-changed", nullptr));
  harness.wait_idle();
  scripts = harness.window("main")->evaluated_scripts;
  ASSERT_EQ(scripts.size(), before + 1);
  // The opening "[[" directly before the second id shows that the first listener's pair is gone
  // from the list.
  EXPECT_THAT(scripts.back(), HasSubstr("[[" + second.value.dump() + ",12]]"));
  // Loading the page again drops its listeners, so the emission that follows adds no script and
  // the count stays at before + 1.
  harness.navigate("main", "folivox-app://localhost/");
  ASSERT_TRUE(handle.emit("folivox://auth-state-changed", nullptr));
  harness.wait_idle();
  EXPECT_EQ(harness.window("main")->evaluated_scripts.size(), before + 1);
}

TEST_F(AppTest, EmitFromAWorkerIsDeliveredOnTheMainThread) {
  start(Builder{});
  ASSERT_TRUE(harness.call(op::kEventListen, {{"event", "folivox://external-files"}, {"handler", 3}}).ok);
  // The thread is joined before the wait, so the emission has been accepted by then; wait_event
  // covers the delivery that follows on the loop.
  std::thread worker([&] { EXPECT_TRUE(handle.emit("folivox://external-files", nullptr)); });
  worker.join();
  auto event = harness.wait_event("folivox://external-files");
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->payload.is_null());
}

TEST_F(AppTest, ListenRefusesBadEventNames) {
  start(Builder{});
  auto answer = harness.call(op::kEventListen, {{"event", "no spaces"}, {"handler", 3}});
  EXPECT_FALSE(answer.ok);
}

// ------------------------------------------------------------------ exit

struct ExitLog {
  // Taken by the handler for each event and by the tests before they read the lists.
  std::mutex mutex;
  // An entry without a value is a request that named no exit code.
  std::vector<std::optional<int>> requests;
  std::vector<int> exits;
  int hold = 0;  // how many exit requests to hold back
};

// The handler owns a share of the log, so the log lives as long as either the handler or the test
// needs it.
RunEventHandler logging_handler(std::shared_ptr<ExitLog> log) {
  return [log](AppHandle&, RunEvent& event) {
    std::lock_guard lock(log->mutex);
    if (event.kind == RunEvent::Kind::ExitRequested) {
      log->requests.push_back(event.exit_code);
      if (log->hold > 0) {
        // Counts down, so only the first `hold` requests are held back and later ones pass.
        --log->hold;
        event.prevent_exit();
      }
    } else if (event.kind == RunEvent::Kind::Exit) {
      // Relies on an Exit event carrying a code; an ExitRequested event may come without one.
      log->exits.push_back(*event.exit_code);
    }
  };
}

// With hold at 1 the first request is logged and held back, and the loop still answers a call. The
// second request passes, so the log shows 3 twice as a request and once as an exit.
TEST_F(AppTest, AHeldBackExitRequestKeepsTheLoopRunning) {
  auto log = std::make_shared<ExitLog>();
  log->hold = 1;
  start(Builder{}, headless::test_context(), {}, logging_handler(log));
  handle.request_exit(3);
  harness.wait_idle();
  EXPECT_FALSE(harness.loop_ended());
  EXPECT_TRUE(harness.call(op::kAppVersion).ok);
  handle.request_exit(3);
  EXPECT_EQ(runner->join(), 3);
  std::lock_guard lock(log->mutex);
  EXPECT_THAT(log->requests, ElementsAre(3, 3));
  EXPECT_THAT(log->exits, ElementsAre(3));
  EXPECT_EQ(harness.restart_count(), 0);
}

TEST_F(AppTest, ARestartCannotBeHeldBack) {
  auto log = std::make_shared<ExitLog>();
  // Five requests could be held back, yet a single one is logged and the loop ends: prevent_exit
  // has no effect on a restart.
  log->hold = 5;
  start(Builder{}, headless::test_context(), {}, logging_handler(log));
  handle.restart();
  EXPECT_EQ(runner->join(), kRestartExitCode);
  EXPECT_EQ(harness.restart_count(), 1);
  std::lock_guard lock(log->mutex);
  EXPECT_THAT(log->requests, ElementsAre(kRestartExitCode));
}

// Here the request carries no code, which the log shows as an empty optional, and the loop then
// ends with 0.
TEST_F(AppTest, ClosingTheLastWindowAsksForAnExitWithoutCode) {
  auto log = std::make_shared<ExitLog>();
  start(Builder{}, headless::test_context(), {}, logging_handler(log));
  harness.user_close("main");
  EXPECT_EQ(runner->join(), 0);
  std::lock_guard lock(log->mutex);
  EXPECT_THAT(log->requests, ElementsAre(std::nullopt));
}

TEST_F(AppTest, ExitRequestsFromWorkersAfterTheFirstAreIgnoredOnceExiting) {
  start(Builder{});
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&, i] { handle.request_exit(10 + i); });
  for (auto& worker : workers) worker.join();
  int code = runner->join();
  // The four workers race, so any of the codes 10 to 13 may win; the test only fixes that one of
  // them does.
  EXPECT_GE(code, 10);
  EXPECT_LE(code, 13);
  handle.request_exit(1);  // the loop is gone: nothing may end the test process
  EXPECT_FALSE(harness.process_exit_code().has_value());
  // Once the loop has ended, a job is refused with false instead of being accepted and never run.
  EXPECT_FALSE(handle.run_on_main_thread([] {}));
}

// -------------------------------------------------------------- windows

TEST_F(AppTest, OnlyTheMainWebViewGetsThePageScripts) {
  Builder builder;
  // Read before the builder is moved into start; the expected transport script needs the same key.
  std::string key = builder.invoke_key();
  builder.plugin(std::make_unique<OpenerPlugin>(true));
  builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
    WindowConfig other;
    other.label = "other";
    other.init_scripts = {"/* other */"};
    (void)app.create_window(other);
    return {};
  });
  Context context = headless::test_context();
  context.windows[0].init_scripts = {"/* splash */"};
  start(std::move(builder), context);
  auto main = harness.window("main");
  ASSERT_TRUE(main.has_value());
  // The order counts: the internals, then the transport script with the key, then the plugin's
  // script, and last the script from the window's own configuration.
  ASSERT_EQ(main->init_scripts.size(), 4u);
  EXPECT_THAT(main->init_scripts[0], HasSubstr("__FOLIVOX_INTERNALS__"));
  EXPECT_THAT(main->init_scripts[1], HasSubstr("const invokeKey = \"" + key + "\";"));
  EXPECT_THAT(main->init_scripts[2], HasSubstr("opener:open_url"));
  EXPECT_EQ(main->init_scripts[3], "/* splash */");
  // The second window gets just what its configuration names, so neither the internals nor the
  // invoke key reach it.
  EXPECT_THAT(harness.window("other")->init_scripts, ElementsAre("/* other */"));
}

TEST_F(AppTest, AReplacedTransportScriptIsInstalled) {
  Builder builder;
  // Rendered with the builder's own key. The result takes index 1, the place of the default
  // transport script, and does not come as an extra entry.
  builder.transport_script(render_transport_script(command_transport_script(), builder.invoke_key()) + "//mine");
  start(std::move(builder));
  EXPECT_THAT(harness.window("main")->init_scripts[1], ::testing::EndsWith("//mine"));
}

TEST_F(AppTest, WindowModelRecordsOperationsAndCanFail) {
  start(Builder{});
  auto window = handle.get_window("main");
  ASSERT_TRUE(window.has_value());
  harness.set_monitors({Monitor{"hi-dpi", {{0, 0}, {2880, 1800}}, {{0, 0}, {2880, 1750}}, 1.25}});
  ASSERT_TRUE(window->set_inner_size(LogicalSize{1180, 760}));
  // The size was set in logical units and is answered in physical ones: 1180 x 1.25 = 1475 and 760
  // x 1.25 = 950.
  EXPECT_EQ(*window->inner_size(), (PhysicalSize{1475, 950}));
  EXPECT_DOUBLE_EQ(*window->scale_factor(), 1.25);
  auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor && monitor->has_value());
  EXPECT_EQ((*monitor)->work_area.size, (PhysicalSize{2880, 1750}));
  harness.fail("main", "show", "no display");
  auto shown = window->show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "no display");
  harness.clear_failures();
  EXPECT_TRUE(window->show());
  // No theme was set on the window, so it reports the system's, Light here and Dark after the
  // change below.
  EXPECT_EQ(*window->theme(), Theme::Light);
  harness.set_system_theme(Theme::Dark);
  EXPECT_EQ(*window->theme(), Theme::Dark);
  harness.set_monitors({});
  // Having no monitor is a successful answer that holds nothing, not an error, hence the two
  // layers.
  EXPECT_FALSE(window->current_monitor()->has_value());
  auto model = harness.window("main");
  // "show" stands twice because the failed call is recorded too. Changes made through the harness,
  // such as the monitors and the system theme, are not window operations and do not appear.
  EXPECT_THAT(model->ops, ElementsAre("set_inner_size", "inner_size", "scale_factor", "current_monitor", "show",
                                      "show", "theme", "theme", "current_monitor"));
}

// The order is part of the check: Ready comes first, and a resize reaches the handler set on the
// window before the run handler, which sees only the label here.
TEST_F(AppTest, WindowEventsReachTheWindowsHandlersAndTheRunHandler) {
  auto seen = std::make_shared<std::vector<std::string>>();
  Builder builder;
  builder.setup([seen](AppHandle& app) -> std::expected<void, std::string> {
    app.get_window("main")->on_window_event([seen](const WindowEvent& event) {
      if (event.kind == WindowEvent::Kind::Resized) {
        seen->push_back("resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height));
      }
    });
    return {};
  });
  start(std::move(builder), headless::test_context(), {}, [seen](AppHandle&, RunEvent& event) {
    if (event.kind == RunEvent::Kind::Ready) seen->push_back("ready");
    if (event.kind == RunEvent::Kind::WindowEvent) seen->push_back("run " + event.label);
  });
  harness.user_resize("main", {1475, 950});
  harness.wait_idle();
  EXPECT_THAT(*seen, ElementsAre("ready", "resized 1475x950", "run main"));
}

// There is no wait before the check: it relies on drop_files and menu returning after the handlers
// have run. Both dropped paths arrive in the order given, with the label of the webview they fell
// on.
TEST_F(AppTest, DropsAndMenuIdsReachTheirHandlers) {
  auto seen = std::make_shared<std::vector<std::string>>();
  Builder builder;
  builder.on_webview_event([seen](AppHandle&, Webview& webview, const WebviewEvent& event) {
    if (event.kind == WebviewEvent::Kind::DragDrop) {
      for (const auto& path : event.paths) seen->push_back(webview.label() + ":" + path);
    }
  });
  builder.on_menu_event([seen](AppHandle&, std::string_view id) { seen->push_back("menu:" + std::string(id)); });
  start(std::move(builder));
  harness.drop_files("main", {"/books/a.epub", "/books/b.pdf"});
  harness.menu("zoom-in");
  EXPECT_THAT(*seen, ElementsAre("main:/books/a.epub", "main:/books/b.pdf", "menu:zoom-in"));
}

TEST_F(AppTest, TheMainWebViewNeverLeavesTheAppOrigin) {
  Builder builder;
  builder.plugin(std::make_unique<OpenerPlugin>(true));
  builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
    WindowConfig other;
    other.label = "other";
    (void)app.create_window(other);
    return {};
  });
  start(std::move(builder));
  EXPECT_TRUE(harness.request_navigation("main", "folivox-app://localhost/library"));
  EXPECT_FALSE(harness.request_navigation("main", "https://example.com/page"));
  EXPECT_FALSE(harness.request_navigation("main", "file:///etc/passwd"));
  // The host merely begins with "localhost", so comparing the start of the URL would not be enough
  // to refuse it.
  EXPECT_FALSE(harness.request_navigation("main", "folivox-app://localhost.evil.example/"));
  // A refused navigation leaves the page where the last allowed one put it.
  EXPECT_EQ(harness.window("main")->url, "folivox-app://localhost/library");
  // Of the three refused addresses only the web page goes to the system browser; the file and the
  // foreign host are dropped.
  EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{"https://example.com/page"});
  // The rule holds for the main window; the other one may go to the same site.
  EXPECT_TRUE(harness.request_navigation("other", "https://example.com/"));
}

// The last argument tells whether the user started the navigation. Leaving the app's origin is
// refused either way, but the browser opens only when it is true, so a page that redirects in a
// loop opens nothing.
TEST_F(AppTest, OnlyANavigationTheUserStartedOpensTheSystemBrowser) {
  Builder builder;
  builder.plugin(std::make_unique<OpenerPlugin>(true));
  start(std::move(builder));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(harness.request_navigation("main", "https://example.com/loop", false));
  EXPECT_TRUE(harness.request_navigation("main", "folivox-app://localhost/library", false));
  EXPECT_TRUE(harness.opened_urls().empty());
  EXPECT_FALSE(harness.request_navigation("main", "https://example.com/clicked", true));
  EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{"https://example.com/clicked"});
}

// ---------------------------------------------------------------- plugins

TEST_F(AppTest, ASecondProcessHandsOverDuringTheBuildAndEndsWithZero) {
  bool setup_ran = false;
  Builder builder;
  // The callback stays empty because this process is the one that hands over; the running instance
  // would receive the call.
  builder.plugin(std::make_unique<SingleInstancePlugin>([](AppHandle&, std::vector<std::string>, std::string) {}));
  builder.plugin(std::make_unique<DeepLinkPlugin>());
  builder.setup([&](AppHandle&) -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  });
  headless::Options options;
  // Makes the build stop early. It answers an error, but with exit code 0, since handing over is a
  // normal end, and the setup hook has not run.
  options.other_instance_running = true;
  options.args = {"folivox", "book.epub"};
  options.current_dir = "/home/reader";
  auto made = headless::make_headless(options);
  auto app = builder.build(headless::test_context(), std::move(made.backend));
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().exit_code, 0);
  auto handed = made.harness.handed_over();
  ASSERT_TRUE(handed.has_value());
  // The arguments go over whole, program name included, so the receiver has to skip the first one
  // itself, as next_launch_book_arg does.
  EXPECT_THAT(handed->first, ElementsAre("folivox", "book.epub"));
  EXPECT_EQ(handed->second, "/home/reader");
  EXPECT_FALSE(setup_ran);
}

TEST_F(AppTest, TheRunningInstanceReceivesHandOversOnTheMainThread) {
  auto received = std::make_shared<std::vector<std::string>>();
  auto main_thread = std::make_shared<bool>(false);
  Builder builder;
  builder.plugin(std::make_unique<SingleInstancePlugin>(
      [received, main_thread](AppHandle& app, std::vector<std::string> argv, std::string cwd) {
        *main_thread = app.is_main_thread();
        received->insert(received->end(), argv.begin(), argv.end());
        received->push_back(cwd);
      }));
  start(std::move(builder));
  harness.second_instance({"folivox", "a.epub"}, "/tmp");
  // Read without a wait, so it relies on second_instance returning after the callback has
  // finished.
  EXPECT_THAT(*received, ElementsAre("folivox", "a.epub", "/tmp"));
  EXPECT_TRUE(*main_thread);
}

TEST_F(AppTest, DeepLinksAtStartFromASecondInstanceAndWhileRunning) {
  auto payloads = std::make_shared<std::vector<std::string>>();
  Builder builder;
  builder.plugin(std::make_unique<DeepLinkPlugin>());
  headless::Options options;
  // Two links with a book between them: get_current must answer both links in order and leave the
  // book out.
  options.args = {"folivox", "folivox://auth/callback?code=1", "book.epub", "folivox://action/addBooks"};
  start(std::move(builder), headless::test_context(), options);
  auto* deep_link = handle.plugin<DeepLinkPlugin>();
  ASSERT_NE(deep_link, nullptr);
  // Set after the start, so the links from the command line are not sent to it again; `payloads`
  // holds only what arrives from here on.
  deep_link->on_open_url([payloads](std::string payload) { payloads->push_back(std::move(payload)); });
  auto current = deep_link->get_current();
  ASSERT_TRUE(current && current->has_value());
  // The first star opens the result, the second the optional inside it.
  EXPECT_THAT(**current, ElementsAre("folivox://auth/callback?code=1", "folivox://action/addBooks"));

  // Refused although it holds a link, because another argument follows. A lone link is accepted
  // below, with the scheme in capitals, and is passed on as written.
  EXPECT_FALSE(deep_link->handle_cli_arguments({"folivox", "folivox://auth/callback", "book.epub"}));
  EXPECT_FALSE(deep_link->handle_cli_arguments({"folivox", "https://example.com"}));
  EXPECT_TRUE(deep_link->handle_cli_arguments({"folivox", "FOLIVOX://auth/callback?x=1"}));
  harness.deep_link({"folivox://a", "folivox://b"});
  // Each delivery gives one payload, a JSON array as text, so two links that arrive together share
  // one array.
  EXPECT_THAT(*payloads, ElementsAre(R"(["FOLIVOX://auth/callback?x=1"])", R"(["folivox://a","folivox://b"])"));
}

TEST_F(AppTest, DialogsAreShownFromTheLoopAndTheSaveDialogOnlyFromWorkers) {
  Builder builder;
  builder.plugin(std::make_unique<DialogPlugin>());
  start(std::move(builder));
  auto* dialogs = handle.plugin<DialogPlugin>();
  ASSERT_NE(dialogs, nullptr);
  ASSERT_TRUE(dialogs->show_message({MessageDialog::Kind::Error, "Folivox", "It failed."}));
  // show_message only hands the dialog to the loop, so the list is read once the loop is idle.
  harness.wait_idle();
  ASSERT_EQ(harness.message_dialogs().size(), 1u);
  EXPECT_EQ(harness.message_dialogs()[0].message, "It failed.");

  harness.set_save_dialog_answer("/home/reader/logs.zip");
  auto saved = dialogs->save_file({"Export", "logs.zip", std::nullopt, {}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "/home/reader/logs.zip");
  // The outer optional shows that the job ran at all; the result inside it shows that save_file
  // refused to work on the main thread.
  std::optional<Result<std::optional<std::string>>> on_main;
  harness.on_main([&] { on_main = dialogs->save_file({}); });
  ASSERT_TRUE(on_main.has_value());
  EXPECT_FALSE(on_main->has_value());
}

// ------------------------------------------------------------------ clock

TEST_F(AppTest, TheFakeClockMovesOnlyWhenAdvanced) {
  start(Builder{});
  Clock& clock = handle.clock();
  auto t0 = clock.now();
  // The deadline is fixed here: a waiter that starts late on a busy machine
  // would otherwise count its 1500 ms from a clock already advanced.
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> result = -1;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    // The predicate is never true, so the wait can end only at the deadline, which gives 0. While
    // it still waits, `result` keeps its -1.
    result = clock.wait_until(lock, cv, t0 + std::chrono::milliseconds(1500), [] { return false; }) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  // One millisecond short of the deadline. The real sleep after it gives a waiter that wakes too
  // early the time to show itself.
  harness.advance(std::chrono::milliseconds(1499));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  harness.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // The real sleeps add nothing: the clock has moved by 1499 + 1 ms and no more.
  EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(1500));
}

// ---------------------------------------------------------------- schemes

// Records what reaches it and answers with the URI it was asked for.
class EchoAssets : public AssetProvider {
 public:
  SchemeResponse serve(const SchemeRequest& request) const override {
    seen.push_back(request.uri);
    // The status 201 and the echoed URI show that the answer came from this provider and not from
    // the framework.
    return {201, {{"Content-Type", "text/plain"}}, std::vector<std::uint8_t>(request.uri.begin(), request.uri.end())};
  }
  // Mutable because serve is const. The test reads it after the fetches have returned.
  mutable std::vector<std::string> seen;
};

TEST_F(AppTest, TheAppOriginIsServedByTheAssetProviderExceptByteAnswers) {
  Context context = headless::test_context();
  auto assets = std::make_shared<EchoAssets>();
  context.assets = assets;
  start(Builder{}, context);
  // The second URI carries a query, an escaped space and a fragment, all of which must reach the
  // provider unchanged.
  for (std::string uri : {"folivox-app://localhost/", "folivox-app://localhost/library/notes?x=%20#top"}) {
    SchemeRequest request;
    request.uri = uri;
    auto response = harness.fetch(request);
    EXPECT_EQ(response.status, 201) << uri;
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), uri);
  }
  SchemeRequest bytes;
  bytes.uri = "folivox-app://localhost/__folivox/bytes/unknown";
  EXPECT_EQ(harness.fetch(bytes).status, 404);
  // Two, not three: the byte address was answered with 404 without asking the provider.
  EXPECT_EQ(assets->seen.size(), 2u);
}

TEST_F(AppTest, WithoutAssetsTheAppOriginHasNothing) {
  start(Builder{});
  SchemeRequest request;
  request.uri = "folivox-app://localhost/index.html";
  EXPECT_EQ(harness.fetch(request).status, 404);
}

TEST_F(AppTest, CustomSchemesAnswerThroughTheirHandlers) {
  Builder builder;
  builder.register_uri_scheme("folivox-cover", [](AppHandle&, const SchemeRequest& request) {
    SchemeResponse response;
    // The first request sets no method and expects 200, so GET has to be the default of
    // SchemeRequest.
    response.status = request.method == "GET" ? 200 : 405;
    response.body = {'o', 'k'};
    return response;
  });
  start(std::move(builder));
  SchemeRequest get;
  get.uri = "folivox-cover://localhost/book-1";
  EXPECT_EQ(harness.fetch(get).status, 200);
  get.method = "POST";
  EXPECT_EQ(harness.fetch(get).status, 405);
  SchemeRequest unknown;
  unknown.uri = "other://x";
  // A scheme that nobody registered gets an ordinary 404 answer.
  EXPECT_EQ(harness.fetch(unknown).status, 404);
}

}  // namespace
}  // namespace folivox::framework
