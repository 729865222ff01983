#include <algorithm>

#include "auth/auth.h"
#include "base/text.h"
#include "base/url.h"

namespace folivox::auth {

AuthConfig build_auth_config(const region::ServiceRegion& region, const AuthSettings& settings) {
  AuthConfig config;
  config.api_base = region.base;
  config.market = base::ascii_lower(region.region);
  config.client_id = std::string(kClientId);
  config.redirect_uri = std::string(kRedirectUri);
  config.allowed_origins.push_back(region.base);
  if (region.environment == region::kProduction) {
    for (const std::string& origin : settings.web_origins) {
      auto& list = config.allowed_origins;
      if (std::find(list.begin(), list.end(), origin) == list.end()) list.push_back(origin);
    }
  }
  config.guest_signing_key = settings.guest_signing_key;
  return config;
}

bool is_auth_callback_url(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  auto url = base::parse_url(text);
  return url && url->scheme == "folivox" && url->host == "auth" && url->path == "/callback";
}

}  // namespace folivox::auth
