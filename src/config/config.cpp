/*
 * Builds the application's Context from compiled-in constants and two inputs, the updater key and
 * the media origins. generate_context drives the work: small builders supply the window, the two
 * content policies and the allow list, and the parsers turn the address and version constants into
 * structured values. Errors travel as strings in std::expected, and the first one ends the build.
 * The lookup functions hand out pointers into the finished data, and the search for a grant relies
 * on the order in which the allow list was sorted.
 */
#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/url.h"

namespace folivox::config {
namespace {

// PackageInfo holds string views for these three, not copies. They point at literals, which live
// as long as the program, so a Context can be moved about freely.
constexpr std::string_view kAuthors = "Folivox Team";
constexpr std::string_view kDescription = "Folivox desktop reader";
constexpr std::string_view kPackageName = "folivox-pc";

// Made of string views so that the table below can be a compile-time constant; make_policy copies
// the rows into a map whose values can be extended.
struct Directive {
  std::string_view name;
  std::string_view sources;
};

// Commands travel through the web view's script-message handler, which no
// policy governs, so connect-src needs no IPC sources. No remote script may
// run in the privileged page: script-src stays on the app's own files.
// Pictures and sound come from the app, local copies, or the configured
// service hosts added at start: an address written into a service answer
// must not learn who reads what, and when.
constexpr Directive kPolicy[] = {
    {"base-uri", "'self'"},
    {"connect-src", "'self' https: wss: blob: data:"},
    {"default-src", "'self'"},
    {"font-src", "'self' blob: data: https:"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'self'"},
    {"frame-src", "'self' blob:"},
    {"img-src", "'self' blob: data:"},
    {"media-src", "'self' blob: data:"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"script-src-attr", "'none'"},
    {"style-src", "'self' 'unsafe-inline' blob: https:"},
    {"worker-src", "'self' blob:"},
};

constexpr std::string_view kDevConnectExtra = " http://localhost:* http://127.0.0.1:* ws:";
constexpr std::string_view kDevScriptExtra = " 'unsafe-inline'";

// Empty text is not a number here. Comparing characters directly keeps the answer independent of
// the locale and avoids passing a negative char to isdigit.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks dot-separated parts of ASCII letters, digits and hyphens. "rc.1" splits into "rc" and "1"
// and passes; "rc..1" and "rc." each contain an empty part and fail.
bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    // After a trailing dot, start equals the length of the text. substr allows that position and
    // returns an empty part, which the next round refuses.
    start = dot + 1;
  }
}

// Refuses signs, blanks, empty text and leading zeros before converting: "0" and "10" pass, "01"
// does not.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) {
    return std::unexpected("invalid version number \"" + std::string(text) + "\"");
  }
  std::uint64_t value = 0;
  // With the digits already checked, what remains to fail is overflow: 18446744073709551616 does
  // not fit in 64 bits and gives an error rather than a wrapped value.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("version number out of range \"" + std::string(text) + "\"");
  }
  return value;
}

// emplace keeps the first entry for a name, so a second row for the same directive in kPolicy
// would be dropped silently. Appending below assumes that frame-ancestors has a row; otherwise the
// entry would start with a stray space.
CspPolicy make_policy() {
  CspPolicy policy;
  for (const Directive& directive : kPolicy) policy.emplace(directive.name, directive.sources);
  // The app origin spelled out too: a book frame's blob: document takes this
  // policy from the page, and WebKitGTK matches its 'self' against no
  // ancestor, so the frame was refused and left an opaque document.
  policy["frame-ancestors"] += " " + std::string(kAppOrigin);
  return policy;
}

// Starts from the normal policy and adds to it, so a change to kPolicy reaches development pages
// too.
CspPolicy make_dev_policy() {
  CspPolicy policy = make_policy();
  policy["connect-src"] += kDevConnectExtra;
  policy["script-src"] += kDevScriptExtra;
  return policy;
}

// Sets the fields that matter for the main window and leaves the others at the defaults in
// WindowConfig. The opening size of 1180 by 760 has to stay at or above the minimum of 800 by 600.
WindowConfig make_main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.create = false;
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.size = {1180, 760};
  window.min_size = LogicalSize{800, 600};
  window.center = true;
  window.visible = false;
  window.decorations = false;
  window.transparent = true;
  // The last value is alpha. At 0 the background paints nothing, which goes with transparent
  // above; an opaque colour would cover what should show through.
  window.background_color = {0, 0, 0, 0};
  window.shadow = true;
  window.drag_drop_enabled = true;
  window.origin = std::string(kAppOrigin);
  window.browser_arguments = std::string(kBrowserArguments);
  window.zoom_hotkeys_enabled = false;
  return window;
}

// Derives the lookup name from its two parts, so "window" and "close" give "window:close" and the
// three fields cannot disagree. The grant covers the main window and local pages; scope stays
// empty unless the caller sets it.
Grant local_grant(std::string_view group, std::string_view operation) {
  Grant grant;
  grant.group = std::string(group);
  grant.operation = std::string(operation);
  grant.name = grant.group + ":" + grant.operation;
  grant.windows = {std::string(kMainWindowLabel)};
  grant.origin = OriginKind::kLocal;
  return grant;
}

AllowList make_allow_list() {
  AllowList list;
  list.capability = std::string(kMainWindowLabel);
  // The framework's own operation names.
  list.grants = {
      local_grant("app", "version"),
      local_grant("event", "listen"),
      local_grant("event", "unlisten"),
      local_grant("opener", "open_url"),
      local_grant("webview", "set_zoom"),
      local_grant("window", "close"),
      local_grant("window", "is_focused"),
      local_grant("window", "is_fullscreen"),
      local_grant("window", "is_maximized"),
      local_grant("window", "minimize"),
      local_grant("window", "set_fullscreen"),
      local_grant("window", "set_theme"),
      local_grant("window", "start_dragging"),
      local_grant("window", "toggle_maximize"),
  };
  // AllowList::find does a binary search by name. Sorting here keeps it correct even when a new
  // grant is added to the list out of place.
  std::sort(list.grants.begin(), list.grants.end(),
            [](const Grant& a, const Grant& b) { return a.name < b.name; });
  // The 1 refers to the id of the UrlScope created below. Change both together, or find_scope will
  // return nullptr for this grant's scope.
  for (Grant& grant : list.grants) {
    if (grant.name == "opener:open_url") grant.scope = 1;
  }
  list.scopes = {UrlScope{1, {"https://*", "http://*"}, {}}};
  list.app_permissions = false;
  return list;
}

}  // namespace

// Writes the form that parse_semantic_version reads, leaving out the hyphen or plus sign when the
// part behind it is empty.
std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build_metadata.empty()) text += "+" + build_metadata;
  return text;
}

// Cuts from the right: build metadata, then pre-release, then the three numbers. "1.2.0-rc.1+5"
// gives build "5", pre-release "rc.1" and the rest "1.2.0".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // The plus sign must be handled before the hyphen, because build metadata may contain hyphens.
  // In "1.2.3+a-b", looking for the hyphen first would take "b" for a pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!is_identifier_list(build)) return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
    version.build_metadata = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Splitting at the first hyphen leaves later ones inside the pre-release: "1.0.0-a-b" gives
  // "a-b".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!is_identifier_list(pre)) return std::unexpected("invalid pre-release in \"" + std::string(text) + "\"");
    version.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }
  std::size_t first = rest.find('.');
  std::size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected("a version needs three numbers: \"" + std::string(text) + "\"");
  }
  auto major = parse_number(rest.substr(0, first));
  auto minor = parse_number(rest.substr(first + 1, second - first - 1));
  auto patch = parse_number(rest.substr(second + 1));
  // When several numbers are bad, the leftmost one is reported.
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string Url::origin() const {
  std::size_t end = text.find('/', scheme.size() + 3);
  return text.substr(0, end);
}

// base::parse_url splits the address; this function then narrows what is accepted to http and
// https, without user information and with a plain host. The original text is kept because
// origin() cuts its answer from it.
std::expected<Url, std::string> parse_url(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("invalid address \"" + std::string(text) + "\": " + std::string(why));
  };
  auto parsed = base::parse_url(text);
  if (!parsed) return fail(parsed.error());
  Url url;
  url.text = std::string(text);
  url.scheme = std::move(parsed->scheme);
  // The default port goes in first, and a port written in the address replaces it further down.
  // url.port is therefore never 0 in a returned value.
  if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  } else {
    return fail("not http or https");
  }
  if (parsed->has_userinfo) return fail("user information is not allowed");
  if (parsed->port) {
    if (*parsed->port == 0) return fail("bad port");
    url.port = *parsed->port;
  }
  // Host names and IPv4 addresses only: nothing a reader would misread.
  for (char c : parsed->host) {
    // Brackets, colons, percent signs and underscores fail this test, which rules out IPv6
    // literals and escaped host names.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return fail("bad host");
  }
  url.host = std::move(parsed->host);
  url.path = std::move(parsed->path);
  return url;
}

// The separator is written before every entry but the first, so none trails at the end. A
// directive without sources appears as its bare name: {"a": "x", "b": ""} becomes "a x; b".
std::string serialize_policy(const CspPolicy& policy) {
  std::string text;
  for (const auto& [name, sources] : policy) {
    if (!text.empty()) text += "; ";
    text += name;
    if (!sources.empty()) {
      text += ' ';
      text += sources;
    }
  }
  return text;
}

// Needs grants sorted by name, as make_allow_list leaves them. lower_bound stops at the first name
// not below the key, so equality still has to be checked. The pointer refers into the vector and
// ends with it or with a change that moves its elements.
const Grant* AllowList::find(std::string_view name) const {
  auto it = std::lower_bound(grants.begin(), grants.end(), name,
                             [](const Grant& grant, std::string_view key) { return grant.name < key; });
  return it != grants.end() && it->name == name ? &*it : nullptr;
}

// Scans in order because scopes, unlike grants, carry no sorting rule. An unknown id gives
// nullptr.
const UrlScope* AllowList::find_scope(int id) const {
  for (const UrlScope& scope : scopes) {
    if (scope.id == id) return &scope;
  }
  return nullptr;
}

// The result points into config, so config must outlive it; calling this with a temporary would
// leave the pointer dangling.
const WindowConfig* find_window(const Config& config, std::string_view label) {
  for (const WindowConfig& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// Takes its inputs by value so that the key can be moved out of them. Failure can come from the
// two parses, of the development address and of the version; the half-built context is then
// discarded.
std::expected<Context, std::string> generate_context(ContextInputs inputs) {
  Context context;
  Config& config = context.config;

  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  config.windows.push_back(make_main_window());

  config.security.csp = make_policy();
  config.security.dev_csp = make_dev_policy();
  // Both optionals must be filled before this loop dereferences them. Origins are joined on as
  // plain text, each behind a space, so an entry has to be one bare origin: a semicolon inside it
  // would start a new directive.
  for (CspPolicy* policy : {&*config.security.csp, &*config.security.dev_csp}) {
    for (const std::string& origin : inputs.media_origins) {
      (*policy)["img-src"] += " " + origin;
      (*policy)["media-src"] += " " + origin;
    }
  }
  // A nonce or hash in style-src would switch its 'unsafe-inline' off.
  config.security.unmodified_directives = {"style-src"};
  config.security.freeze_prototype = false;
  config.security.asset_protocol = {};
  // The same constant fills AllowList::capability, so the two names agree.
  config.security.capabilities = {std::string(kMainWindowLabel)};
  config.security.isolation = false;

  auto dev_url = parse_url(kDevServerUrl);
  if (!dev_url) return std::unexpected(dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = "../dist";

  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  config.plugins.deep_link.desktop_schemes = {std::string(kDeepLinkScheme)};
  config.plugins.updater.active = true;
  config.plugins.updater.dialog = false;
  config.plugins.updater.endpoints = {};
  config.plugins.updater.public_key = std::move(inputs.updater_public_key);
  config.plugins.updater.install_mode = InstallMode::kQuiet;

  // config.version above keeps the text, while the package gets the numbers: "1.1.0" becomes 1, 1
  // and 0. Both come from kVersion and so cannot drift apart.
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected(version.error());
  context.package.name = std::string(kProductName);
  context.package.version = std::move(*version);
  context.package.authors = kAuthors;
  context.package.description = kDescription;
  context.package.package_name = kPackageName;

  context.allow_list = make_allow_list();

  // The size has to match the pixel array: 16 by 16 pixels at 4 bytes each is 1024 bytes. Icon
  // holds a span, so the pixels are referred to and not copied.
  context.default_window_icon = Icon{16, 16, kDefaultWindowIcon};
  return context;
}

}  // namespace folivox::config
