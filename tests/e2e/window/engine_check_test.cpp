// The PDF engine in the real window: the built front end carries the PDF
// library's worker, character maps and standard fonts, and the engine check
// page (tests/e2e/window/engine-check/) opens the text PDF at the app origin
// with its worker from /vendor/pdfjs/ and draws page 1 in a book frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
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

TEST(EngineCheck, OpensTheTextPdfWithItsWorkerAndDrawsPageOne) {
  testing::TempDir dir;
  const fs::path logs = make_program_tree(dir.path());
  auto env = program_env(dir.path());
  env["FOLIVOX_SYSTEM_THEME"] = "light";
  // The library says on the console when it falls back to a main-thread worker.
  env["FOLIVOX_WEBVIEW_CONSOLE"] = "1";
  auto screen = Screen::open();
  ASSERT_TRUE(screen) << "no display";
  const fs::path output = dir.path() / "program.out";
  Process program = spawn({FOLIVOX_ENGINE_PROGRAM}, env, dir.path(), output);
  ASSERT_GT(program.pid(), 0);

  std::optional<Json> outcome;
  auto deadline = std::chrono::steady_clock::now() + kSteps;
  while (!outcome && std::chrono::steady_clock::now() < deadline && !program.wait(0ms)) {
    for (const auto& entry : read_log_dir(logs)) {
      if (entry.value("event", "") == "engine_check.pdf") outcome = entry["metadata"];
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(outcome) << output_tail(output);
  EXPECT_FALSE(outcome->contains("error")) << outcome->dump();
  EXPECT_EQ((*outcome)["workers"], Json::array({"/vendor/pdfjs/pdf.worker.min.mjs"})) << outcome->dump();
  EXPECT_EQ(outcome->value("title", ""), "The Quiet Harbour (XMP)");
  EXPECT_NE(outcome->value("text", "").find("Chapter 1"), std::string::npos) << outcome->dump();

  Screenshot shot = capture_when(*screen, kFrameX + 2, kFrameY + 2, 0xffffff);
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    shot.save_png((fs::path(keep) / "engine-check-pdf.png").string());
  }
  // Page 1: a white page with dark text on it, inside the blue page around it.
  int white = 0, ink = 0;
  for (int y = kFrameY; y < kFrameY + kFrameH; y += 2) {
    for (int x = kFrameX; x < kFrameX + kFrameW; x += 2) {
      std::uint32_t rgb = shot.at(x, y);
      if (near(rgb, 0xffffff, 8)) ++white;
      else if (((rgb >> 16) & 0xFF) < 120 && ((rgb >> 8) & 0xFF) < 120 && (rgb & 0xFF) < 120) ++ink;
    }
  }
  const int samples = (kFrameW / 2) * (kFrameH / 2);
  EXPECT_GT(white, samples / 2);
  EXPECT_GT(ink, 100);
  EXPECT_TRUE(near(shot.at(kFrameX - 20, kFrameY + 100), kPage));

  ::kill(program.pid(), SIGTERM);
  program.wait(kStart);
  const std::string console = output_tail(output, 1 << 20);
  EXPECT_EQ(console.find("fake worker"), std::string::npos) << console;
}

#endif

}  // namespace
}  // namespace folivox::window_tests
