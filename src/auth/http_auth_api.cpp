/*
 * Carries out the sign-in, renewal and logout calls over HTTP and turns each reply into a typed
 * record or an error. The sign-in and renewal calls build a POST and pass it to exchange_reply,
 * which sends it, logs the exchange and applies a mapping function; logout uses its own client and
 * maps its reply itself. Callers act on the error code and the retryable flag, so the order of
 * checks in each mapping decides what happens next. Login, authorization and token exchange also
 * compare expiries with the injected clock once the reply has arrived.
 */
#include <array>
#include <chrono>
#include <limits>

#include "auth/auth.h"
#include "storage/storage.h"

namespace folivox::auth {
namespace {

using commands::native_error;
using commands::retryable_native_error;
using network::HttpResponse;

constexpr std::string_view kAuthCodeRejected = "AUTH_CODE_REJECTED";
constexpr std::string_view kAuthPkceFailed = "AUTH_PKCE_FAILED";
constexpr std::string_view kGuestMigrationFailed = "GUEST_MIGRATION_FAILED";

constexpr std::int64_t kMaxTokenLifetimeSeconds = 31'622'400;  // 366 days
// Counted in bytes, so text outside ASCII reaches the limit with fewer characters.
constexpr std::size_t kMaxAccountTextBytes = 256;

// Service codes that exchange reports as a failed proof instead of a rejected authorization code.
constexpr std::array<std::string_view, 2> kPkceCodes = {"PC_PKCE_VERIFY_FAILED", "AUTH_PKCE_FAILED"};
// Service codes that end an account session. On a renewal they lead to the reauthentication error,
// even with a temporary status.
constexpr std::array<std::string_view, 8> kUserSessionCodes = {
    "200001", "200035", "200036", "200037", "INVALID_REFRESH_TOKEN", "TOKEN_SESSION_INVALID", "TOKEN_DEVICE_MISMATCH",
    "REFRESH_TOKEN_REUSED"};
constexpr std::array<std::string_view, 2> kGuestSessionCodes = {"200009", "INVALID_GUEST_REFRESH_TOKEN"};

// Used only when no HTTP reply came back at all; a reply with an error status is mapped elsewhere.
NativeError unreachable() {
  return retryable_native_error(network::kAuthNetworkFailed, network::kAuthNetworkFailedMessage);
}

// The detail completes the sentence and must not bring its own full stop: "was rejected" gives
// "The desktop authorization response was rejected."
NativeError response_rejected(std::string_view detail) {
  return native_error(kAuthCodeRejected, "The desktop authorization response " + std::string(detail) + ".");
}

// Empty text is blank too, because the search then finds nothing.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool is_ok(long status) { return status >= 200 && status <= 299; }
// 429 asks the client to slow down and 5xx is a failure on the server side, so both may pass with
// time. Other refusals, such as 400 or 401, count as final.
bool is_temporary(long status) { return status == 429 || (status >= 500 && status <= 599); }

// Explicit ranges do not depend on the locale and accept negative char values, which std::isalnum
// does not.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only whole codes count: "1200001" must not end a session as "200001" would.
bool contains_service_code(std::string_view text, std::string_view code) {
  // An empty code would be found at position 0 of any text and could count as a match.
  if (code.empty()) return false;
  // Goes on after a hit that is part of a longer code. In "1200001 200001" the hit at 1 has a
  // digit before it and is passed over, and the hit at 8 stands alone and matches. Only letters
  // and digits join a code to its neighbours; an underscore does not.
  for (auto at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
    const auto end = at + code.size();
    const bool left_free = at == 0 || !is_ascii_alnum(text[at - 1]);
    const bool right_free = end == text.size() || !is_ascii_alnum(text[end]);
    if (left_free && right_free) return true;
  }
  return false;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& codes) {
  for (std::string_view code : codes) {
    if (contains_service_code(text, code)) return true;
  }
  return false;
}

// The URL is still empty here and is filled in just before sending. The extra header carries the
// token of the call, if it has one.
network::HttpRequest post(const network::ClientHeaders& headers, std::optional<network::Header> extra) {
  network::HttpRequest request;
  request.method = "POST";
  request.headers = network::client_header_pairs(headers);
  if (extra) request.headers.push_back(std::move(*extra));
  return request;
}

// Without a token the header is left out altogether, not sent empty.
std::optional<network::Header> guest_token_header(std::optional<std::string_view> token) {
  if (!token) return std::nullopt;
  return network::Header{"x-g-token", std::string(*token)};
}

// The steady clock keeps the figure right when the system time is changed during a request.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

// Sends on the sign-in client and logs the exchange; what went wrong on the
// wire is reduced to the one retryable error.
std::expected<HttpResponse, NativeError> send_logged(const HttpAuthApi::ClientSource& source, const AuthConfig& config,
                                                     std::string_view path, network::HttpRequest request) {
  // A missing client or a bad URL keeps its own error and returns before the log entry, since
  // nothing was sent.
  auto client = source();
  if (!client) return std::unexpected(std::move(client.error()));
  auto url = service_url(config, path);
  if (!url) return std::unexpected(std::move(url.error()));
  request.url = std::move(*url);

  const auto started = std::chrono::steady_clock::now();
  auto response = client->send(request);
  // A reply outside 2xx is logged as failed but still returned as a response, because the mapping
  // functions need its status and body.
  const bool ok = response && is_ok(response->status);
  // Only the outcome, the duration, the status and the timeout flag are logged, with no path,
  // headers or body. Without a reply httpStatus is null.
  log_auth("auth.http.completed", {{"status", ok ? "succeeded" : "failed"},
                                   {"elapsedMs", elapsed_ms(started)},
                                   {"httpStatus", response ? nlohmann::json(response->status) : nlohmann::json()},
                                   {"timeout", !response && response.error().timed_out()}});
  // The timeout flag in the log is the last trace of the transport error; callers cannot tell a
  // timeout from a refused connection.
  if (!response) return std::unexpected(unreachable());
  return std::move(*response);
}

// Passes the result through unchanged. On failure only the error code is logged, not the message.
template <typename T>
std::expected<T, NativeError> log_parsed(std::expected<T, NativeError> result) {
  if (result) {
    log_auth("auth.http.parsed", {{"status", "succeeded"}});
  } else {
    log_auth("auth.http.parsed", {{"status", "failed"}, {"errorCode", result.error().code}});
  }
  return result;
}

// Sends, then maps the reply with map(response) and logs the outcome.
template <typename Map>
auto exchange_reply(const HttpAuthApi::ClientSource& source, const AuthConfig& config, std::string_view path,
                    network::HttpRequest request, Map&& map) -> std::invoke_result_t<Map&, const HttpResponse&> {
  // A failure here skips the mapping, so such a request leaves no auth.http.parsed entry.
  auto response = send_logged(source, config, path, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // The mapping runs for every HTTP status, so each one has to deal with refusals itself.
  return log_parsed(map(*response));
}

// The enveloped record of a successful status, under the authorization
// mapping table.
template <typename Payload>
std::expected<Payload, NativeError> authorization_payload(const HttpResponse& response) {
  if (!response.body) return std::unexpected(response_rejected("was invalid JSON"));
  auto value = commands::parse_reply_body(*response.body);
  if (!value) return std::unexpected(response_rejected("was invalid JSON"));
  // The code is checked before the payload is decoded. A refusal whose data does not fit Payload
  // is therefore reported as rejected and not as having invalid fields. A reply without a code
  // goes on to the envelope parser.
  if (value->is_object()) {
    const auto code = value->find("code");
    if (code != value->end() && !commands::is_success_code(*code)) {
      return std::unexpected(response_rejected("was rejected"));
    }
  }
  auto envelope = commands::api_envelope_from_value<Payload>(*value);
  if (!envelope) return std::unexpected(response_rejected("had invalid fields"));
  // An envelope may parse and report success yet carry no data, and the callers need the record.
  if (!envelope->data) return std::unexpected(response_rejected("had no data"));
  return std::move(*envelope->data);
}

// The service answered: never "could not be reached". A busy or failing
// service may answer otherwise a moment later, so that refusal is retryable.
NativeError refused_status(long status, NativeError error) {
  // Overwrites the flag the error came with: 503 makes it retryable, 400 makes it final.
  error.retryable = is_temporary(status);
  return error;
}

// login_guest and create_authorization: the status first, then the body.
template <typename Payload>
std::expected<Payload, NativeError> checked_status_payload(const HttpResponse& response) {
  if (!is_ok(response.status)) return std::unexpected(refused_status(response.status, response_rejected("was rejected")));
  return authorization_payload<Payload>(response);
}

// Compares origins, not whole URLs, so the path of the authorization URL is free. An allowed entry
// that does not parse as a URL is compared as plain text with the origin.
bool allowed_origin(const AuthConfig& config, const base::Url& url) {
  const std::string origin = url.origin();
  for (const std::string& allowed : config.allowed_origins) {
    auto parsed = base::parse_url(allowed);
    if (parsed ? parsed->origin() == origin : allowed == origin) return true;
  }
  return false;
}

// Whole seconds from now to `expire` lie in [1, 366 days]; no overflow for
// any pair of values.
bool lifetime_in_range(std::int64_t expire, std::int64_t now) {
  if (expire <= now) return false;
  // A signed subtraction could overflow, for example with a negative `now` and a very large
  // `expire`. Since expire is greater than now, the unsigned difference is exact.
  const auto difference = static_cast<std::uint64_t>(expire) - static_cast<std::uint64_t>(now);
  // Division drops the rest: 999 ms left gives 0 seconds and is refused, 1000 ms gives 1 and
  // passes. At the upper end up to 999 ms beyond 366 days still pass.
  const std::uint64_t seconds = difference / 1000;
  return seconds >= 1 && seconds <= static_cast<std::uint64_t>(kMaxTokenLifetimeSeconds);
}

// The outcomes of a refused renewal: `failed` is retryable, `rejected` is final for this request,
// and `reauth` means that the session itself has ended.
struct RenewalErrors {
  std::string_view failed;
  std::string_view rejected;
  std::string_view reauth;
  std::string_view reauth_message;
};

constexpr RenewalErrors kUserRenewal{"AUTH_REFRESH_FAILED", "AUTH_REFRESH_REJECTED", kAuthReauthRequired,
                                     "The desktop session is no longer valid."};
constexpr RenewalErrors kGuestRenewal{"GUEST_REFRESH_FAILED", "GUEST_REFRESH_REJECTED", "GUEST_REAUTH_REQUIRED",
                                      "The guest session is no longer valid."};

// Shared by the account and guest renewals, which differ only in their record type, error texts
// and session codes. The order of the checks matters: body, success, session codes, temporary
// status, then plain rejection.
template <typename Record, std::size_t N>
std::expected<Record, NativeError> renewal_record(const HttpResponse& response, const RenewalErrors& errors,
                                                  const std::array<std::string_view, N>& session_codes) {
  const bool temporary = is_temporary(response.status);
  const auto failed = [&] {
    return retryable_native_error(errors.failed, "The token refresh service is temporarily unavailable.");
  };
  const auto invalid = [&] { return native_error(errors.rejected, "The token refresh response was invalid."); };
  // An unreadable body says nothing about the session, so the status decides: 503 is worth a
  // retry, while 200 or 400 is a final invalid response.
  if (!response.body) return std::unexpected(temporary ? failed() : invalid());
  auto envelope = commands::api_envelope_from_text<Record>(*response.body);
  if (!envelope) return std::unexpected(temporary ? failed() : invalid());
  // Both the HTTP status and the code in the envelope must report success. A 200 reply carrying
  // "200001" goes on to the session check below.
  if (is_ok(response.status) && commands::is_success(*envelope)) {
    if (!envelope->data) return std::unexpected(invalid());
    return std::move(*envelope->data);
  }
  // Comes before the temporary check, so a 503 that names an ended session asks for a new sign-in
  // instead of being retried.
  if (contains_any(commands::code_text(envelope->code), session_codes)) {
    return std::unexpected(native_error(errors.reauth, errors.reauth_message));
  }
  if (temporary) return std::unexpected(failed());
  return std::unexpected(native_error(errors.rejected, "The token refresh request was rejected."));
}

}  // namespace

// Tokens need only be non-empty, but the user id must hold more than white space. The nickname may
// be missing or empty and is refused only when it is too long.
bool valid_account_tokens(const PcTokenData& data, std::int64_t now) {
  return !data.user_token.empty() && !data.refresh_token.empty() && lifetime_in_range(data.user_token_expire, now) &&
         !is_blank(data.user_id) && data.user_id.size() <= kMaxAccountTextBytes &&
         (!data.nickname || data.nickname->size() <= kMaxAccountTextBytes);
}

HttpAuthApi::HttpAuthApi(std::function<std::expected<std::int64_t, NativeError>()> clock)
    : HttpAuthApi(std::move(clock), Clients{}) {}

// An empty clock function falls back to the system time in milliseconds, so clock_ can be called
// without a check.
HttpAuthApi::HttpAuthApi(std::function<std::expected<std::int64_t, NativeError>()> clock, Clients clients)
    : clock_(clock ? std::move(clock) : storage::now_millis), clients_(std::move(clients)) {}

std::expected<GuestTokenData, NativeError> HttpAuthApi::login_guest(const AuthConfig& config,
                                                                    const network::ClientHeaders& headers,
                                                                    const GuestLoginForm& form) {
  return run_stage("http_login_guest", std::nullopt, [&]() -> std::expected<GuestTokenData, NativeError> {
    // Checked before the request is built, so a login without a configured key sends nothing.
    if (is_blank(config.guest_signing_key)) {
      return std::unexpected(native_error(kGuestAuthUnavailable, "Desktop guest authentication is not configured."));
    }
    auto request = post(headers, std::nullopt);
    // The form arrives signed, and its values are sent as they are. The headers must be the ones
    // used for signing, because the user agent and the device id are part of the signed text.
    network::set_form_body(request, {{"timestamp", form.timestamp}, {"nonceStr", form.nonce_str}, {"sign", form.sign}});
    return exchange_reply(
        clients_.sign_in, config, "/api/guests/login", std::move(request),
        [&](const HttpResponse& response) -> std::expected<GuestTokenData, NativeError> {
          auto data = checked_status_payload<GuestTokenData>(response);
          if (!data) return data;
          // Read after the reply has arrived, so time spent on the exchange counts against the
          // token. An expiry equal to this value is already refused.
          auto now = clock_();
          if (!now) return std::unexpected(std::move(now.error()));
          if (is_blank(data->guest_token) || is_blank(data->guest_refresh_token) || *now >= data->guest_token_expire) {
            return std::unexpected(native_error(kGuestAuthRejected, "The desktop guest response was invalid."));
          }
          return data;
        });
  });
}

std::expected<CreateAuthorizationResponse, NativeError> HttpAuthApi::create_authorization(
    const AuthConfig& config, const network::ClientHeaders& headers, std::string_view state,
    std::string_view code_challenge, std::optional<std::string_view> guest_access_token) {
  return run_stage(
      "http_create_authorization", std::nullopt, [&]() -> std::expected<CreateAuthorizationResponse, NativeError> {
        auto request = post(headers, guest_token_header(guest_access_token));
        // Only the challenge goes out here. The caller has to keep the matching verifier, because
        // exchange must send it later to prove that both requests come from the same client.
        network::set_json_body(request, nlohmann::json{{"clientId", config.client_id},
                                                       {"redirectUri", config.redirect_uri},
                                                       {"state", state},
                                                       {"codeChallenge", code_challenge},
                                                       {"codeChallengeMethod", "S256"}});
        return exchange_reply(
            clients_.sign_in, config, "/api/users/pc-auth/requests", std::move(request),
            [&](const HttpResponse& response) -> std::expected<CreateAuthorizationResponse, NativeError> {
              auto data = checked_status_payload<CreateAuthorizationResponse>(response);
              if (!data) return data;
              auto url = base::parse_url(data->authorization_url);
              // The URL comes from the service, so it must be https and belong to a configured
              // origin before a caller gets to see it. A failure is reported as a configuration
              // problem, not as a rejected response.
              if (!url || url->scheme != "https" || !allowed_origin(config, *url)) {
                return std::unexpected(native_error(kAuthUnavailable, kConfigUnavailableMessage));
              }
              auto now = clock_();
              if (!now) return std::unexpected(std::move(now.error()));
              // A request id is needed to go on, and an authorization that expires at this very
              // moment can no longer be used.
              if (is_blank(data->request_id) || *now >= data->expires_at) {
                return std::unexpected(response_rejected("was invalid"));
              }
              return data;
            });
      });
}

// Trades the authorization code and its verifier for account tokens. Refusals are mapped here and
// not in checked_status_payload, because the error body can name a failed proof. A successful
// reply must pass the migration check and then the token check.
std::expected<PcTokenData, NativeError> HttpAuthApi::exchange(const AuthConfig& config,
                                                              const network::ClientHeaders& headers,
                                                              std::string_view authorization_code,
                                                              std::string_view code_verifier,
                                                              std::optional<std::string_view> guest_access_token) {
  return run_stage("http_exchange", std::nullopt, [&]() -> std::expected<PcTokenData, NativeError> {
    auto request = post(headers, guest_token_header(guest_access_token));
    network::set_json_body(request, nlohmann::json{{"grantType", "authorization_code"},
                                                   {"clientId", config.client_id},
                                                   {"authorizationCode", authorization_code},
                                                   {"codeVerifier", code_verifier},
                                                   {"redirectUri", config.redirect_uri}});
    return exchange_reply(
        clients_.sign_in, config, "/api/users/pc-auth/tokens", std::move(request),
        [&](const HttpResponse& response) -> std::expected<PcTokenData, NativeError> {
          if (!is_ok(response.status)) {
            auto refused = response.body ? commands::auth_error_from_text(*response.body)
                                         : std::unexpected(commands::UnreadableReply{});
            // A missing or unreadable body, or one without a code, gives an empty string. That
            // matches no code, so the refusal is reported as a rejected authorization code.
            const std::string code = refused && refused->code ? commands::code_text(*refused->code) : std::string();
            // Looked at before the status, so a failed proof is final even with a 5xx reply.
            if (contains_any(code, kPkceCodes)) {
              return std::unexpected(native_error(kAuthPkceFailed, "The desktop authorization proof was rejected."));
            }
            return std::unexpected(refused_status(
                response.status, native_error(kAuthCodeRejected, "The desktop authorization code was rejected.")));
          }
          auto data = authorization_payload<PcTokenData>(response);
          if (!data) return data;
          // A guest token in the request asks for that guest's data to be moved to the account.
          // With one the service must answer COMPLETED, without one NOT_REQUIRED; the other answer
          // is refused in both cases.
          const std::string_view expected_migration = guest_access_token ? "COMPLETED" : "NOT_REQUIRED";
          if (data->guest_migration_status != expected_migration) {
            // The tokens in the reply are dropped with this error, so the account is not signed in
            // before the guest data has moved.
            return std::unexpected(
                retryable_native_error(kGuestMigrationFailed, "Guest data has not finished migrating."));
          }
          auto now = clock_();
          if (!now) return std::unexpected(std::move(now.error()));
          if (!valid_account_tokens(*data, *now)) {
            return std::unexpected(native_error(kAuthCodeRejected, "The desktop token response was invalid."));
          }
          return data;
        });
  });
}

// The refresh token travels in a header and the request has no body. Unlike exchange, this call
// does not compare the new expiry with the clock; it returns the record as it was decoded.
std::expected<RefreshTokenData, NativeError> HttpAuthApi::refresh_user(const AuthConfig& config,
                                                                       const network::ClientHeaders& headers,
                                                                       std::string_view refresh_token) {
  return run_stage("http_refresh_user", std::nullopt, [&]() -> std::expected<RefreshTokenData, NativeError> {
    return exchange_reply(clients_.sign_in, config, "/api/users/tokens",
                          post(headers, network::Header{"x-refresh-token", std::string(refresh_token)}),
                          [](const HttpResponse& response) {
                            return renewal_record<RefreshTokenData>(response, kUserRenewal, kUserSessionCodes);
                          });
  });
}

// Same path as refresh_user with its own header, error texts and session codes. The expiry is not
// checked here either, so a decoded record may already be out of date.
std::expected<GuestTokenData, NativeError> HttpAuthApi::refresh_guest(const AuthConfig& config,
                                                                      const network::ClientHeaders& headers,
                                                                      std::string_view guest_refresh_token) {
  return run_stage("http_refresh_guest", std::nullopt, [&]() -> std::expected<GuestTokenData, NativeError> {
    return exchange_reply(clients_.sign_in, config, "/api/guests/tokens",
                          post(headers, network::Header{"x-g-refresh-token", std::string(guest_refresh_token)}),
                          [](const HttpResponse& response) {
                            return renewal_record<GuestTokenData>(response, kGuestRenewal, kGuestSessionCodes);
                          });
  });
}

// Uses the separate logout client and writes none of the auth.http log entries. Once the client
// and the URL are there, every failure is retryable, since the server session may still be alive.
std::expected<void, NativeError> HttpAuthApi::logout(const AuthConfig& config, const network::ClientHeaders& headers,
                                                     std::string_view access_token) {
  return run_stage("http_logout", std::nullopt, [&]() -> std::expected<void, NativeError> {
    const auto not_revoked = [] {
      return retryable_native_error(kAuthLogoutFailed, "The server session could not be revoked.");
    };
    const auto invalid = [] {
      return retryable_native_error(kAuthLogoutFailed, "The server logout response was invalid.");
    };
    auto client = clients_.logout();
    if (!client) return std::unexpected(std::move(client.error()));
    auto url = service_url(config, "/api/users/logout");
    if (!url) return std::unexpected(std::move(url.error()));
    auto request = post(headers, network::Header{"x-token", std::string(access_token)});
    request.url = std::move(*url);
    auto response = client->send(request);
    if (!response) return std::unexpected(unreachable());
    // Even a 401 counts as not revoked; only a clear success ends the logout.
    if (!is_ok(response->status)) return std::unexpected(not_revoked());
    if (!response->body) return std::unexpected(invalid());
    // The data may have any shape, because only the code in the envelope is of interest.
    auto envelope = commands::api_envelope_from_text<commands::AnyPayload>(*response->body);
    if (!envelope) return std::unexpected(invalid());
    if (!commands::is_success(*envelope)) return std::unexpected(not_revoked());
    // Reached only with a 2xx status, a readable envelope and a success code.
    return {};
  });
}

}  // namespace folivox::auth
