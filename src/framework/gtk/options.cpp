/*
 * Turns browser arguments, environment values, URI lists, theme settings and URLs into small typed
 * answers for the rest of the backend. Apart from from_process, which reads the environment and
 * the user database, each result depends on the arguments alone. Input that does not qualify is
 * skipped or answered with nullopt, false or a default, and no error is reported.
 */
#include "framework/gtk/options.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "base/url.h"
#include "framework/core.h"

namespace folivox::framework::gtk {
namespace {

// Takes plain char and ignores the locale, so bytes above 127 in UTF-8 text are never taken for
// spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unset, empty and relative values all count as absent, which lets webview_data_dir move on to its
// next source.
std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

// Splits at whitespace and compares whole words, so "--no-proxy-server=1" sets nothing. Quotes
// have no special meaning.
WebviewOptions parse_browser_arguments(std::string_view arguments) {
  WebviewOptions options;
  std::size_t pos = 0;
  while (pos < arguments.size()) {
    while (pos < arguments.size() && is_space(arguments[pos])) ++pos;
    std::size_t end = pos;
    while (end < arguments.size() && !is_space(arguments[end])) ++end;
    // Empty after trailing whitespace, which matches no switch.
    std::string_view piece = arguments.substr(pos, end - pos);
    pos = end;
    if (piece == "--autoplay-policy=no-user-gesture-required") {
      options.autoplay_without_gesture = true;
    } else if (piece == "--no-proxy-server") {
      options.no_proxy = true;
    }
  }
  return options;
}

DataDirEnvironment DataDirEnvironment::from_process() {
  DataDirEnvironment env;
  if (const char* value = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = value;
  // A HOME that is unset or relative gives way to the home directory in the user database.
  // XDG_DATA_HOME is copied as it is, since webview_data_dir checks it.
  if (const char* value = std::getenv("HOME"); value && *value == '/') {
    env.home = value;
  } else if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    env.home = entry->pw_dir;
  }
  return env;
}

std::optional<std::filesystem::path> webview_data_dir(std::string_view identifier, const DataDirEnvironment& env) {
  std::string name(identifier);
  // The identifier must be a single path component: a slash or ".." would lead out of the base
  // directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::optional<std::filesystem::path> base = absolute(env.xdg_data_home);
  if (!base) {
    auto home = absolute(env.home);
    if (!home) return std::nullopt;
    // With home "/home/u" and identifier "demo" the result is /home/u/.local/share/demo/webview.
    // Nothing is created on disk here.
    base = *home / ".local/share";
  }
  return *base / name / "webview";
}

std::vector<std::string> file_paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Moved on before any continue below, so a skipped line cannot stall the loop.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || is_space(line.back()))) line.remove_suffix(1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!base::ascii_istarts_with(line, "file:")) continue;
    std::string_view rest = line.substr(5);
    std::string_view path;
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view host = rest.substr(0, slash);
      // A file on another host has no local path.
      if (!host.empty() && !base::ascii_iequal(host, "localhost")) continue;
      path = rest.substr(slash);
    } else if (rest.starts_with("/")) {
      // The short form without a host, such as "file:/tmp/a".
      path = rest;
    } else {
      continue;
    }
    // Cut before decoding, so an escaped "%23" or "%3F" stays part of the file name.
    std::size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    // A NUL or a "/" hidden in an escape would change what the path names.
    auto decoded = base::percent_decode(path, {.refuse_nul_and_slash = true});
    if (!decoded || decoded->empty()) continue;
    paths.push_back(std::move(*decoded));
  }
  return paths;
}

std::optional<Theme> parse_theme_override(const char* value) {
  if (!value) return std::nullopt;
  if (base::ascii_iequal(value, "dark")) return Theme::Dark;
  if (base::ascii_iequal(value, "light")) return Theme::Light;
  return std::nullopt;
}

std::optional<Theme> theme_from_portal(std::uint32_t color_scheme) {
  if (color_scheme == 1) return Theme::Dark;
  if (color_scheme == 2) return Theme::Light;
  return std::nullopt;
}

Theme theme_from_gtk(bool prefer_dark, std::string_view theme_name) {
  if (prefer_dark) return Theme::Dark;
  for (std::string_view suffix : {"-dark", ":dark", "_dark"}) {
    // The length check comes first because the subtraction would wrap around for a name shorter
    // than the suffix. "Adwaita-dark" matches "-dark".
    if (theme_name.size() >= suffix.size() && base::ascii_iequal(theme_name.substr(theme_name.size() - suffix.size()), suffix)) {
      return Theme::Dark;
    }
  }
  return Theme::Light;
}

bool subframe_url_allowed(std::string_view url) {
  auto starts = [url](std::string_view prefix) { return base::ascii_istarts_with(url, prefix); };
  if (detail::origin_of(url) == kAppOrigin) return true;
  // The slash after the origin keeps out a longer host that merely begins with the same text.
  if (starts(std::string("blob:") + std::string(kAppOrigin) + "/")) return true;
  if (starts("data:image/")) return true;
  // Compared exactly, so "about:blank#x" is refused, unlike the prefixes above, which ignore case.
  return url == "about:srcdoc" || url == "about:blank";
}

std::vector<std::string> cors_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> patterns;
  for (const auto& origin : origins) {
    std::string_view text = origin;
    while (text.ends_with('/')) text.remove_suffix(1);
    const auto url = base::parse_url(text);
    if (!url || (url->scheme != "https" && url->scheme != "http")) continue;
    if (url->has_userinfo || url->path != "/" || url->query || url->fragment) continue;
    // A "*" in the host would act as a wildcard and admit hosts nobody listed.
    if (url->host.empty() || url->host.find('*') != std::string::npos) continue;
    // WebKit matches a pattern's host against the URL's host alone, so a
    // pattern that names a port matches nothing; the pattern admits every
    // port of the host.
    std::string pattern = url->scheme + "://" + base::ascii_lower(url->host) + "/*";
    // Origins that differ only in port give the same pattern, which is kept once.
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

// Every condition must hold, and a request is judged as a whole: audio together with video is
// refused, not reduced to audio.
bool allow_media_request(const MediaRequest& request) {
  if (request.webview_label != kMainLabel) return false;
  // The label alone is not enough, because it says nothing about which page the view shows now.
  if (detail::origin_of(request.page_url) != kAppOrigin) return false;
  // Cloned voices record in the page; camera and screen are never needed.
  return request.audio && !request.video && !request.display;
}

}  // namespace folivox::framework::gtk
