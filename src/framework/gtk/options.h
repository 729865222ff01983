// Decisions of the GTK backend that need no display: browser arguments,
// the web-view data directory, dropped URI lists, theme sources, media
// permissions. Kept apart so that tests link no GTK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.h"

namespace folivox::framework::gtk {

// What the configured browser arguments mean for a WebKit web view. The
// vendor feature switches ("--disable-features=...") have no WebKit
// counterpart and are ignored, and so is "--disable-web-security": without
// web security every frame, sandboxed or not, could reach the app's page.
struct WebviewOptions {
  bool autoplay_without_gesture = false;  // --autoplay-policy=no-user-gesture-required
  bool no_proxy = false;                // --no-proxy-server
};
WebviewOptions parse_browser_arguments(std::string_view arguments);

struct DataDirEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  static DataDirEnvironment from_process();
};
// <XDG data home>/<identifier>/webview: IndexedDB, local storage and the
// cache of the pages live there and survive restarts. None when no absolute
// base directory is known.
std::optional<std::filesystem::path> webview_data_dir(std::string_view identifier, const DataDirEnvironment& env);

// The local file paths of a text/uri-list (RFC 2483): file URIs with an
// empty or "localhost" host, percent-decoded; anything else is skipped.
std::vector<std::string> file_paths_from_uri_list(std::string_view text);

// FOLIVOX_SYSTEM_THEME: "light" or "dark" (any case); anything else: none.
std::optional<Theme> parse_theme_override(const char* value);
// org.freedesktop.appearance color-scheme: 1 dark, 2 light, 0 no preference.
std::optional<Theme> theme_from_portal(std::uint32_t color_scheme);
// GTK settings: the dark preference, or a theme name with a dark variant.
Theme theme_from_gtk(bool prefer_dark, std::string_view theme_name);

// What a subframe of the main web view may load: the app origin, the
// app's blob: URLs, data: images, about:srcdoc and about:blank.
bool subframe_url_allowed(std::string_view url);

// The web view's CORS allow-list patterns ("https://host/*", without the
// port, which WebKit would never match) for origins; anything that is not a
// plain http(s) origin is left out.
std::vector<std::string> cors_patterns(const std::vector<std::string>& origins);

// A media request of the main web view's own page: only the microphone.
struct MediaRequest {
  std::string_view webview_label;
  std::string_view page_url;  // the web view's current address
  bool audio = false;
  bool video = false;
  bool display = false;
};
bool allow_media_request(const MediaRequest& request);

}  // namespace folivox::framework::gtk
