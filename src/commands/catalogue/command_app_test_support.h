// Runs commands the way the shell does: a headless app whose managed state
// holds the given AppState, with the URL opener, and a dispatcher over the
// given table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "commands/commands.h"
#include "framework/headless.h"
#include "framework/plugins.h"
#include "lib/app_state.h"
#include "runtime/runtime.h"

namespace folivox::commands::test {

inline framework::headless::Harness& run_commands(std::optional<framework::headless::Runner>& runner,
                                                  std::shared_ptr<const CommandTable> table,
                                                  std::shared_ptr<lib::AppState> state, runtime::Runtime& runtime,
                                                  framework::Context context = framework::headless::test_context()) {
  runner.reset();
  auto made = framework::headless::make_headless();
  framework::Builder builder;
  builder.plugin(std::make_unique<framework::OpenerPlugin>(false));
  builder.setup([state = std::move(state)](framework::AppHandle& app) -> std::expected<void, std::string> {
    app.manage(state);
    return {};
  });
  builder.command_handler(Dispatcher(std::move(table), runtime).handler());
  auto app = builder.build(std::move(context), std::move(made.backend));
  EXPECT_TRUE(app);
  runner.emplace(made.harness, std::move(*app));
  return runner->harness();
}

}  // namespace folivox::commands::test
