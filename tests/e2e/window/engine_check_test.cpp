// The reading engine in the real window: the built front end carries the
// PDF library's worker, character maps and standard fonts, and the engine
// check page (tests/e2e/window/engine-check/) opens the text PDF at the app
// origin with its worker from /vendor/pdfjs/ and draws page 1 in a book
// frame, then opens EPUBs in the document view: a page turned, a link
// clicked, and the hostile books' scripts kept from running; last a comic's
// page order, a 2,000-deep PDF outline, and a PDF page set in its embedded
// font, compared with poppler's drawing of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_ENGINE_PROGRAM

constexpr auto kEngineRun = 300s;

// Where the check page puts its frame: 612 x 792 points at 0.75.
constexpr int kFrameX = kWindowX + 60, kFrameY = kWindowY + 60, kFrameW = 459, kFrameH = 594;

TEST(EngineCheck, TheBuiltFrontEndCarriesThePdfLibraryFiles) {
  const fs::path vendor = fs::path(FOLIVOX_BUILT_FRONTEND) / "vendor" / "pdfjs";
  EXPECT_TRUE(fs::is_regular_file(vendor / "pdf.worker.min.mjs"));
  for (const char* folder : {"cmaps", "standard_fonts"}) {
    EXPECT_TRUE(fs::is_directory(vendor / folder)) << folder;
    EXPECT_FALSE(fs::is_empty(vendor / folder)) << folder;
  }
}

// Where the check page puts the document view, white behind the book.
constexpr int kViewX = kWindowX + 580, kViewY = kWindowY + 60, kViewW = 540, kViewH = 594;

// Where the last check puts the embedded-font page: where the view was, at 0.75.
constexpr int kFontX = kViewX, kFontY = kViewY, kFontW = 459, kFontH = 594;

struct EngineRun {
  std::unique_ptr<testing::TempDir> dir;
  std::optional<Json> outcome;
  // The view's outcomes by event name; the hostile books' in order.
  std::map<std::string, Json> view;
  std::vector<Json> hostile;
  Screenshot shot;
  Screenshot page;
  Screenshot font;
  std::string output;
};

// The program runs the checks one after another; the test looks at the
// window after the PDF page is drawn and once the EPUB shows its link, and
// clicks that link as a hand would.
const EngineRun& engine_run() {
  static std::optional<EngineRun> run;
  if (run) return *run;
  EngineRun& r = run.emplace();
  r.dir = std::make_unique<testing::TempDir>();
  const fs::path logs = make_program_tree(r.dir->path());
  auto env = program_env(r.dir->path());
  env["FOLIVOX_SYSTEM_THEME"] = "light";
  // The library says on the console when it falls back to a main-thread worker.
  env["FOLIVOX_WEBVIEW_CONSOLE"] = "1";
  auto screen = Screen::open();
  if (!screen) return r;
  const fs::path output = r.dir->path() / "program.out";
  Process program = spawn({FOLIVOX_ENGINE_PROGRAM}, env, r.dir->path(), output);
  if (program.pid() <= 0) return r;
  // Every check runs in turn, the hostile books section by section.
  auto deadline = std::chrono::steady_clock::now() + kEngineRun;
  // Answers once event `name` is logged, reading every outcome seen so far.
  auto wait_for = [&](const std::string& name) {
    while (std::chrono::steady_clock::now() < deadline && !program.wait(0ms)) {
      r.hostile.clear();
      for (const auto& entry : read_log_dir(logs)) {
        const std::string event = entry.value("event", "");
        if (event == "engine_check.pdf") r.outcome = entry["metadata"];
        else if (event == "engine_check.hostile") r.hostile.push_back(entry["metadata"]);
        else if (event.starts_with("engine_check.")) r.view[event] = entry["metadata"];
      }
      if (name == "engine_check.pdf" ? r.outcome.has_value() : r.view.contains(name)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS");
  if (wait_for("engine_check.pdf")) {
    r.shot = capture_when(*screen, kFrameX + 2, kFrameY + 2, 0xffffff);
    if (keep && *keep) r.shot.save_png((fs::path(keep) / "engine-check-pdf.png").string());
  }
  if (wait_for("engine_check.link_ready") && r.view["engine_check.link_ready"].contains("x")) {
    r.page = capture_when(*screen, kViewX + 2, kViewY + 2, 0xffffff);
    if (keep && *keep) r.page.save_png((fs::path(keep) / "engine-check-epub.png").string());
    const Json& at = r.view["engine_check.link_ready"];
    screen->move_pointer(kWindowX + at["x"].get<int>(), kWindowY + at["y"].get<int>());
    std::this_thread::sleep_for(200ms);
    screen->button(true);
    screen->button(false);
    screen->move_pointer(10, 10);
  }
  if (wait_for("engine_check.pdf_font")) {
    r.font = capture_when(*screen, kFontX + 2, kFontY + 2, 0xffffff);
    if (keep && *keep) r.font.save_png((fs::path(keep) / "engine-check-pdf-font.png").string());
  }
  wait_for("engine_check.done");
  program.terminate();
  program.wait(kStart);
  r.output = output_tail(output, 1 << 20);
  return r;
}

TEST(EngineCheck, OpensTheTextPdfWithItsWorkerFromTheVendorPath) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.outcome) << run.output;
  const Json& outcome = *run.outcome;
  EXPECT_FALSE(outcome.contains("error")) << outcome.dump();
  EXPECT_EQ(outcome["workers"], Json::array({"/vendor/pdfjs/pdf.worker.min.mjs"})) << outcome.dump();
  EXPECT_EQ(run.output.find("fake worker"), std::string::npos) << run.output;
  EXPECT_EQ(outcome.value("title", ""), "The Quiet Harbour (XMP)");
  EXPECT_TRUE(outcome.value("chapterShown", false)) << outcome.dump();
  // The page's own reading of its canvas: 459 x 594 with text drawn on it.
  ASSERT_TRUE(outcome.contains("canvas")) << outcome.dump();
  EXPECT_EQ(outcome["canvas"][0], kFrameW);
  EXPECT_EQ(outcome["canvas"][1], kFrameH);
  EXPECT_GT(outcome["canvas"][2].get<int>(), 1000) << outcome.dump();
}

// White pixels and dark ones in a box of the screenshot.
std::pair<int, int> white_and_ink(const Screenshot& shot, int x0, int y0, int w, int h) {
  int white = 0, ink = 0;
  for (int y = y0; y < y0 + h; y += 2) {
    for (int x = x0; x < x0 + w; x += 2) {
      std::uint32_t rgb = shot.at(x, y);
      if (near(rgb, 0xffffff, 8)) ++white;
      else if (((rgb >> 16) & 0xFF) < 120 && ((rgb >> 8) & 0xFF) < 120 && (rgb & 0xFF) < 120) ++ink;
    }
  }
  return {white, ink};
}

// What the window shows: the page document's layers must not be clipped away.
TEST(EngineCheck, ShowsPageOneOnScreen) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.outcome) << run.output;
  const Screenshot& shot = run.shot;
  // A white page with dark text on it, inside the blue page around it.
  auto [white, ink] = white_and_ink(shot, kFrameX, kFrameY, kFrameW, kFrameH);
  EXPECT_GT(white, (kFrameW / 2) * (kFrameH / 2) / 2);
  EXPECT_GT(ink, 100);
  EXPECT_TRUE(near(shot.at(kFrameX - 20, kFrameY + 100), kPage));
}

TEST(EngineCheck, OpensAnEpubInTheDocumentViewAndTurnsAPage) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.epub")) << run.output;
  const Json& epub = run.view.at("engine_check.epub");
  EXPECT_FALSE(epub.contains("error")) << epub.dump();
  EXPECT_EQ(epub.value("renderer", ""), "vox-paginator");
  // Sanitised with the policy first: the engine's listeners may run in its frame.
  EXPECT_EQ(epub.value("sandbox", ""), "allow-same-origin allow-scripts");
  ASSERT_TRUE(epub["first"].is_object() && epub["second"].is_object()) << epub.dump();
  EXPECT_EQ(epub["first"]["index"], 0);
  EXPECT_TRUE(epub["first"].value("cfi", "").starts_with("epubcfi(/6/2!")) << epub.dump();
  EXPECT_NE(epub["second"]["cfi"], epub["first"]["cfi"]) << epub.dump();
}

TEST(EngineCheck, AClickedInsideLinkReachesTheViewAndShowsItsTarget) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.link_ready")) << run.output;
  EXPECT_TRUE(run.view.at("engine_check.link_ready").value("inView", false)) << run.view.at("engine_check.link_ready").dump();
  ASSERT_TRUE(run.view.contains("engine_check.link")) << run.output;
  const Json& link = run.view.at("engine_check.link");
  ASSERT_TRUE(link["href"].is_string()) << link.dump();
  EXPECT_TRUE(link["href"].get<std::string>().ends_with("text/notes.xhtml#n1")) << link.dump();
  ASSERT_TRUE(link["after"].is_object()) << link.dump();
  EXPECT_EQ(link["after"]["index"], 3) << link.dump();
}

TEST(EngineCheck, ShowsTheEpubPageOnScreen) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.link_ready")) << run.output;
  auto [white, ink] = white_and_ink(run.page, kViewX, kViewY, kViewW, kViewH);
  EXPECT_GT(white, (kViewW / 2) * (kViewH / 2) / 2);
  EXPECT_GT(ink, 100);
}

// Each section shown and everything in it clicked: the engine takes the
// links over in the frame, and the canary the books' scripts set stays unset.
TEST(EngineCheck, NoScriptOfAHostileBookRuns) {
  const EngineRun& run = engine_run();
  const std::pair<const char*, const char*> books[] = {
      {"epub-hostile.epub", "vox-paginator"},
      {"epub-fxl-hostile.epub", "vox-fxl"},
      {"epub-review-payloads.epub", "vox-paginator"},
      {"mobi6-charset-switch.mobi", "vox-paginator"},
  };
  ASSERT_EQ(run.hostile.size(), std::size(books)) << run.output;
  for (std::size_t i = 0; i < std::size(books); ++i) {
    const Json& book = run.hostile[i];
    SCOPED_TRACE(book.dump());
    EXPECT_EQ(book.value("book", ""), books[i].first);
    EXPECT_FALSE(book.contains("error"));
    EXPECT_EQ(book.value("renderer", ""), books[i].second);
    EXPECT_TRUE(book.value("relocated", false));
    EXPECT_GT(book.value("sections", 0), 0);
    EXPECT_EQ(book["reached"], book["sections"]);
    EXPECT_EQ(book["canary"], Json::array());
    EXPECT_EQ(book["sandboxes"], Json::array({"allow-same-origin allow-scripts"}));
    // Every framed document, links clicked included, is still a book page with the policy first.
    EXPECT_EQ(book["policyFirst"], Json::array({true}));
    EXPECT_EQ(book["leaks"], Json::array());
  }
  EXPECT_EQ(run.hostile[0]["external"], Json::array({"https://example.invalid/page"}));
}

// Entity expansion and runaway nesting would hold the window's only thread
// for minutes; each book ends with its error instead.
TEST(EngineCheck, BooksBuiltToFreezeTheWindowFailWithTheirErrors) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.freeze")) << run.output;
  const Json& books = run.view.at("engine_check.freeze")["books"];
  const std::pair<const char*, const char*> expected[] = {
      {"epub-freeze-entities.epub", "Invalid EPUB: OEBPS/text/laughs.xhtml has entity declarations in its document type"},
      {"epub-freeze-nesting.epub", "Invalid EPUB: OEBPS/text/deep.html nests elements deeper than 1,000 levels"},
      {"fb2-freeze-entities.fb2", "Invalid FB2 document: the document has entity declarations in its document type"},
  };
  ASSERT_EQ(books.size(), std::size(expected)) << books.dump();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(books[i].value("book", ""), expected[i].first) << books[i].dump();
    EXPECT_EQ(books[i]["error"], expected[i].second) << books[i].dump();
  }
}

TEST(EngineCheck, PagesThatLinkToEachOtherShowAndAFragmentItemShowsItsText) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.linked")) << run.output;
  const Json& linked = run.view.at("engine_check.linked");
  EXPECT_FALSE(linked.contains("error")) << linked.dump();
  EXPECT_EQ(linked["relocated"], Json::array({0, 1, 2})) << linked.dump();
  EXPECT_EQ(linked["fragmentIndex"], 1) << linked.dump();
  EXPECT_TRUE(linked.value("fragmentShown", false)) << linked.dump();
}

TEST(EngineCheck, ShowsAComicsNumberedPagesInNumberOrder) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.comic")) << run.output;
  const Json& comic = run.view.at("engine_check.comic");
  EXPECT_EQ(comic["shown"], Json::array({"page1.png", "page2.jpg"})) << comic.dump();
}

// WebKit's worker hands the outline over, Chromium's cannot: either way the
// book opens, with at most 64 levels of it.
TEST(EngineCheck, OpensAPdfWithA2000DeepOutlineAndKeepsAtMost64Levels) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.pdf_outline")) << run.output;
  const Json& outline = run.view.at("engine_check.pdf_outline");
  ASSERT_FALSE(outline.contains("error")) << outline.dump();
  EXPECT_EQ(outline["pages"], 2);
  EXPECT_LE(outline["depth"].get<int>(), 64) << outline.dump();
}

constexpr int kDark = 128;

bool dark(std::uint32_t rgb) {
  return 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF) < kDark;
}

// Page 1 of `pdf` drawn by poppler at exactly width x height: its share of dark pixels.
std::optional<double> poppler_dark_share(const fs::path& pdf, int width, int height) {
#ifdef FOLIVOX_PDFTOPPM
  testing::TempDir dir;
  const fs::path out = dir.path() / "page";
  Process tool = spawn({FOLIVOX_PDFTOPPM, "-f", "1", "-l", "1", "-gray", "-singlefile", "-scale-to-x", std::to_string(width),
                        "-scale-to-y", std::to_string(height), pdf.string(), out.string()},
                       {}, dir.path(), dir.path() / "pdftoppm.out");
  if (tool.wait(kStart) != 0) return std::nullopt;
  std::ifstream in(out.string() + ".pgm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P5" || w != width || h != height || max != 255) return std::nullopt;
  std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h);
  if (!in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()))) return std::nullopt;
  return static_cast<double>(std::count_if(grey.begin(), grey.end(), [](unsigned char g) { return g < kDark; })) /
         static_cast<double>(grey.size());
#else
  (void)pdf, (void)width, (void)height;
  return std::nullopt;
#endif
}

// Missing glyphs (empty boxes, a fallback face, nothing) move the page's ink far from poppler's.
TEST(EngineCheck, DrawsAnEmbeddedFontPdfPageWithTheInkPopplerDraws) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.view.contains("engine_check.pdf_font")) << run.output;
  const Json& font = run.view.at("engine_check.pdf_font");
  ASSERT_FALSE(font.contains("error")) << font.dump();
  ASSERT_EQ(font["canvas"], Json::array({kFontW, kFontH})) << font.dump();
  const auto reference = poppler_dark_share(fs::path(FOLIVOX_ENGINE_SITE) / "engine-check" / "embedded-font.pdf", kFontW, kFontH);
  ASSERT_TRUE(reference) << "pdftoppm (poppler-utils) did not draw the page";
  ASSERT_GT(*reference, 0.05);
  const double canvas = font["dark"].get<double>();
  EXPECT_NEAR(canvas, *reference, 0.2 * *reference);

  // And what the window shows of it.
  int count = 0;
  for (int y = kFontY; y < kFontY + kFontH; ++y) {
    for (int x = kFontX; x < kFontX + kFontW; ++x) count += dark(run.font.at(x, y)) ? 1 : 0;
  }
  const double screen = static_cast<double>(count) / (kFontW * kFontH);
  EXPECT_NEAR(screen, *reference, 0.2 * *reference) << "canvas " << canvas;
}

#endif

}  // namespace
}  // namespace folivox::window_tests
