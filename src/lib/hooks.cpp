/*
 * Fills the table of callbacks through which start-up reaches the window, menu and command code,
 * and reports which entries of such a table are empty. Callbacks that start background work keep a
 * reference to the runtime. Storage is looked up through app_storage when it is asked for, so the
 * table can be built before AppState is managed.
 */
#include "commands/catalogue/catalogue.h"
#include "desktop_menu/desktop_menu.h"
#include "desktop_window/desktop_window.h"
#include "lib/lib.h"
#include "runtime/runtime.h"

namespace folivox::lib {
namespace {

// Gives null while no AppState is managed, so whoever calls it must be ready for that.
std::shared_ptr<storage::StorageState> app_storage(const framework::AppHandle& app) {
  auto state = app.state<AppState>();
  return state ? state->storage : nullptr;
}

}  // namespace

Hooks default_hooks(runtime::Runtime& runtime, const Settings& settings) {
  namespace window = desktop_window;
  Hooks hooks;
  // The restore_window_size hook below fetches ReaderExpansion from the application, so this one
  // has to run before it.
  hooks.register_window_states = [](const framework::AppHandle& app) {
    app.manage(std::make_shared<window::Startup>());
    app.manage(std::make_shared<window::ReaderExpansion>());
  };
  hooks.splash_script = [] { return window::startup_splash_script(); };
  hooks.reset_startup_state = [](const framework::AppHandle& app, const framework::Window&) {
    window::reset_startup_state(app);
  };
  hooks.restore_window_size = [](const framework::AppHandle& app, const framework::Window& main,
                                 const std::filesystem::path& data_dir) {
    window::restore_window_size(main, data_dir, app.state<window::ReaderExpansion>());
  };
  hooks.spawn_reveal_timeout = [&runtime](const framework::AppHandle& app, const framework::Window& main) {
    window::spawn_reveal_timeout(app, main, runtime);
  };
  // Both link hooks below hold a copy of this task, so a link present at start and one that
  // arrives later end in the same callback code. It takes the handle and the link by value and so
  // owns them while it runs.
  window::AuthCallbackTask task = [&runtime](framework::AppHandle app, std::string link) {
    commands::run_auth_callback(app, std::move(link), runtime);
  };
  hooks.on_deep_link = [&runtime, task](const framework::AppHandle& app, std::string payload) {
    window::on_deep_link(app, payload, runtime, task);
  };
  hooks.spawn_auth_callback = [&runtime, task](const framework::AppHandle& app, std::string link) {
    window::spawn_auth_callback(app, std::move(link), runtime, task);
  };
  hooks.on_second_instance = [](framework::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
    window::on_second_instance(app, std::move(argv), std::move(cwd));
  };
  hooks.handle_webview_drag_drop = window::on_webview_drag_drop;
  // The function is passed, not its result, because storage may not exist yet.
  hooks.on_menu_event = desktop_menu::menu_event_handler(desktop_menu::MenuOptions{settings.website_url, app_storage});
  hooks.on_run_event = window::run_event_handler(window::process_exit_steps(app_storage));
  hooks.register_commands = commands::register_app_commands;
  return hooks;
}

std::vector<std::string_view> unset_hooks(const Hooks& hooks) {
  // Every member is a std::function; a new one has to be named here too.
  static_assert(sizeof(Hooks) == 12 * sizeof(std::function<void()>), "unset_hooks must name every hook");
  // Keep the rows in declaration order, as the result follows it. The size check above stops the
  // build when a thirteenth function is added to Hooks, but it can't notice a row that is missing
  // or names the wrong member.
  const std::pair<std::string_view, bool> set[] = {
      {"register_window_states", static_cast<bool>(hooks.register_window_states)},
      {"splash_script", static_cast<bool>(hooks.splash_script)},
      {"reset_startup_state", static_cast<bool>(hooks.reset_startup_state)},
      {"restore_window_size", static_cast<bool>(hooks.restore_window_size)},
      {"spawn_reveal_timeout", static_cast<bool>(hooks.spawn_reveal_timeout)},
      {"on_deep_link", static_cast<bool>(hooks.on_deep_link)},
      {"spawn_auth_callback", static_cast<bool>(hooks.spawn_auth_callback)},
      {"on_second_instance", static_cast<bool>(hooks.on_second_instance)},
      {"handle_webview_drag_drop", static_cast<bool>(hooks.handle_webview_drag_drop)},
      {"on_menu_event", static_cast<bool>(hooks.on_menu_event)},
      {"on_run_event", static_cast<bool>(hooks.on_run_event)},
      {"register_commands", static_cast<bool>(hooks.register_commands)},
  };
  std::vector<std::string_view> unset;
  // The returned views point at string literals, so they stay valid after the array is gone. With
  // only splash_script set, the result has eleven names and starts with "register_window_states";
  // with every hook set it is empty.
  for (const auto& [name, is_set] : set) {
    if (!is_set) unset.push_back(name);
  }
  return unset;
}

}  // namespace folivox::lib
