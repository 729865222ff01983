/*
 * Runs an AuthService against storage in a temporary directory and a credential map in memory, and
 * checks the session view it computes, holds and publishes. A test first puts profile rows, tokens
 * and the clock in place, then calls service(), which builds a service holding no view yet. The
 * first get_auth_state restores and holds a view, and later calls start from that held one.
 * Storage, tokens and clock belong to the fixture, so they carry over when a test builds another
 * service. Captured log entries are the second result under test, and taking them empties the
 * capture, so each count covers only what happened since the last take.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <stdexcept>

#include "auth/auth.h"
#include "storage/storage.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

using nlohmann::json;

// The service and the fixture share one instance, so a test can change the tokens or the failure
// between two calls to the same service.
class FakeCredentials final : public CredentialStore {
 public:
  std::expected<void, NativeError> store(std::string_view profile_id, CredentialKind kind,
                                         std::string_view token) override {
    tokens[{std::string(profile_id), kind}] = token;
    return {};
  }
  std::expected<std::optional<std::string>, NativeError> load(std::string_view profile_id,
                                                              CredentialKind kind) override {
    // Checked before the map, so a load fails even for a profile that has tokens. store and remove
    // do not look at it.
    if (failure) return std::unexpected(*failure);
    auto found = tokens.find({std::string(profile_id), kind});
    // A missing token is a successful answer with no value, not an error. The reauth_required
    // cases depend on that difference, since an error would come back from get_auth_state in place
    // of a view.
    if (found == tokens.end()) return std::nullopt;
    return found->second;
  }
  // Leaves the map as it is, so a test that wants tokens gone clears them itself.
  std::expected<void, NativeError> remove(std::string_view) override { return {}; }

  std::map<std::pair<std::string, CredentialKind>, std::string> tokens;
  // While set, each load returns this error. Resetting it makes the stored tokens readable again.
  std::optional<NativeError> failure;
};

// Passes check_auth_config as it stands. Tests change one field of it at a time, so a refusal can
// be put down to that field.
AuthConfig valid_config() {
  AuthConfig config;
  config.api_base = "https://api.example.test";
  config.client_id = std::string(kClientId);
  config.redirect_uri = std::string(kRedirectUri);
  return config;
}

// The expiry is inclusive: a clock at kExpiry - 1 still gives an authenticated view, a clock at
// kExpiry gives an offline one.
constexpr std::int64_t kExpiry = 1'700'000'000'000;

class SessionStateTest : public ::testing::Test {
 protected:
  // Drops entries captured before the test, because the tests assert exact entry counts.
  void SetUp() override { (void)testing::take_log_entries(); }

  // Each call destroys the previous service, so a reference from an earlier call must not be used
  // afterwards. The new service holds no view, while storage and credentials stay. The null last
  // argument means no sign-in API is supplied, so tests here keep to paths that do without one.
  AuthService& service(AuthConfig config = valid_config()) {
    service_ = std::make_unique<AuthService>(std::move(config), storage_, credentials_, nullptr);
    // Reads now_ at the time of each call, so a test can move the clock after the service has been
    // built.
    service_->clock = [this]() -> std::expected<std::int64_t, NativeError> {
      if (!now_) return std::unexpected(commands::native_error("STORAGE_INIT_FAILED", "The system clock is invalid."));
      return *now_;
    };
    return *service_;
  }

  // An account profile made current, with its session row and refresh token as asked.
  commands::Profile account(std::optional<std::int64_t> expiry, bool refresh_token) {
    // The table of account views runs this repeatedly with the same account id in one store, so
    // creation has to succeed for an account that is already there.
    auto profile = storage::create_account_profile(*storage_, "acct-1", "Ann");
    EXPECT_TRUE(profile.has_value());
    // get_auth_state takes no profile argument and works on the current one, so without this step
    // the view would be the guest's.
    EXPECT_TRUE(storage::activate_profile(*storage_, profile->id).has_value());
    // Writes the expiry straight into the session row. A repeated call replaces the earlier value,
    // and nullopt leaves the row without an expiry.
    EXPECT_TRUE(storage::upsert_account_session(root(), profile->id, "authenticated", expiry, std::nullopt));
    // No access token is stored in any of these tests, so an authenticated view here rests on the
    // refresh token alone.
    if (refresh_token) credentials_->tokens[{profile->id, CredentialKind::kRefreshToken}] = "r-token";
    return *profile;
  }

  // Looks at the held view without starting a restore, which get_auth_state would do. The first
  // dereference takes the guard out of the lock result, the second reaches the optional view,
  // which is copied while the guard still lives. Call service() first, as service_ starts out
  // null.
  std::optional<SessionView> held() { return **service_->session.lock(); }

  std::filesystem::path root() const { return temp_.path() / "data"; }

  // Must stay ahead of storage_: members are initialised in declaration order, and the initialiser
  // of storage_ calls root(), which reads temp_. In the reverse order of destruction the fixture's
  // storage reference goes before the directory.
  folivox::testing::TempDir temp_;
  std::shared_ptr<storage::StorageState> storage_ = std::make_shared<storage::StorageState>(root());
  std::shared_ptr<FakeCredentials> credentials_ = std::make_shared<FakeCredentials>();
  std::unique_ptr<AuthService> service_;
  // Starts one step before the expiry. An empty value makes the clock return an error.
  std::optional<std::int64_t> now_ = kExpiry - 1;
};

TEST_F(SessionStateTest, TheFirstRestoreOfTheGuestIsIdleAndLogsTheStage) {
  AuthService& auth = service();
  auto view = get_auth_state(auth);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_EQ(view->profile.kind, commands::ProfileKind::kAnonymous);
  EXPECT_EQ(view->account_id, std::nullopt);
  EXPECT_EQ(view->error, std::nullopt);
  EXPECT_EQ(held(), *view);

  auto entries = testing::take_log_entries();
  // Setting up the store may log under other modules, so only the auth entries are counted.
  std::erase_if(entries, [](const json& e) { return e["module"] != "auth"; });
  // The state change is logged inside the stage, so it sits between the started and succeeded
  // entries, and the three share one flow id.
  ASSERT_EQ(entries.size(), 3u);
  const json flow = entries[0]["metadata"]["authFlowId"];
  // Matches a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(flow.get<std::string>(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  for (const json& e : entries) {
    EXPECT_EQ(e["level"], "info");
    EXPECT_FALSE(e.contains("operationId"));
    EXPECT_EQ(e["metadata"]["authFlowId"], flow);
    EXPECT_EQ(e["metadata"]["stage"], "session_restore");
  }
  EXPECT_EQ(entries[0]["event"], "auth.stage");
  EXPECT_EQ(entries[0]["metadata"]["status"], "started");
  EXPECT_EQ(entries[1]["event"], "auth.state.changed");
  // Null because nothing was held before this first restore.
  EXPECT_EQ(entries[1]["metadata"]["previousStatus"], nullptr);
  EXPECT_EQ(entries[1]["metadata"]["nextStatus"], "idle");
  EXPECT_EQ(entries[1]["metadata"]["errorCode"], nullptr);
  EXPECT_EQ(entries[2]["event"], "auth.stage");
  EXPECT_EQ(entries[2]["metadata"]["status"], "succeeded");
  EXPECT_TRUE(entries[2]["metadata"]["elapsedMs"].is_number_integer());
  // The flow context ends with its stage and must not leak into whatever the caller logs next.
  EXPECT_EQ(current_flow_context().has_value(), false);

  // Later calls answer the held view and log nothing.
  EXPECT_EQ(get_auth_state(auth).value(), *view);
  EXPECT_TRUE(testing::take_log_entries().empty());
}

TEST_F(SessionStateTest, TheConfigurationCheck) {
  struct Case {
    const char* api_base;
    bool ok;
  };
  const Case cases[] = {
      {"https://api.example.test", true},
      {"https://api.example.test:8443/base/", true},
      {"http://api.example.test", false},
      {"https://api.example.test/?region=x", false},
      {"https://api.example.test/#top", false},
      {"https:api.example.test", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    AuthConfig config = valid_config();
    config.api_base = c.api_base;
    EXPECT_EQ(check_auth_config(config).has_value(), c.ok) << c.api_base;
    // A refused configuration is not an error at this level: the call succeeds and the view
    // carries kUnavailable. With a good one the current profile is the guest, hence kIdle.
    auto view = compute_session_view(service(config));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->status, c.ok ? AuthStatus::kIdle : AuthStatus::kUnavailable) << c.api_base;
  }
  AuthConfig other_client = valid_config();
  other_client.client_id = "quillo-web";
  AuthConfig other_redirect = valid_config();
  // One trailing slash is enough to be refused, so the redirect URI is compared as exact text.
  other_redirect.redirect_uri = "folivox://auth/callback/";
  for (const AuthConfig& config : {other_client, other_redirect}) {
    EXPECT_EQ(check_auth_config(config).error(),
              (NativeError{"AUTH_UNAVAILABLE", "Desktop sign-in configuration is unavailable.", false}));
  }
}

TEST_F(SessionStateTest, ServiceUrlsStayOnTheConfiguredOrigin) {
  struct Case {
    const char* api_base;
    const char* path;
    const char* url;  // nullptr: refused
  };
  // The path replaces the path of the base: "/base/" with "/api/x?id=1" gives ":8443/api/x?id=1",
  // without "/base". "//evil.test/x" starts with a slash, yet resolving it would change the host,
  // so it is refused. The http row shows that the configuration check applies here too.
  const Case cases[] = {
      {"https://api.example.test", "/api/users/pc-auth/requests", "https://api.example.test/api/users/pc-auth/requests"},
      {"https://api.example.test:8443/base/", "/api/x?id=1", "https://api.example.test:8443/api/x?id=1"},
      {"https://api.example.test", "/a/../b", "https://api.example.test/b"},
      {"https://api.example.test", "//evil.test/x", nullptr},
      {"https://api.example.test", "api/x", nullptr},
      {"https://api.example.test", "https://evil.test/x", nullptr},
      {"https://api.example.test", "/a b", "https://api.example.test/a%20b"},
      {"http://api.example.test", "/api/x", nullptr},
  };
  for (const Case& c : cases) {
    AuthConfig config = valid_config();
    config.api_base = c.api_base;
    auto url = service_url(config, c.path);
    if (c.url) {
      // value_or turns an unexpected refusal into an ordinary failed comparison that names the
      // path.
      EXPECT_EQ(url.value_or("<refused>"), c.url) << c.path;
    } else {
      // The message is evaluated only when the assertion fails, which is when url holds a value,
      // so the dereference is valid there.
      ASSERT_FALSE(url.has_value()) << c.path << " gave " << *url;
      EXPECT_EQ(url.error().code, "AUTH_UNAVAILABLE");
    }
  }
}

TEST_F(SessionStateTest, TheAccountViewFollowsTheTokenAndTheExpiry) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expiry;
    bool refresh_token;
    std::optional<std::int64_t> now;  // none: the clock cannot be read
    AuthStatus status;
  };
  // A missing refresh token outranks the expiry: the unexpired row without one still needs a new
  // sign-in. An unreadable clock counts as expired when an expiry is recorded, and gives an
  // offline view, not an error.
  const Case cases[] = {
      {"unexpired", kExpiry, true, kExpiry - 1, AuthStatus::kAuthenticated},
      {"no expiry recorded", std::nullopt, true, kExpiry, AuthStatus::kAuthenticated},
      {"expiry reached", kExpiry, true, kExpiry, AuthStatus::kOffline},
      {"clock unreadable", kExpiry, true, std::nullopt, AuthStatus::kOffline},
      {"no refresh token", kExpiry, false, kExpiry - 1, AuthStatus::kReauthRequired},
      {"nothing", std::nullopt, false, kExpiry, AuthStatus::kReauthRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows reuse the same account, so a token left from "clock unreadable" could turn "no refresh
    // token" into an authenticated view.
    credentials_->tokens.clear();
    const commands::Profile profile = account(c.expiry, c.refresh_token);
    now_ = c.now;
    auto view = compute_session_view(service());
    ASSERT_TRUE(view.has_value()) << view.error().message;
    EXPECT_EQ(view->status, c.status);
    EXPECT_EQ(view->profile.id, profile.id);
    EXPECT_EQ(view->account_id, "acct-1");
    EXPECT_EQ(view->display_name, "Ann");
    EXPECT_EQ(view->access_expires_at, c.expiry);
  }
}

TEST_F(SessionStateTest, AHeldAuthenticatedViewGoesOfflineInPlaceOnceExpired) {
  account(kExpiry, true);
  AuthService& auth = service();
  ASSERT_EQ(get_auth_state(auth).value().status, AuthStatus::kAuthenticated);
  auto restore = testing::take_log_entries();
  std::erase_if(restore, [](const json& e) { return e["module"] != "auth"; });
  // An account restore has one entry more than the guest's three: an auth.result between the stage
  // start and the state change.
  ASSERT_EQ(restore.size(), 4u);
  EXPECT_EQ(restore[1]["event"], "auth.result");
  EXPECT_EQ(restore[1]["metadata"]["status"], "succeeded");
  EXPECT_EQ(restore[2]["event"], "auth.state.changed");

  now_ = kExpiry;
  // Works as a tripwire. A full restore would load credentials and return this error, so a view
  // coming back proves that the held one was updated in place.
  credentials_->failure = commands::native_error("CREDENTIAL_UNAVAILABLE", "would show a second restore");
  auto view = get_auth_state(auth);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kOffline);
  EXPECT_EQ(held()->status, AuthStatus::kOffline);
  auto entries = testing::take_log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["event"], "auth.state.changed");
  // Exact equality also shows that no authFlowId was added, because this change happens outside a
  // stage.
  EXPECT_EQ(entries[0]["metadata"],
            (json{{"previousStatus", "authenticated"}, {"nextStatus", "offline"}, {"errorCode", nullptr}}));

  // The view is offline already, so a further read changes nothing and logs nothing.
  EXPECT_EQ(get_auth_state(auth).value().status, AuthStatus::kOffline);
  EXPECT_TRUE(testing::take_log_entries().empty());
}

TEST_F(SessionStateTest, APendingLogoutAnswersAnUnheldReauthView) {
  const commands::Profile profile = account(kExpiry, true);
  AuthService& auth = service();
  const SessionView before = get_auth_state(auth).value();
  (void)testing::take_log_entries();

  // Writes the pending record directly, so the session is still intact and held when the next read
  // finds the record.
  ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey, json{{"profileId", profile.id}}));
  auto view = get_auth_state(auth);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kReauthRequired);
  EXPECT_EQ(view->profile.id, profile.id);
  EXPECT_EQ(view->account_id, "acct-1");
  EXPECT_EQ(view->display_name, std::nullopt);
  EXPECT_EQ(view->access_expires_at, std::nullopt);
  EXPECT_EQ(view->error, (NativeError{"AUTH_CLEANUP_REQUIRED", "Local session data must be cleared.", true}));
  // The cleanup view is only answered, never held, which is what lets the former view return once
  // the record is cleared.
  EXPECT_EQ(held(), before);
  EXPECT_TRUE(testing::take_log_entries().empty());

  // A record naming an unknown profile, or naming none, leaves no profile to build a view from, so
  // the answer is an error.
  for (const json& pending : {json{{"profileId", "00000000-0000-4000-8000-000000000000"}}, json{{"other", 1}}}) {
    ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey, pending));
    EXPECT_EQ(get_auth_state(auth).error(),
              (NativeError{"AUTH_REAUTH_REQUIRED", "The desktop session is no longer valid. Sign in again.", false}));
  }
  ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey, nullptr));
  EXPECT_EQ(get_auth_state(auth).value(), before);
}

TEST_F(SessionStateTest, NestedStagesKeepTheOuterFlowAndStage) {
  std::vector<std::optional<AuthFlowContext>> seen;
  auto outer = run_stage("callback", std::string("flow-1"), [&]() -> std::expected<void, NativeError> {
    // Passes no flow id, so the inner stage takes over "flow-1" from the outer one.
    auto inner = run_stage("exchange", std::nullopt, [&]() -> std::expected<int, NativeError> {
      seen.push_back(current_flow_context());
      return std::unexpected(commands::retryable_native_error("AUTH_NETWORK_FAILED", "x"));
    });
    EXPECT_FALSE(inner.has_value());
    seen.push_back(current_flow_context());
    // The context's stage wins over the caller's: "mine" is logged as "callback", while "extra" is
    // kept.
    log_auth("auth.callback.validated", {{"stage", "mine"}, {"extra", 1}});
    return {};
  });
  EXPECT_TRUE(outer.has_value());
  EXPECT_FALSE(current_flow_context().has_value());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]->auth_flow_id, "flow-1");
  EXPECT_EQ(seen[0]->stage, "exchange");
  EXPECT_EQ(seen[1]->stage, "callback");

  auto entries = testing::take_log_entries();
  // In order: callback started, exchange started, exchange failed, the validated event, callback
  // succeeded. The inner failure does not fail the outer stage, because the outer function still
  // returns success.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2]["level"], "error");
  // elapsedMs differs from run to run, so it is copied from the entry itself and the other keys
  // are compared exactly.
  EXPECT_EQ(entries[2]["metadata"], (json{{"status", "failed"},
                                          {"errorCode", "AUTH_NETWORK_FAILED"},
                                          {"retryable", true},
                                          {"elapsedMs", entries[2]["metadata"]["elapsedMs"]},
                                          {"authFlowId", "flow-1"},
                                          {"stage", "exchange"}}));
  EXPECT_EQ(entries[3]["metadata"], (json{{"extra", 1}, {"authFlowId", "flow-1"}, {"stage", "callback"}}));
  EXPECT_EQ(entries[4]["metadata"]["status"], "succeeded");
  EXPECT_EQ(entries[4]["metadata"]["stage"], "callback");

  // Without a context nothing is added; the level follows the status.
  log_auth("auth.result", {{"status", "failed"}, {"errorCode", "X"}});
  // An explicit level overrides the one taken from the status, which was error for the call above.
  log_auth("auth.result", {{"status", "failed"}}, diagnostics::LogLevel::warn);
  entries = testing::take_log_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["level"], "error");
  EXPECT_EQ(entries[0]["metadata"], (json{{"status", "failed"}, {"errorCode", "X"}}));
  EXPECT_EQ(entries[1]["level"], "warn");
}

TEST_F(SessionStateTest, PublishingLogsOnlyChanges) {
  AuthService& auth = service();
  SessionView view;
  view.status = AuthStatus::kAuthorizing;
  ASSERT_TRUE(publish_session(auth, view));
  // The status stays the same, so the held view is replaced but no second entry is written.
  view.display_name = "changed";
  ASSERT_TRUE(publish_session(auth, view));
  EXPECT_EQ(held(), view);
  auto entries = testing::take_log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["metadata"]["nextStatus"], "authorizing");

  view.status = AuthStatus::kFailed;
  view.error = commands::native_error("AUTH_DENIED", "no");
  ASSERT_TRUE(publish_session(auth, view));
  entries = testing::take_log_entries();
  // A failed status logs its result first and the state change second.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["event"], "auth.result");
  EXPECT_EQ(entries[0]["level"], "error");
  EXPECT_EQ(entries[0]["metadata"], (json{{"status", "failed"}, {"errorCode", "AUTH_DENIED"}}));
  EXPECT_EQ(entries[1]["metadata"],
            (json{{"previousStatus", "authorizing"}, {"nextStatus", "failed"}, {"errorCode", "AUTH_DENIED"}}));
}

TEST_F(SessionStateTest, APoisonedStateLockMakesSignInUnavailable) {
  AuthService& auth = service();
  // The exception destroys the guard while unwinding, which poisons the lock. Each later call then
  // reports an error instead of working on state its holder may have left half changed.
  try {
    auto guard = auth.session.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const NativeError unavailable{"AUTH_UNAVAILABLE", "Authorization state is unavailable.", false};
  EXPECT_EQ(get_auth_state(auth).error(), unavailable);
  EXPECT_EQ(publish_session(auth, SessionView{}).error(), unavailable);
  EXPECT_EQ(record_failure(auth, commands::native_error("AUTH_DENIED", "no")).error(), unavailable);
}

TEST_F(SessionStateTest, RecordingAFailure) {
  const NativeError denied = commands::native_error("AUTH_DENIED", "The sign-in was denied.");
  const NativeError unusable = commands::native_error("AUTH_UNAVAILABLE", "Desktop sign-in configuration is unavailable.");

  AuthService& guest = service();
  EXPECT_EQ(record_failure(guest, denied).value().status, AuthStatus::kFailed);
  EXPECT_EQ(record_failure(guest, unusable).value().status, AuthStatus::kUnavailable);
  // The two functions differ for AUTH_UNAVAILABLE: record_failure gives kUnavailable,
  // record_failed_attempt gives kFailed.
  EXPECT_EQ(record_failed_attempt(guest, unusable).value().status, AuthStatus::kFailed);
  auto view = record_failed_attempt(guest, denied);
  EXPECT_EQ(view->error, denied);
  EXPECT_EQ(held(), *view);

  // A failed second sign-in keeps the account's own status.
  account(kExpiry, true);
  for (auto record : {record_failure, record_failed_attempt}) {
    // A new service holds no view, so the kept status has to come from the stored account.
    AuthService& auth = service();
    auto kept = record(auth, denied);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, AuthStatus::kAuthenticated);
    EXPECT_EQ(kept->account_id, "acct-1");
    EXPECT_EQ(kept->error, denied);
    EXPECT_EQ(held(), *kept);
  }
  // A configuration error overrides even a signed-in account, unlike the denied sign-in above.
  EXPECT_EQ(record_failure(service(), unusable).value().status, AuthStatus::kUnavailable);
  now_ = kExpiry;
  EXPECT_EQ(record_failure(service(), denied).value().status, AuthStatus::kOffline);
  // The clock still stands at kExpiry, so this also shows the missing token outranking the expiry.
  credentials_->tokens.clear();
  EXPECT_EQ(record_failure(service(), denied).value().status, AuthStatus::kReauthRequired);
}

TEST_F(SessionStateTest, ACredentialErrorComesBackUnchangedAndHoldsNothing) {
  account(kExpiry, true);
  const NativeError broken = commands::retryable_native_error("CREDENTIAL_UNAVAILABLE", "The local credential store is unavailable.");
  credentials_->failure = broken;
  AuthService& auth = service();
  EXPECT_EQ(get_auth_state(auth).error(), broken);
  // Nothing is held after a failed restore, so the next call restores again and succeeds once the
  // store recovers.
  EXPECT_EQ(held(), std::nullopt);
  auto stages = testing::take_log_entries("auth.stage");
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1]["metadata"]["status"], "failed");
  EXPECT_EQ(stages[1]["metadata"]["errorCode"], "CREDENTIAL_UNAVAILABLE");

  credentials_->failure.reset();
  ASSERT_EQ(get_auth_state(auth).value().status, AuthStatus::kAuthenticated);
}

}  // namespace
}  // namespace folivox::auth
