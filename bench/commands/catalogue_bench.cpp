// get_service_region through the dispatcher of the full catalogue, with the
// AppState found in the managed state of a running headless app: the lookup
// among all commands, the gate, the state and the answer's JSON. The store is
// never opened. Target: under 20 us per command; "vs_target" is the measured
// time divided by the target.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "commands/catalogue/catalogue.h"
#include "framework/headless.h"
#include "lib/app_state.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "support/per_call.h"

namespace {

using namespace folivox;

constexpr double kTargetUs = 20.0;

struct Fixture {
  runtime::Runtime runtime{{.workers = 1, .max_blocking_threads = 1}};
  std::optional<commands::Dispatcher> dispatcher;
  std::optional<framework::headless::Runner> runner;
  bool ok = false;

  Fixture() {
    auto state = std::make_shared<lib::AppState>();
    state->storage = std::make_shared<storage::StorageState>("/nonexistent/folivox-bench");
    state->region = {"production", "GLOBAL", "https://api.example.test", "preset", {"wss://tts.example.test/v1"}};
    state->auth = std::make_shared<auth::AuthService>(auth::AuthConfig{}, state->storage, nullptr, nullptr);
    state->update = std::make_unique<updates::UpdateState>(false);
    auto table = std::make_shared<commands::CommandTable>();
    commands::register_app_commands(*table);
    dispatcher.emplace(table, runtime);

    auto made = framework::headless::make_headless();
    framework::Builder builder;
    builder.setup([state](framework::AppHandle& app) -> std::expected<void, std::string> {
      app.manage(state);
      return {};
    });
    auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
    if (!app) return;
    runner.emplace(made.harness, std::move(*app));
    ok = true;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetServiceRegionCommand(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  const framework::AppHandle app = f.runner->handle();
  folivox::bench::measure_per_call(state, kTargetUs, [&] {
    bool answered_ok = false;
    commands::CommandMessage message;
    message.command = "get_service_region";
    message.arguments = commands::Json::object();
    message.webview_label = "main";
    message.app = app;
    message.reply.send = [&](bool sent_ok, commands::Json value) {
      answered_ok = sent_ok;
      benchmark::DoNotOptimize(value);
    };
    f.dispatcher->gate(std::move(message));
    return answered_ok;
  });
}
BENCHMARK(BM_GetServiceRegionCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
