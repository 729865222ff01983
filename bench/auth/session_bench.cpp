// get_auth_state with a view already held: the command through a dispatcher
// on a table holding just that command, the body alone, and the read of the
// pending-logout setting that every call makes first. The store is a fresh
// one in a temporary directory (guest profile current). Target: under 50 us
// per command; the counter "vs_target" is the measured time divided by the
// target.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "commands/commands.h"
#include "runtime/runtime.h"
#include "storage/storage.h"
#include "support/bench_temp_dir.h"
#include "support/per_call.h"

namespace {

namespace fs = std::filesystem;
using namespace folivox;

constexpr double kTargetUs = 50.0;

struct Fixture {
  folivox::bench::BenchTempDir base;
  std::shared_ptr<auth::AuthService> service;
  runtime::Runtime runtime{{.workers = 1, .max_blocking_threads = 1}};
  std::optional<commands::Dispatcher> dispatcher;
  bool ok = false;

  Fixture() {
    if (!base) return;
    auth::AuthConfig config;
    config.api_base = "https://api.example.test";
    config.client_id = std::string(auth::kClientId);
    config.redirect_uri = std::string(auth::kRedirectUri);
    service = std::make_shared<auth::AuthService>(std::move(config), std::make_shared<storage::StorageState>(base.path() / "data"),
                                                  nullptr, nullptr);
    auto table = std::make_shared<commands::CommandTable>();
    table->add_sync("get_auth_state", commands::no_arguments,
                    [service = service](commands::CommandContext&, commands::NoArguments) {
                      return auth::get_auth_state(*service);
                    });
    dispatcher.emplace(table, runtime);
    ok = auth::get_auth_state(*service).has_value();  // the first call restores and holds the view
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Per call, from the wall time of the whole loop.
template <typename Fn>
void measure(benchmark::State& state, Fn&& call) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("fixture could not be built");
    return;
  }
  folivox::bench::measure_per_call(state, kTargetUs, [&] { return call(f); });
}

void BM_GetAuthStateCommand(benchmark::State& state) {
  measure(state, [](Fixture& f) {
    bool answered_ok = false;
    commands::CommandMessage message;
    message.command = "get_auth_state";
    message.arguments = commands::Json::object();
    message.webview_label = "main";
    message.reply.send = [&](bool ok, commands::Json value) {
      answered_ok = ok;
      benchmark::DoNotOptimize(value);
    };
    f.dispatcher->gate(std::move(message));
    return answered_ok;
  });
}
BENCHMARK(BM_GetAuthStateCommand)->Unit(benchmark::kMicrosecond);

void BM_GetAuthStateBody(benchmark::State& state) {
  measure(state, [](Fixture& f) {
    auto view = auth::get_auth_state(*f.service);
    benchmark::DoNotOptimize(view);
    return view.has_value();
  });
}
BENCHMARK(BM_GetAuthStateBody)->Unit(benchmark::kMicrosecond);

void BM_PendingLogoutRead(benchmark::State& state) {
  measure(state, [](Fixture& f) {
    auto value = storage::get_app_setting(*f.service->storage, storage::kPendingLogoutKey);
    benchmark::DoNotOptimize(value);
    return value.has_value();
  });
}
BENCHMARK(BM_PendingLogoutRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
