// Desktop sign-in on the headless backend against the fake service: the
// commands through the dispatcher, the authorization page fetched for the
// URL the opener got, and its callback link handed back as a deep link or a
// second launch's argument, wired as the program wires them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "auth/desktop_auth.h"
#include "auth/token_test_support.h"
#include "base/text.h"
#include "commands/catalogue/access.h"
#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"
#include "framework/headless.h"
#include "network/network.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "support/fake_service_suite.h"

namespace folivox::auth {
namespace {

using commands::CredentialKind;
using nlohmann::json;
using namespace std::chrono_literals;
namespace headless = framework::headless;

// events() records this event by its bare name, so a test can check both that the callback raised
// it and where it falls among the view events.
constexpr std::string_view kApiSessionEvent = "folivox://api-session-changed";

// Removing the anonymous profile's tokens fails; everything else is memory.
class StickyGuestCredentials final : public CredentialStore {
 public:
  // The wrapped store is shared with the fixture, so tokens saved through this wrapper can still
  // be read through credentials_.
  explicit StickyGuestCredentials(std::shared_ptr<test::MemoryCredentials> inner) : inner_(std::move(inner)) {}
  // The profile id whose removal fails. start() sets it from the profile that is current before
  // any sign-in, so removal for the account profile created later still goes through to the inner
  // store.
  std::string sticky;
  std::expected<void, NativeError> store(std::string_view id, CredentialKind kind, std::string_view token) override {
    return inner_->store(id, kind, token);
  }
  std::expected<std::optional<std::string>, NativeError> load(std::string_view id, CredentialKind kind) override {
    return inner_->load(id, kind);
  }
  std::expected<void, NativeError> remove(std::string_view id) override {
    // Returning before inner_ is reached leaves the tokens in memory, as a real refusal to delete
    // would.
    if (id == sticky) return std::unexpected(credential_unavailable());
    return inner_->remove(id);
  }
  std::expected<CredentialFileCondition, NativeError> inspect(std::string_view id) override {
    return inner_->inspect(id);
  }

 private:
  std::shared_ptr<test::MemoryCredentials> inner_;
};

// SetUp prepares storage, credentials, clock offset and runtime, but not the service under test:
// start() builds that. A test can therefore put profiles, sessions or settings into storage first
// and have the service find them when it starts.
class DesktopAuthTest : public folivox::testing::FakeServiceSuite<DesktopAuthTest> {
 protected:
  void SetUp() override {
    (void)folivox::testing::take_log_entries();
    // The same fixture object serves several cases when restart() is used, so the collected
    // entries have to go as well as those still waiting in the log. Otherwise one case would count
    // another's callbacks.
    log_.clear();
    ASSERT_TRUE(service().reset());
    temp_ = std::make_unique<folivox::testing::TempDir>();
    storage_ = std::make_shared<storage::StorageState>(temp_->path() / "data");
    credentials_ = std::make_shared<test::MemoryCredentials>();
    offset_ = 0;
    runtime_ = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.workers = 4});
  }

  void TearDown() override {
    // The seams are set through a free function and their lambdas capture the fixture, so they are
    // cleared here even when a failed assertion ended the test before it could do so.
    detail::set_callback_seams({});
    // A waiting expiry timer ends with its service, before the clock goes.
    if (auth_) auth_->closed->set();
    // The runner goes first because its deep-link handler dereferences runtime_, and the runtime
    // goes before auth_. auth_ may still be null here: a table test calls restart() before its
    // first start().
    runner_.reset();
    runtime_.reset();
    auth_.reset();
  }

  // For a table of cases that each need a fresh start.
  void restart() {
    // Afterwards auth_ and runner_ are empty again, so start() must be called before the harness
    // is used. Storage, credentials and the fake's recorded requests begin afresh too.
    TearDown();
    SetUp();
  }

  struct Options {
    bool forced_update = false;
    bool sticky_guest_tokens = false;
  };

  // This is an overload and not a default argument because Options has member initializers, which
  // cannot be used in a default argument while the enclosing class is still incomplete.
  headless::Harness& start() { return start(Options{}); }
  // Builds the service and a headless application around it, then hands both to the runner. Call
  // it once after SetUp or restart(), and after any storage the case needs has been written.
  headless::Harness& start(Options options) {
    AuthConfig config;
    config.api_base = service().base_url();
    config.market = "us";
    config.client_id = std::string(kClientId);
    config.redirect_uri = std::string(kRedirectUri);
    config.allowed_origins = {service().base_url()};
    config.guest_signing_key = service().guest_key();
    std::shared_ptr<CredentialStore> store = credentials_;
    if (options.sticky_guest_tokens) {
      auto sticky = std::make_shared<StickyGuestCredentials>(credentials_);
      sticky->sticky = current().id;
      store = sticky;
    }
    auth_ = std::make_shared<AuthService>(std::move(config), storage_, store, std::make_shared<HttpAuthApi>());
    // Service time is real time plus offset_, and a failed time read is passed on unchanged. It is
    // separate from the harness clock moved by advance(), so a test can fire the expiry timer
    // without the attempt being too old for the service, or the reverse.
    auth_->clock = [this]() -> std::expected<std::int64_t, NativeError> {
      auto now = storage::now_millis();
      if (!now) return now;
      return *now + offset_.load();
    };
    auto state = std::make_shared<lib::AppState>();
    state->storage = storage_;
    state->auth = auth_;
    state->update = std::make_unique<updates::UpdateState>(options.forced_update);

    auto table = std::make_shared<commands::CommandTable>();
    commands::register_desktop_auth_commands(*table);
    framework::Builder builder;
    builder.setup([state](framework::AppHandle& app) -> std::expected<void, std::string> {
      app.manage(state);
      app.manage(std::make_shared<desktop_window::Startup>());
      app.manage(std::make_shared<external_files::ExternalFiles>());
      return {};
    });
    builder.plugin(std::make_unique<framework::SingleInstancePlugin>(desktop_window::on_second_instance));
    auto deep_link = std::make_unique<framework::DeepLinkPlugin>();
    // runner_ is still empty when this handler is registered. It is looked up when a link arrives,
    // which is after the emplace below, and runtime_ must still exist at that moment.
    deep_link->on_open_url([this](std::string payload) {
      desktop_window::on_deep_link(runner_->handle(), payload, *runtime_,
                                   [this](framework::AppHandle app, std::string link) {
                                     commands::run_auth_callback(app, std::move(link), *runtime_);
                                   });
    });
    builder.plugin(std::move(deep_link));
    builder.plugin(std::make_unique<framework::OpenerPlugin>(true));
    builder.command_handler(commands::Dispatcher(table, *runtime_).handler());
    auto made = headless::make_headless();
    auto app = builder.build(headless::test_context(), std::move(made.backend));
    EXPECT_TRUE(app);
    runner_.emplace(made.harness, std::move(*app));
    return runner_->harness();
  }

  headless::Harness& harness() { return runner_->harness(); }
  // Reads storage afresh on each call, so it shows a profile switch made by a callback, and it
  // works before start() because it needs storage_ alone.
  commands::Profile current() { return storage::storage_snapshot(*storage_).value(); }

  // Starts and answers the view; the page's link comes from link().
  json start_sign_in() {
    // The operation id is fixed so that the browser-failure test can find the same id in the audit
    // entries.
    auto answer = harness().call("start_desktop_auth", {{"operationId", "6f1c2f5e-8d1a-4c55-9a43-0f6d2b1e7a10"}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    harness().on_main([] {});
    return json::parse(answer.value.dump());
  }

  // What the browser gets sent on to from the last page the opener got.
  std::string link() {
    // The newest attempt's page is the last one opened. A test that needs the link of an earlier
    // attempt has to fetch it before starting the next.
    auto urls = harness().opened_urls();
    EXPECT_FALSE(urls.empty());
    if (urls.empty()) return {};
    auto client = network::auth_http_client();
    EXPECT_TRUE(client);
    network::HttpRequest request;
    request.url = urls.back();
    auto reply = client->send(request);
    EXPECT_TRUE(reply);
    // The client has to hand back the redirect itself and not follow it: the Location is a
    // folivox: link, which belongs to the application and not to an HTTP server.
    EXPECT_EQ(reply->status, 302);
    for (const auto& header : reply->headers) {
      // HTTP header names are case-insensitive, so the comparison ignores ASCII case.
      if (base::ascii_iequal(header.name, "location")) return header.value;
    }
    ADD_FAILURE() << "no Location";
    return {};
  }

  // Replaces the fake's sign-in behaviour and clears its rules; an empty object brings back the
  // ordinary sign-in. The assertion returns from this helper alone, so the calling test carries on
  // after a failure.
  void scenario(const json& sign_in) { ASSERT_TRUE(service().set_scenario({{"rules", json::array()}, {"signIn", sign_in}})); }

  // Every log entry so far.
  std::vector<json> logged(std::string_view event = {}) {
    // Taking the entries empties the log, so they are kept in log_ and every call filters the
    // whole history since SetUp. Without that, the polling in wait_callbacks would swallow the
    // lines that later checks look for. The lock makes taking and appending one step.
    std::lock_guard lock(log_mutex_);
    for (json& entry : folivox::testing::take_log_entries()) log_.push_back(std::move(entry));
    std::vector<json> out;
    for (const json& entry : log_) {
      if (event.empty() || entry["event"] == event) out.push_back(entry);
    }
    return out;
  }

  // The stage "callback"'s end lines: their errorCode (null on success).
  std::vector<json> callback_outcomes() {
    std::vector<json> codes;
    for (const json& entry : logged("auth.stage")) {
      const json& metadata = entry["metadata"];
      if (metadata["stage"] == "callback" && metadata["status"] != "started") codes.push_back(metadata["errorCode"]);
    }
    return codes;
  }

  // Delivers `link` and waits until its task has ended.
  void deliver(const std::string& link, bool second_instance = false) {
    // The count is read before the link goes out; read afterwards, it could already include a
    // quick task and the wait would run to its deadline. Dropped links also log an end, so they
    // can be waited for. No other callback may be running, or its end would be taken for this one.
    const std::size_t before = finished_callbacks();
    if (second_instance) {
      harness().second_instance({"folivox", link}, "/");
    } else {
      harness().deep_link({link});
    }
    wait_callbacks(before + 1);
  }

  std::size_t finished_callbacks() {
    std::size_t count = 0;
    // Whatever is not "started" is an end, so failed and dropped callbacks count as well as
    // successful ones. The comparison adds 1 or 0.
    for (const json& entry : logged("auth.callback")) count += entry["metadata"]["status"] != "started";
    return count;
  }
  void wait_callbacks(std::size_t count) {
    // The tasks run on other threads, so their log lines are polled for. The assertion after the
    // loop decides the result, and on failure it returns from this helper but does not stop the
    // test that called it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finished_callbacks() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_GE(finished_callbacks(), count);
    // Events reach the page on the main thread, after the task that sent them.
    harness().on_main([] {});
  }

  // The sign-in's events so far: the API-session event by name, the view's
  // as "name:status".
  std::vector<std::string> events() {
    // The list runs from the start of the application and is not emptied between steps. Tests that
    // care about one step take its size first and compare or cut it off afterwards.
    std::vector<std::string> out;
    for (const auto& event : harness().events()) {
      if (event.name == kApiSessionEvent) out.push_back(event.name);
      if (event.name == kAuthStateChangedEvent) out.push_back(event.name + ":" + event.payload.value("status", ""));
    }
    return out;
  }
  json last_view() {
    // Searches backwards so that the newest view wins, and answers a JSON null when no view has
    // been emitted yet.
    auto all = harness().events();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->name == kAuthStateChangedEvent) return it->payload;
    }
    return nullptr;
  }

  // The fake's requests, by "METHOD path".
  std::vector<json> requests(std::string_view what = {}) {
    std::vector<json> out;
    // Inside this function the name means the fake's request list and hides the fixture's
    // logged(). If the list cannot be read, the failure is recorded and the result is empty.
    const auto logged = service().requests();
    EXPECT_TRUE(logged);
    if (!logged) return out;
    for (const json& entry : *logged) {
      const std::string key = entry["method"].get<std::string>() + " " + entry["path"].get<std::string>();
      if (what.empty() || key == what) out.push_back(entry);
    }
    return out;
  }

  // Copies the attempt under the service's own mutex, since a callback task may change it at the
  // same time. The copy does not follow later changes.
  std::optional<PendingAuthorization> pending() {
    std::lock_guard lock(auth_->pending_mutex);
    return auth_->pending;
  }

  // The complete error object as views and refusals carry it. Comparing it whole also catches an
  // additional or missing key.
  static json error(std::string_view code, std::string_view message, bool retryable) {
    return {{"code", code}, {"message", message}, {"retryable", retryable}};
  }

  // Declared first and so destroyed last, which keeps the directory in place for as long as the
  // fixture holds the storage inside it.
  std::unique_ptr<folivox::testing::TempDir> temp_;
  std::shared_ptr<storage::StorageState> storage_;
  std::shared_ptr<test::MemoryCredentials> credentials_;
  // Milliseconds added to the service's clock. Atomic because the test thread sets it while
  // callback tasks may read it.
  std::atomic<std::int64_t> offset_{0};
  std::unique_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<AuthService> auth_;
  std::optional<headless::Runner> runner_;
  std::mutex log_mutex_;
  std::vector<json> log_;
};

// Follows one sign-in from end to end: guest login, authorization request, browser, callback,
// token exchange, activation and removal of the guest tokens.
TEST_F(DesktopAuthTest, AGuestSignsInThroughTheBrowser) {
  start();
  const commands::Profile anonymous = current();
  const json authorizing = start_sign_in();
  EXPECT_EQ(authorizing["status"], "authorizing");
  EXPECT_EQ(authorizing["error"], nullptr);
  ASSERT_EQ(harness().opened_urls().size(), 1u);

  // The guest logs in first; its token goes with the authorization request.
  auto wire = requests();
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire[0]["path"], "/api/guests/login");
  EXPECT_EQ(wire[1]["path"], "/api/users/pc-auth/requests");
  // Copied now because the sign-in deletes the guest's tokens from the store, and the value is
  // needed later to check the token request and to search the log.
  const std::string guest_token = credentials_->token(anonymous.id, CredentialKind::kGuestAccessToken).value();
  EXPECT_EQ(wire[1]["headers"]["x-g-token"], guest_token);
  auto body = json::parse(wire[1]["body"].get<std::string>());
  // The verifier has to be read from the pending attempt before the callback is delivered, since a
  // successful callback clears that attempt.
  EXPECT_EQ(body["codeChallenge"], s256_challenge(pending()->code_verifier));
  EXPECT_EQ(body["state"], pending()->state);
  EXPECT_EQ(body["codeChallengeMethod"], "S256");

  // Read after the start, so the difference of one belongs to the callback alone.
  const std::uint64_t generation = auth_->generation;
  const std::string callback = link();
  deliver(callback);

  EXPECT_EQ(events(), (std::vector<std::string>{"folivox://auth-state-changed:authorizing",
                                                "folivox://auth-state-changed:exchanging",
                                                std::string(kApiSessionEvent),
                                                "folivox://auth-state-changed:authenticated"}));
  EXPECT_EQ(auth_->generation, generation + 1);
  const json view = last_view();
  EXPECT_EQ(view["displayName"], "Reader");
  EXPECT_EQ(view["error"], nullptr);
  const commands::Profile account = current();
  EXPECT_EQ(account.kind, commands::ProfileKind::kAccount);
  EXPECT_EQ(view["profile"]["id"], account.id);
  EXPECT_EQ(view["accountId"], account.account_id.value());
  EXPECT_TRUE(credentials_->token(account.id, CredentialKind::kAccessToken));
  EXPECT_TRUE(credentials_->token(account.id, CredentialKind::kRefreshToken));
  EXPECT_FALSE(credentials_->token(anonymous.id, CredentialKind::kGuestAccessToken));
  EXPECT_FALSE(credentials_->token(anonymous.id, CredentialKind::kGuestRefreshToken));
  EXPECT_FALSE(pending());
  EXPECT_EQ(requests("POST /api/users/pc-auth/tokens")[0]["headers"]["x-g-token"], guest_token);

  EXPECT_EQ(logged("auth.callback.validated").size(), 1u);
  EXPECT_EQ(callback_outcomes(), std::vector<json>{nullptr});
  ASSERT_TRUE(harness().window(framework::kMainLabel));
  EXPECT_TRUE(harness().window(framework::kMainLabel)->focused);

  // Nothing of the link, the verifier or the issued tokens reached the log.
  std::vector<std::string> secrets = {callback.substr(callback.find('?') + 1), guest_token};
  const auto issued = service().request("GET", "/__fake/tokens");
  ASSERT_TRUE(issued);
  for (const json& token : json::parse(issued->body)) {
    secrets.push_back(token["value"]);
  }
  for (const json& entry : logged()) {
    const std::string line = entry.dump();
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(DesktopAuthTest, RepeatedAndForeignLinksAreDroppedWithoutAnEvent) {
  start();
  start_sign_in();
  // Fetched before the second start, because link() follows the last page opened. The second start
  // then replaces this attempt and makes its state a foreign one.
  const std::string replaced = link();
  start_sign_in();
  const std::string callback = link();
  const std::string state = pending()->state;
  const std::size_t before = events().size();

  const std::vector<std::string> foreign = {
      replaced,                                       // an earlier, replaced attempt
      "folivox://auth/callback",                      // no query at all
      "folivox://auth/callback?code=abc",             // no state
      "folivox://auth/callback?state=" + std::string(64, 'f') + "&state=" + state + "&code=abc",  // the first wins
  };
  // A dropped link must leave the waiting attempt exactly as it was; otherwise a stray link could
  // end a sign-in that is still under way in the browser.
  for (const std::string& link : foreign) {
    SCOPED_TRACE(link);
    deliver(link);
    EXPECT_EQ(events().size(), before);
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->state, state);
  }
  deliver(callback, true);
  EXPECT_EQ(current().kind, commands::ProfileKind::kAccount);
  const std::size_t signed_in = events().size();
  // No attempt is pending any more, so these are recognised by the stored hash of the consumed
  // state. Both ways of delivery must give the same answer.
  deliver(callback, true);
  deliver(callback);
  EXPECT_EQ(events().size(), signed_in);
  // Seven deliveries give seven outcomes in order: four foreign links, one success (null) and two
  // repeats.
  EXPECT_EQ(callback_outcomes(), (std::vector<json>{"AUTH_STATE_INVALID", "AUTH_STATE_INVALID", "AUTH_STATE_INVALID",
                                                    "AUTH_STATE_INVALID", nullptr, "AUTH_CALLBACK_DUPLICATE",
                                                    "AUTH_CALLBACK_DUPLICATE"}));
  EXPECT_EQ(requests("POST /api/users/pc-auth/tokens").size(), 1u);
}

TEST_F(DesktopAuthTest, TheSameLinkTwiceAtOnceActivatesOnce) {
  start();
  start_sign_in();
  const std::string callback = link();
  const std::size_t before = finished_callbacks();
  // Both links arrive in one call and become two tasks. Whichever takes the callback lock first
  // consumes the state, and the other then finds its hash stored.
  harness().deep_link({callback, callback});
  wait_callbacks(before + 2);
  EXPECT_EQ(logged("auth.credentials.saved").size(), 1u);
  EXPECT_EQ(requests("POST /api/users/pc-auth/tokens").size(), 1u);
  auto outcomes = callback_outcomes();
  // Either task may finish first, so the outcomes are sorted before comparing; a JSON null sorts
  // before a string.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<json>{nullptr, "AUTH_CALLBACK_DUPLICATE"}));
}

TEST_F(DesktopAuthTest, WhatThePageSendsBackInsteadOfACode) {
  struct Case {
    std::string outcome;
    json error;
    // A denial ends the attempt, whereas a missing or unusable code leaves it pending, so a
    // correct link for the same attempt can still complete it.
    bool still_pending;
  };
  const std::vector<Case> cases = {
      {"accessDenied", error("AUTH_CANCELLED", "Desktop sign-in was cancelled.", false), false},
      {"noCode", error("AUTH_CODE_REJECTED", "The authorization callback did not include a code.", false), true},
      {"longCode", error("AUTH_CODE_REJECTED", "The authorization code was invalid.", false), true},
  };
  start();
  // The cases share one application, and each start replaces what the previous case left pending.
  // The last case has to be one that stays pending, because the sign-in after the loop continues
  // that attempt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    scenario({{"callback", c.outcome}});
    start_sign_in();
    const std::string callback = link();
    deliver(callback);
    const json view = last_view();
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["error"], c.error);
    EXPECT_EQ(pending().has_value(), c.still_pending);
    EXPECT_EQ(events().back(), "folivox://auth-state-changed:failed");
    // A consumed state makes the same link a duplicate; a pending one does not.
    const std::size_t before = events().size();
    deliver(callback);
    // With the attempt still pending, the repeat is handled anew and sends two events, the
    // API-session event and the failed view. With the state consumed, it is dropped and sends
    // none.
    EXPECT_EQ(events().size(), c.still_pending ? before + 2 : before);
  }
  // The attempt left pending still signs in with the right link.
  scenario(json::object());
  // The same page is fetched again under the restored scenario, so the link now has a usable code
  // for the state that is still pending.
  deliver(link());
  EXPECT_EQ(last_view()["status"], "authenticated");
  EXPECT_EQ(requests("POST /api/users/pc-auth/tokens").size(), 1u);
}

TEST_F(DesktopAuthTest, AnAttemptExpiresTenMinutesAfterItsStart) {
  auto& h = start();
  // The service's own expiry lies beyond the ten minutes.
  scenario({{"authorizationMs", 20 * 60 * 1000}});
  start_sign_in();
  const std::string callback = link();
  // The timer only logs; the attempt and the published state stay.
  h.advance(601s);
  // The harness clock has passed the 600 seconds, but the timer's log line comes from another
  // thread and has to be polled for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto expired_stage = [&] {
    for (const json& entry : logged("auth.stage")) {
      if (entry["metadata"]["stage"] == "waiting_callback") return true;
    }
    return false;
  };
  while (!expired_stage() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(expired_stage());
  for (const json& entry : logged("auth.stage")) {
    if (entry["metadata"]["stage"] != "waiting_callback") continue;
    EXPECT_EQ(entry["metadata"]["errorCode"], "AUTH_SESSION_EXPIRED");
    // This flag belongs to the log entry. The view for the same error code, checked below, says
    // that the user may try again.
    EXPECT_EQ(entry["metadata"]["retryable"], false);
  }
  EXPECT_TRUE(pending());
  EXPECT_EQ(events().back(), "folivox://auth-state-changed:authorizing");

  // One millisecond beyond the lifetime: 600,000 + 1, plus the real time already spent. Only now
  // does the service itself see the attempt as too old, and the callback then removes it without
  // asking for tokens.
  offset_ = kAttemptLifetimeMs + 1;
  deliver(callback);
  EXPECT_EQ(last_view()["status"], "failed");
  EXPECT_EQ(last_view()["error"], error("AUTH_SESSION_EXPIRED", "Desktop sign-in timed out. Start again.", true));
  EXPECT_FALSE(pending());
  EXPECT_TRUE(requests("POST /api/users/pc-auth/tokens").empty());
}

TEST_F(DesktopAuthTest, ABrowserThatCannotOpenFailsTheAttempt) {
  auto& h = start();
  h.fail("", "open_url", "no handler");
  const json view = start_sign_in();
  EXPECT_EQ(view["status"], "failed");
  EXPECT_EQ(view["error"], error("AUTH_BROWSER_OPEN_FAILED", "The system browser could not be opened.", true));
  EXPECT_FALSE(pending());
  // The command emits just the view it answers with, so the "authorizing" state published before
  // the opener ran does not reach the page.
  EXPECT_EQ(events(), std::vector<std::string>{"folivox://auth-state-changed:failed"});
  EXPECT_EQ(json::parse(h.events().back().payload.dump()), view);

  auto operation = logged("auth.start_desktop_auth");
  // The three entries are the start, the authorization failure and the end. The end says
  // "succeeded" because the command answered with a view and not with an error.
  ASSERT_EQ(operation.size(), 3u);
  EXPECT_EQ(operation[1]["level"], "error");
  EXPECT_EQ(operation[1]["operationId"], "6f1c2f5e-8d1a-4c55-9a43-0f6d2b1e7a10");
  EXPECT_EQ(operation[1]["metadata"],
            (json{{"status", "authorization_failed"}, {"errorCode", "AUTH_BROWSER_OPEN_FAILED"}}));
  EXPECT_EQ(operation[2]["metadata"]["status"], "succeeded");
  // The loop checks matching entries and would pass without finding one; the flag makes sure that
  // the stage was logged.
  bool stage_logged = false;
  for (const json& entry : logged("auth.stage")) {
    if (entry["metadata"]["stage"] != "browser_open" || entry["metadata"]["status"] == "started") continue;
    stage_logged = true;
    EXPECT_EQ(entry["metadata"]["errorCode"], "AUTH_BROWSER_OPEN_FAILED");
    EXPECT_EQ(entry["metadata"]["retryable"], false);
  }
  EXPECT_TRUE(stage_logged);
}

TEST_F(DesktopAuthTest, RefusalsBeforeTheStartSendAndAnnounceNothing) {
  struct Case {
    std::string label;
    bool forced_update;
    json error;
  };
  const std::vector<Case> cases = {
      {"pending logout", false,
       error("AUTH_REAUTH_REQUIRED", "The desktop session is no longer valid. Sign in again.", false)},
      {"forced update", true, error("UPDATE_REQUIRED", "Update Folivox to continue using online features.", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    restart();
    // The logout marker must be in storage before the command runs. The forced update comes last
    // in the table because the check after the loop uses the application that case leaves behind.
    if (!c.forced_update) {
      ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey,
                                           json{{"profileId", current().id}, {"reason", "logout"}}));
    }
    start({.forced_update = c.forced_update});
    auto answer = harness().call("start_desktop_auth");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(logged("auth.stage").empty());
    EXPECT_TRUE(requests().empty());
  }
  // While an update is forced a callback does nothing at all.
  harness().deep_link({"folivox://auth/callback?state=x&code=y"});
  // An ignored link logs no end, so deliver() would wait in vain. A short fixed pause gives a task
  // the chance to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(logged("auth.callback").empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(DesktopAuthTest, AnotherAccountMaySignInAndAFailureKeepsTheCurrentOne) {
  auto old = storage::create_account_profile(*storage_, "acct-old", "Old");
  ASSERT_TRUE(old);
  ASSERT_TRUE(storage::activate_profile(*storage_, old->id));
  // The old account gets a session with an hour left (3,600,000 ms) and, below, both tokens, so
  // the service starts with a signed-in account and needs no guest login.
  ASSERT_TRUE(storage::upsert_account_session(storage_->root(), old->id, "authenticated",
                                              storage::now_millis().value() + 3'600'000, std::nullopt));
  credentials_->put(old->id, CredentialKind::kAccessToken, "old-access");
  credentials_->put(old->id, CredentialKind::kRefreshToken, "old-refresh");
  start();
  start_sign_in();
  deliver(link());
  EXPECT_TRUE(requests("POST /api/guests/login").empty());
  for (const json& request : requests()) EXPECT_FALSE(request["headers"].contains("x-g-token")) << request["path"];
  EXPECT_EQ(last_view()["status"], "authenticated");
  EXPECT_NE(current().id, old->id);
  EXPECT_EQ(credentials_->token(old->id, CredentialKind::kAccessToken), "old-access");
  EXPECT_EQ(credentials_->token(old->id, CredentialKind::kRefreshToken), "old-refresh");

  // A failed second sign-in does not sign the page out of the new account.
  const std::string account_id = current().account_id.value();
  scenario({{"callback", "accessDenied"}});
  start_sign_in();
  deliver(link());
  // A denial without an account gives "failed"; here the view stays "authenticated" and carries
  // the cancellation as its error.
  EXPECT_EQ(last_view()["status"], "authenticated") << ::testing::PrintToString(callback_outcomes());
  EXPECT_EQ(last_view()["accountId"], account_id);
  EXPECT_EQ(last_view()["error"]["code"], "AUTH_CANCELLED");
}

TEST_F(DesktopAuthTest, TheTokenReplyIsCheckedBeforeActivation) {
  struct Case {
    std::string label;
    json sign_in;
    bool corrupt_verifier;
    std::optional<std::string> code;  // none: signed in
  };
  const std::vector<Case> cases = {
      {"256-byte nickname", {{"nickname", std::string(256, 'n')}}, false, std::nullopt},
      {"257-byte nickname", {{"nickname", std::string(257, 'n')}}, false, "AUTH_CODE_REJECTED"},
      {"wrong verifier", json::object(), true, "AUTH_PKCE_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    restart();
    start();
    scenario(c.sign_in);
    start_sign_in();
    if (c.corrupt_verifier) {
      // The challenge was sent at the start, so changing the verifier now makes the exchange fail
      // its PKCE check. The lock ends with this block, before deliver(), because the callback
      // needs the same mutex.
      std::lock_guard lock(auth_->pending_mutex);
      auth_->pending->code_verifier = std::string(64, '0');
    }
    deliver(link());
    const json view = last_view();
    if (!c.code) {
      EXPECT_EQ(view["status"], "authenticated");
      EXPECT_EQ(view["displayName"], std::string(256, 'n'));
      continue;
    }
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["error"]["code"], *c.code);
    EXPECT_EQ(current().kind, commands::ProfileKind::kAnonymous);
    if (c.label == "257-byte nickname") {
      EXPECT_EQ(view["error"]["message"], "The desktop token response was invalid.");
    }
  }
}

TEST_F(DesktopAuthTest, AnAttemptChangedDuringTheCallbackIsNotActivated) {
  struct Case {
    std::string label;
    bool before_exchange;
    // Runs on the callback's own thread while that callback is halted at the seam, so the change
    // falls exactly between two of its checks.
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"cancelled after validation", true, [this] { ASSERT_TRUE(harness().call("cancel_desktop_auth").ok); }},
      {"logout begun after the exchange", false,
       [this] {
         ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey,
                                              json{{"profileId", current().id}, {"reason", "logout"}}));
       }},
      {"replaced after the exchange", false, [this] { start_sign_in(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    restart();
    start();
    start_sign_in();
    const std::string callback = link();
    detail::CallbackSeams seams;
    (c.before_exchange ? seams.after_validation : seams.before_activation) = c.meanwhile;
    // Installed after the sign-in has started and its link is known, so the interruption happens
    // during the delivery below.
    detail::set_callback_seams(seams);
    const std::size_t before = events().size();
    deliver(callback);
    detail::set_callback_seams({});
    EXPECT_EQ(callback_outcomes().back(), "AUTH_STATE_INVALID");
    EXPECT_EQ(current().kind, commands::ProfileKind::kAnonymous);
    EXPECT_TRUE(logged("auth.credentials.saved").empty());
    // An attempt cancelled after validation stops before the exchange and sends no token request.
    // The other two have already exchanged the code and are stopped by the check under the
    // activation lock.
    EXPECT_EQ(requests("POST /api/users/pc-auth/tokens").size(), c.before_exchange ? 0u : 1u);
    // Only what the interruption itself announced, and "exchanging" once the
    // exchange had begun.
    std::vector<std::string> names = events();
    // Cuts off the events from before the delivery. What remains may include the interruption's
    // own view, such as "authorizing" from the replacing attempt.
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before));
    for (const std::string& name : names) EXPECT_NE(name, std::string(kApiSessionEvent));
    EXPECT_EQ(std::count(names.begin(), names.end(), "folivox://auth-state-changed:exchanging"),
              c.before_exchange ? 0 : 1);
  }
}

TEST_F(DesktopAuthTest, GuestTokensThatCannotBeDeletedLeaveTheSignInStanding) {
  start({.sticky_guest_tokens = true});
  start_sign_in();
  deliver(link());
  EXPECT_EQ(last_view()["status"], "authenticated");
  EXPECT_EQ(current().kind, commands::ProfileKind::kAccount);
  // The failed deletion shows up as one log entry with its error code, while the view and the
  // current profile stay those of the account.
  auto removal = logged("auth.guest_credentials.removed");
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0]["metadata"]["errorCode"], std::string(kCredentialUnavailable));
}

TEST_F(DesktopAuthTest, CancellingAnnouncesTheIdleViewWithItsReason) {
  start();
  start_sign_in();
  auto answer = harness().call("cancel_desktop_auth");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["status"], "idle");
  EXPECT_EQ(answer.value["error"], error("AUTH_CANCELLED", "Desktop sign-in was cancelled.", false));
  EXPECT_FALSE(pending());
  // The emitted view must equal the command's answer, so the page sees the same state whichever of
  // the two it uses.
  EXPECT_EQ(harness().events().back().payload, answer.value);
}

}  // namespace
}  // namespace folivox::auth
