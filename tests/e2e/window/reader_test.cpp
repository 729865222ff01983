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

// The book's part of the window, below the bars' band and above the footer's.
constexpr int kTop = kWindowY + 90, kBottom = kWindowY + kWindowH - 90;
constexpr int kLeft = kWindowX + 20, kRight = kWindowX + kWindowW - 20;

std::size_t differing(const Screenshot& a, const Screenshot& b) { return differing_pixels(a, b, kLeft, kTop, kRight, kBottom); }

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
    open = last_frontend(read_log_dir(setup.logs), "reader.open", opened);
    if (!open) std::this_thread::sleep_for(100ms);
  }
  const std::vector<Json> log = read_log_dir(setup.logs);
  auto batch = last_frontend(log, "import.batch", [](const Json& m) { return m.value("status", "") == "completed"; });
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

// Waits until the log in `dir` holds `count` front-end entries of `event`
// whose metadata matches, or the program has ended, or kSteps has passed.
bool wait_frontend(const fs::path& dir, std::string_view event, const std::function<bool(const Json&)>& match, std::size_t count,
                   Process& app) {
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  for (;;) {
    std::size_t seen = 0;
    for (const Json& e : read_log_dir(dir)) seen += frontend_event(e, event) && match(e["metadata"]);
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline || app.wait(0ms)) return false;
    std::this_thread::sleep_for(100ms);
  }
}

bool has_status(const Json& m, std::string_view status) { return m.value("status", "") == status; }

TEST(ProgramReader, ASecondStartHandsItsBookToTheRunningReaderAndAShelvedBookOpensWithoutASecondImport) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path books = dir.path() / "books";
  const fs::path first_book = books / "Window Book.epub", other_book = books / "Other Book.fb2";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", first_book);
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "book.fb2", other_book);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM, first_book.string()}, setup.env, books, output);
  ASSERT_GT(app.pid(), 0);
  auto opened = [](const Json& m) { return has_status(m, "succeeded"); };
  auto completed = [](const Json& m) { return has_status(m, "completed"); };
  auto started = [](const Json& m) { return has_status(m, "started"); };
  ASSERT_TRUE(wait_frontend(setup.logs, "reader.open", opened, 1, app)) << output_tail(output);
  setup.screen->move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
  Screenshot first = first_page(*setup.screen);

  // A second start with another book hands it to the running program and ends.
  Process second = spawn({FOLIVOX_APP_PROGRAM, other_book.string()}, setup.env, books, dir.path() / "second.out");
  EXPECT_EQ(second.wait(kStart), 0) << output_tail(dir.path() / "second.out");
  ASSERT_TRUE(wait_frontend(setup.logs, "import.batch", completed, 2, app)) << output_tail(output);
  ASSERT_TRUE(wait_frontend(setup.logs, "reader.open", opened, 2, app)) << output_tail(output);
  auto batch = last_frontend(read_log_dir(setup.logs), "import.batch", completed);
  EXPECT_EQ(batch->value("success", -1), 1) << batch->dump();
  Screenshot other = first_page(*setup.screen);
  // the reader shows the other book's page
  EXPECT_GT(inked(other), kTurned);
  EXPECT_GE(differing(first, other), kTurned);

  // The first book again: on the shelf already, it opens without an import.
  Process third = spawn({FOLIVOX_APP_PROGRAM, first_book.string()}, setup.env, books, dir.path() / "third.out");
  EXPECT_EQ(third.wait(kStart), 0) << output_tail(dir.path() / "third.out");
  ASSERT_TRUE(wait_frontend(setup.logs, "reader.open", opened, 3, app)) << output_tail(output);
  Screenshot again = first_page(*setup.screen);
  std::size_t imports = 0;
  for (const Json& e : read_log_dir(setup.logs)) imports += frontend_event(e, "import.batch") && started(e["metadata"]);
  EXPECT_EQ(imports, 2u);
  EXPECT_GE(differing(other, again), kTurned);
  keep_artifact(first, "handover-first-book.png");
  keep_artifact(other, "handover-other-book.png");
  keep_artifact(again, "handover-first-book-again.png");

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

#if defined(FOLIVOX_WINDOW_HOST)
// The mean brightness (0-765) of a square of the book shelf's page.
int brightness(const Screenshot& shot, int x, int y) {
  long sum = 0;
  for (int dy = 0; dy < 20; ++dy)
    for (int dx = 0; dx < 20; ++dx) {
      std::uint32_t rgb = shot.at(x + dx, y + dy);
      sum += static_cast<long>((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
    }
  return static_cast<int>(sum / 400);
}

TEST(ProgramReader, AFileDraggedOverTheShelfShowsTheDropOverlayUntilItIsDropped) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  const fs::path books = dir.path() / "books";
  const fs::path dragged = books / "Dragged Book.epub";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", dragged);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM}, setup.env, books, output);
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(wait_log_event(setup.logs, "app.ui.ready", 1, app)) << output_tail(output);
  Screen& screen = *setup.screen;
  // a corner of the shelf page, away from the overlay's box in the middle
  const int px = kWindowX + 40, py = kWindowY + kWindowH - 60;
  const int x = kWindowX + 600, y = kWindowY + 400;
  screen.move_pointer(10, 10);
  Screenshot before = screen.capture();
  for (auto deadline = std::chrono::steady_clock::now() + kStart; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(300ms);
    Screenshot next = screen.capture();
    const bool settled = brightness(next, px, py) == brightness(before, px, py);
    before = std::move(next);
    if (settled) break;
  }
  const int page = brightness(before, px, py);
  ASSERT_GT(page, 300) << "the shelf page is light";

  auto source = begin_file_drag(screen, {dragged.string()}, x, y, setup.env, dir.path(), output);
  ASSERT_TRUE(source) << output_tail(output);
  // The overlay darkens the whole page; small moves keep the drag's motion coming.
  Screenshot over = screen.capture();
  bool dimmed = false;
  for (int i = 0; !dimmed && i < 100; ++i) {
    screen.glide(x, y, x + (i % 2 ? 8 : -8), y, 2);
    std::this_thread::sleep_for(100ms);
    over = screen.capture();
    dimmed = brightness(over, px, py) * 4 < page * 3;
  }
  keep_artifact(over, "drop-overlay.png");
  screen.button(false);
  EXPECT_EQ(source->wait(kStart), 0);
  EXPECT_TRUE(dimmed) << "page " << page << ", during the drag " << brightness(over, px, py);
  // dropped, the overlay goes and the book is imported
  auto completed = [](const Json& m) { return has_status(m, "completed"); };
  EXPECT_TRUE(wait_frontend(setup.logs, "import.batch", completed, 1, app)) << output_tail(output);
  Screenshot after = screen.capture();
  for (auto deadline = std::chrono::steady_clock::now() + kStart;
       brightness(after, px, py) * 4 < page * 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    after = screen.capture();
  }
  EXPECT_GE(brightness(after, px, py) * 4, page * 3);

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}
#endif

#endif

}  // namespace
}  // namespace folivox::window_tests
