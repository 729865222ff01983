// Caller-side cost of log_event (redaction included) and end-to-end
// throughput from producers through the queue and the writer into files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/log_time.h"
#include "diagnostics/logger.h"
#include "diagnostics/redaction.h"
#include "support/temp_dir.h"

namespace {

using folivox::diagnostics::LogLevel;
using nlohmann::json;

// About 200 bytes of text with something for most rules to look at.
const char* const kMessage =
    "Import of book 42 finished after retry; source https://books.example.net/get?id=7&token=abc123 "
    "saved to /home/reader/Books/novel.epub for reader@example.org, status ok, 3 chapters, 1 cover";

// Builds a new JSON object on each call, so the log_event timings include the cost of making the
// metadata.
json sample_metadata() {
  return json{{"bookId", "0b7a3c1e-1111-4222-8333-444455556666"},
              {"message", kMessage},
              {"chapters", 3},
              {"elapsedMs", 12}};
}

// The directory object is allocated once and never deleted, so its destructor can't remove the
// path during static destruction while the process logger may still refer to it.
folivox::testing::TempDir& bench_dir() {
  static auto* dir = new folivox::testing::TempDir();
  return *dir;
}

// Installs the process-wide logger on first use; later benchmarks and repetitions find it set and
// go on writing to the same directory.
void ensure_process_logger() {
  if (folivox::diagnostics::process_logger() == nullptr) {
    folivox::diagnostics::set_process_logger(folivox::diagnostics::init_logger(bench_dir().path() / "process"));
  }
}

void BM_RedactText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(folivox::diagnostics::redact_text(kMessage));
}
BENCHMARK(BM_RedactText);

void BM_LogEvent(benchmark::State& state) {
  ensure_process_logger();
  // Only the calls inside the loop are timed. The flush after it waits outside the measurement, so
  // the figure stays the caller's cost.
  for (auto _ : state) {
    folivox::diagnostics::log_event(LogLevel::info, "library", "library.import.completed", std::nullopt,
                                    sample_metadata());
  }
  (void)folivox::diagnostics::flush_logs();
}
BENCHMARK(BM_LogEvent)->Repetitions(5)->ReportAggregatesOnly(true);

// Per-call latency of log_event: median and 99th percentile in nanoseconds.
void BM_LogEventLatency(benchmark::State& state) {
  ensure_process_logger();
  std::vector<double> samples;
  // Reserving up front keeps vector growth, and the page faults of copying old samples, out of the
  // run.
  samples.reserve(200'000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    folivox::diagnostics::log_event(LogLevel::info, "library", "library.import.completed", std::nullopt,
                                    sample_metadata());
    const auto end = std::chrono::steady_clock::now();
    // Capacity is the limit, so push_back never reallocates; calls past it are still made but not
    // recorded.
    if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
  }
  (void)folivox::diagnostics::flush_logs();
  // The percentiles are picked by index, which needs ascending order.
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // With 200,000 samples the median is index 100,000 and the 99th percentile index 198,000. Both
    // stay below size() for any non-empty vector.
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
  }
}
BENCHMARK(BM_LogEventLatency)->Iterations(200'000);

// Entries through redaction, queue and writer to a file; the rate counts
// only lines that reached the file (queued minus dropped).
void BM_EndToEnd(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  // Integer division: 4 producers get 50,000 entries each. The totals below multiply back from
  // this value, so they would stay right even for a count that doesn't divide evenly.
  const int per_producer = 200'000 / producers;
  std::uint64_t written = 0;
  std::uint64_t peak_bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Declared before the service, so it is destroyed after it, and each iteration starts with its
    // own directory and logger.
    folivox::testing::TempDir dir;
    const auto service = folivox::diagnostics::init_logger(dir.path());
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        {
          // The lock ends with this inner block, so producers and writer aren't held up while the
          // sampler sleeps. A peak between two samples can be missed.
          auto& shared = *service.state();
          std::lock_guard lock(shared.mutex);
          peak_bytes = std::max<std::uint64_t>(peak_bytes, shared.queued_bytes);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < per_producer; ++i) {
          folivox::diagnostics::Entry entry;
          entry.timestamp = folivox::diagnostics::rfc3339_millis(std::chrono::system_clock::now());
          entry.level = LogLevel::info;
          entry.source = "native";
          entry.module = "library";
          entry.event = "library.import.completed";
          entry.metadata = sample_metadata();
          folivox::diagnostics::enqueue_entry(service, std::move(entry));
        }
      });
    }
    for (auto& t : threads) t.join();
    (void)folivox::diagnostics::flush_logs(service);
    // Taken after the flush, so writing to files counts, but before joining the sampler, whose
    // last sleep doesn't.
    const auto end = std::chrono::steady_clock::now();
    // The sampler uses the service and peak_bytes by reference and must be joined before either is
    // read or destroyed.
    done = true;
    sampler.join();
    seconds += std::chrono::duration<double>(end - start).count();
    written += static_cast<std::uint64_t>(producers) * per_producer -
               folivox::diagnostics::diagnostics_status(service).dropped;
  }
  state.counters["written_per_second"] = static_cast<double>(written) / seconds;
  state.counters["dropped"] = static_cast<double>(static_cast<std::uint64_t>(producers) * per_producer *
                                                  state.iterations() - written);
  state.counters["peak_queue_bytes"] = static_cast<double>(peak_bytes);
}
// Real time, because the work happens on other threads than the benchmark's own.
BENCHMARK(BM_EndToEnd)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
