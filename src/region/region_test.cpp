#include "region/region.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::region {
namespace {

RegionConfig config_with(std::string market) {
  RegionConfig config;
  config.market = std::move(market);
  config.presets = {{"production", "GLOBAL", "https://global.example.test"},
                    {"production", "CN", "https://cn.example.test"}};
  return config;
}

TEST(ServiceRegion, GlobalMarketTakesThePresetWithoutTouchingTheStore) {
  testing::TempDir dir;
  storage::StorageState state(dir.path() / "data");
  ServiceRegion region = resolve_service_region(state, config_with("global"));
  EXPECT_EQ(region, (ServiceRegion{"production", "GLOBAL", "https://global.example.test", "preset", {}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));

  nlohmann::ordered_json json = region;
  EXPECT_EQ(json.dump(),
            R"({"environment":"production","region":"GLOBAL","base":"https://global.example.test",)"
            R"("source":"preset","ttsEndpoints":[]})");
}

TEST(ServiceRegion, ChinaMarketWithoutProbeTakesItsPreset) {
  testing::TempDir dir;
  storage::StorageState state(dir.path());
  ServiceRegion region = resolve_service_region(state, config_with("cn"));
  EXPECT_EQ(region.region, "CN");
  EXPECT_EQ(region.base, "https://cn.example.test");
  EXPECT_EQ(region.source, "preset");
}

TEST(ServiceRegion, MissingPresetsFallBackToProduction) {
  RegionConfig config;
  config.presets = {{"production", "GLOBAL", "https://global.example.test"}};
  EXPECT_EQ(preset_service_region(config, "test", "CN").base, "https://global.example.test");
  EXPECT_EQ(preset_service_region(config, "test", "CN").environment, "test");
}

TEST(ServiceRegion, ValidBaseOrigins) {
  EXPECT_EQ(valid_base_origin("https://api.example.test"), "https://api.example.test");
  EXPECT_EQ(valid_base_origin("https://api.example.test/"), "https://api.example.test");
  EXPECT_EQ(valid_base_origin("https://127.0.0.1:8443/"), "https://127.0.0.1:8443");
  for (const char* bad : {"http://api.example.test", "https://", "https://a/b", "https://a?x=1", "https://a#f",
                          "https://user@a", "https://a:0", "https://a:99999", "ftp://a", "https://a b", "https:///a", "https:/a", "https://a_b"}) {
    EXPECT_EQ(valid_base_origin(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace folivox::region
