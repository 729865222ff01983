// The framework core: run loop glue, windows, state, events and exit.
#include "base/url.h"
#include "framework/core.h"

#include <algorithm>

namespace folivox::framework::detail {

// Ties the backend's event loop to windows, plugins, managed state, page listeners and answers to
// page calls. run() enters the loop, which calls on_ready() to open the configured windows, run
// setup and send Ready. Later backend callbacks go to the registered handlers first and to the run
// handler last. Emits, exit requests and answers from other threads are posted to the loop in
// tasks that hold a shared_ptr to the core. One mutex guards the shared maps, and it is let go
// before handlers, plugins or the backend are called.
AppCore::AppCore(BuilderParts parts, Context context, std::unique_ptr<Backend> backend)
    : parts_(std::move(parts)),
      context_(std::move(context)),
      backend_(std::move(backend)),
      app_origin_(kAppOrigin) {}

AppCore::~AppCore() = default;

void AppCore::attach() {
  backend_->attach(*this);
  args_ = backend_->args();
  cwd_ = backend_->current_dir();
}

// Plugins start in list order and the first failure ends the walk, so the plugins after it stay
// uninitialised. self_handle() needs a shared_ptr owner, which is why this cannot happen in the
// constructor.
std::expected<void, BuildFailure> AppCore::initialize_plugins() {
  AppHandle app = self_handle();
  for (auto& plugin : parts_.plugins) {
    if (auto initialized = plugin->initialize(app); !initialized) return std::unexpected(initialized.error());
  }
  return {};
}

// The pointers are borrowed from parts_ and dangle once release_plugins() has run; use them at
// once and do not store them.
std::vector<Plugin*> AppCore::plugins() const {
  std::lock_guard lock(mutex_);
  std::vector<Plugin*> out;
  out.reserve(parts_.plugins.size());
  for (const auto& plugin : parts_.plugins) out.push_back(plugin.get());
  return out;
}

void AppCore::release_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  {
    std::lock_guard lock(mutex_);
    // Taking the list out under the lock and destroying it afterwards lets a plugin's destructor
    // call back into plugins() without a deadlock. The pop_back loop then destroys in reverse
    // order: of A, B, C, C goes first. A second call finds an empty list and does nothing.
    plugins.swap(parts_.plugins);
  }
  while (!plugins.empty()) plugins.pop_back();
}

void AppCore::discard_if_never_run() {
  // Claiming ran_ here also makes a later run() return kFatalExitCode. When run() has already
  // happened, only the clean-up below takes place.
  if (!ran_.exchange(true)) {
    exiting_ = true;
    backend_->quit(0);
  }
  // Handlers and state may hold handles of the application; letting go of
  // them here breaks those cycles once the owner is done with it.
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;
  // Declared outside the locked block so that the windows and state values are destroyed after the
  // mutex is free, and after release_plugins() has finished.
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
    state.swap(state_);
    listeners_.clear();
    bytes_.clear();
  }
  for (auto& [label, window] : windows) window->clear_event_handlers();
  release_plugins();
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // emplace keeps the first value of a type; a second one is refused and the result is false.
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto found = state_.find(type);
  return found == state_.end() ? nullptr : found->second;
}

// ------------------------------------------------------------------- loop

int AppCore::run(RunEventHandler handler) {
  // The loop runs at most once per core; a second call returns the fatal code without touching the
  // stored handler.
  if (ran_.exchange(true)) return kFatalExitCode;
  run_handler_ = std::move(handler);
  int code = backend_->run([this] { on_ready(); });
  // After a failed start the handler gets no Exit event, and the listeners are not cleared here.
  if (setup_failed_) return kFatalExitCode;
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  exit.exit_code = code;
  // Exit is sent before the listeners and pending bytes go, so the handler still sees the core as
  // the loop left it.
  dispatch_run_event(exit);
  {
    std::lock_guard lock(mutex_);
    listeners_.clear();
    bytes_.clear();
  }
  if (code == kRestartExitCode) {
    release_plugins();
    backend_->restart_process();
  }
  return code;
}

// Runs inside backend_->run(). Windows come first so that the setup closure can look them up by
// label, and Ready is sent only when both steps succeeded.
void AppCore::on_ready() {
  auto fatal = [this](const std::string& report) {
    report_fatal(report);
    setup_failed_ = true;
    // Set before quit() so that exit requests arriving while the loop winds down are ignored and
    // cannot raise ExitRequested.
    exiting_ = true;
    backend_->quit(kFatalExitCode);
  };
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto made = create_window(config); !made) {
      fatal("failed to create window " + config.label + ": " + made.error().message);
      return;
    }
  }
  if (parts_.setup) {
    AppHandle app = self_handle();
    if (auto done = parts_.setup(app); !done) {
      fatal("Failed to setup app: error encountered during setup hook: " + done.error());
      return;
    }
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  dispatch_run_event(ready);
}

// handle_exit_request() reads the same event object after the handler returns, to learn whether
// the exit was held back.
void AppCore::dispatch_run_event(RunEvent& event) {
  if (!run_handler_) return;
  AppHandle app = self_handle();
  run_handler_(app, event);
}

Result<> AppCore::run_on_main_thread(std::function<void()> task) {
  // An empty task counts as done and is not posted.
  if (!task) return {};
  if (!backend_->post(std::move(task))) return fail("the event loop is not running");
  return {};
}

// Goes through the loop even when called on the main thread, so the ExitRequested handler does not
// run inside the caller.
void AppCore::request_exit(std::optional<int> code) {
  if (exiting_) return;
  auto self = shared_from_this();
  if (!backend_->post([self, code] { self->handle_exit_request(code); })) {
    // The loop takes no more tasks, so the process ends directly and no ExitRequested event is
    // sent. The exchange lets just one of several racing callers do it.
    if (!exiting_.exchange(true)) backend_->exit_process(code.value_or(0));
  }
}

void AppCore::handle_exit_request(std::optional<int> code) {
  if (exiting_) return;
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  dispatch_run_event(event);
  // A held-back request leaves exiting_ false, so the next request asks the handler again. A
  // restart goes on whatever the handler said.
  if (event.exit_prevented() && !event.is_restart()) return;
  exiting_ = true;
  // A request without a code, such as the closing of the last window, ends with 0.
  backend_->quit(code.value_or(0));
}

void AppCore::exit_requested(std::optional<int> code) { handle_exit_request(code); }

// ---------------------------------------------------------------- windows

std::optional<Window> AppCore::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return Window(found->second);
}

std::vector<Window> AppCore::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<Window> out;
  for (const auto& [label, core] : windows_) out.emplace_back(core);
  return out;
}

Result<Window> AppCore::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    // The lock covers just this check, because plugins() below takes the same mutex and would
    // deadlock.
    if (windows_.contains(config.label)) return fail("a window labelled " + config.label + " already exists");
  }
  std::vector<std::string> scripts;
  // Only the main web view's top frame gets the page side of the transport.
  if (config.label == kMainLabel) {
    scripts.emplace_back(bootstrap_script());
    scripts.push_back(parts_.transport_script);
    for (Plugin* plugin : plugins()) {
      if (auto script = plugin->page_script(); !script.empty()) scripts.push_back(std::move(script));
    }
  }
  // For the main window the order is bootstrap, transport, plugin scripts, then the window's own;
  // other windows get only their own.
  scripts.insert(scripts.end(), config.init_scripts.begin(), config.init_scripts.end());
  auto made = backend_->create_window(config, scripts);
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<WindowCore> core = *made;
  if (auto webview = core->webview()) webview->window = core;
  {
    std::lock_guard lock(mutex_);
    windows_[config.label] = core;
    // Document numbers start at 1, which leaves 0 as the answer of document_of() for an unknown
    // label.
    documents_[config.label] = 1;
    had_window_ = true;
  }
  return Window(core);
}

std::uint64_t AppCore::document_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = documents_.find(label);
  return found == documents_.end() ? 0 : found->second;
}

// Takes the mutex itself, so callers must not hold it. The document number is left alone;
// page_load_started() raises it and window_event() removes it.
void AppCore::forget_webview(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == label; });
  std::erase_if(bytes_, [&](const auto& entry) { return entry.second.webview == label; });
}

// A false result stops the load even when the address was handed to the opener. Without an
// OpenerPlugin the load is just refused.
bool AppCore::navigation_allowed(std::string_view label, std::string_view url, bool user_gesture) {
  if (label != kMainLabel) return true;
  if (origin_of(url) == app_origin_) return true;
  // The main page is privileged: it never shows anything but the app.
  // Outside web addresses the user asked for open in the system browser
  // instead; a script alone opens nothing, or it could open tabs in a loop.
  if (auto parsed = base::parse_url(url);
      user_gesture && parsed && (parsed->scheme == "https" || parsed->scheme == "http")) {
    AppHandle app = self_handle();
    if (auto* opener = app.plugin<OpenerPlugin>()) (void)opener->open_url(url);
  }
  return false;
}

void AppCore::page_load_started(std::string_view label) {
  forget_webview(label);
  std::lock_guard lock(mutex_);
  auto found = documents_.find(label);
  // Calls from the old page carry the old number: one stamped 1 no longer matches 2, so
  // deliver_answer() drops its result.
  if (found != documents_.end()) ++found->second;
}

void AppCore::window_event(std::string_view label, const WindowEvent& event) {
  std::shared_ptr<WindowCore> core;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    // The copied shared_ptr keeps the window alive while its handlers run without the lock, so a
    // handler may call back into the core.
    if (found != windows_.end()) core = found->second;
  }
  if (!core) return;
  for (const auto& handler : core->event_handlers()) {
    if (handler) handler(event);
  }
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::WindowEvent;
  run_event.label = std::string(label);
  run_event.window_event = event;
  dispatch_run_event(run_event);
  // Handlers and the run event have seen Destroyed by now, with the window still findable by
  // label; only then is it taken out of the maps.
  if (event.kind != WindowEvent::Kind::Destroyed) return;
  forget_webview(label);
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(windows_.find(label));
    documents_.erase(std::string(label));
    none_left = windows_.empty() && had_window_;
  }
  core->clear_event_handlers();
  // Losing the last window is an ordinary exit request, which the run handler may hold back to
  // keep the program running without windows.
  if (none_left) handle_exit_request(std::nullopt);
}

void AppCore::webview_event(std::string_view label, const WebviewEvent& event) {
  auto window = this->window(label);
  if (!window) return;
  Webview webview = window->webview();
  AppHandle app = self_handle();
  for (const auto& handler : parts_.webview_handlers) {
    if (handler) handler(app, webview, event);
  }
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::WebviewEvent;
  run_event.label = std::string(label);
  run_event.webview_event = event;
  dispatch_run_event(run_event);
}

void AppCore::menu_event(std::string_view id) {
  AppHandle app = self_handle();
  for (const auto& handler : parts_.menu_handlers) {
    if (handler) handler(app, id);
  }
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::MenuEvent;
  run_event.menu_id = std::string(id);
  dispatch_run_event(run_event);
}

void AppCore::second_instance(std::vector<std::string> argv, std::string cwd) {
  AppHandle app = self_handle();
  if (auto* plugin = app.plugin<SingleInstancePlugin>()) plugin->deliver(app, std::move(argv), std::move(cwd));
}

void AppCore::deep_link(std::vector<std::string> urls) {
  AppHandle app = self_handle();
  if (auto* plugin = app.plugin<DeepLinkPlugin>()) plugin->deliver(std::move(urls));
}

// ----------------------------------------------------------------- events

Result<> AppCore::emit(std::string_view event, const Json& payload) {
  // Checked on the calling thread, so a worker gets this error directly and nothing is queued.
  if (!is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  std::string name(event);
  if (backend_->is_main_thread()) {
    emit_now(name, payload);
    return {};
  }
  auto self = shared_from_this();
  // The task owns copies of the name and payload. Success here means queued, not yet seen by a
  // page.
  if (!backend_->post([self, name = std::move(name), payload]() { self->emit_now(name, payload); })) {
    return fail("the event loop is not running");
  }
  return {};
}

// The backend hears of the event even when no page listens. Listeners are grouped so that each web
// view runs one script: id 1 with handler 5 and id 2 with handler 9 become "[1,5],[2,9]".
void AppCore::emit_now(const std::string& event, const Json& payload) {
  backend_->on_emit(event, payload);
  std::map<std::string, std::string> per_webview;  // label -> "[id,handler],..."
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event != event) continue;
      std::string& list = per_webview[listener.webview];
      if (!list.empty()) list += ',';
      list += '[' + std::to_string(listener.id) + ',' + std::to_string(listener.handler) + ']';
    }
  }
  if (per_webview.empty()) return;
  std::string head = "window.__FOLIVOX_INTERNALS__.dispatchEvent(" + to_script_literal(Json(event)) + ',' +
                     to_script_literal(payload) + ",[";
  for (const auto& [label, list] : per_webview) {
    // Looked up after the lock is released, since window() takes it again. A window closed in
    // between is skipped.
    auto window = this->window(label);
    if (!window) continue;
    (void)window->webview().eval(head + list + "])");
  }
}

// ---------------------------------------------------------------- answers

bool AppCore::answer(const std::shared_ptr<InvocationState>& invocation, bool ok, Json value) {
  // The exchange makes the first answer win across threads and copies of the invocation. True
  // means accepted; the page may still be gone when delivery runs.
  if (invocation->answered.exchange(true)) return false;
  AnswerRecord record;
  record.webview_label = invocation->webview_label;
  record.frame_id = invocation->frame_id;
  record.callback_id = ok ? invocation->callback : invocation->error;
  record.ok = ok;
  record.script = "window.__FOLIVOX_INTERNALS__.runCallback(" + std::to_string(record.callback_id) + ',' +
                  to_script_literal(value) + ')';
  // Moved only after the script above has been written from it.
  record.value = std::move(value);
  deliver_answer(invocation, std::move(record));
  return true;
}

bool AppCore::answer_bytes(const std::shared_ptr<InvocationState>& invocation, SharedBytes bytes) {
  if (invocation->answered.exchange(true)) return false;
  // Large results would make a script of hundreds of megabytes; the page
  // fetches them once from the app origin instead.
  std::string url = app_origin_ + std::string(kBytesPath) + random_token();
  AnswerRecord record;
  record.webview_label = invocation->webview_label;
  record.frame_id = invocation->frame_id;
  record.callback_id = invocation->callback;
  record.ok = true;
  record.bytes_url = url;
  record.bytes = std::move(bytes);
  // Both ids go to the page, because the fetch happens later and either callback may be needed
  // then.
  record.script = "window.__FOLIVOX_INTERNALS__.runBytesCallback(" + std::to_string(invocation->callback) + ',' +
                  std::to_string(invocation->error) + ',' + to_script_literal(Json(url)) + ')';
  deliver_answer(invocation, std::move(record));
  return true;
}

void AppCore::deliver_answer(const std::shared_ptr<InvocationState>& invocation, AnswerRecord record) {
  auto self = shared_from_this();
  auto run = [self, invocation, record = std::move(record)]() mutable {
    // An answer for a document that has gone would hit an unrelated page.
    if (self->document_of(invocation->webview_label) != invocation->document) return;
    auto window = self->window(invocation->webview_label);
    if (!window) return;
    auto webview = window->webview().core();
    if (record.bytes && webview) {
      std::string token = record.bytes_url.substr(self->app_origin_.size() + kBytesPath.size());
      {
        std::lock_guard lock(self->mutex_);
        // Stored before the page hears of the address, so that its fetch finds the entry.
        self->bytes_[token] = PendingBytes{invocation->webview_label, *record.bytes};
      }
      // Handed over directly where the backend can; else the page fetches it.
      auto fetch = [self, webview, token, frame = record.frame_id, script = record.script](bool delivered) {
        if (!delivered) {
          (void)webview->eval_in_frame(frame, script);
          return;
        }
        std::lock_guard lock(self->mutex_);
        // Bytes that were handed over directly need no fetch, so the stored entry is dropped.
        self->bytes_.erase(token);
      };
      // Direct delivery is tried only for frame id 0 and for results that are not empty; the rest
      // go through the fetch.
      if (record.frame_id == 0 && !record.bytes->empty()) {
        webview->deliver_bytes(record.callback_id, *record.bytes, std::move(fetch));
      } else {
        fetch(false);
      }
    } else if (webview) {
      (void)webview->eval_in_frame(record.frame_id, record.script);
    }
    self->backend_->on_answer(record);
  };
  if (backend_->is_main_thread()) {
    run();
  } else {
    (void)backend_->post(std::move(run));
  }
}

}  // namespace folivox::framework::detail
