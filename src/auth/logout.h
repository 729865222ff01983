// Logout and the pending-logout record.
//
// Contract:
//  - The record is the setting "auth.pendingLogout": {accountId, profileId,
//    reason} with sorted keys, plus nativeCleared true once the shell's part
//    is done; JSON null when no logout is pending. Only acknowledge_logout
//    removes it, and only after nativeCleared.
//  - write_pending_logout raises the API-session generation whatever
//    follows, then keeps any record already there (an interrupted logout goes
//    on with its first one) or writes a new one; it answers whether it wrote.
//  - logout_profile is the logout work: under the activation lock and then
//    the renewal lock it drops a pending sign-in, writes the record, revokes
//    the server session (only for a new "logout" record of an account;
//    best effort, a failure is logged and reported on standard error),
//    deletes both profiles' credentials, wipes their data, makes the
//    anonymous profile current, marks the record nativeCleared and publishes
//    the anonymous view. Any other failure ends it and leaves the record.
//  - logout_account is the command's body: the generation is raised and the
//    API session reported changed before the work and again after its
//    success, followed by the new view; a failure reports nothing more. The
//    work runs on the blocking pool; a task that dies answers
//    AUTH_LOGOUT_FAILED "The logout task stopped unexpectedly." (retryable).
//  - expire_account_session is the session-expiry path: for the current
//    profile only (another profile: nothing happens) it writes the pending
//    logout record with reason "sessionExpired" (raising the API-session
//    generation), deletes the profile's credentials, records its session row
//    as "reauth_required" and publishes the "reauthRequired" view. The
//    caller emits.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "commands/records.h"

namespace folivox::runtime {
class Runtime;
}

namespace folivox::auth {

struct AuthService;

inline constexpr std::string_view kAuthLogoutFailed = "AUTH_LOGOUT_FAILED";
inline constexpr std::string_view kLogoutTaskLostMessage = "The logout task stopped unexpectedly.";
inline constexpr std::string_view kLogoutReason = "logout";
inline constexpr std::string_view kSessionExpiredReason = "sessionExpired";

// What logout_account tells the page; both are required.
struct LogoutEvents {
  LogoutEvents(std::function<void()> session_changed, std::function<void(const commands::SessionView&)> state_changed)
      : api_session_changed(std::move(session_changed)), auth_state_changed(std::move(state_changed)) {}
  std::function<void()> api_session_changed;
  std::function<void(const commands::SessionView&)> auth_state_changed;
};

std::expected<bool, commands::NativeError> write_pending_logout(AuthService& service, const commands::Profile& profile,
                                                                std::string_view reason);

std::expected<commands::SessionView, commands::NativeError> logout_profile(AuthService& service, bool session_expired);

std::expected<commands::SessionView, commands::NativeError> logout_account(
    AuthService& service, runtime::Runtime& runtime, const LogoutEvents& events,
    std::optional<std::string> operation_id, bool session_expired);

std::expected<void, commands::NativeError> acknowledge_logout(AuthService& service);

// The stored record, or null.
std::expected<nlohmann::json, commands::NativeError> get_pending_logout(AuthService& service);

std::expected<void, commands::NativeError> expire_account_session(AuthService& service, std::string_view profile_id);

}  // namespace folivox::auth
