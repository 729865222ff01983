// The client of the six sign-in service endpoints.
//
// Contract:
//  - Every operation sends one blocking POST (call it on the blocking pool),
//    with the eight client headers first and then the operation's one extra
//    header, and answers its reply record or a NativeError of the fixed
//    mapping tables; the underlying HTTP or JSON failure's text is never
//    kept. Operations hold no state and may run in parallel.
//  - Each runs as the sign-in stage "http_<operation>" and logs its
//    "auth.stage" lines (and, but for logout, "auth.http.completed" and
//    "auth.http.parsed"). No token, signature or body is ever logged.
//  - The renewals return their record unchecked: callers validate it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/native_error.h"
#include "commands/service_replies.h"
#include "network/client_headers.h"

namespace folivox::auth {

struct AuthConfig;

using commands::CreateAuthorizationResponse;
using commands::GuestTokenData;
using commands::PcTokenData;
using commands::RefreshTokenData;

// The guest login's form fields, sent in this order.
struct GuestLoginForm {
  std::string timestamp;
  std::string nonce_str;
  std::string sign;
};

class AuthApi {
 public:
  virtual ~AuthApi() = default;

  virtual std::expected<GuestTokenData, commands::NativeError> login_guest(const AuthConfig& config,
                                                                           const network::ClientHeaders& headers,
                                                                           const GuestLoginForm& form) = 0;
  virtual std::expected<CreateAuthorizationResponse, commands::NativeError> create_authorization(
      const AuthConfig& config, const network::ClientHeaders& headers, std::string_view state,
      std::string_view code_challenge, std::optional<std::string_view> guest_access_token) = 0;
  virtual std::expected<PcTokenData, commands::NativeError> exchange(
      const AuthConfig& config, const network::ClientHeaders& headers, std::string_view authorization_code,
      std::string_view code_verifier, std::optional<std::string_view> guest_access_token) = 0;
  virtual std::expected<RefreshTokenData, commands::NativeError> refresh_user(const AuthConfig& config,
                                                                              const network::ClientHeaders& headers,
                                                                              std::string_view refresh_token) = 0;
  virtual std::expected<GuestTokenData, commands::NativeError> refresh_guest(
      const AuthConfig& config, const network::ClientHeaders& headers, std::string_view guest_refresh_token) = 0;
  virtual std::expected<void, commands::NativeError> logout(const AuthConfig& config,
                                                           const network::ClientHeaders& headers,
                                                           std::string_view access_token) = 0;
};

}  // namespace folivox::auth
