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

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/basics.h"
#include "framework/context.h"
#include "framework/handles.h"
#include "framework/plugins.h"
#include "framework/schemes.h"

namespace folivox::framework {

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

// The absolute path of the program's file, read once while the program
// loads. A later answer of the system names the old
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
