// Cost of refusing a front-end batch, within and past its size limit, and of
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

// 1,024 entries whose last one breaks an entry rule. Without a note each is
// about 250 bytes and the batch fits its size limit, so every check runs;
// with a note of 100 bytes the batch is past the limit and refused whole.
nlohmann::ordered_json refused_batch(std::size_t note_length) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (int i = 0; i < 1'024; ++i) {
    nlohmann::ordered_json metadata{{"page", i}, {"chapter", "Chapter one"}, {"items", {1, 2, 3}}};
    if (note_length > 0) metadata["note"] = std::string(note_length, 'n');
    entries.push_back({{"timestamp", "2025-01-02T03:04:05.987Z"},
                       {"level", "info"},
                       {"source", i == 1'023 ? "native" : "frontend"},
                       {"module", "reader"},
                       {"event", "reader.page.turned"},
                       {"operationId", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
                       {"metadata", std::move(metadata)}});
  }
  return entries;
}

// From the command's arguments to the refusal: reading, measuring, checking.
void BM_FrontendBatchChecks(benchmark::State& state) {
  LoggerOptions options;
  options.start_writer = false;
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path(), options);
  const nlohmann::ordered_json batch = refused_batch(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto read = read_log_entries(batch);
    benchmark::DoNotOptimize(ingest_frontend_logs(service, std::move(*read), 0));
  }
  state.SetItemsProcessed(state.iterations() * 1'024);
}
BENCHMARK(BM_FrontendBatchChecks)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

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
