/*
 * Tests the export from the zip bytes up to the command dispatcher. read_zip parses the central
 * directory by hand, so flags, dates and modes are checked without trusting the library that wrote
 * them, and uses libzip just to inflate contents. The fixture runs an application on the headless
 * backend with scripted dialog answers and points TMPDIR at a private folder, where leftover
 * staging folders would be seen. Whether the writer was asked for an export is judged by the
 * number of log files, since an export starts a new one.
 */
#include "diagnostics/log_export.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "diagnostics/log_commands.h"
#include "diagnostics/log_error.h"
#include "diagnostics/log_files.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/logger.h"
#include "framework/test_support.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace folivox::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps archive bytes intact. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Reads a little-endian number of up to four bytes, highest byte first: the bytes 22 01 with width
// 2 give 0x01, then 0x0122, which is 290. Reading past the end throws through at().
std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// One central-directory record, read from the bytes themselves.
struct ZipEntry {
  std::string name;
  // These are raw values from the record. made_by_os is the upper byte of the "version made by"
  // field, and external carries the Unix mode in its upper 16 bits.
  std::uint32_t flags, method, dos_time, dos_date, made_by_os, external, extra_length;
  // Stays empty in the first pass over the records and is filled in the second, through the
  // library.
  std::string content;
};

// Walks the central directory in two passes: properties from the bytes, then contents by name. It
// answers no entries both for text without an end record and for an empty archive, so callers that
// need the difference must check more, such as the file size.
std::vector<ZipEntry> read_zip(const std::string& bytes) {
  std::vector<ZipEntry> entries;
  // Searched from the back because the end record closes the file and the same four bytes might
  // occur earlier in compressed data. The explicit length gives the exact four-byte signature.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return entries;
  // Offset 10 of the end record holds the total entry count, offset 16 the position of the first
  // central-directory record.
  const std::uint32_t count = le(bytes, end + 10, 2);
  std::size_t at = le(bytes, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The central-directory signature; a mismatch means the walk has lost its place.
    EXPECT_EQ(le(bytes, at, 4), 0x02014b50u);
    ZipEntry entry{};
    // The field starts at offset 4 and is two bytes long; the second one names the system.
    entry.made_by_os = static_cast<unsigned char>(bytes.at(at + 5));
    entry.flags = le(bytes, at + 8, 2);
    entry.method = le(bytes, at + 10, 2);
    entry.dos_time = le(bytes, at + 12, 2);
    entry.dos_date = le(bytes, at + 14, 2);
    const std::uint32_t name_length = le(bytes, at + 28, 2);
    entry.extra_length = le(bytes, at + 30, 2);
    const std::uint32_t comment_length = le(bytes, at + 32, 2);
    entry.external = le(bytes, at + 38, 4);
    entry.name = bytes.substr(at + 46, name_length);
    entries.push_back(entry);
    // A record is 46 fixed bytes plus three variable parts: for "manifest.json" without extra
    // field or comment the next one starts 46 + 13 = 59 bytes on.
    at += 46 + name_length + entry.extra_length + comment_length;
  }
  // Contents through the library, which inflates them.
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so the bytes must outlive the archive; they do, as
  // the archive is discarded before returning.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return entries;
  for (auto& entry : entries) {
    zip_file_t* file = zip_fopen(archive, entry.name.c_str(), 0);
    EXPECT_NE(file, nullptr) << entry.name;
    if (file == nullptr) continue;
    char buffer[4096];
    // Ends at 0 (end of data) and on a negative result (error). After an error the content is
    // short, which shows when a caller compares it.
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) entry.content.append(buffer, n);
    zip_fclose(file);
  }
  // The archive was only read, so there is nothing to write back.
  zip_discard(archive);
  return entries;
}

// Checks the properties that must not depend on the source files. The slash test is what proves
// the archive flat.
void expect_fixed_entry_properties(const std::vector<ZipEntry>& entries) {
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name.find('/'), std::string::npos);
    EXPECT_EQ(entry.method, 8u);            // deflate
    EXPECT_EQ(entry.flags & 0x1u, 0u);      // not encrypted
    EXPECT_EQ(entry.dos_time, 0u);          // 00:00:00
    EXPECT_EQ(entry.dos_date, (1u << 5) | 1u);  // 1980-01-01
    EXPECT_EQ(entry.extra_length, 0u);      // no second, real time stamp
    EXPECT_EQ(entry.made_by_os, 3u);        // Unix
    EXPECT_EQ(entry.external >> 16, static_cast<std::uint32_t>(S_IFREG | 0644));
  }
}

// A set, because directory order is unspecified. Comparing the whole set also reveals leftover
// temporary files.
std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(directory)) names.insert(item.path().filename().string());
  return names;
}

TEST(ZipDirectory, FlatDeflatedEntriesWithFixedProperties) {
  folivox::testing::TempDir source;
  folivox::testing::TempDir target;
  // Longer than the 4096-byte read buffer, so the contents arrive in two reads, 4096 and then 904
  // bytes.
  const std::string log(5'000, 'l');
  write_text(source.path() / "folivox-a.jsonl", log);
  write_text(source.path() / "manifest.json", "{\n  \"schemaVersion\": 1\n}");
  // An empty file must still become an entry, deflated like the others.
  write_text(source.path() / "empty.jsonl", "");
  const fs::path destination = target.path() / "out.zip";
  // The destination exists beforehand, so the test covers replacing a file, not just creating one.
  write_text(destination, "an older file");

  ASSERT_TRUE(zip_directory(source.path(), destination));
  const auto entries = read_zip(read_text(destination));
  std::map<std::string, std::string> contents;
  for (const auto& entry : entries) contents[entry.name] = entry.content;
  EXPECT_EQ(contents, (std::map<std::string, std::string>{{"empty.jsonl", ""},
                                                           {"folivox-a.jsonl", log},
                                                           {"manifest.json", "{\n  \"schemaVersion\": 1\n}"}}));
  expect_fixed_entry_properties(entries);
  // The temporary file sits beside the destination while the archive is built; none may remain.
  EXPECT_EQ(names_in(target.path()), std::set<std::string>{"out.zip"});
}

TEST(ZipDirectory, FailureLeavesTheDestinationAndNoTemporaryFile) {
  folivox::testing::TempDir source;
  folivox::testing::TempDir target;
  write_text(source.path() / "a.jsonl", "x");
  // A folder is not a regular file, so adding it fails whether it is listed before or after
  // "a.jsonl".
  fs::create_directory(source.path() / "folder");
  const fs::path destination = target.path() / "out.zip";
  write_text(destination, "an older file");

  EXPECT_EQ(zip_directory(source.path(), destination), std::unexpected(log_error(kLogExportFailed)));
  // Here the listing cannot start; in the next call the temporary file cannot even be created.
  EXPECT_EQ(zip_directory(source.path() / "missing", destination), std::unexpected(log_error(kLogExportFailed)));
  EXPECT_EQ(zip_directory(source.path(), target.path() / "no-such-folder" / "out.zip"),
            std::unexpected(log_error(kLogExportFailed)));
  // Checked after all three failures, since none may touch the file already there.
  EXPECT_EQ(read_text(destination), "an older file");
  EXPECT_EQ(names_in(target.path()), std::set<std::string>{"out.zip"});

  // An empty folder still makes a readable archive.
  folivox::testing::TempDir empty;
  ASSERT_TRUE(zip_directory(empty.path(), destination));
  EXPECT_TRUE(read_zip(read_text(destination)).empty());
  // The size tells an empty but valid archive from no archive at all: 22 bytes is an end record on
  // its own.
  EXPECT_EQ(read_text(destination).size(), 22u);
}

TEST(ExportNames, DefaultNameIsUtcWhateverTheZone) {
  const char* zone = std::getenv("TZ");
  // Copied at once, because the setenv below may invalidate the pointer from getenv.
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  // The zone set above is 14 hours ahead of UTC, so local time would read 2025-01-03 13:04:05 and
  // give another date and hour. The 999 ms must not round the seconds up to 06.
  const auto when = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 23h + 4min + 5s + 999ms;
  EXPECT_EQ(default_export_file_name(when), "folivox-logs-20250102-230405.zip");
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ExportNames, DialogAnswers) {
  EXPECT_EQ(path_from_dialog_answer("/tmp/a b.zip"), fs::path("/tmp/a b.zip"));
  EXPECT_EQ(path_from_dialog_answer("file:///tmp/a%20b.zip"), fs::path("/tmp/a b.zip"));
  // Covers three things at once: the scheme and host compare without regard to case, "localhost"
  // counts as local, and the two escaped bytes form one UTF-8 letter.
  EXPECT_EQ(path_from_dialog_answer("FILE://localhost/tmp/%C3%A9.zip"), fs::path("/tmp/\xC3\xA9.zip"));
  EXPECT_EQ(path_from_dialog_answer("file://server/share/a.zip"), std::nullopt);
  EXPECT_EQ(path_from_dialog_answer("file:///tmp/"), std::nullopt);
  // "zz" is not hexadecimal, so decoding fails. The next line decodes well but yields a NUL, which
  // is refused separately.
  EXPECT_EQ(path_from_dialog_answer("file:///tmp/%zz.zip"), std::nullopt);
  EXPECT_EQ(path_from_dialog_answer("file:///tmp/%00.zip"), std::nullopt);
  EXPECT_EQ(path_from_dialog_answer(""), std::nullopt);
  // Only local files: other schemes and relative paths are no destination.
  for (const char* elsewhere : {"https://x/y", "smb://server/share/a.zip", "a.zip", "tmp/a.zip", "./a.zip", "/tmp/"}) {
    EXPECT_EQ(path_from_dialog_answer(elsewhere), std::nullopt) << elsewhere;
  }
  // The space and both bytes of the last letter are escaped, while the slashes stay.
  EXPECT_EQ(file_url("/home/ann/my logs/é"), "file:///home/ann/my%20logs/%C3%A9");
}

// The application with the dialog and opener plugins on the headless
// backend; the system's temporary folder is one of the test's own, so that
// staging folders left behind would show.
class LogExportTest : public framework::testing::HeadlessTest {
 protected:
  // TMPDIR is redirected before the application starts, so that nothing it does uses the real
  // temporary folder.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr) saved_tmpdir_ = tmp;
    ::setenv("TMPDIR", system_tmp_.path().c_str(), 1);
    framework::Builder builder;
    builder.plugin(std::make_unique<framework::DialogPlugin>());
    builder.plugin(std::make_unique<framework::OpenerPlugin>(false));
    start(std::move(builder));
  }
  void TearDown() override {
    // The application is taken down first, while TMPDIR still points at the test's folder.
    HeadlessTest::TearDown();
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Queues one entry and flushes, so tests can list and read the log files right after the call.
  // ASSERT_TRUE leaves just this helper, not the calling test.
  void log_line(const DiagnosticsService& service, std::string event) {
    Entry entry;
    entry.timestamp = "2025-01-02T03:04:05.000Z";
    entry.source = "native";
    entry.module = "test";
    entry.event = std::move(event);
    enqueue_entry(service, std::move(entry));
    ASSERT_TRUE(flush_logs(service));
  }

  // Bare names, so that they compare directly with archive entry names.
  std::set<std::string> log_file_names() {
    std::set<std::string> names;
    const auto files = list_log_files(logs_);
    for (const auto& file : *files) names.insert(file.filename().string());
    return names;
  }

  folivox::testing::TempDir root_;
  folivox::testing::TempDir system_tmp_;
  // Empty when TMPDIR was not set, in which case it is unset again rather than set to an empty
  // text.
  std::optional<std::string> saved_tmpdir_;
  // Members are initialised in declaration order: the root folder must precede the log path, and
  // the log path the service that is given it.
  fs::path logs_ = root_.path() / "logs";
  DiagnosticsService service_ = init_logger(logs_);
};

TEST_F(LogExportTest, CancelledDialogAnswersNullAndLeavesTheWriterAlone) {
  log_line(service_, "test.before");
  harness.set_save_dialog_answer(std::nullopt);
  const auto cancelled = export_logs_to_file(handle, service_);
  ASSERT_TRUE(cancelled);
  // Success holding nothing, which is distinct from an error.
  EXPECT_EQ(*cancelled, std::nullopt);
  // A second line is written because a new file, had one been started, would show up as a second
  // name.
  log_line(service_, "test.after");
  EXPECT_EQ(log_file_names().size(), 1u);  // an export would have started a new file

  const auto dialogs = harness.save_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // Eight digits and six digits, since the actual time is not known to the test.
  EXPECT_TRUE(std::regex_match(dialogs[0].default_name, std::regex(R"(folivox-logs-\d{8}-\d{6}\.zip)")));
  EXPECT_EQ(dialogs[0].filters,
            (std::vector<std::pair<std::string, std::vector<std::string>>>{{"ZIP", {"zip"}}}));
  // A cancelled export must not have created a staging folder either.
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());
}

TEST_F(LogExportTest, ExportWritesTheArchiveWhereTheReaderChose) {
  log_line(service_, "test.exported");
  // Listed before the export: the archive must hold the files retained at that moment plus the
  // manifest.
  const std::set<std::string> retained = log_file_names();
  // A plain text comparison of prefixes would wrongly take this folder for a part of the log
  // folder.
  const fs::path sibling = root_.path() / "logs-archive";  // starts with the log folder's name
  fs::create_directory(sibling);
  const fs::path destination = sibling / "mine.zip";
  write_text(destination, "replaced");
  harness.set_save_dialog_answer(destination.string());

  const auto exported = export_logs_to_file(handle, service_);
  ASSERT_TRUE(exported) << exported.error().code;
  EXPECT_EQ(*exported, destination.string());
  const auto entries = read_zip(read_text(destination));
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.name);
  std::set<std::string> expected = retained;
  expected.insert("manifest.json");
  EXPECT_EQ(names, expected);
  expect_fixed_entry_properties(entries);
  // The manifest is left out because it need not mention the event.
  for (const auto& entry : entries) {
    if (entry.name != "manifest.json") {
      EXPECT_NE(entry.content.find("test.exported"), std::string::npos);
    }
  }
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());
  EXPECT_EQ(names_in(sibling), std::set<std::string>{"mine.zip"});
}

TEST_F(LogExportTest, DestinationInsideTheLogFolderIsRefusedBeforeTheWriterIsAsked) {
  log_line(service_, "test.one");
  // The two are refused at different steps: the first lies inside the log folder, while the second
  // has a parent, "sub", that this test never creates and so cannot be resolved.
  for (const fs::path& inside : {logs_ / "x.zip", logs_ / "sub" / "x.zip"}) {
    harness.set_save_dialog_answer("file://" + inside.string());
    EXPECT_EQ(export_logs_to_file(handle, service_), std::unexpected(log_error(kLogExportDestinationInvalid)));
  }
  log_line(service_, "test.two");
  // Both lines are in one file, so neither refused export reached the writer.
  EXPECT_EQ(log_file_names().size(), 1u);
}

TEST_F(LogExportTest, DestinationsAreCheckedAsTheFileSystemSeesThem) {
  log_line(service_, "test.one");
  const fs::path root = root_.path();
  fs::create_symlink(logs_, root / "link");
  fs::create_directory(root / "logs2");
  fs::create_directory(root / "my dir");
  // Picked before any export runs, so the link refers to a file that exists from the start.
  const fs::path log_file = *log_file_names().begin();
  fs::create_symlink(logs_ / log_file, root / "linked.zip");
  struct Case {
    std::string answer;
    // For an accepted answer, the place where the archive must be found.
    std::optional<fs::path> written;  // none: refused
  };
  // The refused answers reach the log folder through a link, through ".." or directly, end in
  // "..", are links themselves, have no existing parent, or are not local absolute paths. The
  // accepted ones show that a similar folder name, a detour that leaves the log folder, and
  // escaped characters are all fine: "my%20dir/x%2By.zip" is written as "my dir/x+y.zip".
  const Case cases[] = {
      {(root / "link" / "x.zip").string(), std::nullopt},
      {"file://" + (root / "link" / "x.zip").string(), std::nullopt},
      {(root / "logs2" / ".." / "logs" / "x.zip").string(), std::nullopt},
      {(root / "link" / ".." / "logs" / "sub" / "..").string(), std::nullopt},
      {logs_.string(), std::nullopt},
      {(root / "linked.zip").string(), std::nullopt},
      {(root / "missing" / "x.zip").string(), std::nullopt},
      {"https://x/y", std::nullopt},
      {"smb://server/share/x.zip", std::nullopt},
      {"logs2/x.zip", std::nullopt},
      {(root / "logs2" / "x.zip").string(), root / "logs2" / "x.zip"},
      {(root / "logs" / ".." / "up.zip").string(), root / "up.zip"},
      {"file://" + root.string() + "/my%20dir/x%2By.zip", root / "my dir" / "x+y.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    harness.set_save_dialog_answer(c.answer);
    const auto result = export_logs_to_file(handle, service_);
    if (!c.written) {
      EXPECT_EQ(result, std::unexpected(log_error(kLogExportDestinationInvalid)));
      // A refused case has no file to read back.
      continue;
    }
    ASSERT_TRUE(result) << result.error().code;
    // Reading from the expected path, not the answered one, proves where the archive landed.
    EXPECT_FALSE(read_zip(read_text(*c.written)).empty());
  }
  // Nothing was written through the links: the log folder holds log files only.
  for (const auto& name : names_in(logs_)) EXPECT_TRUE(name.ends_with(".jsonl")) << name;
  // The link must still be a link to the same log file, not replaced by an archive.
  EXPECT_EQ(fs::read_symlink(root / "linked.zip"), logs_ / log_file);
}

TEST_F(LogExportTest, FailuresAreExportFailedAndKeepAnEarlierFile) {
  const fs::path destination = root_.path() / "kept.zip";
  write_text(destination, "earlier");
  harness.set_save_dialog_answer(destination.string());
  // A service without a log folder: the destination passes, then the writer's export fails.
  const DiagnosticsService without_folder = init_logger(std::nullopt);
  EXPECT_EQ(export_logs_to_file(handle, without_folder), std::unexpected(log_error(kLogExportFailed)));
  EXPECT_EQ(read_text(destination), "earlier");

  // A host other than this machine is a destination error, though the dialog itself succeeded.
  harness.set_save_dialog_answer("file://elsewhere/x.zip");
  EXPECT_EQ(export_logs_to_file(handle, service_), std::unexpected(log_error(kLogExportDestinationInvalid)));
  // Now the dialog call fails, which counts as a failed export and not as a bad destination.
  harness.fail("", "save_file_dialog", "no display");
  EXPECT_EQ(export_logs_to_file(handle, service_), std::unexpected(log_error(kLogExportFailed)));
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());
}

TEST_F(LogExportTest, TwoExportsAtOnceGiveTwoCompleteArchives) {
  log_line(service_, "test.twice");
  const fs::path destination = root_.path() / "both.zip";
  harness.set_save_dialog_answer(destination.string());
  const fs::path other = root_.path() / "other.zip";
  // Each thread writes its own variable and both are read after the joins, so no lock is needed.
  std::expected<std::optional<std::string>, commands::NativeError> first, second;
  // One export goes to a file and the other to memory, so both ask the same writer at once without
  // sharing a destination.
  std::thread a([&] { first = export_logs_to_file(handle, service_); });
  std::thread b([&] {
    const auto bytes = feedback_log_bytes(service_);
    if (!bytes) {
      second = std::unexpected(bytes.error());
      return;
    }
    write_text(other, std::string(bytes->begin(), bytes->end()));
    second = std::optional<std::string>(other.string());
  });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  for (const fs::path& archive : {destination, other}) {
    const auto entries = read_zip(read_text(archive));
    // At least one log file and the manifest. The exact number is left open because either export
    // may come second and find a further log file.
    EXPECT_GE(entries.size(), 2u);
    bool has_manifest = false;
    for (const auto& entry : entries) has_manifest = has_manifest || entry.name == "manifest.json";
    EXPECT_TRUE(has_manifest);
  }
  // Both exports used staging folders here, and the feedback one a folder for its archive as well.
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());
}

TEST_F(LogExportTest, FeedbackArchiveComesBackAsBytesAndLeavesNothingBehind) {
  log_line(service_, "test.feedback");
  const auto bytes = feedback_log_bytes(service_);
  ASSERT_TRUE(bytes);
  // The bytes must form a complete archive by themselves, as the file they came from is gone.
  const auto entries = read_zip(std::string(bytes->begin(), bytes->end()));
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.name);
  std::set<std::string> expected = log_file_names();
  expected.insert("manifest.json");
  EXPECT_EQ(names, expected);
  expect_fixed_entry_properties(entries);
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());

  // The failing path must clean up too, hence the second look at the temporary folder below.
  EXPECT_EQ(feedback_log_bytes(init_logger(std::nullopt)), std::unexpected(log_error(kLogExportFailed)));
  EXPECT_TRUE(names_in(system_tmp_.path()).empty());
}

TEST_F(LogExportTest, OpenLogFolderGoesThroughTheOpener) {
  ASSERT_TRUE(open_diagnostic_log_directory(handle, service_));
  // Compared with file_url, as the opener is handed an address and not a plain path.
  EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{file_url(logs_)});

  EXPECT_EQ(open_diagnostic_log_directory(handle, init_logger(std::nullopt)),
            std::unexpected(log_error(kLogDirectoryUnavailable)));
  // The folder is available this time, so the error comes from the opener.
  harness.fail("", "open_url", "no file manager");
  EXPECT_EQ(open_diagnostic_log_directory(handle, service_), std::unexpected(log_error(kLogOpenFailed)));
  // Still the one address from the first call: neither failure added another.
  EXPECT_EQ(harness.opened_urls().size(), 1u);
}

// The archive commands as the dispatcher runs them: on the blocking pool,
// the feedback archive answered as a byte body.
TEST(LogExportCommands, ArchivesThroughTheDispatcher) {
  folivox::testing::TempDir logs;
  folivox::testing::TempDir target;
  const DiagnosticsService service = init_logger(logs.path());
  // Declared before the runner, so the runtime outlives the application whose commands use it.
  runtime::Runtime runtime({.workers = 2});
  auto table = std::make_shared<commands::CommandTable>();
  table->add_blocking_task(
      "prepare_feedback_diagnostic_logs", commands::no_arguments,
      [](commands::CommandContext& ctx, commands::NoArguments) -> commands::Outcome {
        // The service comes from the application's state, where the setup step below puts it.
        auto bytes = prepare_feedback_diagnostic_logs(*ctx.state<DiagnosticsService>());
        if (!bytes) return bytes.error();
        return commands::Answer::bytes(std::move(*bytes));
      },
      *commands::lost_task_error("prepare_feedback_diagnostic_logs"));
  table->add_blocking_task(
      "export_diagnostic_logs", commands::no_arguments,
      [](commands::CommandContext& ctx, commands::NoArguments) -> commands::Outcome {
        auto path = export_diagnostic_logs(ctx.app, *ctx.state<DiagnosticsService>());
        if (!path) return path.error();
        // A cancelled dialog becomes JSON null, a written archive its path as a JSON string.
        return commands::Answer::value(*path ? commands::Json(**path) : commands::Json(nullptr));
      },
      *commands::lost_task_error("export_diagnostic_logs"));
  auto made = framework::headless::make_headless();
  framework::Builder builder;
  builder.plugin(std::make_unique<framework::DialogPlugin>());
  // Without this step the commands would find no service. The reference is good for as long as the
  // application lives, since the service is declared earlier in the test.
  builder.setup([&service](framework::AppHandle& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<DiagnosticsService>(service));
    return {};
  });
  // The table is complete before the dispatcher receives it.
  builder.command_handler(commands::Dispatcher(table, runtime).handler());
  auto app = builder.build(framework::headless::test_context(), std::move(made.backend));
  ASSERT_TRUE(app);
  framework::headless::Runner runner(made.harness, std::move(*app));
  auto& harness = runner.harness();

  const auto feedback = harness.call("prepare_feedback_diagnostic_logs");
  ASSERT_TRUE(feedback.ok) << feedback.value.dump();
  // The archive travels as raw bytes beside the JSON value, so its presence is asserted before it
  // is read.
  ASSERT_TRUE(feedback.bytes);
  EXPECT_FALSE(read_zip(std::string(feedback.bytes->begin(), feedback.bytes->end())).empty());

  // Outside the log folder, as a destination within it would be refused.
  const fs::path destination = target.path() / "logs.zip";
  harness.set_save_dialog_answer(destination.string());
  const auto exported = harness.call("export_diagnostic_logs");
  ASSERT_TRUE(exported.ok) << exported.value.dump();
  EXPECT_EQ(exported.value, commands::Json(destination.string()));
  // The answer alone would not prove that a file was written.
  EXPECT_TRUE(fs::is_regular_file(destination));
}

}  // namespace
}  // namespace folivox::diagnostics
