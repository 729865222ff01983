// Building one set of the eight client headers, as every request to the
// service does: reading LANG, TZ, /etc/localtime, /etc/timezone and uname.
// Target: under 20 µs; the counter "vs_target" is the measured time divided
// by the target. The second case leaves the system out (the rules alone).
#include <benchmark/benchmark.h>

#include <chrono>

#include "network/client_headers.h"

namespace {

using namespace folivox::network;
using Clock = std::chrono::steady_clock;

constexpr double kTargetUs = 20.0;
constexpr const char* kDeviceId = "0f8e2c1a-7d3b-4e55-9a61-2b4c6d8e0f11";

void BM_BuildClientHeaders(benchmark::State& state) {
  double total_seconds = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    ClientHeaders headers = build_client_headers(kDeviceId, "global");
    benchmark::DoNotOptimize(headers);
    total_seconds += std::chrono::duration<double>(Clock::now() - started).count();
  }
  const double us = state.iterations() > 0 ? total_seconds * 1e6 / static_cast<double>(state.iterations()) : 0;
  state.counters["us"] = us;
  state.counters["target_us"] = kTargetUs;
  state.counters["vs_target"] = us / kTargetUs;
}
BENCHMARK(BM_BuildClientHeaders)->Unit(benchmark::kMicrosecond);

void BM_BuildClientHeadersFromGivenSources(benchmark::State& state) {
  HeaderSources sources;
  sources.lang = "zh_CN.UTF-8";
  sources.localtime_target = "/usr/share/zoneinfo/Asia/Shanghai";
  sources.os_version = "Linux 6.1.0-18-amd64";
  for (auto _ : state) {
    ClientHeaders headers = build_client_headers(kDeviceId, "cn", sources);
    benchmark::DoNotOptimize(headers);
  }
}
BENCHMARK(BM_BuildClientHeadersFromGivenSources)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
