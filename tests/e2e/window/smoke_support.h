// Shared by the real-window smoke tests: child processes, their JSON-lines
// logs, the screen geometry both fixtures use, and a file drag from outside.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "screen.h"
#include "support/fake_service.h"

extern char** environ;

namespace folivox::window_tests {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kPage = 0x2a6f97;  // both fixture pages' background
constexpr std::uint32_t kCover = 0x00ff00;
// The main window: 1180 x 760, centred on a 1920 x 1080 screen.
constexpr int kWindowX = 370, kWindowY = 160, kWindowW = 1180, kWindowH = 760;
// Generous bounds for a start, a run of steps or a hand-over; on a slow
// machine they are the time a stage may take, not something measured.
constexpr auto kStart = 60s;
constexpr auto kSteps = 120s;

inline std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

inline long parent_of(long pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return -1;
  char state = 0;
  long parent = -1;
  if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2) return -1;
  return parent;
}

// `root` and every process below it (WebKit's web and network processes).
inline std::vector<long> process_tree(long root) {
  std::vector<long> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const long pid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
      if (pid > 0 && parent_of(pid) == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

inline std::string hex_rgb(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
  return text;
}

class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), code_(other.code_) {}
  Process& operator=(Process&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(code_, other.code_);
    return *this;
  }
  ~Process() { kill(); }

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a signal), or none when still running.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (code_ || pid_ < 0) return code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Asks it to quit; nothing once it has ended (kill(-1) would reach every process).
  void terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  void kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

inline Process spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const fs::path& cwd, const fs::path& output) {
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Process();
  return Process(pid);
}

inline std::vector<Json> read_log(const fs::path& path) {
  std::vector<Json> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

inline std::optional<Json> wait_entry(const fs::path& log, const std::function<bool(const Json&)>& match,
                                      std::chrono::milliseconds timeout, Process* process = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (const auto& entry : read_log(log)) {
      if (match(entry)) return entry;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (process && process->wait(0ms)) {
      // Gone: one last look at what it wrote.
      for (const auto& entry : read_log(log)) {
        if (match(entry)) return entry;
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// The last `limit` characters of a process's output file.
inline auto event_is(std::string name) {
  return [name](const Json& e) { return e.value("event", "") == name; };
}
inline auto step_is(std::string name) {
  return [name](const Json& e) { return e.value("event", "") == "report" && e.value("step", "") == name; };
}

inline std::string output_tail(const fs::path& output, std::size_t limit = 4000) {
  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > limit ? text.substr(text.size() - limit) : text;
}

// ------------------------------------------------ the program with a fixture

// The splash panel: #EFEFEF at 92 % over the page's #2a6f97.
constexpr std::uint32_t kSplash = 0xdfe5e8;
// The program fixture's squares.
constexpr std::uint32_t kPass = 0x00c000, kWritten = 0x0000d0, kUnavailable = 0xe0e000;
enum Square {
  kWindowStateSquare,
  kRefusalSquare,
  kVersionSquare,
  kStorageSquare,
  kHandoverSquare,
  kLoggingSquare,
  kDropSquare
};

inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift : {0, 8, 16}) {
    int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

// Pixels inside [left, right) x [top, bottom) that two shots disagree on by more than a little.
inline std::size_t differing_pixels(const Screenshot& a, const Screenshot& b, int left, int top, int right, int bottom) {
  std::size_t count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) count += !near(a.at(x, y), b.at(x, y), 8);
  return count;
}

// A point of the window that no square and no splash logo covers.
constexpr int kProbeX = kWindowX + 1000, kProbeY = kWindowY + 600;

inline std::uint32_t square(const Screenshot& shot, Square which) {
  return shot.at(kWindowX + 30 + 60 * static_cast<int>(which), kWindowY + 30);
}

// The folders program_env names under `root`, plus `extra` ones, the
// runtime folder private as the session's is; answers the program's log
// folder there.
inline fs::path make_program_tree(const fs::path& root, std::initializer_list<const char*> extra = {}) {
  for (const char* sub : {"home", "data", "config", "runtime", "state", "cache"}) fs::create_directories(root / sub);
  for (const char* sub : extra) fs::create_directories(root / sub);
  ::chmod((root / "runtime").c_str(), 0700);
  return root / "state" / "com.corvelle.reader" / "logs";
}

// Points the program at the fake service: its base, its CA for the shell's
// clients, its guest key, and its certificate for the web view.
inline void use_fake_service(std::map<std::string, std::string>& env, const testing::FakeService& service) {
  env["FOLIVOX_SERVICE_BASE"] = service.base_url();
  env["FOLIVOX_EXTRA_CA_FILE"] = service.ca_file().string();
  env["FOLIVOX_GUEST_SIGNING_KEY"] = service.guest_key();
  env["FOLIVOX_WEBVIEW_TRUSTED_CERT"] = (service.ca_file().parent_path() / "server.pem").string();
}

// The program's environment in a throw-away tree under `root` (home, data,
// config, runtime, state and cache folders), on the GTK backend.
inline std::map<std::string, std::string> program_env(const fs::path& root) {
  std::map<std::string, std::string> out = {
      {"HOME", (root / "home").string()},     {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()}, {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"XDG_STATE_HOME", (root / "state").string()},   {"XDG_CACHE_HOME", (root / "cache").string()},
      {"LANG", "C.UTF-8"},                     {"FOLIVOX_BACKEND", "gtk"},
      // No session bus: the credential key never reaches the user's keyring.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()},
  };
  for (char** item = environ; *item; ++item) {
    std::string text(*item);
    std::string name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "PATH" || name == "XAUTHORITY" || name == "FOLIVOX_WEBVIEW_CONSOLE") {
      out[name] = text.substr(name.size() + 1);
    }
  }
  return out;
}

// What a run of the program against the fake service needs: the service,
// the display, and a program tree under `root` (plus `extra` folders) whose
// environment points at the service. `failure` says why it is incomplete.
struct ServiceProgram {
  std::optional<testing::FakeService> service;
  std::unique_ptr<Screen> screen;
  fs::path logs;
  std::map<std::string, std::string> env;
  std::string failure;
};

inline ServiceProgram service_program(const fs::path& root, std::initializer_list<const char*> extra = {}) {
  ServiceProgram out;
  auto service = testing::FakeService::start();
  if (!service) {
    out.failure = "fake service: " + service.error();
    return out;
  }
  out.service.emplace(std::move(*service));
  out.screen = Screen::open();
  if (!out.screen) {
    out.failure = "no X display";
    return out;
  }
  out.logs = make_program_tree(root, extra);
  out.env = program_env(root);
  use_fake_service(out.env, *out.service);
  return out;
}

// Every line of the program's log files in `dir`, oldest file first.
inline std::vector<Json> read_log_dir(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Json> lines;
  for (const auto& file : files) {
    auto part = read_log(file);
    lines.insert(lines.end(), part.begin(), part.end());
  }
  return lines;
}

inline std::size_t count_events(const std::vector<Json>& log, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const Json& e) { return e.value("event", "") == name; }));
}

// Whether `e` is the front end's log entry of `event`.
inline bool frontend_event(const Json& e, std::string_view event) {
  return e.value("source", "") == "frontend" && e.value("event", "") == event;
}

// The metadata of the last front-end entry of `event` in `log` that matches.
inline std::optional<Json> last_frontend(const std::vector<Json>& log, std::string_view event,
                                         const std::function<bool(const Json&)>& match) {
  std::optional<Json> found;
  for (const Json& e : log) {
    if (frontend_event(e, event) && match(e["metadata"])) found = e["metadata"];
  }
  return found;
}

// The metadata of the front end's entries of `event` in the log in `dir`.
inline std::vector<Json> frontend_entries(const fs::path& dir, std::string_view event) {
  std::vector<Json> found;
  for (const Json& e : read_log_dir(dir)) {
    if (frontend_event(e, event)) found.push_back(e["metadata"]);
  }
  return found;
}

// The metadata of a page driver's "check.<step>" entry in the log in `dir`,
// or none once the driver has logged "check.failed" or "check.<other>", the
// program has ended or kSteps has passed; `failure` then says which.
inline std::optional<Json> wait_check_step(const fs::path& dir, Process& app, std::string_view step, std::string& failure,
                                           std::string_view other = {}) {
  const std::string event = "check." + std::string(step);
  const std::string instead = other.empty() ? std::string() : "check." + std::string(other);
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  for (;;) {
    for (const Json& e : read_log_dir(dir)) {
      if (frontend_event(e, event)) return e["metadata"];
      if (frontend_event(e, "check.failed") || (!instead.empty() && frontend_event(e, instead))) {
        failure = "driver: " + e.value("event", "") + " " + e["metadata"].dump();
        return std::nullopt;
      }
    }
    if (app.wait(0ms)) {
      failure = "the program ended";
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = "no " + event + " in time";
      return std::nullopt;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Saves `shot` as `name` under FOLIVOX_WINDOW_ARTIFACTS when that is set.
inline void keep_artifact(const Screenshot& shot, const char* name) {
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) shot.save_png((fs::path(keep) / name).string());
}

// Waits until the program's log in `dir` holds `count` entries of event `name`,
// or the process has ended, or kStart has passed.
inline bool wait_log_event(const fs::path& dir, std::string_view name, std::size_t count, Process& process) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_events(read_log_dir(dir), name) >= count) return true;
    if (process.wait(0ms)) return count_events(read_log_dir(dir), name) >= count;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Captures until (x, y) shows `rgb` (the page paints a moment after the
// window appears).
inline Screenshot capture_when(Screen& screen, int x, int y, std::uint32_t rgb) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  Screenshot shot = screen.capture();
  while (!near(shot.at(x, y), rgb) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    shot = screen.capture();
  }
  std::this_thread::sleep_for(300ms);
  return screen.capture();
}

// The reader's read-aloud play button in the footer, which shows while the
// pointer is over the bottom of the reader (the window's size is fixed).
constexpr int kReadAloudPlayX = kWindowX + 523, kReadAloudPlayY = kWindowY + 735;

// A press and release of the main button at (x, y), after the pointer has
// rested there a moment (the page notices the hover first).
inline void click(Screen& screen, int x, int y) {
  screen.move_pointer(x, y);
  std::this_thread::sleep_for(500ms);
  screen.button(true);
  std::this_thread::sleep_for(80ms);
  screen.button(false);
}

// ------------------------------------------------------------- file drags

#ifdef FOLIVOX_WINDOW_HOST
// Puts the fixture host's drag source with `files` near the bottom-right
// corner, then, as a hand would, presses on it, pulls past the drag
// threshold and carries it to (x, y), still pressed. None when the source
// did not come up; else the source, which ends once its drag has.
inline std::optional<Process> begin_file_drag(Screen& screen, const std::vector<std::string>& files, int x, int y,
                                              const std::map<std::string, std::string>& env, const fs::path& dir,
                                              const fs::path& output) {
  fs::path ready = dir / "drag-source-ready";
  fs::remove(ready);
  std::vector<std::string> args = {FOLIVOX_WINDOW_HOST, "--fixture-drag-source", "1700", "900", ready.string()};
  args.insert(args.end(), files.begin(), files.end());
  Process source = spawn(args, env, dir, output);
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
  if (!fs::exists(ready)) return std::nullopt;
  screen.move_pointer(1750, 950);
  std::this_thread::sleep_for(200ms);
  screen.button(true);
  screen.glide(1750, 950, 1700, 900, 10);
  screen.glide(1700, 900, x - 20, y - 20, 40);
  std::this_thread::sleep_for(300ms);
  screen.glide(x - 20, y - 20, x, y, 5);
  return source;
}

// begin_file_drag, then lets go at (x, y).
inline std::optional<Process> drag_files_onto(Screen& screen, const std::vector<std::string>& files, int x, int y,
                                              const std::map<std::string, std::string>& env, const fs::path& dir,
                                              const fs::path& output) {
  auto source = begin_file_drag(screen, files, x, y, env, dir, output);
  if (!source) return source;
  std::this_thread::sleep_for(300ms);
  screen.button(false);
  return source;
}
#endif

}  // namespace folivox::window_tests
