/*
 * Tests the region rules that need no running service: the choice of preset, the origin check and
 * the reading of replies. The first test runs the whole resolution for the global market, and the
 * others call the separate steps with fixed values. In the tables an empty expected base means
 * that the reply must be refused.
 */
#include "region/region.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::region {
namespace {

// The environment is not set here, so the default of RegionConfig, "production", applies and
// matches both presets.
RegionConfig config_with(std::string market) {
  RegionConfig config;
  config.market = std::move(market);
  config.presets = {{"production", "GLOBAL", "https://global.example.test"},
                    {"production", "CN", "https://cn.example.test"}};
  return config;
}

TEST(ServiceRegion, GlobalMarketTakesThePresetWithoutTouchingTheStore) {
  testing::TempDir dir;
  // The "data" directory does not exist yet. Its absence after the call shows that the global
  // market never opened the store, which happens on first use.
  storage::StorageState state(dir.path() / "data");
  ServiceRegion region = resolve_service_region(state, config_with("global"));
  EXPECT_EQ(region, (ServiceRegion{"production", "GLOBAL", "https://global.example.test", "preset", {}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));

  // The type must be ordered_json: plain json sorts its keys, and the text below would not match.
  nlohmann::ordered_json json = region;
  EXPECT_EQ(json.dump(),
            R"({"environment":"production","region":"GLOBAL","base":"https://global.example.test",)"
            R"("source":"preset","ttsEndpoints":[]})");
}

TEST(ServiceRegion, MissingPresetsFallBackToProduction) {
  RegionConfig config;
  config.presets = {{"production", "GLOBAL", "https://global.example.test"}};
  // "test" has no preset and production has none for "CN", so the global production origin
  // answers, while environment still names what was asked for.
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

TEST(RegionReply, AcceptedAndRefusedReplies) {
  // A null code or tts leaves the member out altogether, so the "no code" case tests an absent key
  // and not a JSON null.
  auto reply = [](nlohmann::json code, nlohmann::json region, nlohmann::json tts = nullptr) {
    nlohmann::json data = {{"region", std::move(region)}};
    if (!tts.is_null()) data["tts"] = std::move(tts);
    nlohmann::json out = {{"data", std::move(data)}};
    if (!code.is_null()) out["code"] = std::move(code);
    return out;
  };
  // The trailing slash is deliberate: the expected origins below lack it, which shows that the
  // reply's base is normalized.
  const nlohmann::json good = {{"base", "https://cn.example.test/"}, {"name", "CN"}};
  struct Case {
    const char* what;
    nlohmann::json reply;
    std::optional<std::string> base;  // none: no answer
  };
  const Case cases[] = {
      {"code text 0", reply("0", good), "https://cn.example.test"},
      {"code number 0", reply(0, good), "https://cn.example.test"},
      {"code 00", reply("00", good), std::nullopt},
      {"code 1", reply(1, good), std::nullopt},
      {"no code", reply(nullptr, good), std::nullopt},
      {"path", reply(0, {{"base", "https://cn.example.test/api"}}), std::nullopt},
      {"query", reply(0, {{"base", "https://cn.example.test/?a=1"}}), std::nullopt},
      {"user", reply(0, {{"base", "https://u:p@cn.example.test/"}}), std::nullopt},
      {"http", reply(0, {{"base", "http://cn.example.test/"}}), std::nullopt},
      {"not text", reply(0, {{"base", 7}}), std::nullopt},
      {"port kept", reply(0, {{"base", "https://cn.example.test:8443"}}), "https://cn.example.test:8443"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_region_reply(c.reply, "CN");
    if (!c.base) {
      EXPECT_FALSE(parsed.has_value()) << c.what;
      continue;
    }
    // ASSERT ends the test here on failure, because the next line dereferences parsed.
    ASSERT_TRUE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed->base, *c.base) << c.what;
  }
  // A reply that is not an object is refused before any member is looked up.
  EXPECT_FALSE(parse_region_reply(nlohmann::json::array(), "CN").has_value());
}

TEST(RegionReply, NameAndSpeechEndpoints) {
  // Of the six endpoints only the two wss ones survive, in their order. The https, ws, missing
  // "ws" and non-object entries are dropped one by one.
  nlohmann::json reply = {{"code", 0},
                          {"data",
                           {{"region", {{"base", "https://a.test"}, {"name", "GLOBAL"}}},
                            {"tts",
                             {{"endpoints",
                               {{{"ws", "wss://tts.a.test/ws"}},
                                {{"ws", "https://tts.a.test/ws"}},
                                {{"ws", "ws://tts.a.test/plain"}},
                                {{"other", 1}},
                                "not an object",
                                {{"ws", "wss://tts2.a.test:9443/x"}}}}}}}}};
  auto parsed = parse_region_reply(reply, "CN");
  ASSERT_TRUE(parsed.has_value());
  // A known name in the reply wins over the requested "CN".
  EXPECT_EQ(parsed->region, "GLOBAL");
  EXPECT_EQ(parsed->tts_endpoints, (std::vector<std::string>{"wss://tts.a.test/ws", "wss://tts2.a.test:9443/x"}));

  // "EU" is not a known name, so the requested region is used. A missing tts member is no error
  // and leaves the list empty.
  reply["data"]["region"]["name"] = "EU";
  reply["data"].erase("tts");
  parsed = parse_region_reply(reply, "CN");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->region, "CN");
  EXPECT_TRUE(parsed->tts_endpoints.empty());
}

}  // namespace
}  // namespace folivox::region
