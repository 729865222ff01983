/*
 * Checks that run_startup_step hands back what the callable returned and logs a start line and an
 * outcome line for the stage. The tests read the lines back from the log directory. Stage names
 * carry a prefix per test, t1. or t2., so that one test does not see the lines of the other.
 */
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "lib/lib.h"
#include "lib/lib_test_support.h"

namespace folivox::lib {
namespace {

// The start-up lines of the stages that begin with `prefix`.
std::vector<std::string> lines_for(std::string_view prefix) {
  // The lines are read from files, so whatever the logger still holds has to be written first.
  EXPECT_TRUE(diagnostics::flush_logs().has_value());
  std::vector<std::string> out;
  for (auto& line : test::startup_lines(test::read_entries(test::XdgEnvironment::log_dir()))) {
    // The space ties the prefix to the start of the stage name: " t1." is found in "step_started
    // t1.ok" but not in "step_started at1.ok".
    if (line.find(std::string(" ") + std::string(prefix)) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(StartupStep, ReturnsTheResultUntouchedAndLogsTheOutcome) {
  auto ok = run_startup_step("t1.ok", [] { return std::expected<int, NativeError>(42); });
  EXPECT_EQ(ok, (std::expected<int, NativeError>(42)));

  NativeError error{"X_FAILED", "The thing failed.", true};
  auto failed = run_startup_step("t1.native", [&] { return std::expected<int, NativeError>(std::unexpected(error)); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), error);

  auto framework_failed = run_startup_step("t1.framework", [] { return framework::Result<>(framework::fail("no web view")); });
  EXPECT_EQ(framework_failed.error().message, "no web view");

  // A void callable has no result to compare, so the counter shows that it ran exactly once.
  int ran = 0;
  run_startup_step("t1.void", [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(run_startup_step("t1.plain", [] { return std::string("value"); }), "value");

  // The whole list is compared, so order counts as well: a stage's outcome line comes before the
  // next stage starts.
  EXPECT_EQ(lines_for("t1."), (std::vector<std::string>{
                                  "step_started t1.ok",
                                  "step_completed t1.ok",
                                  "step_started t1.native",
                                  "step_failed t1.native The thing failed.",
                                  "step_started t1.framework",
                                  "step_failed t1.framework no web view",
                                  "step_started t1.void",
                                  "step_completed t1.void",
                                  "step_started t1.plain",
                                  "step_completed t1.plain",
                              }));
}

// The inner step returns its error as the result of the outer callable, so the outer step fails
// with the same message. The inner outcome is logged first, and neither stage gets a
// step_completed line.
TEST(StartupStep, NestedFailureIsLoggedByBothSteps) {
  auto outer = run_startup_step("t2.outer", [] {
    return run_startup_step("t2.inner", [] {
      return std::expected<void, NativeError>(std::unexpected(NativeError{"N", "Inner broke.", false}));
    });
  });
  EXPECT_FALSE(outer.has_value());
  EXPECT_EQ(lines_for("t2."), (std::vector<std::string>{"step_started t2.outer", "step_started t2.inner",
                                                         "step_failed t2.inner Inner broke.",
                                                         "step_failed t2.outer Inner broke."}));
}

}  // namespace
}  // namespace folivox::lib
