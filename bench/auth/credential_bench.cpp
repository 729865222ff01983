// The credential store with the key already in memory: load of one token
// from a file holding all four (target under 0.5 ms), and store of one token
// (read, seal all four, write, fsync, rename; reported, no target). The
// counter "vs_target" is the measured time divided by the target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "auth/credential_store.h"
#include "auth/sealing_key_source.h"
#include "support/bench_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox::auth;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kId = "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b";

struct Fixture {
  folivox::bench::BenchTempDir base;
  std::unique_ptr<FileCredentialStore> store;
  bool ok = false;

  Fixture() {
    if (!base) return;
    auto key = SealingKey::generate();
    if (!key) return;
    auto keys = std::make_shared<FixedKeySource>(std::move(*key));
    store = std::make_unique<FileCredentialStore>(base.path() / "credentials", std::move(keys));
    // Tokens of a realistic size: signed tokens of about a kilobyte.
    const std::string token(1000, 't');
    ok = true;
    for (auto kind : folivox::commands::kAllCredentialKinds) ok = ok && store->store(kId, kind, token).has_value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadWithKeyInMemory(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    auto token = f.store->load(kId, CredentialKind::kRefreshToken);
    if (!token || !*token) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(token);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  state.counters["ms"] = ms;
  state.counters["target_ms"] = 0.5;
  state.counters["vs_target"] = ms / 0.5;
}
BENCHMARK(BM_LoadWithKeyInMemory)->Unit(benchmark::kMicrosecond);

void BM_Store(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  std::string token(1000, 'a');
  for (auto _ : state) {
    token[0] = static_cast<char>('a' + state.iterations() % 26);
    if (!f.store->store(kId, CredentialKind::kAccessToken, token).has_value()) {
      state.SkipWithError("store failed");
      return;
    }
  }
}
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
