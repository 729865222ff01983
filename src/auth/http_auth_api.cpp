#include "auth/auth.h"

namespace folivox::auth {
namespace {

NativeError unreachable() {
  return commands::retryable_native_error(network::kAuthNetworkFailed, network::kAuthNetworkFailedMessage);
}

}  // namespace

HttpAuthApi::HttpAuthApi(std::function<std::expected<std::int64_t, NativeError>()> clock) : clock_(std::move(clock)) {}

std::expected<GuestTokenData, NativeError> HttpAuthApi::login_guest(const AuthConfig&, const network::ClientHeaders&,
                                                                    const GuestLoginForm&) {
  return std::unexpected(unreachable());
}
std::expected<CreateAuthorizationResponse, NativeError> HttpAuthApi::create_authorization(
    const AuthConfig&, const network::ClientHeaders&, std::string_view, std::string_view,
    std::optional<std::string_view>) {
  return std::unexpected(unreachable());
}
std::expected<PcTokenData, NativeError> HttpAuthApi::exchange(const AuthConfig&, const network::ClientHeaders&,
                                                              std::string_view, std::string_view,
                                                              std::optional<std::string_view>) {
  return std::unexpected(unreachable());
}
std::expected<RefreshTokenData, NativeError> HttpAuthApi::refresh_user(const AuthConfig&,
                                                                       const network::ClientHeaders&,
                                                                       std::string_view) {
  return std::unexpected(unreachable());
}
std::expected<GuestTokenData, NativeError> HttpAuthApi::refresh_guest(const AuthConfig&,
                                                                      const network::ClientHeaders&,
                                                                      std::string_view) {
  return std::unexpected(unreachable());
}
std::expected<void, NativeError> HttpAuthApi::logout(const AuthConfig&, const network::ClientHeaders&,
                                                     std::string_view) {
  return std::unexpected(unreachable());
}

}  // namespace folivox::auth
