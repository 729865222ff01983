/*
 * Splits and resolves URLs, leaving most of the grammar to libcurl's URL API. parse_url checks the
 * slashes itself, loads the text into a CURLU handle, fetches the parts through part() and fills a
 * Url once all came back without error; origin() relies on the lower-cased scheme set there.
 * resolve_url uses a handle of its own with other flags, and url_scheme needs none.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "base/text.h"

namespace folivox::base {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Owns a string libcurl allocated, which must go back through curl_free; null is fine there, as
// after a failed curl_url_get.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The part, none when the URL has no such part; any other failure is an error.
std::expected<std::optional<std::string>, CURLUcode> part(CURLU* handle, CURLUPart which) {
  CurlText value;
  const CURLUcode code = curl_url_get(handle, which, &value.text, 0);
  if (code == CURLUE_OK) return std::optional<std::string>(value.text);
  // A missing scheme or host is not listed, so it reaches the caller as an error, not as an empty
  // part.
  if (code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD || code == CURLUE_NO_OPTIONS ||
      code == CURLUE_NO_PORT || code == CURLUE_NO_QUERY || code == CURLUE_NO_FRAGMENT) {
    return std::optional<std::string>();
  }
  return std::unexpected(code);
}

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + ascii_lower(host);
  const bool default_port = ((scheme == "http" || scheme == "ws") && port == 80) ||
                            ((scheme == "https" || scheme == "wss") && port == 443);
  // Without a port default_port is false, hence the separate test on port. https with 443 adds
  // nothing, with 8443 it adds ":8443".
  if (port && !default_port) out += ":" + std::to_string(*port);
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // curl also takes "scheme:/x" and "scheme:///x"; an authority must follow
  // exactly two slashes.
  const std::size_t colon = text.find(':');
  // The order of the tests keeps substr in range: colon + 3 is reached only once "//" is known to
  // fill the two places before it.
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//" || text.substr(colon + 3, 1) == "/") {
    return std::unexpected(std::string("URL has no authority"));
  }
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  const std::string owned(text);
  // Accepts schemes this libcurl cannot transfer, and keeps "/a/../b" as written instead of
  // folding it to "/b".
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags); code != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  Url url;
  auto fail = [](CURLUcode code) { return std::unexpected(std::string(curl_url_strerror(code))); };
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  auto port = part(handle.get(), CURLUPART_PORT);
  auto path = part(handle.get(), CURLUPART_PATH);
  auto query = part(handle.get(), CURLUPART_QUERY);
  auto fragment = part(handle.get(), CURLUPART_FRAGMENT);
  auto user = part(handle.get(), CURLUPART_USER);
  auto password = part(handle.get(), CURLUPART_PASSWORD);
  for (const auto* got : {&scheme, &host, &port, &path, &query, &fragment, &user, &password}) {
    if (!*got) return fail(got->error());
  }
  if (!*scheme || !*host || host->value().empty()) return std::unexpected(std::string("URL has no host"));
  url.scheme = ascii_lower(**scheme);
  url.host = std::move(**host);
  if (*port) {
    unsigned value = 0;
    const std::string& digits = **port;
    // from_chars stops at the first non-digit, so end must be the end of the text. The range test
    // comes before the narrowing cast, which would turn 65616 into 80.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      return std::unexpected(std::string("URL has a bad port"));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path = path->value_or("/");
  url.query = std::move(*query);
  url.fragment = std::move(*fragment);
  url.has_userinfo = user->has_value() || password->has_value();
  return url;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // The second curl_url_set on a loaded handle resolves a relative reference against it: base path
  // "/a/b" with "../c" gives "/c". An absolute reference replaces the base.
  for (const std::string part : {std::string(base), std::string(reference)}) {
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, part.c_str(), 0); code != CURLUE_OK) {
      return std::unexpected(std::string(curl_url_strerror(code)));
    }
  }
  CurlText text;
  if (const CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &text.text, 0); code != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  return std::string(text.text);
}

// Needs no "//" after the colon, unlike parse_url: "MAILTO:x" gives "mailto", while ":x" and
// "1a:x" give none.
std::optional<std::string> url_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  }
  return ascii_lower(text.substr(0, colon));
}

}  // namespace folivox::base
