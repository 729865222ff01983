/*
 * Tests the panic line at three levels: its exact bytes, the hook called directly with loggers in
 * various states, and whole processes that die. The direct tests pass their own logger and a
 * previous hook that counts or records its calls. The death tests install the process-wide logger
 * and hook in a child process, and the parent then reads the log folder that both share.
 */
#include "diagnostics/panic.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log_files.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/logger.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives every line of every log file in the folder, or nothing if the folder cannot be listed.
std::vector<std::string> log_lines(const std::filesystem::path& directory) {
  std::vector<std::string> lines;
  const auto files = list_log_files(directory);
  if (!files) return lines;
  for (const auto& file : *files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// Every line has to parse as JSON, so a torn or mixed line makes the test fail here.
std::vector<json> panic_lines(const std::filesystem::path& directory) {
  std::vector<json> out;
  for (const auto& line : log_lines(directory)) {
    json parsed = json::parse(line);
    if (parsed["event"] == "app.panic") out.push_back(std::move(parsed));
  }
  return out;
}

Entry plain_entry() {
  Entry entry;
  entry.timestamp = "2025-01-02T03:04:05.000Z";
  entry.source = "native";
  entry.module = "test";
  entry.event = "test.line";
  return entry;
}

// The quotes in the session id show that it is escaped, and the 987 ms that the time keeps its
// milliseconds.
TEST(PanicLine, SortedKeysAndNothingOfTheMessage) {
  const auto when = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 3h + 4min + 5s + 987ms;
  EXPECT_EQ(panic_line("s-\"1\"", 42, when),
            R"({"event":"app.panic","level":"error","metadata":{"line":42},"module":"app","sessionId":"s-\"1\"",)"
            R"("source":"native","timestamp":"2025-01-02T03:04:05.987Z"})");
}

TEST(PanicHook, LineIsOnDiskBeforeThePreviousHookRuns) {
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path());
  // Gets one element per call, holding the number of panic lines on disk at that moment. The
  // expected {1} therefore proves both a single call and a finished flush.
  std::vector<std::size_t> seen_by_previous;
  run_panic_hook(&service, 42, "the report", [&](std::string_view report) {
    EXPECT_EQ(report, "the report");
    seen_by_previous.push_back(panic_lines(dir.path()).size());
  });
  EXPECT_EQ(seen_by_previous, std::vector<std::size_t>{1});
  const auto lines = panic_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["metadata"], (json{{"line", 42}}));
  EXPECT_EQ(lines[0]["sessionId"], diagnostics_status(service).session_id);
}

// Three situations in which no line may be logged, each of which must still raise previous_calls
// by one.
TEST(PanicHook, NoLineButThePreviousHookWhenLoggingIsImpossible) {
  int previous_calls = 0;
  const PanicReportHook previous = [&](std::string_view) { ++previous_calls; };

  run_panic_hook(nullptr, 1, "before any logger", previous);
  EXPECT_EQ(previous_calls, 1);

  // The panicking thread holds the logger's lock: no waiting for it.
  LoggerOptions no_writer;
  no_writer.start_writer = false;
  folivox::testing::TempDir dir;
  const DiagnosticsService quiet = init_logger(dir.path(), no_writer);
  {
    // Locks the mutex on the very thread that then runs the hook, as when a panic strikes inside
    // the logger.
    std::lock_guard held(quiet.state()->mutex);
    run_panic_hook(&quiet, 2, "lock held", previous);
  }
  EXPECT_EQ(previous_calls, 2);
  EXPECT_TRUE(quiet.state()->queue.empty());

  // A panic on the writer thread never logs (nor flushes: that would wait
  // for itself).
  folivox::testing::TempDir writer_dir;
  LoggerOptions options;
  std::atomic<bool> panicked{false};
  // The write function has to exist before the service does, so it reaches the service through
  // this pointer, which is filled in before the first entry is queued. Were it still null, the
  // hook would skip logging for the wrong reason.
  const DiagnosticsService* self = nullptr;
  options.seam.write = [&](int fd, const void* data, std::size_t size) {
    // Only the first write panics. The exchange keeps later writes from doing so again, and the
    // entry itself is still written.
    if (!panicked.exchange(true)) run_panic_hook(self, 3, "on the writer", previous);
    return ::write(fd, data, size);
  };
  const DiagnosticsService writing = init_logger(writer_dir.path(), std::move(options));
  self = &writing;
  enqueue_entry(writing, plain_entry());
  ASSERT_TRUE(flush_logs(writing));
  EXPECT_EQ(previous_calls, 3);
  EXPECT_TRUE(panic_lines(writer_dir.path()).empty());
  // The plain entry arrived, so the writer survived the panic on its own thread.
  EXPECT_EQ(log_lines(writer_dir.path()).size(), 1u);
}

TEST(PanicHook, AFullQueueDropsTheLineSilently) {
  LoggerOptions no_writer;
  no_writer.start_writer = false;
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path(), no_writer);
  LoggerState& state = *service.state();
  {
    std::lock_guard lock(state.mutex);
    // Leaves too little room: a panic line takes about 180 bytes here and would bring the queue to
    // about 1,048,680, past its budget.
    std::string bytes(1'048'500, 'x');
    bytes.back() = '\n';
    push_line_locked(state, LogLine{std::move(bytes), LogLevel::info});
  }
  // Stands in for the writer: answers the flush that follows the attempt.
  std::thread writer([&state] {
    for (;;) {
      std::unique_lock lock(state.mutex);
      for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
        if (auto* flush = std::get_if<FlushCommand>(&*it)) {
          flush->reply.send({});
          state.queue.erase(it);
          // Counts the commands in the queue, so it has to drop along with the one just erased.
          --state.control_items;
          return;
        }
      }
      lock.unlock();
      std::this_thread::sleep_for(1ms);
    }
  });
  int previous_calls = 0;
  run_panic_hook(&service, 4, "full", [&](std::string_view) { ++previous_calls; });
  // The thread ends only after answering a flush, so this join also proves that one was requested
  // although the line was dropped.
  writer.join();
  EXPECT_EQ(previous_calls, 1);
  std::lock_guard lock(state.mutex);
  // Only the filler is left, its byte count is unchanged, and the discarded line does not show up
  // as dropped.
  EXPECT_EQ(state.queue.size(), 1u);
  EXPECT_EQ(state.queued_bytes, 1'048'500u);
  EXPECT_EQ(state.dropped, 0u);
}

// A death-test child runs the test again from its start in a new process;
// the log folder reaches it through the environment.
class SharedLogFolder {
 public:
  // The parent finds no variable, creates the folder and publishes its path. The child inherits
  // the variable and takes over that path without owning the folder.
  SharedLogFolder() {
    if (const char* given = std::getenv(kVariable)) {
      path_ = given;
      return;
    }
    own_.emplace();
    path_ = own_->path();
    ::setenv(kVariable, path_.c_str(), 1);
  }
  // Only the owner clears the variable, so the next test in this process gets a folder of its own.
  ~SharedLogFolder() {
    if (own_) ::unsetenv(kVariable);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "FOLIVOX_PANIC_TEST_LOG_DIR";
  // Empty in the child, whose exit therefore cannot delete the files the parent is about to read.
  std::optional<folivox::testing::TempDir> own_;
  std::filesystem::path path_;
};

// Both settings last for the whole process, so this is called only inside death-test children.
void start_process_logging(const std::filesystem::path& directory) {
  set_process_logger(init_logger(directory));
  install_panic_hook();
}

// The line of the fatal() call, which the log must name. The function has to stay directly below:
// anything put between the two makes the expected number wrong.
constexpr std::uint_least32_t kFatalLine = __LINE__ + 1;
void give_up() { fatal("worker gave up"); }

// A fatal error on a worker ends the whole process, so the join in the child never returns. The
// raw text is matched rather than parsed JSON, which also fixes the key order and the absence of
// spaces, and rules out the message in the log.
TEST(FatalDeathTest, WorkerThatGivesUpLeavesAPanicLineAndStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedLogFolder folder;
  EXPECT_EXIT(
      {
        start_process_logging(folder.path());
        std::thread worker(give_up);
        worker.join();
      },
      ::testing::ExitedWithCode(101), "fatal error on thread '.*' at .*panic_test\\.cpp:[0-9]+: worker gave up");
  const auto lines = log_lines(folder.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"event":"app\.panic","level":"error","metadata":\{"line":)" +
                                                    std::to_string(kFatalLine) +
                                                    R"(\},"module":"app","sessionId":"[0-9a-f-]{36}",)"
                                                    R"("source":"native","timestamp":"[0-9T:.-]+Z"\})")))
      << lines[0];
}

TEST(FatalDeathTest, UncaughtExceptionTakesTheSamePath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedLogFolder folder;
  EXPECT_EXIT(
      {
        start_process_logging(folder.path());
        std::thread worker([] { throw std::runtime_error("no way on"); });
        worker.join();
      },
      ::testing::ExitedWithCode(101), "uncaught exception: no way on");
  const auto lines = panic_lines(folder.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["metadata"], (json{{"line", 0}}));
}

// The child installs neither a logger nor the hook, so fatal() has to manage with the framework's
// own reporting.
TEST(FatalDeathTest, WithoutALoggerTheReportStillReachesStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("too early"), ::testing::ExitedWithCode(101), "too early");
}

}  // namespace
}  // namespace folivox::diagnostics
