// Guest tokens: reuse, renewal, login, storing, concurrency and damaged
// credential files.
#include <fstream>
#include <latch>
#include <regex>
#include <thread>

#include "auth/sealing_key_source.h"
#include "auth/token_test_support.h"
#include "storage/directories.h"

namespace folivox::auth::test {
namespace {

using GuestAccessTest = TokenTest;

// The message is not compared, only printed on a mismatch, so these checks pin the code and the
// retry flag and leave the wording free.
void expect_error(const NativeError& error, std::string_view code, bool retryable) {
  EXPECT_EQ(error.code, code) << error.message;
  EXPECT_EQ(error.retryable, retryable) << error.code;
}

// Pins the exact edge of the renewal margin. With 181 seconds left the stored token is returned
// and nothing is sent, while exactly 180 seconds left already triggers one refresh, so the edge
// itself belongs to renewal.
TEST_F(GuestAccessTest, TheMarginDecidesBetweenReuseAndRenewal) {
  struct Case {
    std::int64_t left_ms;
    bool reused;
  };
  for (const Case c : {Case{181 * kSecond, true}, Case{180 * kSecond, false}}) {
    // Both cases share one fixture, so the counter has to restart or the second case would also
    // count calls from the first.
    api_->refreshes = 0;
    api_->refresh = [](std::string_view token) {
      EXPECT_EQ(token, "g-refresh-old");
      return guest_reply("g-access-new", kNow + 3'600 * kSecond);
    };
    const commands::Profile profile = guest(json(kNow + c.left_ms));
    auto token = ensure_guest_credentials(auth(), profile, std::nullopt);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, c.reused ? "g-access-old" : "g-access-new") << c.left_ms;
    EXPECT_EQ(api_->refreshes, c.reused ? 0 : 1) << c.left_ms;
  }
}

// Each stored expiry here must lead to a refresh. 1.5e12 is a whole number but a JSON float, the
// second is a string, the third is null, and 18446744073709551615 is 2^64 - 1, which does not fit
// a signed 64-bit integer.
TEST_F(GuestAccessTest, AnExpiryThatIsNoJsonIntegerIsUnknown) {
  for (const json& expiry : {json(1.5e12), json("1700000600000"), json(nullptr), json(18446744073709551615ull)}) {
    api_->refreshes = 0;
    api_->refresh = [](std::string_view) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
    const commands::Profile profile = guest(expiry);
    EXPECT_EQ(ensure_guest_credentials(auth(), profile, std::nullopt).value(), "g-access-new") << expiry.dump();
    EXPECT_EQ(api_->refreshes, 1) << expiry.dump();
  }
}

// Sixty seconds left is inside the renewal margin, so a refresh is tried. When it fails with a
// retryable error the old token is still handed out, but at 0 ms left it counts as expired and the
// caller gets the refresh error instead.
TEST_F(GuestAccessTest, ARetryableRefreshFailureKeepsATokenThatHasNotExpired) {
  struct Case {
    std::int64_t left_ms;
    bool old_token;
  };
  for (const Case c : {Case{60 * kSecond, true}, Case{0, false}, Case{-kSecond, false}}) {
    api_->refresh = [](std::string_view) -> ScriptedAuthApi::GuestReply {
      return std::unexpected(commands::retryable_native_error("GUEST_REFRESH_FAILED", "503"));
    };
    const commands::Profile profile = guest(json(kNow + c.left_ms));
    auto token = ensure_guest_credentials(auth(), profile, std::nullopt);
    if (c.old_token) {
      EXPECT_EQ(token.value(), "g-access-old");
    } else {
      ASSERT_FALSE(token);
      expect_error(token.error(), "GUEST_REFRESH_FAILED", true);
    }
    // A retryable failure must not cost the guest its identity: no new login is made, and both old
    // tokens stay stored for a later attempt, even when this call returned an error.
    EXPECT_EQ(api_->logins, 0);
    EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestAccessToken), "g-access-old");
    EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestRefreshToken), "g-refresh-old");
  }
}

// The counterpart of the retryable case. A final error means the stored guest cannot be renewed,
// so one call does a refresh, removes the old pair, logs in and returns the new token.
TEST_F(GuestAccessTest, AFinalRefreshFailureLogsInAsANewGuestInTheSameCall) {
  const commands::Profile profile = guest(json(kNow - kSecond));
  // Built with native_error, not retryable_native_error. That difference is what moves the call on
  // from refresh to login.
  api_->refresh = [&](std::string_view) -> ScriptedAuthApi::GuestReply {
    return std::unexpected(commands::native_error("GUEST_REAUTH_REQUIRED", "The guest session is no longer valid."));
  };
  api_->login = [&](const GuestLoginForm&) {
    // The old pair is gone before the login is sent.
    EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestRefreshToken), std::nullopt);
    return guest_reply("g-access-new", kNow + 3'600 * kSecond, kNow + 86'400 * kSecond);
  };
  EXPECT_EQ(ensure_guest_credentials(auth(), profile, std::nullopt).value(), "g-access-new");
  EXPECT_EQ(api_->refreshes, 1);
  EXPECT_EQ(api_->logins, 1);
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestRefreshToken), "g-refresh-new");
  // Both expiries are written as JSON integers in milliseconds, the only form that a later call
  // accepts as a known expiry.
  EXPECT_EQ(setting(storage::kGuestAccessExpiresAtKey), json(kNow + 3'600 * kSecond));
  EXPECT_EQ(setting(storage::kGuestRefreshExpiresAtKey), json(kNow + 86'400 * kSecond));
}

// Follows a profile with no stored guest through its first login: the form that was sent, the
// headers it was signed with, the order of the two stores, the saved expiry and the log.
TEST_F(GuestAccessTest, TheFirstLoginIsSignedAndStoresTheRefreshTokenFirst) {
  const commands::Profile profile = current();
  std::optional<GuestLoginForm> sent;
  api_->login = [&](const GuestLoginForm& form) {
    sent = form;
    return guest_reply("g-access-new", kNow + 3'600 * kSecond);
  };
  EXPECT_EQ(ensure_guest_credentials(auth(), profile, std::nullopt).value(), "g-access-new");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->timestamp, std::to_string(kNow));
  // The nonce is two version 4 UUIDs in lower-case hex without dashes. Each is 12 digits, the
  // version digit 4, 3 digits, a variant digit from 8 to b, then 15 digits, which makes 32
  // characters each and 64 in total.
  EXPECT_TRUE(std::regex_match(sent->nonce_str, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                                           "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
  // The signature is recomputed from the headers the API really received, so signing with one set
  // of headers and sending another would fail here.
  const network::ClientHeaders headers = api_->headers_seen().at(0);
  EXPECT_EQ(headers.device_id, storage::read_device_id(*storage_).value());
  // The signed text is user agent, device id, timestamp and nonce, joined in this order with no
  // separator.
  EXPECT_EQ(sent->sign,
            hmac_sha256_hex(kSigningKey, headers.user_agent + headers.device_id + sent->timestamp + sent->nonce_str));
  // The fake store records kinds in the order they were stored. Refresh token first means that a
  // failure on the access token leaves only the refresh token to roll back.
  EXPECT_EQ(credentials_->stored,
            (std::vector{CredentialKind::kGuestRefreshToken, CredentialKind::kGuestAccessToken}));
  EXPECT_EQ(setting(storage::kGuestAccessExpiresAtKey), json(kNow + 3'600 * kSecond));
  // The service sent no refresh expiry.
  EXPECT_EQ(setting(storage::kGuestRefreshExpiresAtKey), std::nullopt);
  // The signature and the nonce are held to the same rule as the tokens: none of them may appear
  // in the log.
  expect_no_secret_logged({"g-access-new", "g-refresh-new", sent->sign, sent->nonce_str});
}

TEST_F(GuestAccessTest, TheSignatureIsHmacSha256OverTheKeyText) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Short, known header values make the signed text readable: "ua", "dev" and the time 42 give
  // "uadev42" followed by the nonce.
  network::ClientHeaders headers;
  headers.user_agent = "ua";
  headers.device_id = "dev";
  auto form = sign_guest_login("k", headers, 42);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->sign, hmac_sha256_hex("k", "uadev42" + form->nonce_str));
  // Key, headers and time are the same as before, so a different nonce shows that every call draws
  // a new one.
  EXPECT_NE(sign_guest_login("k", headers, 42)->nonce_str, form->nonce_str);
}

// A key of one space counts as blank. All three calls return the same final error, but the log
// entry is written only for the first.
TEST_F(GuestAccessTest, ABlankSigningKeySendsNothingAndIsLoggedOnce) {
  AuthConfig config = token_test_config();
  config.guest_signing_key = " ";
  AuthService& service = use(config, credentials_);
  for (int i = 0; i < 3; ++i) {
    auto token = ensure_guest_credentials(service, current(), std::nullopt);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), commands::native_error("GUEST_AUTH_UNAVAILABLE", "Desktop guest authentication is not configured."));
  }
  EXPECT_EQ(api_->requests(), 0);
  std::vector<std::string> events;
  // An entry without an event name becomes an empty string instead of being skipped, so an
  // unexpected log entry still breaks the comparison below.
  for (const json& entry : folivox::testing::take_log_entries()) events.push_back(entry.value("event", ""));
  EXPECT_EQ(events, std::vector<std::string>{"auth.guest.not_configured"});
}

// The signing key is needed only for a login. A guest with a stored refresh token can still be
// renewed without it, here with an expiry equal to the current time.
TEST_F(GuestAccessTest, ABlankSigningKeyStillRefreshesAStoredGuest) {
  AuthConfig config = token_test_config();
  config.guest_signing_key = "";
  AuthService& service = use(config, credentials_);
  api_->refresh = [](std::string_view) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
  const commands::Profile profile = guest(json(kNow));
  EXPECT_EQ(ensure_guest_credentials(service, profile, std::nullopt).value(), "g-access-new");
  EXPECT_EQ(api_->refreshes, 1);
}

// Replies that the API hands over as successes are checked again before storing. An expiry equal
// to the current time is already too late for either token, and the last reply has an empty
// refresh token.
TEST_F(GuestAccessTest, UnusableRepliesStoreNothing) {
  const GuestTokenData replies[] = {
      guest_reply("g-access-new", kNow),                       // already expired
      guest_reply("g-access-new", kNow - kSecond),
      guest_reply(" ", kNow + 3'600 * kSecond),                // blank token
      guest_reply("g-access-new", kNow + 3'600 * kSecond, kNow),  // refresh token expired
      GuestTokenData{"g-access-new", "", kNow + 3'600 * kSecond, std::nullopt},
  };
  for (const GuestTokenData& reply : replies) {
    api_->login = [&](const GuestLoginForm&) { return reply; };
    auto token = ensure_guest_credentials(auth(), current(), std::nullopt);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), commands::native_error("GUEST_AUTH_REJECTED", "The desktop guest response was invalid."));
  }
  // Checked after all five replies, so none of them may have stored even the first token of a
  // pair.
  EXPECT_TRUE(credentials_->stored.empty());
  EXPECT_EQ(setting(storage::kGuestAccessExpiresAtKey), std::nullopt);
}

// The refresh token is stored first and succeeds, then the access token fails. The refresh token
// must be removed again and no expiry saved, so that no half pair is left behind.
TEST_F(GuestAccessTest, AFailedAccessTokenStoreRollsTheRefreshTokenBack) {
  const commands::Profile profile = current();
  credentials_->fail_store = CredentialKind::kGuestAccessToken;
  auto token = store_guest_tokens(auth(), profile.id, guest_reply("g-access-new", kNow + 3'600 * kSecond));
  ASSERT_FALSE(token);
  expect_error(token.error(), kCredentialUnavailable, true);
  EXPECT_EQ(credentials_->token(profile.id, CredentialKind::kGuestRefreshToken), std::nullopt);
  EXPECT_EQ(setting(storage::kGuestAccessExpiresAtKey), std::nullopt);
}

// Sixteen callers find the same expired token. One of them refreshes, and the others must return
// its result without sending a second request.
TEST_F(GuestAccessTest, ConcurrentCallersWithAnExpiredTokenRenewOnce) {
  const commands::Profile profile = guest(json(kNow - kSecond));
  api_->refresh = [](std::string_view) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
  AuthService& service = auth();
  constexpr int kCallers = 16;
  // Holds every thread until all sixteen have started, so that the calls really overlap.
  std::latch start(kCallers);
  std::vector<std::string> tokens(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // An exception leaving a thread would end the whole test program, so a failure becomes a
      // text that the comparison below reports. Each thread writes only its own element, which
      // needs no lock.
      tokens[i] = ensure_guest_credentials(service, profile, std::nullopt).value_or("failed");
    });
  }
  // The results and the counter are read only after every thread has finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(api_->refreshes, 1);
  for (const std::string& token : tokens) EXPECT_EQ(token, "g-access-new");
}

// While a logout is pending the expired guest token is neither refreshed nor replaced by a login.
// Asking for credentials fails, whereas asking for the session succeeds and reports the state in
// its view.
TEST_F(GuestAccessTest, APendingLogoutSendsNothing) {
  const commands::Profile profile = guest(json(kNow - kSecond));
  set_pending_logout(profile);
  auto token = ensure_guest_credentials(auth(), profile, std::nullopt);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), commands::native_error(kAuthReauthRequired, kReauthRequiredMessage));

  auto view = ensure_guest_session(auth());
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kReauthRequired);
  ASSERT_TRUE(view->error);
  EXPECT_EQ(view->error->code, storage::kAuthCleanupRequired);
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(GuestAccessTest, TheGuestSessionIsRestoredOnceTheTokenIsUsable) {
  api_->login = [](const GuestLoginForm&) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
  auto view = ensure_guest_session(auth());
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->status, AuthStatus::kIdle);
  EXPECT_EQ(api_->logins, 1);
  // An account profile is only restored.
  account(kNow + 3'600 * kSecond);
  EXPECT_TRUE(ensure_guest_session(auth()));
  // The count still includes the guest login above, so 1 means that the account profile sent
  // nothing.
  EXPECT_EQ(api_->requests(), 1);
}

// Damaged credential files of the anonymous profile, with the real store.
class DamagedFileTest : public TokenTest {
 protected:
  // Every call makes a new store over the same directory, so two stores with different key sources
  // can look at the same file.
  std::shared_ptr<FileCredentialStore> file_store(std::shared_ptr<SealingKeySource> keys) {
    return std::make_shared<FileCredentialStore>(storage::credentials_dir(root()), std::move(keys));
  }
  // The bytes are the same on each call, so a store made later can unseal what an earlier one
  // sealed.
  static std::shared_ptr<SealingKeySource> fixed_key() {
    std::array<unsigned char, kSealingKeySize> bytes{};
    bytes.fill(7);
    return std::make_shared<FixedKeySource>(*SealingKey::from_bytes(bytes));
  }
  std::filesystem::path file_of(const commands::Profile& profile) {
    return storage::credentials_dir(root()) / (profile.id + ".json");
  }
  // Writes past the store, so any content can be planted. The directory is created first because
  // no store may have written yet, and the temporary stream closes at the end of its statement,
  // before the file is read.
  void write_file(const commands::Profile& profile, std::string_view text) {
    std::filesystem::create_directories(file_of(profile).parent_path());
    std::ofstream(file_of(profile), std::ios::binary) << text;
  }
};

// Fails on every request for the key, so sealed content can be neither read nor judged.
class FailingKeySource final : public SealingKeySource {
 public:
  KeyResult key() override { return std::unexpected(credential_unavailable()); }
};

// For the anonymous profile a file with unusable content is replaced: the call logs in as a new
// guest and the new pair can be loaded. The cases are text that is not JSON, version 3, a value
// that does not unseal, and a blank token.
TEST_F(DamagedFileTest, UnreadableContentIsDeletedAndANewGuestLogsIn) {
  const commands::Profile profile = current();
  const char* contents[] = {
      "not json",
      R"({"version":3,"credentials":{}})",
      R"({"version":2,"credentials":{"guestAccessToken":"AAAA"}})",  // does not unseal
      R"({"version":1,"credentials":{"guestAccessToken":"  "}})",
  };
  api_->login = [](const GuestLoginForm&) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };
  for (const char* content : contents) {
    AuthService& service = use(token_test_config(), file_store(fixed_key()));
    write_file(profile, content);
    EXPECT_EQ(ensure_guest_credentials(service, profile, std::nullopt).value_or("failed"), "g-access-new") << content;
    EXPECT_EQ(service.credentials->load(profile.id, CredentialKind::kGuestRefreshToken).value(), "g-refresh-new");
    // The login just made saved an expiry. Null counts as unknown, so the next damaged file is not
    // met with an expiry left over from this round.
    ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kGuestAccessExpiresAtKey, json(nullptr)));
  }
}

// Contrast to the damaged content above: when the file or the key cannot be reached, the content
// may still be good. The call must fail as retryable, delete nothing and not log in.
TEST_F(DamagedFileTest, AccessAndKeyFailuresDeleteNothing) {
  const commands::Profile profile = current();
  api_->login = [](const GuestLoginForm&) { return guest_reply("g-access-new", kNow + 3'600 * kSecond); };

  // A key that cannot be fetched (a locked keyring) in front of a sealed file.
  std::shared_ptr<FileCredentialStore> sealed = file_store(fixed_key());
  ASSERT_TRUE(sealed->store(profile.id, CredentialKind::kGuestAccessToken, "g-access-old"));
  AuthService& locked = use(token_test_config(), file_store(std::make_shared<FailingKeySource>()));
  auto token = ensure_guest_credentials(locked, profile, std::nullopt);
  ASSERT_FALSE(token);
  expect_error(token.error(), kCredentialUnavailable, true);
  // Read through the store that holds the right key, which shows that the sealed file survived the
  // failed call.
  EXPECT_EQ(sealed->load(profile.id, CredentialKind::kGuestAccessToken).value(), "g-access-old");

  // Something that is not a regular file in its place.
  std::filesystem::remove(file_of(profile));
  // A directory at the path of the file exists but cannot be read as one, which is a failure of
  // access and not of content.
  std::filesystem::create_directories(file_of(profile));
  AuthService& service = use(token_test_config(), file_store(fixed_key()));
  token = ensure_guest_credentials(service, profile, std::nullopt);
  ASSERT_FALSE(token);
  expect_error(token.error(), kCredentialUnavailable, true);
  EXPECT_TRUE(std::filesystem::is_directory(file_of(profile)));
  EXPECT_EQ(api_->requests(), 0);
}

// The same content that makes a guest start over must stay in place for an account, and the
// request context fails with a retryable error instead.
TEST_F(DamagedFileTest, AnAccountsDamagedFileIsKept) {
  const commands::Profile profile = account(kNow + 3'600 * kSecond);
  AuthService& service = use(token_test_config(), file_store(fixed_key()));
  write_file(profile, "not json");
  auto context = build_request_context(service, profile.id, service.generation.load(), std::nullopt, true);
  ASSERT_FALSE(context);
  expect_error(context.error(), kCredentialUnavailable, true);
  EXPECT_TRUE(std::filesystem::is_regular_file(file_of(profile)));
  EXPECT_EQ(api_->requests(), 0);
}

TEST_F(DamagedFileTest, TheStoreTellsContentFromAccess) {
  const commands::Profile profile = current();
  auto store = file_store(fixed_key());
  EXPECT_EQ(store->inspect(profile.id).value(), CredentialFileCondition::kUsable);  // no file
  // Valid JSON, but an array where an object is expected, so parsing alone does not make a file
  // usable.
  write_file(profile, "[]");
  EXPECT_EQ(store->inspect(profile.id).value(), CredentialFileCondition::kContentUnreadable);
  // The public error stays the same.
  expect_error(store->load(profile.id, CredentialKind::kGuestAccessToken).error(), kCredentialUnavailable, true);
  std::filesystem::remove(file_of(profile));
  ASSERT_TRUE(store->store(profile.id, CredentialKind::kGuestAccessToken, "t"));
  EXPECT_EQ(store->inspect(profile.id).value(), CredentialFileCondition::kUsable);
  auto locked = file_store(std::make_shared<FailingKeySource>());
  // Without the key the content cannot be judged, so inspect returns an error and not a condition.
  // Callers must not take that error for unreadable content.
  EXPECT_FALSE(locked->inspect(profile.id));
}

}  // namespace
}  // namespace folivox::auth::test
