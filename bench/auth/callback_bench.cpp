// The sign-in callback task's local work after the exchange reply: reading
// the link, the duplicate and state checks, storing the consumed state,
// activating the account (profile, tokens, session row, switch) and
// publishing, with an exchange that answers at once and tokens kept in
// memory. Reported per callback and as a ratio to get_auth_state with a held
// view, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "auth/desktop_auth.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox;
using commands::NativeError;

// Times a whole sign-in callback without a network or credential files: InstantApi answers the
// exchange at once and MemoryStore holds tokens in a map, while the session data goes to a real
// store in a temporary folder. One static Fixture is shared by both benchmarks. Each pass of
// sign_in_once plants a pending attempt, runs the callback on a matching link and checks the
// resulting view. BM_HeldViewBaseline must run first, because it leaves its time in baseline_us
// for BM_CallbackLocalWork to divide by.
NativeError unused() { return commands::native_error("UNUSED", "Not part of the benchmark."); }

class InstantApi final : public auth::AuthApi {
 public:
  std::expected<auth::GuestTokenData, NativeError> login_guest(const auth::AuthConfig&, const network::ClientHeaders&,
                                                               const auth::GuestLoginForm&) override {
    return std::unexpected(unused());
  }
  std::expected<auth::CreateAuthorizationResponse, NativeError> create_authorization(
      const auth::AuthConfig&, const network::ClientHeaders&, std::string_view, std::string_view,
      std::optional<std::string_view>) override {
    return std::unexpected(unused());
  }
  std::expected<auth::PcTokenData, NativeError> exchange(const auth::AuthConfig&, const network::ClientHeaders&,
                                                         std::string_view, std::string_view,
                                                         std::optional<std::string_view>) override {
    auth::PcTokenData data;
    data.user_token = "bench-access";
    data.refresh_token = "bench-refresh";
    // Puts the expiry 3,600,000 ms, or one hour, ahead, so the token is still current when the
    // account is activated.
    data.user_token_expire = storage::now_millis().value_or(0) + 3'600'000;
    data.user_id = "bench-user";
    data.nickname = "Bench";
    data.guest_migration_status = "NOT_REQUIRED";
    return data;
  }
  std::expected<auth::RefreshTokenData, NativeError> refresh_user(const auth::AuthConfig&,
                                                                  const network::ClientHeaders&,
                                                                  std::string_view) override {
    return std::unexpected(unused());
  }
  std::expected<auth::GuestTokenData, NativeError> refresh_guest(const auth::AuthConfig&,
                                                                 const network::ClientHeaders&,
                                                                 std::string_view) override {
    return std::unexpected(unused());
  }
  std::expected<void, NativeError> logout(const auth::AuthConfig&, const network::ClientHeaders&,
                                          std::string_view) override {
    return std::unexpected(unused());
  }
};

class MemoryStore final : public auth::CredentialStore {
 public:
  std::expected<void, NativeError> store(std::string_view id, commands::CredentialKind kind,
                                         std::string_view token) override {
    std::lock_guard lock(mutex_);
    // The key is the pair of id and kind, so one id can hold several kinds and storing a kind
    // again replaces its old token.
    tokens_[{std::string(id), kind}] = token;
    return {};
  }
  std::expected<std::optional<std::string>, NativeError> load(std::string_view id,
                                                              commands::CredentialKind kind) override {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find({std::string(id), kind});
    // A missing token is a successful result holding nothing, not an error.
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, NativeError> remove(std::string_view id) override {
    std::lock_guard lock(mutex_);
    // Drops every kind of token held for the id; removing an unknown id still succeeds.
    std::erase_if(tokens_, [&](const auto& entry) { return entry.first.first == id; });
    return {};
  }
  std::expected<auth::CredentialFileCondition, NativeError> inspect(std::string_view) override {
    return auth::CredentialFileCondition::kUsable;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, commands::CredentialKind>, std::string> tokens_;
};

struct Fixture {
  fs::path base;
  std::shared_ptr<auth::AuthService> service;
  runtime::Runtime runtime{{.workers = 1, .max_blocking_threads = 2}};
  auth::SignInHost host;
  bool ok = false;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folivox-bench-XXXXXX";
    // mkdtemp fills in the X characters in place. On failure base stays empty, which keeps the
    // destructor from removing anything, and ok stays false.
    if (mkdtemp(pattern.data()) == nullptr) return;
    base = pattern;
    auth::AuthConfig config;
    config.api_base = "https://api.example.test";
    config.client_id = std::string(auth::kClientId);
    config.redirect_uri = std::string(auth::kRedirectUri);
    service = std::make_shared<auth::AuthService>(std::move(config),
                                                  std::make_shared<storage::StorageState>(base / "data"),
                                                  std::make_shared<MemoryStore>(), std::make_shared<InstantApi>());
    // host points into this object, so a Fixture must stay where it was built; fixture() keeps it
    // as a static.
    host.runtime = &runtime;
    // This first call also builds the view, so the timed baseline reads one that is already held.
    ok = auth::get_auth_state(*service).has_value();
  }
  ~Fixture() {
    // Lets go of the service, and the store it holds, before the folder and its files are removed.
    service.reset();
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }

  // A fresh attempt and its link; false when the signed-in view is missing.
  bool sign_in_once() {
    // A new secret for each attempt keeps its link from repeating an earlier one, which would run
    // into the duplicate check.
    auto state = auth::random_secret();
    auto now = storage::now_millis();
    if (!state || !now) return false;
    {
      // The inner block ends the lock before the callback runs, so the callback is free to take
      // pending_mutex itself.
      std::lock_guard lock(service->pending_mutex);
      // The same state goes into the attempt and the link below, so the state check passes. The
      // last time lies 600,000 ms, or ten minutes, ahead.
      service->pending = auth::PendingAuthorization{"flow", *state, std::string(64, 'a'), *now, "request",
                                                    "https://api.example.test/authorize", *now + 600'000};
    }
    auth::run_auth_callback(service, host, "folivox://auth/callback?state=" + *state + "&code=bench-code");
    auto view = auth::get_auth_state(*service);
    return view && view->status == commands::AuthStatus::kAuthenticated;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Microseconds per call from the latest baseline run; while it is 0, no ratio is reported.
double baseline_us = 0;

template <typename Fn>
double measure(benchmark::State& state, Fn&& call) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return 0;
  }
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  // The call stands before && so that it still runs after an earlier failure; the other way round,
  // later iterations would time nothing.
  for (auto _ : state) ok = call(f) && ok;
  const double total_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!ok) state.SkipWithError("a call failed");
  const double us = state.iterations() > 0 ? total_us / static_cast<double>(state.iterations()) : 0;
  state.counters["us"] = us;
  return us;
}

void BM_HeldViewBaseline(benchmark::State& state) {
  baseline_us = measure(state, [](Fixture& f) { return auth::get_auth_state(*f.service).has_value(); });
}
BENCHMARK(BM_HeldViewBaseline)->Unit(benchmark::kMicrosecond);

void BM_CallbackLocalWork(benchmark::State& state) {
  const double us = measure(state, [](Fixture& f) { return f.sign_in_once(); });
  // A callback of 300 us against a baseline of 2 us gives 150. If a filter leaves out the
  // baseline, the counter is omitted.
  if (baseline_us > 0) state.counters["vs_held_view"] = us / baseline_us;
}
BENCHMARK(BM_CallbackLocalWork)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
