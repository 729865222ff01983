/*
 * Checks the argument filter, the token queue and the file reader, the last against real files,
 * links and a FIFO in temporary directories. The file tests register paths through hand_over,
 * which answers the tokens of the newest batch, and pass those tokens to read_external_file.
 * code_of reduces an answer to one string, so that success and the error codes can be compared
 * alike. Each test that needs state makes its own ExternalFiles, so no token or batch carries
 * over.
 */
#include "external_files/external_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "support/temp_dir.h"

namespace folivox::external_files {
namespace {

// Keeps one position across the calls until none is answered, so the result lists the accepted
// arguments in order.
std::vector<std::string> walk(std::vector<std::string> args) {
  std::vector<std::string> found;
  std::size_t position = 0;
  while (auto arg = next_launch_book_arg(args, position)) found.push_back(*arg);
  return found;
}

TEST(LaunchBookArgs, SkipsProgramOptionsLinksAndOtherFiles) {
  EXPECT_EQ(walk({"/usr/bin/folivox", "-x", "book.epub", "notes.MD", "cover.png", "/Books/a.pdf"}),
            (std::vector<std::string>{"book.epub", "notes.MD", "/Books/a.pdf"}));
  EXPECT_EQ(walk({"book.epub"}), std::vector<std::string>{});  // the program itself
  EXPECT_EQ(walk({}), std::vector<std::string>{});
  // "p" is skipped as the program. "-" and "--open=a.epub" fall to the leading dash, the two links
  // to "://", and "a.epub.bak" to its last extension. "README" and ".epub" have no extension at
  // all for std::filesystem.
  EXPECT_EQ(walk({"p", "-", "--open=a.epub", "https://host/a.epub", "folivox://auth/callback", "a.epub.bak",
                  "README", ".epub", "x.AZW3", "y.docx"}),
            (std::vector<std::string>{"x.AZW3", "y.docx"}));
}

TEST(LaunchBookArgs, AllTenExtensions) {
  for (const char* ext : {"md", "azw", "fb2", "cbz", "pdf", "txt", "epub", "mobi", "azw3", "docx"}) {
    EXPECT_TRUE(is_supported_book_extension(std::string("a.") + ext)) << ext;
  }
  EXPECT_FALSE(is_supported_book_extension("a.jpg"));
  EXPECT_FALSE(is_supported_book_extension("epub"));
  // The accented letter is not ASCII, so a comparison that folds only ASCII case cannot take it
  // for "epub".
  EXPECT_FALSE(is_supported_book_extension("a.épub"));
}

TEST(ExternalFiles, EnqueueRegistersEachPathUnderAFreshToken) {
  ExternalFiles files;
  enqueue_external_files(files, {}, kSourceOpen);
  EXPECT_TRUE(files.queue.empty());
  EXPECT_TRUE(files.tokens.empty());

  // None of these files exists and "/w/" has no last component, yet each path gets a token:
  // registering checks neither the disk nor the extension. That is left to the read.
  enqueue_external_files(files, {"/w/book.epub", "/w/bad\xff.txt", "/w/"}, kSourceOpen);
  ASSERT_EQ(files.queue.size(), 1u);
  const ExternalFileBatch& batch = files.queue.front();
  EXPECT_EQ(batch.source, "open");
  ASSERT_EQ(batch.files.size(), 3u);
  EXPECT_EQ(batch.files[0].name, "book.epub");
  // The byte 0xff cannot occur in UTF-8; the three bytes in its place encode U+FFFD.
  EXPECT_EQ(batch.files[1].name, "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(batch.files[2].name, "");
  // The fixed 4 is the version digit, and [89ab] holds the variant bits of a version-4 UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> tokens;
  for (const auto& file : batch.files) {
    EXPECT_TRUE(std::regex_match(file.token, uuid)) << file.token;
    tokens.insert(file.token);
  }
  // The set drops duplicates, so a size of 3 shows that the tokens differ.
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_EQ(files.tokens.at(batch.files[0].token), "/w/book.epub");

  nlohmann::ordered_json json = batch;
  // The first 36 characters end just before the random token. They also pin the key order, which
  // ordered_json keeps as inserted.
  EXPECT_EQ(json.dump().substr(0, 36), R"({"source":"open","files":[{"token":")");
}

TEST(InstanceBookPaths, FilteredAndJoinedToTheSecondProcessDirectory) {
  const std::vector<std::string> args = {"/opt/folivox",   "shelf/Book.EPUB", "/abs/a.pdf", "a.epub.bak",
                                         "README",         "-psn_0_1",        "--x=a.epub", "https://host/b.epub",
                                         "folivox://auth", "bad\xff\xfe.txt"};
  // The bytes 0xff 0xfe come through unchanged: these are paths to open, not names to show.
  EXPECT_EQ(collect_instance_book_paths(args, "/home/reader"),
            (std::vector<std::filesystem::path>{"/home/reader/shelf/Book.EPUB", "/abs/a.pdf",
                                                "/home/reader/bad\xff\xfe.txt"}));
}

// Registers each path of `paths` under a token of one batch, as a hand-over does.
std::vector<std::string> hand_over(ExternalFiles& files, const std::vector<std::filesystem::path>& paths,
                                   std::string_view source = kSourceDrop) {
  enqueue_external_files(files, paths, source);
  std::vector<std::string> tokens;
  // Locked only after enqueue_external_files has returned, since that takes the same mutex, which
  // is not recursive.
  std::lock_guard lock(files.mutex);
  // back() needs a queued batch, so `paths` must not be empty.
  for (const auto& file : files.queue.back().files) tokens.push_back(file.token);
  return tokens;
}

std::string code_of(const std::expected<framework::SharedBytes, commands::NativeError>& read) {
  return read ? "bytes" : read.error().code;
}

TEST(ExternalFiles, TakingEmptiesTheQueueAndReleasingForgetsTokens) {
  folivox::testing::TempDir dir;
  std::ofstream(dir.path() / "a.epub") << "first";
  std::ofstream(dir.path() / "b.txt") << "second";
  ExternalFiles files;
  auto first = hand_over(files, {dir.path() / "a.epub"}, kSourceOpen);
  auto second = hand_over(files, {dir.path() / "b.txt"});

  auto taken = take_pending_open_files(files);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].source, "open");
  EXPECT_EQ(taken[1].source, "drop");
  EXPECT_TRUE(take_pending_open_files(files).empty());

  // Reading neither takes nor consumes the token.
  for (int i = 0; i < 2; ++i) {
    auto read = read_external_file(files, first[0]);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::string(read->begin(), read->end()), "first");
  }

  // The same path again gets another token, and its batch is left in the queue so that the release
  // below meets a token not yet taken.
  auto queued = hand_over(files, {dir.path() / "a.epub"});
  const std::vector<std::string> release = {first[0], "not-a-token", queued[0]};
  release_external_files(files, release);
  release_external_files(files, release);  // again: no error
  auto denied = read_external_file(files, first[0]);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), commands::native_error(kDenied, "File authorization has expired."));
  // This token was not in the released list, and taking its batch earlier did not end it.
  EXPECT_EQ(code_of(read_external_file(files, second[0])), "bytes");
  // The batch stays queued, its token gone.
  ASSERT_EQ(take_pending_open_files(files).size(), 1u);
  EXPECT_EQ(code_of(read_external_file(files, queued[0])), kDenied);
}

TEST(ExternalFiles, OnlyRegularBookFilesAreRead) {
  folivox::testing::TempDir dir;
  const auto& d = dir.path();
  std::ofstream(d / "Book.EPUB") << "epub bytes";
  std::ofstream(d / "cover.jpg") << "jpeg";
  std::ofstream(d / "empty.md");
  // The extension lets this directory past the name check, so the type check has to refuse it;
  // "folder" already stops at the name.
  std::filesystem::create_directory(d / "shelf.epub");
  std::filesystem::create_directory(d / "folder");
  std::filesystem::create_symlink(d / "Book.EPUB", d / "link.epub");
  // /dev/zero never reports an end. Without the check for a regular file, the read would run on to
  // kMaxBookBytes.
  std::filesystem::create_symlink("/dev/zero", d / "zero.epub");
  std::filesystem::create_symlink(d / "missing.epub", d / "dangling.epub");

  struct Case {
    std::filesystem::path path;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {d / "Book.EPUB", "bytes", ""},
      {d / "link.epub", "bytes", ""},  // links are followed
      {d / "empty.md", "bytes", ""},
      {d / "cover.jpg", "EXTERNAL_FILE_FORMAT", "Unsupported book format."},
      {d / "folder", "EXTERNAL_FILE_FORMAT", "Unsupported book format."},
      {d / "shelf.epub", "EXTERNAL_FILE_NOT_REGULAR", "Only regular files can be imported."},
      {d / "zero.epub", "EXTERNAL_FILE_NOT_REGULAR", "Only regular files can be imported."},
      {d / "missing.epub", "FILE_OPERATION_FAILED", "No such file or directory"},
      {d / "dangling.epub", "FILE_OPERATION_FAILED", "No such file or directory"},
  };
  ExternalFiles files;
  std::vector<std::filesystem::path> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  auto tokens = hand_over(files, paths);
  // tokens[i] belongs to cases[i], because enqueue_external_files keeps the order of the paths.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path.filename().string());
    auto read = read_external_file(files, tokens[i]);
    EXPECT_EQ(code_of(read), cases[i].code);
    if (!read) {
      EXPECT_EQ(read.error().message, cases[i].message);
      EXPECT_FALSE(read.error().retryable);
    }
  }
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(read_external_file(files, tokens[0])->data()), 10),
            "epub bytes");
}

TEST(ExternalFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
  folivox::testing::TempDir dir;
  const auto fifo = dir.path() / "x.epub";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ExternalFiles files;
  auto token = hand_over(files, {fifo})[0];
  // Runs on its own thread because a blocking open of a FIFO for reading waits for a writer. A
  // reader that hangs then shows up as a timeout here.
  auto read = std::async(std::launch::async, [&] { return read_external_file(files, token); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Lets the blocked open return so that the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "the read waited for a writer";
    read.wait();
    // Negative when nobody had the FIFO open for reading, as a non-blocking open for writing then
    // fails.
    if (writer >= 0) ::close(writer);
    return;
  }
  EXPECT_EQ(code_of(read.get()), kNotRegular);
}

// Sparse files: the size is what counts, not the blocks.
TEST(ExternalFiles, ABookMustBeSmallerThanTheLimit) {
  folivox::testing::TempDir dir;
  ExternalFiles files;
  // The last size accepted (209'715'199), the first refused (209'715'200) and one well past the
  // limit.
  for (std::uint64_t size : {kMaxBookBytes - 1, kMaxBookBytes, kMaxBookBytes + 4096}) {
    SCOPED_TRACE(size);
    const auto path = dir.path() / ("book-" + std::to_string(size) + ".pdf");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - 1)), 0);
    // One byte at offset size - 1 makes the file exactly `size` long and marks its end. The hole
    // before it reads as zeros, which the checks on the first and last byte rely on.
    ASSERT_EQ(::pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
    ::close(fd);
    auto read = read_external_file(files, hand_over(files, {path})[0]);
    if (size < kMaxBookBytes) {
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_EQ(read->size(), size);
      EXPECT_EQ(read->data()[size - 1], 'z');
      EXPECT_EQ(read->data()[0], 0);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), commands::native_error(kSize, "Book must be smaller than 200 MB."));
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace folivox::external_files
