// A small command's round trip through the headless backend: the page's JSON
// text in, key and gate checks, dispatch, the answer script out.
#include <benchmark/benchmark.h>

#include "framework/core.h"
#include "framework/headless.h"

namespace folivox::framework {
namespace {

std::string message_text(std::string_view cmd, std::string_view key) {
  Json message = Json::object();
  message["cmd"] = std::string(cmd);
  message["callback"] = 3141592653u;
  message["error"] = 2718281828u;
  message["payload"] = {{"generation", 0}, {"operationId", "6f1c2f5e-8d1a-4c55-9a43-0f6d2b1e7a10"}};
  message["options"] = {{"ipcProtocolBlocked", true}};
  message["__FOLIVOX_INVOKE_KEY__"] = std::string(key);
  return message.dump();
}

// Runs the app on the benchmark's thread, so that the setup closure is on the
// main thread and each message is handled synchronously, as the real loop
// delivers it.
void run_on_main(benchmark::State& state, std::string_view cmd) {
  auto made = headless::make_headless();
  headless::Harness harness = made.harness;
  Builder builder;
  builder.command_handler([](Invocation invocation) {
    if (invocation.command() != "desktop_ui_ready") return false;
    invocation.resolve(nullptr);
    return true;
  });
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    Host& host = *app.core();
    PageMessage message;
    message.url = std::string(kAppOrigin) + "/index.html";
    message.body = message_text(cmd, harness.invoke_key());
    std::size_t since_clear = 0;
    for (auto _ : state) {
      host.page_message(message);
      if (++since_clear == 4096) {
        harness.clear_records();
        since_clear = 0;
      }
    }
    app.request_exit(0);
    return {};
  });
  auto app = builder.build(headless::test_context(), std::move(made.backend));
  if (!app) {
    state.SkipWithError(app.error().message.c_str());
    return;
  }
  app->run();
}

void BM_AppCommandRoundTrip(benchmark::State& state) { run_on_main(state, "desktop_ui_ready"); }
void BM_FrameworkOperationRoundTrip(benchmark::State& state) { run_on_main(state, "app:version"); }

// The same call made from another thread, waiting for the answer: adds the
// hand-over to the main thread and back.
void BM_RoundTripFromAnotherThread(benchmark::State& state) {
  auto made = headless::make_headless();
  Builder builder;
  builder.command_handler([](Invocation invocation) {
    invocation.resolve(nullptr);
    return true;
  });
  auto app = builder.build(headless::test_context(), std::move(made.backend));
  if (!app) {
    state.SkipWithError(app.error().message.c_str());
    return;
  }
  headless::Runner runner(made.harness, std::move(*app));
  std::size_t since_clear = 0;
  for (auto _ : state) {
    auto answer = runner.harness().wait_answer(runner.harness().send("desktop_ui_ready"));
    benchmark::DoNotOptimize(answer);
    if (++since_clear == 4096) {
      runner.harness().clear_records();
      since_clear = 0;
    }
  }
}

BENCHMARK(BM_AppCommandRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameworkOperationRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripFromAnotherThread)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace folivox::framework

BENCHMARK_MAIN();
