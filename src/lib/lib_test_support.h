// Shared by the start-up tests: one temporary XDG tree and one logger per
// test process (the logger is process-wide), and reading its entries back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.h"
#include "lib/lib.h"
#include "support/temp_dir.h"

namespace folivox::lib::test {

class XdgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<testing::TempDir>();
    for (const char* dir : {"data", "state", "run"}) std::filesystem::create_directories(root_->path() / dir);
    ::setenv("XDG_DATA_HOME", (root_->path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_->path() / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_->path() / "run").c_str(), 1);
    // No session bus: the credential key never reaches the user's keyring.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_->path() / "no-bus").string()).c_str(), 1);
    (void)diagnostics::set_process_logger(diagnostics::init_logger(log_dir()));
  }
  static std::filesystem::path log_dir() {
    return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "com.corvelle.reader" / "logs";
  }

 private:
  std::unique_ptr<testing::TempDir> root_;
};

// One per test binary, whichever test files it holds.
inline ::testing::Environment* const kXdgEnvironment = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

// Every hook set to one that does nothing: setup refuses unset hooks, and a
// test sets only those it looks at.
inline Hooks no_op_hooks() {
  Hooks hooks;
  hooks.register_window_states = [](const framework::AppHandle&) {};
  hooks.splash_script = [] { return std::string(); };
  hooks.reset_startup_state = [](const framework::AppHandle&, const framework::Window&) {};
  hooks.restore_window_size = [](const framework::AppHandle&, const framework::Window&,
                                 const std::filesystem::path&) {};
  hooks.spawn_reveal_timeout = [](const framework::AppHandle&, const framework::Window&) {};
  hooks.on_deep_link = [](const framework::AppHandle&, std::string) {};
  hooks.spawn_auth_callback = [](const framework::AppHandle&, std::string) {};
  hooks.on_second_instance = [](framework::AppHandle&, std::vector<std::string>, std::string) {};
  hooks.handle_webview_drag_drop = [](const framework::AppHandle&, const framework::Webview&,
                                      const framework::WebviewEvent&) {};
  hooks.on_menu_event = [](framework::AppHandle&, std::string_view) {};
  hooks.on_run_event = [](framework::AppHandle&, framework::RunEvent&) {};
  hooks.register_commands = [](commands::CommandTable&) {};
  return hooks;
}

// Every entry in the log files of `dir`, files in name order (which is the
// order they were opened in).
inline std::vector<nlohmann::json> read_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> entries;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (!value.is_discarded()) entries.push_back(std::move(value));
    }
  }
  return entries;
}

// "event stage[ error]" for the start-up step entries, in log order.
inline std::vector<std::string> startup_lines(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    std::string event = entry.value("event", "");
    if (!event.starts_with("app.startup.step_")) continue;
    const auto& metadata = entry["metadata"];
    std::string line = event.substr(12) + " " + metadata.value("stage", "");
    if (metadata.contains("error")) line += " " + metadata["error"].get<std::string>();
    EXPECT_EQ(entry["module"], "app");
    EXPECT_EQ(entry["level"], event == "app.startup.step_failed" ? "error" : "info");
    EXPECT_FALSE(entry.contains("operationId") && !entry["operationId"].is_null());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace folivox::lib::test
