/*
 * Checks the lines an operation guard leaves in the log and the rules of the process-wide logger.
 * The OperationTest cases share one logger without a writer: a guard runs in an inner scope, its
 * destructor fires, and take_lines() then empties the queue for inspection. The last test needs a
 * process in which no logger was ever set, so it runs a scenario in a death-test child and reads
 * the result from its exit code.
 */
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/native_error.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/logger.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using nlohmann::json;

// Without a writer thread nothing drains the queue behind the test's back, so the number of lines
// found there is exact.
LoggerOptions without_writer() {
  LoggerOptions options;
  options.start_writer = false;
  return options;
}

// The process-wide logger of this test binary has no writer: the lines stay
// in its queue, where the tests read them.
class OperationTest : public ::testing::Test {
 protected:
  // The logger can be set only once per process, so the first test creates it and later ones reuse
  // it. Its folder is never deleted, because the logger outlives each fixture. Draining the queue
  // at the end drops what an earlier test left behind.
  void SetUp() override {
    static folivox::testing::TempDir* dir = new folivox::testing::TempDir();
    if (process_logger() == nullptr) {
      set_process_logger(init_logger(dir->path(), without_writer()));
    }
    (void)take_lines();
  }

  // Returns the queued lines as parsed JSON, oldest first, and empties the queue. Items that are
  // not lines are skipped.
  static std::vector<json> take_lines() {
    LoggerState& state = *process_logger()->state();
    std::lock_guard lock(state.mutex);
    std::vector<json> lines;
    for (const auto& item : state.queue) {
      if (const auto* line = std::get_if<LogLine>(&item)) lines.push_back(json::parse(line->bytes));
    }
    state.queue.clear();
    // The byte counts must fall to zero together with the queue; otherwise lines already removed
    // would still count against the queue's budget.
    state.queued_bytes = 0;
    state.queued_line_bytes_by_level = {};
    return lines;
  }
};

// A supplied id is kept if it parses as a UUID in one of several spellings, whatever its version
// or variant digits. Anything else is replaced by a new version 4 id. The last two cases fail for
// different reasons: one has only 31 digits, the other has 32 but its hyphens are in the wrong
// places.
TEST_F(OperationTest, OperationIds) {
  struct Case {
    std::optional<std::string_view> supplied;
    bool kept;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"not-a-uuid", false},
      {"", false},
      {"0123456789ABCDEF0123456789ABCDEF", true},
      {"{0B7A3C1E-1111-4222-8333-444455556666}", true},
      {"urn:uuid:0b7a3c1e-1111-4222-8333-444455556666", true},
      {"0b7a3c1e-1111-1222-c333-444455556666", true},
      {"0b7a3c1e-1111-4222-8333-44445555666", false},
      {"0b7a3c1e11114222-8333-4444-55556666", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.supplied.value_or("(none)"));
    std::string id;
    {
      DiagnosticOperation operation("auth", "auth.callback", c.supplied);
      // Copied out here because the guard is gone when the id is compared with the logged lines.
      id = operation.id();
      operation.succeed();
    }
    if (c.kept) {
      EXPECT_EQ(id, *c.supplied);
    } else {
      // A generated id is in lower case, with 4 as its version digit and 8, 9, a or b as its
      // variant digit.
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << id;
    }
    const auto lines = take_lines();
    // One start and one end line: the destructor added nothing after succeed().
    ASSERT_EQ(lines.size(), 2u);
    for (const json& line : lines) EXPECT_EQ(line["operationId"], id);
  }
}

// Runs the three endings through start_operation and finish_operation. Outcome 2 calls neither
// branch, so the end line comes from the guard's destructor when the inner scope closes.
TEST_F(OperationTest, Outcomes) {
  using Result = std::expected<int, commands::NativeError>;
  struct Case {
    const char* name;
    int outcome;  // 0 success, 1 failure, 2 abandoned
    const char* end_level;
    json end_metadata;  // elapsedMs checked apart
  };
  const Case cases[] = {
      {"succeeded", 0, "info", {{"status", "succeeded"}}},
      {"failed", 1, "error", {{"errorCode", "STORAGE_INIT_FAILED"}, {"retryable", true}, {"status", "failed"}}},
      {"interrupted", 2, "warn", {{"status", "interrupted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto operation = start_operation("app", "app.initialize_storage", std::nullopt);
      if (c.outcome == 0) finish_operation(operation, Result(1));
      if (c.outcome == 1) {
        finish_operation(operation, Result(std::unexpected(commands::retryable_native_error(
                                        "STORAGE_INIT_FAILED", "secret detail /home/ann/db"))));
      }
    }
    const auto lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["level"], "info");
    EXPECT_EQ(lines[0]["metadata"], (json{{"status", "started"}}));
    EXPECT_EQ(lines[1]["level"], c.end_level);
    EXPECT_EQ(lines[1]["module"], "app");
    EXPECT_EQ(lines[1]["event"], "app.initialize_storage");
    // A copy, so that the varying elapsedMs can be checked loosely and removed before the rest is
    // compared exactly.
    json metadata = lines[1]["metadata"];
    ASSERT_TRUE(metadata["elapsedMs"].is_number_integer());
    EXPECT_GE(metadata["elapsedMs"].get<std::int64_t>(), 0);
    metadata.erase("elapsedMs");
    EXPECT_EQ(metadata, c.end_metadata);
    // Only the error's code and retryable flag may reach the log, never its message, which can
    // hold local paths.
    EXPECT_EQ(lines[1].dump().find("secret detail"), std::string::npos);
  }
}

// The first call wins: fail() followed by succeed() leaves a start line and a failed line. After a
// move only the new guard reports, so the second block also gives two lines, where two active
// guards would give three.
TEST_F(OperationTest, EndIsLoggedOnceAndMovesCarryTheGuard) {
  {
    DiagnosticOperation operation("update", "update.check_update");
    operation.fail("UPDATE_CHECK_FAILED", true);
    operation.succeed();
    EXPECT_TRUE(operation.finished());
  }
  EXPECT_EQ(take_lines().size(), 2u);
  {
    DiagnosticOperation first("update", "update.download_update");
    DiagnosticOperation second(std::move(first));
    (void)second;
  }
  const auto lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["metadata"]["status"], "interrupted");
}

// A fresh process: nothing is logged before the process-wide logger is set.
bool process_logger_scenario() {
  // Names the failed step on standard error, since the parent process otherwise sees only an exit
  // code.
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "scenario failed: %s\n", what);
    return false;
  };
  if (process_logger() != nullptr) return fail("logger set at start");
  // This line must vanish rather than wait for a logger: the count of one line further down would
  // reveal it.
  log_event(LogLevel::error, "app", "app.too_early", std::nullopt, json{{"k", 1}});
  if (flush_logs() != std::unexpected(std::string(kLogWorkerUnavailable))) return fail("flush without logger");
  flush_logs_if_enabled();

  folivox::testing::TempDir dir;
  if (!set_process_logger(init_logger(dir.path()))) return fail("first set");
  // The first logger stays in place; the lines below must still arrive in its folder.
  if (set_process_logger(init_logger(std::nullopt))) return fail("second set replaced the logger");
  // Must not reach the file either, as debug lies below the level logged here.
  log_event(LogLevel::debug, "app", "app.debug");
  log_event(LogLevel::info, "app", "app.session.started", std::nullopt, json{{"mail", "ann@example.com"}});
  // Lines are written by another thread, so the file can be read only after the flush has
  // returned.
  if (!flush_logs()) return fail("flush");
  auto files = list_log_files(dir.path());
  if (!files || files->size() != 1) return fail("one log file");
  std::ifstream in(files->front());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() != 1) return fail("one line");
  const json entry = json::parse(lines[0]);
  if (!std::regex_match(entry["timestamp"].get<std::string>(),
                        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) {
    return fail("timestamp");
  }
  // Compares the whole entry, so an unexpected extra member fails too. The timestamp is copied
  // from the entry because its form was checked above, and the mail address must come out as its
  // placeholder.
  const json expected = {{"timestamp", entry["timestamp"]}, {"level", "info"},
                         {"source", "native"},              {"module", "app"},
                         {"event", "app.session.started"},  {"sessionId", diagnostics_status(*process_logger()).session_id},
                         {"metadata", {{"mail", "[EMAIL]"}}}};
  if (entry != expected) return fail(entry.dump().c_str());
  return true;
}

TEST(ProcessLoggerDeathTest, LogsOnlyOnceTheLoggerIsSet) {
  // This style starts the test program anew for the child, so the scenario finds no logger even if
  // OperationTest has set one in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(process_logger_scenario() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace folivox::diagnostics
