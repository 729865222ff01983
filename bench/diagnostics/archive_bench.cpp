// Cost of checking a front-end batch of the largest accepted size, and of
// zipping a full log folder (five files of 2 MiB) into an archive.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/frontend_logs.h"
#include "diagnostics/log_export.h"
#include "diagnostics/log_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace folivox::diagnostics;

// 1,024 entries of about 250 bytes; the last one is refused, so every check
// runs and nothing is queued.
nlohmann::ordered_json refused_batch() {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (int i = 0; i < 1'024; ++i) {
    entries.push_back({{"timestamp", "2025-01-02T03:04:05.987Z"},
                       {"level", "info"},
                       {"source", i == 1'023 ? "native" : "frontend"},
                       {"module", "reader"},
                       {"event", "reader.page.turned"},
                       {"operationId", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
                       {"metadata",
                        {{"page", i}, {"chapter", "Chapter one"}, {"items", {1, 2, 3}}, {"note", std::string(100, 'n')}}}});
  }
  return entries;
}

void BM_FrontendBatchChecks(benchmark::State& state) {
  LoggerOptions options;
  options.start_writer = false;
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path(), options);
  const nlohmann::ordered_json batch = refused_batch();
  for (auto _ : state) {
    state.PauseTiming();
    FrontendBatch read = *read_log_entries(batch);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ingest_frontend_logs(service, std::move(read), 0));
  }
  state.SetItemsProcessed(state.iterations() * 1'024);
}
BENCHMARK(BM_FrontendBatchChecks)->Unit(benchmark::kMicrosecond);

void BM_ZipLogFolder(benchmark::State& state) {
  folivox::testing::TempDir source;
  folivox::testing::TempDir target;
  std::string line = R"({"timestamp":"2025-01-02T03:04:05.987Z","level":"info","source":"native","module":"app",)"
                     R"("event":"app.window.moved","sessionId":"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d","metadata":{"x":)";
  std::size_t total = 0;
  for (int f = 0; f < 5; ++f) {
    std::ofstream out(source.path() / ("folivox-" + std::to_string(f) + ".jsonl"));
    for (std::size_t written = 0, i = 0; written < 2 * 1024 * 1024; ++i) {
      const std::string full = line + std::to_string(i * 7919 % 100'000) + "}}\n";
      out << full;
      written += full.size();
    }
    total += 2 * 1024 * 1024;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zip_directory(source.path(), target.path() / "logs.zip"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ZipLogFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
