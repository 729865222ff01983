#include "external_files/external_files.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace folivox::external_files {
namespace {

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
  EXPECT_FALSE(is_supported_book_extension("a.épub"));
}

TEST(ExternalFiles, EnqueueRegistersEachPathUnderAFreshToken) {
  ExternalFiles files;
  enqueue_external_files(files, {}, kSourceOpen);
  EXPECT_TRUE(files.queue.empty());
  EXPECT_TRUE(files.tokens.empty());

  enqueue_external_files(files, {"/w/book.epub", "/w/bad\xff.txt", "/w/"}, kSourceOpen);
  ASSERT_EQ(files.queue.size(), 1u);
  const ExternalFileBatch& batch = files.queue.front();
  EXPECT_EQ(batch.source, "open");
  ASSERT_EQ(batch.files.size(), 3u);
  EXPECT_EQ(batch.files[0].name, "book.epub");
  EXPECT_EQ(batch.files[1].name, "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(batch.files[2].name, "");
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> tokens;
  for (const auto& file : batch.files) {
    EXPECT_TRUE(std::regex_match(file.token, uuid)) << file.token;
    tokens.insert(file.token);
  }
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_EQ(files.tokens.at(batch.files[0].token), "/w/book.epub");

  nlohmann::ordered_json json = batch;
  EXPECT_EQ(json.dump().substr(0, 36), R"({"source":"open","files":[{"token":")");
}

}  // namespace
}  // namespace folivox::external_files
