// get_auth_state with a view already held: the command through a dispatcher
// on a table holding just that command, and the body alone. The store is a
// fresh one in a temporary directory (guest profile current). Target: under
// 50 us per command; the counter "vs_target" is the measured time divided by
// the target.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "commands/commands.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox;

constexpr double kTargetUs = 50.0;

struct Fixture {
  fs::path base;
  std::shared_ptr<auth::AuthService> service;
  runtime::Runtime runtime{{.workers = 1, .max_blocking_threads = 1}};
  std::optional<commands::Dispatcher> dispatcher;
  bool ok = false;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folivox-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    base = pattern;
    auth::AuthConfig config;
    config.api_base = "https://api.example.test";
    config.client_id = std::string(auth::kClientId);
    config.redirect_uri = std::string(auth::kRedirectUri);
    service = std::make_shared<auth::AuthService>(std::move(config), std::make_shared<storage::StorageState>(base / "data"),
                                                  nullptr, nullptr);
    auto table = std::make_shared<commands::CommandTable>();
    table->add_sync("get_auth_state", commands::no_arguments,
                    [service = service](commands::CommandContext&, commands::NoArguments) {
                      return auth::get_auth_state(*service);
                    });
    dispatcher.emplace(table, runtime);
    ok = auth::get_auth_state(*service).has_value();  // the first call restores and holds the view
  }
  ~Fixture() {
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state) {
  state.counters["us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["vs_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6 * kTargetUs,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetAuthStateCommand(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  bool answered_ok = true;
  for (auto _ : state) {
    commands::CommandMessage message;
    message.command = "get_auth_state";
    message.arguments = commands::Json::object();
    message.webview_label = "main";
    message.reply.send = [&](bool ok, commands::Json value) {
      answered_ok = answered_ok && ok;
      benchmark::DoNotOptimize(value);
    };
    f.dispatcher->gate(std::move(message));
  }
  if (!answered_ok) state.SkipWithError("the command failed");
  report(state);
}
BENCHMARK(BM_GetAuthStateCommand)->Unit(benchmark::kMicrosecond);

void BM_GetAuthStateBody(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  for (auto _ : state) {
    auto view = auth::get_auth_state(*f.service);
    benchmark::DoNotOptimize(view);
  }
  report(state);
}
BENCHMARK(BM_GetAuthStateBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
