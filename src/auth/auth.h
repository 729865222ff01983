// Account sign-in: its configuration, the sign-in service record that
// AppState holds, and the test for sign-in callback links.
//
// Contract:
//  - build_auth_config is a pure function of the resolved region and the
//    sign-in settings; it cannot fail. A blank guest signing key means guest
//    access is not configured.
//  - AuthService is built once per process; none of its members is replaced.
//    Its locks and the atomic API-session generation are what the sign-in
//    work serialises on; the record has no lock of its own.
//  - Creating an HttpAuthApi sends nothing.
//  - is_auth_callback_url never fails: true only for an absolute URL with
//    the scheme "folivox", the host exactly "auth" and the path exactly
//    "/callback"; query and fragment are not examined.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_store.h"
#include "commands/records.h"
#include "region/region.h"

namespace folivox::storage {
class StorageState;
}

namespace folivox::auth {

inline constexpr std::string_view kClientId = "quillo-pc";
inline constexpr std::string_view kRedirectUri = "folivox://auth/callback";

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

bool is_auth_callback_url(std::string_view text);

// The stateless client of the sign-in service paths.
class AuthApi {
 public:
  virtual ~AuthApi() = default;
};

class HttpAuthApi final : public AuthApi {};

// A desktop sign-in waiting for its callback.
struct PendingAuthorization {
  std::string request_id;
};

struct AuthService {
  AuthService(AuthConfig config, std::shared_ptr<storage::StorageState> storage,
              std::shared_ptr<CredentialStore> credentials, std::shared_ptr<AuthApi> api)
      : config(std::move(config)),
        storage(std::move(storage)),
        credentials(std::move(credentials)),
        api(std::move(api)) {}
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  const AuthConfig config;
  const std::shared_ptr<storage::StorageState> storage;
  const std::shared_ptr<CredentialStore> credentials;
  const std::shared_ptr<AuthApi> api;

  std::mutex session_mutex;  // guards session
  std::optional<commands::SessionView> session;
  std::mutex pending_mutex;  // guards pending
  std::optional<PendingAuthorization> pending;
  std::atomic<std::uint64_t> generation{0};
  std::mutex renewal_lock;
  std::mutex logout_lock;  // also the account activation
  std::mutex callback_lock;
};

}  // namespace folivox::auth
