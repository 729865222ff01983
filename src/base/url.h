// URLs, read through libcurl's URL parser.
//
// Contract:
//  - parse_url reads an absolute URL with any scheme (custom ones such as
//    "folivox-app://localhost/x" included) and an authority. The path comes
//    back as written (no dot segments removed, nothing decoded; "/" when
//    empty); query and fragment without their "?" / "#", none when absent.
//    The scheme is lower-case; the host is as written. Text curl refuses
//    (no scheme, blanks or controls, a bad port...) is an error.
//  - Url::origin() is "scheme://host[:port]" in lower case, the port left
//    out when it is the scheme's default (80 for http and ws, 443 for https and
//    wss).
//  - resolve_url resolves `reference` (absolute, or a path, query or
//    fragment) against the absolute `base` as curl does and writes the whole
//    URL; the error is curl's text.
//  - url_scheme answers the lower-case scheme of text that starts with
//    "scheme:" (a letter, then letters, digits, "+", "-", "."), or none; it
//    reads nothing after the colon, so it also fits "mailto:x" forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace folivox::base {

struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // only when written
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool has_userinfo = false;

  std::string origin() const;
};

std::expected<Url, std::string> parse_url(std::string_view text);
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);
std::optional<std::string> url_scheme(std::string_view text);

}  // namespace folivox::base
