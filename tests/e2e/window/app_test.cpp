// The program with its own front end (build/folivox, dist/ embedded) in the
// real window: the library comes up under the page's title bar, the front
// end's log lines reach the log files, and SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_APP_PROGRAM

// The default light theme: the page and the library's side bar.
constexpr std::uint32_t kAppPage = 0xffffff, kSideBar = 0xf5f5fa;
constexpr int kSideBarWidth = 240, kBarHeight = 36, kButtonWidth = 46;

struct AppRun {
  std::unique_ptr<testing::TempDir> dir;
  fs::path logs;
  bool ui_ready = false;
  std::optional<int> code;
  Screenshot shot;
  std::vector<Json> log;
  std::string output;
};

std::optional<std::size_t> find(const std::vector<Json>& log, const std::string& source, const std::string& event,
                                 const std::function<bool(const Json&)>& also = [](const Json&) { return true; }) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Json& e = log[i];
    if (e.value("source", "") == source && e.value("event", "") == event && also(e)) return i;
  }
  return std::nullopt;
}

bool is_ready_step(const Json& e) { return e["metadata"].value("stage", "") == "ui.ready"; }

const AppRun& app_run() {
  static std::optional<AppRun> run;
  if (run) return *run;
  run.emplace();
  AppRun& r = *run;
  r.dir = std::make_unique<testing::TempDir>();
  r.logs = make_program_tree(r.dir->path());
  auto env = program_env(r.dir->path());
  env["FOLIVOX_SYSTEM_THEME"] = "light";
  auto screen = Screen::open();
  if (!screen) return r;
  fs::path output = r.dir->path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM}, env, r.dir->path(), output);
  if (app.pid() <= 0) return r;
  r.ui_ready = wait_log_event(r.logs, "app.ui.ready", 1, app);
  r.shot = capture_when(*screen, kWindowX + 600, kWindowY + 400, kAppPage);
  if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
    r.shot.save_png((fs::path(keep) / "app-library.png").string());
  }
  // The front end sends its log about once a second: wait for the ready step.
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline && !find(read_log_dir(r.logs), "frontend", "app.startup.frontend_step_completed", is_ready_step)) {
    std::this_thread::sleep_for(100ms);
  }
  app.terminate();
  r.code = app.wait(kStart);
  r.log = read_log_dir(r.logs);
  r.output = output_tail(output);
  return r;
}

TEST(App, ShowsTheLibraryUnderItsOwnTitleBar) {
  const AppRun& run = app_run();
  ASSERT_TRUE(run.ui_ready) << run.output;
  const Screenshot& shot = run.shot;
  // The splash is gone: the page's own colours show through.
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + 600, kWindowY + 400)), hex_rgb(kAppPage));
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + kSideBarWidth / 2, kWindowY + 400)), hex_rgb(kSideBar));
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + kSideBarWidth + 10, kWindowY + 400)), hex_rgb(kAppPage));
  // The bar lies transparent over the library; only its three buttons draw glyphs.
  auto dark_in = [&](int from, int to, int y_from, int y_to) {
    for (int y = y_from; y < y_to; ++y)
      for (int x = from; x < to; ++x)
        if (!near(shot.at(x, y), kAppPage, 40)) return true;
    return false;
  };
  int right = kWindowX + kWindowW;
  for (int button = 1; button <= 3; ++button) {
    EXPECT_TRUE(dark_in(right - button * kButtonWidth, right - (button - 1) * kButtonWidth, kWindowY, kWindowY + kBarHeight))
        << "button " << button;
  }
  EXPECT_FALSE(dark_in(kWindowX + 400, right - 3 * kButtonWidth, kWindowY, kWindowY + kBarHeight));
}

TEST(App, FrontEndLinesReachTheLogFiles) {
  const AppRun& run = app_run();
  ASSERT_TRUE(run.ui_ready) << run.output;
  EXPECT_TRUE(find(run.log, "frontend", "app.startup.frontend_started"));
  EXPECT_TRUE(find(run.log, "frontend", "app.route.committed",
                   [](const Json& e) { return e["metadata"].value("route", "") == "/library"; }));
  EXPECT_TRUE(find(run.log, "frontend", "app.startup.frontend_step_completed", is_ready_step));
}

TEST(App, SigtermFlushesTheFrontEndThenEndsTheSession) {
  const AppRun& run = app_run();
  ASSERT_TRUE(run.ui_ready) << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
  auto flush = find(run.log, "frontend", "app.shutdown.flush_started");
  auto finished = find(run.log, "native", "app.shutdown.frontend_finished");
  auto ended = find(run.log, "native", "app.session.ended");
  ASSERT_TRUE(flush);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(ended);
  EXPECT_LT(*flush, *finished);
  EXPECT_LT(*finished, *ended);
}

#endif  // FOLIVOX_APP_PROGRAM

}  // namespace
}  // namespace folivox::window_tests
