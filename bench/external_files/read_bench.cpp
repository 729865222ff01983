// A 150 MB book read by read_external_file on the headless backend and
// answered as bytes, beside a plain read of the same file into memory as the
// baseline. Targets for the command: under 1.5 s a read, and a peak of at
// most twice the file above what the process held before. Counters:
// peak_extra_mb and peak_per_file (that peak over the file's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/catalogue/access.h"
#include "external_files/external_files.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace folivox {
namespace {

constexpr std::size_t kBookBytes = 150u << 20;

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
  }
  return -1;
}

// Starts the high-water mark again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Book {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "large.epub";
  Book() {
    std::vector<std::uint64_t> block(1u << 17);
    std::mt19937_64 random(7);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kBookBytes; written += block.size() * 8) {
      for (auto& value : block) value = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
};

Book& book() {
  static Book made;
  return made;
}

// Runs `read` once per iteration and reports the peak memory it added.
template <typename Read>
void measure(benchmark::State& state, Read read) {
  long peak_extra_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const long before = status_kb("VmRSS:");
    state.ResumeTiming();
    const std::size_t size = read();
    state.PauseTiming();
    peak_extra_kb = std::max(peak_extra_kb, status_kb("VmHWM:") - before);
    if (size != kBookBytes) state.SkipWithError("short read");
    state.ResumeTiming();
  }
  state.counters["peak_extra_mb"] = static_cast<double>(peak_extra_kb) / 1024;
  state.counters["peak_per_file"] = static_cast<double>(peak_extra_kb) * 1024 / kBookBytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBookBytes));
}

void BM_PlainRead(benchmark::State& state) {
  const auto& path = book().path;
  measure(state, [&] {
    std::vector<char> bytes(kBookBytes);
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  });
}
BENCHMARK(BM_PlainRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's commands over one registered book, on the headless backend.
struct Shell {
  runtime::Runtime runtime{{.workers = 2}};
  std::shared_ptr<commands::CommandTable> table = std::make_shared<commands::CommandTable>();
  std::shared_ptr<external_files::ExternalFiles> files = std::make_shared<external_files::ExternalFiles>();
  std::string token;
  std::optional<framework::headless::Runner> runner;

  bool start() {
    commands::register_external_file_commands(*table);
    external_files::enqueue_external_files(*files, {book().path}, external_files::kSourceOpen);
    token = files->queue.front().files.front().token;
    auto made = framework::headless::make_headless();
    framework::Builder builder;
    builder.setup([files = files](framework::AppHandle& app) -> std::expected<void, std::string> {
      app.manage(files);
      return {};
    });
    builder.command_handler(commands::Dispatcher(table, runtime).handler());
    auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
    if (!app) return false;
    runner.emplace(made.harness, std::move(*app));
    return true;
  }
};

// The shell's part: the command through the dispatcher to its byte answer,
// which is held (not copied) until it has been measured.
void BM_ReadExternalFileAsBytes(benchmark::State& state) {
  Shell shell;
  if (!shell.start()) return state.SkipWithError("the headless app did not start");
  commands::Dispatcher dispatcher(shell.table, shell.runtime);
  measure(state, [&] {
    std::promise<framework::SharedBytes> answered;
    commands::CommandMessage message;
    message.command = "read_external_file";
    message.arguments = {{"token", shell.token}};
    message.webview_label = framework::kMainLabel;
    message.app = shell.runner->handle();
    message.reply.send = [&](bool, commands::Json) { answered.set_value({}); };
    message.reply.send_bytes = [&](framework::SharedBytes bytes) { answered.set_value(std::move(bytes)); };
    auto future = answered.get_future();
    dispatcher.dispatch(std::move(message));
    return future.get().size();
  });
}
BENCHMARK(BM_ReadExternalFileAsBytes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole round trip as a test sees it: the harness adds copies of its
// own (the recorded answer and the one it hands back).
void BM_HarnessRoundTrip(benchmark::State& state) {
  Shell shell;
  if (!shell.start()) return state.SkipWithError("the headless app did not start");
  auto& harness = shell.runner->harness();
  measure(state, [&] {
    auto answer = harness.call("read_external_file", {{"token", shell.token}});
    const std::size_t size = answer.ok && answer.bytes ? answer.bytes->size() : 0;
    harness.clear_records();
    return size;
  });
}
BENCHMARK(BM_HarnessRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace folivox

BENCHMARK_MAIN();
