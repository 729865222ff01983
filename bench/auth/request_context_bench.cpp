// Request contexts on the fast path (more than three minutes left, no lock,
// no request): get_webview_request_context through the dispatcher on the
// headless backend for an account and for a guest (target: median under
// 3 ms), and the guest's token reuse alone (target: median under 1 ms). The
// store is a fresh one in a temporary directory, the credentials sealed
// files with the key in memory. Counters: "median_us", "target_us",
// "vs_target" (median / target) and "store_opens" (SQLite databases opened
// per call).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/sealing_key_source.h"
#include "commands/catalogue/access.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "storage/directories.h"
#include "storage/storage.h"
#include "support/bench_temp_dir.h"

namespace {

// Times the request-context command from the harness through the dispatcher, and guest token reuse
// by direct call, against a real store and sealed credential files. Fixture prepares a guest and
// an account whose tokens are far from expiry, and NoService refuses every request, so stored
// credentials have to answer. Each benchmark makes its profile current before handing a call to
// measure, which keeps one sample per call and reports the median. The sqlite3_open_v2 defined
// here raises store_opens, which is atomic because databases may be opened on runtime threads.
std::atomic<std::uint64_t> store_opens{0};

}  // namespace

// Counts the store's database openings, then hands over to SQLite.
extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  // RTLD_NEXT finds the next definition after this one in the search order, where SQLite's own is
  // expected; a plain call by name would come straight back here. The static limits the lookup to
  // the first call.
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  ++store_opens;
  return real(filename, db, flags, vfs);
}

namespace {

namespace fs = std::filesystem;
using namespace folivox;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kHour = 3'600'000;

// The fast path sends nothing: every request fails.
class NoService final : public auth::AuthApi {
  // Shared by all the overrides, so a call that does need the service gets an error at once
  // instead of timing a network wait.
  static commands::NativeError refused() { return commands::native_error("UNEXPECTED", "No request expected."); }

 public:
  std::expected<auth::GuestTokenData, commands::NativeError> login_guest(const auth::AuthConfig&,
                                                                         const network::ClientHeaders&,
                                                                         const auth::GuestLoginForm&) override {
    return std::unexpected(refused());
  }
  std::expected<auth::CreateAuthorizationResponse, commands::NativeError> create_authorization(
      const auth::AuthConfig&, const network::ClientHeaders&, std::string_view, std::string_view,
      std::optional<std::string_view>) override {
    return std::unexpected(refused());
  }
  std::expected<auth::PcTokenData, commands::NativeError> exchange(const auth::AuthConfig&,
                                                                   const network::ClientHeaders&, std::string_view,
                                                                   std::string_view,
                                                                   std::optional<std::string_view>) override {
    return std::unexpected(refused());
  }
  std::expected<auth::RefreshTokenData, commands::NativeError> refresh_user(const auth::AuthConfig&,
                                                                            const network::ClientHeaders&,
                                                                            std::string_view) override {
    return std::unexpected(refused());
  }
  std::expected<auth::GuestTokenData, commands::NativeError> refresh_guest(const auth::AuthConfig&,
                                                                           const network::ClientHeaders&,
                                                                           std::string_view) override {
    return std::unexpected(refused());
  }
  std::expected<void, commands::NativeError> logout(const auth::AuthConfig&, const network::ClientHeaders&,
                                                    std::string_view) override {
    return std::unexpected(refused());
  }
};

struct Fixture {
  // Declared first and so destroyed last: the folder outlives the state and the runner that use
  // its files.
  folivox::bench::BenchTempDir base;
  std::shared_ptr<lib::AppState> state = std::make_shared<lib::AppState>();
  std::string guest_id;
  std::string account_id;
  runtime::Runtime runtime{{.workers = 2, .max_blocking_threads = 2}};
  std::optional<framework::headless::Runner> runner;
  // Set only at the end of the constructor, so every early return leaves it false and the
  // benchmarks report an error instead of running.
  bool ok = false;

  Fixture() {
    if (!base) return;
    const fs::path root = base.path() / "data";
    auto key = auth::SealingKey::generate();
    if (!key) return;
    auto credentials = std::make_shared<auth::FileCredentialStore>(
        storage::credentials_dir(root), std::make_shared<auth::FixedKeySource>(std::move(*key)));
    auth::AuthConfig config;
    config.api_base = "https://api.example.test";
    config.market = "us";
    config.client_id = std::string(auth::kClientId);
    config.redirect_uri = std::string(auth::kRedirectUri);
    state->storage = std::make_shared<storage::StorageState>(root);
    state->auth = std::make_shared<auth::AuthService>(std::move(config), state->storage, credentials,
                                                      std::make_shared<NoService>());
    state->update = std::make_unique<updates::UpdateState>(false);

    auto now = storage::now_millis();
    // Taken before the account is created, so in this fresh store the current profile is the
    // guest, whose id is kept below.
    auto guest = storage::storage_snapshot(*state->storage);
    auto account = storage::create_account_profile(*state->storage, "acct-bench", "Bench");
    if (!now || !guest || !account) return;
    guest_id = guest->id;
    account_id = account->id;
    // Tokens of a realistic size: signed tokens of about a kilobyte.
    const std::string token(1000, 't');
    for (auto kind : {commands::CredentialKind::kGuestAccessToken, commands::CredentialKind::kGuestRefreshToken}) {
      if (!credentials->store(guest_id, kind, token)) return;
    }
    for (auto kind : {commands::CredentialKind::kAccessToken, commands::CredentialKind::kRefreshToken}) {
      if (!credentials->store(account_id, kind, token)) return;
    }
    // The guest's expiry is an app setting and the account's is in its session row, so both are
    // written. One hour less the three-minute margin keeps the fast path open for 57 minutes after
    // setup; a longer run would leave it.
    if (!storage::set_app_setting(*state->storage, storage::kGuestAccessExpiresAtKey, *now + kHour) ||
        !storage::upsert_account_session(root, account_id, "authenticated", *now + kHour, std::nullopt)) {
      return;
    }

    auto table = std::make_shared<commands::CommandTable>();
    commands::register_session_commands(*table);
    auto made = framework::headless::make_headless();
    framework::Builder builder;
    // The capture copies the shared pointer, so the closure owns a share of the state and doesn't
    // depend on this object.
    builder.setup([state = state](framework::AppHandle& app) -> std::expected<void, std::string> {
      app.manage(state);
      return {};
    });
    builder.command_handler(commands::Dispatcher(table, runtime).handler());
    auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
    if (!app) return;
    runner.emplace(made.harness, std::move(*app));
    ok = true;
  }
  // Ends the app before any member is destroyed, whatever their order, because its commands use
  // the runtime and the state.
  ~Fixture() { runner.reset(); }

  bool activate(const std::string& profile_id) {
    return storage::activate_profile(*state->storage, profile_id).has_value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Times every call; reports the median against the target.
template <typename Fn>
void measure(benchmark::State& state, double target_us, Fn&& call) {
  bool ok = true;
  std::vector<double> samples;
  // Subtracted after the loop, so that openings during setup or earlier benchmarks aren't counted.
  const std::uint64_t opens_before = store_opens;
  for (auto _ : state) {
    const auto start = Clock::now();
    ok = call() && ok;
    // The duration is computed before push_back runs, so growth of the vector is in no sample,
    // though the library's own timing does include it.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const std::uint64_t opens = store_opens - opens_before;
  if (!ok) state.SkipWithError("a call failed");
  // Without samples there is no middle element to read and no count to divide by.
  if (samples.empty()) return;
  // Only the middle element needs its sorted place, so a full sort is avoided. With an even count
  // this is the upper of the two middle values: 9, 3, 7, 5 gives index 2, which is 7.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  const double median = samples[samples.size() / 2];
  state.counters["median_us"] = median;
  state.counters["target_us"] = target_us;
  state.counters["vs_target"] = median / target_us;
  // An average per call: 2,000 openings over 1,000 calls give 2.
  state.counters["store_opens"] = static_cast<double>(opens) / static_cast<double>(samples.size());
}

// Arg 0: the guest, 1: the account.
void BM_RequestContextCommand(benchmark::State& state) {
  auto& f = fixture();
  const std::string& profile_id = state.range(0) == 0 ? f.guest_id : f.account_id;
  // f.ok is tested first because activate uses the storage, which may be unset after a failed
  // setup. The switch happens here, outside the timed calls.
  if (!f.ok || !f.activate(profile_id)) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  auto& harness = f.runner->harness();
  // Built once after the switch, so making the JSON isn't timed. Every call sends this same
  // generation, so nothing in the loop may change it.
  const commands::Json arguments = {{"profileId", profile_id}, {"generation", f.state->auth->generation.load()}};
  std::size_t since_clear = 0;
  measure(state, 3'000.0, [&] {
    auto answer = harness.call("get_webview_request_context", arguments);
    // Clearing every 1,024 calls keeps the harness's records from growing through a long run. The
    // clearing falls inside a timed call, but one sample in 1,024 hardly moves the median.
    if (++since_clear == 1024) {
      harness.clear_records();
      since_clear = 0;
    }
    return answer.ok;
  });
}
BENCHMARK(BM_RequestContextCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GuestReuse(benchmark::State& state) {
  auto& f = fixture();
  // The account may still be current from the benchmark above, so the guest is made current again.
  if (!f.ok || !f.activate(f.guest_id)) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  // Read once, after the switch, so it describes the guest and its cost stays out of the samples.
  auto profile = storage::storage_snapshot(*f.state->storage);
  if (!profile) {
    state.SkipWithError("no current profile");
    return;
  }
  // Calls the function directly, with no dispatcher, harness or JSON, so the gap to the guest run
  // of the command shows what those layers and the rest of the command add.
  measure(state, 1'000.0, [&] {
    auto token = auth::ensure_guest_credentials(*f.state->auth, *profile, std::nullopt);
    benchmark::DoNotOptimize(token);
    return token.has_value();
  });
}
BENCHMARK(BM_GuestReuse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
