// The program with its own front end, started on a fresh profile with two
// book files on its command line: the page imports both and the shelf shows
// their two cards with covers.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_APP_PROGRAM) && defined(FOLIVOX_WINDOW_BOOKS)

// The shelf's part of the window: right of the sidebar, below the filter bar.
constexpr int kTop = kWindowY + 140, kBottom = kWindowY + kWindowH - 40;
constexpr int kLeft = kWindowX + 260, kRight = kWindowX + kWindowW - 30;

// Pixels unlike the shelf's background: the covers' pictures and titles.
std::size_t inked(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) count += !near(shot.at(x, y), shot.at(kRight - 1, kBottom - 1), 24);
  return count;
}

// A cover is some 127 by 174 pixels. The EPUB's is a coloured picture; the
// PDF's is its first page, mostly white, so it adds little beyond the titles.
constexpr std::size_t kTwoCovers = 20000;

TEST(ProgramShelf, TwoBooksOnTheCommandLineAreImportedAndShownAsCardsWithCovers) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path a = dir.path() / "books" / "a.epub";
  const fs::path b = dir.path() / "books" / "b.pdf";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", a);
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "deep-outline.pdf", b);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM, a.string(), b.string()}, setup.env, dir.path() / "books", output);
  ASSERT_GT(app.pid(), 0);

  // Import entries are cards too: the shelf's count matters once the batch is done.
  auto completed = [](const Json& m) { return m.value("status", "") == "completed"; };
  auto any = [](const Json&) { return true; };
  std::optional<Json> batch, shown;
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  while (std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    const std::vector<Json> log = read_log_dir(setup.logs);
    batch = last_frontend(log, "import.batch", completed);
    shown = last_frontend(log, "library.shown", any);
    if (batch && shown && shown->value("cards", 0) == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(batch) << output_tail(output);
  EXPECT_EQ(batch->value("success", -1), 2) << batch->dump();
  ASSERT_TRUE(shown) << output_tail(output);
  EXPECT_EQ(shown->value("cards", -1), 2) << shown->dump();

  // The covers are painted a little after the log line.
  Screenshot shot = setup.screen->capture();
  deadline = std::chrono::steady_clock::now() + kStart;
  while (inked(shot) < kTwoCovers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    shot = setup.screen->capture();
  }
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    shot.save_png((fs::path(keep) / "shelf-two-books.png").string());
  }
  EXPECT_GE(inked(shot), kTwoCovers);

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

// WebKit's page process can die under the program (seen in its software
// renderer during long imports); the window must not stay empty.
TEST(ProgramShelf, AfterThePagesProcessDiesTheShelfComesBackWithItsBooks) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path a = dir.path() / "books" / "a.epub";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", a);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM, a.string()}, setup.env, dir.path() / "books", output);
  ASSERT_GT(app.pid(), 0);
  auto one_card = [](const Json& m) { return m.value("cards", 0) == 1; };
  auto shown_with_the_book = [&] {
    std::size_t n = 0;
    for (const Json& m : frontend_entries(setup.logs, "library.shown")) n += one_card(m);
    return n;
  };
  // An import entry is a card too: the book is stored once its batch is done.
  auto stored = [&] {
    for (const Json& m : frontend_entries(setup.logs, "import.batch")) {
      if (m.value("status", "") == "completed") return true;
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  while (!(stored() && shown_with_the_book() > 0) && std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(stored()) << output_tail(output);
  const std::size_t before = shown_with_the_book();
  ASSERT_GT(before, 0u) << output_tail(output);
  const std::size_t started = count_events(read_log_dir(setup.logs), "app.ui.ready");

  long web = 0;
  for (long pid : process_tree(app.pid())) {
    if (first_line("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces")) web = pid;
  }
  ASSERT_GT(web, 0) << output_tail(output);
  ASSERT_EQ(::kill(static_cast<pid_t>(web), SIGKILL), 0);

  deadline = std::chrono::steady_clock::now() + kSteps;
  while (shown_with_the_book() == before && std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(shown_with_the_book(), before) << output_tail(output);
  EXPECT_GT(count_events(read_log_dir(setup.logs), "app.ui.ready"), started);
  EXPECT_NE(output_tail(output).find("the page's process ended"), std::string::npos);

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
