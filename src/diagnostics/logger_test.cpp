/*
 * Checks the JSON form of log lines, the redaction and length cap applied before queueing, the
 * eviction rules, the status counters and the mapping of failures to error codes. The queue tests
 * use a logger whose writer is not started, so lines stay in the queue to be inspected. They lay
 * down a starting queue with fill, which bypasses the budget, then push lines through admission
 * and compare what contents and the counters report.
 */
#include "diagnostics/logger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log_error.h"
#include "diagnostics/log_writer.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using nlohmann::json;

LoggerOptions without_writer() {
  LoggerOptions options;
  options.start_writer = false;
  return options;
}

Entry sample_entry() {
  Entry entry;
  entry.timestamp = "2025-01-02T03:04:05.987Z";
  entry.level = LogLevel::warn;
  entry.source = "native";
  entry.module = "app";
  entry.event = "app.window.moved";
  entry.session_id = "s-1";
  // The keys are given out of order so that the expected text proves the sorting. The value mixes
  // a two-byte character, written as it stands, with a tab, quotes and a control character, which
  // are escaped.
  entry.metadata = json{{"b", "\u00e9\t\"q\"\x01"}, {"a", 1}};
  return entry;
}

TEST(EntryLine, KeyOrderAndEscaping) {
  Entry entry = sample_entry();
  EXPECT_EQ(*entry_line(entry),
            R"({"timestamp":"2025-01-02T03:04:05.987Z","level":"warn","source":"native","module":"app",)"
            R"("event":"app.window.moved","sessionId":"s-1","metadata":{"a":1,"b":")"
            "\u00e9"
            R"(\t\"q\"\u0001"}})");
  entry.operation_id = "op";
  entry.metadata = nullptr;
  // The byte FF cannot occur in UTF-8, so it has to come out as EF BF BD, the encoding of U+FFFD.
  entry.module = "bad\xFF";
  EXPECT_EQ(*entry_line(entry),
            "{\"timestamp\":\"2025-01-02T03:04:05.987Z\",\"level\":\"warn\",\"source\":\"native\","
            "\"module\":\"bad\xEF\xBF\xBD\",\"event\":\"app.window.moved\",\"sessionId\":\"s-1\","
            "\"operationId\":\"op\",\"metadata\":null}");
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : service_(init_logger(dir_.path(), without_writer())) {}

  LoggerState& state() { return *service_.state(); }

  void fill(const std::vector<std::pair<LogLevel, std::size_t>>& lines) {
    // push_line_locked neither locks nor tests the budget, so the lock is taken here and sizes may
    // go right up to the limit.
    std::lock_guard lock(state().mutex);
    for (const auto& [level, size] : lines) push_line_locked(state(), LogLine{line_of(size, level), level});
  }

  static std::string line_of(std::size_t size, LogLevel level) {
    // The size includes the line feed and must be at least 1, because back() on an empty string is
    // undefined.
    std::string bytes(size, static_cast<char>('0' + static_cast<int>(level)));
    bytes.back() = '\n';
    return bytes;
  }

  // The queue as (level, size) pairs; control items as (debug, 0).
  std::vector<std::pair<LogLevel, std::size_t>> contents() {
    // std::mutex is not recursive, so this helper, queued_bytes and diagnostics_status must not be
    // called with the lock held.
    std::lock_guard lock(state().mutex);
    std::vector<std::pair<LogLevel, std::size_t>> out;
    for (const auto& item : state().queue) {
      if (const auto* line = std::get_if<LogLine>(&item)) {
        out.emplace_back(line->level, line->bytes.size());
      } else {
        out.emplace_back(LogLevel::debug, 0);
      }
    }
    return out;
  }

  std::uint64_t queued_bytes() {
    std::lock_guard lock(state().mutex);
    return state().queued_bytes;
  }

  // Declared before service_, so the directory exists when init_logger receives its path and is
  // destroyed after the service.
  folivox::testing::TempDir dir_;
  DiagnosticsService service_;
};

TEST_F(QueueTest, PreparedLineIsRedactedAndCarriesTheSessionId) {
  Entry entry = sample_entry();
  entry.session_id = "from-the-page";
  entry.event = "open /home/ann/a.epub";
  entry.metadata = json{{"token", "abc"}, {"mail", "ann@example.com"}};
  entry.module = "/home/module";
  std::optional<LogLine> line = prepare_line(state(), entry);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->bytes.back(), '\n');
  const json parsed = json::parse(line->bytes);
  EXPECT_EQ(parsed["sessionId"], state().session_id);
  EXPECT_EQ(parsed["event"], "open [LOCAL_PATH]");
  EXPECT_EQ(parsed["module"], "/home/module");  // only event and metadata are redacted
  EXPECT_EQ(parsed["metadata"], (json{{"mail", "[EMAIL]"}, {"token", "[REDACTED]"}}));
  EXPECT_FALSE(parsed.contains("operationId"));

  entry.level = LogLevel::debug;
  EXPECT_FALSE(prepare_line(state(), entry));
}

TEST_F(QueueTest, LineCapAndTruncation) {
  Entry entry = sample_entry();
  entry.metadata = json{{"p", ""}};
  // Measured with the logger's session id because prepare_line will put it in; with the sample's
  // s-1, base would be off by the difference in length.
  const std::size_t base = entry_line(Entry{entry.timestamp, entry.level, entry.source, entry.module, entry.event,
                                            state().session_id, std::nullopt, entry.metadata})
                               ->size();
  const auto with_padding = [&](std::size_t line_length) {
    Entry e = entry;
    // An x needs no escaping and adds exactly one byte. line_length leaves out the line feed,
    // which is why the 8,191 case ends up with 8,192 bytes.
    e.metadata = json{{"p", std::string(line_length - base, 'x')}};
    return e;
  };
  std::optional<LogLine> exact = prepare_line(state(), with_padding(8191));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes.size(), 8192u);
  EXPECT_EQ(json::parse(exact->bytes)["metadata"]["p"].get<std::string>().size(), 8191 - base);

  std::optional<LogLine> over = prepare_line(state(), with_padding(8192));
  ASSERT_TRUE(over);
  EXPECT_EQ(json::parse(over->bytes)["metadata"], (json{{"truncated", true}}));

  Entry huge = entry;
  // The event alone passes the cap, so replacing the metadata does not help. The entry is
  // discarded before admission, where drops are counted, and dropped stays 0.
  huge.event = std::string(9000, 'e');
  EXPECT_FALSE(prepare_line(state(), huge));
  enqueue_entry(service_, huge);
  EXPECT_EQ(diagnostics_status(service_).dropped, 0u);
  EXPECT_TRUE(contents().empty());
}

struct EvictionCase {
  const char* name;
  std::vector<std::pair<LogLevel, std::size_t>> queued;
  std::pair<LogLevel, std::size_t> incoming;
  bool admitted;
  std::vector<std::pair<LogLevel, std::size_t>> remaining;  // without the incoming line
  std::uint64_t dropped;
};

TEST_F(QueueTest, EvictionTable) {
  using L = LogLevel;
  // In the second case 1,048,000 bytes are queued and 600 arrive, 24 over the budget: the warn
  // line goes, being the oldest below error, though info is less severe. In the sixth the total
  // would be 1,049,300; losing one info line leaves 1,048,900, still too many, and losing both
  // leaves 1,048,500.
  const std::vector<EvictionCase> cases = {
      {"fits without eviction", {{L::info, 1'048'566}}, {L::info, 10}, true, {{L::info, 1'048'566}}, 0},
      {"oldest lower line goes first",
       {{L::warn, 1'000}, {L::info, 1'000}, {L::error, 1'046'000}},
       {L::error, 600},
       true,
       {{L::info, 1'000}, {L::error, 1'046'000}},
       1},
      {"strictly lower before equal",
       {{L::warn, 1'000}, {L::info, 1'000}, {L::error, 1'046'000}},
       {L::warn, 600},
       true,
       {{L::warn, 1'000}, {L::error, 1'046'000}},
       1},
      {"equal level when nothing lower",
       {{L::error, 524'288}, {L::error, 524'288}},
       {L::error, 600},
       true,
       {{L::error, 524'288}},
       1},
      {"never a higher level", {{L::error, 524'288}, {L::error, 524'288}}, {L::info, 600}, false,
       {{L::error, 524'288}, {L::error, 524'288}}, 1},
      {"several victims for one line",
       {{L::info, 400}, {L::info, 400}, {L::error, 1'047'000}},
       {L::warn, 1'500},
       true,
       {{L::error, 1'047'000}},
       2},
      {"no eviction unless the line then fits",
       {{L::info, 100}, {L::error, 1'048'400}},
       {L::warn, 600},
       false,
       {{L::info, 100}, {L::error, 1'048'400}},
       1},
  };
  for (const EvictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The cases share one fixture. The queue and both byte counts must be reset together, as
      // stale counts would promise admission a victim that the queue no longer holds.
      std::lock_guard lock(state().mutex);
      state().queue.clear();
      state().queued_bytes = 0;
      state().queued_line_bytes_by_level = {};
      state().dropped = 0;
    }
    fill(c.queued);
    const bool admitted =
        admit_line(state(), LogLine{line_of(c.incoming.second, c.incoming.first), c.incoming.first});
    EXPECT_EQ(admitted, c.admitted);
    auto expected = c.remaining;
    if (c.admitted) expected.push_back(c.incoming);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(diagnostics_status(service_).dropped, c.dropped);
    std::uint64_t sum = 0;
    for (const auto& [level, size] : expected) sum += size;
    EXPECT_EQ(queued_bytes(), sum);
    EXPECT_LE(queued_bytes(), kQueueBudgetBytes);
  }
}

TEST_F(QueueTest, ControlItemsAreNeitherCountedNorEvicted) {
  ASSERT_TRUE(send_control_command(state(), FlushCommand{ReplySender<FlushResult>(std::make_shared<Reply<FlushResult>>())}));
  // Fills the budget exactly, so the 10-byte line forces an eviction; the flush item is older but
  // is passed over.
  fill({{LogLevel::info, 1'048'576}});
  ASSERT_TRUE(admit_line(state(), LogLine{line_of(10, LogLevel::info), LogLevel::info}));
  EXPECT_EQ(contents(), (std::vector<std::pair<LogLevel, std::size_t>>{{LogLevel::debug, 0}, {LogLevel::info, 10}}));
  EXPECT_EQ(queued_bytes(), 10u);
}

TEST_F(QueueTest, EnqueuedEntriesAndCounters) {
  DiagnosticsStatus status = diagnostics_status(service_);
  EXPECT_EQ(status.error, std::string(kLogWorkerUnavailable));
  EXPECT_EQ(status.session_id.size(), 36u);
  EXPECT_TRUE(status.enabled);

  Entry debug = sample_entry();
  debug.level = LogLevel::debug;
  enqueue_entry(service_, debug);
  EXPECT_TRUE(contents().empty());

  // A queue full of error lines refuses info entries and counts each refusal.
  fill({{LogLevel::error, 1'048'500}});
  // Only 76 bytes are free, fewer than one of these lines takes, and the queued error line may not
  // be evicted for a lower level.
  for (int i = 0; i < 3; ++i) enqueue_entry(service_, sample_entry());
  EXPECT_EQ(diagnostics_status(service_).dropped, 3u);
  Entry error = sample_entry();
  error.level = LogLevel::error;
  enqueue_entry(service_, error);
  // The fourth drop is the filler, evicted for a line of its own level, so one line is left.
  EXPECT_EQ(diagnostics_status(service_).dropped, 4u);
  ASSERT_EQ(contents().size(), 1u);
  EXPECT_EQ(contents().front().first, LogLevel::error);

  EXPECT_EQ(to_json_value(diagnostics_status(service_)).dump(),
            R"({"sessionId":")" + status.session_id +
                R"(","dropped":4,"frontendDropped":0,"error":"LOG_WORKER_UNAVAILABLE","enabled":true})");
}

TEST(LogError, CommandBoundaryErrors) {
  const commands::NativeError expected{"LOG_BUSY", "Diagnostic logging operation failed.", false};
  EXPECT_EQ(log_error(kLogBusy), expected);
  EXPECT_EQ(log_error(std::make_error_code(std::errc::permission_denied)).code, "LOG_EXPORT_FAILED");
  // Built directly rather than by parsing bad text; the exception's type is what selects the code.
  const json::parse_error failure = json::parse_error::create(101, 1, "unexpected end", nullptr);
  EXPECT_EQ(log_error(failure), (commands::NativeError{"LOG_INVALID_ENTRY", "Diagnostic logging operation failed.", false}));
}

}  // namespace
}  // namespace folivox::diagnostics
