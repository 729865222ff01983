/*
 * Checks session start-up in child processes: each death test exits with 0 or 1 according to a
 * scenario function. A scenario points the state folder at a temporary directory and runs a
 * headless application whose setup step calls setup_diagnostics and then returns an error. What
 * the setup step saw is kept in locals, and these are checked after run() returns, together with
 * the log file read back from disk.
 */
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/build_info.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/log_files.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/redaction.h"
#include "framework/headless.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using nlohmann::json;

// Answers false so that a scenario can report and leave in one statement. The text goes to
// standard error, which gtest prints when the death test fails.
bool fail(const std::string& what) {
  std::fprintf(stderr, "scenario failed: %s\n", what.c_str());
  return false;
}

// A state folder of the scenario's own, which the log folder lies in.
struct StateHome {
  // The member `dir` is initialised before this body runs, so its path exists here. The 1
  // overwrites an inherited value; an instance must exist before setup_diagnostics is called, or
  // the logs would go to another folder.
  StateHome() { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
  std::filesystem::path logs() const { return dir.path() / "com.corvelle.reader" / "logs"; }
  folivox::testing::TempDir dir;
};

// A fresh process: the setup step starts the session and then fails, as a
// failing start-up step would; the framework's report must reach the log.
bool setup_scenario() {
  const StateHome state_home;
  const auto logs = state_home.logs();

  bool managed = false;
  auto made = framework::headless::make_headless();
  framework::Builder builder;
  builder.setup([&managed](framework::AppHandle& app) -> std::expected<void, std::string> {
    setup_diagnostics(app);
    const auto service = app.state<DiagnosticsService>();
    // The null checks come first because the comparisons after them dereference both pointers.
    // Equal state() and log_directory() show that the managed service and the process-wide logger
    // are one logger, not two with the same settings.
    managed = service != nullptr && process_logger() != nullptr && service->state() == process_logger()->state() &&
              service->log_directory() == process_logger()->log_directory();
    return std::unexpected(std::string("the step failed"));
  });
  auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
  if (!app) return fail("build");
  const int code = app->run();
  // A setup step that returns an error must end run() with 101; another code means the failure
  // took a different way out.
  if (code != 101) return fail("exit code " + std::to_string(code));
  if (!managed) return fail("managed service");

  const auto files = list_log_files(logs);
  if (!files || files->size() != 1) return fail("one log file in the state folder");
  std::ifstream in(files->front());
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // Exactly the session start and the report of the failed setup, in this order; an extra entry
  // from start-up fails here too.
  if (lines.size() != 2) return fail("two lines");
  if (lines[0]["event"] != "app.session.started" || lines[0]["module"] != "app" || lines[0]["level"] != "info") {
    return fail(lines[0].dump());
  }
  // Redacted like any metadata.
  if (lines[0]["metadata"] != sanitize_metadata(build_info(), 0)) return fail(lines[0]["metadata"].dump());
  if (lines[1]["event"] != "app.panic" || lines[1]["metadata"] != json{{"line", 0}}) return fail(lines[1].dump());
  return true;
}

TEST(SessionDeathTest, SetupStartsTheSessionAndLogsAFailedSetup) {
  // This style re-executes the test binary for the child, so process-wide logger state left by
  // other tests is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both parts must hold: the child exits with 0, and its standard error contains the framework's
  // message ending in the text that the setup step returned.
  EXPECT_EXIT(std::exit(setup_scenario() ? 0 : 1), ::testing::ExitedWithCode(0),
              "Failed to setup app: error encountered during setup hook: the step failed");
}

// Threads of this process named as the writer (the name cut to 15 bytes).
int writer_threads() {
  // Linux keeps 15 bytes of a thread name plus the terminator, so the full name would never match
  // a longer one. substr takes a shorter name whole.
  const std::string name(kWriterThreadName.substr(0, 15));
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    // The comparison adds 1 or 0. A thread that ends between the listing and the open leaves
    // `comm` empty.
    count += comm == name;
  }
  return count;
}

// A fresh process whose setup step sets diagnostics up twice: one writer,
// one session start, the same managed logger.
bool repeated_setup_scenario() {
  const StateHome state_home;
  const auto logs = state_home.logs();

  int writers = 0;
  bool same_logger = false;
  auto made = framework::headless::make_headless();
  framework::Builder builder;
  builder.setup([&](framework::AppHandle& app) -> std::expected<void, std::string> {
    setup_diagnostics(app);
    const DiagnosticsService* first = process_logger();
    setup_diagnostics(app);
    // The second call must leave the same logger object in place, so the pointers themselves are
    // compared.
    same_logger = first != nullptr && process_logger() == first &&
                  app.state<DiagnosticsService>()->state() == first->state();
    // A second writer names itself shortly after it starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // Stops early only when a second writer shows up. In the good case the count stays at 1 and
    // the loop uses its full 300 ms, and `writers` keeps the last count.
    while ((writers = writer_threads()) < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected(std::string("stop here"));
  });
  auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
  if (!app) return fail("build");
  (void)app->run();
  // A count of 0 fails as well: then no thread with the writer's name was found.
  if (writers != 1) return fail(std::to_string(writers) + " writer threads");
  if (!same_logger) return fail("the logger changed");
  const auto files = list_log_files(logs);
  if (!files || files->size() != 1) return fail("one log file in the state folder");
  std::ifstream in(files->front());
  int started = 0;
  // Counts only session starts, so other entries, such as the report of the failed setup, do not
  // matter here.
  for (std::string line; std::getline(in, line);) started += json::parse(line)["event"] == "app.session.started";
  if (started != 1) return fail(std::to_string(started) + " session starts");
  return true;
}

TEST(SessionDeathTest, ASecondSetupStartsNoSecondWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(repeated_setup_scenario() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace folivox::diagnostics
