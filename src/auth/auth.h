// Account sign-in: its configuration, the sign-in service record that
// AppState holds, and the test for sign-in callback links.
//
// Contract:
//  - build_auth_config is a pure function of the resolved region and the
//    sign-in settings; it cannot fail. A blank guest signing key means guest
//    access is not configured.
//  - AuthService is built once per process; none of its members is replaced
//    (the clock only by tests, before use). Its locks and the atomic
//    API-session generation are what the sign-in work serialises on.
//  - The held session view is read and replaced only under its lock, which
//    is never held across store work or a request. A holder that leaves by
//    an exception poisons it: from then on AUTH_UNAVAILABLE "Authorization
//    state is unavailable.".
//  - check_auth_config accepts an apiBase of scheme https with a host and
//    neither query nor fragment, and exactly this program's client id and
//    redirect URI; service_url joins an absolute path onto it and never
//    answers a URL of another origin. Both fail with AUTH_UNAVAILABLE
//    "Desktop sign-in configuration is unavailable.".
//  - The flow context is per thread. Every "auth" log line goes through
//    log_auth, which adds the thread's authFlowId and stage.
//  - restore_session (the body of get_auth_state) publishes only on its
//    first run and emits nothing; store and credential errors are returned
//    unchanged and leave the held view as it was.
//  - Creating an HttpAuthApi sends nothing.
//  - is_auth_callback_url never fails: true only for an absolute URL with
//    the scheme "folivox", the host exactly "auth" and the path exactly
//    "/callback"; query and fragment are not examined.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/auth_api.h"
#include "auth/credential_store.h"
#include "auth/guest_access.h"
#include "auth/logout.h"
#include "auth/request_context.h"
#include "base/guarded.h"
#include "base/url.h"
#include "commands/records.h"
#include "diagnostics/diagnostics.h"
#include "framework/basics.h"
#include "region/region.h"

namespace folivox::storage {
class StorageState;
}

namespace folivox::framework {
class AppHandle;
}

namespace folivox::auth {

inline constexpr std::string_view kClientId = "quillo-pc";
inline constexpr std::string_view kRedirectUri = "folivox://auth/callback";

using commands::AuthStatus;
using commands::SessionView;

inline constexpr std::string_view kAuthUnavailable = "AUTH_UNAVAILABLE";
inline constexpr std::string_view kConfigUnavailableMessage = "Desktop sign-in configuration is unavailable.";
inline constexpr std::string_view kStateUnavailableMessage = "Authorization state is unavailable.";
inline constexpr std::string_view kAuthReauthRequired = "AUTH_REAUTH_REQUIRED";
inline constexpr std::string_view kReauthRequiredMessage = "The desktop session is no longer valid. Sign in again.";

inline constexpr std::string_view kAuthStateChangedEvent = "folivox://auth-state-changed";

// Values of the build that the shell reads as settings.
struct AuthSettings {
  std::string guest_signing_key;            // 64 lower-case hex digits; empty: guests not configured
  std::vector<std::string> web_origins;     // the service's production web-application origins
};

struct AuthConfig {
  std::string api_base;
  std::string market;  // the region in ASCII lower case
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> allowed_origins;
  std::string guest_signing_key;
};

AuthConfig build_auth_config(const region::ServiceRegion& region, const AuthSettings& settings);

// The parsed apiBase of a usable configuration.
std::expected<base::Url, NativeError> check_auth_config(const AuthConfig& config);
// apiBase with `path` (absolute, for example "/api/users/pc-auth/requests").
std::expected<std::string, NativeError> service_url(const AuthConfig& config, std::string_view path);

bool is_auth_callback_url(std::string_view text);

// The sign-in service client over HTTP; its checks read `clock` (by
// default storage::now_millis).
class HttpAuthApi final : public AuthApi {
 public:
  using ClientSource = std::function<std::expected<network::HttpClient, NativeError>()>;
  // Where the clients come from; tests give shorter time-outs.
  struct Clients {
    ClientSource sign_in = network::auth_http_client;
    ClientSource logout = network::logout_http_client;
  };

  explicit HttpAuthApi(std::function<std::expected<std::int64_t, NativeError>()> clock = {});
  HttpAuthApi(std::function<std::expected<std::int64_t, NativeError>()> clock, Clients clients);
  std::expected<GuestTokenData, NativeError> login_guest(const AuthConfig& config,
                                                         const network::ClientHeaders& headers,
                                                         const GuestLoginForm& form) override;
  std::expected<CreateAuthorizationResponse, NativeError> create_authorization(
      const AuthConfig& config, const network::ClientHeaders& headers, std::string_view state,
      std::string_view code_challenge, std::optional<std::string_view> guest_access_token) override;
  std::expected<PcTokenData, NativeError> exchange(const AuthConfig& config, const network::ClientHeaders& headers,
                                                   std::string_view authorization_code, std::string_view code_verifier,
                                                   std::optional<std::string_view> guest_access_token) override;
  std::expected<RefreshTokenData, NativeError> refresh_user(const AuthConfig& config,
                                                            const network::ClientHeaders& headers,
                                                            std::string_view refresh_token) override;
  std::expected<GuestTokenData, NativeError> refresh_guest(const AuthConfig& config,
                                                           const network::ClientHeaders& headers,
                                                           std::string_view guest_refresh_token) override;
  std::expected<void, NativeError> logout(const AuthConfig& config, const network::ClientHeaders& headers,
                                          std::string_view access_token) override;

 private:
  std::function<std::expected<std::int64_t, NativeError>()> clock_;
  Clients clients_;
};

// A desktop sign-in waiting for its callback.
struct PendingAuthorization {
  std::string flow_id;
  std::string state;          // 64 lower-case hex digits
  std::string code_verifier;  // 64 lower-case hex digits
  std::int64_t started_at = 0;
  std::string request_id;
  std::string authorization_url;
  std::int64_t expires_at = 0;
};

// The checks the exchange reply and the activation share: both tokens, a
// lifetime of 1 s to 366 days from `now`, an account id of 1..256 bytes that
// is not blank, a nickname of at most 256 bytes.
bool valid_account_tokens(const PcTokenData& data, std::int64_t now);

// Unix milliseconds, or the store's clock error.
using SignInClock = std::function<std::expected<std::int64_t, NativeError>()>;

struct AuthService {
  AuthService(AuthConfig config, std::shared_ptr<storage::StorageState> storage,
              std::shared_ptr<CredentialStore> credentials, std::shared_ptr<AuthApi> api);
  ~AuthService() { closed->set(); }
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  const AuthConfig config;
  const std::shared_ptr<storage::StorageState> storage;
  const std::shared_ptr<CredentialStore> credentials;
  const std::shared_ptr<AuthApi> api;
  SignInClock clock;  // storage::now_millis

  base::Guarded<std::optional<SessionView>> session;  // absent until the first restore
  std::mutex pending_mutex;  // guards pending
  std::optional<PendingAuthorization> pending;
  std::atomic<std::uint64_t> generation{0};
  std::mutex renewal_lock;
  std::mutex logout_lock;  // also the account activation
  std::mutex callback_lock;
  // A guest sign-in without a signing key is logged once, not per request.
  std::atomic<bool> guest_unconfigured_logged{false};
  // Set when the service goes, so that waiting timers end early.
  const std::shared_ptr<framework::OneShot> closed = std::make_shared<framework::OneShot>();
};

// ---- The sign-in flow context and its log lines ----

struct AuthFlowContext {
  std::string auth_flow_id;
  std::string stage;
};

const std::optional<AuthFlowContext>& current_flow_context();
// Answers the context it replaces.
std::optional<AuthFlowContext> set_flow_context(std::optional<AuthFlowContext> context);

// Sets a context for its lifetime and then puts the replaced one back.
class StageScope {
 public:
  explicit StageScope(AuthFlowContext context) : replaced_(set_flow_context(std::move(context))) {}
  ~StageScope() { set_flow_context(std::move(replaced_)); }
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  std::optional<AuthFlowContext> replaced_;
};

// Logs under module "auth" without an operation id; the thread's authFlowId
// and stage replace keys of the same name. Without `level`: "error" when the
// metadata's status is "failed", else "info".
void log_auth(std::string_view event, nlohmann::json metadata = nlohmann::json::object(),
              std::optional<diagnostics::LogLevel> level = std::nullopt);

namespace detail {
// The given id, else the thread's, else a new UUID (empty should the
// system's generator fail).
std::string choose_flow_id(std::optional<std::string> given);
void log_stage_started();
void log_stage_finished(std::chrono::steady_clock::time_point started, const NativeError* failure);
}  // namespace detail

// Runs step() (answering std::expected<T, NativeError>) as the stage `name`,
// logging "auth.stage" started, then succeeded or failed with elapsedMs.
template <typename Step>
auto run_stage(std::string_view name, std::optional<std::string> flow_id, Step&& step) -> std::invoke_result_t<Step&> {
  StageScope scope(AuthFlowContext{detail::choose_flow_id(std::move(flow_id)), std::string(name)});
  const auto started = std::chrono::steady_clock::now();
  detail::log_stage_started();
  auto result = step();
  detail::log_stage_finished(started, result ? nullptr : &result.error());
  return result;
}

// ---- The session view ----

// The view of the current profile, computed from the store and the
// credential store; their errors come back unchanged.
std::expected<SessionView, NativeError> compute_session_view(AuthService& service);

// Replaces the held view, logging "auth.result" and "auth.state.changed"
// when the status changes.
std::expected<void, NativeError> publish_session(AuthService& service, SessionView view);

// The held view, restored on first use; "reauthRequired" with
// AUTH_CLEANUP_REQUIRED (not held) while a logout is pending.
std::expected<SessionView, NativeError> restore_session(AuthService& service);

// The command get_auth_state (synchronous, no arguments, not gated).
std::expected<SessionView, NativeError> get_auth_state(AuthService& service);

// Publishes and answers the current profile's view carrying `error`. An
// account profile keeps its computed status; otherwise the status is
// "unavailable" for AUTH_UNAVAILABLE, else "failed".
std::expected<SessionView, NativeError> record_failure(AuthService& service, NativeError error);
// The same, but "failed" wherever the first form answers "unavailable".
std::expected<SessionView, NativeError> record_failed_attempt(AuthService& service, NativeError error);

// Sends kAuthStateChangedEvent with the view; false when it was not sent.
bool emit_auth_state(const framework::AppHandle& app, const SessionView& view);

}  // namespace folivox::auth
