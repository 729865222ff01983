// The program with its own front end, started on a fresh profile with a book
// file on its command line: the page imports the book, opens it in the
// reader, and an arrow key pressed in the real window turns the page.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_APP_PROGRAM) && defined(FOLIVOX_WINDOW_BOOKS)

bool frontend_event(const Json& e, std::string_view event) {
  return e.value("source", "") == "frontend" && e.value("event", "") == event;
}

std::optional<Json> last_metadata(const std::vector<Json>& log, std::string_view event,
                                  const std::function<bool(const Json&)>& match) {
  std::optional<Json> found;
  for (const Json& e : log) {
    if (frontend_event(e, event) && match(e["metadata"])) found = e["metadata"];
  }
  return found;
}

// The book's part of the window, below the bars' band and above the footer's.
constexpr int kTop = kWindowY + 90, kBottom = kWindowY + kWindowH - 90;
constexpr int kLeft = kWindowX + 20, kRight = kWindowX + kWindowW - 20;

std::size_t differing(const Screenshot& a, const Screenshot& b) {
  std::size_t count = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) count += !near(a.at(x, y), b.at(x, y), 8);
  return count;
}

// Text of a page changes thousands of pixels; a cursor or a hover, a few.
constexpr std::size_t kTurned = 2000;

// Pixels of the book area unlike its top-left corner: the page's ink.
std::size_t inked(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) count += !near(shot.at(x, y), shot.at(kLeft, kTop), 40);
  return count;
}

// The first page once it shows text and two captures 300 ms apart agree: the
// log's "first page ready" can come before WebKit has painted it.
Screenshot first_page(Screen& screen) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  Screenshot shot = screen.capture();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    Screenshot next = screen.capture();
    if (inked(next) > kTurned && differing(shot, next) == 0) return next;
    shot = std::move(next);
  }
  return shot;
}

TEST(ProgramReader, ABookOnTheCommandLineIsImportedOpenedAndTurnedByAnArrowKey) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path book = dir.path() / "books" / "Window Book.epub";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", book);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM, book.string()}, setup.env, dir.path() / "books", output);
  ASSERT_GT(app.pid(), 0);

  // The front end sends its log about once a second: wait for the reader's outcome.
  auto opened = [](const Json& m) { return m.value("status", "") != "started"; };
  std::optional<Json> open;
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  while (!open && std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    open = last_metadata(read_log_dir(setup.logs), "reader.open", opened);
    if (!open) std::this_thread::sleep_for(100ms);
  }
  const std::vector<Json> log = read_log_dir(setup.logs);
  auto batch = last_metadata(log, "import.batch", [](const Json& m) { return m.value("status", "") == "completed"; });
  ASSERT_TRUE(batch) << output_tail(output);
  EXPECT_EQ(batch->value("success", -1), 1) << batch->dump();
  EXPECT_EQ(batch->value("failed", -1), 0) << batch->dump();
  ASSERT_TRUE(open) << output_tail(output);
  ASSERT_EQ(open->value("status", ""), "succeeded") << open->dump();

  // The keys go to the window under the pointer; it rests mid-page, away
  // from the page-turn zones at the edges.
  setup.screen->move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
  Screenshot first = first_page(*setup.screen);
  setup.screen->press_key_under_pointer(XK_Right);
  Screenshot next = first;
  deadline = std::chrono::steady_clock::now() + kStart;
  while (differing(first, next) < kTurned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    next = setup.screen->capture();
  }
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    first.save_png((fs::path(keep) / "reader-first-page.png").string());
    next.save_png((fs::path(keep) / "reader-next-page.png").string());
  }
  // The first page shows the book's text, not an empty frame.
  EXPECT_GT(inked(first), kTurned);
  EXPECT_GE(differing(first, next), kTurned);

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
