// prepare_for_update and install_update through the dispatcher, over a real
// local store: what they leave in runtime.sessionRunning.
#include <gtest/gtest.h>

#include "commands/catalogue/access.h"
#include "commands/catalogue/command_app_test_support.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::commands {
namespace {

// The store is created with the fixture and shared with the application, so a test can set and
// read the session flag directly while the commands act on the same data.
class UpdateInstallCommandsTest : public ::testing::Test {
 protected:
  framework::headless::Harness& start() {
    auto state = std::make_shared<lib::AppState>();
    state->storage = storage_;
    // Neither command body uses the auth service, so it gets no credentials and no API.
    state->auth = std::make_shared<auth::AuthService>(auth::AuthConfig{}, storage_, nullptr, nullptr);
    state->update = std::make_unique<updates::UpdateState>();
    // A plain pointer into the state, valid only as long as the application keeps that state
    // alive.
    update_ = state->update.get();
    auto table = std::make_shared<CommandTable>();
    register_update_install_commands(*table);
    return test::run_commands(runner_, table, state, runtime_);
  }

  // Gives the stored JSON as text, such as "true", or "unset" when the value is missing or cannot
  // be read.
  std::string session_running() {
    auto value = storage::get_app_setting(*storage_, storage::kSessionRunningKey);
    return value && *value ? (*value)->dump() : std::string("unset");
  }

  // Declared before the store, whose initializer needs its path, and destroyed after it.
  testing::TempDir dir_;
  std::shared_ptr<storage::StorageState> storage_ = std::make_shared<storage::StorageState>(dir_.path());
  updates::UpdateState* update_ = nullptr;
  runtime::Runtime runtime_{{.workers = 2}};
  std::optional<framework::headless::Runner> runner_;
};

TEST_F(UpdateInstallCommandsTest, PreparingTwiceEndsTheSessionAndAnInstallWithoutPackageResumesIt) {
  auto& harness = start();
  // Starts from true, so that the "false" below can only come from the command.
  ASSERT_TRUE(storage::mark_session_running(*storage_));
  // The second round shows that preparing succeeds on a store that is already shut down.
  for (int i = 0; i < 2; ++i) {
    auto prepared = harness.call("prepare_for_update", {{"operationId", "c3f1d9a0-5b7e-4c2d-9e8f-1a2b3c4d5e6f"}});
    EXPECT_TRUE(prepared.ok) << prepared.value.dump();
    EXPECT_EQ(prepared.value, nullptr);
    EXPECT_EQ(session_running(), "false");
  }

  // A check offered a release whose package was never downloaded.
  ASSERT_TRUE(update_->with_pending([](std::optional<updates::PendingUpdate>& pending) {
    pending.emplace();
    pending->info.version = "1.2.0";
  }));
  auto install = harness.call("install_update", {{"operationId", nullptr}});
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.value, Json({{"code", "UPDATE_NOT_READY"},
                                 {"message", "Download and confirm the update before installing it."},
                                 {"retryable", false}}));
  // The flag was "false" after preparing; the refused install has to turn it back, since the
  // program keeps running.
  EXPECT_EQ(session_running(), "true");
  // A refused install must also release the busy flag, or it would stay set for later attempts.
  EXPECT_FALSE(update_->busy.load());
}

}  // namespace
}  // namespace folivox::commands
