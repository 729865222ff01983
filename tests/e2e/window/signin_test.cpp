// Desktop sign-in in the real window: the program fixture's page starts it
// against the fake service, the system browser (the host, writing down what
// it was given) gets the authorization page, and the page's callback link
// comes back as a second instance; the account is signed in and the window
// comes forward over whatever covered it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "smoke_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_WINDOW_PROGRAM

// Performs one complete sign-in and lets both tests judge its record. sign_in_run() starts the
// main instance, fetches the authorization page in the browser's place, hands the resulting link
// to a second instance and finally has a third one close the window. Problems on the way go into
// `failure` instead of being asserted, so each test checks that field before it trusts the rest.
struct SignInRun {
  std::unique_ptr<testing::TempDir> dir;
  fs::path logs;
  std::string link;
  // Exit codes of the instance given the link, the one that makes the page close, and the main
  // one. Each stays empty if its process was not started or had not ended within kStart, and then
  // fails a comparison with 0.
  std::optional<int> second_code, closer_code, code;
  Screenshot shot;
  std::vector<Json> log;
  std::string output;
  std::string failure;  // why the run stopped early
};

// Polls for the address the fixture browser writes down. A line counts only once its newline is
// there: getline reaching the end of the file means the address may be half written, so it is read
// again on the next round. None when the program ends or kStart passes first.
std::optional<std::string> wait_opened(const fs::path& file, Process& program) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline && !program.wait(0ms)) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The run is made on the first call and kept for the life of the test process, failed or not, so a
// second test neither repeats it nor waits for it again.
const SignInRun& sign_in_run() {
  static std::optional<SignInRun> run;
  if (run) return *run;
  run.emplace();
  SignInRun& r = *run;
  r.dir = std::make_unique<testing::TempDir>();
  const fs::path root = r.dir->path();
  ServiceProgram setup = service_program(root, {"books"});
  if (!setup.failure.empty()) {
    r.failure = setup.failure;
    return r;
  }
  auto& service = setup.service;
  auto& screen = setup.screen;
  r.logs = setup.logs;
  const fs::path opened = root / "opened.txt";
  fs::create_directories(root / "data" / "applications");
  // Registers the window host as an https handler inside the throw-away data folder, which the
  // program sees as XDG_DATA_HOME; %u is where the address goes. The stream is a temporary, so the
  // file is complete before anything is spawned.
  std::ofstream(root / "data" / "applications" / "fixture-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture Browser\nExec=" << FOLIVOX_WINDOW_HOST
      << " --fixture-open-url " << opened.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fixture-browser.desktop\n";

  const auto& env = setup.env;
  const fs::path output = root / "program.out";
  const fs::path books = root / "books";

  Process main = spawn({FOLIVOX_WINDOW_PROGRAM}, env, books, output);
  auto page = wait_opened(opened, main);
  if (!page) {
    r.failure = "the browser was never asked to open the authorization page";
  } else {
    const std::string origin = service->base_url();
    // Only an address under the fake service's base is requested, with the base cut off to leave
    // the path. Any other becomes the error text, so the failure message shows what was opened.
    auto reply = page->starts_with(origin) ? service->request("GET", page->substr(origin.size()))
                                           : std::expected<testing::HttpReply, std::string>(std::unexpected(*page));
    if (!reply || reply->status != 302) {
      r.failure = "authorization page: " + (reply ? std::to_string(reply->status) : reply.error());
    } else {
      r.link = reply->body;
      // Something else is in front when the browser hands the link back.
      unsigned long cover = screen->cover(0, 0, 1920, 1080, kCover);
      Process second = spawn({FOLIVOX_WINDOW_PROGRAM, r.link}, env, books, output);
      r.second_code = second.wait(kStart);
      auto deadline = std::chrono::steady_clock::now() + kStart;
      auto authenticated = [](const Json& e) {
        // The event name is tested first, so metadata is looked up only in entries of this kind.
        return e.value("event", "") == "auth.state.changed" && e["metadata"].value("nextStatus", "") == "authenticated";
      };
      while (std::chrono::steady_clock::now() < deadline && !main.wait(0ms)) {
        auto log = read_log_dir(r.logs);
        if (std::any_of(log.begin(), log.end(), authenticated)) break;
        std::this_thread::sleep_for(50ms);
      }
      // This has to come before the cover is removed, or the page would be visible without having
      // come forward. If the colour never appears the last capture is still returned, and the
      // pixel checks fail on it.
      r.shot = capture_when(*screen, kProbeX, kProbeY, kPage);
      if (const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS"); keep && *keep) {
        r.shot.save_png((fs::path(keep) / "program-signed-in.png").string());
      }
      screen->remove(cover);
      // A further instance makes the fixture page close its window.
      Process closer = spawn({FOLIVOX_WINDOW_PROGRAM}, env, books, output);
      r.closer_code = closer.wait(kStart);
    }
  }
  // Reached on the failure path too. Waiting before reading the log lets the main instance write
  // its last entries; if it is still running after kStart, its Process kills it on return.
  r.code = main.wait(kStart);
  r.log = read_log_dir(r.logs);
  r.output = output_tail(output);
  return r;
}

std::vector<Json> entries(const std::vector<Json>& log, std::string_view event) {
  std::vector<Json> out;
  for (const Json& e : log) {
    if (e.value("event", "") == event) out.push_back(e);
  }
  return out;
}

TEST(SignIn, TheBrowsersCallbackSignsInThroughASecondInstance) {
  const SignInRun& run = sign_in_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  EXPECT_TRUE(run.link.starts_with("folivox://auth/callback?")) << run.link;
  EXPECT_EQ(run.second_code, 0);

  auto started = entries(run.log, "fixture.sign_in");
  // Has to stop the test on a mismatch, since the next line indexes the first entry.
  ASSERT_EQ(started.size(), 1u) << run.output;
  EXPECT_EQ(started[0]["metadata"]["status"], "authorizing");
  EXPECT_EQ(entries(run.log, "auth.callback.validated").size(), 1u);
  std::vector<std::string> statuses;
  for (const Json& e : entries(run.log, "auth.state.changed")) statuses.push_back(e["metadata"].value("nextStatus", ""));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "authorizing"), statuses.end());
  EXPECT_EQ(statuses.back(), "authenticated") << run.output;

  // Nothing of the link's code reached the log files.
  const std::string query = run.link.substr(run.link.find('?') + 1);
  for (const Json& e : run.log) EXPECT_EQ(e.dump().find(query), std::string::npos) << e.dump();
}

TEST(SignIn, TheWindowComesForwardOverWhatCoveredIt) {
  const SignInRun& run = sign_in_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  EXPECT_EQ(hex_rgb(run.shot.at(kProbeX, kProbeY)), hex_rgb(kPage));
  // A point just outside the window, at (360, 150), must still show the cover; this proves that
  // the cover was up when the shot was taken.
  EXPECT_EQ(hex_rgb(run.shot.at(kWindowX - 10, kWindowY - 10)), hex_rgb(kCover));
  // The hand-over square has index 4, so it is sampled at x = 370 + 30 + 60 * 4 = 640, y = 190.
  EXPECT_EQ(hex_rgb(square(run.shot, kHandoverSquare)), hex_rgb(kPass));
  EXPECT_EQ(run.closer_code, 0);
  EXPECT_EQ(run.code, 0) << run.output;
}

#endif  // FOLIVOX_WINDOW_PROGRAM

}  // namespace
}  // namespace folivox::window_tests
