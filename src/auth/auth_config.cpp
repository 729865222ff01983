/*
 * Builds the sign-in configuration from a region and the build's settings, and guards its use.
 * Building checks nothing; check_auth_config does that later, and service_url calls it on each
 * join, so a bad configuration surfaces as an error when a request address is needed. The callback
 * test stands apart and reads no configuration.
 */
#include <algorithm>
#include <memory>

#include "auth/auth.h"
#include "base/text.h"
#include "base/url.h"

namespace folivox::auth {
namespace {

NativeError config_unavailable() { return commands::native_error(kAuthUnavailable, kConfigUnavailableMessage); }

// The resolution of `path` against `base`, none on any failure.
std::optional<std::string> resolve(const std::string& base, const std::string& path) {
  auto url = base::resolve_url(base, path);
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace

AuthConfig build_auth_config(const region::ServiceRegion& region, const AuthSettings& settings) {
  AuthConfig config;
  config.api_base = region.base;
  config.market = base::ascii_lower(region.region);
  config.client_id = std::string(kClientId);
  config.redirect_uri = std::string(kRedirectUri);
  config.allowed_origins.push_back(region.base);
  if (region.environment == region::kProduction) {
    for (const std::string& origin : settings.web_origins) {
      // The API base goes in first and repeats are skipped: base A with origins B, A, B gives A,
      // B.
      auto& list = config.allowed_origins;
      if (std::find(list.begin(), list.end(), origin) == list.end()) list.push_back(origin);
    }
  }
  config.guest_signing_key = settings.guest_signing_key;
  return config;
}

std::expected<base::Url, NativeError> check_auth_config(const AuthConfig& config) {
  auto url = base::parse_url(config.api_base);
  if (!url || url->scheme != "https" || url->query || url->fragment || config.client_id != kClientId ||
      config.redirect_uri != kRedirectUri) {
    return std::unexpected(config_unavailable());
  }
  return std::move(*url);
}

std::expected<std::string, NativeError> service_url(const AuthConfig& config, std::string_view path) {
  auto base = check_auth_config(config);
  if (!base) return std::unexpected(std::move(base.error()));
  // "//x" would be read as another host.
  if (!path.starts_with('/') || path.starts_with("//")) return std::unexpected(config_unavailable());
  // The prefix test alone does not settle the host, so the joined text is parsed again and must
  // keep the base's origin.
  auto joined = resolve(config.api_base, std::string(path));
  if (!joined) return std::unexpected(config_unavailable());
  auto url = base::parse_url(*joined);
  if (!url || url->origin() != base->origin()) return std::unexpected(config_unavailable());
  return std::move(*joined);
}

bool is_auth_callback_url(std::string_view text) {
  // Spaces, control bytes and DEL are refused before parsing, so the answer does not depend on how
  // the parser treats them. Without the unsigned cast, a UTF-8 byte such as 0xC3 could be negative
  // and fail the test too.
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  auto url = base::parse_url(text);
  return url && url->scheme == "folivox" && url->host == "auth" && url->path == "/callback";
}

}  // namespace folivox::auth
