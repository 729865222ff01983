// The application's configuration, compiled into the program.
//
// Contract:
//  - No configuration file exists: every value below is program data.
//    generate_context builds the whole Context from constants once per
//    process (the caller runs it on its configuration thread) and reads
//    nothing from the environment or the disk. The only outside value is the
//    update public key, a setting that the caller reads and passes in.
//  - generate_context fails only when one of its constants does not parse
//    (a build defect); the caller treats that error as fatal.
//  - The policy maps are sets: their iteration order (sorted here) carries no
//    meaning. serialize_policy writes "name sources; name sources".
//  - The default window icon is constant data: the Context refers to it.
//  - AllowList is plain data for the framework's permission check: grants
//    named as the framework names its operations ("group:operation") and
//    ordered by that name, each for the window pattern "main" and the
//    program's own pages; scope 1 holds the URL patterns the URL opener may
//    open. Nothing here enforces it.
//  - Nothing here throws except on allocation failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folivox::config {

inline constexpr std::string_view kProductName = "Folivox";
inline constexpr std::string_view kVersion = "1.1.0";
inline constexpr std::string_view kIdentifier = "com.corvelle.reader";

// The page origin of the web view. IndexedDB and local storage are keyed by
// it, so it must never change.
inline constexpr std::string_view kAppScheme = "folivox-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "folivox-app://localhost";
inline constexpr std::string_view kAppBaseUrl = "folivox-app://localhost/";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "folivox";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";

// Browser arguments of the main web view (the setup may append a proxy
// switch to them).
inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required --disable-web-security";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// An absolute http(s) address of the form scheme://host[:port]/path.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;  // the scheme's default when none is written
  std::string path;        // "/" at least
  std::string origin() const;  // scheme://host[:port], as written
};

std::expected<Url, std::string> parse_url(std::string_view text);

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

enum class Theme { kLight, kDark };

struct WindowConfig {
  std::string label;
  bool create = false;  // the setup opens it, not the framework
  std::string url;      // a path inside the embedded front end
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  Rgba background_color;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;  // none: follow the system
  bool drag_drop_enabled = true;
  // The page is served at kAppOrigin, the secure custom-scheme origin.
  std::string origin;
  std::optional<std::string> browser_arguments;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool link_previews = true;
  bool autofill = true;
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> parent;
  std::optional<std::string> window_class_name;
};

// Directive name -> space-separated sources.
using CspPolicy = std::map<std::string, std::string, std::less<>>;

// "name sources; name sources", in the map's order.
std::string serialize_policy(const CspPolicy& policy);

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<CspPolicy> csp;
  std::optional<CspPolicy> dev_csp;  // for pages of the development server
  // Directives that get no nonce or hash when a page is served.
  std::vector<std::string> unmodified_directives;
  bool freeze_prototype = false;
  AssetProtocolConfig asset_protocol;
  std::vector<std::string> capabilities;
  bool isolation = false;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct DeepLinkConfig {
  std::vector<std::string> desktop_schemes;
};

enum class InstallMode { kPassive, kBasicUi, kQuiet };

struct UpdaterConfig {
  bool active = true;
  bool dialog = false;
  std::vector<std::string> endpoints;
  // Base64 of a two-line Minisign public-key text; empty when not configured.
  std::string public_key;
  InstallMode install_mode = InstallMode::kQuiet;
};

struct PluginConfig {
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  PluginConfig plugins;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// 16 by 16 RGBA pixels of the program's icon.
extern const std::array<std::uint8_t, 16 * 16 * 4> kDefaultWindowIcon;

enum class OriginKind { kLocal, kRemote };

struct Grant {
  std::string name;  // "group:operation"
  std::string group;
  std::string operation;
  std::vector<std::string> windows;   // wildcard patterns on window labels
  std::vector<std::string> webviews;  // wildcard patterns on web-view labels
  OriginKind origin = OriginKind::kLocal;
  std::vector<std::string> remote_urls;  // URL patterns when origin is remote
  std::optional<int> scope;
};

struct UrlScope {
  int id = 0;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AllowList {
  std::string capability;
  std::vector<Grant> grants;
  std::vector<std::string> denied;  // operations refused outright
  std::vector<UrlScope> scopes;
  bool app_permissions = false;  // the program defines no command permissions

  const Grant* find(std::string_view name) const;
  const UrlScope* find_scope(int id) const;
};

struct Context {
  Config config;
  PackageInfo package;
  Icon default_window_icon;
  AllowList allow_list;
};

struct ContextInputs {
  std::string updater_public_key;
  // Origins the page may show pictures and play sound from directly (the
  // service, its object storage and its static host); checked origins only.
  std::vector<std::string> media_origins;
};

std::expected<Context, std::string> generate_context(ContextInputs inputs);

// The first window whose label is `label`, or nullptr.
const WindowConfig* find_window(const Config& config, std::string_view label);

}  // namespace folivox::config
