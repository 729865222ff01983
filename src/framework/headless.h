// The headless backend: no display, a real event loop on the thread that
// calls App::run(), windows and web views as in-memory models. Tests drive it
// through a Harness.
//
// Contract:
//  - make_headless() gives a Backend for Builder::build() and the Harness
//    that drives it; both share one model. Harness calls are thread-safe.
//    The calls that wait (call, wait_*, on_main, fetch, the simulations) must
//    not be made on the main thread.
//  - Every window and web-view operation is recorded (WindowModel::ops) and
//    can be made to fail with fail(label, op, text); "create" fails
//    create_window, platform operations use the label "" ("open_url",
//    "show_message_dialog", "save_file_dialog", "single_instance").
//  - Page messages are injected with their web view, frame and URL; answers
//    and emitted events are captured in arrival order; byte answers expose
//    their bytes and can be fetched once through fetch().
//  - With a fake clock (the default) time moves only through advance().
//  - Programmatic window changes raise no window events; user_resize,
//    user_close and the other simulations do.
//  - Runner runs App::run() on a thread of its own, which becomes the main
//    thread, and waits until the loop is ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.h"
#include "framework/framework.h"

namespace folivox::framework::headless {

struct Options {
  std::vector<std::string> args = {"folivox"};
  std::string current_dir = "/";
  bool fake_clock = true;
  // True: a running instance exists; the single-instance plugin hands over.
  bool other_instance_running = false;
  Theme system_theme = Theme::Light;
  std::vector<Monitor> monitors = {
      Monitor{"headless-1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};
};

struct Answer {
  std::string webview;
  std::uint64_t frame_id = 0;
  std::uint64_t callback_id = 0;  // the callback or error id that ran
  bool ok = false;
  Json value;
  std::optional<std::vector<std::uint8_t>> bytes;  // byte answers
  std::string bytes_url;
  std::string script;
};

struct EmittedEvent {
  std::string name;
  Json payload;
};

struct WindowModel {
  std::string label;
  bool closed = false;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  PhysicalSize inner_size;
  PhysicalPosition position;
  std::optional<Theme> theme;  // none: follows the system
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  double zoom = 1.0;
  std::string url;
  std::optional<std::string> browser_arguments;
  WindowConfig config;
  std::vector<std::string> init_scripts;      // top frame, in order
  std::vector<std::string> evaluated_scripts; // every script run in the page
  std::vector<std::string> ops;               // operation names, in order
};

struct SendOptions {
  std::string webview{kMainLabel};
  std::string url = std::string(kAppOrigin) + "/index.html";
  bool top_frame = true;
  std::uint64_t frame_id = 0;
  std::optional<std::string> key;  // none: the process's key
  Json options = Json::object();
};

// A call's two page-side ids.
// A download the page started, as the headless backend decided it.
struct DownloadRecord {
  std::string webview;
  std::string url;
  std::string suggested_name;
  bool accepted = false;
  // The name it would be saved under (numbered when taken); empty if refused.
  std::string file_name;
};

struct Call {
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
};

class Harness {
 public:
  struct State;
  Harness() = default;
  explicit Harness(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // -- the page side
  // The process's invoke key, once build() attached the backend.
  std::string invoke_key() const;
  // Builds a message as the transport script does and injects it.
  Call send(std::string_view cmd, Json payload = Json::object(), const SendOptions& options = {});
  void post_message(PageMessage message);
  // The first answer to the call, waiting up to `timeout` (real time).
  std::optional<Answer> wait_answer(const Call& call, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // send + wait_answer; an answer with ok false and the value "no answer"
  // when none came.
  Answer call(std::string_view cmd, Json payload = Json::object(), const SendOptions& options = {});
  std::vector<Answer> answers() const;
  std::size_t answer_count(const Call& call) const;

  std::vector<EmittedEvent> events() const;
  std::optional<EmittedEvent> wait_event(std::string_view name,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A request to a scheme of a web view, served on the main thread.
  SchemeResponse fetch(SchemeRequest request);

  // -- the environment
  void second_instance(std::vector<std::string> argv, std::string cwd);
  // An outside file drag over a web view, as the window system reports it
  // (positions in physical pixels).
  void drag_enter(std::string_view webview, std::vector<std::string> paths, PhysicalPosition position = {});
  void drag_over(std::string_view webview, PhysicalPosition position);
  void drag_leave(std::string_view webview);
  void drop_files(std::string_view webview, std::vector<std::string> paths, PhysicalPosition position = {});
  void webview_event(std::string_view webview, WebviewEvent event);
  void deep_link(std::vector<std::string> urls);
  void menu(std::string_view id);
  // The user closes the window: CloseRequested, then Destroyed.
  void user_close(std::string_view label);
  // The user resizes the window to a physical size.
  void user_resize(std::string_view label, PhysicalSize size);
  // A new document starts loading in the web view (a reload or an
  // allowed navigation), without asking.
  void navigate(std::string_view webview, std::string url);
  // The page tries to navigate: asks the framework, navigates when allowed.
  // `user_gesture`: a click of the user started it, not a script alone.
  bool request_navigation(std::string_view webview, std::string url, bool user_gesture = true);
  // The page starts a download (a link with `download`): recorded with the
  // decision the real window makes.
  DownloadRecord download(std::string_view webview, std::string url, std::string suggested_name);
  void set_monitors(std::vector<Monitor> monitors);
  void set_system_theme(Theme theme);
  void advance(Clock::Duration duration);
  Clock& clock() const;

  void fail(std::string_view label, std::string_view op, std::string message);
  void clear_failures();

  // -- what happened
  std::optional<WindowModel> window(std::string_view label) const;
  std::vector<std::string> opened_urls() const;
  std::vector<DownloadRecord> downloads() const;
  std::vector<MessageDialog> message_dialogs() const;
  std::vector<SaveDialog> save_dialogs() const;
  void set_save_dialog_answer(std::optional<std::string> path);
  // What a second process handed over when other_instance_running was set.
  std::optional<std::pair<std::vector<std::string>, std::string>> handed_over() const;
  std::optional<int> process_exit_code() const;
  int restart_count() const;
  // Forgets recorded answers, events, scripts and operations.
  void clear_records();

  // -- the loop
  // Runs `task` on the main thread and waits for it; false if the loop ended.
  bool on_main(std::function<void()> task);
  // Waits until no task is queued or running (or the loop has ended).
  void wait_idle();
  // Waits until the ready callback (setup) has run; false on timeout.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool loop_ended() const;

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Headless {
  std::unique_ptr<Backend> backend;
  Harness harness;
};
Headless make_headless(Options options = {});

// A Context with the program's identity, one main window created at start
// (visible, 1180 by 760), the main-window allow-list and the deep-link
// scheme "folivox".
Context test_context();

class Runner {
 public:
  Runner(Harness harness, App app, RunEventHandler handler = {});
  ~Runner();  // asks for the exit when still running, then joins
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  AppHandle handle() const { return handle_; }
  Harness& harness() { return harness_; }
  // Waits for App::run() to return; its exit code.
  int join();
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  Harness harness_;
  App app_;
  AppHandle handle_;
  std::thread thread_;
  std::shared_ptr<struct RunnerExit> exit_;
};

}  // namespace folivox::framework::headless
