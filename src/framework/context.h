// folivox::framework what build() applies: window configurations, the
// allow-list of page operations, the embedded front end and the package.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/basics.h"
#include "framework/schemes.h"

namespace folivox::framework {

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
  // A test server's certificate (PEM file) accepted for these hosts only.
  std::filesystem::path trusted_certificate;
  std::vector<std::string> trusted_certificate_hosts;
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
  // Variables the program took out of its environment at start ("NAME",
  // value); a restart hands them to the new process again.
  std::vector<std::pair<std::string, std::string>> restart_environment;
};

}  // namespace folivox::framework
