// A 150 MiB byte answer through the real window: from the page's invoke
// until the Uint8Array is in hand, and the peak resident memory (VmHWM) of
// the shell and of every process it started (WebKit's web and network
// processes). Each run is a fresh host process, since a peak only grows.
//
// Without DISPLAY it runs itself again under xvfb-run. `--runs N` sets the
// number of runs (3). The host side is the same binary with `--host`.
// `--fill-host` only shows, in a window placed and made as the program's main
// one, a page whose keys swap its plain fill: the reader benchmark's floor of
// a key to the screen.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "framework/backend.h"
#include "framework/framework.h"
#include "lib/lib.h"
#include "window/xvfb.h"

extern char** environ;

namespace folivox::assets {
const AssetTable& bench_window_page();
}

namespace fw = folivox::framework;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = 150u << 20;
constexpr auto kRunLimit = std::chrono::seconds(300);

// ------------------------------------------------------------------- host

long peak_kb(const std::string& status_path) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long parent_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// This process and all its descendants, with their peaks.
fw::Json process_peaks() {
  fw::Json processes = fw::Json::array();
  processes.push_back({{"name", "shell"}, {"peak_kb", peak_kb("/proc/self/status")}});
  std::vector<long> parents{static_cast<long>(::getpid())};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    DIR* dir = ::opendir("/proc");
    if (!dir) break;
    while (dirent* entry = ::readdir(dir)) {
      long pid = std::strtol(entry->d_name, nullptr, 10);
      if (pid <= 0 || parent_of(pid) != parents[i]) continue;
      parents.push_back(pid);
      std::string base = "/proc/" + std::to_string(pid);
      std::string name;
      std::getline(std::ifstream(base + "/comm"), name);
      processes.push_back({{"name", name}, {"peak_kb", peak_kb(base + "/status")}});
    }
    ::closedir(dir);
  }
  return processes;
}

// As the shell reads a book the page asked for: a regular file after a
// non-blocking open, at most 200 MB, mapped rather than read.
fw::Result<fw::SharedBytes> read_book(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fw::fail("cannot open the book");
  struct stat info {};
  fw::Result<fw::SharedBytes> bytes = fw::fail("not a regular file of at most 200 MB");
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= 200'000'000) {
    bytes = fw::SharedBytes::map(fd, static_cast<std::size_t>(info.st_size));
  }
  ::close(fd);
  return bytes;
}

// Runs the bench page's app in one window made from `config`.
int run_page(const char* name, fw::WindowConfig config, std::function<bool(fw::Invocation)> commands) {
  fw::Context context;
  context.product_name = "Folivox bench";
  context.version = "1.0.0";
  context.identifier = "com.corvelle.reader.bench";
  context.authority = fw::main_window_authority();
  context.assets = folivox::lib::asset_provider(folivox::assets::bench_window_page(), {});

  fw::Builder builder;
  builder.setup([config](fw::AppHandle& app) -> std::expected<void, std::string> {
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error().message);
    return {};
  });
  builder.command_handler(std::move(commands));
  auto app = builder.build(std::move(context), fw::make_gtk_backend());
  if (!app) {
    std::fprintf(stderr, "%s: %s\n", name, app.error().message.c_str());
    return 1;
  }
  return app->run([](fw::AppHandle&, fw::RunEvent&) {});
}

int host(const std::string& file, const std::string& result) {
  fw::WindowConfig config;
  config.title = "bench";
  return run_page("bench host", config, [file, result](fw::Invocation invocation) {
    if (invocation.command() == "bench_read") {
      // Answered from another thread, as the shell's blocking pool does.
      std::thread([invocation, file] {
        auto bytes = read_book(file);
        if (bytes) {
          invocation.resolve_bytes(std::move(*bytes));
        } else {
          invocation.reject(bytes.error().message);
        }
      }).detach();
      return true;
    }
    if (invocation.command() != "bench_done") return false;
    fw::Json report = {{"page", invocation.arguments()}, {"processes", process_peaks()}};
    std::ofstream(result) << report.dump();
    invocation.resolve(nullptr);
    invocation.app().request_exit(0);
    return true;
  });
}

// The program's main window: 1180 x 760, centred, undecorated.
int fill_host() {
  fw::WindowConfig config;
  config.title = "fill";
  config.url = "fill.html";
  config.width = 1180;
  config.height = 760;
  config.center = true;
  config.decorations = false;
  config.background_color = folivox::lib::kLightBackground;
  config.webview_background_color = folivox::lib::kLightBackground;
  config.browser_arguments = std::string(folivox::lib::kFallbackBrowserArguments);
  return run_page("bench fill host", config, [](fw::Invocation) { return false; });
}

// ----------------------------------------------------------------- driver

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

int spawn_and_wait(std::vector<std::string> args, std::chrono::seconds limit) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_book(const fs::path& path) {
  std::vector<std::uint64_t> words(kFileSize / sizeof(std::uint64_t));
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& word : words) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    word = x;
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), kFileSize);
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

int driver(int runs) {
  char pattern[] = "/tmp/folivox-bench-window-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  fs::path book = dir / "book.bin";
  write_book(book);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  const double file_mib = static_cast<double>(kFileSize) / (1 << 20);
  std::vector<double> times;
  std::map<std::string, long> worst;  // process name -> highest peak over runs
  for (int run = 1; run <= runs; ++run) {
    fs::path result = dir / ("run-" + std::to_string(run) + ".json");
    int code = spawn_and_wait({self_path(), "--host", book.string(), result.string()}, kRunLimit);
    std::ifstream in(result);
    fw::Json report = fw::Json::parse(in, nullptr, false);
    const fw::Json& page = report.is_object() ? report["page"] : report;
    if (code != 0 || !page.is_object() || !page.value("ok", false) || page.value("length", 0u) != kFileSize) {
      std::printf("run %d: failed (exit %d) %s\n", run, code, report.is_discarded() ? "" : report.dump().c_str());
      continue;
    }
    times.push_back(page["ms"].get<double>());
    std::printf("run %d: %.0f ms", run, times.back());
    for (const auto& process : report["processes"]) {
      std::string name = process["name"];
      long peak = process["peak_kb"];
      worst[name] = std::max(worst[name], peak);
      std::printf(", %s %.0f MiB", name.c_str(), mib(peak));
    }
    std::printf("\n");
  }
  fs::remove_all(dir);
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf("window_bytes_150MiB: median %.0f ms over %zu runs (goal <= 1000 ms)\n", times[times.size() / 2],
              times.size());
  for (const auto& [name, peak] : worst) {
    std::printf("window_bytes_150MiB: %s peak %.0f MiB = %.2fx the file (goal <= 2x)\n", name.c_str(), mib(peak),
                mib(peak) / file_mib);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--host") return host(argv[2], argv[3]);
  if (argc == 2 && std::string_view(argv[1]) == "--fill-host") return fill_host();
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!folivox::bench::have_display(argc, argv, "window_bytes_150MiB", "1280x800x24")) return 0;
  return driver(runs);
}
