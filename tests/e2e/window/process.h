// What the real-window tests share: child processes started with their own
// environment, and the JSON lines the fixture host logs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace folivox::window_tests {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts child processes with an explicit environment and follows what they do through their exit
// codes and a log of JSON lines. spawn() hands the child's pid to a Process, which alone owns it:
// the child is killed and reaped when its owner goes out of scope. wait_entry() rereads the log
// through read_log() until a predicate such as event_is() or step_is() matches, and can stop early
// once a given Process has exited.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), code_(other.code_) {}
  // Swapping leaves this object's former child with the source, whose destructor then kills it.
  Process& operator=(Process&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(code_, other.code_);
    return *this;
  }
  ~Process() { kill(); }

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a signal), or none when still running.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // An exit code, once collected, is returned again on later calls; a Process without a child
    // gives none at once.
    if (code_ || pid_ < 0) return code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child ended by SIGKILL (9) gives 137. It is now reaped and its pid may be reused, so
        // pid_ is cleared to keep kill() off it.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Blocks until the child is reaped, so no zombie stays behind. The code is not kept: wait()
  // afterwards gives none.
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
  // Taken only once env_text is complete, since its growth could move the strings these pointers
  // refer to.
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in order: a relative output path is resolved in cwd, and stderr then joins the
  // already redirected stdout.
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
    // Without exceptions, a line that is not JSON comes back discarded and is skipped.
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

// Entries logged before the call match too, and even a zero timeout scans once.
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

inline auto event_is(std::string name) {
  return [name](const Json& e) { return e.value("event", "") == name; };
}
inline auto step_is(std::string name) {
  return [name](const Json& e) { return e.value("event", "") == "report" && e.value("step", "") == name; };
}

}  // namespace folivox::window_tests
