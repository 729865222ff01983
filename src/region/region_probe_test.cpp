// The China market's probes against the fake service, which plays the preset
// origin as 127.0.0.1 and the remembered one as localhost.
#include <gtest/gtest.h>

#include "network/network.h"
#include "region/region.h"
#include "storage/storage.h"
#include "support/fake_service_suite.h"
#include "support/temp_dir.h"

namespace folivox::region {
namespace {

// gtest builds a new fixture for each test, so every test has its own directory and store, and no
// remembered origin carries over.
class RegionProbe : public testing::FakeServiceSuite<RegionProbe> {
 protected:
  void SetUp() override { ASSERT_TRUE(service().reset().has_value()); }

  std::string preset() const { return service().base_url(); }
  // The port is that of preset() but the host name differs, so scenario rules can fail one origin
  // by host and leave the other working.
  std::string remembered() const { return "https://localhost:" + std::to_string(service().port()); }
  RegionConfig china() const { return {"production", "cn", {{"production", "CN", preset()}}}; }

  std::optional<nlohmann::json> stored(std::string_view key) {
    // The outer level tells a store failure, the inner optional an absent row. A failure is
    // reported here and then returned as none.
    auto value = storage::get_app_setting(state_, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  std::size_t probes() const {
    auto log = service().requests();
    return log ? log->size() : 0;
  }

  // dir_ must stay above state_: members are initialized in declaration order, and state_ takes
  // its path from dir_.
  testing::TempDir dir_;
  storage::StorageState state_{dir_.path()};
};


TEST_F(RegionProbe, GlobalMarketSendsNothing) {
  ServiceRegion region = resolve_service_region(state_, {"production", "global", {{"production", "GLOBAL", preset()}}});
  EXPECT_EQ(region, (ServiceRegion{"production", "GLOBAL", preset(), "preset", {}}));
  EXPECT_EQ(probes(), 0u);
}

TEST_F(RegionProbe, ThePresetAnswersAndIsRemembered) {
  ServiceRegion region = resolve_service_region(state_, china());
  EXPECT_EQ(region.source, "probe");
  EXPECT_EQ(region.region, "CN");
  EXPECT_EQ(region.base, preset());
  EXPECT_EQ(region.tts_endpoints, (std::vector<std::string>{"wss://127.0.0.1:" + std::to_string(service().port()) + "/ep/a/wapi/v1/tts/oneshot/user/tts"}));
  EXPECT_EQ(stored(remembered_origin_key("production")), nlohmann::json(preset()));
  auto log = service().requests();
  ASSERT_TRUE(log.has_value());
  // A single request shows that a successful preset probe ends the search.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0]["path"], "/server/config/region");
}

TEST_F(RegionProbe, ASlowPresetFallsBackToTheRememberedOrigin) {
  ASSERT_TRUE(storage::set_app_setting(state_, remembered_origin_key("production"), remembered()).has_value());
  ASSERT_TRUE(service().set_scenario({{"rules",
                                       {{{"path", "/server/config/region"}, {"host", "127.0.0.1"}, {"delayMs", 4000}}}}})
                  .has_value());
  ServiceRegion region = resolve_service_region(state_, china());
  EXPECT_EQ(region.source, "cacheProbe");
  EXPECT_EQ(region.base, remembered());
  EXPECT_EQ(stored(remembered_origin_key("production")), nlohmann::json(remembered()));
}

TEST_F(RegionProbe, BothFailingGiveThePresetAndKeepTheRememberedValue) {
  ASSERT_TRUE(storage::set_app_setting(state_, remembered_origin_key("production"), remembered()).has_value());
  // The two origins fail at different stages: the preset by its status 503, the remembered one by
  // a reply whose http base valid_base_origin refuses.
  ASSERT_TRUE(service().set_scenario({{"rules",
                                       {{{"path", "/server/config/region"}, {"host", "127.0.0.1"}, {"status", 503}},
                                        {{"path", "/server/config/region"},
                                         {"host", "localhost"},
                                         {"body", {{"code", 0}, {"data", {{"region", {{"base", "http://x.test"}}}}}}}}}}})
                  .has_value());
  ServiceRegion region = resolve_service_region(state_, china());
  EXPECT_EQ(region, (ServiceRegion{"production", "CN", preset(), "preset", {}}));
  EXPECT_EQ(probes(), 2u);
  // The store is written only after a successful probe, so the earlier value survives.
  EXPECT_EQ(stored(remembered_origin_key("production")), nlohmann::json(remembered()));
}

TEST_F(RegionProbe, ComputedOnceForEveryCaller) {
  ServiceRegionOnce once;
  ServiceRegion first = once.get(state_, china());
  // The second call passes another market and preset on purpose. An equal result shows that they
  // were ignored, and the single probe that nothing was resolved again.
  ServiceRegion second = once.get(state_, {"production", "global", {{"production", "GLOBAL", "https://other.test"}}});
  EXPECT_EQ(first, second);
  EXPECT_EQ(probes(), 1u);
}

}  // namespace
}  // namespace folivox::region
