// Files dropped on the real program's window, under the X display in DISPLAY:
// the program with its fixture front end runs in a throw-away home of its
// own; a drag source carries two books onto its window while the page still
// shows its splash. The fixture page takes the external-files queue when it
// hears the event and its command writes what it took to a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_WINDOW_PROGRAM) && defined(FOLIVOX_WINDOW_HOST)

struct DropRun {
  testing::TempDir dir;
  fs::path books = dir.path() / "books";
  fs::path logs = dir.path() / "state" / "com.corvelle.reader" / "logs";
  fs::path queue = dir.path() / "queue.jsonl";
  fs::path output = dir.path() / "program.out";
  std::vector<std::string> dropped;
  bool shown = false, ui_ready = false;
  std::optional<int> source_code, closer_code, code;
  std::optional<Json> taken;
  Screenshot shot;

  std::string program_output() const { return output_tail(output); }
};

void run_drop(DropRun& run) {
  (void)make_program_tree(run.dir.path(), {"books"});
  for (const char* name : {"A Tale.epub", "notes #1.pdf"}) {
    fs::path file = run.books / name;
    std::ofstream(file) << "book";
    run.dropped.push_back(file.string());
  }
  auto screen = Screen::open();
  ASSERT_TRUE(screen) << "no X display: run under Xvfb (scripts/test does)";
  auto env = program_env(run.dir.path());
  env["FOLIVOX_FIXTURE_QUEUE"] = run.queue.string();
  Process main = spawn({FOLIVOX_WINDOW_PROGRAM}, env, run.books, run.output);
  ASSERT_GT(main.pid(), 0);
  // A first run keeps its splash until it hears of external files; the
  // window comes on its reveal time-out.
  run.shown = wait_log_event(run.logs, "app.window.shown", 1, main);
  ASSERT_TRUE(run.shown) << run.program_output();
  capture_when(*screen, kProbeX, kProbeY, kSplash);

  auto source = drag_files_onto(*screen, run.dropped, kWindowX + 600, kWindowY + 400, env, run.dir.path(), run.output);
  ASSERT_TRUE(source) << run.program_output();
  run.source_code = source->wait(kStart);
  run.taken = wait_entry(run.queue, [](const Json&) { return true; }, kStart, &main);
  run.ui_ready = wait_log_event(run.logs, "app.ui.ready", 1, main);
  screen->move_pointer(10, 10);
  run.shot = capture_when(*screen, kProbeX, kProbeY, kPage);
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    run.shot.save_png((fs::path(keep) / "program-dropped.png").string());
  }

  // A further instance makes the ready page close its window.
  Process closer = spawn({FOLIVOX_WINDOW_PROGRAM}, env, run.books, run.output);
  run.closer_code = closer.wait(kStart);
  run.code = main.wait(kStart);
}

// Runs once, for the first test that asks.
DropRun& dropped() {
  static DropRun run;
  static bool ran = false;
  if (!ran) {
    ran = true;
    run_drop(run);
  }
  return run;
}

TEST(ProgramDrop, DroppedFilesAreQueuedAsOneDropBatch) {
  DropRun& run = dropped();
  ASSERT_TRUE(run.shown);
  EXPECT_EQ(run.source_code, 0);
  ASSERT_TRUE(run.taken) << run.program_output();
  Json expected = {{"batches", Json::array({{{"source", "drop"}, {"paths", run.dropped}}})}};
  EXPECT_EQ(*run.taken, expected);
}

TEST(ProgramDrop, ThePageHearsOfTheDropAndStaysTheApp) {
  DropRun& run = dropped();
  ASSERT_TRUE(run.shown);
  EXPECT_TRUE(run.ui_ready) << run.program_output();
  // Tokens and names reached the page, no paths; WebKit did not open a file.
  EXPECT_EQ(hex_rgb(square(run.shot, kDropSquare)), hex_rgb(kPass));
  EXPECT_EQ(hex_rgb(square(run.shot, kWindowStateSquare)), hex_rgb(kPass));
  EXPECT_EQ(hex_rgb(run.shot.at(kProbeX, kProbeY)), hex_rgb(kPage));
  EXPECT_EQ(run.closer_code, 0);
  EXPECT_EQ(run.code, 0) << run.program_output();
}

#endif

}  // namespace
}  // namespace folivox::window_tests
