// download_update of a 100 MiB package from the loopback fake service:
// transfer, signature (BLAKE2b-512 prehash and Ed25519) and ELF check.
// Targets: under 1.5 s, and a peak of resident memory added by the download
// at most 2.2 times the package. Counters: "seconds" and "vs_target"
// (seconds / 1.5), "transfer_seconds" and "verify_seconds" (the halves
// apart), "peak_ratio" (peak added memory / package size) and
// "peak_vs_target" (peak_ratio / 2.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "updates/updates.h"

namespace {

using namespace folivox;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackageBytes = 100ull * 1024 * 1024;

// Resident kilobytes from /proc/self/status ("VmRSS" now, "VmHWM" peak).
std::uint64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void quiet(std::string_view) {}

void BM_DownloadAndVerify(benchmark::State& state) {
  auto service = testing::FakeService::start();
  if (!service) return state.SkipWithError(service.error().c_str());
  if (!network::set_extra_trust(service->ca_file())) return state.SkipWithError("test CA not trusted");
  const std::string release = R"({"version":"1.2.0","packageSize":)" + std::to_string(kPackageBytes) + "}";
  auto posted = service->request("POST", "/__fake/release", release);
  if (!posted || posted->status != 200) return state.SkipWithError("the fake refused the release");
  updates::set_stderr_writer(quiet);

  testing::TempDir data;
  updates::UpdateState update;
  updates::UpdateContext context{update, data.path(), service->base_url(), "1.1.0", service->update_public_key(),
                                 [] {}, updates::run_in_this_thread};
  if (!updates::check_update(context, "en")) return state.SkipWithError("check failed");

  double seconds = 0;
  double peak_ratio = 0;
  for (auto _ : state) {
    (void)update.with_pending([](std::optional<updates::PendingUpdate>& pending) { pending->package.reset(); });
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS");
    const auto start = Clock::now();
    auto done = updates::download_update(context);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) return state.SkipWithError(done.error().message.c_str());
    state.SetIterationTime(took);
    seconds = std::max(seconds, took);
    const double added = static_cast<double>(status_kib("VmHWM") - before) * 1024;
    peak_ratio = std::max(peak_ratio, added / static_cast<double>(kPackageBytes));
  }
  // The two halves apart, to tell the transfer from the verification.
  auto release_handle = *update.with_pending([](std::optional<updates::PendingUpdate>& p) { return p->release; });
  auto start = Clock::now();
  auto bytes = updates::download_package(release_handle, {}, false);
  state.counters["transfer_seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
  if (!bytes) return state.SkipWithError(bytes.error().message.c_str());
  start = Clock::now();
  (void)updates::verify_signature(*bytes, release_handle.signature, release_handle.settings.public_key);
  state.counters["verify_seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["seconds"] = seconds;
  state.counters["vs_target"] = seconds / 1.5;
  state.counters["peak_ratio"] = peak_ratio;
  state.counters["peak_vs_target"] = peak_ratio / 2.2;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
  updates::set_stderr_writer(nullptr);
}
BENCHMARK(BM_DownloadAndVerify)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
