// Test support for the window area: the process-wide log in a temporary
// folder, and a headless shell whose setup does what the program's does for
// the main window.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "desktop_window/desktop_window.h"
#include "diagnostics/diagnostics.h"
#include "external_files/external_files.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace folivox::desktop_window::test {

using nlohmann::json;
namespace headless = framework::headless;

// One log folder for the whole test program; a test reads what was logged
// after its own mark.
class LogCapture {
 public:
  // Allocated once and never deleted, so no static destructor takes the folder away from the
  // process-wide logger at exit.
  static LogCapture& instance() {
    static LogCapture* capture = new LogCapture();
    return *capture;
  }

  // A mark is the number of entries so far and serves as an index: after a mark of 12, since(12)
  // begins with the thirteenth entry.
  std::size_t mark() { return entries().size(); }

  // Entries logged after `mark`, optionally only those of one event.
  std::vector<json> since(std::size_t mark, std::string_view event = {}) {
    auto all = entries();
    std::vector<json> out;
    for (std::size_t i = mark; i < all.size(); ++i) {
      // An entry without an event field counts as having an empty name, so it appears only in
      // unfiltered results.
      if (event.empty() || all[i].value("event", "") == event) out.push_back(all[i]);
    }
    return out;
  }

 private:
  LogCapture() {
    (void)diagnostics::set_process_logger(diagnostics::init_logger(dir_.path()));
  }

  // Reads all log files afresh on each call, after a flush so that entries still held by the
  // logger are included.
  std::vector<json> entries() {
    (void)diagnostics::flush_logs();
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
      if (item.path().extension() == ".jsonl") files.push_back(item.path());
    }
    // Directory iteration has no fixed order. Marks are positions in the joined list, so the files
    // must be read in the same order each time, with newer names sorting last.
    std::sort(files.begin(), files.end());
    std::vector<json> out;
    for (const auto& file : files) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) {
        // The last argument turns exceptions off: a line that does not parse gives a discarded
        // value, which is not an object and is dropped below.
        auto entry = json::parse(line, nullptr, false);
        if (entry.is_object()) out.push_back(std::move(entry));
      }
    }
    return out;
  }

  folivox::testing::TempDir dir_;
};

// Polls `done` on real time; for effects that another thread brings about.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once even with a timeout of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct ShellOptions {
  headless::Options headless;
  // The data directory; empty: a fresh temporary one.
  std::filesystem::path data_dir;
  // When true, setup starts the reveal timeout, which fires once a test advances the harness clock
  // far enough.
  bool reveal_timer = true;
  framework::RunEventHandler run_handler;
  AuthCallbackTask auth_callback;
  // More commands for the table.
  std::function<void(commands::CommandTable&)> commands;
};

inline ShellOptions without_timer() {
  ShellOptions options;
  options.reveal_timer = false;
  return options;
}

// The program's context with the main window as the generated configuration
// gives it: opened by setup, hidden, undecorated.
inline framework::Context shell_context() {
  framework::Context context = headless::test_context();
  auto& main = context.windows.front();
  // The builder must not open this window itself: setup does so, after adding the splash script to
  // its configuration.
  main.create = false;
  main.visible = false;
  main.decorations = false;
  return context;
}

// Fixture that runs a shell on the headless backend. SetUp marks the log, the test calls start
// before it uses app or harness, and TearDown ends the application before the runtime. A derived
// fixture that overrides TearDown must call this one.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { log_mark = LogCapture::instance().mark(); }

  // Builds the command table, the plugins and the application, then publishes the handle in app.
  // The assertion inside leaves only this function, so after a failed build the test body goes on
  // with an empty handle.
  void start(ShellOptions options = {}) {
    data_dir = options.data_dir.empty() ? temp.path() / "data" : options.data_dir;
    auto table = std::make_shared<commands::CommandTable>();
    register_window_commands(*table);
    if (options.commands) options.commands(*table);
    dispatcher = std::make_unique<commands::Dispatcher>(table, *runtime);

    framework::Builder builder;
    // The states are managed before the window is opened because the steps after it look them up;
    // a missing Startup is a fatal error there.
    builder.setup([this, reveal = options.reveal_timer](framework::AppHandle& app) -> std::expected<void, std::string> {
      app.manage(std::make_shared<external_files::ExternalFiles>());
      app.manage(std::make_shared<Startup>());
      auto expansion = std::make_shared<ReaderExpansion>();
      app.manage(expansion);
      framework::WindowConfig config = app.context().windows.front();
      config.init_scripts.push_back(startup_splash_script());
      auto window = app.create_window(config);
      if (!window) return std::unexpected(window.error().message);
      reset_startup_state(app);
      restore_window_size(*window, data_dir, expansion);
      if (reveal) spawn_reveal_timeout(app, *window, *runtime);
      return {};
    });
    builder.plugin(std::make_unique<framework::SingleInstancePlugin>(on_second_instance));
    auto deep_link = std::make_unique<framework::DeepLinkPlugin>();
    // Captures this and not the handle, since app is assigned only at the end of start.
    deep_link->on_open_url([this, task = options.auth_callback](std::string payload) {
      on_deep_link(app, payload, *runtime, task);
    });
    builder.plugin(std::move(deep_link));
    builder.plugin(std::make_unique<framework::DialogPlugin>());
    builder.plugin(std::make_unique<framework::OpenerPlugin>(true));
    builder.command_handler(dispatcher->handler());

    auto made = headless::make_headless(std::move(options.headless));
    harness = made.harness;
    auto built = builder.build(shell_context(), std::move(made.backend));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runner = std::make_unique<headless::Runner>(harness, std::move(*built), std::move(options.run_handler));
    app = runner->handle();
  }

  // Skips the clock when no shell was started. Otherwise the runner goes first and the runtime
  // last, because a waiting reveal timer occupies a runtime thread until the time is up or the
  // application is gone.
  void TearDown() override {
    // Lets a pending reveal timer end before its runtime is joined.
    if (harness.state()) harness.advance(std::chrono::seconds(60));
    runner.reset();
    runtime->shutdown();
  }

  // A missing window reads as a default model, while main_window throws in that case.
  headless::WindowModel main_model() { return harness.window(framework::kMainLabel).value_or(headless::WindowModel{}); }
  framework::Window main_window() { return app.get_window(framework::kMainLabel).value(); }
  std::vector<json> logged(std::string_view event = {}) { return LogCapture::instance().since(log_mark, event); }

  // Declared first and so destroyed last, after the dispatcher and the runner that were built on
  // it.
  std::unique_ptr<runtime::Runtime> runtime = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{2, 8});
  folivox::testing::TempDir temp;
  std::filesystem::path data_dir;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  headless::Harness harness;
  std::unique_ptr<headless::Runner> runner;
  framework::AppHandle app;
  std::size_t log_mark = 0;
};

}  // namespace folivox::desktop_window::test
