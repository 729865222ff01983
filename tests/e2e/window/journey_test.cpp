// A reader's day in the real program, on a fresh profile with no service:
// the shelf, three books handed over, reading, the contents, search, back to
// the shelf, page turns, a highlight with a note, read-aloud by a system
// voice into a private sound server, and a restart that keeps it all. Each
// step names itself when it fails; after a fatal one the rest are skipped.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "pulse_sink.h"
#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_APP_PROGRAM) && defined(FOLIVOX_WINDOW_BOOKS)

// A box on the screen, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  int mid_x() const { return (left + right) / 2; }
  int mid_y() const { return (top + bottom) / 2; }
};

constexpr Box kWindow{kWindowX, kWindowY, kWindowX + kWindowW, kWindowY + kWindowH};

bool inked_at(const Screenshot& shot, int x, int y, std::uint32_t background, int tolerance = 40) {
  return !near(shot.at(x, y), background, tolerance);
}

std::size_t ink(const Screenshot& shot, const Box& box, std::uint32_t background, int tolerance = 40) {
  std::size_t count = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) count += inked_at(shot, x, y, background, tolerance);
  return count;
}

std::size_t differing(const Screenshot& a, const Screenshot& b, const Box& box) {
  return differing_pixels(a, b, box.left, box.top, box.right, box.bottom);
}

// Captures until two captures 300 ms apart agree inside `box` and `ready`
// holds, or kStart has passed; answers the last capture.
Screenshot settled(Screen& screen, const Box& box, const std::function<bool(const Screenshot&)>& ready = {}) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  Screenshot shot = screen.capture();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    Screenshot next = screen.capture();
    const bool still = differing(shot, next, box) == 0;
    shot = std::move(next);
    if (still && (!ready || ready(shot))) break;
  }
  return shot;
}

// Runs of columns (or rows) whose count of ink passes `least`, with gaps of
// up to `gap` closed; each run as [first, last + 1).
std::vector<std::pair<int, int>> runs(const std::vector<int>& counts, int least, int gap) {
  std::vector<std::pair<int, int>> out;
  int start = -1, last = -1;
  for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
    if (counts[i] < least) continue;
    if (start >= 0 && i - last > gap + 1) {
      out.emplace_back(start, last + 1);
      start = -1;
    }
    if (start < 0) start = i;
    last = i;
  }
  if (start >= 0) out.emplace_back(start, last + 1);
  return out;
}

// The blobs of ink inside `box`: column runs, each cut to its rows of ink.
std::vector<Box> blobs(const Screenshot& shot, const Box& box, std::uint32_t background, int least, int gap) {
  std::vector<int> columns(box.width());
  for (int x = box.left; x < box.right; ++x)
    for (int y = box.top; y < box.bottom; ++y) columns[x - box.left] += inked_at(shot, x, y, background, 24);
  std::vector<Box> out;
  for (auto [first, end] : runs(columns, least, gap)) {
    std::vector<int> rows(box.height());
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left + first; x < box.left + end; ++x) rows[y - box.top] += inked_at(shot, x, y, background, 24);
    auto row_runs = runs(rows, 1, 2);
    if (row_runs.empty()) continue;
    out.push_back({box.left + first, box.top + row_runs.front().first, box.left + end, box.top + row_runs.back().second});
  }
  return out;
}

std::string describe(const std::vector<Box>& boxes) {
  std::string out;
  for (const Box& b : boxes) {
    out += "[" + std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width()) + "x" +
           std::to_string(b.height()) + "] ";
  }
  return out;
}

std::size_t count_frontend(const std::vector<Json>& log, std::string_view event, const std::function<bool(const Json&)>& match) {
  return static_cast<std::size_t>(std::count_if(
      log.begin(), log.end(), [&](const Json& e) { return frontend_event(e, event) && match(e["metadata"]); }));
}

auto any_metadata = [](const Json&) { return true; };
auto status_is(std::string status) {
  return [status](const Json& m) { return m.value("status", "") == status; };
}
auto route_is(std::string route) {
  return [route](const Json& m) { return m.value("route", "") == route; };
}

// The parts of the window the day looks at (the window's size is fixed).
constexpr Box kBook{kWindowX + 20, kWindowY + 90, kWindowX + kWindowW - 20, kWindowY + kWindowH - 90};
// The book's text below the messages that may stack over its top.
constexpr Box kText{kBook.left, kWindowY + 130, kBook.right, kBook.bottom};
constexpr Box kShelf{kWindowX + 230, kWindowY + 142, kWindowX + kWindowW - 20, kWindowY + 560};
// Where the page's messages show: the top middle of the window.
constexpr Box kMessages{kWindowX + 200, kWindowY, kWindowX + kWindowW - 200, kWindowY + 80};
constexpr std::uint32_t kWhite = 0xffffff;
// Text of a page changes thousands of pixels; a cursor or a hover, a few.
constexpr std::size_t kTurned = 2000;

// The reader's header, shown while the pointer is over it or a page edge.
constexpr int kHeaderY = kWindowY + 55, kBackX = kWindowX + 23, kContentsX = kWindowX + 60;
// The contents panel: its tabs and rows, and the search box.
constexpr int kPanelTabsY = kWindowY + 54, kSearchTabX = kWindowX + 44;
constexpr int kTocRowX = kWindowX + 51, kTocFirstRowY = kWindowY + 100, kTocRowHeight = 37;
constexpr int kSearchBoxX = kWindowX + 100, kSearchBoxY = kWindowY + 97;
// The library's sidebar.
constexpr int kSidebarX = kWindowX + 100, kNotesPageY = kWindowY + 195;
// The note editor, a dialog in the middle of the window: its text box and "Save".
constexpr int kNoteBoxX = kWindowX + 589, kNoteBoxY = kWindowY + 380, kNoteSaveX = kWindowX + 748, kNoteSaveY = kWindowY + 510;
// The selection menu: rows 36 pixels high below a 12 pixel padding; the
// highlight and note rows come third and second from its end.
constexpr int kMenuPadding = 12, kMenuRow = 36;

bool reddish(std::uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110; }
bool yellow(std::uint32_t p) { return ((p >> 16) & 0xFF) > 230 && ((p >> 8) & 0xFF) > 230 && (p & 0xFF) < 60; }
// The highlight's warm underline and the note's blue one.
bool warm(std::uint32_t p) {
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return r > 170 && r > b + 50 && g > b + 20 && g < r;
}
bool note_blue(std::uint32_t p) {
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return b > 200 && r < 90 && g > 70 && g < 200;
}

std::size_t count(const Screenshot& shot, const Box& box, bool (*match)(std::uint32_t)) {
  std::size_t n = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) n += match(shot.at(x, y));
  return n;
}

std::optional<std::pair<int, int>> first_of(const Screenshot& shot, const Box& box, bool (*match)(std::uint32_t)) {
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x)
      if (match(shot.at(x, y))) return std::pair{x, y};
  return std::nullopt;
}

// The shelf's cards, left to right: blobs of cover and title wide enough for a
// card, below the search and sort row (and the recent strip above it), whose
// borders are the only lines of ink wider than a cover.
std::vector<Box> cards(const Screenshot& shot) {
  Box grid = kShelf;
  for (int y = kShelf.top; y < kShelf.bottom; ++y) {
    int run = 0, longest = 0;
    for (int x = kShelf.left; x < kShelf.right; ++x) {
      run = inked_at(shot, x, y, kWhite, 24) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest > 250) grid.top = y + 1;
  }
  std::vector<Box> out;
  for (const Box& b : blobs(shot, grid, kWhite, 1, 8))
    if (b.width() > 80) out.push_back(b);
  return out;
}

// `n` cards side by side: their names end on one line.
bool one_row_of(std::size_t n, const std::vector<Box>& found) {
  if (found.size() != n) return false;
  for (const Box& b : found)
    if (std::abs(b.bottom - found[0].bottom) > 6) return false;
  return true;
}

// The text lines of the book's left column, top to bottom.
std::vector<Box> lines(const Screenshot& shot, const Box& column) {
  std::vector<int> rows(column.height());
  for (int y = column.top; y < column.bottom; ++y)
    for (int x = column.left; x < column.right; ++x) rows[y - column.top] += inked_at(shot, x, y, kWhite, 60);
  std::vector<Box> out;
  for (auto [first, end] : runs(rows, 1, 1)) {
    Box line{column.right, column.top + first, column.left, column.top + end};
    for (int y = line.top; y < line.bottom; ++y)
      for (int x = column.left; x < column.right; ++x)
        if (inked_at(shot, x, y, kWhite, 60)) {
          line.left = std::min(line.left, x);
          line.right = std::max(line.right, x + 1);
        }
    out.push_back(line);
  }
  return out;
}

// The ink runs of one text line, each as its column span.
std::vector<std::pair<int, int>> glyph_runs(const Screenshot& shot, const Box& line) {
  std::vector<int> columns(line.width());
  for (int x = line.left; x < line.right; ++x)
    for (int y = line.top; y < line.bottom; ++y) columns[x - line.left] += inked_at(shot, x, y, kWhite, 60);
  // a letter's own gaps are a pixel or two; a space is wider
  return runs(columns, 1, 2);
}

// The note the day types: nineteen single "x" and a closing "xx", forty
// characters whose rendering shows whether any went missing.
constexpr const char* kNote = "x x x x x x x x x x x x x x x x x x x xx";
constexpr std::size_t kNoteGroups = 20;

// Whether `line` shows the whole note: twenty groups, the last one double.
bool shows_whole_note(const Screenshot& shot, const Box& line) {
  auto found = glyph_runs(shot, line);
  // The bar that marks a note's text is thinner than a letter.
  if (found.size() == kNoteGroups + 1 && (found[0].second - found[0].first) * 2 < found[1].second - found[1].first) found.erase(found.begin());
  if (found.size() != kNoteGroups) return false;
  const int single = found.front().second - found.front().first;
  const int last = found.back().second - found.back().first;
  return last * 2 >= single * 3;
}

// The fixture books' filler text reads as no language a built-in voice
// speaks; an English story does.
constexpr const char* kEnglishStory =
    "The Lighthouse\n\n"
    "The keeper climbed the stairs every evening before the sun went down. "
    "He wiped the glass, trimmed the wick and watched the ships come home. "
    "On stormy nights he stayed awake until the morning light returned. "
    "The children of the village said that he never slept at all.\n";

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = make_program_tree(dir_.path(), {"books"});
    env_ = program_env(dir_.path());
    screen_ = Screen::open();
    ASSERT_TRUE(screen_) << "no X display";
    auto [sink, why] = PulseSink::start();
    if (sink) {
      sink_.emplace(std::move(*sink));
      sink_->give_to(env_);
    } else {
      no_sink_ = why;
    }
    for (const char* name : {"epub2.epub", "deep-outline.pdf", "book.fb2"}) {
      fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / name, dir_.path() / "books" / name);
    }
    std::ofstream(dir_.path() / "books" / "The Lighthouse.txt") << kEnglishStory;
  }
  void TearDown() override {
    if (!skipped_.empty()) std::cout << "[  STEP    ] skipped after \"" << stopped_ << "\": " << skipped_ << "\n";
    app_.terminate();
    if (!app_.wait(kStart)) app_.kill();
  }

  // One named step of the day: its failures carry its name, its last screen
  // is kept, and after a fatal failure the later steps are skipped.
  void step(const std::string& name, const std::function<void()>& body) {
    if (!stopped_.empty()) {
      skipped_ += (skipped_.empty() ? "\"" : ", \"") + name + "\"";
      return;
    }
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    {
      SCOPED_TRACE("step \"" + name + "\"");
      body();
    }
    bool failed = false;
    for (int i = before; i < result->total_part_count(); ++i) failed |= result->GetTestPartResult(i).failed();
    std::cout << "[  STEP    ] \"" << name << "\" " << (failed ? "FAILED" : "passed") << "\n";
    char file[32];
    std::snprintf(file, sizeof file, "journey-%02d.png", ++steps_);
    keep_artifact(screen_->capture(), file);
    if (HasFatalFailure()) stopped_ = name;
  }

  std::vector<Json> log() const { return read_log_dir(logs_); }

  // Waits for the `count`th front-end entry of `event` whose metadata
  // matches, while the program runs, within `timeout`; answers the last one.
  std::optional<Json> wait_frontend(std::string_view event, const std::function<bool(const Json&)>& match, std::size_t count = 1,
                                    std::chrono::milliseconds timeout = kSteps) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto entries = log();
      if (count_frontend(entries, event, match) >= count) return last_frontend(entries, event, match);
      if (std::chrono::steady_clock::now() >= deadline || app_.wait(0ms)) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::size_t seen(std::string_view event, const std::function<bool(const Json&)>& match) const {
    return count_frontend(log(), event, match);
  }

  fs::path book(const char* name) const { return dir_.path() / "books" / name; }

  void start() { app_ = spawn({FOLIVOX_APP_PROGRAM}, env_, dir_.path() / "books", output_); }

  // A second start with `files`, which hands them to the running program.
  void hand_over(const std::vector<std::string>& files) {
    std::vector<std::string> args{FOLIVOX_APP_PROGRAM};
    args.insert(args.end(), files.begin(), files.end());
    const fs::path out = dir_.path() / ("handover-" + std::to_string(++handovers_) + ".out");
    Process second = spawn(args, env_, dir_.path() / "books", out);
    EXPECT_EQ(second.wait(kStart), 0) << output_tail(out);
  }

  // The shelf once its cards have stopped moving.
  Screenshot shelf() { return settled(*screen_, kShelf, [](const Screenshot& s) { return !cards(s).empty(); }); }

  // A page once it shows text and has stopped changing; the pointer rests
  // mid-page first, away from the bars and the page-turn edges.
  Screenshot page() {
    screen_->move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
    return settled(*screen_, kBook, [](const Screenshot& s) { return ink(s, kBook, kWhite) > kTurned; });
  }

  // Waits until the book area differs from `from` by a page's worth of pixels.
  std::optional<Screenshot> changed_from(const Screenshot& from) {
    for (auto deadline = std::chrono::steady_clock::now() + kStart; std::chrono::steady_clock::now() < deadline;) {
      Screenshot now = screen_->capture();
      if (differing(from, now, kBook) >= kTurned) return settled(*screen_, kBook);
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // The reader's header: the page edge brings the bars, then the pointer moves up to them.
  void click_header(int x) {
    screen_->move_pointer(kWindowX + 12, kWindowY + kWindowH / 2);
    std::this_thread::sleep_for(500ms);
    screen_->glide(kWindowX + 12, kWindowY + kWindowH / 2, kWindowX + 12, kHeaderY, 10);
    click(*screen_, x, kHeaderY);
  }

  // Types `text` into the field that has the page's focus.
  void type(std::string_view text) {
    for (char c : text) screen_->press_key_under_pointer(c == ' ' ? XK_space : static_cast<unsigned long>(c));
  }

  // Opens the EPUB from the shelf by its red cover; a shelf that does not
  // show it fails, and the book is then handed over so the day goes on.
  void open_epub_from_shelf(std::size_t opened_before) {
    Screenshot shot = shelf();
    auto red = first_of(shot, kShelf, reddish);
    EXPECT_TRUE(red) << "the EPUB's cover is not on the shelf: " << describe(cards(shot));
    if (red) {
      click(*screen_, red->first + 20, red->second + 40);
    } else {
      hand_over({book("epub2.epub").string()});
    }
    ASSERT_TRUE(wait_frontend("reader.open", status_is("succeeded"), opened_before + 1)) << output_tail(output_);
  }

  // Selects the text of `line` as a hand does, then picks the selection
  // menu's row `from_end` places before its end.
  void select_and_pick(const Box& line, int from_end) {
    Screenshot before = screen_->capture();
    const int y = line.mid_y(), from = line.left + 2, to = line.left + 300;
    screen_->move_pointer(from, y);
    std::this_thread::sleep_for(300ms);
    screen_->button(true);
    screen_->glide(from, y, to, y, 30);
    std::this_thread::sleep_for(200ms);
    screen_->button(false);
    // The menu opens below the line: the changed rows there are its box.
    Box menu{kBook.right, kBook.bottom, kBook.left, line.bottom + 4};
    Screenshot open = settled(*screen_, kBook, [&](const Screenshot& s) { return differing(before, s, {kBook.left, line.bottom + 4, kBook.right, kBook.bottom}) > 500; });
    for (int yy = line.bottom + 4; yy < kBook.bottom; ++yy)
      for (int xx = kBook.left; xx < kBook.right; ++xx)
        if (!near(before.at(xx, yy), open.at(xx, yy), 24)) {
          menu.left = std::min(menu.left, xx);
          menu.right = std::max(menu.right, xx + 1);
          menu.top = std::min(menu.top, yy);
          menu.bottom = std::max(menu.bottom, yy + 1);
        }
    ASSERT_GT(menu.height(), kMenuRow * 3) << "no selection menu below the line";
    const int rows = (menu.height() - 2 * kMenuPadding + kMenuRow / 2) / kMenuRow;
    click(*screen_, menu.left + 40, menu.top + kMenuPadding + kMenuRow * (rows - from_end) + kMenuRow / 2);
  }

  testing::TempDir dir_;
  fs::path logs_;
  fs::path output_ = dir_.path() / "app.out";
  std::map<std::string, std::string> env_;
  std::unique_ptr<Screen> screen_;
  std::optional<PulseSink> sink_;
  std::string no_sink_;
  Process app_;
  std::string stopped_, skipped_;
  int steps_ = 0, handovers_ = 0;
};

TEST_F(Journey, AReadersDayFromAnEmptyShelfToARestart) {
  Screenshot first_page, chapter, found, turned, before_restart;
  auto succeeded = status_is("succeeded");

  step("start: the shelf", [&] {
    start();
    ASSERT_GT(app_.pid(), 0);
    ASSERT_TRUE(wait_frontend("library.shown", any_metadata, 1, kStart)) << output_tail(output_);
  });
  step("hand over an EPUB, a PDF and an FB2: three covers in one row", [&] {
    hand_over({book("epub2.epub").string(), book("deep-outline.pdf").string(), book("book.fb2").string()});
    auto batch = wait_frontend("import.batch", status_is("completed"));
    ASSERT_TRUE(batch) << output_tail(output_);
    EXPECT_EQ(batch->value("success", -1), 3) << batch->dump();
    ASSERT_TRUE(wait_frontend("library.shown", [](const Json& m) { return m.value("cards", 0) == 3; })) << output_tail(output_);
    Screenshot shot = settled(*screen_, kShelf, [](const Screenshot& s) { return cards(s).size() >= 3; });
    EXPECT_TRUE(one_row_of(3, cards(shot))) << describe(cards(shot));
  });
  step("open the EPUB: its text", [&] {
    open_epub_from_shelf(0);
    if (HasFatalFailure()) return;
    first_page = page();
    EXPECT_GT(ink(first_page, kBook, kWhite), kTurned);
  });
  step("the contents: an entry's text beside the panel, not clipped", [&] {
    click_header(kContentsX);
    // The panel's grey reaches from the window's left edge to its own.
    auto panel_edge = [](const Screenshot& s) {
      int x = kWindowX + 1;
      while (x < kWindowX + kWindowW / 2 && !near(s.at(x, kWindowY + 500), kWhite, 2)) ++x;
      return x;
    };
    Screenshot open = settled(*screen_, kWindow, [&](const Screenshot& s) { return panel_edge(s) > kWindowX + 100; });
    const int edge = panel_edge(open);
    ASSERT_GT(edge, kWindowX + 100) << "no contents panel";
    click(*screen_, kTocRowX, kTocFirstRowY + 2 * kTocRowHeight);  // "Chapter 3"
    auto shown = changed_from(open);
    ASSERT_TRUE(shown) << "the page did not change after the entry";
    chapter = *shown;
    const Box beside{edge, kBook.top, kBook.right, kBook.bottom};
    EXPECT_GT(ink(chapter, beside, kWhite), kTurned) << "no text beside the panel";
    EXPECT_GE(differing(first_page, chapter, beside), kTurned);
    // The text keeps a margin from the panel: nothing of it runs under the panel.
    EXPECT_EQ(ink(chapter, {edge, kBook.top, edge + 12, kBook.bottom}, kWhite), 0u) << "the text touches the panel at x " << edge;
  });
  step("search: a result's text", [&] {
    click(*screen_, kSearchTabX, kPanelTabsY);
    std::this_thread::sleep_for(300ms);
    click(*screen_, kSearchBoxX, kSearchBoxY);
    type("magna");
    const Box results{kWindowX, kSearchBoxY + 20, kWindowX + 230, kWindowY + kWindowH};
    Screenshot listed = settled(*screen_, results, [&](const Screenshot& s) { return count(s, results, yellow) > 50; });
    auto hit = first_of(listed, results, yellow);
    ASSERT_TRUE(hit) << "no search result";
    click(*screen_, hit->first + 10, hit->second + 4);
    auto shown = changed_from(listed);
    ASSERT_TRUE(shown) << "the page did not change after the result";
    found = *shown;
    EXPECT_GE(differing(chapter, found, kBook), kTurned);
    EXPECT_GT(count(found, kBook, reddish), 50u) << "the found word is not marked";
  });
  step("back: the shelf with no error, and a cover opens again", [&] {
    const std::size_t from = log().size();
    const std::size_t shown = seen("library.shown", any_metadata);
    click(*screen_, kWindowX + 263, kHeaderY);  // back, right of the open panel
    ASSERT_TRUE(wait_frontend("library.shown", any_metadata, shown + 1)) << output_tail(output_);
    // An error message would show at the top while the shelf settles.
    Screenshot worst = screen_->capture();
    std::size_t red = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;) {
      Screenshot shot = screen_->capture();
      if (const std::size_t now = count(shot, kMessages, reddish); now > red) {
        red = now;
        worst = std::move(shot);
      }
      std::this_thread::sleep_for(100ms);
    }
    Screenshot cards_shot = shelf();
    if (red >= 30) keep_artifact(worst, "journey-back-message.png");
    EXPECT_LT(red, 30u) << "an error message shows";
    const std::vector<Json> entries = log();
    for (std::size_t i = from; i < entries.size(); ++i) {
      for (const char* failure : {"app.render.failed", "library.load_failed", "app.startup.error_screen_committed"}) {
        EXPECT_FALSE(frontend_event(entries[i], failure)) << entries[i].dump();
      }
    }
    EXPECT_TRUE(one_row_of(3, cards(cards_shot))) << describe(cards(cards_shot));
    open_epub_from_shelf(seen("reader.open", succeeded));
  });
  step("PageDown turns the page", [&] {
    Screenshot now = page();
    screen_->press_key_under_pointer(XK_Next);
    auto next = changed_from(now);
    EXPECT_TRUE(next) << "the page did not turn";
    turned = next.value_or(now);
  });
  step("select: a highlight, and a note of 40 characters", [&] {
    const Box column{kWindowX + 40, kBook.top, kWindowX + kWindowW / 2 + 20, kBook.bottom};
    std::vector<Box> text = lines(turned, column);
    ASSERT_GE(text.size(), 3u) << "too few lines on the page";
    // text[0] is the chapter's heading.
    select_and_pick(text[1], 3);
    if (HasFatalFailure()) return;
    Screenshot marked = settled(*screen_, kBook, [&](const Screenshot& s) { return count(s, text[1], warm) > 100; });
    EXPECT_GT(count(marked, {text[1].left, text[1].top, text[1].right, text[1].bottom + 6}, warm), 100u) << "no highlight";
    select_and_pick(text[2], 2);
    if (HasFatalFailure()) return;
    // The editor's text box; a click gives it the page's focus first.
    const Box editor{kWindowX + 420, kWindowY + 180, kWindowX + 760, kWindowY + 540};
    settled(*screen_, editor);
    click(*screen_, kNoteBoxX, kNoteBoxY);
    type(kNote);
    click(*screen_, kNoteSaveX, kNoteSaveY);
    Screenshot saved = settled(*screen_, kBook, [&](const Screenshot& s) { return count(s, {kBook.left, text[2].top, kBook.right, text[2].bottom + 8}, note_blue) > 50; });
    EXPECT_GT(count(saved, {kBook.left, text[2].top, kBook.right, text[2].bottom + 8}, note_blue), 50u) << "no note mark";
  });
  step("the notes page shows all 40 characters", [&] {
    const std::size_t shown = seen("library.shown", any_metadata);
    click_header(kBackX);
    ASSERT_TRUE(wait_frontend("library.shown", any_metadata, shown + 1)) << output_tail(output_);
    click(*screen_, kSidebarX, kNotesPageY);
    ASSERT_TRUE(wait_frontend("app.route.committed", route_is("/library/notes"))) << output_tail(output_);
    const Box list{kWindowX + 540, kWindowY + 60, kWindowX + kWindowW - 120, kWindowY + 400};
    auto whole = [&](const Screenshot& s) {
      for (const Box& line : lines(s, list))
        if (shows_whole_note(s, line)) return true;
      return false;
    };
    Screenshot notes = settled(*screen_, list, whole);
    std::string widths;
    for (const Box& line : lines(notes, list)) {
      widths += "\n ";
      for (auto [from, to] : glyph_runs(notes, line)) widths += " " + std::to_string(to - from);
    }
    EXPECT_TRUE(whole(notes)) << "no line shows the 20 groups of the note; run widths per line:" << widths;
  });
  step("read aloud: an English book handed over, a system voice sounds on the first press", [&] {
    // The note's row opens the book at the note.
    const std::size_t opened = seen("reader.open", succeeded);
    const Box list{kWindowX + 540, kWindowY + 60, kWindowX + kWindowW - 120, kWindowY + 400};
    Screenshot notes = screen_->capture();
    std::vector<Box> rows = lines(notes, list);
    ASSERT_FALSE(rows.empty()) << "the notes page is empty";
    click(*screen_, rows.back().left + 40, rows.back().mid_y());
    ASSERT_TRUE(wait_frontend("reader.open", succeeded, opened + 1)) << output_tail(output_);
    before_restart = page();
    // An English book handed over opens in its place.
    hand_over({book("The Lighthouse.txt").string()});
    ASSERT_TRUE(wait_frontend("reader.open", succeeded, opened + 2)) << output_tail(output_);
    page();
    if (!sink_) {
      ADD_FAILURE() << "no private sound server: " << no_sink_;
      return;
    }
    ASSERT_TRUE(sink_->start_recording());
    // The footer shows while the pointer is over it; one press once it is there.
    screen_->move_pointer(kReadAloudPlayX, kReadAloudPlayY - 40);
    const Box footer{kReadAloudPlayX - 60, kReadAloudPlayY - 15, kReadAloudPlayX + 60, kReadAloudPlayY + 15};
    settled(*screen_, footer, [&](const Screenshot& s) { return ink(s, footer, kWhite) > 100; });
    click(*screen_, kReadAloudPlayX, kReadAloudPlayY);
    auto started = wait_frontend("tts.playback.started", any_metadata, 1, kStart);
    double rms = 0;
    for (auto deadline = std::chrono::steady_clock::now() + kStart; started && rms < 100 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(500ms);
      rms = sink_->recorded_rms();
    }
    sink_->stop_recording();
    std::string speech;
    for (const Json& e : log())
      if (e.value("event", "").rfind("tts.", 0) == 0) speech += e.dump().substr(0, 300) + "\n";
    if (!started) {
      ADD_FAILURE() << "no reading after the first press\n" << speech;
      click(*screen_, kWindowX + 747, kWindowY + 170);  // "OK" of the message it shows instead
      return;
    }
    EXPECT_EQ(started->value("mode", ""), "native") << started->dump();
    EXPECT_GE(rms, 100) << sink_->recorded_bytes() << " bytes recorded\n" << speech;
    click(*screen_, kReadAloudPlayX, kReadAloudPlayY);  // pause
  });
  step("restart: the position and the note are there, the shelf still a grid", [&] {
    auto four = [](const Json& m) { return m.value("cards", 0) == 4; };
    const std::size_t shown = seen("library.shown", four), opened = seen("reader.open", succeeded);
    app_.terminate();
    ASSERT_EQ(app_.wait(kStart), 0) << output_tail(output_);
    start();
    ASSERT_TRUE(wait_frontend("library.shown", four, shown + 1, kStart)) << output_tail(output_);
    Screenshot shot = settled(*screen_, kShelf, [](const Screenshot& s) { return cards(s).size() >= 4; });
    EXPECT_TRUE(one_row_of(4, cards(shot))) << describe(cards(shot));
    open_epub_from_shelf(opened);
    if (HasFatalFailure()) return;
    Screenshot again = page();
    EXPECT_LT(differing(before_restart, again, kText), kTurned) << "the book opens elsewhere";
    EXPECT_GT(count(again, kBook, warm), 100u) << "no highlight";
    EXPECT_GT(count(again, kBook, note_blue), 50u) << "no note mark";
  });
}

#endif

}  // namespace
}  // namespace folivox::window_tests
