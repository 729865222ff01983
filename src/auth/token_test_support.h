// Shared by the guest and request-context tests: a scripted sign-in service,
// an in-memory credential store and a store in a temporary directory with a
// clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "auth/auth.h"
#include "storage/storage.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace folivox::auth::test {

using commands::CredentialKind;
using nlohmann::json;

// Clock values count milliseconds, as kSecond shows: kNow + 30 * kSecond is half a minute ahead of
// the test clock's start.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kSecond = 1'000;
inline const std::string kSigningKey(64, 'c');

// Each operation answers its script; an unscripted call is an error.
class ScriptedAuthApi final : public AuthApi {
 public:
  using GuestReply = std::expected<GuestTokenData, NativeError>;
  using UserReply = std::expected<RefreshTokenData, NativeError>;

  // The scripts are read without a lock, so set them before other threads start calling. An empty
  // one makes its operation return UNSCRIPTED.
  std::function<GuestReply(const GuestLoginForm&)> login;
  std::function<GuestReply(std::string_view refresh_token)> refresh;
  std::function<UserReply(std::string_view refresh_token)> refresh_account;
  // Raised before the script runs, so failed and unscripted calls count as well.
  std::atomic<int> logins{0}, refreshes{0}, account_refreshes{0};

  // Adds three separate reads, so the sum is exact only once no calls are running. The
  // authorization, exchange and logout operations are not counted.
  int requests() const { return logins + refreshes + account_refreshes; }
  std::vector<network::ClientHeaders> headers_seen() {
    std::lock_guard lock(mutex_);
    return headers_;
  }

  GuestReply login_guest(const AuthConfig&, const network::ClientHeaders& headers, const GuestLoginForm& form) override {
    ++logins;
    // The lock is taken and released inside seen(), so a script may block or call headers_seen()
    // without holding up other callers.
    seen(headers);
    return login ? login(form) : std::unexpected(unscripted());
  }
  GuestReply refresh_guest(const AuthConfig&, const network::ClientHeaders& headers,
                           std::string_view guest_refresh_token) override {
    ++refreshes;
    seen(headers);
    return refresh ? refresh(guest_refresh_token) : std::unexpected(unscripted());
  }
  UserReply refresh_user(const AuthConfig&, const network::ClientHeaders& headers,
                         std::string_view refresh_token) override {
    ++account_refreshes;
    seen(headers);
    return refresh_account ? refresh_account(refresh_token) : std::unexpected(unscripted());
  }
  std::expected<CreateAuthorizationResponse, NativeError> create_authorization(
      const AuthConfig&, const network::ClientHeaders&, std::string_view, std::string_view,
      std::optional<std::string_view>) override {
    // This operation and the two below have no script to set, so they fail on each call.
    return std::unexpected(unscripted());
  }
  std::expected<PcTokenData, NativeError> exchange(const AuthConfig&, const network::ClientHeaders&, std::string_view,
                                                   std::string_view, std::optional<std::string_view>) override {
    return std::unexpected(unscripted());
  }
  std::expected<void, NativeError> logout(const AuthConfig&, const network::ClientHeaders&, std::string_view) override {
    return std::unexpected(unscripted());
  }

 private:
  static NativeError unscripted() { return commands::native_error("UNSCRIPTED", "No reply was scripted."); }
  void seen(const network::ClientHeaders& headers) {
    std::lock_guard lock(mutex_);
    headers_.push_back(headers);
  }
  std::mutex mutex_;
  std::vector<network::ClientHeaders> headers_;
};

// Tokens in memory; `damaged` profiles fail as a file of unreadable content does.
class MemoryCredentials final : public CredentialStore {
 public:
  std::expected<void, NativeError> store(std::string_view profile_id, CredentialKind kind,
                                         std::string_view token) override {
    std::lock_guard lock(mutex);
    // An empty optional equals no kind, so storing works by default. Naming one kind lets the
    // first token of a pair be saved and the second fail. A failed store changes neither tokens
    // nor stored.
    if (fail_store == kind) return std::unexpected(credential_unavailable());
    tokens[{std::string(profile_id), kind}] = token;
    // Records successful stores in order. Tokens seeded through put() do not appear here.
    stored.push_back(kind);
    return {};
  }
  std::expected<std::optional<std::string>, NativeError> load(std::string_view profile_id,
                                                              CredentialKind kind) override {
    std::lock_guard lock(mutex);
    // Damage hides tokens that are still in the map. store does not check it, so saving a token
    // does not repair the profile.
    if (damaged.contains(std::string(profile_id))) return std::unexpected(credential_unavailable());
    auto found = tokens.find({std::string(profile_id), kind});
    if (found == tokens.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, NativeError> remove(std::string_view profile_id) override {
    std::lock_guard lock(mutex);
    // Counts each call, including one for a profile that has nothing stored.
    ++removals;
    // Removal also ends the damage, as deleting an unreadable file would, so the profile can be
    // loaded and filled again.
    damaged.erase(std::string(profile_id));
    std::erase_if(tokens, [&](const auto& entry) { return entry.first.first == profile_id; });
    return {};
  }
  std::expected<CredentialFileCondition, NativeError> inspect(std::string_view profile_id) override {
    std::lock_guard lock(mutex);
    // Damage is reported as a value here, while load reports it as an error.
    return damaged.contains(std::string(profile_id)) ? CredentialFileCondition::kContentUnreadable
                                                     : CredentialFileCondition::kUsable;
  }

  std::optional<std::string> token(const std::string& profile_id, CredentialKind kind) {
    // Reads past the damage mark, so a test can see what is stored even where load would fail.
    std::lock_guard lock(mutex);
    auto found = tokens.find({profile_id, kind});
    return found == tokens.end() ? std::nullopt : std::optional(found->second);
  }
  void put(const std::string& profile_id, CredentialKind kind, std::string token) {
    // Seeds a token whatever fail_store says and leaves no trace in stored.
    std::lock_guard lock(mutex);
    tokens[{profile_id, kind}] = std::move(token);
  }

  // Not recursive, and the methods lock it themselves: code that holds it must use the fields
  // directly and call none of them.
  std::mutex mutex;
  std::map<std::pair<std::string, CredentialKind>, std::string> tokens;
  std::vector<CredentialKind> stored;
  std::set<std::string> damaged;
  std::optional<CredentialKind> fail_store;
  int removals = 0;
};

// The refresh token is fixed and differs from the "g-refresh-old" that guest() seeds, so a test
// can tell whether a new pair was saved.
inline GuestTokenData guest_reply(std::string token, std::int64_t expire,
                                  std::optional<std::int64_t> refresh_expire = std::nullopt) {
  return GuestTokenData{std::move(token), "g-refresh-new", expire, refresh_expire};
}

inline AuthConfig token_test_config() {
  AuthConfig config;
  config.api_base = "https://api.example.test";
  config.market = "us";
  config.client_id = std::string(kClientId);
  config.redirect_uri = std::string(kRedirectUri);
  config.guest_signing_key = kSigningKey;
  return config;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)folivox::testing::take_log_entries(); }

  AuthService& auth() {
    // Builds the default service on first use only, so a service made earlier through use() stays
    // in place.
    if (!service_) use(token_test_config(), credentials_);
    return *service_;
  }
  AuthService& use(AuthConfig config, std::shared_ptr<CredentialStore> credentials) {
    // Ends the previous service and any reference to it. guest() and account() write to
    // credentials_ even when another store is passed here.
    service_ = std::make_unique<AuthService>(std::move(config), storage_, std::move(credentials), api_);
    service_->clock = [this]() -> std::expected<std::int64_t, NativeError> { return now_.load(); };
    return *service_;
  }

  commands::Profile current() { return storage::storage_snapshot(*storage_).value(); }

  // The anonymous profile with a guest pair whose access token expires at `expiry`.
  commands::Profile guest(std::optional<json> expiry, std::string access = "g-access-old") {
    // Works on whichever profile is current, so call it before account() activates a different
    // one.
    commands::Profile profile = current();
    credentials_->put(profile.id, CredentialKind::kGuestAccessToken, std::move(access));
    credentials_->put(profile.id, CredentialKind::kGuestRefreshToken, "g-refresh-old");
    // The expiry is raw JSON, so a test can also store a value that is not a number. Without one,
    // the setting is left untouched, not cleared.
    if (expiry) {
      EXPECT_TRUE(storage::set_app_setting(*storage_, storage::kGuestAccessExpiresAtKey, *expiry));
    }
    return profile;
  }

  // A current account profile with its session row and tokens.
  commands::Profile account(std::optional<std::int64_t> expiry, std::string access = "u-access-old") {
    auto profile = storage::create_account_profile(*storage_, "acct-1", "Ann");
    EXPECT_TRUE(profile.has_value());
    // Later calls to current() return this account instead of the guest.
    EXPECT_TRUE(storage::activate_profile(*storage_, profile->id).has_value());
    EXPECT_TRUE(storage::upsert_account_session(root(), profile->id, "authenticated", expiry, std::nullopt));
    credentials_->put(profile->id, CredentialKind::kAccessToken, std::move(access));
    credentials_->put(profile->id, CredentialKind::kRefreshToken, "u-refresh-old");
    return *profile;
  }

  void set_pending_logout(const commands::Profile& profile) {
    // A fatal assertion leaves only this helper, so the calling test carries on after a failure
    // here.
    ASSERT_TRUE(storage::set_app_setting(*storage_, storage::kPendingLogoutKey,
                                         json{{"profileId", profile.id}, {"reason", "logout"}}));
  }

  // An empty result means the setting is absent, while a storage error makes value() throw.
  std::optional<json> setting(std::string_view key) { return storage::get_app_setting(*storage_, key).value(); }

  std::filesystem::path root() const { return temp_.path() / "data"; }

  // Declared first because the initialiser of storage_ reads it through root().
  folivox::testing::TempDir temp_;
  std::shared_ptr<storage::StorageState> storage_ = std::make_shared<storage::StorageState>(root());
  std::shared_ptr<MemoryCredentials> credentials_ = std::make_shared<MemoryCredentials>();
  std::shared_ptr<ScriptedAuthApi> api_ = std::make_shared<ScriptedAuthApi>();
  std::unique_ptr<AuthService> service_;
  // Atomic, so a test can move the clock while other threads use the service.
  std::atomic<std::int64_t> now_{kNow};
};

// No line of the log holds any of `secrets`.
inline void expect_no_secret_logged(const std::vector<std::string>& secrets) {
  // Taking the entries empties the capture, so this is the last look at them, and a second call
  // covers only newer lines.
  for (const json& entry : folivox::testing::take_log_entries()) {
    // Searches the whole serialised entry, message and metadata alike. JSON escaping alters quotes
    // and backslashes, so secrets should be plain text. An empty string among them would match any
    // line and fail.
    const std::string line = entry.dump();
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace folivox::auth::test
