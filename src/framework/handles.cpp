// The public handles: thin forwards to the core and the backend's windows.
#include "framework/core.h"

#include <utility>

namespace folivox::framework {
namespace {

// Accessors that return a reference need an object that outlives the call, so empty handles share
// this one static string.
const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

// The common answer of an empty Webview or Window handle, so calling one yields an error instead
// of a null dereference.
Error no_window() { return Error{"window not found"}; }

}  // namespace

// ---------------------------------------------------------------- Webview

const std::string& Webview::label() const { return core_ ? core_->label() : empty_string(); }

// The webview's core does not keep its window alive. Locking gives either an owning pointer, which
// the returned handle then holds, or nothing once the window is gone.
std::optional<Window> Webview::window() const {
  if (!core_) return std::nullopt;
  auto window = core_->window.lock();
  if (!window) return std::nullopt;
  return Window(std::move(window));
}

Result<> Webview::eval(std::string_view script) const {
  if (!core_) return std::unexpected(no_window());
  return core_->eval(script);
}
Result<> Webview::set_zoom(double factor) const {
  if (!core_) return std::unexpected(no_window());
  return core_->set_zoom(factor);
}
Result<> Webview::set_background_color(Rgba color) const {
  if (!core_) return std::unexpected(no_window());
  return core_->set_background_color(color);
}
Result<std::string> Webview::url() const {
  if (!core_) return std::unexpected(no_window());
  return core_->url();
}

// ----------------------------------------------------------------- Window

const std::string& Window::label() const { return core_ ? core_->label() : empty_string(); }
// Without a core the result is an empty Webview, whose own methods then report the missing window,
// so calls can be chained without a check.
Webview Window::webview() const { return core_ ? Webview(core_->webview()) : Webview(); }

// Both params and args carry their own parentheses and are pasted unchanged, so set_theme becomes
// a method taking (std::optional<Theme> theme) that calls core_->set_theme(theme). A result type
// with a comma outside parentheses would be split into two macro arguments.
#define FOLIVOX_FORWARD(result, name, params, args) \
  result Window::name params const {                \
    if (!core_) return std::unexpected(no_window()); \
    return core_->name args;                        \
  }

// Each line must match a declaration in the class exactly. The two set_inner_size lines are
// overloads told apart by logical or physical size.
FOLIVOX_FORWARD(Result<>, show, (), ())
FOLIVOX_FORWARD(Result<>, hide, (), ())
FOLIVOX_FORWARD(Result<>, focus, (), ())
FOLIVOX_FORWARD(Result<>, minimize, (), ())
FOLIVOX_FORWARD(Result<>, unminimize, (), ())
FOLIVOX_FORWARD(Result<>, maximize, (), ())
FOLIVOX_FORWARD(Result<>, unmaximize, (), ())
FOLIVOX_FORWARD(Result<>, toggle_maximize, (), ())
FOLIVOX_FORWARD(Result<>, close, (), ())
FOLIVOX_FORWARD(Result<>, center, (), ())
FOLIVOX_FORWARD(Result<>, start_dragging, (), ())
FOLIVOX_FORWARD(Result<>, set_inner_size, (LogicalSize size), (size))
FOLIVOX_FORWARD(Result<>, set_inner_size, (PhysicalSize size), (size))
FOLIVOX_FORWARD(Result<>, set_outer_position, (PhysicalPosition position), (position))
FOLIVOX_FORWARD(Result<>, set_fullscreen, (bool fullscreen), (fullscreen))
FOLIVOX_FORWARD(Result<>, set_theme, (std::optional<Theme> theme), (theme))
FOLIVOX_FORWARD(Result<>, set_background_color, (Rgba color), (color))
FOLIVOX_FORWARD(Result<bool>, is_visible, (), ())
FOLIVOX_FORWARD(Result<bool>, is_focused, (), ())
FOLIVOX_FORWARD(Result<bool>, is_fullscreen, (), ())
FOLIVOX_FORWARD(Result<bool>, is_maximized, (), ())
FOLIVOX_FORWARD(Result<bool>, is_minimized, (), ())
FOLIVOX_FORWARD(Result<PhysicalSize>, inner_size, (), ())
FOLIVOX_FORWARD(Result<PhysicalPosition>, outer_position, (), ())
FOLIVOX_FORWARD(Result<double>, scale_factor, (), ())
FOLIVOX_FORWARD(Result<std::optional<Monitor>>, current_monitor, (), ())
FOLIVOX_FORWARD(Result<Theme>, theme, (), ())

#undef FOLIVOX_FORWARD

void Window::on_window_event(WindowEventHandler handler) const {
  // An empty handler is dropped here, so the core is not given something that cannot be called.
  if (core_ && handler) core_->add_event_handler(std::move(handler));
}

// -------------------------------------------------------------- AppHandle

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  // The value travels as shared_ptr<void> under its type index. The pointer still destroys it as
  // its real type, but whoever reads it back must cast to the type it was stored under. False also
  // covers the case of no application.
  return core_ && core_->manage(type, std::move(value));
}
std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
  return core_ ? core_->state(type) : nullptr;
}
Result<> AppHandle::run_on_main_thread(std::function<void()> task) const {
  // With no application the task is neither run nor kept, and the error is the only sign of that.
  if (!core_) return fail("no application");
  return core_->run_on_main_thread(std::move(task));
}
// An empty handle answers false on every thread, so false alone does not prove the caller is off
// the main thread.
bool AppHandle::is_main_thread() const { return core_ && core_->backend().is_main_thread(); }
std::optional<std::string> AppHandle::webview_version() const {
  if (!core_) return std::nullopt;
  return core_->backend().webview_version();
}
Result<> AppHandle::emit(std::string_view event, const Json& payload) const {
  if (!core_) return fail("no application");
  return core_->emit(event, payload);
}
void AppHandle::request_exit(std::optional<int> code) const {
  if (core_) core_->request_exit(code);
}
void AppHandle::restart() const {
  // A restart is an ordinary exit request with a reserved code, so it takes the same path as
  // request_exit.
  if (core_) core_->request_exit(kRestartExitCode);
}
std::optional<Window> AppHandle::get_window(std::string_view label) const {
  return core_ ? core_->window(label) : std::nullopt;
}
std::optional<Webview> AppHandle::get_webview(std::string_view label) const {
  // The label is looked up among windows first, so a webview is found by the label of the window
  // holding it. A window with an empty webview handle also gives nullopt, so a returned handle is
  // not empty.
  auto window = get_window(label);
  if (!window) return std::nullopt;
  auto webview = window->webview();
  if (!webview) return std::nullopt;
  return webview;
}
std::vector<Window> AppHandle::windows() const { return core_ ? core_->windows() : std::vector<Window>{}; }
Result<Window> AppHandle::create_window(const WindowConfig& config) const {
  if (!core_) return fail("no application");
  return core_->create_window(config);
}
const Context& AppHandle::context() const {
  // Static because a reference is returned; a local default would be gone before the caller could
  // read it.
  static const Context empty;
  return core_ ? core_->context() : empty;
}
const std::string& AppHandle::app_origin() const { return core_ ? core_->app_origin() : empty_string(); }
// Falls back to the system clock, so callers can read the time without checking the handle.
Clock& AppHandle::clock() const { return core_ ? core_->backend().clock() : system_clock(); }
const std::vector<std::string>& AppHandle::args() const {
  static const std::vector<std::string> empty;
  return core_ ? core_->args() : empty;
}
const std::string& AppHandle::current_dir() const { return core_ ? core_->current_dir() : empty_string(); }
std::vector<Plugin*> AppHandle::plugins() const { return core_ ? core_->plugins() : std::vector<Plugin*>{}; }

// ------------------------------------------------------------- Invocation

namespace {
const Json& null_json() {
  static const Json null;
  return null;
}
}  // namespace

const std::string& Invocation::command() const { return state_ ? state_->command : empty_string(); }
const Json& Invocation::arguments() const { return state_ ? state_->arguments : null_json(); }
// Moves the arguments out instead of copying them and leaves a default Json behind. The state sits
// behind a pointer, so this works in a const method, and a later arguments() call on the same
// state sees the emptied value.
Json Invocation::take_arguments() const { return state_ ? std::exchange(state_->arguments, Json()) : Json(); }
const Json& Invocation::options() const { return state_ ? state_->options : null_json(); }
const std::string& Invocation::webview_label() const { return state_ ? state_->webview_label : empty_string(); }
const std::string& Invocation::window_label() const { return state_ ? state_->window_label : empty_string(); }
const std::string& Invocation::url() const { return state_ ? state_->url : empty_string(); }
const std::string& Invocation::origin() const { return state_ ? state_->origin : empty_string(); }
AppHandle Invocation::app() const { return state_ ? AppHandle(state_->app) : AppHandle(); }
std::optional<Webview> Invocation::webview() const {
  // The label is resolved on each call, not when the invocation was made, so the result is nullopt
  // if no such window exists by then.
  return state_ ? AppHandle(state_->app).get_webview(state_->webview_label) : std::nullopt;
}
std::optional<Window> Invocation::window() const {
  return state_ ? AppHandle(state_->app).get_window(state_->window_label) : std::nullopt;
}
const std::vector<Scope>& Invocation::scopes() const {
  static const std::vector<Scope> none;
  return state_ ? state_->scopes : none;
}
// The flag passed to answer() marks success here and failure in reject(). The result is false when
// there is no state, otherwise whatever answer() reports.
bool Invocation::resolve(Json value) const { return state_ && state_->app->answer(state_, true, std::move(value)); }
bool Invocation::reject(Json error) const { return state_ && state_->app->answer(state_, false, std::move(error)); }
bool Invocation::resolve_bytes(SharedBytes bytes) const {
  return state_ && state_->app->answer_bytes(state_, std::move(bytes));
}
// This is a momentary reading: another thread may answer right after it returns false, so rely on
// the result of resolve() or reject() instead.
bool Invocation::answered() const { return state_ && state_->answered.load(); }

// -------------------------------------------------------------------- App

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
// Moving an App leaves the source without a core, so a moved-from object skips the discard and the
// one now holding the core makes the call.
App::~App() {
  if (core_) core_->discard_if_never_run();
}
AppHandle App::handle() const { return AppHandle(core_); }
int App::run(RunEventHandler handler) {
  // Reached for a moved-from App, which has nothing to run.
  if (!core_) return kFatalExitCode;
  return core_->run(std::move(handler));
}

// ---------------------------------------------------------------- Builder

struct Builder::Parts : detail::BuilderParts {};

namespace {
// The key is made first because the script is rendered with it; the two must stay a pair, so both
// are replaced together.
std::unique_ptr<Builder::Parts> fresh_parts() {
  auto parts = std::make_unique<Builder::Parts>();
  parts->invoke_key = detail::make_invoke_key();
  parts->transport_script = render_transport_script(command_transport_script(), parts->invoke_key);
  return parts;
}
}  // namespace

// The parts exist from the start, which lets the setters use them unchecked. A moved-from builder
// has none and must be assigned to before it is used again.
Builder::Builder() : parts_(fresh_parts()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// The reference points into the current parts. build() replaces those, so copy the key beforehand
// if it is needed later; the builder holds a new key afterwards.
const std::string& Builder::invoke_key() const { return parts_->invoke_key; }

// The given script replaces the rendered one as it stands, and no key is filled in here. A script
// that needs the key must take it from invoke_key() on this same builder before build().
Builder& Builder::transport_script(std::string script) {
  parts_->transport_script = std::move(script);
  return *this;
}
// Handlers are appended without a check for an earlier entry of the same scheme, so duplicates
// reach the core in the order given.
Builder& Builder::register_uri_scheme(std::string scheme, UriSchemeHandler handler) {
  parts_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  // There is one setup slot, so a second call replaces the first, whereas webview and menu
  // handlers add up.
  parts_->setup = std::move(handler);
  return *this;
}
Builder& Builder::on_webview_event(WebviewEventHandler handler) {
  parts_->webview_handlers.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_->menu_handlers.push_back(std::move(handler));
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is skipped, so later code can use the entries unchecked. The builder owns the
  // others until build() hands them to the core.
  if (plugin) parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

std::expected<App, BuildFailure> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  // Tested before anything is moved out of the parts, so after this failure the builder keeps its
  // settings and can be built again with a backend.
  if (!backend) return std::unexpected(BuildFailure{"no backend was given", kFatalExitCode});
  auto core = std::make_shared<detail::AppCore>(std::move(*parts_), std::move(context), std::move(backend));
  // A builder used again starts empty, and never with an empty key.
  parts_ = fresh_parts();
  core->attach();
  // On failure no App is ever created, so its destructor cannot do the discarding and it happens
  // here, before the plugins are released. The error is held by the local result, not the core,
  // and can still be returned afterwards.
  if (auto initialized = core->initialize_plugins(); !initialized) {
    core->discard_if_never_run();
    core->release_plugins();
    return std::unexpected(initialized.error());
  }
  return App(std::move(core));
}

}  // namespace folivox::framework
