// folivox::framework: the shell's own web-view application framework.
//
// Contract:
//  - A Builder collects, in registration order, the transport script, custom
//    URI schemes, the setup closure, web-view and menu event handlers, an
//    ordered plugin list and the application command handler. build() takes
//    the application Context and a Backend (headless.h for tests,
//    make_gtk_backend() for the program) and initialises the plugins in list
//    order.
//  - App::run() runs the event loop on the calling thread (the "main
//    thread"), runs the setup closure once when the loop is ready, then
//    delivers run events until an exit request is let through, and returns
//    the exit code. A setup error is reported through the fatal-report hook
//    ("Failed to setup app: error encountered during setup hook: " + text)
//    and run() returns 101.
//  - AppHandle is a cheap copyable handle, safe to use from any thread:
//    run_on_main_thread, emit, request_exit and restart may be called from
//    workers. Window and Webview handles are meant for the main thread; the
//    headless backend tolerates any thread.
//  - Page messages are accepted only with the process's invoke key and only
//    from the top-level document of a web view at the app's own origin;
//    framework and plugin operations ("group:operation") pass the allow-list
//    of the Context's Authority, application commands (names without ':') go
//    to the command handler. Every invocation is answered exactly once by
//    running script in the page; byte results travel on a binary path and the
//    page receives a Uint8Array.
//  - Event names hold only letters, digits and "-", "/", ":", "_"; an event
//    goes to every listener the pages registered.
//  - The main web view never leaves the app origin; outside http(s)
//    addresses it tries to load go to the URL opener instead.
//  - The page side of this protocol is described in docs/page-protocol.md.
//  - The first exit request may be held back with prevent_exit(); a restart
//    (kRestartExitCode) cannot be held back.
//  - Nothing here throws across the interface; errors are values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::framework {

using Json = nlohmann::ordered_json;

// An operation failure; the text is what a page or a log would show.
struct Error {
  std::string message;
};
template <class T = void>
using Result = std::expected<T, Error>;
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Why build() did not produce an application, and the exit code the process
// should end with (0 for a hand-over to the running instance).
struct BuildFailure {
  std::string message;
  int exit_code = 101;
};

inline constexpr int kRestartExitCode = 2147483647;
inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kMainLabel = "main";
// The page origin never changes: web-view storage is keyed by it.
inline constexpr std::string_view kAppScheme = "folivox-app";
inline constexpr std::string_view kAppOrigin = "folivox-app://localhost";

// ---------------------------------------------------------------- geometry

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};
struct Monitor {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;  // without panels and task bars
  double scale_factor = 1.0;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
enum class Theme { Light, Dark };

// ------------------------------------------------------------------ clock

// Time source for timers and bounded waits; the headless backend can make it
// a fake that tests advance by hand.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `ready()` or the
  // deadline on this clock has passed. Returns ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& ready) = 0;
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                const std::function<bool()>& ready) {
    return wait_until(lock, cv, now() + timeout, ready);
  }
  void sleep_for(Duration duration);
};
Clock& system_clock();

// A one-shot signal that waits against a Clock.
class OneShot {
 public:
  void set();
  bool is_set() const;
  // True when set before the timeout passed on `clock`.
  bool wait_for(Clock& clock, Clock::Duration timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// ----------------------------------------------------------------- events

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, ThemeChanged };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
  double scale_factor = 1.0;  // ScaleFactorChanged
  Theme theme = Theme::Light; // ThemeChanged
};

struct WebviewEvent {
  enum class Kind { DragEnter, DragOver, DragDrop, DragLeave };
  Kind kind = Kind::DragDrop;
  std::vector<std::string> paths;  // DragEnter, DragDrop
  PhysicalPosition position;
};

// ------------------------------------------------------------ HTTP schemes

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  std::string webview_label;
  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Immutable bytes shared without a copy: a buffer its owner gave away, or a
// read-only mapping of a file. Copies share one block, freed with the last.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::vector<std::uint8_t> bytes);
  SharedBytes(std::initializer_list<std::uint8_t> bytes) : SharedBytes(std::vector<std::uint8_t>(bytes)) {}
  // `view` stays valid while `owner` lives.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view);
  // The first `size` bytes of an open file, mapped read-only; the
  // descriptor may be closed afterwards.
  static Result<SharedBytes> map(int fd, std::size_t size);

  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* begin() const { return view_.data(); }
  const std::uint8_t* end() const { return view_.data() + view_.size(); }
  // What keeps the bytes alive, for a consumer that outlives this handle.
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  SharedBytes body;
  std::optional<std::string_view> header(std::string_view name) const;
};

// ----------------------------------------------------------- configuration

struct WindowConfig {
  std::string label{kMainLabel};
  bool create = true;  // opened by the framework at start
  std::string url = "index.html";  // a path inside the app origin, or an absolute URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool always_on_top = false;
  bool file_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  std::optional<Theme> theme;  // none: follow the system
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  std::optional<std::string> browser_arguments;
  // Origins ("https://host[:port]") the page may call without CORS checks.
  std::vector<std::string> cors_allowlist;
  // Scripts run in the top frame of every document, after the framework's own.
  std::vector<std::string> init_scripts;
  // Asked for every new-window request of the web view; true allows it.
  // None refuses them all.
  std::function<bool(std::string_view url)> new_window_handler;
};

// The allow-list of framework and plugin operations.
enum class OriginKind { Local, Remote };
struct Grant {
  std::string operation;             // full name, "group:operation"
  std::vector<std::string> windows;  // wildcard patterns on the window label
  std::vector<std::string> webviews; // wildcard patterns on the web-view label
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> remote_urls;  // patterns, for OriginKind::Remote
  std::optional<int> scope;
};
struct Scope {
  std::vector<std::string> allow;  // wildcard patterns; '*' is any sequence
  std::vector<std::string> deny;
};
struct Authority {
  std::vector<Grant> grants;  // ordered by operation name
  std::vector<Grant> denied;
  std::map<int, Scope> scopes;
  bool app_permissions = false;  // false: application commands skip the list
};

// Operation names the page may be granted.
namespace op {
inline constexpr std::string_view kAppVersion = "app:version";
inline constexpr std::string_view kEventEmit = "event:emit";
inline constexpr std::string_view kEventEmitTo = "event:emit_to";
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
inline constexpr std::string_view kOpenerOpenUrl = "opener:open_url";
inline constexpr std::string_view kOpenerOpenPath = "opener:open_path";
inline constexpr std::string_view kOpenerRevealItem = "opener:reveal_item_in_dir";
inline constexpr std::string_view kWebviewSetZoom = "webview:set_zoom";
inline constexpr std::string_view kWindowClose = "window:close";
inline constexpr std::string_view kWindowIsFocused = "window:is_focused";
inline constexpr std::string_view kWindowIsFullscreen = "window:is_fullscreen";
inline constexpr std::string_view kWindowIsMaximized = "window:is_maximized";
inline constexpr std::string_view kWindowMinimize = "window:minimize";
inline constexpr std::string_view kWindowSetFullscreen = "window:set_fullscreen";
inline constexpr std::string_view kWindowSetTheme = "window:set_theme";
inline constexpr std::string_view kWindowStartDragging = "window:start_dragging";
inline constexpr std::string_view kWindowToggleMaximize = "window:toggle_maximize";
}  // namespace op

// The program's one capability: the 14 grants for the window "main", local
// pages only, with scope 1 (https://*, http://*) for opening URLs.
Authority main_window_authority();

// The embedded front end: answers every request to the app origin but the
// byte answers, which the framework keeps.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual SchemeResponse serve(const SchemeRequest& request) const = 0;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  bool active = false;
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string install_mode;
};

// What build() applies; the generated configuration fills it.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  Authority authority;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  std::shared_ptr<const AssetProvider> assets;
};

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
using WebviewEventHandler = std::function<void(Webview& webview, const WebviewEvent& event)>;
using MenuEventHandler = std::function<void(AppHandle& app, std::string_view menu_id)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEvent& event)>;
// Called synchronously on the main thread for every request to the scheme.
using UriSchemeHandler = std::function<SchemeResponse(AppHandle& app, const SchemeRequest& request)>;

// ---------------------------------------------------------------- plugins

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The operation group of the plugin's page operations ("opener", ...).
  virtual std::string_view name() const = 0;
  // Called by build() in list order; a failure stops the build.
  virtual std::expected<void, BuildFailure> initialize(AppHandle& app) {
    (void)app;
    return {};
  }
  // Script for the top frame of the main web view, after the transport.
  virtual std::string page_script() const { return {}; }
  // A granted page operation of this plugin's group; false: not known.
  virtual bool handle(std::string_view operation, Invocation& invocation) {
    (void)operation;
    (void)invocation;
    return false;
  }
};

// Hands a second process's arguments to the running one.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(AppHandle& app, std::vector<std::string> argv, std::string cwd)>;
  explicit SingleInstancePlugin(Callback callback);
  std::string_view name() const override { return "single-instance"; }
  // A second process hands over and fails the build with exit code 0.
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  // Runs the callback on the main thread (backends call this).
  void deliver(AppHandle& app, std::vector<std::string> argv, std::string cwd);

 private:
  Callback callback_;
};

// Links of the Context's deep-link schemes.
class DeepLinkPlugin : public Plugin {
 public:
  // Receives the JSON array text of new links.
  using Listener = std::function<void(std::string payload)>;
  std::string_view name() const override { return "deep-link"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;

  void on_open_url(Listener listener);
  // Links the process was started with: none when there were none.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // A lone link argument after the program path becomes a notification and
  // the current link; anything else is ignored. Returns whether it did.
  bool handle_cli_arguments(const std::vector<std::string>& argv);
  // Backends deliver links received while running (main thread).
  void deliver(std::vector<std::string> urls);

 private:
  bool is_registered_link(std::string_view text) const;
  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
  std::vector<Listener> listeners_;
};

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::string ok_label = "OK";
};
struct SaveDialog {
  std::string title;
  std::string default_name;
  std::optional<std::string> directory;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  // Shown from the main thread's loop; returns without waiting.
  Result<> show_message(MessageDialog dialog, std::function<void()> on_closed = {});
  // Blocks the calling worker until the user answers; none: cancelled.
  // Must not be called on the main thread.
  Result<std::optional<std::string>> save_file(SaveDialog dialog);

 private:
  std::weak_ptr<detail::AppCore> app_;
};

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(bool intercept_links);
  std::string_view name() const override { return "opener"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  std::string page_script() const override;
  bool handle(std::string_view operation, Invocation& invocation) override;
  // Opens with the system's default handler; no scope applies here.
  Result<> open_url(std::string_view url);

 private:
  bool intercept_links_;
  std::weak_ptr<detail::AppCore> app_;
};

// Its place in the plugin list; the updates area builds the behaviour.
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, BuildFailure> initialize(AppHandle& app) override;
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

// ---------------------------------------------------------------- builder

class Backend;  // backend.h

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  // Runs the event loop on this thread; returns the exit code.
  int run(RunEventHandler handler = {});

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  struct Parts;
  Builder();  // makes the invoke key
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // 20 characters, no '"' or '\\'.
  const std::string& invoke_key() const;

  // Replaces the framework's own transport script (command_transport_script()
  // with the key filled in).
  Builder& transport_script(std::string script);
  Builder& register_uri_scheme(std::string scheme, UriSchemeHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& on_webview_event(WebviewEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& command_handler(CommandHandler handler);

  // Consumes what was registered; the builder is empty (with a new key)
  // afterwards.
  std::expected<App, BuildFailure> build(Context context, std::unique_ptr<Backend> backend);

 private:
  std::unique_ptr<Parts> parts_;
};

// ---------------------------------------------------------------- helpers

// The transport script with the `__INVOKE_KEY__` placeholder.
std::string_view command_transport_script();
// Replaces every placeholder with the key between double quotes.
std::string render_transport_script(std::string_view script, std::string_view key);

// Letters, digits, '-', '/', ':', '_' and not empty.
bool is_valid_event_name(std::string_view name);

// A JSON literal safe to place in a script: the JSON writer's text with
// U+2028, U+2029 and "</" escaped; invalid UTF-8 becomes U+FFFD.
std::string to_script_literal(const Json& value);

// '*' matches any sequence of characters; everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Fatal reports (setup failures and the like) go to this hook; the default
// writes the text to standard error. Returns the previous hook.
using FatalReportHook = std::function<void(std::string_view report)>;
FatalReportHook set_fatal_report_hook(FatalReportHook hook);
void report_fatal(std::string_view report);

// The absolute path of the program's file as it was when first asked; the
// GTK backend asks at start. A later answer of the system names the old
// image once an update has replaced the file. Empty when unknown.
const std::string& program_file();

// The GTK 3 + WebKitGTK 4.1 backend of the program (include backend.h to
// hold the result). Its run() needs a display (DISPLAY or WAYLAND_DISPLAY)
// and fails with 101 without one. The page's storage lives in
// $XDG_DATA_HOME/<identifier>/webview; FOLIVOX_SYSTEM_THEME ("light" or
// "dark") stands in for the desktop's theme; FOLIVOX_WEBVIEW_CONSOLE=1 copies
// the pages' console to standard output. Builds without GTK get a backend
// whose run() fails cleanly.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace folivox::framework
