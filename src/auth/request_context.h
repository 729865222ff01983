// Request contexts: what the page needs to call the service itself (origin,
// headers with the current token, the token's fingerprint), for the API
// session it believes in, and the account's token renewal.
//
// Contract:
//  - A context is answered only for the current profile and generation;
//    anything else is API_SESSION_CHANGED, checked before any request and
//    again after the token was obtained.
//  - The fast path (a token with more than kReuseMarginMs left) takes no
//    lock. Renewal and invalidation take the renewal lock and read the token
//    state again under it: concurrent callers renew once, and an
//    invalidation that finds the token renewed since the rejection answers
//    the new one.
//  - Invalidating the very token that was rejected ends an account's session
//    through the session-expiry path, or deletes the guest's tokens; either
//    answers AUTH_REAUTH_REQUIRED.
//  - A retryable renewal failure never deletes tokens: before the expiry the
//    old token is answered, after it the account is recorded "offline".
//  - Contexts are never stored or logged.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records.h"

namespace folivox::auth {

struct AuthService;
using commands::NativeError;

inline constexpr std::string_view kApiSessionChanged = "API_SESSION_CHANGED";
inline constexpr std::string_view kApiSessionChangedMessage = "The API session changed.";
inline constexpr std::string_view kAppName = "dorezoriz";

struct WebviewRequestContext {
  std::int64_t refresh_after = 0;
  std::string base_url;
  std::map<std::string, std::string> headers;  // byte order
  std::string credential_version;
  bool account = false;

  friend bool operator==(const WebviewRequestContext&, const WebviewRequestContext&) = default;
};

// {refreshAfter, baseUrl, headers, credentialVersion, account} in that order.
void to_json(nlohmann::ordered_json& out, const WebviewRequestContext& context);

// Unpadded base64url of the token's SHA-256 digest (43 characters).
std::string credential_version(std::string_view token);
bool is_rejected_version(const std::optional<std::string>& rejected_version, std::string_view token);
// The expiry less the reuse margin, saturating; -kReuseMarginMs without one.
std::int64_t refresh_after(std::optional<std::int64_t> expiry);

// `generation` as its header value, in decimal.
std::expected<void, NativeError> check_api_session(AuthService& service, std::string_view profile_id,
                                                   std::string_view generation, const commands::Profile& current);

// The body of get_webview_request_context.
std::expected<WebviewRequestContext, NativeError> build_request_context(AuthService& service,
                                                                        std::string_view profile_id,
                                                                        std::uint64_t generation,
                                                                        const std::optional<std::string>& rejected_version,
                                                                        bool invalidate);

// Call with the renewal lock held. `rejected`: `access_token` was refused
// by the service, so it is not answered again.
std::expected<std::string, NativeError> renew_account_session(AuthService& service, const commands::Profile& session,
                                                              const std::optional<std::string>& access_token,
                                                              bool rejected,
                                                              std::optional<std::int64_t> access_expires_at);

}  // namespace folivox::auth
