/*
 * Checks the parts of sign-in that need no network or stored data: building the configuration,
 * recognising callback links and the initial state of the service record.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

namespace folivox::auth {
namespace {

TEST(AuthConfig, BuiltFromTheRegion) {
  region::ServiceRegion region{"production", "GLOBAL", "https://api.example.test", "preset", {}};
  // The origins hold the API base and a repeat, so the expected list of two shows both being
  // dropped.
  AuthSettings settings{"ab12", {"https://web.example.test", "https://api.example.test", "https://web.example.test"}};
  AuthConfig config = build_auth_config(region, settings);
  EXPECT_EQ(config.api_base, "https://api.example.test");
  EXPECT_EQ(config.market, "global");
  EXPECT_EQ(config.client_id, "quillo-pc");
  EXPECT_EQ(config.redirect_uri, "folivox://auth/callback");
  EXPECT_EQ(config.allowed_origins,
            (std::vector<std::string>{"https://api.example.test", "https://web.example.test"}));
  EXPECT_EQ(config.guest_signing_key, "ab12");

  // Outside production the web origins are left out, though the settings still carry them.
  region.environment = "test";
  region.region = "CN";
  config = build_auth_config(region, settings);
  EXPECT_EQ(config.market, "cn");
  EXPECT_EQ(config.allowed_origins, (std::vector<std::string>{"https://api.example.test"}));
}

TEST(AuthCallbackUrl, OnlyTheSignInCallback) {
  // The upper-case scheme passes although the code compares with lower case, so the parser must
  // fold it.
  for (const char* yes : {"folivox://auth/callback", "folivox://auth/callback?code=x&state=y",
                          "FOLIVOX://auth/callback#frag", "folivox://auth:9/callback?x"}) {
    EXPECT_TRUE(is_auth_callback_url(yes)) << yes;
  }
  // Near misses: host and path are case-sensitive, a trailing slash or dot segment is not tidied
  // away, and a bad port, an empty host or a space fails the link.
  for (const char* no : {"folivox://action/addBooks?shareId=1", "folivox://auth/callback/", "folivox://AUTH/callback",
                         "folivox://auth/Callback", "folivox:auth/callback", "https://auth/callback",
                         "folivox://auth", "folivox://auth:x/callback", "folivox://auth/call back", "", "folivox",
                         "C:\\Books\\a.epub", "folivox:///auth/callback", "folivox://auth/./callback"}) {
    EXPECT_FALSE(is_auth_callback_url(no)) << no;
  }
}

TEST(AuthService, StartsWithGenerationZeroAndNothingPublished) {
  AuthService service(AuthConfig{}, nullptr, nullptr, std::make_shared<HttpAuthApi>());
  EXPECT_EQ(service.generation.load(), 0u);
  // value() covers the lock itself, which must not be poisoned; has_value() then asks whether a
  // view is held.
  EXPECT_FALSE(service.session.lock().value()->has_value());
  EXPECT_FALSE(service.pending.has_value());
}

}  // namespace
}  // namespace folivox::auth
