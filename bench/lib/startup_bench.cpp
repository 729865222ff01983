// Start-up of the shell. Targets on the headless backend with an empty
// profile: process start to main window under 150 ms; /index.html and a
// 1 MiB script from the table under 5 ms each.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/headless.h"
#include "lib/lib.h"
#include "runtime/runtime.h"

// Measures start-up in two ways and then page serving. The process benchmark spawns the real
// binary with a private environment, polls its log files for the finished window step, and reports
// the elapsed time by hand; stop() then ends the child and deletes its directory. The in-process
// benchmark assembles the same shell on the headless backend and polls the harness for the main
// window. The serving benchmarks build one app and fetch a single path from it repeatedly.
extern char** environ;

namespace folivox::assets {
const AssetTable& bench_site();
}

namespace {

using namespace folivox;
using Clock = std::chrono::steady_clock;

// mkdtemp writes the chosen name over the X's, so it needs a writable string. The result is an
// empty path if no directory could be made.
std::filesystem::path fresh_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "folivox-bench-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// One spawned program and the directory it lives in. log_dir() must match the XDG_STATE_HOME that
// spawn_program sets, or the wait never sees a log.
struct Child {
  pid_t pid = -1;
  std::filesystem::path root;
  std::filesystem::path log_dir() const { return root / "state" / "com.corvelle.reader" / "logs"; }
};

Child spawn_program() {
  Child child;
  child.root = fresh_dir();
  std::vector<std::string> env = {"FOLIVOX_BACKEND=headless", "XDG_DATA_HOME=" + (child.root / "data").string(),
                                  "XDG_STATE_HOME=" + (child.root / "state").string(),
                                  "XDG_RUNTIME_DIR=" + child.root.string()};
  // Inherited XDG_ and FOLIVOX_ variables are left out, so the child sees only the values set
  // above and no duplicates; everything else passes through.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("XDG_") && !entry.starts_with("FOLIVOX_")) env.emplace_back(entry);
  }
  // These pointers refer into the strings of env, so env must not change from here until the
  // spawn. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = FOLIVOX_BINARY;
  char* argv[] = {binary.data(), nullptr};
  // The child's stderr (the region line) would flood the report.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns an error number and may leave the pid unspecified on failure, so -1 is set
  // to mark that no child exists.
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Polls the log until the main window's build step completed.
bool wait_for_window(const Child& child, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::error_code error;
    // Until the child has created its log directory, the iterator reports an error and compares
    // equal to end, so this pass finds nothing and the loop tries again.
    for (const auto& entry : std::filesystem::directory_iterator(child.log_dir(), error)) {
      // Each pass reads the files from the start, so a line caught half written is seen whole on a
      // later pass.
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.find("app.startup.step_completed") != std::string::npos &&
            line.find("\"window.build\"") != std::string::npos) {
          return true;
        }
      }
    }
    // This pause also limits the precision of the measured start time.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void stop(Child& child) {
  // The check matters because kill with pid -1 would signal every process this user may signal.
  // Waiting reaps the child and ensures it has exited before its directory is removed.
  if (child.pid > 0) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
  }
  std::error_code error;
  std::filesystem::remove_all(child.root, error);
}

double rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value is in kB after the six characters of the label: "VmRSS: 20480 kB" gives 20480 *
    // 1024 = 20,971,520 bytes. Without such a line the result is 0.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

void BM_ProcessStartToMainWindow(benchmark::State& state) {
  double idle_rss = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Child child = spawn_program();
    bool ok = child.pid > 0 && wait_for_window(child, std::chrono::seconds(10));
    // Read before the memory sample and stop(), so neither adds to the reported time.
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      stop(child);
      state.SkipWithError("the program did not build its main window");
      break;
    }
    state.SetIterationTime(elapsed);
    // Memory is sampled on the first successful start, after half a second to settle; once the
    // value is non-zero, later iterations skip the wait.
    if (idle_rss == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      idle_rss = rss_bytes(child.pid);
    }
    stop(child);
  }
  struct stat info {};
  state.counters["exe_bytes"] = ::stat(FOLIVOX_BINARY, &info) == 0 ? static_cast<double>(info.st_size) : 0;
  state.counters["idle_rss_bytes"] = idle_rss;
}
BENCHMARK(BM_ProcessStartToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same start inside one process: assembly, context thread, build, setup.
void BM_InProcessStartToMainWindow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path root = fresh_dir();
    // The options hold plain pointers to these two, so they are declared outside the inner block
    // and outlive the runtime and the app.
    network::ProxyPolicy policy;
    region::ServiceRegionOnce region_once;
    // The credential key source reads these: keep it off the real home.
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    state.ResumeTiming();
    {
      runtime::Runtime runtime(runtime::RuntimeOptions{2, 4});
      auto options = std::make_shared<lib::SetupOptions>();
      options->proxy_policy = &policy;
      options->region_once = &region_once;
      options->data_dir = root;
      options->hooks = lib::default_hooks(runtime, options->settings);
      framework::Builder builder = lib::assemble(options, runtime);
      auto context = lib::generate_context_on_thread(assets::embedded(), {""});
      auto headless = framework::headless::make_headless();
      auto app = builder.build(std::move(*context), std::move(headless.backend));
      framework::headless::Runner runner(headless.harness, std::move(*app));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Setup runs through the runner, so the window is polled for, up to ten seconds; the check
      // after the loop tells success from timeout.
      while (!headless.harness.window("main") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!headless.harness.window("main")) state.SkipWithError("setup built no main window");
      // Pausing before the block closes keeps the teardown of runner, app and runtime out of the
      // timing.
      state.PauseTiming();
    }
    std::error_code error;
    // Runs after the block, when the app that used the directory is gone.
    std::filesystem::remove_all(root, error);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InProcessStartToMainWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

// A page request at the app origin, as the web view makes it.
void serve(benchmark::State& state, const char* path) {
  // Context, app and runner are built once before the loop, so only the fetches are timed.
  auto context = lib::generate_framework_context(assets::bench_site(), {""});
  auto headless = framework::headless::make_headless();
  framework::Builder builder;
  auto app = builder.build(std::move(*context), std::move(headless.backend));
  framework::headless::Runner runner(headless.harness, std::move(*app));
  framework::SchemeRequest request;
  request.uri = std::string(framework::kAppOrigin) + path;
  request.webview_label = "main";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = headless.harness.fetch(request);
    // Keeps the last body's size, so the report shows how much each request returned.
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
void BM_ServeIndexHtml(benchmark::State& state) { serve(state, "/index.html"); }
void BM_ServeOneMiBScript(benchmark::State& state) { serve(state, "/assets/big.js"); }
BENCHMARK(BM_ServeIndexHtml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeOneMiBScript)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
