/*
 * Runs the application's startup: it queues books named on the command line, initializes the
 * shared state, builds the main window and connects deep links. The functions before setup compute
 * window settings mostly from plain values, so they can be tested without a running application.
 * setup calls them between its own steps, because the window configuration needs the proxy policy
 * and the region, which are settled by the state step. The first step that fails ends the start
 * with an error text, and a failed state or window step is also logged and shown in a dialog.
 */
#include <algorithm>

#include "base/url.h"
#include "diagnostics/diagnostics.h"
#include "external_files/external_files.h"
#include "lib/lib.h"
#include "storage/directories.h"
#include "updates/updates.h"

namespace folivox::lib {
namespace {

// Unicode White_Space, as the browser-argument splitting needs it.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; a bad byte counts as one non-space unit.
char32_t decode(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the sequence length. For example, 0xe3 shifted right by 4
  // is 0xe, so three bytes are expected. Zero marks a byte that cannot start a sequence.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xfffd;
  }
  // The mask drops the length bits. For three bytes 0xff >> 4 is 0x0f, so 0xe3 leaves 3, and two
  // following 0x80 bytes shift that up to 0x3000, the ideographic space.
  char32_t cp = length == 1 ? lead : lead & (0xff >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) {
      // Step over the lead byte only, so the byte that broke the sequence is decoded afresh and a
      // space there still separates pieces.
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (next & 0x3f);
  }
  i += length;
  return cp;
}

// Compares whole pieces between white space, so --no-proxy-server=1 does not count as
// --no-proxy-server. Two spaces in a row give an empty piece, which matches only an empty wanted.
bool has_piece(std::string_view text, std::string_view wanted) {
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < text.size()) {
    // decode moves i past the character, which may be several bytes long, so its first byte is
    // kept here as the end of the piece before it.
    std::size_t at = i;
    if (is_white_space(decode(text, i))) {
      if (text.substr(start, at - start) == wanted) return true;
      start = i;
    }
  }
  // The last piece has no space after it. After a trailing space start equals the size, for which
  // substr gives an empty view.
  return text.substr(start) == wanted;
}

// Without a window nothing else would tell the user why the program is
// gone: the data folder and the reason, before the start ends.
void tell_start_failure(framework::AppHandle& app, const std::filesystem::path& data_dir, std::string_view reason) {
  // Logged first, so the reason is recorded even when there is no dialog plugin and the function
  // returns early.
  diagnostics::log_event(diagnostics::LogLevel::error, "app", "app.startup.stopped", std::nullopt,
                         nlohmann::json{{"dataDir", data_dir.string()}, {"error", reason}});
  auto* dialogs = app.plugin<framework::DialogPlugin>();
  if (!dialogs) return;
  framework::MessageDialog dialog;
  dialog.kind = framework::MessageDialog::Kind::Error;
  dialog.title = "Folivox could not start";
  dialog.message = "Folivox could not start with its data folder\n" + data_dir.string() + "\n\n" + std::string(reason);
  (void)dialogs->run_message(dialog);
}

}  // namespace

// Returns the configured arguments untouched, nullopt included, unless the proxy is to be ignored.
// In that case an unset value starts from the fallback arguments, while a set but empty string
// yields just the switch.
std::optional<std::string> browser_arguments_for(const std::optional<std::string>& configured,
                                                 bool ignore_system_proxy) {
  if (!ignore_system_proxy) return configured;
  std::string arguments = configured ? *configured : std::string(kFallbackBrowserArguments);
  if (!has_piece(arguments, kNoProxyServer)) {
    if (!arguments.empty()) arguments += ' ';
    arguments += kNoProxyServer;
  }
  return arguments;
}

std::vector<std::string> page_cors_allowlist(const Settings& settings, const region::ServiceRegion& region) {
  std::vector<std::string> origins;
  // Keeps the first occurrence, so the order of the add calls below is the order of the list.
  // Empty origins, such as an unset static host, are dropped.
  auto add = [&](const std::string& origin) {
    if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(origin);
  };
  add(region.base);
  for (const auto& origin : settings.auth.web_origins) add(origin);
  for (const auto& origin : settings.object_storage_origins) add(origin);
  for (const auto& origin : settings.speech_origins) add(origin);
  add(settings.static_host);
  for (const auto& origin : settings.web_font_origins) add(origin);
  // The page fetches speech tokens from the https origin of each wss endpoint.
  for (const auto& endpoint : region.tts_endpoints) {
    auto url = base::parse_url(endpoint);
    if (!url || url->scheme != "wss") continue;
    // The scheme has to change before origin() is called, because the origin must be the https
    // one. Both schemes default to port 443, so an endpoint that spells it out gives the same
    // origin as one that does not.
    url->scheme = "https";
    add(url->origin());
  }
  return origins;
}

std::vector<std::string> webview_trusted_hosts(const Settings& settings) {
  std::vector<std::string> hosts;
  // Without a certificate no host gets an exception, whatever names are configured.
  if (settings.webview_trusted_cert.empty()) return hosts;
  auto add = [&](const std::string& host) {
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  };
  add(settings.service_host);
  for (const auto& host : settings.webview_trusted_cert_hosts) add(host);
  return hosts;
}

std::vector<std::filesystem::path> launch_book_paths(const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> paths;
  std::size_t position = 0;
  while (auto arg = external_files::next_launch_book_arg(args, position)) {
    std::filesystem::path path(*arg);
    // An absolute path or an empty cwd leaves the path as given. Otherwise book.epub started in
    // /Work becomes /Work/book.epub.
    paths.push_back(path.is_absolute() || cwd.empty() ? path : cwd / path);
  }
  return paths;
}

bool deny_new_window(std::string_view) { return false; }

framework::WindowConfig main_window_config(framework::WindowConfig configured, bool ignore_system_proxy,
                                           const Hooks& hooks) {
  configured.browser_arguments = browser_arguments_for(configured.browser_arguments, ignore_system_proxy);
  // The splash goes after the scripts already configured, and an empty script adds no entry.
  if (hooks.splash_script) {
    if (std::string script = hooks.splash_script(); !script.empty()) configured.init_scripts.push_back(std::move(script));
  }
  configured.new_window_handler = deny_new_window;
  configured.transparent = false;
  configured.background_color = kLightBackground;
  configured.webview_background_color = kLightBackground;
  return configured;
}

framework::Result<> apply_dark_background(const framework::Window& window) {
  // The window and its web view hold separate colors. If the window refuses, the web view is left
  // unchanged.
  if (auto set = window.set_background_color(kDarkBackground); !set) return set;
  return window.webview().set_background_color(kDarkBackground);
}

// Both proxy_policy and region_once must be set, as they are dereferenced without a check.
// data_dir is optional and falls back to the platform's application folder.
std::expected<void, std::string> setup(framework::AppHandle& app, const SetupOptions& options) {
  const Hooks& hooks = options.hooks;
  // A hook left out would be a feature silently missing from the program.
  if (auto unset = unset_hooks(hooks); !unset.empty()) {
    std::string text = "hooks not set: ";
    for (std::size_t i = 0; i < unset.size(); ++i) (text += i ? ", " : "") += unset[i];
    return std::unexpected(std::move(text));
  }

  // Books named on the command line wait for the page; it drains the queue
  // itself once it runs, so no event is sent.
  auto files = std::make_shared<external_files::ExternalFiles>();
  external_files::enqueue_external_files(*files, launch_book_paths(app.args(), app.current_dir()),
                                         external_files::kSourceOpen);
  app.manage(files);

  diagnostics::setup_diagnostics(app);

  if (hooks.register_window_states) hooks.register_window_states(app);

  std::filesystem::path data_dir;
  if (options.data_dir) {
    data_dir = *options.data_dir;
  } else if (auto resolved = storage::app_data_dir()) {
    data_dir = std::move(*resolved);
  } else {
    return std::unexpected(resolved.error());
  }

  // Only the one instance that runs gets here, so no install is under way.
  updates::remove_stale_update_files(framework::program_file());

  // Before the region probe, the first client of the run.
  if (auto trusted = network::set_extra_trust(options.settings.extra_ca_file); !trusted) {
    return std::unexpected("FOLIVOX_EXTRA_CA_FILE: " + trusted.error());
  }
  auto state = run_startup_step("app_state.initialize",
                                [&] { return init_app_state(data_dir, options.settings, *options.proxy_policy, *options.region_once); });
  if (!state) {
    tell_start_failure(app, data_dir, state.error().message);
    return std::unexpected(state.error().message);
  }
  app.manage(*state);

  const framework::WindowConfig* configured = nullptr;
  for (const auto& window : app.context().windows) {
    if (window.label == framework::kMainLabel) {
      configured = &window;
      break;
    }
  }
  if (!configured) return std::unexpected(std::string(kMissingMainWindow));
  // Read after the state step, since init_app_state is handed the same policy object. A policy
  // without a value counts as not ignoring the proxy.
  bool ignore_proxy = options.proxy_policy->get().value_or(false);
  framework::WindowConfig config = main_window_config(*configured, ignore_proxy, hooks);
  config.cors_allowlist = page_cors_allowlist(options.settings, (*state)->region);
  config.trusted_certificate = options.settings.webview_trusted_cert;
  config.trusted_certificate_hosts = webview_trusted_hosts(options.settings);

  auto window = run_startup_step("window.build", [&] { return app.create_window(config); });
  if (!window) {
    tell_start_failure(app, data_dir, window.error().message);
    return std::unexpected(window.error().message);
  }

  // The configuration names no theme, so this is the system's at start.
  auto theme = window->theme();
  if (!theme) return std::unexpected(theme.error().message);
  if (*theme == framework::Theme::Dark) {
    // The window was built with the light background, so only a dark theme needs a change.
    if (auto dark = apply_dark_background(*window); !dark) return std::unexpected(dark.error().message);
  }

  if (hooks.reset_startup_state) hooks.reset_startup_state(app, *window);
  if (hooks.restore_window_size) hooks.restore_window_size(app, *window, data_dir);
  run_startup_step("menu.install", [] {});
  if (hooks.spawn_reveal_timeout) hooks.spawn_reveal_timeout(app, *window);

  if (auto* deep_link = app.plugin<framework::DeepLinkPlugin>()) {
    if (hooks.on_deep_link) {
      // Weak: the plugin is owned by the application it would keep alive.
      std::weak_ptr<framework::detail::AppCore> weak = app.core();
      deep_link->on_open_url([weak, handler = hooks.on_deep_link](std::string payload) {
        if (auto core = weak.lock()) handler(framework::AppHandle(std::move(core)), std::move(payload));
      });
    }
    // Links present at the start are fetched here, apart from the listener above. Only sign-in
    // callbacks are acted on; others are passed over.
    auto links = deep_link->get_current();
    if (links && *links && hooks.spawn_auth_callback) {
      for (const std::string& link : **links) {
        if (auth::is_auth_callback_url(link)) hooks.spawn_auth_callback(app, link);
      }
    }
  }
  return {};
}

}  // namespace folivox::lib
