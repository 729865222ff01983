// The headless backend and its test harness.
#include "framework/headless.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "base/url.h"
#include "framework/downloads.h"

namespace folivox::framework::headless {
namespace {

// Stands in for a real window system so that an app can run and be driven without a screen. One
// shared state holds the task queue, the window models, the injected failures and the records; the
// backend writes to it as the app works, and the harness reads it or posts work into it. One
// thread runs the loop and is the main thread, while harness calls may come from other threads and
// hand their work over through the queue. A single mutex guards that state, so calls into the host
// that may re-enter the backend are made after it is released. Windows are plain data: an
// operation changes fields and logs its name.
class FakeClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  // Fake time moves from other threads without touching the waiter's
  // condition variable, so the waiter looks again every millisecond.
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& ready) override {
    // The caller holds its own lock here, so ready() is evaluated under it and the wait releases
    // it between looks. Once fake time reaches the deadline, ready() is asked one last time, so a
    // condition met just then still counts as success. With time standing still and ready() false,
    // this does not return.
    while (!ready()) {
      if (now() >= deadline) return ready();
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
};

class HeadlessWindow;

WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

WindowEvent resized(PhysicalSize size) {
  WindowEvent event = event_of(WindowEvent::Kind::Resized);
  event.size = size;
  return event;
}

}  // namespace

// The one object shared by the backend, the harness and, weakly, the windows. The mutex is not
// recursive: code that holds it must not call post(), stop(), is_main() or a window operation,
// since each of them locks it again.
struct Harness::State : std::enable_shared_from_this<Harness::State> {
  Options options;
  FakeClock fake_clock;

  mutable std::mutex mutex;
  std::condition_variable loop_cv;     // tasks or quit
  std::condition_variable changed_cv;  // idle, ready, answers, events, ends
  enum class Loop { NotStarted, Running, Ended } loop = Loop::NotStarted;
  std::deque<std::function<void()>> tasks;
  // Set once by stop() and not cleared, so a backend can run its loop only a single time.
  bool quit = false;
  // True while a task is being run or destroyed; without it an empty queue would look idle while
  // the last task is still at work.
  bool busy = false;
  bool ready = false;
  int code = 0;
  std::thread::id main_thread;
  // Not owned. It is null until attach(), which is why the tasks that use it test it first.
  Host* host = nullptr;

  // Closed windows stay in the map with their model marked closed, so their final state can still
  // be inspected. Creating a window with a label already present replaces the entry.
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows;
  // Keyed by label and operation name. Operations that belong to no window, such as open_url, use
  // an empty label.
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> failures;
  std::vector<Answer> answers;
  std::vector<EmittedEvent> events;
  std::vector<std::string> opened_urls;
  std::vector<DownloadRecord> downloads;
  std::vector<MessageDialog> message_dialogs;
  std::vector<SaveDialog> save_dialogs;
  std::optional<std::string> save_answer;
  std::optional<std::pair<std::vector<std::string>, std::string>> handed_over;
  std::optional<int> process_exit_code;
  int restarts = 0;
  // Source of the callback ids for send(), which takes two per call: 1000 and 1001 for the first,
  // 1002 and 1003 for the second.
  std::uint64_t next_id = 1000;

  Clock& clock() { return options.fake_clock ? static_cast<Clock&>(fake_clock) : system_clock(); }

  // With `mutex` held.
  std::optional<std::string> failure(std::string_view label, std::string_view op) const {
    auto found = failures.find(std::pair<std::string, std::string>(label, op));
    if (found == failures.end()) return std::nullopt;
    return found->second;
  }

  // True means queued, not run: a later stop() drops tasks that have not started. Tasks may be
  // posted before the loop starts and then wait until on_ready has returned.
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (loop == Loop::Ended || quit) return false;
      tasks.push_back(std::move(task));
    }
    loop_cv.notify_one();
    return true;
  }

  // The first call decides the exit code and later ones are ignored. A running loop notices the
  // flag after its current task. A loop that has not started is marked ended here, because no
  // run() will follow to do it, and run() then returns kFatalExitCode.
  void stop(int exit_code) {
    // Declared outside the locked block so that the dropped tasks are destroyed after the mutex is
    // released; destroying what they captured could run code that takes it.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      if (quit) return;
      quit = true;
      code = exit_code;
      if (loop == Loop::NotStarted) {
        loop = Loop::Ended;
        dropped.swap(tasks);
      }
    }
    loop_cv.notify_all();
    changed_cv.notify_all();
  }

  // False before run() and after the loop has ended, even on the thread that ran it.
  bool is_main() const {
    std::lock_guard lock(mutex);
    return loop == Loop::Running && main_thread == std::this_thread::get_id();
  }

  // Edges are half open, so with a 1920 wide monitor at x 0, x 1919 is inside and x 1920 belongs
  // to a neighbour. A point on no monitor gets the first one, and the result is null only when the
  // list is empty. The pointer refers into options.monitors, so it holds only while the mutex is
  // held.
  const Monitor* monitor_at(PhysicalPosition position) const {
    for (const auto& monitor : options.monitors) {
      const auto& area = monitor.area;
      // The sizes are widened to signed 64 bits so that adding them to a negative origin, as for a
      // monitor left of the first, does not turn into unsigned arithmetic.
      if (position.x >= area.position.x && position.y >= area.position.y &&
          position.x < area.position.x + static_cast<std::int64_t>(area.size.width) &&
          position.y < area.position.y + static_cast<std::int64_t>(area.size.height)) {
        return &monitor;
      }
    }
    return options.monitors.empty() ? nullptr : &options.monitors.front();
  }
};

using State = Harness::State;

namespace {

// Keeps no state of its own beyond its label; what it changes lives in the model of the window
// with that label.
class HeadlessWebview final : public detail::WebviewCore {
 public:
  HeadlessWebview(std::weak_ptr<State> state, std::string label) : state_(std::move(state)), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Result<> eval(std::string_view script) override { return eval_in_frame(0, script); }
  Result<> eval_in_frame(std::uint64_t frame_id, std::string_view script) override;
  Result<> set_zoom(double factor) override;
  Result<> set_background_color(Rgba color) override;
  Result<std::string> url() override;

 private:
  // Weak because the state owns the windows and they own their web views; a strong pointer would
  // form a cycle that is not freed.
  std::weak_ptr<State> state_;
  std::string label_;
};

class HeadlessWindow final : public detail::WindowCore {
 public:
  HeadlessWindow(std::weak_ptr<State> state, WindowModel model)
      : state_(state), model_(std::move(model)), webview_(std::make_shared<HeadlessWebview>(state, model_.label)) {}

  const std::string& label() const override { return model_.label; }
  std::shared_ptr<detail::WebviewCore> webview() override { return webview_; }

  // Runs `body` on the model under the harness lock, after recording the
  // operation and honouring an injected failure.
  template <class F>
  auto with_model(std::string_view op, F&& body) -> decltype(body(std::declval<WindowModel&>(), std::declval<State&>())) {
    using R = decltype(body(std::declval<WindowModel&>(), std::declval<State&>()));
    // The strong pointer keeps the state alive for the whole call, so the mutex cannot disappear
    // while it is locked.
    auto state = state_.lock();
    if (!state) return R(std::unexpected(Error{"the headless backend is gone"}));
    std::lock_guard lock(state->mutex);
    // Logged before the checks, so attempts that fail or hit a closed window also appear in ops.
    // Queries are logged as well. An injected failure is looked up before the closed check and
    // therefore wins on a closed window.
    model_.ops.emplace_back(op);
    if (auto failure = state->failure(model_.label, op)) return R(std::unexpected(Error{*failure}));
    if (model_.closed) return R(std::unexpected(Error{"the window is closed"}));
    return body(model_, *state);
  }

  // Takes the state as an argument because the caller already holds its mutex. The monitor is
  // chosen by the window's top left corner; without monitors the scale is 1.
  double scale_locked(const State& state) const {
    const Monitor* monitor = state.monitor_at(model_.position);
    return monitor ? monitor->scale_factor : 1.0;
  }

  WindowModel& model() { return model_; }  // with the harness lock

  Result<> show() override {
    return with_model("show", [](WindowModel& m, State&) -> Result<> {
      m.visible = true;
      return {};
    });
  }
  Result<> hide() override {
    return with_model("hide", [](WindowModel& m, State&) -> Result<> {
      m.visible = false;
      m.focused = false;
      return {};
    });
  }
  Result<> focus() override {
    return with_model("focus", [](WindowModel& m, State& s) -> Result<> {
      // Focus is exclusive, so every window in the map loses it first, this one included, before
      // it is set again. The models are reached through model(), since the public operations would
      // lock the mutex a second time.
      for (auto& [label, other] : s.windows) other->model().focused = false;
      m.focused = true;
      return {};
    });
  }
  Result<> minimize() override {
    return with_model("minimize", [](WindowModel& m, State&) -> Result<> {
      m.minimized = true;
      m.focused = false;
      return {};
    });
  }
  Result<> unminimize() override {
    return with_model("unminimize", [](WindowModel& m, State&) -> Result<> {
      m.minimized = false;
      return {};
    });
  }
  Result<> maximize() override {
    return with_model("maximize", [](WindowModel& m, State&) -> Result<> {
      m.maximized = true;
      return {};
    });
  }
  Result<> unmaximize() override {
    return with_model("unmaximize", [](WindowModel& m, State&) -> Result<> {
      m.maximized = false;
      return {};
    });
  }
  Result<> toggle_maximize() override {
    return with_model("toggle_maximize", [](WindowModel& m, State&) -> Result<> {
      m.maximized = !m.maximized;
      return {};
    });
  }
  // Marks the model closed and then tells the host through the queue, so the Destroyed event
  // arrives as a separate task and not inside the caller's call. No CloseRequested is sent on this
  // path; user_close() sends one. A second close fails in with_model and posts nothing.
  Result<> close() override {
    auto closed = with_model("close", [](WindowModel& m, State&) -> Result<> {
      m.closed = true;
      m.visible = false;
      m.focused = false;
      return {};
    });
    if (closed) {
      if (auto state = state_.lock()) {
        std::string label = model_.label;
        // Captures the state and a copy of the label instead of the window, so the task does not
        // depend on this object still existing.
        state->post([state, label] {
          if (state->host) state->host->window_event(label, event_of(WindowEvent::Kind::Destroyed));
        });
      }
    }
    return closed;
  }
  // Centres in the work area of the monitor the window is on. A 1180 wide window in a 1920 wide
  // work area at x 0 lands at (1920 - 1180) / 2 = 370. With no monitors it succeeds and leaves the
  // position alone.
  Result<> center() override {
    return with_model("center", [this](WindowModel& m, State& s) -> Result<> {
      const Monitor* monitor = s.monitor_at(m.position);
      if (!monitor) return {};
      const auto& work = monitor->work_area;
      // The sizes become signed before the subtraction, so a window larger than the work area gets
      // a negative offset and not a huge unsigned one.
      m.position.x = work.position.x + (static_cast<std::int32_t>(work.size.width) -
                                        static_cast<std::int32_t>(m.inner_size.width)) / 2;
      m.position.y = work.position.y + (static_cast<std::int32_t>(work.size.height) -
                                        static_cast<std::int32_t>(m.inner_size.height)) / 2;
      (void)this;
      return {};
    });
  }
  Result<> start_dragging() override {
    return with_model("start_dragging", [](WindowModel&, State&) -> Result<> { return {}; });
  }
  Result<> set_inner_size(LogicalSize size) override {
    return with_model("set_inner_size", [this, size](WindowModel& m, State& s) -> Result<> {
      // Logical sizes are turned into physical ones with the scale of the current monitor: 800 by
      // 600 at scale 1.5 is stored as 1200 by 900. The model keeps only the physical size.
      double scale = scale_locked(s);
      m.inner_size = {static_cast<std::uint32_t>(std::lround(size.width * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height * scale))};
      return {};
    });
  }
  Result<> set_inner_size(PhysicalSize size) override {
    return with_model("set_inner_size", [size](WindowModel& m, State&) -> Result<> {
      m.inner_size = size;
      return {};
    });
  }
  Result<> set_outer_position(PhysicalPosition position) override {
    return with_model("set_outer_position", [position](WindowModel& m, State&) -> Result<> {
      m.position = position;
      return {};
    });
  }
  Result<> set_fullscreen(bool fullscreen) override {
    return with_model("set_fullscreen", [fullscreen](WindowModel& m, State&) -> Result<> {
      m.fullscreen = fullscreen;
      return {};
    });
  }
  Result<> set_theme(std::optional<Theme> theme) override {
    return with_model("set_theme", [theme](WindowModel& m, State&) -> Result<> {
      m.theme = theme;
      return {};
    });
  }
  Result<> set_background_color(Rgba color) override {
    return with_model("set_background_color", [color](WindowModel& m, State&) -> Result<> {
      m.background_color = color;
      return {};
    });
  }
  Result<bool> is_visible() override {
    return with_model("is_visible", [](WindowModel& m, State&) -> Result<bool> { return m.visible; });
  }
  Result<bool> is_focused() override {
    return with_model("is_focused", [](WindowModel& m, State&) -> Result<bool> { return m.focused; });
  }
  Result<bool> is_fullscreen() override {
    return with_model("is_fullscreen", [](WindowModel& m, State&) -> Result<bool> { return m.fullscreen; });
  }
  Result<bool> is_maximized() override {
    return with_model("is_maximized", [](WindowModel& m, State&) -> Result<bool> { return m.maximized; });
  }
  Result<bool> is_minimized() override {
    return with_model("is_minimized", [](WindowModel& m, State&) -> Result<bool> { return m.minimized; });
  }
  Result<PhysicalSize> inner_size() override {
    return with_model("inner_size", [](WindowModel& m, State&) -> Result<PhysicalSize> { return m.inner_size; });
  }
  Result<PhysicalPosition> outer_position() override {
    return with_model("outer_position", [](WindowModel& m, State&) -> Result<PhysicalPosition> { return m.position; });
  }
  Result<double> scale_factor() override {
    return with_model("scale_factor", [this](WindowModel&, State& s) -> Result<double> { return scale_locked(s); });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return with_model("current_monitor", [](WindowModel& m, State& s) -> Result<std::optional<Monitor>> {
      const Monitor* monitor = s.monitor_at(m.position);
      if (!monitor) return std::optional<Monitor>();
      return std::optional<Monitor>(*monitor);
    });
  }
  Result<Theme> theme() override {
    return with_model("theme", [](WindowModel& m, State& s) -> Result<Theme> {
      // Without a theme of its own the window follows the system theme, read anew on each call, so
      // set_system_theme() shows here at once.
      return m.theme.value_or(s.options.system_theme);
    });
  }

 private:
  std::weak_ptr<State> state_;
  WindowModel model_;
  std::shared_ptr<HeadlessWebview> webview_;
};

// The counterpart of with_model for web views: same lock, logging and order of checks, but the
// model is found by label in the window map. A label that is not there fails before anything is
// logged.
template <class F>
auto with_webview(const std::weak_ptr<State>& weak, const std::string& label, std::string_view op, F&& body)
    -> decltype(body(std::declval<WindowModel&>())) {
  using R = decltype(body(std::declval<WindowModel&>()));
  auto state = weak.lock();
  if (!state) return R(std::unexpected(Error{"the headless backend is gone"}));
  std::lock_guard lock(state->mutex);
  auto found = state->windows.find(label);
  if (found == state->windows.end()) return R(std::unexpected(Error{"window not found"}));
  WindowModel& model = found->second->model();
  model.ops.emplace_back(op);
  if (auto failure = state->failure(label, op)) return R(std::unexpected(Error{*failure}));
  if (model.closed) return R(std::unexpected(Error{"the web view is closed"}));
  return body(model);
}

// The frame id is dropped: scripts for all frames of the page land in one list in the order they
// came, and the operation is logged as "eval" for both entry points.
Result<> HeadlessWebview::eval_in_frame(std::uint64_t, std::string_view script) {
  return with_webview(state_, label_, "eval", [&](WindowModel& m) -> Result<> {
    m.evaluated_scripts.emplace_back(script);
    return {};
  });
}
Result<> HeadlessWebview::set_zoom(double factor) {
  return with_webview(state_, label_, "set_zoom", [&](WindowModel& m) -> Result<> {
    m.zoom = factor;
    return {};
  });
}
Result<> HeadlessWebview::set_background_color(Rgba color) {
  // The prefix keeps this apart from the window's own set_background_color, both in ops and when a
  // failure is injected for only one of them.
  return with_webview(state_, label_, "webview.set_background_color", [&](WindowModel& m) -> Result<> {
    m.webview_background_color = color;
    return {};
  });
}
Result<std::string> HeadlessWebview::url() {
  return with_webview(state_, label_, "url", [&](WindowModel& m) -> Result<std::string> { return m.url; });
}

// The app's side of the shared state. Calls that would reach the desktop are recorded for the
// harness and answered from values set beforehand.
class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Ends a loop that was never run, so that threads waiting in on_main() or wait_idle() wake up.
  // After a normal quit it does nothing.
  ~HeadlessBackend() override { state_->stop(0); }

  std::string_view name() const override { return "headless"; }
  void attach(Host& host) override {
    std::lock_guard lock(state_->mutex);
    state_->host = &host;
  }

  int run(std::function<void()> on_ready) override {
    {
      std::lock_guard lock(state_->mutex);
      // Covers a second run as well as a stop() that came before the first.
      if (state_->loop != State::Loop::NotStarted) return kFatalExitCode;
      state_->loop = State::Loop::Running;
      state_->main_thread = std::this_thread::get_id();
    }
    // Runs with the loop already marked as running, so is_main_thread() is true inside it, and
    // without the mutex, since it may create windows. Readiness is announced only after it
    // returns, which is what wait_ready() waits for.
    if (on_ready) on_ready();
    {
      std::lock_guard lock(state_->mutex);
      state_->ready = true;
    }
    state_->changed_cv.notify_all();
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(state_->mutex);
        state_->loop_cv.wait(lock, [&] { return state_->quit || !state_->tasks.empty(); });
        // Quit is tested before the queue, so tasks still waiting are not run once an end was
        // requested.
        if (state_->quit) break;
        task = std::move(state_->tasks.front());
        state_->tasks.pop_front();
        // Set under the same lock as the pop, so wait_idle() cannot see an empty queue in the gap
        // before the task starts.
        state_->busy = true;
      }
      task();
      // Destroys the captures now, outside the lock and while still busy, so that wait_idle() also
      // waits for whatever their destructors do.
      task = nullptr;
      {
        std::lock_guard lock(state_->mutex);
        state_->busy = false;
      }
      state_->changed_cv.notify_all();
    }
    std::deque<std::function<void()>> dropped;
    int code;
    {
      std::lock_guard lock(state_->mutex);
      state_->loop = State::Loop::Ended;
      state_->busy = false;
      // The leftovers are taken out together with the change to Ended, after which post() refuses
      // new ones. They are destroyed below without the lock, and before waiters are told of the
      // end.
      dropped.swap(state_->tasks);
      code = state_->code;
    }
    dropped.clear();
    state_->changed_cv.notify_all();
    return code;
  }

  bool post(std::function<void()> task) override { return state_->post(std::move(task)); }
  void quit(int code) override { state_->stop(code); }
  bool is_main_thread() const override { return state_->is_main(); }

  Result<std::shared_ptr<detail::WindowCore>> create_window(const WindowConfig& config,
                                                           const std::vector<std::string>& scripts) override {
    std::lock_guard lock(state_->mutex);
    // The creation failure is looked up under the label of the window to be, so a test can make
    // one particular window fail. Nothing is recorded in that case.
    if (auto failure = state_->failure(config.label, "create")) return fail(*failure);
    WindowModel model;
    model.label = config.label;
    model.config = config;
    model.init_scripts = scripts;
    model.browser_arguments = config.browser_arguments;
    // A URL with a scheme is kept; a relative one is put under the app origin, so "index.html"
    // becomes the origin followed by "/index.html".
    model.url = base::url_scheme(config.url) ? config.url : std::string(kAppOrigin) + "/" + config.url;
    model.theme = config.theme;
    model.background_color = config.background_color;
    model.webview_background_color = config.webview_background_color;
    model.visible = config.visible;
    // A window created hidden does not get focus even when the config asks for it. Other windows
    // keep their focus flag here, unlike in focus().
    model.focused = config.visible && config.focus;
    model.maximized = config.maximized;
    model.fullscreen = config.fullscreen;
    // The window has no position yet, so the first monitor supplies the scale for both size and
    // position.
    const Monitor* first = state_->options.monitors.empty() ? nullptr : &state_->options.monitors.front();
    double scale = first ? first->scale_factor : 1.0;
    model.inner_size = {static_cast<std::uint32_t>(std::lround(config.width * scale)),
                        static_cast<std::uint32_t>(std::lround(config.height * scale))};
    // An explicit position needs both coordinates and wins over centring. They are logical: x 100
    // at scale 1.5 is stored as 150. With neither rule the position keeps its default.
    if (config.x && config.y) {
      model.position = {static_cast<std::int32_t>(std::lround(*config.x * scale)),
                        static_cast<std::int32_t>(std::lround(*config.y * scale))};
    } else if (config.center && first) {
      const auto& work = first->work_area;
      model.position = {work.position.x + (static_cast<std::int32_t>(work.size.width) -
                                           static_cast<std::int32_t>(model.inner_size.width)) / 2,
                        work.position.y + (static_cast<std::int32_t>(work.size.height) -
                                           static_cast<std::int32_t>(model.inner_size.height)) / 2};
    }
    auto window = std::make_shared<HeadlessWindow>(state_, std::move(model));
    state_->windows[config.label] = window;
    return std::shared_ptr<detail::WindowCore>(window);
  }

  Clock& clock() override { return state_->clock(); }
  std::vector<std::string> args() override { return state_->options.args; }
  std::string current_dir() override { return state_->options.current_dir; }

  // True means this process may go on as the only instance. When the options claim another one is
  // running, the arguments and directory that would go to it are kept for handed_over() and the
  // result is false.
  Result<bool> acquire_single_instance(std::string_view, const std::vector<std::string>& argv,
                                       const std::string& cwd) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure("", "single_instance")) return fail(*failure);
    if (!state_->options.other_instance_running) return true;
    state_->handed_over = std::make_pair(argv, cwd);
    return false;
  }
  Result<> open_url(std::string_view url) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure("", "open_url")) return fail(*failure);
    state_->opened_urls.emplace_back(url);
    return {};
  }
  Result<> show_message_dialog(const MessageDialog& dialog, std::function<void()> on_closed) override {
    {
      std::lock_guard lock(state_->mutex);
      if (auto failure = state_->failure("", "show_message_dialog")) return fail(*failure);
      state_->message_dialogs.push_back(dialog);
    }
    // The dialog counts as closed at once, but the callback goes through the queue and so runs
    // after the current task. The lock is released first because post() takes it. After an
    // injected failure the callback is not called.
    if (on_closed) (void)state_->post(std::move(on_closed));
    return {};
  }
  Result<std::optional<std::string>> save_file_dialog(const SaveDialog& dialog) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->failure("", "save_file_dialog")) return fail(*failure);
    state_->save_dialogs.push_back(dialog);
    // Empty until set_save_dialog_answer() supplies a path.
    return state_->save_answer;
  }

  // Only records the code and returns, so the caller carries on after it, unlike with a real
  // process exit.
  void exit_process(int code) override {
    std::lock_guard lock(state_->mutex);
    state_->process_exit_code = code;
  }
  void restart_process() override {
    std::lock_guard lock(state_->mutex);
    ++state_->restarts;
  }

  // The answer is built before the lock is taken, with the bytes copied into the record's own
  // storage. The wake-up lets wait_answer() look at the list again.
  void on_answer(const AnswerRecord& record) override {
    Answer answer;
    answer.webview = record.webview_label;
    answer.frame_id = record.frame_id;
    answer.callback_id = record.callback_id;
    answer.ok = record.ok;
    answer.value = record.value;
    if (record.bytes) answer.bytes.emplace(record.bytes->begin(), record.bytes->end());
    answer.bytes_url = record.bytes_url;
    answer.script = record.script;
    {
      std::lock_guard lock(state_->mutex);
      state_->answers.push_back(std::move(answer));
    }
    state_->changed_cv.notify_all();
  }
  void on_emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->events.push_back(EmittedEvent{std::string(event), payload});
    }
    state_->changed_cv.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

// Both halves share one state, so the harness can still read the records after the app has
// destroyed the backend.
Headless make_headless(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  Headless made;
  made.backend = std::make_unique<HeadlessBackend>(state);
  made.harness = Harness(state);
  return made;
}

// A minimal app description with one main window of 1180 by 760 logical pixels, centred. Callers
// get their own copy and can alter it before building an app.
Context test_context() {
  Context context;
  context.product_name = "Folivox";
  context.version = "1.1.0";
  context.identifier = "com.corvelle.reader";
  context.package = PackageInfo{"Folivox", "1.1.0", "Folivox Team", "Folivox desktop reader", "folivox-pc"};
  WindowConfig main;
  main.label = std::string(kMainLabel);
  main.title = "Folivox";
  main.width = 1180;
  main.height = 760;
  main.min_width = 800;
  main.min_height = 600;
  main.center = true;
  context.windows.push_back(main);
  context.authority = main_window_authority();
  context.deep_link_schemes = {"folivox"};
  return context;
}

// ----------------------------------------------------------------- Harness

std::string Harness::invoke_key() const {
  std::lock_guard lock(state_->mutex);
  // The host is called with the mutex held, so its invoke_key() must not call back into the
  // backend. Empty before a host is attached.
  return state_->host ? state_->host->invoke_key() : std::string();
}

// Builds the message a page would send and queues it, then returns without waiting. The two ids
// identify the answer: pass the result to wait_answer() or answer_count().
Call Harness::send(std::string_view cmd, Json payload, const SendOptions& options) {
  Call call;
  {
    // The lock covers only the ids, because invoke_key() and post_message() below take it
    // themselves.
    std::lock_guard lock(state_->mutex);
    call.callback = state_->next_id++;
    call.error = state_->next_id++;
  }
  Json message_options = options.options.is_object() ? options.options : Json::object();
  // Set after the caller's options are copied, so it overrides a value given there.
  message_options["ipcProtocolBlocked"] = true;
  Json message = Json::object();
  message["cmd"] = std::string(cmd);
  message["callback"] = call.callback;
  message["error"] = call.error;
  message["payload"] = std::move(payload);
  message["options"] = std::move(message_options);
  // A key in the options replaces the host's own, which lets a test send a message with a wrong
  // one.
  message["__FOLIVOX_INVOKE_KEY__"] = options.key ? *options.key : invoke_key();
  PageMessage page;
  page.webview_label = options.webview;
  page.url = options.url;
  page.top_frame = options.top_frame;
  page.frame_id = options.frame_id;
  page.body = message.dump();
  post_message(std::move(page));
  return call;
}

void Harness::post_message(PageMessage message) {
  auto state = state_;
  // The host is looked up when the task runs, not when it is queued. If the loop has ended the
  // message is dropped silently, and a wait for its answer runs into the timeout.
  state->post([state, message = std::move(message)] {
    if (state->host) state->host->page_message(message);
  });
}

std::optional<Answer> Harness::wait_answer(const Call& call, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<Answer> found;
  // The list is searched before the first wait, so an answer that came earlier is found too.
  // Either id matches, since success and error use different ones. Waiting on the main thread
  // would block the loop that has to produce the answer.
  state_->changed_cv.wait_for(lock, timeout, [&] {
    for (const auto& answer : state_->answers) {
      if (answer.callback_id == call.callback || answer.callback_id == call.error) {
        found = answer;
        return true;
      }
    }
    return false;
  });
  return found;
}

Answer Harness::call(std::string_view cmd, Json payload, const SendOptions& options) {
  auto answer = wait_answer(send(cmd, std::move(payload), options));
  if (answer) return *answer;
  Answer none;
  none.value = "no answer";
  return none;
}

std::vector<Answer> Harness::answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers;
}

// Counts answers under both ids, so a test can check that a call was answered exactly once.
std::size_t Harness::answer_count(const Call& call) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->answers.begin(), state_->answers.end(), [&](const Answer& a) {
    return a.callback_id == call.callback || a.callback_id == call.error;
  }));
}

std::vector<EmittedEvent> Harness::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

// Events sent before the call also match, and the oldest one with the name is returned. Use
// clear_records() first to wait for a fresh one.
std::optional<EmittedEvent> Harness::wait_event(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<EmittedEvent> found;
  state_->changed_cv.wait_for(lock, timeout, [&] {
    for (const auto& event : state_->events) {
      if (event.name == name) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Runs the request on the main thread and waits for it. Status 0 remains when no host is attached
// or the loop has ended, which tells that case from a real response.
SchemeResponse Harness::fetch(SchemeRequest request) {
  SchemeResponse response;
  response.status = 0;
  const std::string scheme = base::url_scheme(request.uri).value_or(std::string());
  auto state = state_;
  // Capturing locals by reference works because on_main() returns only when the task has run or
  // can no longer run. The same holds for the helpers below.
  on_main([&] {
    if (state->host) response = state->host->scheme_request(scheme, request);
  });
  return response;
}

void Harness::second_instance(std::vector<std::string> argv, std::string cwd) {
  auto state = state_;
  on_main([&] {
    if (state->host) state->host->second_instance(std::move(argv), std::move(cwd));
  });
}

void Harness::drag_enter(std::string_view webview, std::vector<std::string> paths, PhysicalPosition position) {
  WebviewEvent event;
  event.kind = WebviewEvent::Kind::DragEnter;
  event.paths = std::move(paths);
  event.position = position;
  webview_event(webview, std::move(event));
}

void Harness::drag_over(std::string_view webview, PhysicalPosition position) {
  WebviewEvent event;
  event.kind = WebviewEvent::Kind::DragOver;
  event.position = position;
  webview_event(webview, std::move(event));
}

void Harness::drag_leave(std::string_view webview) {
  WebviewEvent event;
  event.kind = WebviewEvent::Kind::DragLeave;
  webview_event(webview, std::move(event));
}

void Harness::drop_files(std::string_view webview, std::vector<std::string> paths, PhysicalPosition position) {
  WebviewEvent event;
  event.kind = WebviewEvent::Kind::DragDrop;
  event.paths = std::move(paths);
  event.position = position;
  webview_event(webview, std::move(event));
}

// Delivers the event straight to the host; the window map is not consulted, so the label need not
// name an existing window.
void Harness::webview_event(std::string_view webview, WebviewEvent event) {
  auto state = state_;
  std::string label(webview);
  on_main([&] {
    if (state->host) state->host->webview_event(label, event);
  });
}

void Harness::deep_link(std::vector<std::string> urls) {
  auto state = state_;
  on_main([&] {
    if (state->host) state->host->deep_link(std::move(urls));
  });
}

void Harness::menu(std::string_view id) {
  auto state = state_;
  std::string menu_id(id);
  on_main([&] {
    if (state->host) state->host->menu_event(menu_id);
  });
}

// Plays a close by the user: the request, the change of the model, then the Destroyed event, all
// in one task. The mutex is held only for the model, because handlers for either event may call
// window operations. An unknown label gets the request but no Destroyed event.
void Harness::user_close(std::string_view label) {
  auto state = state_;
  std::string name(label);
  on_main([&] {
    if (!state->host) return;
    state->host->window_event(name, event_of(WindowEvent::Kind::CloseRequested));
    {
      std::lock_guard lock(state->mutex);
      auto found = state->windows.find(name);
      if (found == state->windows.end()) return;
      found->second->model().closed = true;
      found->second->model().visible = false;
    }
    state->host->window_event(name, event_of(WindowEvent::Kind::Destroyed));
  });
}

void Harness::user_resize(std::string_view label, PhysicalSize size) {
  auto state = state_;
  std::string name(label);
  on_main([&] {
    {
      std::lock_guard lock(state->mutex);
      auto found = state->windows.find(name);
      if (found == state->windows.end()) return;
      // The model changes before the event goes out, so a handler that asks for inner_size() sees
      // the new size.
      found->second->model().inner_size = size;
    }
    if (state->host) state->host->window_event(name, resized(size));
  });
}

// Loads a page without asking for permission; request_navigation() asks first. The URL is stored
// before the host hears of the load, so url() already returns the new one in its handlers.
void Harness::navigate(std::string_view webview, std::string url) {
  auto state = state_;
  std::string name(webview);
  on_main([&] {
    {
      std::lock_guard lock(state->mutex);
      auto found = state->windows.find(name);
      if (found == state->windows.end()) return;
      found->second->model().url = url;
    }
    if (state->host) state->host->page_load_started(name);
  });
}

bool Harness::request_navigation(std::string_view webview, std::string url, bool user_gesture) {
  bool allowed = false;
  auto state = state_;
  std::string name(webview);
  // False when the host refuses, when none is attached and when the loop has ended. The page's URL
  // changes only after a yes, in a second task.
  on_main([&] { allowed = state->host && state->host->navigation_allowed(name, url, user_gesture); });
  if (allowed) navigate(webview, std::move(url));
  return allowed;
}

void Harness::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(state_->mutex);
  state_->options.monitors = std::move(monitors);
}

void Harness::set_system_theme(Theme theme) {
  std::lock_guard lock(state_->mutex);
  state_->options.system_theme = theme;
}

// Moves only the fake clock; when the options chose the system clock, clock() is not affected.
void Harness::advance(Clock::Duration duration) { state_->fake_clock.advance(duration); }
Clock& Harness::clock() const { return state_->clock(); }

// The failure stays in force for each later call of that operation until clear_failures(). A
// second one for the same pair replaces the message.
void Harness::fail(std::string_view label, std::string_view op, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->failures[{std::string(label), std::string(op)}] = std::move(message);
}

void Harness::clear_failures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
}

// Returns a copy taken under the lock, so it does not follow later changes. Closed windows are
// found as well.
std::optional<WindowModel> Harness::window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->windows.find(label);
  if (found == state_->windows.end()) return std::nullopt;
  return found->second->model();
}

DownloadRecord Harness::download(std::string_view webview, std::string url, std::string suggested_name) {
  DownloadRecord record{std::string(webview), std::move(url), std::move(suggested_name)};
  record.accepted = page_download_allowed(record.url);
  if (record.accepted) record.file_name = safe_download_name(record.suggested_name);
  std::lock_guard lock(state_->mutex);
  // Names taken by earlier downloads of this run are numbered, as on disk.
  std::string stem = record.file_name, extension;
  // Only the last dot splits off an extension: "a.tar.gz" gives "a.tar" and ".gz". A leading dot
  // does not count, so ".profile" stays whole.
  if (auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) {
    extension = stem.substr(dot);
    stem.resize(dot);
  }
  auto taken = [&](const std::string& name) {
    for (const auto& earlier : state_->downloads) {
      if (earlier.accepted && earlier.file_name == name) return true;
    }
    return false;
  };
  // Counts up until no accepted download has the name: with "report.pdf" and "report (1).pdf"
  // taken, the next is "report (2).pdf". Refused downloads skip the loop but are still recorded.
  for (int n = 1; record.accepted && taken(record.file_name); ++n) record.file_name = stem + " (" + std::to_string(n) + ")" + extension;
  state_->downloads.push_back(record);
  return record;
}

std::vector<DownloadRecord> Harness::downloads() const {
  std::lock_guard lock(state_->mutex);
  return state_->downloads;
}

std::vector<std::string> Harness::opened_urls() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened_urls;
}
std::vector<MessageDialog> Harness::message_dialogs() const {
  std::lock_guard lock(state_->mutex);
  return state_->message_dialogs;
}
std::vector<SaveDialog> Harness::save_dialogs() const {
  std::lock_guard lock(state_->mutex);
  return state_->save_dialogs;
}
void Harness::set_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(state_->mutex);
  state_->save_answer = std::move(path);
}
std::optional<std::pair<std::vector<std::string>, std::string>> Harness::handed_over() const {
  std::lock_guard lock(state_->mutex);
  return state_->handed_over;
}
std::optional<int> Harness::process_exit_code() const {
  std::lock_guard lock(state_->mutex);
  return state_->process_exit_code;
}
int Harness::restart_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->restarts;
}

// Clears answers, events and each window's scripts and operations. Downloads, dialogs, opened
// URLs, injected failures and the windows themselves stay.
void Harness::clear_records() {
  std::lock_guard lock(state_->mutex);
  state_->answers.clear();
  state_->events.clear();
  for (auto& [label, window] : state_->windows) {
    window->model().evaluated_scripts.clear();
    window->model().ops.clear();
  }
}

// Runs the task on the main thread and returns once it is done; false means it did not run. Before
// the loop has started, a call from another thread waits until it starts or is stopped.
bool Harness::on_main(std::function<void()> task) {
  // On the main thread the task runs directly; queueing it and waiting would block the very loop
  // that has to run it.
  if (state_->is_main()) {
    task();
    return true;
  }
  auto done = std::make_shared<bool>(false);
  auto state = state_;
  bool posted = state->post([state, done, &task] {
    task();
    {
      // The flag is set under the mutex the waiter uses, so the change cannot slip in between its
      // check and its sleep.
      std::lock_guard lock(state->mutex);
      *done = true;
    }
    state->changed_cv.notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(state->mutex);
  state->changed_cv.wait(lock, [&] { return *done || state->loop == State::Loop::Ended; });
  return *done;
}

// Returns when the queue is empty and no task is running, or when the loop has ended. Called from
// within a task it would not return, because that task itself keeps the loop busy.
void Harness::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->changed_cv.wait(lock, [&] {
    return state_->loop == State::Loop::Ended ||
           (state_->loop == State::Loop::Running && state_->ready && state_->tasks.empty() && !state_->busy);
  });
}

// Also true when the loop ended without becoming ready, so that a failed start does not cost the
// full timeout; loop_ended() tells the two apart.
bool Harness::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed_cv.wait_for(lock, timeout,
                                     [&] { return state_->ready || state_->loop == State::Loop::Ended; });
}

bool Harness::loop_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop == State::Loop::Ended;
}

// ------------------------------------------------------------------ Runner

struct RunnerExit {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<int> code;
};

Runner::Runner(Harness harness, App app, RunEventHandler handler)
    : harness_(std::move(harness)), app_(std::move(app)), handle_(app_.handle()), exit_(std::make_shared<RunnerExit>()) {
  // Started in the constructor body, after all members used by the thread are set up. The thread
  // uses app_ through this, so the runner must outlive it, which the destructor ensures by
  // joining.
  thread_ = std::thread([this, handler = std::move(handler), exit = exit_]() mutable {
    int code = app_.run(std::move(handler));
    {
      std::lock_guard lock(exit->mutex);
      exit->code = code;
    }
    exit->cv.notify_all();
  });
  harness_.wait_ready();
}

Runner::~Runner() {
  if (thread_.joinable()) {
    // A zero timeout only asks whether the app has already finished.
    if (!wait_exit(std::chrono::milliseconds(0))) {
      // A test may hold exits back; end the loop without asking.
      harness_.state()->stop(0);
    }
    thread_.join();
  }
}

// Waits without limit and does not itself request an exit. It may be called again and then returns
// the same code.
int Runner::join() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(exit_->mutex);
  return exit_->code.value_or(kFatalExitCode);
}

// Empty when the time runs out. The thread is not joined here, so join() or the destructor still
// has to do that.
std::optional<int> Runner::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(exit_->mutex);
  exit_->cv.wait_for(lock, timeout, [&] { return exit_->code.has_value(); });
  return exit_->code;
}

}  // namespace folivox::framework::headless
