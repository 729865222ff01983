// The PDF engine in the real window: the built front end carries the PDF
// library's worker, character maps and standard fonts, and the engine check
// page (tests/e2e/window/engine-check/) opens the text PDF at the app origin
// with its worker from /vendor/pdfjs/ and draws page 1 in a book frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_ENGINE_PROGRAM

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

struct EngineRun {
  std::unique_ptr<testing::TempDir> dir;
  std::optional<Json> outcome;
  Screenshot shot;
  std::string output;
};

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
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  while (!r.outcome && std::chrono::steady_clock::now() < deadline && !program.wait(0ms)) {
    for (const auto& entry : read_log_dir(logs)) {
      if (entry.value("event", "") == "engine_check.pdf") r.outcome = entry["metadata"];
    }
    std::this_thread::sleep_for(100ms);
  }
  r.shot = capture_when(*screen, kFrameX + 2, kFrameY + 2, 0xffffff);
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    r.shot.save_png((fs::path(keep) / "engine-check-pdf.png").string());
  }
  ::kill(program.pid(), SIGTERM);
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

// What the window shows: the page document's layers must not be clipped away.
TEST(EngineCheck, ShowsPageOneOnScreen) {
  const EngineRun& run = engine_run();
  ASSERT_TRUE(run.outcome) << run.output;
  const Screenshot& shot = run.shot;
  // A white page with dark text on it, inside the blue page around it.
  int white = 0, ink = 0;
  for (int y = kFrameY; y < kFrameY + kFrameH; y += 2) {
    for (int x = kFrameX; x < kFrameX + kFrameW; x += 2) {
      std::uint32_t rgb = shot.at(x, y);
      if (near(rgb, 0xffffff, 8)) ++white;
      else if (((rgb >> 16) & 0xFF) < 120 && ((rgb >> 8) & 0xFF) < 120 && (rgb & 0xFF) < 120) ++ink;
    }
  }
  EXPECT_GT(white, (kFrameW / 2) * (kFrameH / 2) / 2);
  EXPECT_GT(ink, 100);
  EXPECT_TRUE(near(shot.at(kFrameX - 20, kFrameY + 100), kPage));
}

#endif

}  // namespace
}  // namespace folivox::window_tests
