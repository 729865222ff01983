#include "updates/updates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace folivox::updates {
namespace {

TEST(MandatoryState, OnlyAStableReleaseAboveThisBuildBlocks) {
  struct Case {
    const char* content;  // nullptr: no file
    bool forced;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"inner_version":18,"channel":"stable"})", true},
      {" {\"channel\":\"stable\",\"inner_version\":4000000000,\"extra\":1}\n", true},
      {R"({"inner_version":17,"channel":"stable"})", false},
      {R"({"inner_version":18,"channel":"beta"})", false},
      {R"({"inner_version":-1,"channel":"stable"})", false},
      {R"({"inner_version":18})", false},
      {R"({"inner_version":18,"channel":"stable"}{})", false},
      {R"({"inner_version":"18","channel":"stable"})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    if (c.content) {
      auto stable = dir.path() / "updates" / "stable";
      std::filesystem::create_directories(stable);
      std::ofstream(stable / "mandatory.json") << c.content;
    }
    auto state = load_mandatory_state(dir.path());
    EXPECT_EQ(state->forced_update.load(), c.forced) << (c.content ? c.content : "no file");
    EXPECT_FALSE(state->busy.load());
    EXPECT_FALSE(state->pending.has_value());
  }
}

TEST(MandatoryState, UnreadableFileIsNoBlock) {
  testing::TempDir dir;
  // A directory where the file should be.
  std::filesystem::create_directories(dir.path() / "updates" / "stable" / "mandatory.json");
  EXPECT_FALSE(load_mandatory_state(dir.path())->forced_update.load());
}

}  // namespace
}  // namespace folivox::updates
