// folivox::framework handles on the application, its windows and web
// views, one page invocation, run events and the handler types. AppHandle
// is safe from any thread; Window and Webview are meant for the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/basics.h"
#include "framework/context.h"
#include "framework/schemes.h"

namespace folivox::framework {

// ---------------------------------------------------------------- handles

namespace detail {
class AppCore;
class WindowCore;
class WebviewCore;
struct InvocationState;
}  // namespace detail

class Window;
class AppHandle;

class Webview {
 public:
  Webview() = default;
  explicit Webview(std::shared_ptr<detail::WebviewCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return core_ != nullptr; }

  const std::string& label() const;
  std::optional<Window> window() const;
  // Runs script in the top frame of the current document.
  Result<> eval(std::string_view script) const;
  Result<> set_zoom(double factor) const;
  Result<> set_background_color(Rgba color) const;
  Result<std::string> url() const;

  const std::shared_ptr<detail::WebviewCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::WebviewCore> core_;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return core_ != nullptr; }

  const std::string& label() const;
  Webview webview() const;

  Result<> show() const;
  Result<> hide() const;
  Result<> focus() const;
  Result<> minimize() const;
  Result<> unminimize() const;
  Result<> maximize() const;
  Result<> unmaximize() const;
  Result<> toggle_maximize() const;
  Result<> close() const;
  Result<> center() const;
  Result<> start_dragging() const;
  Result<> set_inner_size(LogicalSize size) const;
  Result<> set_inner_size(PhysicalSize size) const;
  Result<> set_outer_position(PhysicalPosition position) const;
  Result<> set_fullscreen(bool fullscreen) const;
  Result<> set_theme(std::optional<Theme> theme) const;
  Result<> set_background_color(Rgba color) const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<Theme> theme() const;

  // Handlers run on the main thread, in the order they were added.
  void on_window_event(WindowEventHandler handler) const;

  const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

class Plugin;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return core_ != nullptr; }

  // Managed state, one value per type. manage() returns false (and keeps the
  // old value) when that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  // Queues `task` for the main thread; fails when the event loop has ended.
  Result<> run_on_main_thread(std::function<void()> task) const;
  bool is_main_thread() const;
  // The web engine's version ("2.44.1"); none for a backend without one.
  std::optional<std::string> webview_version() const;

  // Sends an event to every listener of every page.
  Result<> emit(std::string_view event, const Json& payload) const;

  // Asks the event loop to end with `code` (0 when none). When the request
  // cannot reach the loop any more, the process ends with the code directly.
  void request_exit(std::optional<int> code = std::nullopt) const;
  // An exit request with kRestartExitCode that cannot be held back; the
  // process is started again once the loop has ended.
  void restart() const;

  std::optional<Window> get_window(std::string_view label) const;
  std::optional<Webview> get_webview(std::string_view label) const;
  std::vector<Window> windows() const;
  // Creates a window with one web view labelled like the window.
  Result<Window> create_window(const WindowConfig& config) const;

  const Context& context() const;
  const std::string& app_origin() const;
  Clock& clock() const;
  // The process's arguments (program first) and working directory.
  const std::vector<std::string>& args() const;
  const std::string& current_dir() const;

  // The first registered plugin of type T, or nullptr.
  template <class T>
  T* plugin() const {
    for (Plugin* p : plugins()) {
      if (auto* typed = dynamic_cast<T*>(p)) return typed;
    }
    return nullptr;
  }
  std::vector<Plugin*> plugins() const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::shared_ptr<detail::AppCore> core_;
};

// ------------------------------------------------------------- invocation

// One call from a page. Copies share one answer: the first resolve, reject or
// resolve_bytes wins and later ones return false. Answering is safe from any
// thread; the script runs in the page on the main thread.
class Invocation {
 public:
  Invocation() = default;
  explicit Invocation(std::shared_ptr<detail::InvocationState> state) : state_(std::move(state)) {}

  const std::string& command() const;
  const Json& arguments() const;  // the message's payload
  // Moves the payload out for the one handler that consumes it; arguments()
  // is null afterwards.
  Json take_arguments() const;
  const Json& options() const;
  const std::string& webview_label() const;
  const std::string& window_label() const;
  const std::string& url() const;     // of the sending document
  const std::string& origin() const;  // scheme://host[:port] of that URL
  AppHandle app() const;
  std::optional<Webview> webview() const;
  std::optional<Window> window() const;
  // For framework and plugin operations: the scopes of the grants that matched.
  const std::vector<Scope>& scopes() const;

  bool resolve(Json value) const;
  bool reject(Json error) const;
  bool resolve_bytes(SharedBytes bytes) const;
  bool answered() const;

  const std::shared_ptr<detail::InvocationState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::InvocationState> state_;
};

// Returns whether the command was known; for false the framework answers
// "Command <name> not found" unless the handler already answered.
using CommandHandler = std::function<bool(Invocation invocation)>;

// --------------------------------------------------------------- run events

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, WindowEvent, WebviewEvent, MenuEvent };
  Kind kind = Kind::Ready;
  // ExitRequested: the requested code (none: 0). Exit: the final code.
  std::optional<int> exit_code;
  std::string label;  // WindowEvent, WebviewEvent
  WindowEvent window_event;
  WebviewEvent webview_event;
  std::string menu_id;

  // ExitRequested only: keep the loop running. Ignored for a restart.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }
  bool is_restart() const { return exit_code == kRestartExitCode; }

 private:
  bool prevented_ = false;
};

using SetupHandler = std::function<std::expected<void, std::string>(AppHandle& app)>;
using WebviewEventHandler = std::function<void(AppHandle& app, Webview& webview, const WebviewEvent& event)>;
using MenuEventHandler = std::function<void(AppHandle& app, std::string_view menu_id)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEvent& event)>;
// Called synchronously on the main thread for every request to the scheme.
using UriSchemeHandler = std::function<SchemeResponse(AppHandle& app, const SchemeRequest& request)>;

}  // namespace folivox::framework
