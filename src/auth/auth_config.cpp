#include <algorithm>

#include "auth/auth.h"

namespace folivox::auth {

AuthConfig build_auth_config(const region::ServiceRegion& region, const AuthSettings& settings) {
  AuthConfig config;
  config.api_base = region.base;
  config.market = region.region;
  for (char& c : config.market) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (scheme != "folivox") return false;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (std::size_t port = authority.rfind(':'); port != std::string_view::npos) {
    std::string_view digits = authority.substr(port + 1);
    if (digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    authority = authority.substr(0, port);
  }
  if (authority != "auth") return false;
  std::string_view path = after.substr(0, after.find_first_of("?#"));
  return path == "/callback";
}

}  // namespace folivox::auth
