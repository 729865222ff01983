// check_update and download_update through the dispatcher on the headless
// backend, against the fake release service.
#include <gtest/gtest.h>

#include "auth/token_test_support.h"
#include "commands/catalogue/access.h"
#include "commands/catalogue/command_app_test_support.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "support/fake_service_suite.h"
#include "support/log_capture.h"

namespace folivox::commands {
namespace {

using nlohmann::json;

// Wires a real store in a temporary directory and in-memory credentials to the fake service. A
// test describes the release first, then calls start() and sends commands through the harness it
// returns.
class UpdateCheckCommandsTest : public testing::FakeServiceSuite<UpdateCheckCommandsTest> {
 protected:
  framework::headless::Harness& start() {
    auto state = std::make_shared<lib::AppState>();
    state->storage = std::make_shared<storage::StorageState>(data_.path());
    // The fake service acts as the region's server, and its own public key is set below as the
    // updater's, so the packages it serves are checked against the matching key.
    state->region.base = service().base_url();
    state->update = std::make_unique<updates::UpdateState>();
    state->auth = std::make_shared<auth::AuthService>(auth::AuthConfig{}, state->storage,
                                                      std::make_shared<auth::test::MemoryCredentials>(),
                                                      std::make_shared<auth::HttpAuthApi>());
    // Kept so that a test can read the session generation after the commands have run.
    state_ = state;
    auto table = std::make_shared<CommandTable>();
    register_update_check_commands(*table);
    framework::Context context = framework::headless::test_context();
    // Lower than the 1.2.0 the tests release, so that the release counts as an update.
    context.version = "1.1.0";
    context.updater.public_key = service().update_public_key();
    return test::run_commands(runner_, table, state, runtime_, std::move(context));
  }

  // Returns void because ASSERT_* needs it. A failed assertion leaves only this helper, and the
  // calling test goes on.
  void release(const json& config) {
    auto reply = service().request("POST", "/__fake/release", config.dump());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  // Returns the payloads in the order of emission. Parsing them again into the sorted flavour
  // makes comparisons independent of key order.
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (const auto& event : runner_->harness().events()) {
      if (event.name == name) out.push_back(json::parse(event.payload.dump()));
    }
    return out;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // runner goes before the runtime it uses, and the directory goes last.
  folivox::testing::TempDir data_;
  std::shared_ptr<lib::AppState> state_;
  runtime::Runtime runtime_{{.workers = 2}};
  std::optional<framework::headless::Runner> runner_;
};

TEST_F(UpdateCheckCommandsTest, CheckThenDownloadReportsProgressAndIsAudited) {
  (void)folivox::testing::take_log_entries();
  // Sent in pieces of 50000 bytes, 4 for the whole package, and chunked, so the reply carries no
  // total length.
  release({{"version", "1.2.0"}, {"packageSize", 200000}, {"serving", {{"chunked", true}, {"chunkSize", 50000}}}});
  auto& harness = start();
  const std::string operation_id = "0b7a3c1e-52f4-4d1a-9a77-3c2f1e0d9b21";
  // The null language must reach the service as "en", which the x-lang header of the first request
  // shows below.
  auto checked = harness.call("check_update", {{"operationId", operation_id}, {"language", nullptr}});
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["update"]["version"], "1.2.0");
  EXPECT_EQ(checked.value["update"]["target"], "linux");
  EXPECT_EQ(checked.value["packageState"], "missing");
  const json requests = *service().requests();
  EXPECT_EQ(requests[0]["headers"]["x-lang"], "en");

  auto downloaded = harness.call("download_update", {{"operationId", operation_id}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value.dump();
  EXPECT_EQ(downloaded.value, nullptr);
  // Lets outstanding work settle before the recorded events are read.
  harness.wait_idle();
  const auto progress = events(updates::kDownloadProgressEvent);
  ASSERT_FALSE(progress.empty());
  // The last report covers the full 200000 bytes, while the total stays null because a chunked
  // reply does not announce it.
  EXPECT_EQ(progress.back(), (json{{"version", "1.2.0"}, {"downloadedBytes", 200000}, {"totalBytes", nullptr}}));
  // Not forced: the page's session stays as it is.
  EXPECT_TRUE(events(storage::kApiSessionChangedEvent).empty());

  // Sent without an operation id, so its log entries fall outside the count below.
  auto again = harness.call("check_update", json::object());
  ASSERT_TRUE(again.ok) << again.value.dump();
  // The same release was "missing" in the first check; the download in between makes it "ready".
  EXPECT_EQ(again.value["packageState"], "ready");

  const std::vector<json> entries = folivox::testing::take_log_entries();
  for (std::string_view event : {"update.check_update", "update.download_update"}) {
    std::vector<std::string> statuses;
    for (const json& entry : entries) {
      // Filtering by id leaves one check and one download, so each event must show exactly one
      // start and one success.
      if (entry["event"] == event && entry["operationId"] == operation_id) statuses.push_back(entry["metadata"]["status"]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"started", "succeeded"})) << event;
  }
}

TEST_F(UpdateCheckCommandsTest, AForcedReleaseAnnouncesASessionChangeOnEveryCheck) {
  release({{"version", "1.2.0"}, {"forced", true}});
  auto& harness = start();
  // Two rounds show that the announcement is repeated and not limited to the first sight of a
  // release.
  for (int i = 0; i < 2; ++i) {
    auto checked = harness.call("check_update", json::object());
    ASSERT_TRUE(checked.ok) << checked.value.dump();
    EXPECT_EQ(checked.value["update"]["mandatoryBlocked"], true);
  }
  harness.wait_idle();
  EXPECT_EQ(events(storage::kApiSessionChangedEvent), (std::vector<json>{nullptr, nullptr}));
  // Each check adds 1, so two checks take the counter from 0 to 2.
  EXPECT_EQ(state_->auth->generation.load(), 2u);
}

}  // namespace
}  // namespace folivox::commands
