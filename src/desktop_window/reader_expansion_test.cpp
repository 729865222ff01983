// desktop_reader_expansion through the dispatcher on headless monitors at a
// scale of 1.25: the answers are logical pixels, the window physical ones.
#include <gmock/gmock.h>

#include "desktop_window/shell_test_support.h"

namespace folivox::desktop_window::test {
namespace {

constexpr double kScale = 1.25;

framework::Monitor monitor(std::uint32_t work_width) {
  return framework::Monitor{"screen", {{0, 0}, {1920, 1080}}, {{0, 0}, {work_width, 1040}}, kScale};
}

struct Geometry {
  std::int32_t x = 0;
  std::uint32_t width = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

class ReaderExpansionTest : public ShellTest {
 protected:
  void start_on(std::uint32_t work_width) {
    ShellOptions options = without_timer();
    options.headless.monitors = {monitor(work_width)};
    start(std::move(options));
  }

  void place(Geometry geometry) {
    harness.on_main([&] {
      (void)main_window().set_outer_position({geometry.x, 30});
      (void)main_window().set_inner_size(framework::PhysicalSize{geometry.width, 700});
    });
    harness.clear_records();
  }

  Geometry geometry() {
    auto model = main_model();
    EXPECT_EQ(model.position.y, 30);
    EXPECT_EQ(model.inner_size.height, 700u);
    return {model.position.x, model.inner_size.width};
  }

  headless::Answer expand(double left, double right) {
    return harness.call("desktop_reader_expansion", {{"left", left}, {"right", right}});
  }

  bool expanded() {
    auto state = app.state<ReaderExpansion>();
    std::lock_guard lock(state->mutex);
    return state->base.has_value();
  }

  // The geometry operations in the order they ran.
  std::vector<std::string> moves() {
    std::vector<std::string> out;
    for (const auto& op : main_model().ops) {
      if (op == "set_inner_size" || op == "set_outer_position") out.push_back(op);
    }
    return out;
  }
};

framework::Json layout(double left, double right, double base_width, double reader_width) {
  return {{"left", left}, {"right", right}, {"base_width", base_width}, {"reader_width", reader_width}};
}

TEST_F(ReaderExpansionTest, ExtentsWithinTheWorkArea) {
  struct Case {
    const char* name;
    std::uint32_t work_width;
    Geometry base;
    double left, right;  // logical
    Geometry widened;
    framework::Json answer;
  };
  const std::vector<Case> cases = {
      // Left capped at 1920 - 300 - 180 = 1440, the width at the work area.
      {"wide left", 1920, {400, 1000}, 1600, 240, {0, 1920}, layout(1152, 240, 800, 144)},
      // 600 - 300 - 180 is below the smallest cap of 240.
      {"narrow work area", 600, {100, 200}, 1000, 240, {0, 600}, layout(192, 240, 160, 48)},
      // Would start at -200: held at the work area's edge.
      {"left edge", 1920, {100, 1000}, 240, 0, {0, 1300}, layout(240, 0, 800, 800)},
      {"right only", 1920, {100, 1000}, -5, 200, {100, 1250}, layout(0, 200, 800, 800)},
      // 0.4 x 1.25 rounds to 1; a huge right panel is held to 32 bits, not
      // capped: the window takes the work area and the reading area is gone.
      {"rounding", 1920, {500, 1000}, 0.4, 1e300, {0, 1920}, layout(0.8, 2147483647 / kScale, 800, 0)},
      // A right panel of 1800 leaves 120 of the work area, as it is, to read in.
      {"right past the reserve", 1920, {100, 200}, 0, 1440, {0, 1920}, layout(0, 1440, 160, 96)},
  };
  start_on(1920);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness.set_monitors({monitor(c.work_width)});
    place(c.base);
    auto answer = expand(c.left, c.right);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(geometry(), c.widened);
    EXPECT_TRUE(expanded());

    // Back at the base, the expansion over.
    auto closed = expand(0, 0);
    ASSERT_TRUE(closed.ok) << closed.value.dump();
    EXPECT_EQ(closed.value, layout(0, 0, c.base.width / kScale, c.base.width / kScale));
    EXPECT_EQ(geometry(), c.base);
    EXPECT_FALSE(expanded());
  }
}

TEST_F(ReaderExpansionTest, FurtherCallsKeepTheFirstBaseAndMoveInTheSafeOrder) {
  start_on(1920);
  place({600, 1000});
  ASSERT_TRUE(expand(200, 0).ok);  // 250 physical
  EXPECT_EQ(geometry(), (Geometry{350, 1250}));
  EXPECT_THAT(moves(), ::testing::ElementsAre("set_outer_position", "set_inner_size"));  // growing

  harness.clear_records();
  auto narrower = expand(80, 0);  // 100 physical
  EXPECT_EQ(narrower.value, layout(80, 0, 800, 800));
  EXPECT_EQ(geometry(), (Geometry{500, 1100}));
  EXPECT_THAT(moves(), ::testing::ElementsAre("set_inner_size", "set_outer_position"));  // shrinking
}

TEST_F(ReaderExpansionTest, NothingToDoReportsTheCurrentWidthTwice) {
  start_on(1920);
  place({100, 1000});
  auto answer = expand(0, -3);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, layout(0, 0, 800, 800));
  EXPECT_THAT(moves(), ::testing::IsEmpty());
  EXPECT_FALSE(expanded());
}

TEST_F(ReaderExpansionTest, AMaximisedWindowIsLeftAloneAndOnlyReported) {
  start_on(1920);
  place({0, 1500});
  harness.on_main([&] { (void)main_window().maximize(); });
  auto answer = expand(1600, 80);  // 2000 and 100 physical; cap 1500 - 100 - 180
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, layout(976, 80, 1200, 144));
  EXPECT_THAT(moves(), ::testing::IsEmpty());
  EXPECT_TRUE(expanded());

  ASSERT_TRUE(expand(0, 0).ok);
  EXPECT_THAT(moves(), ::testing::IsEmpty());
  EXPECT_FALSE(expanded());
  EXPECT_EQ(geometry(), (Geometry{0, 1500}));
}

TEST_F(ReaderExpansionTest, AFailingWindowOperationAnswersItsTextAndKeepsTheState) {
  start_on(1920);
  place({400, 1000});
  harness.fail("main", "set_outer_position", "the window cannot move");
  auto refused = expand(200, 0);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the window cannot move");
  EXPECT_FALSE(expanded());
  harness.clear_failures();

  ASSERT_TRUE(expand(200, 0).ok);
  harness.fail("main", "set_inner_size", "the window cannot resize");
  auto kept = expand(0, 0);
  EXPECT_EQ(kept.value, "the window cannot resize");
  EXPECT_TRUE(expanded());
  harness.clear_failures();
  // The base is still the one from before the first widening.
  ASSERT_TRUE(expand(0, 0).ok);
  EXPECT_EQ(geometry(), (Geometry{400, 1000}));
}

TEST_F(ReaderExpansionTest, OnlyTheMainWindowAndNoResizeIsRemembered) {
  start_on(1920);
  place({400, 1000});
  TextResult<ReaderExpansionLayout> other;
  harness.on_main([&] { other = desktop_reader_expansion(app, framework::Window(), 100, 100); });
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), kMainWindowOnly);

  ASSERT_TRUE(expand(100, 100).ok);
  harness.user_resize("main", {1400, 900});
  EXPECT_FALSE(std::filesystem::exists(data_dir / "window-size.json"));
}

}  // namespace
}  // namespace folivox::desktop_window::test
