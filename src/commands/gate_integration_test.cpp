// The dispatcher behind the real framework core on the headless backend.
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/records.h"
#include "framework/headless.h"
#include "runtime/runtime.h"

namespace folivox::commands {
namespace {

namespace fw = framework;

// Two stub commands stand in for the real ones: the first answers synchronously, the second as a
// blocking task, so the tests cover both ways an answer can reach the page.
class GateIntegration : public ::testing::Test {
 protected:
  GateIntegration() {
    auto table = std::make_shared<CommandTable>();
    table->add_sync("get_current_profile", no_arguments, [](CommandContext& ctx, NoArguments) -> Outcome {
      if (!ctx.window || ctx.window->label() != "main") return TextError{"no window"};
      return Answer::value(Json(Profile{"p", ProfileKind::kAnonymous, std::nullopt, std::nullopt, 1, 2, 3}));
    });
    table->add_blocking_task(
        "read_external_file", [](Arguments& a) { return a.text("token"); },
        [](CommandContext& ctx, std::string token) -> Outcome {
          // The token goes out as the profile id, which lets the test see from the event payload
          // that the argument reached the task.
          SessionView view;
          view.profile.id = token;
          emit_event(ctx.app, "folivox://auth-state-changed", Json(view));
          // The byte 0xFF never occurs in valid UTF-8, so a strict JSON writer throws on this
          // payload.
          emit_event(ctx.app, "folivox://api-session-changed", Json("\xff"));  // not written, not emitted
          return Answer::bytes({7, 8, 9});
        },
        *lost_task_error("read_external_file"));
    auto made = fw::headless::make_headless();
    fw::Context context = fw::headless::test_context();
    // A copy of the first window with only the label changed, so a refusal can only come from the
    // label.
    fw::WindowConfig other = context.windows.front();
    other.label = "other";
    context.windows.push_back(other);
    fw::Builder builder;
    builder.command_handler(Dispatcher(table, runtime_).handler());
    auto app = builder.build(std::move(context), std::move(made.backend));
    EXPECT_TRUE(app);
    runner_.emplace(made.harness, std::move(*app));
  }

  fw::headless::Harness& harness() { return runner_->harness(); }

  // Declared before runner_, so it is destroyed after the application whose dispatcher was built
  // on it.
  runtime::Runtime runtime_{{.workers = 2}};
  // Optional because the application exists only at the end of the constructor body.
  std::optional<fw::headless::Runner> runner_;
};

TEST_F(GateIntegration, AnswersThroughThePage) {
  auto ok = harness().call("get_current_profile");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value.dump(), R"({"id":"p","kind":"anonymous","accountId":null,"displayName":null,)"
                             R"("createdAt":1,"updatedAt":2,"lastActivatedAt":3})");

  fw::headless::SendOptions other;
  other.webview = "other";
  auto refused = harness().call("get_current_profile", Json::object(), other);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("App commands are only available to the main window"));

  // Only the case of the last letter differs, so this also shows that names are matched exactly.
  auto missing = harness().call("get_current_profilE");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json("Command get_current_profilE not found"));

  auto call = harness().send("read_external_file", Json{{"token", "t"}});
  auto bytes = harness().wait_answer(call);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->ok);
  ASSERT_TRUE(bytes->bytes);
  EXPECT_EQ(*bytes->bytes, (std::vector<std::uint8_t>{7, 8, 9}));
  // Counting before the application is idle could miss a second answer that arrives late.
  harness().wait_idle();
  EXPECT_EQ(harness().answer_count(call), 1u);

  auto events = harness().events();
  // Two events were emitted by the task, but the one with the unwritable payload must leave no
  // trace.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "folivox://auth-state-changed");
  EXPECT_EQ(events[0].payload["profile"]["id"], "t");
}

}  // namespace
}  // namespace folivox::commands
