// Times a call per benchmark iteration from the wall time of the whole loop
// and reports "us", "target_us" and "vs_target" (the time divided by the
// target). A call that answers false marks the run as failed.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace folivox::bench {

template <typename Fn>
void measure_per_call(benchmark::State& state, double target_us, Fn&& call) {
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ok = call() && ok;
  const double total_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!ok) state.SkipWithError("a call failed");
  const double us = state.iterations() > 0 ? total_us / static_cast<double>(state.iterations()) : 0;
  state.counters["us"] = us;
  state.counters["target_us"] = target_us;
  state.counters["vs_target"] = us / target_us;
}

}  // namespace folivox::bench
