// Serving from the embedded asset table: the application page of the real
// front end, and a 1 MiB script from a generated table.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "assets/assets.h"
#include "config/config.h"

namespace folivox::assets {
// Measures how long it takes to look up and serve a path from an asset table, using both the
// application's own table and the one returned by bench_site. The serving benchmarks go through
// serve_path, which builds the options once, times repeated calls to serve and then lets
// report_sizes attach the table's totals as counters. BM_Lookup times find alone, so its result
// can be set against the full cost of serving /index.html.
const AssetTable& bench_site();
}

namespace {
using namespace folivox;

const config::Context& context() {
  static const config::Context ctx = *config::generate_context({});
  return ctx;
}

double file_size(const char* path) {
  struct stat info{};
  return stat(path, &info) == 0 ? static_cast<double>(info.st_size) : 0;
}

void report_sizes(benchmark::State& state, const assets::AssetTable& table) {
  std::size_t compressed = 0, raw = 0;
  for (const assets::EntryRecord& entry : table.entries()) {
    compressed += entry.compressed_size;
    raw += entry.size;
  }
  state.counters["table_files"] = static_cast<double>(table.size());
  state.counters["table_compressed_bytes"] = static_cast<double>(compressed);
  state.counters["table_raw_bytes"] = static_cast<double>(raw);
  // stat follows the /proc/self/exe link, so this is the size of the running benchmark binary, or
  // 0 if stat fails.
  state.counters["bench_exe_bytes"] = file_size("/proc/self/exe");
}

void serve_path(benchmark::State& state, const assets::AssetTable& table, std::string_view path) {
  // Built before the loop so that generating the configuration, which happens once on first use,
  // stays out of the timing.
  const assets::ServeOptions options = assets::serve_options(context().config.security);
  std::size_t bytes = 0;
  for (auto _ : state) {
    assets::Response response = assets::serve(table, {path}, options);
    if (response.status != 200) {
      state.SkipWithError("not served");
      return;
    }
    // Throughput follows the body that serve returns, not the sizes recorded in the table.
    bytes += response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  report_sizes(state, table);
}

void BM_ServeIndexHtml(benchmark::State& state) { serve_path(state, assets::embedded(), "/index.html"); }
BENCHMARK(BM_ServeIndexHtml)->Unit(benchmark::kMicrosecond);

void BM_ServeRouterRoute(benchmark::State& state) { serve_path(state, assets::embedded(), "/library/notes"); }
BENCHMARK(BM_ServeRouterRoute)->Unit(benchmark::kMicrosecond);

void BM_Serve1MiBScript(benchmark::State& state) { serve_path(state, assets::bench_site(), "/assets/big.js"); }
BENCHMARK(BM_Serve1MiBScript)->Unit(benchmark::kMillisecond);

void BM_ServeIndexWithLargeBundle(benchmark::State& state) { serve_path(state, assets::bench_site(), "/"); }
BENCHMARK(BM_ServeIndexWithLargeBundle)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
  const assets::AssetTable& table = assets::embedded();
  for (auto _ : state) benchmark::DoNotOptimize(table.find("/index.html"));
}
BENCHMARK(BM_Lookup);

}  // namespace

BENCHMARK_MAIN();
