// The seam between the framework core and a platform backend.
//
// Contract:
//  - The core calls Backend; the backend calls Host, always on the main
//    thread (the thread inside Backend::run).
//  - Backend::post is safe from any thread. Tasks posted before run() starts
//    run after the ready callback; post returns false once the loop has ended.
//  - A backend's windows implement detail::WindowCore / detail::WebviewCore;
//    the core adds the event-handler list and the window link itself.
//  - Only areas that implement or drive a backend include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.h"

namespace folivox::framework {

// One message from a page, as the web view delivered it.
struct PageMessage {
  std::string webview_label{kMainLabel};
  std::uint64_t frame_id = 0;  // 0: the top frame
  bool top_frame = true;
  std::string url;   // of the sending document
  std::string body;  // the JSON text the page posted
};

namespace detail {

class WindowCore;

class WebviewCore {
 public:
  virtual ~WebviewCore() = default;
  virtual const std::string& label() const = 0;
  virtual Result<> eval(std::string_view script) = 0;
  // Script for one frame of the current document; frame 0 is the top frame.
  virtual Result<> eval_in_frame(std::uint64_t frame_id, std::string_view script) {
    if (frame_id == 0) return eval(script);
    return fail("frame is not reachable");
  }
  // Hands a byte answer to a callback of the top frame without a load;
  // `done(false)` when it could not, and the page must fetch it. Main thread.
  virtual void deliver_bytes(std::uint64_t callback, const SharedBytes& bytes, std::function<void(bool)> done) {
    (void)callback;
    (void)bytes;
    done(false);
  }
  virtual Result<> set_zoom(double factor) = 0;
  virtual Result<> set_background_color(Rgba color) = 0;
  virtual Result<std::string> url() = 0;

  std::weak_ptr<WindowCore> window;  // set by the core
};

class WindowCore {
 public:
  virtual ~WindowCore() = default;
  virtual const std::string& label() const = 0;
  virtual std::shared_ptr<WebviewCore> webview() = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> focus() = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  virtual Result<> toggle_maximize() = 0;
  virtual Result<> close() = 0;
  virtual Result<> center() = 0;
  virtual Result<> start_dragging() = 0;
  virtual Result<> set_inner_size(LogicalSize size) = 0;
  virtual Result<> set_inner_size(PhysicalSize size) = 0;
  virtual Result<> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<> set_fullscreen(bool fullscreen) = 0;
  virtual Result<> set_theme(std::optional<Theme> theme) = 0;
  virtual Result<> set_background_color(Rgba color) = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<Theme> theme() = 0;

  // Kept by the core; handlers run on the main thread.
  void add_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(handlers_mutex_);
    handlers_.push_back(std::move(handler));
  }
  std::vector<WindowEventHandler> event_handlers() const {
    std::lock_guard lock(handlers_mutex_);
    return handlers_;
  }
  void clear_event_handlers() {
    std::vector<WindowEventHandler> gone;
    std::lock_guard lock(handlers_mutex_);
    gone.swap(handlers_);
  }

 private:
  mutable std::mutex handlers_mutex_;
  std::vector<WindowEventHandler> handlers_;
};

}  // namespace detail

// Implemented by the core; called by the backend on the main thread.
class Host {
 public:
  virtual ~Host() = default;
  virtual const std::string& invoke_key() const = 0;
  virtual void page_message(const PageMessage& message) = 0;
  // Asked before a web view's top frame leaves its document for `url`;
  // false: the backend must not navigate. `user_gesture`: the user started
  // it (a click), not a script on its own.
  virtual bool navigation_allowed(std::string_view webview_label, std::string_view url, bool user_gesture) = 0;
  // A new document starts loading in the web view (navigation or reload).
  virtual void page_load_started(std::string_view webview_label) = 0;
  virtual void window_event(std::string_view label, const WindowEvent& event) = 0;
  virtual void webview_event(std::string_view label, const WebviewEvent& event) = 0;
  virtual void menu_event(std::string_view id) = 0;
  virtual void second_instance(std::vector<std::string> argv, std::string cwd) = 0;
  virtual void deep_link(std::vector<std::string> urls) = 0;
  // The user or the system asks the loop to end (the last window closed).
  virtual void exit_requested(std::optional<int> code) = 0;
  virtual SchemeResponse scheme_request(std::string_view scheme, const SchemeRequest& request) = 0;
  // What a platform backend sets itself up with: the application context
  // and the schemes registered with the builder.
  virtual const Context& context() const = 0;
  virtual std::vector<std::string> uri_schemes() const = 0;
};

// What the core tells a backend about an answer or an event, for backends
// that record them (the headless one).
struct AnswerRecord {
  std::string webview_label;
  std::uint64_t frame_id = 0;
  std::uint64_t callback_id = 0;  // the id whose callback the script runs
  bool ok = true;
  Json value;  // the answer; null for byte answers
  std::optional<SharedBytes> bytes;  // byte answers only
  std::string bytes_url;  // where the page fetches them, once
  std::string script;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;
  virtual void attach(Host& host) = 0;

  // Runs the loop on this thread: `on_ready` first, then tasks and platform
  // events until quit(); returns the code given to quit().
  virtual int run(std::function<void()> on_ready) = 0;
  virtual bool post(std::function<void()> task) = 0;
  virtual void quit(int code) = 0;
  virtual bool is_main_thread() const = 0;

  // `top_frame_scripts` run in the top frame of every document, before the
  // page's own scripts, in order.
  virtual Result<std::shared_ptr<detail::WindowCore>> create_window(
      const WindowConfig& config, const std::vector<std::string>& top_frame_scripts) = 0;

  virtual Clock& clock() = 0;
  virtual std::optional<std::string> webview_version() const { return std::nullopt; }
  virtual std::vector<std::string> args() = 0;
  virtual std::string current_dir() = 0;

  // Platform services of the plugins.
  // True: this is the only instance. False: the arguments were handed to the
  // running instance.
  virtual Result<bool> acquire_single_instance(std::string_view identifier, const std::vector<std::string>& argv,
                                               const std::string& cwd) = 0;
  virtual Result<> open_url(std::string_view url) = 0;
  virtual Result<> show_message_dialog(const MessageDialog& dialog, std::function<void()> on_closed) = 0;
  // Shows the dialog and returns once it is closed; main thread only. Where
  // nobody can answer, it is shown as show_message_dialog shows it.
  virtual Result<> run_message_dialog(const MessageDialog& dialog) { return show_message_dialog(dialog, {}); }
  virtual Result<std::optional<std::string>> save_file_dialog(const SaveDialog& dialog) = 0;

  // Ends the process when an exit request can no longer reach the loop.
  virtual void exit_process(int code) = 0;
  // Starts the program again once the loop has ended and plugins are gone.
  virtual void restart_process() = 0;

  virtual void on_answer(const AnswerRecord& answer) { (void)answer; }
  virtual void on_emit(std::string_view event, const Json& payload) {
    (void)event;
    (void)payload;
  }
};

}  // namespace folivox::framework
