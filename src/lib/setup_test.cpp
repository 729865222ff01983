/*
 * Tests startup from end to end on a headless backend, along with the small functions that compute
 * window settings. A Shell owns the data folder, the runtime and the application; a test arranges
 * settings or failures, calls start once, and then inspects the result through the harness. Fatal
 * reports go through a process-wide hook into Reports, from which tests take them. Anything that
 * must influence the start, such as a stored setting or a planned failure, has to be in place
 * before start builds the application. Work on other threads is awaited with wait_idle, wait_event
 * or polling before results are checked.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"
#include "framework/gtk/options.h"
#include "framework/headless.h"
#include "lib/lib.h"
#include "lib/lib_test_support.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::assets {
const AssetTable& fixture();
}

namespace folivox::lib {
namespace {

namespace fw = framework;
namespace hl = framework::headless;

// Fatal reports of the whole process; the hook must outlive every test.
struct Reports {
  // Guards lines, since a report may be made on a thread other than the test's.
  std::mutex mutex;
  std::vector<std::string> lines;
  static Reports& get() {
    // Allocated once and not deleted, so no destructor runs at process exit while a report could
    // still arrive.
    static auto* reports = new Reports;
    return *reports;
  }
  // Empties the list as it returns it, so the next call sees only newer reports.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// Holds everything one application start needs and tears it down in order. The setup options keep
// pointers to policy_ and region_once_, and the builder is given runtime_, so these must outlive
// the application that runner_ owns.
class Shell {
 public:
  Shell() {
    previous_ = fw::set_fatal_report_hook([](std::string_view report) {
      std::lock_guard lock(Reports::get().mutex);
      Reports::get().lines.emplace_back(report);
    });
    // Discards what an earlier test left behind, so a test sees only its own reports.
    Reports::get().take();
  }
  ~Shell() {
    // The application ends while the hook is still installed, so reports made during shutdown are
    // captured as well. Only then does the earlier hook return.
    runner_.reset();
    fw::set_fatal_report_hook(previous_);
  }

  const std::filesystem::path& data_dir() const { return data_.path(); }
  // Writes into the same data folder that start uses. Call it before start, because the setting is
  // read during startup. The storage opened here is closed again when the function returns.
  void store_setting(std::string_view key, const nlohmann::json& value) {
    storage::StorageState state(data_dir());
    ASSERT_TRUE(storage::set_app_setting(state, key, value).has_value());
  }

  // Builds the application in the order context, edit, options, harness, before_build, builder. A
  // failed ASSERT leaves only this function, so runner_ may still be null afterwards and runner()
  // must not be used then.
  void start(hl::Options options, Hooks hooks, const std::function<void(fw::Context&)>& edit = {}) {
    auto context = generate_framework_context(assets::fixture(), {""});
    ASSERT_TRUE(context.has_value());
    if (edit) edit(*context);
    auto setup = std::make_shared<SetupOptions>();
    setup->hooks = std::move(hooks);
    setup->proxy_policy = &policy_;
    setup->region_once = &region_once_;
    setup->data_dir = data_dir();
    // A single preset fixes the region, and its base address later appears in the CORS list and in
    // the auth configuration.
    setup->settings.region.presets = {{"production", "GLOBAL", "https://api.example.test"}};
    auto headless = hl::make_headless(std::move(options));
    harness_ = headless.harness;
    // The harness exists by now but the application does not, so a failure planned here is in
    // place for the build and for setup.
    if (before_build) before_build(harness_);
    fw::Builder builder = assemble(setup, runtime_);
    auto app = builder.build(std::move(*context), std::move(headless.backend));
    ASSERT_TRUE(app.has_value()) << app.error().message;
    runner_ = std::make_unique<hl::Runner>(harness_, std::move(*app));
  }

  hl::Harness& harness() { return harness_; }
  runtime::Runtime& runtime() { return runtime_; }
  hl::Runner& runner() { return *runner_; }
  network::ProxyPolicy& policy() { return policy_; }
  // Optional; set it before start, which passes it the new harness.
  std::function<void(hl::Harness&)> before_build;

 private:
  testing::TempDir data_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 4}};
  network::ProxyPolicy policy_;
  region::ServiceRegionOnce region_once_;
  fw::FatalReportHook previous_;
  hl::Harness harness_;
  // Declared last, so it would also be destroyed first without the reset in the destructor.
  std::unique_ptr<hl::Runner> runner_;
};

// The working directory defaults to /Work, which is why relative book names turn up under /Work in
// the expected paths.
hl::Options options_with(std::vector<std::string> args, std::string cwd = "/Work") {
  hl::Options options;
  options.args = std::move(args);
  options.current_dir = std::move(cwd);
  return options;
}

// Checks one whole successful start: the order of the hooks, the window's properties, the queued
// books and the managed state.
TEST(Setup, NormalStart) {
  Shell shell;
  std::vector<std::string> calls;
  Hooks hooks = test::no_op_hooks();
  hooks.register_window_states = [&](const fw::AppHandle& app) {
    // AppState is looked up to prove that this hook runs before the state is managed. If the order
    // changed, the recorded text would differ.
    calls.push_back(app.state<AppState>() ? "states after AppState" : "states");
  };
  hooks.splash_script = [] { return std::string("/*splash*/"); };
  hooks.reset_startup_state = [&](const fw::AppHandle&, const fw::Window& w) { calls.push_back("reset " + w.label()); };
  hooks.restore_window_size = [&](const fw::AppHandle&, const fw::Window&, const std::filesystem::path& dir) {
    calls.push_back(dir == shell.data_dir() ? "restore" : "restore elsewhere");
  };
  hooks.spawn_reveal_timeout = [&](const fw::AppHandle&, const fw::Window&) { calls.push_back("reveal"); };
  // The switch -x and cover.png are no books and must drop out. notes.MD shows that the extension
  // matches in upper case too, so three books remain.
  shell.start(options_with({"folivox", "-x", "book.epub", "notes.MD", "cover.png", "/Books/a.pdf"}), hooks);
  fw::AppHandle app = shell.runner().handle();

  EXPECT_EQ(calls, (std::vector<std::string>{"states", "reset main", "restore", "reveal"}));
  EXPECT_TRUE(Reports::get().take().empty());

  auto window = shell.harness().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->inner_size, (fw::PhysicalSize{1180, 760}));
  EXPECT_EQ(window->browser_arguments, std::string(config::kBrowserArguments));
  // The default settings name no origins, so only the region's base is left in the list.
  EXPECT_EQ(window->config.cors_allowlist, std::vector<std::string>{"https://api.example.test"});
  EXPECT_FALSE(window->config.transparent);
  EXPECT_FALSE(window->config.decorations);
  EXPECT_EQ(window->background_color, kLightBackground);
  EXPECT_EQ(window->webview_background_color, kLightBackground);
  ASSERT_TRUE(window->config.new_window_handler);
  // False refuses the new window, whatever address it asks for.
  EXPECT_FALSE(window->config.new_window_handler("https://example.test/"));
  ASSERT_FALSE(window->init_scripts.empty());
  // setup appends the splash to the configured scripts, so it has to be the last one.
  EXPECT_EQ(window->init_scripts.back(), "/*splash*/");
  // The transport carries this process's key, quoted; no placeholder is left.
  std::string key = "\"" + shell.harness().invoke_key() + "\"";
  bool keyed = false;
  for (const auto& script : window->init_scripts) {
    EXPECT_EQ(script.find("__INVOKE_KEY__"), std::string::npos);
    keyed = keyed || script.find(key) != std::string::npos;
  }
  EXPECT_TRUE(keyed);

  auto files = app.state<external_files::ExternalFiles>();
  ASSERT_TRUE(files);
  // All books of one launch form a single batch.
  ASSERT_EQ(files->queue.size(), 1u);
  const auto& batch = files->queue.front();
  EXPECT_EQ(batch.source, "open");
  ASSERT_EQ(batch.files.size(), 3u);
  std::vector<std::string> paths;
  // A queued file carries a token and a name but the path is kept in tokens, so each one is looked
  // up there.
  for (const auto& file : batch.files) paths.push_back(files->tokens.at(file.token).string());
  EXPECT_EQ(paths, (std::vector<std::string>{"/Work/book.epub", "/Work/notes.MD", "/Books/a.pdf"}));
  EXPECT_EQ(batch.files[1].name, "notes.MD");

  auto state = app.state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->region, (region::ServiceRegion{"production", "GLOBAL", "https://api.example.test", "preset", {}}));
  EXPECT_EQ(state->auth->config.api_base, "https://api.example.test");
  EXPECT_EQ(state->auth->config.market, "global");
  // Auth shares the storage object of the state instead of opening a second one.
  EXPECT_EQ(state->auth->storage, state->storage);
  EXPECT_EQ(state->auth->generation.load(), 0u);
  EXPECT_FALSE(state->update->forced_update.load());
  EXPECT_EQ(state->storage->root(), shell.data_dir());
  EXPECT_TRUE(std::filesystem::exists(shell.data_dir() / "catalog.sqlite3"));
  // Starting creates the catalog, but no credentials before anybody signs in.
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir() / "credentials"));
  EXPECT_TRUE(app.state<diagnostics::DiagnosticsService>());
  // Compared with false, not just tested for falsehood: the policy must have been given a value,
  // which the value_or(false) in setup would not reveal.
  EXPECT_EQ(shell.policy().get(), false);

  // The cover scheme reaches the store: an unknown book, not "not ready".
  fw::SchemeRequest cover;
  cover.uri = "folivox-cover://localhost/5b6f1f4e-8a7c-4d7e-9c61-0d9f3c2a1b00";
  cover.webview_label = "main";
  EXPECT_EQ(shell.harness().fetch(cover).status, 404);
}

// The program's own hooks: the window code of desktop_window is wired in.
TEST(Setup, DefaultHooksWireTheWindowCode) {
  Shell shell;
  Settings settings;
  shell.start(options_with({"folivox"}), default_hooks(shell.runtime(), settings));
  fw::AppHandle app = shell.runner().handle();
  // Both states come from the default hooks; setup itself does not manage them.
  EXPECT_TRUE(app.state<desktop_window::Startup>());
  EXPECT_TRUE(app.state<desktop_window::ReaderExpansion>());
  auto window = shell.harness().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->init_scripts.back(), desktop_window::startup_splash_script());

  auto state = shell.harness().call("desktop_window_state");
  EXPECT_TRUE(state.ok);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(state.value.dump(), R"({"platform":"windows","effects":false,"generation":0})");

  // The reveal timer shows the window after five seconds.
  shell.harness().advance(std::chrono::seconds(6));
  // Advancing the harness clock fires the timer, but the window may be shown a moment later on
  // another thread. The loop therefore polls for up to 200 times 10 ms, two seconds, and stops as
  // soon as the window is visible.
  for (int i = 0; i < 200 && !shell.harness().window("main")->visible; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(shell.harness().window("main")->visible);
}

// Drops on the main web view reach the external-files queue and the page
// hears of them; other drag events and other web views' drops do not.
TEST(Setup, DefaultHooksQueueDropsOnTheMainWebViewAndTellThePage) {
  Shell shell;
  Settings settings;
  shell.start(options_with({"folivox"}), default_hooks(shell.runtime(), settings), [](fw::Context& c) {
    // A second, hidden window gives the drop a web view that is not the main one.
    fw::WindowConfig other;
    other.label = "other";
    other.visible = false;
    c.windows.push_back(other);
  });
  hl::Harness& harness = shell.harness();
  fw::WebviewEvent enter;
  enter.kind = fw::WebviewEvent::Kind::DragEnter;
  enter.paths = {"/books/early.epub"};
  // Entering carries a path just as a drop does, yet must queue nothing.
  harness.webview_event("main", enter);
  harness.drop_files("other", {"/books/elsewhere.epub"});
  // An empty drop still notifies the page but adds no batch, hence two events and one batch below.
  harness.drop_files("main", {});
  harness.drop_files("main", {"/books/A Tale.epub", "/books/notes.pdf"});
  ASSERT_TRUE(harness.wait_event("folivox://external-files").has_value());
  // The wait above ends with the first event. Waiting for idle lets the second one arrive before
  // the events are counted.
  harness.wait_idle();

  std::size_t emitted = 0;
  for (const auto& event : harness.events()) {
    if (event.name == "folivox://external-files") {
      ++emitted;
      EXPECT_TRUE(event.payload.is_null());
    }
  }
  EXPECT_EQ(emitted, 2u);  // the empty drop on the main web view too
  auto files = shell.runner().handle().state<external_files::ExternalFiles>();
  ASSERT_TRUE(files);
  std::lock_guard lock(files->mutex);
  ASSERT_EQ(files->queue.size(), 1u);
  const auto& batch = files->queue.front();
  EXPECT_EQ(batch.source, "drop");
  ASSERT_EQ(batch.files.size(), 2u);
  EXPECT_EQ(batch.files[0].name, "A Tale.epub");
  EXPECT_EQ(files->tokens.at(batch.files[0].token), "/books/A Tale.epub");
  EXPECT_EQ(files->tokens.at(batch.files[1].token), "/books/notes.pdf");
  // Two tokens in all, so early.epub and elsewhere.epub were not registered either.
  EXPECT_EQ(files->tokens.size(), 2u);
}

// The page hears every drag on the main web view to show its drop overlay:
// the type and the position in logical pixels, never a path.
TEST(Setup, DragsOnTheMainWebViewTellThePageWhereWithoutPaths) {
  Shell shell;
  Settings settings;
  hl::Options options = options_with({"folivox"});
  // The scale of 2.0 makes physical and logical pixels differ, so a missing conversion would show
  // up.
  options.monitors = {fw::Monitor{"hidpi", {{0, 0}, {3840, 2160}}, {{0, 0}, {3840, 2080}}, 2.0}};
  shell.start(std::move(options), default_hooks(shell.runtime(), settings), [](fw::Context& c) {
    fw::WindowConfig other;
    other.label = "other";
    other.visible = false;
    c.windows.push_back(other);
  });
  hl::Harness& harness = shell.harness();
  harness.drag_enter("other", {"/books/elsewhere.epub"}, {10, 10});
  // At scale 2.0 the physical point 200, 101 becomes 100, 50.5. The odd number proves that halves
  // are not rounded away.
  harness.drag_enter("main", {"/books/secret.epub"}, {200, 101});
  harness.drag_over("main", {300, 400});
  harness.drag_leave("main");
  harness.wait_idle();

  std::vector<fw::Json> drags;
  for (const auto& event : harness.events()) {
    if (event.name == "folivox://webview-drag") drags.push_back(event.payload);
    // Nothing is dropped in this test, so the page must not be told about new files.
    EXPECT_NE(event.name, "folivox://external-files");
  }
  // Three of the four drags count; the one on the other web view sends nothing.
  ASSERT_EQ(drags.size(), 3u);
  EXPECT_EQ(drags[0]["type"], "enter");
  EXPECT_DOUBLE_EQ(drags[0]["x"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(drags[0]["y"].get<double>(), 50.5);
  EXPECT_EQ(drags[1]["type"], "over");
  EXPECT_DOUBLE_EQ(drags[1]["x"].get<double>(), 150.0);
  EXPECT_DOUBLE_EQ(drags[1]["y"].get<double>(), 200.0);
  EXPECT_EQ(drags[2]["type"], "leave");
  for (const auto& drag : drags) {
    // Exactly three fields, for the leave event too, so an added field such as a path list would
    // fail here.
    EXPECT_EQ(drag.size(), 3u) << drag.dump();
    EXPECT_EQ(drag.dump().find("secret"), std::string::npos);
  }
  auto files = shell.runner().handle().state<external_files::ExternalFiles>();
  ASSERT_TRUE(files);
  std::lock_guard lock(files->mutex);
  EXPECT_TRUE(files->queue.empty());
  EXPECT_TRUE(files->tokens.empty());
}

// A launch without books must not leave an empty batch in the queue.
TEST(Setup, NoArgumentsQueueNothing) {
  Shell shell;
  shell.start(options_with({"folivox"}), test::no_op_hooks());
  auto files = shell.runner().handle().state<external_files::ExternalFiles>();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->queue.empty());
  EXPECT_TRUE(files->tokens.empty());
}

TEST(Setup, IgnoredSystemProxyAddsTheSwitch) {
  Shell shell;
  // Stored before start, because the choice affects the arguments the window is created with.
  shell.store_setting("network.ignoreSystemProxy", true);
  shell.start(options_with({"folivox"}), test::no_op_hooks());
  auto window = shell.harness().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->browser_arguments, std::string(config::kBrowserArguments) + " --no-proxy-server");
  EXPECT_EQ(shell.policy().get(), true);
}

TEST(Setup, DarkSystemThemeGivesTheDarkBackground) {
  Shell shell;
  hl::Options options = options_with({"folivox"});
  // The backend reports this theme once the window exists; setup then replaces the light color on
  // both the window and the web view.
  options.system_theme = fw::Theme::Dark;
  shell.start(std::move(options), test::no_op_hooks());
  auto window = shell.harness().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->background_color, kDarkBackground);
  EXPECT_EQ(window->webview_background_color, kDarkBackground);
}

// Runs each failure in its own Shell and checks the exit code, the report, the window and the
// dialog.
TEST(Setup, FailuresEndTheProcessWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(Shell&)> arrange;
    std::function<void(fw::Context&)> edit;
    std::string text;
    // Tells whether the main window had already been created when the start failed.
    bool window_exists;
    std::function<void(Hooks&)> unhook = {};
    bool told = false;  // a dialog names the data folder and the reason
  };
  const std::string prefix = "Failed to setup app: error encountered during setup hook: ";
  std::vector<Case> cases;
  cases.push_back({"bad preference", [](Shell& s) { s.store_setting("network.ignoreSystemProxy", 5); }, {},
                   "Invalid network preference.", false, {}, true});
  cases.push_back({"text preference", [](Shell& s) { s.store_setting("network.ignoreSystemProxy", "true"); }, {},
                   "Invalid network preference.", false, {}, true});
  // Renaming the only expected label makes the search for the main window fail. This ends in an
  // error text without a dialog.
  cases.push_back({"no main window", {}, [](fw::Context& c) { c.windows.front().label = "other"; },
                   std::string(kMissingMainWindow), false});
  cases.push_back({"web view fails",
                   [](Shell& s) { s.before_build = [](hl::Harness& h) { h.fail("main", "create", "no web view here"); }; },
                   {}, "no web view here", false, {}, true});
  // The theme is read after the window is built, so here the window exists and no dialog is
  // expected.
  cases.push_back({"theme unreadable",
                   [](Shell& s) { s.before_build = [](hl::Harness& h) { h.fail("main", "theme", "no theme here"); }; },
                   {}, "no theme here", true});
  cases.push_back({"hooks left unset", {}, {}, "hooks not set: handle_webview_drag_drop, on_run_event", false,
                   [](Hooks& h) {
                     // Cleared in the opposite order to the expected text, which shows that the
                     // names follow the order of unset_hooks and not that of clearing.
                     h.on_run_event = nullptr;
                     h.handle_webview_drag_drop = nullptr;
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    if (c.arrange) c.arrange(shell);
    std::vector<std::string> later;
    Hooks hooks = test::no_op_hooks();
    // The reveal hook comes after every failure in this table, so later must stay empty.
    hooks.spawn_reveal_timeout = [&](const fw::AppHandle&, const fw::Window&) { later.push_back("reveal"); };
    // Runs after the no-op hooks are filled in, otherwise the cleared ones would be set again.
    if (c.unhook) c.unhook(hooks);
    shell.start(options_with({"folivox"}), hooks, c.edit);
    // A failed setup ends the process with code 101, so join returns instead of waiting for a
    // quit.
    EXPECT_EQ(shell.runner().join(), 101);
    EXPECT_EQ(Reports::get().take(), std::vector<std::string>{prefix + c.text});
    EXPECT_EQ(shell.harness().window("main").has_value(), c.window_exists);
    EXPECT_TRUE(later.empty());
    const auto dialogs = shell.harness().message_dialogs();
    ASSERT_EQ(dialogs.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(dialogs[0].title, "Folivox could not start");
      EXPECT_NE(dialogs[0].message.find(shell.data_dir().string()), std::string::npos) << dialogs[0].message;
      EXPECT_NE(dialogs[0].message.find(c.text), std::string::npos) << dialogs[0].message;
    }
  }
}

// Separates links given at launch from links that arrive while running. At launch only the sign-in
// link reaches spawn_auth_callback and the addBooks link is ignored; a later link goes to
// on_deep_link as the text of a JSON array.
TEST(Setup, StartupSignInLinksAndLaterLinks) {
  Shell shell;
  std::vector<std::string> started;
  std::vector<std::string> later;
  std::mutex mutex;
  Hooks hooks = test::no_op_hooks();
  hooks.spawn_auth_callback = [&](const fw::AppHandle&, std::string link) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(link));
  };
  hooks.on_deep_link = [&](const fw::AppHandle& app, std::string payload) {
    std::lock_guard lock(mutex);
    // An empty handle would mean that the weak reference held by the listener could no longer be
    // locked.
    later.push_back(app ? payload : "no app");
  };
  shell.start(options_with({"folivox", "folivox://auth/callback?code=1", "folivox://action/addBooks?shareId=2"}),
              hooks);
  shell.harness().deep_link({"folivox://auth/callback?code=3"});
  shell.harness().wait_idle();
  // Taken only after the wait, because the hooks need the same mutex and could not finish while
  // the test held it.
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, std::vector<std::string>{"folivox://auth/callback?code=1"});
  EXPECT_EQ(later, std::vector<std::string>{R"(["folivox://auth/callback?code=3"])"});
  // Links on the command line must not be mistaken for books.
  EXPECT_TRUE(shell.runner().handle().state<external_files::ExternalFiles>()->queue.empty());
}

TEST(Setup, CommandsReachTheDispatcherThroughTheGate) {
  Shell shell;
  Hooks hooks = test::no_op_hooks();
  // Registers one small command, so the test covers the path from the page's call to the handler
  // and back without relying on a real one.
  hooks.register_commands = [](commands::CommandTable& table) {
    table.add_sync("test_echo", [](commands::Arguments& a) { return a.text("value"); },
                   [](commands::CommandContext&, std::string value) { return commands::Json(value); });
  };
  shell.start(options_with({"folivox"}), hooks);
  auto answer = shell.harness().call("test_echo", {{"value", "hi"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "hi");
  EXPECT_EQ(shell.harness().call("no_such_command").value, "Command no_such_command not found");
}

// With another instance running, run passes on its arguments and working directory and returns 0.
// Setup must not begin, which the first hook and the absent window show.
TEST(Run, SecondProcessHandsOverAndEndsWithZero) {
  hl::Options options = options_with({"folivox", "book.epub"}, "/shelf");
  options.other_instance_running = true;
  auto headless = hl::make_headless(options);
  bool setup_ran = false;
  Hooks hooks = test::no_op_hooks();
  hooks.register_window_states = [&](const fw::AppHandle&) { setup_ran = true; };
  Settings settings;
  // The backend moves into run, while the harness stays with the test so the outcome can be read
  // afterwards.
  EXPECT_EQ(run(settings, std::move(headless.backend), assets::fixture(),
                [&](runtime::Runtime&, const Settings&) { return hooks; }),
            0);
  EXPECT_FALSE(setup_ran);
  auto handed = headless.harness.handed_over();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->first, (std::vector<std::string>{"folivox", "book.epub"}));
  EXPECT_EQ(handed->second, "/shelf");
  EXPECT_FALSE(headless.harness.window("main").has_value());
}

TEST(Run, BuildFailureEndsWith101AndItsMessage) {
  // It is not started, so it has no application to tear down.
  Shell reports;  // only for the fatal-report capture
  auto headless = hl::make_headless(options_with({"folivox"}));
  headless.harness.fail("", "single_instance", "no runtime directory");
  Settings settings;
  EXPECT_EQ(run(settings, std::move(headless.backend), assets::fixture(),
                [](runtime::Runtime&, const Settings&) { return test::no_op_hooks(); }),
            101);
  EXPECT_EQ(Reports::get().take(), std::vector<std::string>{"failed to build Folivox desktop application: "
                                                            "single instance: no runtime directory"});
}

// Covers the three starting points, unset, empty and set, and what counts as the switch being
// present. A tab or the wide space U+3000 separates pieces, while a prefix, a suffix or a value
// makes a different argument and the switch is added.
TEST(BrowserArguments, ProxySwitch) {
  struct Case {
    std::optional<std::string> configured;
    bool ignore;
    std::optional<std::string> expected;
  };
  const std::string fallback(kFallbackBrowserArguments);
  const Case cases[] = {
      {"--a --b", false, "--a --b"},
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, fallback + " --no-proxy-server"},
      {"", true, "--no-proxy-server"},
      {"--a --no-proxy-server --b", true, "--a --no-proxy-server --b"},
      {"--a\t--no-proxy-server", true, "--a\t--no-proxy-server"},
      {"--a\u3000--no-proxy-server", true, "--a\u3000--no-proxy-server"},
      {"--no-proxy-server=1", true, "--no-proxy-server=1 --no-proxy-server"},
      {"--no-proxy-servers", true, "--no-proxy-servers --no-proxy-server"},
      {"x--no-proxy-server", true, "x--no-proxy-server --no-proxy-server"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_arguments_for(c.configured, c.ignore), c.expected) << c.configured.value_or("(none)");
  }
}

TEST(LaunchBooks, RelativePathsJoinTheWorkingDirectory) {
  EXPECT_EQ(launch_book_paths({"folivox", "a.epub", "sub/b.pdf", "/abs/c.txt"}, "/cwd"),
            (std::vector<std::filesystem::path>{"/cwd/a.epub", "/cwd/sub/b.pdf", "/abs/c.txt"}));
  // With an empty working directory the name stays relative.
  EXPECT_EQ(launch_book_paths({"folivox", "a.epub"}, ""), (std::vector<std::filesystem::path>{"a.epub"}));
}

// Several origins are repeated across the settings to show that the first place wins. Of the five
// endpoints the ws one is skipped, two give the speech origin already listed, one gives a web
// origin already listed, and only the one with port 9443 adds an entry.
TEST(Setup, ThePagesCorsAllowListHoldsTheServiceWebStorageSpeechAndFontOriginsOnce) {
  Settings settings;
  settings.auth.web_origins = {"https://web.a.test", "https://api.a.test", "https://web.b.test:444"};
  settings.object_storage_origins = {"https://oss.a.test", "https://web.a.test"};
  settings.speech_origins = {"https://token.a.test:8443", "https://tts.a.test"};
  settings.static_host = "https://static.a.test";
  settings.web_font_origins = {"https://fonts.a.test", "https://static.a.test", "https://cdn.a.test:8443"};
  region::ServiceRegion resolved{"production", "CN", "https://api.a.test", "probe",
                                 {"wss://tts.a.test/ws", "wss://tts.a.test:443/other", "wss://web.a.test/x", "ws://plain.a.test/ws",
                                  "wss://tts.b.test:9443/ws"}};
  EXPECT_EQ(page_cors_allowlist(settings, resolved),
            (std::vector<std::string>{"https://api.a.test", "https://web.a.test", "https://web.b.test:444",
                                      "https://oss.a.test", "https://token.a.test:8443", "https://tts.a.test",
                                      "https://static.a.test", "https://fonts.a.test", "https://cdn.a.test:8443",
                                      "https://tts.b.test:9443"}));
  // An empty base and an empty static host are skipped, so nothing is listed.
  EXPECT_TRUE(page_cors_allowlist(Settings{}, region::ServiceRegion{}).empty());
}

TEST(Setup, TheTestCertificateCoversTheServiceHostAndTheNamedHostsOnly) {
  Settings settings;
  settings.service_host = "127.0.0.1";
  settings.object_storage_origins = {"https://oss.a.test"};
  // The service host is named a second time here and must appear once in the result.
  settings.webview_trusted_cert_hosts = {"localhost", "127.0.0.1"};
  // No certificate is set yet, so the hosts are not trusted even though they are configured.
  EXPECT_TRUE(webview_trusted_hosts(settings).empty());
  settings.webview_trusted_cert = "/tmp/server.pem";
  // Storage origins are only allow-listed, never trusted on their own.
  EXPECT_EQ(webview_trusted_hosts(settings), (std::vector<std::string>{"127.0.0.1", "localhost"}));
}

TEST(Setup, TheWebViewAllowsEachOriginOfTheListAsOnePortlessPattern) {
  Settings speech;
  speech.speech_origins = {"https://token.a.test:8443", "https://tts.a.test"};
  struct Case {
    const char* name;
    Settings settings;
    region::ServiceRegion region;
    std::vector<std::string> patterns;
  };
  const std::vector<Case> cases = {
      {"a speech endpoint with a port", {}, {"production", "CN", "https://api.a.test", "probe", {"wss://h.test:8443/x"}},
       {"https://api.a.test/*", "https://h.test/*"}},
      {"speech token origins", speech, {"production", "CN", "https://api.a.test", "probe", {}},
       {"https://api.a.test/*", "https://token.a.test/*", "https://tts.a.test/*"}},
      {"a base with a port", {}, {"test", "GLOBAL", "https://127.0.0.1:8443", "preset", {}}, {"https://127.0.0.1/*"}},
      {"an insecure speech endpoint", {}, {"production", "CN", "https://api.a.test", "probe", {"ws://plain.a.test/ws"}},
       {"https://api.a.test/*"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::gtk::cors_patterns(page_cors_allowlist(c.settings, c.region)), c.patterns) << c.name;
  }
}

}  // namespace
}  // namespace folivox::lib
