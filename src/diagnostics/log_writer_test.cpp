/*
 * Exercises the logger through its public calls on temporary directories, mostly with a real
 * writer thread. A test queues entries or raw lines, uses flush_logs as the barrier after which
 * the writer has dealt with them, and then looks at files, status or captured standard error.
 * Failures are brought about through the write and remove seams, a missing directory or a writer
 * that is not started. Retention is tested with planted files whose names or modification times
 * are set by hand.
 */
#include "diagnostics/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"
#include "diagnostics/logger.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Leaves the queue without a reader, so commands pile up and stay pending.
LoggerOptions without_writer() {
  LoggerOptions options;
  options.start_writer = false;
  return options;
}
using std::chrono::system_clock;

// The list is sorted, so tests can take index 0 as the oldest file and the last as the newest. A
// failed listing marks the test as failed and gives an empty list.
std::vector<fs::path> log_files(const fs::path& dir) {
  auto files = list_log_files(dir);
  EXPECT_TRUE(files.has_value());
  return files ? *files : std::vector<fs::path>{};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A final newline adds no empty entry, but an unfinished last line is returned as one, so a
// partial line left in a file shows up in the count.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An old log file; `minute` orders the planted names.
fs::path plant_log_file(const fs::path& dir, int minute) {
  // 50 times 365 days after the epoch falls in December 2019, so planted names sort before those
  // the writer makes. Their modification time is the present, which keeps them from expiring by
  // age.
  const auto created = system_clock::time_point{} + std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(minute);
  const fs::path path = dir / log_file_name(created, base::new_uuid_v4().value());
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the path is returned.
  std::ofstream(path) << "{\"planted\":true}\n";
  return path;
}

// Sets access and modification time alike; pruning judges age by the latter. Whole seconds and
// remainder are split for times after 1970, since a negative remainder would not be valid.
void set_mtime(const fs::path& path, system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// `size` includes the newline and must be at least 1. Passed to admit_line, such a line gives the
// exact byte counts that the rotation test needs, which a formatted entry would not.
LogLine raw_line(std::size_t size, LogLevel level = LogLevel::info) {
  std::string bytes(size, 'x');
  bytes.back() = '\n';
  return LogLine{std::move(bytes), level};
}

// The finished line is longer than `padding`, as the other fields and the JSON syntax come on top.
Entry entry_with_padding(std::size_t padding, LogLevel level = LogLevel::info) {
  Entry entry;
  entry.timestamp = "2025-01-02T03:04:05.987Z";
  entry.level = level;
  entry.source = "native";
  entry.module = "test";
  entry.event = "test.line";
  entry.metadata = json{{"pad", std::string(padding, 'p')}};
  return entry;
}

// The flush is answered after the writer's start has run, so the status read afterwards is that of
// a running logger with nothing logged yet.
TEST(LogWriter, FreshSessionStatus) {
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path());
  ASSERT_TRUE(flush_logs(service));
  const DiagnosticsStatus status = diagnostics_status(service);
  EXPECT_EQ(status.dropped, 0u);
  EXPECT_EQ(status.frontend_dropped, 0u);
  EXPECT_FALSE(status.error);
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(base::parse_uuid(status.session_id));
  EXPECT_FALSE(is_log_writer_thread());
}

TEST(LogWriter, WriterThreadIsNamedAsLinuxAllowsAndKnowsItself) {
  folivox::testing::TempDir dir;
  // 0 means the seam was not called, 1 that it ran on the writer thread, 2 on another. It is
  // shared because the detached writer keeps its seam beyond the end of the test.
  auto on_writer = std::make_shared<std::atomic<int>>(0);
  LoggerOptions options;
  options.seam.write = [on_writer](int fd, const void* data, std::size_t size) {
    on_writer->store(is_log_writer_thread() ? 1 : 2);
    return ::write(fd, data, size);
  };
  const DiagnosticsService service = init_logger(dir.path(), std::move(options));
  enqueue_entry(service, entry_with_padding(1));
  ASSERT_TRUE(flush_logs(service));
  EXPECT_EQ(on_writer->load(), 1);
  EXPECT_FALSE(is_log_writer_thread());
  bool found = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // Linux ends the text in comm with a newline, so the comparison includes one.
    found = found || read_file(task.path() / "comm") == "diagnostic-writ\n";
  }
  EXPECT_TRUE(found);
}

TEST(LogWriter, FlushAfterBurstHasEverythingOnDisk) {
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path());
  for (int i = 0; i < 1000; ++i) {
    Entry entry = entry_with_padding(10);
    // The running number shows both loss and reordering: line i of the file must hold i.
    entry.metadata["i"] = i;
    enqueue_entry(service, std::move(entry));
  }
  ASSERT_TRUE(flush_logs(service));
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = read_lines(files[0]);
  ASSERT_EQ(lines.size(), 1000u);
  const std::string session = diagnostics_status(service).session_id;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json parsed = json::parse(lines[i]);
    EXPECT_EQ(parsed["metadata"]["i"], i);
    EXPECT_EQ(parsed["sessionId"], session);
  }
}

TEST(LogWriter, RotatesAtTheExactSizeLimit) {
  // From 10,485,700 bytes, 60 more reach the limit of 10,485,760 exactly and stay in the file; 76
  // would pass it by 16 and call for a second one.
  struct Case {
    std::size_t last_line;
    std::size_t files;
  };
  for (const Case c : {Case{60, 1}, Case{76, 2}}) {
    SCOPED_TRACE(c.last_line);
    folivox::testing::TempDir dir;
    const DiagnosticsService service = init_logger(dir.path());
    // 1,279 lines of 8,192 bytes and one of 8,132: 10,485,700 bytes.
    for (int i = 0; i < 1279; ++i) {
      ASSERT_TRUE(admit_line(*service.state(), raw_line(8192)));
      // A flush after every 64 lines keeps at most 64 * 8,192 = 524,288 bytes waiting, so the
      // queue need not hold the whole file and no line is dropped for want of room.
      if (i % 64 == 63) {
        ASSERT_TRUE(flush_logs(service));
      }
    }
    ASSERT_TRUE(admit_line(*service.state(), raw_line(8132)));
    ASSERT_TRUE(flush_logs(service));
    ASSERT_EQ(log_files(dir.path()).size(), 1u);
    EXPECT_EQ(fs::file_size(log_files(dir.path())[0]), 10'485'700u);

    ASSERT_TRUE(admit_line(*service.state(), raw_line(c.last_line)));
    ASSERT_TRUE(flush_logs(service));
    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), c.files);
    if (c.files == 1) {
      EXPECT_EQ(fs::file_size(files[0]), 10'485'760u);
    } else {
      EXPECT_EQ(fs::file_size(files[0]), 10'485'700u);
      // The new file holds the last line alone: a line is not split across two files.
      EXPECT_EQ(fs::file_size(files[1]), c.last_line);
    }
    EXPECT_EQ(diagnostics_status(service).dropped, 0u);
  }
}

TEST(LogWriter, FileNamesSortInCreationOrder) {
  const auto t = system_clock::time_point{} + std::chrono::seconds(1'735'787'045) + std::chrono::nanoseconds(987'654'300);
  EXPECT_EQ(log_file_name(t, "0b7a3c1e-1111-4222-8333-444455556666"),
            "folivox-20250102T030405.987654300-0b7a3c1e-1111-4222-8333-444455556666.jsonl");
  // The UUIDs are chosen to sort the other way round, the highest on the earlier name, so the
  // order can come from the time alone. One nanosecond is enough because the name has nine
  // fractional digits.
  EXPECT_LT(log_file_name(t, "ffffffff-ffff-4fff-bfff-ffffffffffff"),
            log_file_name(t + std::chrono::nanoseconds(1), "00000000-0000-4000-8000-000000000000"));

  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path());
  enqueue_entry(service, entry_with_padding(1));
  ASSERT_TRUE(flush_logs(service));
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // The part before the UUID has 8 + 15 + 1 + 9 + 1 = 34 characters, then come 36 for the UUID and
  // 6 for the ending. That is why the UUID is cut out at 34, the T stands at 16 and the point at
  // 23.
  ASSERT_EQ(name.size(), std::string("folivox-20250102T030405.987654300-").size() + 36 + 6);
  EXPECT_TRUE(base::parse_uuid(name.substr(34, 36))) << name;
  EXPECT_EQ(name[16], 'T');
  EXPECT_EQ(name[23], '.');
}

TEST(LogFiles, PruneByAgeInWholeSeconds) {
  folivox::testing::TempDir dir;
  // The same `now` sets the file times and is passed to the pruning, so the ages are exact however
  // long the test takes.
  const auto now = system_clock::now();
  const fs::path expired = plant_log_file(dir.path(), 1);
  const fs::path almost = plant_log_file(dir.path(), 2);
  const fs::path future = plant_log_file(dir.path(), 3);
  set_mtime(expired, now - std::chrono::seconds(604'800));
  // An age of 604,799.999 s counts as 604,799 whole seconds, one short of the limit.
  set_mtime(almost, now - std::chrono::seconds(604'799) - std::chrono::milliseconds(999));
  set_mtime(future, now + std::chrono::hours(1));
  // Long past the age limit but ending in ".json", so the name test must protect it.
  const fs::path other_ending = dir.path() / "folivox-20200101T000000.000000000-x.json";
  std::ofstream(other_ending) << "x";
  set_mtime(other_ending, now - std::chrono::hours(24 * 30));
  // The folder and the link below have names that pass the name test; the check for regular files
  // is what must leave them out.
  fs::create_directory(dir.path() / "folivox-dir.jsonl");
  fs::create_symlink(almost, dir.path() / "folivox-link.jsonl");

  // With room for ten files the count rule deletes nothing, so what disappears does so by age.
  ASSERT_TRUE(prune_log_files(dir.path(), 10, now, remove_file));
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_TRUE(fs::exists(almost));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(other_ending));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folivox-dir.jsonl"));
  EXPECT_EQ(log_files(dir.path()), (std::vector<fs::path>{almost, future}));
}

// Of six planted files the start keeps five and deletes the first. The first line then needs a
// file, so pruning goes down to four, deletes the second, and the new file makes five again.
TEST(LogWriter, RetentionAtStartAndForANewFile) {
  folivox::testing::TempDir dir;
  std::vector<fs::path> planted;
  for (int i = 0; i < 6; ++i) planted.push_back(plant_log_file(dir.path(), i));
  const DiagnosticsService service = init_logger(dir.path());
  ASSERT_TRUE(flush_logs(service));  // handled after the writer's start
  EXPECT_EQ(log_files(dir.path()), std::vector<fs::path>(planted.begin() + 1, planted.end()));

  enqueue_entry(service, entry_with_padding(1));
  ASSERT_TRUE(flush_logs(service));
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(std::vector<fs::path>(files.begin(), files.begin() + 4),
            std::vector<fs::path>(planted.begin() + 2, planted.end()));
  EXPECT_EQ(read_lines(files[4]).size(), 1u);
}

// Five files pass the start untouched. Before the new file one must go: the oldest refuses, so the
// second is deleted in its place, and the list becomes the stuck file, the last three planted ones
// and the new one.
TEST(LogWriter, UndeletableOldFileDoesNotStopLogging) {
  folivox::testing::TempDir dir;
  std::vector<fs::path> planted;
  for (int i = 0; i < 5; ++i) planted.push_back(plant_log_file(dir.path(), i));
  const fs::path stuck = planted[0];
  LoggerOptions options;
  // Answering false stands for a failed deletion; other paths are really deleted.
  options.seam.remove = [stuck](const fs::path& path) { return path != stuck && remove_file(path); };
  const DiagnosticsService service = init_logger(dir.path(), std::move(options));

  enqueue_entry(service, entry_with_padding(1));
  ASSERT_TRUE(flush_logs(service));
  EXPECT_FALSE(diagnostics_status(service).error);
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], stuck);
  EXPECT_EQ(std::vector<fs::path>(files.begin() + 1, files.begin() + 4),
            std::vector<fs::path>(planted.begin() + 2, planted.end()));
  EXPECT_EQ(read_lines(files[4]).size(), 1u);
}

TEST(LogWriter, WriteFailureKeepsTheEarlierLogsAndTheCurrentFile) {
  folivox::testing::TempDir dir;
  std::vector<fs::path> planted;
  for (int i = 0; i < 3; ++i) planted.push_back(plant_log_file(dir.path(), i));
  auto failing = std::make_shared<std::atomic<bool>>(false);
  LoggerOptions options;
  // Short waits let the writer make several attempts during the test and recover soon afterwards.
  options.first_backoff = std::chrono::milliseconds(1);
  options.max_backoff = std::chrono::milliseconds(2);
  // A full disk: part of the line goes out, then the write fails.
  options.seam.write = [failing](int fd, const void* data, std::size_t size) -> ssize_t {
    if (!failing->load()) return ::write(fd, data, size);
    // Half of the remainder goes out at each call, so write_line keeps going until one byte is
    // left. From 8 bytes it writes 4, 2 and 1, and the last one meets the error, which leaves a
    // partial line to cut back.
    if (size > 1) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  };
  const DiagnosticsService service = init_logger(dir.path(), std::move(options));
  for (int i = 0; i < 2; ++i) enqueue_entry(service, entry_with_padding(5));
  // Puts two whole lines in the file before the failure is switched on; they are what must survive
  // it.
  ASSERT_TRUE(flush_logs(service));
  const auto before = log_files(dir.path());
  ASSERT_EQ(before.size(), 4u);
  const fs::path current = before[3];

  failing->store(true);
  ::testing::internal::CaptureStderr();
  // The pauses spread the lines over attempts and back-off periods. Both kinds are lost, so the
  // count must reach 20 whichever way they fall.
  for (int i = 0; i < 20; ++i) {
    enqueue_entry(service, entry_with_padding(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(flush_logs(service));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // One message for twenty failures: the standing error silences the later ones, across batches
  // too.
  EXPECT_EQ(printed, "[diagnostics] log write failed\n");
  EXPECT_EQ(diagnostics_status(service).dropped, 20u);
  EXPECT_EQ(log_files(dir.path()), before);
  EXPECT_EQ(read_lines(current).size(), 2u);  // no partial line left behind
  EXPECT_EQ(read_file(current).back(), '\n');

  failing->store(false);
  bool recovered = false;
  // A line sent during the back-off is lost, so one attempt may not be enough. The pause of 5 ms
  // exceeds the longest back-off of 2 ms, and the 200 rounds keep a writer that does not recover
  // from hanging the test.
  for (int attempt = 0; attempt < 200 && !recovered; ++attempt) {
    enqueue_entry(service, entry_with_padding(5));
    ASSERT_TRUE(flush_logs(service));
    recovered = read_lines(current).size() > 2;
    if (!recovered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(recovered);
  // Recovery goes on in the same file; starting a new one would have changed the list.
  EXPECT_EQ(log_files(dir.path()), before);
  // A leftover piece would have run into the next line and made it invalid JSON.
  for (const auto& line : read_lines(current)) EXPECT_TRUE(json::accept(line)) << line;
}

TEST(LogWriter, WithoutDirectoryLinesGoToStandardError) {
  ::testing::internal::CaptureStderr();
  const DiagnosticsService service = init_logger(std::nullopt);
  // Set by init_logger itself before the thread starts, so no flush is needed to see it.
  EXPECT_EQ(diagnostics_status(service).error, std::string(kLogDirectoryUnavailable));
  Entry entry = entry_with_padding(3);
  entry.event = "test.stderr";
  enqueue_entry(service, entry);
  EXPECT_EQ(flush_logs(service), std::unexpected(std::string(kLogWriteFailed)));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.starts_with("[diagnostics] log directory unavailable; using stderr\n")) << printed;
  EXPECT_NE(printed.find("\"event\":\"test.stderr\""), std::string::npos);
  EXPECT_EQ(printed.find("log write failed"), std::string::npos);
  const DiagnosticsStatus status = diagnostics_status(service);
  EXPECT_EQ(status.error, std::string(kLogWriteFailed));
  // The line was printed and still counts as dropped, since it reached no file.
  EXPECT_EQ(status.dropped, 1u);
  auto exported = request_export(service);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), kLogExportFailed);
  // The latest failed command replaces the error of the one before.
  EXPECT_EQ(diagnostics_status(service).error, std::string(kLogExportFailed));
}

// Takes as long as the flush timeout, as the first flush waits it out. Its command stays in the
// queue afterwards, so the seven sent below bring the number pending to eight.
TEST(LogWriter, FlushTimesOutAndControlCommandsAreBounded) {
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path(), without_writer());
  EXPECT_EQ(diagnostics_status(service).error, std::string(kLogWorkerUnavailable));
  // No writer: the flush stays queued and its requester gives up.
  EXPECT_EQ(flush_logs(service), std::unexpected(std::string(kLogFlushTimeout)));
  for (int i = 0; i < 7; ++i) {
    // The requester's side of the reply goes away at the end of each round, but the command
    // remains queued and counted.
    auto reply = std::make_shared<Reply<FlushResult>>();
    ASSERT_TRUE(send_control_command(*service.state(), FlushCommand{ReplySender<FlushResult>(reply)}));
  }
  // Eight pending: the ninth request is refused at once.
  EXPECT_EQ(flush_logs(service), std::unexpected(std::string(kLogBusy)));
  auto exported = request_export(service);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), kLogBusy);
}

TEST(LogWriter, ExportStagesFilesAndManifestThenStartsANewFile) {
  folivox::testing::TempDir dir;
  const DiagnosticsService service = init_logger(dir.path());
  // No flush is needed: the export is queued behind these lines and handled after them.
  for (int i = 0; i < 3; ++i) enqueue_entry(service, entry_with_padding(4));
  fs::path staged_path;
  {
    auto staged = request_export(service);
    ASSERT_TRUE(staged) << staged.error();
    staged_path = staged->path();
    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(staged_path / files[0].filename()), read_file(files[0]));
    EXPECT_EQ(read_lines(files[0]).size(), 3u);

    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(staged_path)) names.push_back(item.path().filename().string());
    // The copy of the one log file and the manifest.
    EXPECT_EQ(names.size(), 2u);

    const std::string text = read_file(staged_path / "manifest.json");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    // The JSON library sorts object keys, so "build" comes first and "architecture" first within
    // it; the two-space steps come from the indent given to dump.
    EXPECT_TRUE(text.starts_with("{\n  \"build\": {\n    \"architecture\": ")) << text;
    const json manifest = json::parse(text);
    EXPECT_EQ(manifest["schemaVersion"], 1);
    EXPECT_EQ(manifest["status"],
              (json{{"dropped", 0}, {"enabled", true}, {"error", nullptr}, {"frontendDropped", 0},
                    {"sessionId", diagnostics_status(service).session_id}}));
    // A date of 10 characters, "T", a time of 12 with milliseconds and "Z" make 24.
    EXPECT_EQ(manifest["exportedAt"].get<std::string>().size(), 24u);
    EXPECT_EQ(manifest["build"]["version"], "1.1.0");
    EXPECT_EQ(manifest["build"]["buildId"], "17");
    EXPECT_FALSE(manifest["build"]["osVersion"].get<std::string>().empty());
    EXPECT_TRUE(manifest["build"]["webview"].contains("runtimeVersion"));
  }
  EXPECT_FALSE(fs::exists(staged_path));  // released with its holder

  // The export closed the current file, so this line has to open a second one.
  enqueue_entry(service, entry_with_padding(4));
  ASSERT_TRUE(flush_logs(service));
  EXPECT_EQ(log_files(dir.path()).size(), 2u);
}

TEST(LogWriter, TheLogsAreTheUsersAloneUnderTheUsualUmask) {
  folivox::testing::TempDir dir;
  const fs::path logs = dir.path() / "state" / "logs";
  fs::create_directories(logs);
  // The folder exists beforehand and is open to others, so the test covers the closing of an
  // existing folder at the writer's start, not just the mode of a new one.
  fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The umask belongs to the whole process, so setting it here also applies to the writer thread
  // started below. 022 would leave files readable by others if they were created with the usual
  // 0666.
  const mode_t saved = ::umask(022);
  {
    const DiagnosticsService service = init_logger(logs);
    enqueue_entry(service, entry_with_padding(4));
    ASSERT_TRUE(flush_logs(service));
    auto staged = request_export(service);
    ASSERT_TRUE(staged) << staged.error();
    // Covers write_file, which makes the manifest; the log files checked further down get their
    // mode in start_new_file.
    EXPECT_EQ(fs::status(staged->path() / "manifest.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  ::umask(saved);
  EXPECT_EQ(fs::status(logs).permissions(), fs::perms::owner_all);
  const auto files = log_files(logs);
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
}

TEST(LogWriter, ManyLargeLinesStayWithinTheFileBounds) {
  struct Case {
    std::uint64_t limit;
    std::size_t expected_files;
  };
  // The padding alone comes to 2,000 * 8,000 = 16,000,000 bytes, too much for one file of the
  // default size. With a limit of 100,000 the files turn over many times, and pruning to four
  // before each new one leaves five.
  for (const Case c : {Case{kLogFileSizeLimit, 2}, Case{100'000, 5}}) {
    SCOPED_TRACE(c.limit);
    folivox::testing::TempDir dir;
    LoggerOptions options;
    options.file_size_limit = c.limit;
    const DiagnosticsService service = init_logger(dir.path(), std::move(options));
    for (int i = 0; i < 2000; ++i) {
      enqueue_entry(service, entry_with_padding(8'000));
      // Draining the queue every 64 entries keeps it from filling up, so a dropped count of 0 can
      // be expected.
      if (i % 64 == 63) {
        ASSERT_TRUE(flush_logs(service));
      }
    }
    ASSERT_TRUE(flush_logs(service));
    EXPECT_EQ(diagnostics_status(service).dropped, 0u);
    const auto files = log_files(dir.path());
    EXPECT_EQ(files.size(), c.expected_files);
    std::size_t lines = 0;
    for (const auto& file : files) {
      EXPECT_LE(fs::file_size(file), c.limit);
      for (const auto& line : read_lines(file)) {
        ++lines;
        EXPECT_LE(line.size(), kMaxLineBytes);
        ASSERT_TRUE(json::accept(line)) << line;
      }
    }
    // With the small limit old files are pruned together with their lines; only the default limit
    // keeps all 2,000 on disk to be counted.
    if (c.limit == kLogFileSizeLimit) {
      EXPECT_EQ(lines, 2000u);
    }
  }
}

}  // namespace
}  // namespace folivox::diagnostics
