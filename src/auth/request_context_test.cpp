// Request contexts: the API-session check, the token of each profile kind,
// renewal, rejection and invalidation, and the answer's form.
#include <latch>
#include <limits>
#include <map>
#include <thread>

#include "auth/token_test_support.h"

namespace folivox::auth::test {
namespace {

using RequestContextTest = TokenTest;

// The refresh token is fixed and has no expiry, so a test decides through `expire` alone whether
// the renewal accepts the reply's dates.
ScriptedAuthApi::UserReply account_reply(std::string token, std::int64_t expire) {
  return RefreshTokenData{std::move(token), "u-refresh-new", expire, std::nullopt};
}

// Passes the service's own generation, so the session check holds unless a test changes something
// else. Tests of a stale generation call build_request_context directly.
std::expected<WebviewRequestContext, NativeError> context_for(AuthService& service, const commands::Profile& profile,
                                                              std::optional<std::string> rejected = std::nullopt,
                                                              bool invalidate = false) {
  return build_request_context(service, profile.id, service.generation.load(), rejected, invalidate);
}

TEST_F(RequestContextTest, AStaleApiSessionSendsNothing) {
  // The token expired a second ago, so a request that got past the session check would have to
  // renew. The zero requests at the end therefore show that the check comes first.
  const commands::Profile profile = account(kNow - kSecond);
  AuthService& service = auth();
  service.generation = 4;
  const commands::Profile other = storage::create_account_profile(*storage_, "acct-2", "Bo").value();
  struct Case {
    std::string profile_id;
    std::uint64_t generation;
  };
  // One generation behind, one ahead, and the right generation with a profile that is not the
  // current one. Invalidation is asked for too, and must not run either.
  for (const Case& c : {Case{profile.id, 3}, Case{profile.id, 5}, Case{other.id, 4}}) {
    auto context = build_request_context(service, c.profile_id, c.generation, std::nullopt, true);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), commands::native_error("API_SESSION_CHANGED", "The API session changed."));
  }
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(RequestContextTest, TheContextOfAnAccount) {
  // 200 s left against a margin of 180 s: the token is still reusable by 20 s, so no request is
  // expected.
  const std::int64_t expiry = kNow + 200 * kSecond;
  const commands::Profile profile = account(expiry, "abc");
  AuthService& service = auth();
  service.generation = 7;
  auto context = context_for(service, profile);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(api_->requests(), 0);
  // Works out to 20 s after kNow.
  EXPECT_EQ(context->refresh_after, expiry - 180'000);
  EXPECT_EQ(context->base_url, "https://api.example.test/");
  EXPECT_EQ(context->credential_version, "undOs94Em-bLSBSsHq1nD8ZYTaSYD7hrdCO_NaMGEv1");  // SHA-256 of "abc"
  EXPECT_TRUE(context->account);
  std::vector<std::string> names;
  for (const auto& [name, value] : context->headers) names.push_back(name);
  // The full list also shows that no guest header slips in. The names come out sorted because the
  // headers are held in a std::map.
  EXPECT_EQ(names, (std::vector<std::string>{"x-app-name", "x-client-region", "x-client-sys-region", "x-device-id",
                                             "x-folivox-generation", "x-folivox-profile", "x-lang", "x-os",
                                             "x-time-zone", "x-token", "x-user-agent", "x-v"}));
  EXPECT_EQ(context->headers["x-token"], "abc");
  EXPECT_EQ(context->headers["x-app-name"], "dorezoriz");
  EXPECT_EQ(context->headers["x-folivox-profile"], profile.id);
  EXPECT_EQ(context->headers["x-folivox-generation"], "7");
  EXPECT_EQ(context->headers["x-device-id"], storage::read_device_id(*storage_).value());
  EXPECT_EQ(context->headers["x-client-region"], "us");

  // Converts through to_json, whose key order is part of the answer's form; a plain nlohmann::json
  // would sort the keys and hide a change.
  const nlohmann::ordered_json written(*context);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"refreshAfter", "baseUrl", "headers", "credentialVersion", "account"}));
  EXPECT_EQ(written["headers"].begin().key(), "x-app-name");
  // The closing quote narrows the search to a JSON string that ends in abc; the bare letters could
  // turn up inside other text. The fingerprint must stay out of the log as well.
  expect_no_secret_logged({"abc\"", context->credential_version});
}

TEST_F(RequestContextTest, AnAccountTokenCloseToItsExpiryIsRenewedFirst) {
  // 170 s left is inside the 180 s margin, so the token is renewed although it has not expired
  // yet.
  const commands::Profile profile = account(kNow + 170 * kSecond);
  api_->refresh_account = [](std::string_view refresh_token) {
    EXPECT_EQ(refresh_token, "u-refresh-old");
    return account_reply("u-access-new", kNow + 3'600 * kSecond);
  };
  auto context = context_for(auth(), profile);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(api_->account_refreshes, 1);
  EXPECT_EQ(context->headers["x-token"], "u-access-new");
  EXPECT_EQ(context->refresh_after, kNow + 3'600 * kSecond - 180'000);
  // Pins the order as well as the kinds: the refresh token is stored before the access token.
  EXPECT_EQ(credentials_->stored, (std::vector{CredentialKind::kRefreshToken, CredentialKind::kAccessToken}));
  EXPECT_EQ(storage::read_access_expiry(root(), profile.id).value(), kNow + 3'600 * kSecond);
  // The new expiry has to show up in three places: the context, the storage row and the published
  // session view.
  auto held = **auth().session.lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, AuthStatus::kAuthenticated);
  EXPECT_EQ(held->access_expires_at, kNow + 3'600 * kSecond);
  expect_no_secret_logged({"u-access-new", "u-refresh-new", "u-refresh-old"});
}

TEST_F(RequestContextTest, ARetryableRenewalFailure) {
  struct Case {
    std::int64_t left_ms;
    bool old_token;
  };
  // Both cases try to renew and get the same retryable error. With 60 s left the old token is
  // still answered; one second past the expiry the caller gets the error and the account goes
  // offline.
  for (const Case c : {Case{60 * kSecond, true}, Case{-kSecond, false}}) {
    const commands::Profile profile = account(kNow + c.left_ms);
    api_->refresh_account = [](std::string_view) -> ScriptedAuthApi::UserReply {
      return std::unexpected(
          commands::retryable_native_error("AUTH_REFRESH_FAILED", "The token refresh service is temporarily unavailable."));
    };
    auto context = context_for(auth(), profile);
    // Holds for both cases: a retryable failure leaves the stored token alone.
    EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kAccessToken), "u-access-old");
    if (c.old_token) {
      ASSERT_TRUE(context) << context.error().message;
      EXPECT_EQ(context->headers["x-token"], "u-access-old");
      continue;
    }
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().code, "AUTH_REFRESH_FAILED");
    auto held = **auth().session.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, AuthStatus::kOffline);
    // The offline view keeps the old expiry, even though it has already passed.
    EXPECT_EQ(held->access_expires_at, kNow + c.left_ms);
    EXPECT_EQ(held->account_id, "acct-1");
    ASSERT_TRUE(held->error);
    EXPECT_EQ(held->error->code, "AUTH_REFRESH_FAILED");
    EXPECT_TRUE(held->error->retryable);
    // The row keeps the expiry, so the account stays usable offline.
    EXPECT_EQ(storage::read_access_expiry(root(), profile.id).value(), kNow + c.left_ms);
  }
}

TEST_F(RequestContextTest, AFinalRenewalFailureEndsTheSession) {
  const commands::Profile profile = account(kNow - kSecond);
  api_->refresh_account = [](std::string_view) -> ScriptedAuthApi::UserReply {
    // native_error rather than retryable_native_error is what sends the renewal down the path that
    // ends the session.
    return std::unexpected(commands::native_error(kAuthReauthRequired, "The desktop session is no longer valid."));
  };
  AuthService& service = auth();
  // Taken before the call, because ending the session moves the generation on and the check below
  // compares against the old value.
  const std::uint64_t generation = service.generation.load();
  auto context = context_for(service, profile);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().code, kAuthReauthRequired);
  // The session-expiry path ran: a pending record, a new API session, no tokens.
  auto record = storage::get_app_setting(*service.storage, "auth.pendingLogout");
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((**record)["reason"], "sessionExpired");
  EXPECT_EQ((**record)["profileId"], profile.id);
  EXPECT_GT(service.generation.load(), generation);
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kAccessToken), std::nullopt);
}

TEST_F(RequestContextTest, AnUnusableRenewalReplyEndsTheSessionToo) {
  const commands::Profile profile = account(kNow - kSecond);
  // The new token expires exactly at kNow. The renewal refuses an expiry equal to the current
  // time, so this is the nearest unusable value; one millisecond later would pass.
  api_->refresh_account = [](std::string_view) { return account_reply("u-access-new", kNow); };
  auto context = context_for(auth(), profile);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), commands::native_error("AUTH_REFRESH_REJECTED", "The token refresh response was invalid."));
  // Neither the old access token nor the one from the refused reply may remain.
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kAccessToken), std::nullopt);
  auto record = storage::get_app_setting(*auth().storage, "auth.pendingLogout");
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((**record)["reason"], "sessionExpired");
}

TEST_F(RequestContextTest, CallersWithTheSameRejectedVersionRefreshOnce) {
  // The token has an hour left, so only the rejected version can cause a renewal here, not the
  // expiry.
  const commands::Profile profile = account(kNow + 3'600 * kSecond);
  api_->refresh_account = [](std::string_view) { return account_reply("u-access-new", kNow + 7'200 * kSecond); };
  AuthService& service = auth();
  const std::string rejected = credential_version("u-access-old");
  // Both threads wait here until the other has arrived, so that their requests overlap as far as
  // possible.
  std::latch start(2);
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // the vector never reallocates under them.
  std::vector<std::string> tokens(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto context = context_for(service, profile, rejected);
      // A failure is kept as text, so the comparison after the joins shows the error code and
      // message instead of just a missing token.
      tokens[i] = context ? context->headers["x-token"] : context.error().code + ": " + context.error().message;
    });
  }
  for (auto& thread : threads) thread.join();
  // The caller that comes second has to find the renewed token and answer it, without sending the
  // refresh token again.
  EXPECT_EQ(api_->account_refreshes, 1);
  EXPECT_EQ(tokens, (std::vector<std::string>{"u-access-new", "u-access-new"}));
}

TEST_F(RequestContextTest, InvalidatingTheRejectedAccountTokenEndsTheSession) {
  const commands::Profile profile = account(kNow + 3'600 * kSecond);
  // The rejected version matches the stored token and invalidation is asked for, so the request
  // ends before the token step. Without the last argument the same call would renew instead.
  auto context = context_for(auth(), profile, credential_version("u-access-old"), true);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(RequestContextTest, InvalidatingTheRejectedGuestTokenDropsThePair) {
  const commands::Profile profile = guest(json(kNow + 3'600 * kSecond));
  // A guest's rejected token gives the same error as an account's, but by removing the
  // credentials. Both kinds have to be gone, or a later request could renew from the leftover
  // refresh token.
  auto context = context_for(auth(), profile, credential_version("g-access-old"), true);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestAccessToken), std::nullopt);
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestRefreshToken), std::nullopt);
  EXPECT_EQ(api_->requests(), 0);

  // With the pair gone there is nothing to refresh, so the next context has to come from a new
  // guest login.
  api_->login = [](const GuestLoginForm&) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
  context = context_for(auth(), profile);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(api_->logins, 1);
  EXPECT_EQ(context->headers["x-g-token"], "g-access-new");
  EXPECT_FALSE(context->headers.contains("x-token"));
  EXPECT_FALSE(context->account);
}

TEST_F(RequestContextTest, AnInvalidationAfterARenewalAnswersTheNewToken) {
  const commands::Profile guest_profile = guest(json(kNow + 3'600 * kSecond), "g-access-new");
  // The page rejects the old version while a newer token is already stored. Invalidation finds no
  // match under the lock, deletes nothing, and the stored token is answered as it is.
  auto context = context_for(auth(), guest_profile, credential_version("g-access-old"), true);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->headers["x-g-token"], "g-access-new");

  const commands::Profile account_profile = account(kNow + 3'600 * kSecond, "u-access-new");
  context = context_for(auth(), account_profile, credential_version("u-access-old"), true);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->headers["x-token"], "u-access-new");
  // Covers the guest and the account call together: neither needed the service.
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(RequestContextTest, ARejectedGuestTokenIsRenewedWhateverItsExpiry) {
  const commands::Profile profile = guest(json(kNow + 3'600 * kSecond));
  api_->refresh = [](std::string_view) { return guest_reply("g-access-new", kNow + 7'200 * kSecond); };
  // Rejected but not invalidated: the token has an hour left, and its refusal alone forces the
  // refresh. Both the header and the refresh time must then belong to the new token.
  auto context = context_for(auth(), profile, credential_version("g-access-old"));
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(api_->refreshes, 1);
  EXPECT_EQ(context->headers["x-g-token"], "g-access-new");
  EXPECT_EQ(context->refresh_after, kNow + 7'200 * kSecond - 180'000);
}

TEST_F(RequestContextTest, APendingLogoutRefusesEveryContext) {
  const commands::Profile profile = guest(json(kNow + 3'600 * kSecond));
  // Profile, generation and token are all good, so the pending logout is the one reason left to
  // refuse. The error is the reauthentication one, not API_SESSION_CHANGED.
  set_pending_logout(profile);
  auto context = context_for(auth(), profile);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));
}

// Counts the loads of each kind on the way to the fixture's store.
class CountingCredentials final : public CredentialStore {
 public:
  explicit CountingCredentials(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  std::expected<void, NativeError> store(std::string_view profile_id, CredentialKind kind,
                                         std::string_view token) override {
    return inner_->store(profile_id, kind, token);
  }
  std::expected<std::optional<std::string>, NativeError> load(std::string_view profile_id,
                                                              CredentialKind kind) override {
    // Counted before the call is passed on, so a load that fails is counted too.
    ++loads[kind];
    return inner_->load(profile_id, kind);
  }
  std::expected<void, NativeError> remove(std::string_view profile_id) override { return inner_->remove(profile_id); }

  // A kind gets an entry only once it is loaded. Comparing the whole map therefore also proves
  // that no other kind was read.
  std::map<CredentialKind, int> loads;

 private:
  std::shared_ptr<CredentialStore> inner_;
};

TEST_F(RequestContextTest, AReusableTokenIsLoadedOnce) {
  auto counting = std::make_shared<CountingCredentials>(credentials_);
  AuthService& service = use(token_test_config(), counting);
  const commands::Profile anonymous = guest(kNow + 3'600 * kSecond);
  ASSERT_TRUE(context_for(service, anonymous));
  // One access token load and no refresh token load: the token read for the rejection check has to
  // be reused by the token step.
  EXPECT_EQ(counting->loads, (std::map<CredentialKind, int>{{CredentialKind::kGuestAccessToken, 1}}));

  // The counts add up over calls, so the guest's load has to be cleared before the account is
  // measured.
  counting->loads.clear();
  const commands::Profile profile = account(kNow + 3'600 * kSecond);
  ASSERT_TRUE(context_for(service, profile));
  EXPECT_EQ(counting->loads, (std::map<CredentialKind, int>{{CredentialKind::kAccessToken, 1}}));
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(RequestContextTest, RefreshAfter) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(refresh_after(std::nullopt), -180'000);
  EXPECT_EQ(refresh_after(kNow), kNow - 180'000);
  // Expiry 0 and no expiry give the same result.
  EXPECT_EQ(refresh_after(0), -180'000);
  // Subtracting the margin from the minimum plus 5 would overflow, so the result stops at the
  // minimum.
  EXPECT_EQ(refresh_after(kMin + 5), kMin);
}

}  // namespace
}  // namespace folivox::auth::test
