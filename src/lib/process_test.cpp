// The program itself, started as a child process on the headless backend.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/lib_test_support.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

// Runs the real binary in a child process and judges it from outside, by its exit status, its log
// entries and the files it leaves. Program gives each child its own directory tree and a rebuilt
// environment, so a test neither reads nor changes the user's data. The calls go in order:
// construct, start(), optionally wait_for_line() and signal(), then wait(). Logs are read back
// through lib_test_support.h, which reduces the start-up entries to short lines that can be
// compared with an expected list.
extern char** environ;

namespace folivox::lib {
namespace {

using namespace std::chrono_literals;

class Program {
 public:
  explicit Program(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    for (const char* dir : {"data", "state", "run"}) std::filesystem::create_directories(root_.path() / dir);
    std::vector<std::string> env = {"FOLIVOX_BACKEND=headless", "XDG_DATA_HOME=" + (root_.path() / "data").string(),
                                    "XDG_STATE_HOME=" + (root_.path() / "state").string(),
                                    "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
                                    "HOME=" + root_.path().string(),
                                    // No session bus: the credential key never reaches the user's keyring.
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_.path() / "no-bus").string()};
    // Inherited variables are kept, except those that would clash with the list above or carry the
    // developer's own settings into the child. FOLIVOX_ names go as a group, so an inherited one
    // cannot compete with a value from extra_env.
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (!entry.starts_with("XDG_") && !entry.starts_with("FOLIVOX_") && !entry.starts_with("HOME=") &&
          !entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
        env.emplace_back(entry);
      }
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    args_.push_back(FOLIVOX_BINARY);
    args_.insert(args_.end(), args.begin(), args.end());
    env_ = std::move(env);
  }
  // Ends a child that a failed assertion left running and reaps it. This body runs before root_ is
  // destroyed, so the child is gone before its directories are.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::filesystem::path data_dir() const { return root_.path() / "data" / "com.corvelle.reader"; }
  std::filesystem::path log_dir() const { return root_.path() / "state" / "com.corvelle.reader" / "logs"; }

  void start() {
    // Both arrays hold pointers into args_ and env_ and must end with a null pointer. posix_spawn
    // takes argv[0] as a path, without a PATH search, and returns an error number instead of
    // setting errno.
    std::vector<char*> argv, envp;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // The exit status, or -1 when it has not ended in time.
  int wait(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a poll, so the deadline holds even when the child hangs.
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        // A death by signal is reported as in a shell: SIGTERM (15) gives 143, which cannot be
        // mistaken for the clean exit 0 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  bool wait_for_line(std::string_view line, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The logs are read again from the start in each round. A missing directory counts as no
      // entries, and a half-written line that does not parse is skipped and picked up in a later
      // round.
      for (const auto& l : test::startup_lines(test::read_entries(log_dir()))) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Needs a child that start() has launched and wait() has not yet reaped.
  void signal(int number) { ::kill(pid_, number); }

 private:
  testing::TempDir root_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  // Above zero only while there is a child to reap. wait() sets it back to -1, so the destructor
  // does not signal a process id the system may have given to another process.
  pid_t pid_ = -1;
};

// The order shows the nesting: network and region start and complete inside app_state.initialize,
// and the window and menu follow once that is complete.
const std::vector<std::string> kNormalStart = {
    "step_started app_state.initialize", "step_started network.initialize", "step_completed network.initialize",
    "step_started region.initialize",    "step_completed region.initialize", "step_completed app_state.initialize",
    "step_started window.build",         "step_completed window.build",      "step_started menu.install",
    "step_completed menu.install",
};

TEST(Program, StartsLogsItsStepsAndEndsOnSigterm) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    // A new Program for each signal means a new log directory, so the first and last entries below
    // belong to this run alone.
    Program program({"book.epub"});
    program.start();
    // This is the last line of kNormalStart, so the signal arrives after start-up and not in the
    // middle of it.
    ASSERT_TRUE(program.wait_for_line("step_completed menu.install"));
    EXPECT_TRUE(std::filesystem::is_directory(program.data_dir()));
    EXPECT_TRUE(std::filesystem::exists(program.data_dir() / "catalog.sqlite3"));
    EXPECT_TRUE(std::filesystem::is_directory(program.log_dir()));
    program.signal(number);
    EXPECT_EQ(program.wait(), 0);

    auto entries = test::read_entries(program.log_dir());
    EXPECT_EQ(test::startup_lines(entries), kNormalStart);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front()["event"], "app.session.started");
    // The exit sequence ran: its last entry is the session's end.
    EXPECT_EQ(entries.back()["event"], "app.session.ended");
  }
}

TEST(Program, InvalidProxyPreferenceEndsStartUpWith101) {
  Program program;
  {
    // The inner scope closes this store before the child opens the same data directory.
    storage::StorageState state(program.data_dir());
    ASSERT_TRUE(storage::set_app_setting(state, "network.ignoreSystemProxy", 1));
  }
  program.start();
  EXPECT_EQ(program.wait(), 101);
  auto entries = test::read_entries(program.log_dir());
  // The inner failure also fails the step around it, with the same message, and window.build is
  // not reached.
  EXPECT_EQ(test::startup_lines(entries),
            (std::vector<std::string>{"step_started app_state.initialize", "step_started network.initialize",
                                      "step_failed network.initialize Invalid network preference.",
                                      "step_failed app_state.initialize Invalid network preference."}));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["event"], "app.panic");
}

TEST(Program, MalformedSettingIsAStartUpFailure) {
  for (const char* setting : {"FOLIVOX_SERVICE_BASE=http://plain.test", "FOLIVOX_SPEECH_ORIGINS=ftp://x"}) {
    SCOPED_TRACE(setting);
    Program program({}, {setting});
    program.start();
    EXPECT_EQ(program.wait(), 101);
    // The constructor makes only the parent "data" directory, so this shows that the refusal came
    // before the program created its own.
    EXPECT_FALSE(std::filesystem::exists(program.data_dir()));
  }
}

}  // namespace
}  // namespace folivox::lib
