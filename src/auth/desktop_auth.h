// Desktop sign-in through the system browser: the start and cancel
// commands, the expiry timer and the callback task.
//
// Contract:
//  - start_desktop_auth is the command's body (call it on the blocking
//    pool): audited as "auth.start_desktop_auth"; refused while an update is
//    forced or a logout is pending (no stage, no event). It asks the service
//    for an authorization bound to a fresh state and an S256 challenge,
//    records the one pending attempt (replacing any earlier one), publishes
//    "authorizing" and opens the authorization page with the host's opener.
//    No lock is held while the page opens. An opener failure cancels the
//    attempt and answers a "failed" view with AUTH_BROWSER_OPEN_FAILED; the
//    operation still counts as succeeded. Every answered view is emitted.
//  - The expiry timer only logs; it holds the service weakly and ends when
//    the service goes.
//  - cancel_desktop_auth drops the attempt and publishes the current view
//    ("idle" carries AUTH_CANCELLED); the caller emits.
//  - run_auth_callback is one callback task: nothing while an update is
//    forced; audited "auth.callback". The callback lock makes the duplicate
//    check, the state check and storing the consumed state's hash one step;
//    the attempt is checked again under the pending-authorization lock
//    before "exchanging" is published, and under the activation lock before
//    the account is activated. AUTH_STATE_INVALID and
//    AUTH_CALLBACK_DUPLICATE are dropped without a trace for the page; any
//    other outcome raises the API-session generation, emits
//    "folivox://api-session-changed" and the view, and brings the window
//    forward. A failure to delete the guest tokens after the account is
//    current is logged and the sign-in stands.
//  - No code, verifier, state or token reaches a log line.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "framework/framework.h"

namespace folivox::runtime {
class Runtime;
}

namespace folivox::auth {

inline constexpr std::int64_t kAttemptLifetimeMs = 600'000;
inline constexpr std::size_t kMaxCodeBytes = 4096;
inline constexpr std::string_view kConsumedStateKey = "auth.lastConsumedStateHash";

inline constexpr std::string_view kAuthStateInvalid = "AUTH_STATE_INVALID";
inline constexpr std::string_view kAuthCallbackDuplicate = "AUTH_CALLBACK_DUPLICATE";
inline constexpr std::string_view kAuthSessionExpired = "AUTH_SESSION_EXPIRED";
inline constexpr std::string_view kAuthCancelled = "AUTH_CANCELLED";
inline constexpr std::string_view kAuthCodeRejected = "AUTH_CODE_REJECTED";
inline constexpr std::string_view kAuthBrowserOpenFailed = "AUTH_BROWSER_OPEN_FAILED";
inline constexpr std::string_view kStartTaskLostMessage = "The authorization task stopped unexpectedly.";

// What the sign-in needs of the shell around it.
struct SignInHost {
  framework::AppHandle app;  // events, the opener, the timer's clock
  runtime::Runtime* runtime = nullptr;
  // The forced-update gate: UPDATE_REQUIRED while an update is forced.
  std::function<std::expected<void, NativeError>()> online_allowed;
  std::function<void(const framework::AppHandle&)> show_main_window;
};

// 64 lower-case hex digits: two random v4 UUIDs without their hyphens.
std::expected<std::string, NativeError> random_secret();
// Unpadded base64url of the SHA-256 of the verifier's bytes.
std::string s256_challenge(std::string_view verifier);

std::expected<SessionView, NativeError> start_desktop_auth(const std::shared_ptr<AuthService>& service,
                                                           const SignInHost& host,
                                                           std::optional<std::string> operation_id);

std::expected<SessionView, NativeError> cancel_desktop_auth(AuthService& service);

void run_auth_callback(const std::shared_ptr<AuthService>& service, const SignInHost& host, std::string link);

namespace detail {
// Test seams: called on the callback's thread right after the state was
// marked consumed, and right before the activation lock is taken.
struct CallbackSeams {
  std::function<void()> after_validation;
  std::function<void()> before_activation;
};
void set_callback_seams(CallbackSeams seams);
}  // namespace detail

}  // namespace folivox::auth
