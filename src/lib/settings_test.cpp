/*
 * Checks how read_settings() fills in defaults, normalises good values and refuses bad ones, and
 * how the signing key is handled. Most cases pass a map through env(), so they depend neither on
 * the machine's variables nor on each other. The last test uses the real process environment,
 * because removing a variable from it is what that test is about.
 */
#include <gtest/gtest.h>

#include <map>

#include "lib/lib.h"

namespace folivox::lib {
namespace {

// A lookup over a fixed map. The closure owns the map, so the result can outlive the argument. A
// name that is absent gives nullopt, while one mapped to "" is set but empty, a difference
// read_settings() treats differently from setting to setting.
Environment env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Settings, Defaults) {
  auto settings = read_settings(env({}));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->backend, BackendKind::kGtk);
  EXPECT_EQ(settings->updater_public_key, "");
  EXPECT_EQ(settings->auth.guest_signing_key, "");
  EXPECT_EQ(settings->region.market, "global");
  EXPECT_EQ(settings->region.environment, "production");
  // Stops here if the count is wrong, since the lines below index both presets.
  ASSERT_EQ(settings->region.presets.size(), 2u);
  EXPECT_EQ(settings->region.presets[0].region, "GLOBAL");
  EXPECT_EQ(settings->region.presets[1].region, "CN");
  // Production is the default environment, so the two regions must keep separate bases. This
  // compares the defaults the test was built with, so a build that defines both as the same origin
  // fails here.
  EXPECT_NE(settings->region.presets[0].base, settings->region.presets[1].base);
  EXPECT_TRUE(region::valid_base_origin(settings->region.presets[1].base).has_value());
}

TEST(Settings, MarketAndEnvironment) {
  auto china = read_settings(env({{"FOLIVOX_SERVICE_MARKET", "cn"},
                                  {"FOLIVOX_SERVICE_BASE", "https://g.test"},
                                  {"FOLIVOX_SERVICE_BASE_CN", "https://c.test:444/"}}));
  ASSERT_TRUE(china.has_value()) << china.error();
  EXPECT_EQ(china->region.market, "cn");
  EXPECT_EQ(region::preset_service_region(china->region, "production", "CN").base, "https://c.test:444");
  EXPECT_EQ(region::preset_service_region(china->region, "production", "GLOBAL").base, "https://g.test");

  // Outside production one origin serves both regions.
  auto test = read_settings(env({{"FOLIVOX_SERVICE_ENVIRONMENT", "test"},
                                 {"FOLIVOX_SERVICE_BASE", "https://g.test"},
                                 {"FOLIVOX_SERVICE_BASE_CN", "https://c.test"}}));
  ASSERT_TRUE(test.has_value()) << test.error();
  EXPECT_EQ(test->region.environment, "test");
  EXPECT_EQ(region::preset_service_region(test->region, "test", "CN").base, "https://g.test");
}

TEST(Settings, ValuesAreTakenAndChecked) {
  std::string key(64, 'a');
  EXPECT_EQ(read_settings(env({{"FOLIVOX_BACKEND", "headless"}}))->backend, BackendKind::kHeadless);
  // The lists use different separators on purpose of coverage: comma with blank, blank alone, and
  // comma alone. Some origins end in a slash, so the expectations below also check that it is
  // removed.
  auto settings = read_settings(env({{"FOLIVOX_BACKEND", "gtk"},
                                     {"FOLIVOX_UPDATE_PUBLIC_KEY", "cHVibGljIGtleQ=="},
                                     {"FOLIVOX_SERVICE_BASE", "https://127.0.0.1:8443/"},
                                     {"FOLIVOX_GUEST_SIGNING_KEY", key},
                                     {"FOLIVOX_WEB_ORIGINS", "https://a.test, https://b.test:444"},
                                     {"FOLIVOX_OBJECT_STORAGE_ORIGINS", "https://oss.test/ https://cdn.test:8443"},
                                     {"FOLIVOX_SPEECH_ORIGINS", "https://token.test"},
                                     {"FOLIVOX_STATIC_HOST", "https://static.test/"},
                                     {"FOLIVOX_WEB_FONT_ORIGINS", "https://fonts.test,https://cdn.test:8443"}}));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->backend, BackendKind::kGtk);
  EXPECT_EQ(settings->updater_public_key, "cHVibGljIGtleQ==");
  EXPECT_EQ(settings->region.presets[0].base, "https://127.0.0.1:8443");
  // The port belongs to the preset's base but not to the host name.
  EXPECT_EQ(settings->service_host, "127.0.0.1");
  EXPECT_EQ(settings->auth.guest_signing_key, key);
  EXPECT_EQ(settings->auth.web_origins, (std::vector<std::string>{"https://a.test", "https://b.test:444"}));
  EXPECT_EQ(settings->object_storage_origins, (std::vector<std::string>{"https://oss.test", "https://cdn.test:8443"}));
  EXPECT_EQ(settings->speech_origins, (std::vector<std::string>{"https://token.test"}));
  EXPECT_EQ(settings->static_host, "https://static.test");
  EXPECT_EQ(settings->web_font_origins, (std::vector<std::string>{"https://fonts.test", "https://cdn.test:8443"}));
  EXPECT_EQ(read_settings(env({{"FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS", "localhost, 127.0.0.2"}}))->webview_trusted_cert_hosts,
            (std::vector<std::string>{"localhost", "127.0.0.2"}));
  EXPECT_EQ(read_settings(env({}))->static_host, "");
  EXPECT_TRUE(read_settings(env({}))->web_font_origins.empty());

  // Has the right length, so only the letter case can cause the refusal; "ABCD" in the table
  // already fails on length. It is a named variable because Bad keeps a bare pointer, which must
  // stay valid through the loop.
  const std::string upper_key(64, 'A');
  struct Bad {
    const char* name;
    const char* value;
  };
  // Each row sets one variable and leaves the others unset, so the refusal can only come from that
  // row. Several rows put a valid item next to a bad one, or two valid ones where one is allowed:
  // a list is refused as a whole, not reduced to its good part.
  for (const Bad& bad : {Bad{"FOLIVOX_BACKEND", "x11"}, Bad{"FOLIVOX_SERVICE_BASE", "http://plain.test"},
                         Bad{"FOLIVOX_SERVICE_BASE", "https://a.test/api"}, Bad{"FOLIVOX_GUEST_SIGNING_KEY", "ABCD"},
                         Bad{"FOLIVOX_GUEST_SIGNING_KEY", upper_key.c_str()},
                         Bad{"FOLIVOX_WEB_ORIGINS", "https://a.test ftp://b.test"},
                         Bad{"FOLIVOX_OBJECT_STORAGE_ORIGINS", "http://oss.test"},
                         Bad{"FOLIVOX_SPEECH_ORIGINS", "wss://token.test"},
                         Bad{"FOLIVOX_STATIC_HOST", "http://static.test"},
                         Bad{"FOLIVOX_STATIC_HOST", "https://a.test https://b.test"},
                         Bad{"FOLIVOX_WEB_FONT_ORIGINS", "https://fonts.test/css"},
                         Bad{"FOLIVOX_SERVICE_MARKET", "eu"}, Bad{"FOLIVOX_SERVICE_ENVIRONMENT", "staging"},
                         Bad{"FOLIVOX_SERVICE_BASE_CN", "http://c.test"},
                         Bad{"FOLIVOX_EXTRA_CA_FILE", "/nonexistent/extra-ca.pem"},
                         Bad{"FOLIVOX_WEBVIEW_TRUSTED_CERT", "/nonexistent/server.pem"},
                         Bad{"FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS", "localhost https://a.test"},
                         Bad{"FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS", "a.test:8443"},
                         Bad{"FOLIVOX_WEBVIEW_TRUSTED_CERT_HOSTS", "a.test/x"}}) {
    auto refused = read_settings(env({{bad.name, bad.value}}));
    // Must stop the test on failure, because the next line reads error(), which exists only when
    // there is no value.
    ASSERT_FALSE(refused.has_value()) << bad.name << "=" << bad.value;
    EXPECT_TRUE(refused.error().starts_with(bad.name)) << refused.error();
  }
}

// Follows the same order as main_entry(): read, then unset. The variable must be gone from the
// process while the Settings value still holds the key, since a restart takes it from there.
TEST(Settings, TheSecretsLeaveTheEnvironmentOnceReadAndStayForARestart) {
  const std::string key(64, 'a');
  ::setenv("FOLIVOX_GUEST_SIGNING_KEY", key.c_str(), 1);
  auto settings = read_settings(process_environment());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  unset_secret_settings();
  // Asks getenv directly, because programs started later inherit the real environment and not what
  // the lookup function reports.
  EXPECT_EQ(std::getenv("FOLIVOX_GUEST_SIGNING_KEY"), nullptr);
  EXPECT_EQ(settings->auth.guest_signing_key, key);
  EXPECT_EQ(secret_settings(*settings),
            (std::vector<std::pair<std::string, std::string>>{{"FOLIVOX_GUEST_SIGNING_KEY", key}}));
  // A Settings without a key yields no pair at all, rather than a pair with an empty value.
  EXPECT_TRUE(secret_settings(Settings{}).empty());
}

}  // namespace
}  // namespace folivox::lib
