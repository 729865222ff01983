// When the hidden main window becomes visible, and bringing it forward.
#include <algorithm>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "desktop_window/desktop_window.h"
#include "runtime/runtime.h"

namespace folivox::desktop_window {
namespace {

using diagnostics::LogLevel;
using framework::AppHandle;
using framework::Window;

std::shared_ptr<Startup> require_startup(const AppHandle& app) {
  auto startup = app.state<Startup>();
  if (!startup) diagnostics::fatal("startup state is not managed");
  return startup;
}

bool is_main(const Window& window) { return window && window.label() == framework::kMainLabel; }

void log_app(LogLevel level, std::string_view event) {
  diagnostics::log_event(level, "app", event, std::nullopt, nlohmann::json::object());
}

void show_main_window_here(const AppHandle& app) {
  auto window = app.get_window(framework::kMainLabel);
  if (!window) return;
  (void)desktop_startup_ready(app, *window);
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DesktopWindowState& state) {
  out = nlohmann::ordered_json::object();
  out["platform"] = state.platform;
  out["effects"] = state.effects;
  out["generation"] = state.generation;
}

void reset_startup_state(const AppHandle& app) {
  auto startup = require_startup(app);
  std::lock_guard lock(startup->effects_mutex);
  startup->effects = false;
}

TextResult<DesktopWindowState> desktop_window_state(const AppHandle& app, const Window& window) {
  if (!is_main(window)) return std::unexpected(std::string(kMainWindowOnly));
  auto startup = require_startup(app);
  DesktopWindowState state;
  {
    std::lock_guard lock(startup->effects_mutex);
    state.effects = startup->effects;
  }
  return state;
}

TextResult<> desktop_startup_ready(const AppHandle& app, const Window& window) {
  if (!is_main(window)) return std::unexpected(std::string(kMainWindowOnly));
  auto startup = require_startup(app);
  // Held across the show so that the window is shown and logged once.
  std::lock_guard lock(startup->shown_mutex);
  if (startup->shown) return {};
  if (auto shown = window.show(); !shown) return std::unexpected(shown.error().message);
  startup->shown = true;
  log_app(LogLevel::info, "app.window.shown");
  return {};
}

TextResult<> desktop_ui_ready(const AppHandle& app, const Window& window, std::uint32_t generation) {
  if (!is_main(window)) return std::unexpected(std::string(kMainWindowOnly));
  if (generation != 0) return {};
  if (auto ready = desktop_startup_ready(app, window); !ready) return ready;
  log_app(LogLevel::info, "app.ui.ready");
  if (auto removed = window.webview().eval(kStartupDoneScript); !removed) {
    return std::unexpected(removed.error().message);
  }
  return {};
}

void show_main_window(const AppHandle& app) {
  if (!app) return;
  if (app.is_main_thread()) {
    show_main_window_here(app);
    return;
  }
  // Showing a window waits for the main thread on real platforms; taking the
  // shown lock here while the main thread waits for it would never end.
  (void)app.run_on_main_thread([app] { show_main_window_here(app); });
}

void spawn_reveal_timeout(const AppHandle& app, const Window& window, runtime::Runtime& runtime) {
  // The deadline counts from the call, not from when a thread picks it up.
  auto deadline = app.clock().now() + kRevealTimeout;
  std::shared_ptr<framework::OneShot> gone = require_startup(app)->gone;
  // The wait blocks its thread, so it goes to the growing pool.
  (void)runtime.spawn_blocking([app, window, deadline, gone] {
    auto left = std::max(deadline - app.clock().now(), framework::Clock::Duration::zero());
    if (gone->wait_for(app.clock(), left)) return;
    (void)app.run_on_main_thread([app, window] { on_reveal_timeout(app, window); });
  });
}

void on_reveal_timeout(const AppHandle& app, const Window& window) {
  auto startup = require_startup(app);
  bool shown;
  {
    std::lock_guard lock(startup->shown_mutex);
    shown = startup->shown;
  }
  if (shown) return;
  log_app(LogLevel::warn, "app.startup.reveal_timeout");
  (void)desktop_startup_ready(app, window);
}

}  // namespace folivox::desktop_window
