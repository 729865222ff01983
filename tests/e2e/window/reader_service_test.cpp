// The program's own front end in the real window against the fake service,
// started with a book on its command line; the reader check's page driver
// acts through the page's controls and logs what it sees ("check.*"). Whole-
// book translation puts the service's text under the first paragraph, and
// the stored text comes back after a reload through the section injection
// (WebKit's serialiser, the frame still trusted). The assistant streams an
// answer with its citation, and a source clicked under it opens in the
// same window while the route changes.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_READER_PROGRAM) && defined(FOLIVOX_READER_BOOKS)

// The French book's first paragraph (reader-check/build-site.ts).
constexpr const char* kFirstParagraph = "Le gardien du phare monte chaque soir les marches de pierre.";

// The reader check program in `mode` with `book` (from the check's books)
// on its command line, on a fresh profile against a fresh fake service.
struct CheckRun {
  CheckRun(const char* mode, const char* book) : setup(service_program(dir.path(), {"books"})) {
    if (!setup.failure.empty()) return;
    const fs::path books = dir.path() / "books";
    const fs::path copy = books / book;
    fs::copy_file(fs::path(FOLIVOX_READER_BOOKS) / book, copy);
    setup.env["FOLIVOX_FIXTURE_MODE"] = mode;
    // The page's console goes to the output, which failures show.
    setup.env["FOLIVOX_WEBVIEW_CONSOLE"] = "1";
    output = dir.path() / "app.out";
    app = spawn({FOLIVOX_READER_PROGRAM, copy.string()}, setup.env, books, output);
  }
  testing::TempDir dir;
  ServiceProgram setup;
  fs::path output;
  Process app;
};

std::optional<Json> wait_step(CheckRun& run, std::string_view step, std::string& failure) {
  return wait_check_step(run.setup.logs, run.app, step, failure);
}

// Whether a front-end entry of `event` matching `match` arrives within kSteps.
bool wait_frontend(CheckRun& run, std::string_view event, const std::function<bool(const Json&)>& match) {
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  for (;;) {
    for (const Json& m : frontend_entries(run.setup.logs, event)) {
      if (match(m)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline || run.app.wait(0ms)) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// The book's part of the window, below the bars' band and above the footer's.
constexpr int kTop = kWindowY + 90, kBottom = kWindowY + kWindowH - 90;
constexpr int kLeft = kWindowX + 20, kRight = kWindowX + kWindowW - 20;
// A few lines of text ink thousands of pixels; a cursor, a few.
constexpr std::size_t kText = 2000;

// Pixels of the book area unlike its top-left corner.
std::size_t inked(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) count += !near(shot.at(x, y), shot.at(kLeft, kTop), 40);
  return count;
}

// The window once it shows text and two captures 300 ms apart agree: WebKit
// paints a while after the page's DOM has changed.
Screenshot settled_page(Screen& screen) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  Screenshot shot = screen.capture();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    Screenshot next = screen.capture();
    if (inked(next) > kText && inked(next) == inked(shot)) return next;
    shot = std::move(next);
  }
  return shot;
}

void stop(CheckRun& run) {
  run.app.terminate();
  EXPECT_EQ(run.app.wait(kStart), 0) << output_tail(run.output);
}

// The translation of the first paragraph: "<TARGET>:" before its text, as
// the fake translates, in a frame that still runs with the page's origin.
void expect_first_paragraph_translated(const Json& shown) {
  const std::string text = shown.value("shown", "");
  const std::size_t colon = text.find(':');
  ASSERT_NE(colon, std::string::npos) << shown.dump();
  EXPECT_EQ(text.substr(colon + 1), kFirstParagraph) << shown.dump();
  EXPECT_NE(text.substr(0, colon), "FR") << shown.dump();
  EXPECT_NE(shown.value("original", "").find(kFirstParagraph), std::string::npos) << shown.dump();
  EXPECT_NE(shown.value("sandbox", "").find("allow-same-origin"), std::string::npos) << shown.dump();
}

// How many paragraphs the page sent for translation held the first one's text.
std::size_t first_paragraph_requests(const testing::FakeService& service) {
  auto requests = service.requests();
  if (!requests) return 0;
  std::size_t count = 0;
  for (const Json& r : *requests) {
    if (r.value("path", "") != "/api/translate/book/v1/translate") continue;
    Json body = Json::parse(r.value("body", ""), nullptr, false);
    if (!body.is_object() || !body["paragraphs"].is_array()) continue;
    for (const Json& p : body["paragraphs"]) {
      count += p.is_object() && p.value("text", "").find(kFirstParagraph) != std::string::npos;
    }
  }
  return count;
}

TEST(ProgramServiceReader, WholeBookTranslationShowsUnderTheFirstParagraphAndAgainAfterAReload) {
  CheckRun run("translation", "french.epub");
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  ASSERT_GT(run.app.pid(), 0);
  std::string failure;

  auto translated = wait_step(run, "translated", failure);
  ASSERT_TRUE(translated) << failure << "\n" << output_tail(run.output);
  expect_first_paragraph_translated(*translated);
  // The book went to the service before its paragraphs: the upload binds its file.
  auto requests = run.setup.service->requests();
  ASSERT_TRUE(requests) << requests.error();
  bool checked = false;
  for (const Json& r : *requests) checked |= r.value("path", "") == "/api/bookshelves/books/brief";
  EXPECT_TRUE(checked);

  auto again = wait_step(run, "translated_after_reload", failure);
  ASSERT_TRUE(again) << failure << "\n" << output_tail(run.output);
  expect_first_paragraph_translated(*again);
  // Shown from the stored answer: the paragraph was sent once, before the reload.
  EXPECT_EQ(first_paragraph_requests(*run.setup.service), 1u);
  // The reloaded page's start reaches the log with its next batch.
  auto starts = [&] { return frontend_entries(run.setup.logs, "app.startup.frontend_started").size(); };
  for (auto deadline = std::chrono::steady_clock::now() + 20s; starts() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(starts(), 2u);

  // The page shows it: the book's part of the window holds text once painted.
  run.setup.screen->move_pointer(10, 10);
  Screenshot shot = settled_page(*run.setup.screen);
  keep_artifact(shot, "translation-after-reload.png");
  EXPECT_GT(inked(shot), kText);
  stop(run);
}

TEST(ProgramServiceReader, TheAssistantStreamsACitedAnswerAndASourceOpensInTheSameWindow) {
  CheckRun run("assistant", "paged.epub");
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  ASSERT_GT(run.app.pid(), 0);
  std::string failure;

  auto answered = wait_step(run, "answered", failure);
  ASSERT_TRUE(answered) << failure << "\n" << output_tail(run.output);
  // The split marker and the repeated id both became citation 1; the unknown one went.
  EXPECT_EQ((*answered)["citations"], Json::array({"1", "1"})) << answered->dump();
  const std::string text = answered->value("answer", "");
  EXPECT_NE(text.find("The keeper climbs"), std::string::npos) << text;
  EXPECT_EQ(text.find("zz99"), std::string::npos) << text;
  EXPECT_EQ(text.find('['), std::string::npos) << text;
  auto requests = run.setup.service->requests();
  ASSERT_TRUE(requests) << requests.error();
  std::optional<Json> chat;
  for (const Json& r : *requests) {
    if (r.value("method", "") == "POST" && r.value("path", "") == "/api/reading/chats") chat = r;
  }
  ASSERT_TRUE(chat) << requests->dump();
  EXPECT_EQ((*chat)["headers"].value("accept", ""), "text/event-stream") << chat->dump();

  auto clicked = wait_step(run, "source_clicked", failure);
  ASSERT_TRUE(clicked) << failure << "\n" << output_tail(run.output);
  Screen& screen = *run.setup.screen;
  auto opened = wait_step(run, "source_opened", failure);
  ASSERT_TRUE(opened) << failure << "\n" << output_tail(run.output);
  EXPECT_TRUE(opened->value("samePage", false)) << opened->dump();
  EXPECT_EQ(opened->value("route", ""), "/reader") << opened->dump();
  EXPECT_EQ(opened->value("citedId", ""), "ab12") << opened->dump();
  // A source not yet located carries no cfi; the view then searches for it.
  const std::string cfi = opened->value("cfi", "");
  EXPECT_TRUE(cfi.empty() || cfi.rfind("epubcfi(", 0) == 0) << opened->dump();
  keep_artifact(settled_page(screen), "assistant-source-opened.png");

  // One window and one page life: the route changed inside it. The
  // front end's entries reach the log in batches.
  EXPECT_TRUE(wait_frontend(run, "reader.citation.open", [](const Json&) { return true; }));
  std::size_t windows = 0;
  for (const Json& e : read_log_dir(run.setup.logs)) {
    windows += e.value("event", "") == "app.startup.step_completed" && e["metadata"].value("stage", "") == "window.build";
  }
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(frontend_entries(run.setup.logs, "app.startup.frontend_started").size(), 1u);
  stop(run);
}

// A page rectangle from the driver, on the screen.
struct Box {
  int left, top, right, bottom;
};
Box screen_box(const Json& b) {
  return {kWindowX + b.value("left", 0), kWindowY + b.value("top", 0), kWindowX + b.value("right", 0), kWindowY + b.value("bottom", 0)};
}

// Pixels inside `box` unlike its top-left corner.
std::size_t inked_in(const Screenshot& shot, Box box) {
  std::size_t count = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) count += !near(shot.at(x, y), shot.at(box.left, box.top), 40);
  return count;
}

TEST(ProgramServiceReader, AContentsJumpBesideTheOpenPanelShowsTheTargetAtOnceAndWhole) {
  CheckRun run("jump", "paged.epub");
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  ASSERT_GT(run.app.pid(), 0);
  std::string failure;
  Screen& screen = *run.setup.screen;

  auto open = wait_step(run, "panel_open", failure);
  ASSERT_TRUE(open) << failure << "\n" << output_tail(run.output);
  const Box panel = screen_box((*open)["panel"]);
  // Mid-chapter, beside the panel: the page the jump leaves.
  const Box book{panel.right + 20, kTop, kRight, kBottom};
  Screenshot before = settled_page(screen);
  keep_artifact(before, "jump-before.png");
  screen.move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
  screen.press_key_under_pointer(XK_F8);

  auto jumped = wait_step(run, "jumped", failure);
  ASSERT_TRUE(jumped) << failure << "\n" << output_tail(run.output);
  const Box heading = screen_box((*jumped)["heading"]);
  const Box container = screen_box((*jumped)["container"]);
  // The chapter's heading lies whole inside the book's box, right of the panel.
  EXPECT_GE(heading.left, panel.right) << jumped->dump();
  EXPECT_GE(heading.left, container.left) << jumped->dump();
  EXPECT_LE(heading.right, container.right) << jumped->dump();

  Screenshot after = settled_page(screen);
  keep_artifact(after, "jump-after.png");
  // The window shows the new place: another page beside the panel, with the
  // heading's ink where the page says it is.
  EXPECT_GE(differing_pixels(before, after, book.left, book.top, book.right, book.bottom), kText);
  EXPECT_GT(inked_in(after, heading), 200u) << jumped->dump();
  stop(run);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
