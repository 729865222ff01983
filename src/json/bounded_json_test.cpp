/*
 * Tests both readers at and past the nesting limit, on broken text and on duplicate keys, with the
 * library's own parser as the measure for accepted text. Inputs 100,000 levels deep would exhaust
 * the stack if a reader built them.
 */
#include "json/bounded_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace folivox::bounded_json {
namespace {

using Ordered = nlohmann::ordered_json;

// nested(2) is "[[]]"; unlike brackets, as in nested(10, '[', '}'), give text that is not JSON.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, RefusesNestingPastTheLimitWithoutBuildingIt) {
  struct Case {
    std::string text;
    std::optional<Refusal> refusal;
  };
  std::string deep_objects;
  // One object more than the limit, 257 in all, so that objects are held to it as arrays are.
  for (std::size_t i = 0; i < kMaxDepth + 1; ++i) deep_objects += R"({"a":)";
  deep_objects += "1" + std::string(kMaxDepth + 1, '}');
  const Case cases[] = {
      {nested(kMaxDepth), std::nullopt},
      {nested(kMaxDepth + 1), Refusal::kTooDeep},
      {nested(100'000), Refusal::kTooDeep},
      {deep_objects, Refusal::kTooDeep},
      {R"({"payload":)" + nested(100'000) + "}", Refusal::kTooDeep},
      {"", Refusal::kNotJson},
      {"[1,", Refusal::kNotJson},
      {"{} {}", Refusal::kNotJson},
      {nested(10, '[', '}'), Refusal::kNotJson},
  };
  for (const auto& c : cases) {
    auto parsed = parse<Ordered>(c.text);
    ASSERT_EQ(parsed.has_value(), !c.refusal) << c.text.substr(0, 40);
    if (c.refusal) {
      EXPECT_EQ(parsed.error(), *c.refusal) << c.text.substr(0, 40);
    }
  }
  EXPECT_EQ(parse<nlohmann::json>("[[1]]", 1).error(), Refusal::kTooDeep);
}

TEST(BoundedJson, BuildsTheSameValueAsTheLibrary) {
  const std::string text = R"({"z":1,"a":[true,null,-2,3.5,"é",{"k":[]}],"a2":{"y":{},"x":"\u0041"},"z":2})";
  auto parsed = parse<Ordered>(text);
  ASSERT_TRUE(parsed);
  // Comparing the dumps also checks member order: the repeated "z" keeps its first place but takes
  // the value 2.
  EXPECT_EQ(parsed->dump(), Ordered::parse(text).dump());
  auto sorted = parse<nlohmann::json>(text);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, nlohmann::json::parse(text));
}

// In the first case "key" is found behind a payload that parse() refuses. In the third the syntax
// error inside "x" ends the reading, so "key" is lost but the earlier scalars stay. A later
// "callback" that is an array removes the earlier number.
TEST(BoundedJson, TopLevelScalarsSurviveARefusedText) {
  struct Case {
    std::string text;
    Ordered expected;
  };
  const Case cases[] = {
      {R"({"cmd":"x","callback":1,"error":2,"payload":)" + nested(100'000) + R"(,"key":"k"})",
       {{"cmd", "x"}, {"callback", 1}, {"error", 2}, {"key", "k"}}},
      {R"({"callback":1,"payload":{"callback":9,"error":8},"error":2)", {{"callback", 1}, {"error", 2}}},
      {R"({"callback":1,"error":2,"x":[1,}, "key":"k"})", {{"callback", 1}, {"error", 2}}},
      {R"({"callback":1,"callback":[]})", Ordered::object()},
      {R"([{"callback":1}])", Ordered::object()},
      {"42", Ordered::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(top_level_scalars<Ordered>(c.text), c.expected) << c.text.substr(0, 60);
}

}  // namespace
}  // namespace folivox::bounded_json
