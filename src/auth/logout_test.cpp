// Logout, the pending-logout record and the session-expiry path, on a real
// store and real credential files, with a scripted sign-in service.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/sealing_key_source.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The three tokens are distinct and easy to search for, so a leak into a log line or standard
// error can be traced to its kind.
constexpr std::string_view kAccessToken = "acc-TOKEN-5f1e";
constexpr std::string_view kRefreshToken = "ref-TOKEN-9c2d";
constexpr std::string_view kGuestToken = "guest-TOKEN-77ab";
// Passed into every logout and looked for again as operationId in the audit entries.
constexpr std::string_view kOperationId = "6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e";

// Returned by each service method a logout has no business calling, so a stray call surfaces as an
// error with its own code.
NativeError unused() { return commands::native_error("TEST_UNUSED", "Not part of the logout."); }

// Answers logout as scripted and keeps what each call was given.
class ScriptedApi final : public AuthApi {
 public:
  // Owns its strings because the token arrives as a view that need not outlive the call.
  struct LogoutCall {
    std::string token;
    std::string device_id;
  };

  std::expected<GuestTokenData, NativeError> login_guest(const AuthConfig&, const network::ClientHeaders&,
                                                         const GuestLoginForm&) override {
    return std::unexpected(unused());
  }
  std::expected<CreateAuthorizationResponse, NativeError> create_authorization(
      const AuthConfig&, const network::ClientHeaders&, std::string_view, std::string_view,
      std::optional<std::string_view>) override {
    return std::unexpected(unused());
  }
  std::expected<PcTokenData, NativeError> exchange(const AuthConfig&, const network::ClientHeaders&, std::string_view,
                                                   std::string_view, std::optional<std::string_view>) override {
    return std::unexpected(unused());
  }
  std::expected<RefreshTokenData, NativeError> refresh_user(const AuthConfig&, const network::ClientHeaders&,
                                                            std::string_view) override {
    return std::unexpected(unused());
  }
  std::expected<GuestTokenData, NativeError> refresh_guest(const AuthConfig&, const network::ClientHeaders&,
                                                           std::string_view) override {
    return std::unexpected(unused());
  }
  // The call is recorded before the scripted failure is returned, so a test can count attempts
  // that failed too.
  std::expected<void, NativeError> logout(const AuthConfig&, const network::ClientHeaders& headers,
                                          std::string_view access_token) override {
    logouts.push_back({std::string(access_token), headers.device_id});
    if (logout_failure) return std::unexpected(*logout_failure);
    return {};
  }

  std::vector<LogoutCall> logouts;
  // Empty means the logout succeeds; a test sets it to make the service refuse.
  std::optional<NativeError> logout_failure;
};

// ScriptedApi ignores the configuration it is given, so no host is ever contacted.
AuthConfig valid_config() {
  AuthConfig config;
  config.api_base = "https://api.example.test";
  config.market = "global";
  config.client_id = std::string(kClientId);
  config.redirect_uri = std::string(kRedirectUri);
  return config;
}

// A fixed key keeps the credential files the same to open throughout a test. The result is
// dereferenced unchecked, which relies on the array having exactly kSealingKeySize bytes.
SealingKey test_key() {
  std::array<unsigned char, kSealingKeySize> bytes{};
  bytes.fill(0x5a);
  return *SealingKey::from_bytes(bytes);
}

// Each test gets its own temporary directory, store, service and runtime. The usual course is
// sign_in, then logout or expire_account_session, then a look at the record, the files, the rows,
// the events and the log.
class LogoutTest : public ::testing::Test {
 protected:
  // Log entries are collected outside the fixture, so leftovers of an earlier test are dropped
  // first.
  void SetUp() override { (void)testing::take_log_entries(); }

  // A signed-in account made current, with its tokens, its session row and
  // a guest token of the anonymous profile beside them.
  commands::Profile sign_in(bool newer_library = false) {
    // Must be read before the account is activated: the snapshot gives the current profile, which
    // on a fresh store is the anonymous one.
    anonymous_ = storage::storage_snapshot(*storage_).value();
    auto profile = storage::create_account_profile(*storage_, "acct-1", "Ann");
    EXPECT_TRUE(profile.has_value());
    // The version is raised before activation, so the account's library is already newer than this
    // build knows when it becomes current. A library made afresh reports 6, so 7 is one step too
    // new.
    if (newer_library) {
      storage::test::exec(storage::profile_paths(root(), profile->id)->library_db, "PRAGMA user_version = 7");
    }
    EXPECT_TRUE(storage::activate_profile(*storage_, profile->id).has_value());
    // The expiry is filled in so that tests can see it disappear.
    EXPECT_TRUE(storage::upsert_account_session(root(), profile->id, "authenticated", 4'000'000'000'000, std::nullopt));
    EXPECT_TRUE(credentials_->store(profile->id, CredentialKind::kAccessToken, kAccessToken));
    EXPECT_TRUE(credentials_->store(profile->id, CredentialKind::kRefreshToken, kRefreshToken));
    // Gives the anonymous profile a credential file as well, which shows whether a path deletes
    // both profiles' credentials or just the account's.
    EXPECT_TRUE(credentials_->store(anonymous_.id, CredentialKind::kGuestAccessToken, kGuestToken));
    return *profile;
  }

  // Runs the whole command and notes its events in order. Both callbacks run on the test's own
  // thread, since logout_account calls them outside the pooled work, so the vectors need no lock.
  std::expected<SessionView, NativeError> logout(bool session_expired = false) {
    LogoutEvents events{[this] { events_.push_back("api-session-changed"); },
                        [this](const SessionView& view) {
                          events_.push_back("auth-state-changed");
                          emitted_.push_back(view);
                        }};
    return logout_account(service_, runtime_, events, std::string(kOperationId), session_expired);
  }

  // A missing row and a stored null look alike here; tests that must tell them apart read the
  // setting directly.
  json pending() { return get_pending_logout(service_).value(); }
  bool has_credential_file(const commands::Profile& profile) const {
    return fs::exists(temp_.path() / "credentials" / (profile.id + ".json"));
  }
  // coalesce turns an SQL NULL into the text NULL, so an empty column can be compared like any
  // other. The column name is pasted into the query and must be a literal from the test.
  std::string session_row(const commands::Profile& profile, std::string_view column) {
    return storage::test::query_text(storage::catalog_path(root()), "SELECT coalesce(" + std::string(column) +
                                                                     ", 'NULL') FROM account_sessions WHERE profile_id = '" +
                                                                     profile.id + "'");
  }
  // The temporary returned by lock() lives until the view has been copied out, so the copy is made
  // under the lock.
  std::optional<SessionView> held() { return **service_.session.lock(); }

  // Every logged line, none of which may carry a token.
  std::vector<json> logged() {
    // Taking the entries also empties the capture; tests call this once after sign_in to leave
    // only what the logout itself logs.
    auto entries = testing::take_log_entries();
    for (const json& entry : entries) {
      // The whole entry is searched as text, so a token in a nested metadata field is found too.
      const std::string line = entry.dump();
      for (std::string_view token : {kAccessToken, kRefreshToken, kGuestToken}) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
      }
    }
    return entries;
  }

  // Called while storage_ is being initialized, so it may use nothing but temp_.
  fs::path root() const { return temp_.path() / "data"; }

  // Declaration order matters: temp_ comes first because the store and credential paths are built
  // from it, and service_ follows the three objects it is given. Destruction runs backwards, so
  // the directory goes last.
  folivox::testing::TempDir temp_;
  std::shared_ptr<storage::StorageState> storage_ = std::make_shared<storage::StorageState>(root());
  std::shared_ptr<FileCredentialStore> credentials_ = std::make_shared<FileCredentialStore>(
      temp_.path() / "credentials", std::make_shared<FixedKeySource>(test_key()));
  std::shared_ptr<ScriptedApi> api_ = std::make_shared<ScriptedApi>();
  AuthService service_{valid_config(), storage_, credentials_, api_};
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 4}};
  commands::Profile anonymous_;
  std::vector<std::string> events_;
  std::vector<SessionView> emitted_;
};

// Follows one complete logout from sign-in to acknowledgement and checks each trace it leaves.
TEST_F(LogoutTest, LoggingOutOfAnAccountClearsItAndKeepsTheRecordUntilAcknowledged) {
  const commands::Profile account = sign_in();
  (void)logged();

  auto view = logout();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_EQ(view->profile.id, anonymous_.id);
  // The view handed to the caller must equal the one published in the service.
  EXPECT_EQ(held(), *view);
  EXPECT_EQ(storage::storage_snapshot(*storage_)->id, anonymous_.id);

  // Starting from 0, logout_account adds one before the work, write_pending_logout adds one for
  // the record, and logout_account adds one after success: 3.
  EXPECT_EQ(service_.generation.load(), 3u);
  EXPECT_EQ(events_, (std::vector<std::string>{"api-session-changed", "api-session-changed", "auth-state-changed"}));
  EXPECT_EQ(emitted_, std::vector<SessionView>{*view});

  // One call, carrying the access token rather than the refresh token; it was loaded before the
  // credential files were deleted.
  ASSERT_EQ(api_->logouts.size(), 1u);
  EXPECT_EQ(api_->logouts[0].token, kAccessToken);
  EXPECT_EQ(api_->logouts[0].device_id, storage::read_device_id(*storage_).value());

  EXPECT_FALSE(has_credential_file(account));
  EXPECT_FALSE(has_credential_file(anonymous_));
  EXPECT_EQ(storage::read_access_expiry(root(), account.id).value(), std::nullopt);

  const json expected = {{"accountId", "acct-1"}, {"nativeCleared", true}, {"profileId", account.id}, {"reason", "logout"}};
  EXPECT_EQ(pending(), expected);
  // Compares the stored text itself, which also pins the sorted key order that dump() produces.
  EXPECT_EQ(storage::test::query_text(storage::catalog_path(root()),
                                      "SELECT value_json FROM app_settings WHERE key = 'auth.pendingLogout'"),
            expected.dump());
  // The guards hold while the page has not cleared its part.
  EXPECT_EQ(storage::require_library_ready(*storage_).error().code, storage::kAuthCleanupRequired);

  ASSERT_TRUE(acknowledge_logout(service_).has_value());
  // The row survives acknowledgement with JSON null in it; a deleted row would give an empty
  // optional and fail here.
  EXPECT_EQ(storage::get_app_setting(*storage_, storage::kPendingLogoutKey).value(), json(nullptr));
  EXPECT_EQ(pending(), json(nullptr));
  EXPECT_TRUE(storage::require_library_ready(*storage_).has_value());

  const auto entries = logged();
  std::vector<std::string> audit;
  std::vector<std::string> stages;
  // One pass sorts the entries into two lists: the audit trail of the command and the stages
  // inside it. Other events are ignored.
  for (const json& entry : entries) {
    if (entry["event"] == "auth.logout_account") {
      EXPECT_EQ(entry["operationId"], kOperationId);
      audit.push_back(entry["metadata"]["status"]);
    }
    if (entry["event"] == "auth.stage") {
      stages.push_back(entry["metadata"]["stage"].get<std::string>() + " " + entry["metadata"]["status"].get<std::string>());
    }
  }
  EXPECT_EQ(audit, (std::vector<std::string>{"started", "succeeded"}));
  // The service call is nested: its two lines must fall between the start and the end of the outer
  // stage.
  EXPECT_EQ(stages, (std::vector<std::string>{"logout started", "server_logout started", "server_logout succeeded",
                                              "logout succeeded"}));
}

// sign_in stored a usable access token, so the empty call list is due to the session_expired flag
// and not to a missing token.
TEST_F(LogoutTest, AnExpiredSessionIsNotRevokedAtTheService) {
  const commands::Profile account = sign_in();
  auto view = logout(true);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_TRUE(api_->logouts.empty());
  EXPECT_FALSE(has_credential_file(account));
  EXPECT_EQ(pending()["reason"], "sessionExpired");
  EXPECT_EQ(pending()["nativeCleared"], true);
}

// The second run asks for an expired-session logout, yet the record keeps the reason of the first.
// The anonymous profile is already current, so the account's credentials are only found through
// the record's profileId.
TEST_F(LogoutTest, AnInterruptedLogoutIsFinishedWithItsFirstRecord) {
  const commands::Profile account = sign_in();
  // Stopped after its record and the switch to the anonymous profile.
  ASSERT_TRUE(write_pending_logout(service_, account, "logout").value());
  // Nothing has been deleted at this point, so the second run still has both credential files to
  // remove.
  ASSERT_TRUE(storage::activate_profile(*storage_, anonymous_.id).has_value());

  auto view = logout(true);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_TRUE(api_->logouts.empty());
  EXPECT_FALSE(has_credential_file(account));
  EXPECT_FALSE(has_credential_file(anonymous_));
  EXPECT_EQ(pending(),
            (json{{"accountId", "acct-1"}, {"nativeCleared", true}, {"profileId", account.id}, {"reason", "logout"}}));
}

// The recorded id matches no profile in the store. The lookup fails before the record is touched
// or any credential removed, so everything must be as it was, the signed-in account included.
TEST_F(LogoutTest, ARecordOfAMissingProfileStopsTheLogoutAndStays) {
  const commands::Profile account = sign_in();
  const json record = {{"accountId", "gone"}, {"profileId", "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b"}, {"reason", "logout"}};
  ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey, record).has_value());

  auto refused = logout();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));
  EXPECT_EQ(pending(), record);
  EXPECT_TRUE(has_credential_file(account));
  // Only the notice sent before the work appears; a failed logout sends neither of the two that
  // follow success.
  EXPECT_EQ(events_, std::vector<std::string>{"api-session-changed"});
}

// Runs acknowledge_logout against each form the setting can take here, from no row to a flag of
// the wrong type.
TEST_F(LogoutTest, AcknowledgingNeedsTheNativePartDone) {
  struct Case {
    const char* label;
    std::optional<json> stored;  // none: no row
    bool accepted;
  };
  const Case cases[] = {
      {"no row", std::nullopt, true},
      {"null", json(nullptr), true},
      {"cleared", json{{"nativeCleared", true}, {"profileId", "p"}, {"reason", "logout"}}, true},
      {"not yet cleared", json{{"profileId", "p"}, {"reason", "logout"}}, false},
      {"cleared as text", json{{"nativeCleared", "true"}, {"profileId", "p"}, {"reason", "logout"}}, false},
  };
  // Creates the catalog first, because the loop deletes from its table with plain SQL.
  ASSERT_TRUE(storage::initialize_storage(*storage_).has_value());
  for (const Case& c : cases) {
    // Every case starts without a row; otherwise the null left by an accepted case, or the record
    // kept by a refused one, would carry over.
    storage::test::exec(storage::catalog_path(root()), "DELETE FROM app_settings WHERE key = 'auth.pendingLogout'");
    if (c.stored) {
      ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey, *c.stored));
    }
    auto acknowledged = acknowledge_logout(service_);
    if (c.accepted) {
      EXPECT_TRUE(acknowledged.has_value()) << c.label;
      EXPECT_EQ(storage::get_app_setting(*storage_, storage::kPendingLogoutKey).value(), json(nullptr)) << c.label;
    } else {
      ASSERT_FALSE(acknowledged.has_value()) << c.label;
      EXPECT_EQ(acknowledged.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage)) << c.label;
      // A refusal must leave the record as it was. The dereference is sound because the one case
      // without a stored value is an accepted one.
      EXPECT_EQ(pending(), *c.stored) << c.label;
    }
  }
}

// The refusal must show up in the log and on standard error, while the logout itself succeeds.
TEST_F(LogoutTest, AServerThatCannotBeReachedDoesNotStopTheLogout) {
  const commands::Profile account = sign_in();
  api_->logout_failure = commands::retryable_native_error("AUTH_NETWORK_FAILED", "The authorization service could not be reached.");
  (void)logged();

  ::testing::internal::CaptureStderr();
  // Only this call is captured, so the text checked below holds nothing from sign_in.
  auto view = logout();
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_EQ(api_->logouts.size(), 1u);
  EXPECT_FALSE(has_credential_file(account));
  EXPECT_EQ(pending()["nativeCleared"], true);
  // The line carries the fixed logout code, while the service's own code goes to the log entry
  // checked below.
  EXPECT_NE(stderr_text.find("[auth] AUTH_LOGOUT_FAILED\n"), std::string::npos) << stderr_text;
  for (std::string_view token : {kAccessToken, kRefreshToken, kGuestToken}) {
    EXPECT_EQ(stderr_text.find(token), std::string::npos);
  }

  // Guards against the loop passing merely because no matching entry was logged.
  bool failed_stage = false;
  for (const json& entry : logged()) {
    if (entry["event"] == "auth.stage" && entry["metadata"]["stage"] == "server_logout" &&
        entry["metadata"]["status"] == "failed") {
      failed_stage = true;
      EXPECT_EQ(entry["level"], "error");
      EXPECT_EQ(entry["metadata"]["errorCode"], "AUTH_NETWORK_FAILED");
    }
    // The inner failure must not spread: the outer stage may not be reported as failed.
    if (entry["event"] == "auth.stage" && entry["metadata"]["stage"] == "logout") {
      EXPECT_NE(entry["metadata"]["status"], "failed");
    }
  }
  EXPECT_TRUE(failed_stage);
}

// A library newer than the build makes the store read-only, and that must not keep the user signed
// in.
TEST_F(LogoutTest, ALogoutCompletesWhileTheLibraryIsOfANewerVersion) {
  const commands::Profile account = sign_in(true);
  // Confirms the premise: without read-only mode the rest would prove nothing.
  ASSERT_EQ(storage::initialize_storage(*storage_)->storage_mode, commands::StorageMode::kReadOnly);

  auto view = logout();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_EQ(api_->logouts.size(), 1u);
  EXPECT_FALSE(has_credential_file(account));
  EXPECT_FALSE(has_credential_file(anonymous_));
  EXPECT_EQ(pending()["nativeCleared"], true);
  const auto status = storage::initialize_storage(*storage_).value();
  EXPECT_EQ(status.current_profile.id, anonymous_.id);
  // Writable again, because the current profile is now the anonymous one, whose library was never
  // raised to the newer version.
  EXPECT_EQ(status.storage_mode, commands::StorageMode::kReadWrite);
  // The newer library was wiped and made afresh.
  EXPECT_EQ(storage::test::query_int(storage::profile_paths(root(), account.id)->library_db, "PRAGMA user_version"), 6);
}

// Shutting the runtime down first means the task never runs, so its promise is broken and the
// waiting call gets an error instead of blocking for good.
TEST_F(LogoutTest, ALogoutTaskThatNeverRunsFailsRetryably) {
  const commands::Profile account = sign_in();
  runtime_.shutdown();
  auto lost = logout();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), commands::retryable_native_error("AUTH_LOGOUT_FAILED", "The logout task stopped unexpectedly."));
  EXPECT_EQ(events_, std::vector<std::string>{"api-session-changed"});
  // Just the increase made before the work; write_pending_logout was never reached, otherwise this
  // would be 2.
  EXPECT_EQ(service_.generation.load(), 1u);
  EXPECT_TRUE(has_credential_file(account));
  bool failed = false;
  for (const json& entry : logged()) {
    // The operation must be closed as failed even though the work never began.
    if (entry["event"] == "auth.logout_account" && entry["metadata"]["status"] == "failed") failed = true;
  }
  EXPECT_TRUE(failed);
}

// Models an expiry report that arrives after the user has moved to another profile.
TEST_F(LogoutTest, TheExpiryPathIgnoresAProfileNoLongerCurrent) {
  const commands::Profile account = sign_in();
  ASSERT_TRUE(storage::activate_profile(*storage_, anonymous_.id).has_value());
  // Publishes a view first, so that held() has something to copy and the comparison at the end
  // means something.
  ASSERT_TRUE(restore_session(service_).has_value());
  const auto before = held();

  ASSERT_TRUE(expire_account_session(service_, account.id).has_value());
  // Still 0, which shows the path returned before write_pending_logout, whose first act is to
  // raise the counter.
  EXPECT_EQ(service_.generation.load(), 0u);
  // An empty optional means no row was written at all, not even one holding null.
  EXPECT_EQ(storage::get_app_setting(*storage_, storage::kPendingLogoutKey).value(), std::nullopt);
  EXPECT_TRUE(has_credential_file(account));
  EXPECT_EQ(session_row(account, "auth_state"), "authenticated");
  EXPECT_EQ(held(), before);
}

// Unlike a logout, this path neither wipes data nor changes the current profile; it removes the
// account's credentials and leaves the rest to a later logout.
TEST_F(LogoutTest, TheExpiryPathRecordsTheEndOfTheCurrentSession) {
  const commands::Profile account = sign_in();
  ASSERT_TRUE(expire_account_session(service_, account.id).has_value());

  EXPECT_EQ(service_.generation.load(), 1u);
  // nativeCleared is absent, so acknowledge_logout would refuse this record as it stands.
  EXPECT_EQ(pending(), (json{{"accountId", "acct-1"}, {"profileId", account.id}, {"reason", "sessionExpired"}}));
  EXPECT_FALSE(has_credential_file(account));
  // Only the expired profile's credentials go; a full logout would have deleted this file too.
  EXPECT_TRUE(has_credential_file(anonymous_));
  EXPECT_EQ(session_row(account, "auth_state"), "reauth_required");
  EXPECT_EQ(session_row(account, "access_expires_at"), "NULL");
  EXPECT_EQ(session_row(account, "last_error_code"), "AUTH_REAUTH_REQUIRED");

  SessionView expected;
  expected.status = AuthStatus::kReauthRequired;
  // Read after the call, and its name and account id still belong to the account, since the expiry
  // path does not switch profiles.
  expected.profile = storage::storage_snapshot(*storage_).value();
  expected.account_id = "acct-1";
  expected.display_name = "Ann";
  expected.error = commands::native_error(kAuthReauthRequired, kReauthRequiredMessage);
  EXPECT_EQ(held(), expected);
  (void)logged();
}

}  // namespace
}  // namespace folivox::auth
