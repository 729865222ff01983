// A fixture for framework tests: builds an app on the headless backend and
// runs it on its own main thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/headless.h"

namespace folivox::framework::testing {

class HeadlessTest : public ::testing::Test {
 protected:
  // Builds and starts; fails the test when the build fails.
  void start(Builder builder, Context context = headless::test_context(), headless::Options options = {},
             RunEventHandler handler = {}) {
    auto made = headless::make_headless(std::move(options));
    harness = made.harness;
    auto app = builder.build(std::move(context), std::move(made.backend));
    ASSERT_TRUE(app.has_value()) << app.error().message;
    runner = std::make_unique<headless::Runner>(harness, std::move(*app), std::move(handler));
    handle = runner->handle();
  }
  void TearDown() override { runner.reset(); }

  headless::Harness harness;
  std::unique_ptr<headless::Runner> runner;
  AppHandle handle;
};

}  // namespace folivox::framework::testing
