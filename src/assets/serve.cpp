/*
 * Turns a request path into a complete response from the asset table. serve() reduces the path to
 * a clean key, tries four candidate keys in order, decompresses the first one found and sets its
 * content type. For an HTML page with a configured policy it then fills the nonce placeholders in
 * the body and adds those nonces and the page's hashes to a copy of the policy, so body and header
 * always belong together. Failures end in a short plain-text response with status 404 or 500.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "assets/assets.h"
#include "base/random.h"
#include "base/text.h"
#include "base/url.h"

namespace folivox::assets {
namespace {

std::string extension_of(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // Looks at the last path segment alone: "/a.b/noext" has no extension, and neither has "/.svg",
  // where the dot starts the name.
  if (dot == std::string_view::npos || dot == 0) return {};
  return base::ascii_lower(name.substr(dot + 1));
}

// 64 bits from the OS generator, or none: a page is never served with a
// guessable nonce.
std::optional<std::string> os_nonce() {
  std::uint64_t value = 0;
  if (!base::random_bytes(std::as_writable_bytes(std::span(&value, 1)))) return std::nullopt;
  return std::to_string(value);
}

Response plain(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(text);
  return response;
}

// Replaces every placeholder with its own nonce; returns the nonces, or
// nothing when the nonce source failed.
std::optional<std::vector<std::string>> fill_nonces(std::string& body, std::string_view placeholder,
                                                    const ServeOptions& options) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = body.find(placeholder, at)) != std::string::npos) {
    std::optional<std::string> nonce;
    if (options.make_nonce) {
      nonce = options.make_nonce();
    } else {
      nonce = os_nonce();
    }
    // An empty nonce counts as a failure. The body may be partly filled by then, so the caller
    // must discard it.
    if (!nonce || nonce->empty()) return std::nullopt;
    body.replace(at, placeholder.size(), *nonce);
    // Continues after the inserted nonce, so its text is never searched again, whatever a custom
    // source returns.
    at += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

void extend_directive(config::CspPolicy& policy, std::string_view directive, const ServeOptions& options,
                      const std::vector<std::string>& nonces, std::span<const CspHash> hashes, HashKind kind) {
  // The comparison is exact, including case. A listed directive is left alone even when the page
  // has nonces for it.
  for (const std::string& unmodified : options.unmodified_directives) {
    if (unmodified == directive) return;
  }
  std::string sources;
  // Each source brings its own leading space, so the text can be appended to an existing list as
  // it is; a new or empty directive drops the first space with substr(1).
  for (const std::string& nonce : nonces) sources += " 'nonce-" + nonce + "'";
  for (const CspHash& hash : hashes) {
    if (hash.kind == kind) {
      sources += ' ';
      sources += hash.value;
    }
  }
  // With nothing to add, a directive that the policy lacks must not be created.
  if (sources.empty()) return;
  auto it = policy.find(directive);
  if (it == policy.end()) {
    policy.emplace(std::string(directive), sources.substr(1));
  } else if (it->second.empty()) {
    it->second = sources.substr(1);
  } else {
    it->second += sources;
  }
}

}  // namespace

std::string_view content_type(std::string_view key) noexcept {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"pdf", "application/pdf"},
  };
  std::string ext = extension_of(key);
  for (const Type& type : kTypes) {
    if (type.extension == ext) return type.type;
  }
  return "application/octet-stream";
}

// The pointer leads into this response's headers and is valid until they change or the response
// goes away. The first match wins.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequal(key, name)) return &value;
  }
  return nullptr;
}

// The options borrow the policy and the directive list from the configuration, which must outlive
// them. make_nonce stays empty, and fill_nonces then uses the system generator.
ServeOptions serve_options(const config::SecurityConfig& security) {
  ServeOptions options;
  options.csp = security.csp ? &*security.csp : nullptr;
  options.unmodified_directives = security.unmodified_directives;
  return options;
}

Response serve(const AssetTable& table, const Request& request, const ServeOptions& options) {
  std::string_view raw = request.path;
  // Cut before decoding, so an escaped "%3F" remains part of the file name instead of starting a
  // query.
  raw = raw.substr(0, raw.find_first_of("?#"));
  // A whole address ("folivox-app://localhost/x") is served by its path.
  std::string url_path;
  if (auto url = base::parse_url(raw)) {
    // raw becomes a view of url_path, which is therefore declared outside this block and must stay
    // unchanged until the path is decoded.
    url_path = std::move(url->path);
    raw = url_path;
  }
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // A "%" not followed by two hex digits stays as it is.
  std::string path = base::percent_decode(raw, {.keep_bad_escapes = true}).value_or(std::string(raw));
  if (path.empty()) path = "index.html";
  // Drops one slash, as the candidates add one back. "//about" becomes "/about", is looked up as
  // "//about" and so ends at the index page.
  if (path.starts_with('/')) path.erase(0, 1);

  // For "/guide" the keys are "/guide", "/guide.html", "/guide/index.html" and "/index.html". The
  // last lets the page's own router handle paths that are not files; a missing script gets the
  // index page with status 200 as well.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                 std::string("/index.html")};
  const EntryRecord* entry = nullptr;
  for (const std::string& key : candidates) {
    if ((entry = table.find(key)) != nullptr) break;
  }
  if (entry == nullptr) return plain(404, "Not found");

  auto body = table.read(*entry);
  if (!body) return plain(500, "Asset is damaged");

  Response response;
  response.headers.emplace_back("Content-Type", std::string(content_type(entry->key)));
  // Taken from the key found, not from the request: "/about" has no extension, but the file behind
  // it is "/about.html".
  std::string ext = extension_of(entry->key);
  if (options.csp != nullptr && (ext == "html" || ext == "htm")) {
    // Scripts are filled before styles, so a counting nonce source numbers the script placeholders
    // first.
    auto script_nonces = fill_nonces(*body, kScriptNoncePlaceholder, options);
    auto style_nonces = fill_nonces(*body, kStyleNoncePlaceholder, options);
    if (!script_nonces || !style_nonces) return plain(500, "No nonce available");
    // The nonces hold for one response, so they go into a copy; the configured policy is shared by
    // later requests.
    config::CspPolicy policy = *options.csp;
    // Uses the key found, so a router path that falls back to the index page gets that page's
    // hashes.
    std::vector<CspHash> hashes = table.hashes(entry->key);
    extend_directive(policy, "script-src", options, *script_nonces, hashes, HashKind::kScript);
    extend_directive(policy, "style-src", options, *style_nonces, hashes, HashKind::kStyle);
    response.headers.emplace_back("Content-Security-Policy", config::serialize_policy(policy));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace folivox::assets
