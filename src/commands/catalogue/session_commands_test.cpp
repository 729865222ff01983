// The guest and request-context commands through the dispatcher on the
// headless backend: the update gate, the audited guest command, the events.
#include "auth/token_test_support.h"
#include "commands/catalogue/access.h"
#include "commands/catalogue/command_app_test_support.h"
#include "runtime/runtime.h"

namespace folivox::commands {
namespace {

using auth::test::kNow;
using auth::test::kSecond;
using nlohmann::json;

// Puts the session commands over the token fixture's storage, auth service and fake API, so a test
// can set the API's replies and then count the requests that a command caused.
class SessionCommandsTest : public auth::test::TokenTest {
 protected:
  // Runs the app with this session's commands over the fixture's state.
  framework::headless::Harness& start(bool forced_update = false) {
    auto state = std::make_shared<lib::AppState>();
    state->storage = storage_;
    // The fixture owns the service; the empty deleter keeps the AppState from destroying it.
    state->auth = std::shared_ptr<auth::AuthService>(&auth(), [](auth::AuthService*) {});
    state->update = std::make_unique<updates::UpdateState>(forced_update);
    auto table = std::make_shared<CommandTable>();
    register_session_commands(*table);
    return test::run_commands(runner_, std::move(table), std::move(state), runtime_);
  }

  // Lists the names in the harness's order, repeats included, so a test can prove that an event
  // came exactly once.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : runner_->harness().events()) names.push_back(event.name);
    return names;
  }

  // Declared before runner_, so the app is gone before the runtime its dispatcher uses.
  runtime::Runtime runtime_{{.workers = 2}};
  std::optional<framework::headless::Runner> runner_;
};

TEST_F(SessionCommandsTest, AForcedUpdateRefusesBeforeAnyWork) {
  auto& harness = start(true);
  const Json update_required = {{"code", "UPDATE_REQUIRED"},
                                {"message", "Update Folivox to continue using online features."},
                                {"retryable", false}};
  auto guest = harness.call("ensure_desktop_guest");
  EXPECT_FALSE(guest.ok);
  EXPECT_EQ(guest.value, update_required);
  // The profile is the current one and generation 0 is valid, so the refusal can only come from
  // the gate.
  auto context = harness.call("get_webview_request_context", {{"profileId", current().id}, {"generation", 0}});
  EXPECT_FALSE(context.ok);
  EXPECT_EQ(context.value, update_required);
  // Neither command reached the API, which shows that the gate comes before the guest login and
  // the token work.
  EXPECT_EQ(api_->requests(), 0);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(SessionCommandsTest, TheDesktopGuestIsAuditedAndAnnounced) {
  api_->login = [](const auth::GuestLoginForm&) {
    return auth::test::guest_reply("g-access-new", kNow + 3'600 * kSecond);
  };
  auto& harness = start();
  const std::string operation_id = "6f1c2f5e-8d1a-4c55-9a43-0f6d2b1e7a10";
  auto answer = harness.call("ensure_desktop_guest", {{"operationId", operation_id}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["status"], "idle");
  EXPECT_EQ(api_->logins, 1);
  auto event = harness.wait_event(std::string(auth::kAuthStateChangedEvent));
  ASSERT_TRUE(event);
  // The event carries the same view as the answer, so listeners and the caller agree.
  EXPECT_EQ(event->payload, answer.value);

  std::vector<std::string> statuses;
  // Both log entries have to carry the caller's operation id, one for the start and one for the
  // outcome.
  for (const json& entry : folivox::testing::take_log_entries("auth.ensure_desktop_guest")) {
    EXPECT_EQ(entry["operationId"], operation_id);
    statuses.push_back(entry["metadata"]["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"started", "succeeded"}));
}

TEST_F(SessionCommandsTest, AContextAnnouncesAChangedView) {
  // The account's time lies only 170 seconds after kNow, and the first context already brings a
  // refresh. The reply is good for 3600 seconds, so the second context needs none, and the count
  // at the end stays at 1.
  const Profile profile = account(kNow + 170 * kSecond);
  api_->refresh_account = [](std::string_view) {
    return auth::RefreshTokenData{"u-access-new", "u-refresh-new", kNow + 3'600 * kSecond, std::nullopt};
  };
  auto& harness = start();
  auto answer = harness.call("get_webview_request_context", {{"profileId", profile.id}, {"generation", 0}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["headers"]["x-token"], "u-access-new");
  EXPECT_EQ(answer.value["account"], true);
  ASSERT_TRUE(harness.wait_event(std::string(auth::kAuthStateChangedEvent)));
  // The same view again: nothing to announce; the API session never changed.
  answer = harness.call("get_webview_request_context", {{"profileId", profile.id}, {"generation", 0}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Waits so that a second event still on its way would be counted by the next check.
  harness.wait_idle();
  EXPECT_EQ(event_names(), (std::vector<std::string>{std::string(auth::kAuthStateChangedEvent)}));

  // The session is at generation 0, so a request made for generation 1 is refused even though the
  // profile is right.
  auto stale = harness.call("get_webview_request_context", {{"profileId", profile.id}, {"generation", 1}});
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.value["code"], "API_SESSION_CHANGED");

  auto session = harness.call("get_api_session");
  ASSERT_TRUE(session.ok) << session.value.dump();
  // Generation and profile are what they were at the start: refreshing the token left the API
  // session alone, which is why no session event appeared.
  EXPECT_EQ(session.value, (Json{{"database", "acct-1"}, {"generation", 0}, {"profileId", profile.id}}));
  EXPECT_EQ(api_->account_refreshes, 1);
}

}  // namespace
}  // namespace folivox::commands
