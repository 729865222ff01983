// Where the page's own downloads go, and which are refused.
#include "framework/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "framework/headless.h"

namespace folivox::framework {
namespace {

// Checks the download rules as plain functions and then through the headless backend. The function
// tests cover allowed addresses, name cleaning and numbering in a real directory; the last test
// shows that the backend applies the same rules and logs refusals as well.
TEST(Downloads, OnlyThePagesOwnDataIsSaved) {
  EXPECT_TRUE(page_download_allowed("blob:folivox-app://localhost/5f0c"));
  EXPECT_TRUE(page_download_allowed("data:image/png;base64,AAAA"));
  EXPECT_FALSE(page_download_allowed("https://example.org/QRCode.png"));
  EXPECT_FALSE(page_download_allowed("blob:https://example.org/5f0c"));
  EXPECT_FALSE(page_download_allowed("file:///etc/passwd"));
}

TEST(Downloads, NamesArePlainAndNeverReplaceAFile) {
  EXPECT_EQ(safe_download_name("../../.bashrc"), "bashrc");
  EXPECT_EQ(safe_download_name("a\\b/QRCode.png"), "QRCode.png");
  EXPECT_EQ(safe_download_name(""), "download");
  // The process id keeps parallel test runs apart, and remove_all clears leftovers of an earlier
  // run.
  auto dir = std::filesystem::temp_directory_path() / ("downloads-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(unique_download_path(dir, "QRCode.png"), dir / "QRCode.png");
  std::ofstream(dir / "QRCode.png") << "x";
  // With the plain name and number 1 both taken, the search must go on to 2.
  std::ofstream(dir / "QRCode (1).png") << "x";
  EXPECT_EQ(unique_download_path(dir, "QRCode.png"), dir / "QRCode (2).png");
  // The link's target does not exist, yet its name must count as taken.
  std::filesystem::create_symlink("/nonexistent", dir / "link");
  EXPECT_EQ(unique_download_path(dir, "link"), dir / "link (1)");
  std::filesystem::remove_all(dir);
}

TEST(Downloads, TheHeadlessBackendRecordsThem) {
  auto made = headless::make_headless();
  auto& harness = made.harness;
  auto first = harness.download("main", "blob:folivox-app://localhost/1", "QRCode.png");
  auto second = harness.download("main", "blob:folivox-app://localhost/2", "QRCode.png");
  auto refused = harness.download("main", "https://example.org/x.exe", "x.exe");
  EXPECT_TRUE(first.accepted);
  EXPECT_EQ(first.file_name, "QRCode.png");
  EXPECT_EQ(second.file_name, "QRCode (1).png");
  EXPECT_FALSE(refused.accepted);
  // Three, not two: the refused download is recorded as well.
  EXPECT_EQ(harness.downloads().size(), 3u);
}

}  // namespace
}  // namespace folivox::framework
