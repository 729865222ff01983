// Logout and the pending-logout record.
//
// Contract:
//  - expire_account_session is the session-expiry path: for the current
//    profile only (another profile: nothing happens) it writes the pending
//    logout record with reason "sessionExpired" (raising the API-session
//    generation), deletes the profile's credentials, records its session row
//    as "reauth_required" and publishes the "reauthRequired" view. The
//    caller emits.
#pragma once

#include <expected>
#include <string_view>

#include "commands/native_error.h"

namespace folivox::auth {

struct AuthService;

std::expected<void, commands::NativeError> expire_account_session(AuthService& service, std::string_view profile_id);

}  // namespace folivox::auth
