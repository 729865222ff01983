// folivox::lib: the shell's start-up. The process entry, the assembly of the
// application on the framework builder, the generated context on its own
// thread, the setup step with its logged start-up steps, and AppState.
//
// Contract:
//  - Settings are read once, at start, from the FOLIVOX_* environment
//    variables; a malformed value is a start-up failure (exit status 101).
//  - run() registers, in this order: the command transport, the
//    "folivox-cover" scheme, setup, the web-view and menu handlers, the
//    plugins (single instance first, then deep link, dialogs, opener with
//    link interception, updater), the main-window gate. It then builds the
//    generated context on a thread with an 8 MiB stack, builds the
//    application and runs the event loop. Exit codes: the loop's code; 0 for
//    a second process that handed over; 101 for a fatal start-up failure.
//  - SIGINT and SIGTERM (main_entry installs their handlers) are exit
//    requests with code 0 that go through the normal exit sequence; one that
//    comes during start-up is acted on once the event loop runs.
//  - run_startup_step logs "app.startup.step_started", then
//    "app.startup.step_completed" or "app.startup.step_failed" (with the
//    error's display text) in module "app", each followed by a flush that
//    waits at most 2 s; it returns the operation's result untouched.
//  - setup runs once on the main thread; any error it returns ends the
//    process (the framework reports it, status 101). It registers, in order,
//    ExternalFiles, DiagnosticsService, the window states (hook), AppState.
//  - init_app_state sets the process-wide proxy policy once; a second call
//    in one process fails with NETWORK_ALREADY_INITIALIZED.
//  - Hooks are the seams through which the window, exit, second-instance,
//    menu, drop, deep-link and command code of other areas plugs in;
//    default_hooks() wires the program's. Every hook must be set: setup
//    fails the start (status 101) naming each one that is not.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "auth/auth.h"
#include "commands/commands.h"
#include "commands/native_error.h"
#include "config/config.h"
#include "framework/framework.h"
#include "lib/app_state.h"
#include "network/network.h"
#include "region/region.h"
#include "updates/updates.h"

namespace folivox::storage {
class StorageState;
}
namespace folivox::runtime {
class Runtime;
}

namespace folivox::lib {

using commands::NativeError;

// ---------------------------------------------------------------- settings

enum class BackendKind { kHeadless, kGtk };

struct Settings {
  BackendKind backend = BackendKind::kGtk;       // FOLIVOX_BACKEND
  std::string updater_public_key;                // FOLIVOX_UPDATE_PUBLIC_KEY
  region::RegionConfig region;                   // FOLIVOX_SERVICE_BASE
  auth::AuthSettings auth;                       // FOLIVOX_GUEST_SIGNING_KEY, FOLIVOX_WEB_ORIGINS
  std::string website_url;                       // FOLIVOX_WEBSITE_URL (the menu's "website")
  std::filesystem::path extra_ca_file;           // FOLIVOX_EXTRA_CA_FILE; empty: none
  // FOLIVOX_WEBVIEW_TRUSTED_CERT (tests only): the web view accepts this
  // certificate for the service base's host; empty: none.
  std::filesystem::path webview_trusted_cert;
  // FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS (tests only): host names, blank or
  // comma separated, that the web view accepts that certificate for as well
  // (a second loopback name of the test server).
  std::vector<std::string> webview_trusted_cert_hosts;
  std::string service_host;                      // the host of FOLIVOX_SERVICE_BASE
  // FOLIVOX_OBJECT_STORAGE_ORIGINS: where the page uploads parts and reads
  // book files; only the web view's CORS allow-list uses them.
  std::vector<std::string> object_storage_origins;
  // FOLIVOX_SPEECH_ORIGINS: the speech service's token hosts, for the
  // allow-list as well.
  std::vector<std::string> speech_origins;
  // FOLIVOX_STATIC_HOST: the static-file host the page fetches fonts from
  // (empty: none); FOLIVOX_WEB_FONT_ORIGINS: the web-font style sheets' and
  // faces' origins. Both only for the allow-list.
  std::string static_host;
  std::vector<std::string> web_font_origins;
};

// Looks one variable up; none when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// The error names the variable and what is wrong with it.
std::expected<Settings, std::string> read_settings(const Environment& environment);

// The secret settings as ("NAME", value) pairs, the unset ones left out.
std::vector<std::pair<std::string, std::string>> secret_settings(const Settings& settings);
// Takes the secret settings out of the process environment; before any
// other thread runs.
void unset_secret_settings();

// --------------------------------------------------------------- app state

// Builds AppState for the data directory inside "app_state.initialize"; runs
// the steps "network.initialize" and "region.initialize".
std::expected<std::shared_ptr<AppState>, NativeError> init_app_state(const std::filesystem::path& data_dir,
                                                                      const Settings& settings,
                                                                      network::ProxyPolicy& policy,
                                                                      region::ServiceRegionOnce& region_once);

// ----------------------------------------------------------- start-up steps

namespace detail {
void step_started(std::string_view stage) noexcept;
void step_completed(std::string_view stage) noexcept;
void step_failed(std::string_view stage, std::string_view error) noexcept;

inline std::string_view display_text(const NativeError& error) { return error.message; }
inline std::string_view display_text(const framework::Error& error) { return error.message; }
inline std::string_view display_text(std::string_view error) { return error; }

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

template <class Operation>
auto run_startup_step(std::string_view stage, Operation&& operation) -> std::invoke_result_t<Operation&> {
  using Result = std::invoke_result_t<Operation&>;
  detail::step_started(stage);
  if constexpr (std::is_void_v<Result>) {
    operation();
    detail::step_completed(stage);
  } else {
    Result result = operation();
    if constexpr (detail::is_expected<Result>::value) {
      if (result) {
        detail::step_completed(stage);
      } else {
        detail::step_failed(stage, detail::display_text(result.error()));
      }
    } else {
      detail::step_completed(stage);
    }
    return result;
  }
}

// ------------------------------------------------------------------- hooks

struct Hooks {
  // Registers the window-reveal and reader-expansion states.
  std::function<void(const framework::AppHandle&)> register_window_states;
  // The start-up splash script for the main frame; empty: none.
  std::function<std::string()> splash_script;
  std::function<void(const framework::AppHandle&, const framework::Window&)> reset_startup_state;
  std::function<void(const framework::AppHandle&, const framework::Window&, const std::filesystem::path& data_dir)>
      restore_window_size;
  std::function<void(const framework::AppHandle&, const framework::Window&)> spawn_reveal_timeout;
  // Links that arrive while running (the JSON array text of the plugin).
  std::function<void(const framework::AppHandle&, std::string payload)> on_deep_link;
  // Starts the sign-in callback task for a link present at start.
  std::function<void(const framework::AppHandle&, std::string link)> spawn_auth_callback;
  framework::SingleInstancePlugin::Callback on_second_instance;
  // Every web-view event (drags over, drops) of every web view.
  std::function<void(const framework::AppHandle&, const framework::Webview&, const framework::WebviewEvent&)>
      handle_webview_drag_drop;
  framework::MenuEventHandler on_menu_event;
  framework::RunEventHandler on_run_event;
  // Adds the application commands to the table.
  std::function<void(commands::CommandTable&)> register_commands;
};

// The program's hooks: the window, exit, second-instance, deep-link, drop
// and menu code of desktop_window and desktop_menu, and their commands.
// Sign-in callbacks are kept until sign-in takes them over. `runtime` must
// outlive the application.
Hooks default_hooks(runtime::Runtime& runtime, const Settings& settings);
using HookFactory = std::function<Hooks(runtime::Runtime& runtime, const Settings& settings)>;

// The names of the hooks left unset, in declaration order.
std::vector<std::string_view> unset_hooks(const Hooks& hooks);

// --------------------------------------------------------- generated context

// The framework's context from the generated configuration and the asset
// table (which must outlive the context).
std::expected<framework::Context, std::string> generate_framework_context(const assets::AssetTable& table,
                                                                          config::ContextInputs inputs);

// The same on a thread with an 8 MiB stack. The errors are the fatal texts:
// "unable to create thread with 8MiB stack: ..." or the context's failure.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "gen-app-context";
std::expected<framework::Context, std::string> generate_context_on_thread(const assets::AssetTable& table,
                                                                          config::ContextInputs inputs);

// The app origin served from an asset table (which must outlive the
// provider) with the configuration's policy.
std::shared_ptr<const framework::AssetProvider> asset_provider(const assets::AssetTable& table,
                                                               config::SecurityConfig security);

// ------------------------------------------------------------------- setup

inline constexpr std::string_view kNoProxyServer = "--no-proxy-server";
inline constexpr std::string_view kFallbackBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
inline constexpr framework::Rgba kLightBackground{239, 239, 239, 255};
inline constexpr framework::Rgba kDarkBackground{30, 30, 30, 255};
inline constexpr std::string_view kMissingMainWindow = "main window configuration is missing";

// The main web view's browser arguments for this run.
std::optional<std::string> browser_arguments_for(const std::optional<std::string>& configured,
                                                 bool ignore_system_proxy);

// The origins the page calls directly, for the main web view's CORS
// allow-list: the resolved service base, the web-application origins and the
// origins of the region's speech endpoints, once each, in that order. The one
// place where this list is made: object storage and the static host go here
// too.
std::vector<std::string> page_cors_allowlist(const Settings& settings, const region::ServiceRegion& region);

// The hosts the web view accepts FOLIVOX_WEBVIEW_TRUSTED_CERT for: the
// service base's, then those of FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS, once
// each; none without that certificate.
std::vector<std::string> webview_trusted_hosts(const Settings& settings);

// The book paths of the command line, relative ones joined to `cwd`.
std::vector<std::filesystem::path> launch_book_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd);

// The window configuration "main" as setup builds it.
framework::WindowConfig main_window_config(framework::WindowConfig configured, bool ignore_system_proxy,
                                           const Hooks& hooks);

// The new-window handler of the main web view: refuses every request.
bool deny_new_window(std::string_view url);

framework::Result<> apply_dark_background(const framework::Window& window);

struct SetupOptions {
  Settings settings;
  Hooks hooks;
  network::ProxyPolicy* proxy_policy = &network::proxy_policy();
  region::ServiceRegionOnce* region_once = &region::process_region_once();
  // The data directory; none: the XDG one (storage::app_data_dir()).
  std::optional<std::filesystem::path> data_dir;
};

std::expected<void, std::string> setup(framework::AppHandle& app, const SetupOptions& options);

// --------------------------------------------------------------- assembly

// Registers everything of the process start on a new builder, in order. The
// dispatcher's runtime must outlive the application built from it.
framework::Builder assemble(std::shared_ptr<const SetupOptions> options, runtime::Runtime& runtime);

// Assembles, generates the context from `assets` on its thread, builds on
// `backend` and runs the event loop; returns the process's exit code.
int run(const Settings& settings, std::unique_ptr<framework::Backend> backend, const assets::AssetTable& assets,
        const HookFactory& make_hooks = default_hooks);

// The process entry: signals, settings, backend (FOLIVOX_BACKEND), run with
// the hooks of `make_hooks`.
int main_entry(int argc, char** argv, const assets::AssetTable& assets,
               const HookFactory& make_hooks = default_hooks);

}  // namespace folivox::lib
