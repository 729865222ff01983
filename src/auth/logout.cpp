#include "auth/logout.h"

#include "auth/auth.h"

namespace folivox::auth {

std::expected<void, commands::NativeError> expire_account_session(AuthService& service, std::string_view profile_id) {
  (void)service;
  (void)profile_id;
  return {};
}

}  // namespace folivox::auth
