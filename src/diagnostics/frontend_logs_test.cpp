/*
 * Raw JSON entries go through the reader, then the batch goes to ingestion, and the outcome is
 * read back from the logger's queue or its status. No writer drains that queue, so what one call
 * stores is still there for the next call in the same test, and later counts include earlier
 * batches. Size tests build entries to an exact byte count by measuring their line form first. The
 * two suites at the end need no logger: one compares measured JSON lengths with written text, the
 * other checks the reader's argument error texts.
 */
#include "diagnostics/frontend_logs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "diagnostics/log_error.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/text.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A logger without a writer: accepted lines stay in the queue for reading.
class FrontendBatchTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ has to stay declared before service_: its path
  // is already needed here.
  FrontendBatchTest() : service_(init_logger(dir_.path(), without_writer())) {}

  static LoggerOptions without_writer() {
    LoggerOptions options;
    options.start_writer = false;
    return options;
  }

  static ordered_json raw_entry(std::string event = "library.opened") {
    return ordered_json{{"timestamp", "2025-01-02T03:04:05.987Z"},
                        {"level", "info"},
                        {"source", "frontend"},
                        {"module", "library"},
                        {"event", std::move(event)},
                        {"metadata", {{"count", 1}}}};
  }

  // A failed read is recorded but does not stop the test. The default batch returned then has no
  // entries and within_limits true, so ingesting it looks like an accepted empty batch. The error
  // text is evaluated only on failure, when the result does hold an error.
  static FrontendBatch read(const ordered_json& entries) {
    auto read = read_log_entries(entries);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? std::move(*read) : FrontendBatch{};
  }

  // An entry whose line form, as the shell writes it, is `size` bytes.
  static ordered_json sized_entry(std::size_t size) {
    // The entry is measured with an empty pad, then the pad gets the missing bytes. Each 'p' needs
    // no escape and adds exactly one byte. The size asked for must be at least that of the
    // unpadded line, since the unsigned subtraction would otherwise wrap to a huge length.
    ordered_json raw = raw_entry();
    raw["metadata"] = {{"pad", ""}};
    const std::size_t base = entry_line(read(ordered_json::array({raw})).entries.at(0))->size();
    raw["metadata"]["pad"] = std::string(size - base, 'p');
    EXPECT_EQ(entry_line(read(ordered_json::array({raw})).entries.at(0))->size(), size);
    return raw;
  }

  static ordered_json copies(std::size_t count, const ordered_json& entry) {
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(entry);
    return list;
  }

  std::expected<void, commands::NativeError> ingest(FrontendBatch batch,
                                                    std::optional<std::uint64_t> dropped = std::nullopt) {
    return ingest_frontend_logs(service_, std::move(batch), dropped);
  }
  std::expected<void, commands::NativeError> ingest_raw(const ordered_json& entries) { return ingest(read(entries)); }

  // Parses the queued lines in order under the logger's mutex and leaves them in place. Queue
  // items of other kinds than LogLine are skipped, so the result counts log lines only.
  std::vector<json> queued() {
    LoggerState& state = *service_.state();
    std::lock_guard lock(state.mutex);
    std::vector<json> lines;
    for (const auto& item : state.queue) {
      if (const auto* line = std::get_if<LogLine>(&item)) lines.push_back(json::parse(line->bytes));
    }
    return lines;
  }

  std::uint64_t frontend_dropped() { return diagnostics_status(service_).frontend_dropped; }

  static std::string code_of(const std::expected<void, commands::NativeError>& result) {
    return result ? "accepted" : result.error().code;
  }

  folivox::testing::TempDir dir_;
  DiagnosticsService service_;
};

TEST_F(FrontendBatchTest, AcceptedEntriesAreQueuedAsTheShellsOwn) {
  ordered_json first = raw_entry("library.opened");
  first["sessionId"] = "page-session";
  // Mixed upper and lower case on purpose: the id must come out as it was written, not normalised.
  first["operationId"] = "0A1B2C3D-4E5F-6a7b-8c9d-0e1f2a3b4c5d";
  first["metadata"] = {{"where", "/home/ann/books/a.epub"}, {"z", 1}, {"a", 2}};
  ordered_json second = raw_entry("library.closed");
  second["operationId"] = nullptr;
  ordered_json debug = raw_entry("library.debug");
  debug["level"] = "debug";
  ASSERT_TRUE(ingest(read(ordered_json::array({first, debug, second})), 9));

  const auto lines = queued();
  ASSERT_EQ(lines.size(), 2u);  // the debug entry passed the checks and was then discarded
  const std::string session = diagnostics_status(service_).session_id;
  EXPECT_EQ(lines[0]["sessionId"], session);
  EXPECT_EQ(lines[0]["source"], "frontend");
  EXPECT_EQ(lines[0]["operationId"], "0A1B2C3D-4E5F-6a7b-8c9d-0e1f2a3b4c5d");
  // Both sides are json objects with sorted keys, so this checks the values and the redacted path
  // but cannot show the key order of the written line.
  EXPECT_EQ(lines[0]["metadata"], (json{{"a", 2}, {"where", "[LOCAL_PATH]"}, {"z", 1}}));
  // The debug entry between them was discarded, so index 1 is library.closed, whose null
  // operationId leaves no key in the line.
  EXPECT_FALSE(lines[1].contains("operationId"));
  EXPECT_EQ(frontend_dropped(), 9u);
  EXPECT_EQ(diagnostics_status(service_).dropped, 0u);

  // A running total replaces the previous one; an empty batch still sets it.
  ASSERT_TRUE(ingest(read(ordered_json::array()), 5));
  EXPECT_EQ(frontend_dropped(), 5u);
  // Leaving the total out means 0; it does not keep the 5 set just before.
  ASSERT_TRUE(ingest(read(ordered_json::array())));
  EXPECT_EQ(frontend_dropped(), 0u);
}

TEST_F(FrontendBatchTest, EntryRules) {
  // Changes one field of an otherwise valid entry, so a refusal can only come from the rule for
  // that field.
  const auto with = [](const char* key, ordered_json value) {
    ordered_json entry = raw_entry();
    entry[key] = std::move(value);
    return entry;
  };
  struct Case {
    ordered_json entry;
    bool accepted;
  };
  // Names are tried at both ends of the range: 0 and 129 bytes fail, 128 passes. UUIDs pass as
  // bare digits, in braces or with the urn prefix, but not with 11 digits in the last group.
  // February 29 passes in 2024 and fails in 2025. The leap second passes although 23:59:60-08:30
  // is 08:29:60 in UTC, so it is not tied to UTC midnight.
  const Case cases[] = {
      {with("source", "native"), false},
      {with("source", "Frontend"), false},
      {with("module", ""), false},
      {with("module", std::string(128, 'm')), true},
      {with("module", std::string(129, 'm')), false},
      {with("module", "lib rary"), false},
      {with("module", "lib/rary"), false},
      {with("module", "lib:rary"), false},
      {with("module", "bibliothèque"), false},
      {with("module", "a.b_c-D9"), true},
      {with("event", ""), false},
      {with("event", std::string(128, 'e')), true},
      {with("event", std::string(129, 'e')), false},
      {with("event", "app.ui ready"), false},
      {with("operationId", ""), false},
      {with("operationId", "not-a-uuid"), false},
      {with("operationId", "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d"), true},
      {with("operationId", "{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}"), true},
      {with("operationId", "urn:uuid:0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"), true},
      {with("operationId", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5"), false},
      {with("timestamp", "2025-01-02T03:04:05Z"), true},
      {with("timestamp", "2025-01-02T03:04:05.1+02:00"), true},
      {with("timestamp", "2025-01-02t03:04:05z"), true},
      {with("timestamp", "2024-02-29T23:59:60-08:30"), true},
      {with("timestamp", "2025-01-02T03:04:05.987"), false},
      {with("timestamp", "2025-01-02T03:04Z"), false},
      {with("timestamp", "2025-01-02 03:04:05Z"), false},
      {with("timestamp", "2025-02-29T03:04:05Z"), false},
      {with("timestamp", "2025-13-02T03:04:05Z"), false},
      {with("timestamp", "2025-01-02T24:04:05Z"), false},
      {with("timestamp", "2025-01-02T03:04:05.Z"), false},
      {with("timestamp", "2025-01-02T03:04:05+0200"), false},
      {with("timestamp", ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    // The bad entry comes last: nothing of the batch may remain.
    const auto result = ingest_raw(ordered_json::array({raw_entry("first.entry"), c.entry}));
    EXPECT_EQ(code_of(result), c.accepted ? "accepted" : "LOG_INVALID_ENTRY");
    EXPECT_EQ(queued().size(), c.accepted ? 2u : 0u);
    LoggerState& state = *service_.state();
    // All cases share one service, so the queue and its byte counters are reset together, keeping
    // them in agreement and letting the next case count from zero. queued() locks the same mutex,
    // so it has to be called before this lock is taken.
    std::lock_guard lock(state.mutex);
    state.queue.clear();
    state.queued_bytes = 0;
    state.queued_line_bytes_by_level = {};
  }
}

TEST_F(FrontendBatchTest, RefusalsAreNativeErrorsAndChangeNothing) {
  // A total of 7 is set first, so that the refused batch's own total of 1 would show if it were
  // stored.
  ASSERT_TRUE(ingest(read(ordered_json::array()), 7));
  ordered_json bad = raw_entry();
  bad["source"] = "native";
  const auto refused = ingest(read(ordered_json::array({raw_entry(), bad})), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), log_error(kLogInvalidEntry));
  EXPECT_EQ(refused.error().message, "Diagnostic logging operation failed.");
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_EQ(frontend_dropped(), 7u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(FrontendBatchTest, CountAndSizeBoundaries) {
  // 1,024 x 200 bytes plus 1,023 commas and 2 brackets is 205,825 bytes, well below the size
  // limit, so this tests the count limit alone.
  ASSERT_TRUE(ingest_raw(copies(1'024, sized_entry(200))));
  EXPECT_EQ(queued().size(), 1'024u);

  // Batches beyond the limits are refused before any entry is looked at,
  // and nothing of them is copied out of the arguments.
  ordered_json bad = sized_entry(200);
  // Two bytes shorter than "frontend", so 1,025 of these stay within the size limit and only their
  // count is too high. They also break an entry rule: the batch code in the answer shows which
  // check comes first.
  bad["source"] = "native";
  ordered_json full = copies(31, sized_entry(8'191));
  full.push_back(sized_entry(8'190));  // 2 brackets + 31 commas + 31 x 8,191 + 8,190 = 262,144 bytes
  const ordered_json over = [&] {
    ordered_json list = full;
    // One byte more than in the full batch makes 262,145 bytes, the smallest size that is refused.
    list.back() = sized_entry(8'191);
    list.back()["source"] = "Frontend";  // as long, and breaks an entry rule
    return list;
  }();
  const ordered_json too_many = copies(1'025, bad);
  for (const ordered_json* refused : {&too_many, &over}) {
    FrontendBatch batch = read(*refused);
    EXPECT_FALSE(batch.within_limits);
    EXPECT_TRUE(batch.entries.empty());
    EXPECT_EQ(code_of(ingest(std::move(batch))), "LOG_INVALID_BATCH");
  }
  EXPECT_EQ(code_of(ingest_raw(full)), "accepted");
  // The first 1,024 lines are still queued, and the two refused batches added none.
  EXPECT_EQ(queued().size(), 1'024u + 32u);

  // The entry limit is inclusive: 8,192 bytes pass and one more fails.
  EXPECT_EQ(code_of(ingest_raw(ordered_json::array({sized_entry(8'192)}))), "accepted");
  EXPECT_EQ(code_of(ingest_raw(ordered_json::array({sized_entry(8'193)}))), "LOG_INVALID_ENTRY");
}

TEST_F(FrontendBatchTest, EntriesAreMeasuredWithTheEmptySessionId) {
  // 8,180 bytes without the key is 8,195 with `,"sessionId":""`.
  const ordered_json entry = sized_entry(8'195);
  ASSERT_FALSE(entry.contains("sessionId"));
  // Measured as the page sent it, the entry would fit in 8,192 bytes. The refusal shows that the
  // default empty session id counts towards the length.
  EXPECT_EQ(code_of(ingest_raw(ordered_json::array({entry}))), "LOG_INVALID_ENTRY");
}

// The entries mix what could make a measured length differ from the written one: two-byte
// characters, escaped quotes and control characters, the largest unsigned integer, and fields that
// are null or absent. They are only read, never ingested, so a module name with a tab is fine
// here.
TEST_F(FrontendBatchTest, MeasuredLengthsMatchTheLineWriter) {
  ordered_json full = raw_entry("with.everything");
  full["sessionId"] = "caf\xC3\xA9 \"s\"";
  full["operationId"] = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  full["metadata"] = ordered_json::parse(R"({"z":[1.5,-2,18446744073709551615,null,true],"a":{"\n":"\u0001"}})");
  ordered_json bare = raw_entry("bare");
  bare.erase("metadata");
  bare["operationId"] = nullptr;
  bare["level"] = "warn";
  bare["module"] = "tab\there";
  const FrontendBatch batch = read(ordered_json::array({full, bare, raw_entry()}));
  ASSERT_EQ(batch.entries.size(), 3u);
  ASSERT_EQ(batch.line_lengths.size(), 3u);
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    EXPECT_EQ(batch.line_lengths[i], entry_line(batch.entries[i])->size()) << *entry_line(batch.entries[i]);
  }
}

TEST_F(FrontendBatchTest, DeepMetadataIsMeasuredWithoutRecursion) {
  const std::size_t depth = 120'000;  // deeper than any stack would take recursively
  // Moved, never copied: copying a JSON value recurses.
  ordered_json raw = raw_entry();
  // The innermost array is empty, so the text is brackets only: 2 x 120,000 = 240,000 bytes.
  raw["metadata"] = ordered_json::parse(std::string(depth, '[') + std::string(depth, ']'));
  ordered_json list = ordered_json::array();
  // Building the list with array({raw}), as other tests do, would copy the nested value.
  list.push_back(std::move(raw));
  FrontendBatch batch = read(list);
  ASSERT_EQ(batch.entries.size(), 1u);
  EXPECT_EQ(json_text_length(batch.entries[0].metadata), 2 * depth);
  EXPECT_EQ(code_of(ingest(std::move(batch))), "LOG_INVALID_ENTRY");  // 240,000 bytes fit the batch, not the entry
}

TEST(JsonTextLength, MatchesTheLineWriter) {
  const json values[] = {
      nullptr, true, false, -12, 18446744073709551615u, 1.5, "plain", "tab\t\"quote\"\x01",
      "\xC3\xA9t\xC3\xA9", "bad\xFF", json::array(), json::object(),
      json{{"b", {1, 2, {{"c", nullptr}}}}, {"a\n", "x"}, {"", json::array({json::object()})}},
  };
  for (const json& value : values) {
    // The expected length comes from the line writer itself, because the two have to agree. The
    // library's dump() could not stand in for it: by default it throws on the invalid UTF-8 in
    // "bad\xFF".
    std::string written;
    append_json_value(written, value);
    EXPECT_EQ(json_text_length(value), written.size()) << written;
  }
}

TEST(ReadLogEntries, ArgumentErrorsComeBeforeAnyCheck) {
  // Reads the entries as a command would, through its argument record, so the expected texts
  // include the prefix naming the argument and the command.
  const auto answer = [](ordered_json entries) {
    ordered_json record{{"entries", std::move(entries)}};
    commands::Arguments args(record, "append_diagnostic_logs");
    (void)args.custom<FrontendBatch>("entries", read_log_entries);
    return args.ok() ? std::string("ok") : args.error();
  };
  const std::string prefix = "invalid args `entries` for command `append_diagnostic_logs`: ";
  ordered_json good{{"timestamp", "x"}, {"level", "warn"}, {"source", "native"}, {"module", "m"}, {"event", "e"}};
  EXPECT_EQ(answer(ordered_json::array({good})), "ok");  // rules are the body's, not the reader's

  ordered_json extra = good;
  extra["message"] = "hello";
  EXPECT_EQ(answer(ordered_json::array({extra})),
            prefix + "unknown field `message`, expected one of `timestamp`, `level`, `source`, `module`, `event`, "
                     "`sessionId`, `operationId`, `metadata`");
  // Also when the batch is beyond its limits.
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 1'025; ++i) many.push_back(good);
  // This is entry 1,026, after the count limit has been passed. Its error still has to be
  // reported, so the reader must go on checking the shape of entries it no longer keeps.
  many.push_back(extra);
  EXPECT_EQ(answer(many), prefix + "unknown field `message`, expected one of `timestamp`, `level`, `source`, "
                                   "`module`, `event`, `sessionId`, `operationId`, `metadata`");
  ordered_json missing = good;
  missing.erase("event");
  EXPECT_EQ(answer(ordered_json::array({missing})), prefix + "missing field `event`");
  ordered_json level = good;
  level["level"] = "trace";
  EXPECT_EQ(answer(ordered_json::array({level})),
            prefix + "unknown variant `trace`, expected one of `debug`, `info`, `warn`, `error`");
  ordered_json number = good;
  number["module"] = 5;
  EXPECT_EQ(answer(ordered_json::array({number})), prefix + "invalid type: integer `5`, expected a string");
  ordered_json operation = good;
  operation["operationId"] = 3;
  EXPECT_EQ(answer(ordered_json::array({operation})), prefix + "invalid type: integer `3`, expected a string");
  EXPECT_EQ(answer(ordered_json::object()), prefix + "invalid type: map, expected a sequence");
  EXPECT_EQ(answer(ordered_json::array({1})), prefix + "invalid type: integer `1`, expected struct Entry");

  // A negative number does not fit an unsigned total. Only `dropped` is read from this record, so
  // the absent `entries` plays no part in the failure.
  ordered_json none{{"dropped", -1}};
  commands::Arguments args(none, "append_diagnostic_logs");
  (void)args.optional_u64("dropped");
  EXPECT_FALSE(args.ok());
}

}  // namespace
}  // namespace folivox::diagnostics
