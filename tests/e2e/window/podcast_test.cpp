// An AI podcast in the real program against the fake service: the library
// announces a ready podcast, its toast's "Play" opens the player, and the
// player goes through both WAV segments to the end by itself (the page's
// log shows each segment reached), into a private PulseAudio null sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pulse_sink.h"
#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_APP_PROGRAM)

int brightness(std::uint32_t rgb) { return static_cast<int>(((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)); }

// The ready toast, dark with a white "Play", at the top right of the shelf
// (the window's size is fixed); the shelf's own "Add" is just below it.
constexpr int kToastX = kWindowX + 1048, kToastY = kWindowY + 25;
constexpr int kPlayX = kWindowX + 1073, kPlayY = kWindowY + 47;
bool toast_shown(const Screenshot& shot) {
  return brightness(shot.at(kToastX, kToastY)) < 300 && brightness(shot.at(kPlayX, kPlayY)) > 700;
}

TEST(ProgramPodcast, TheReadyToastsPlayRunsATwoSegmentPodcastToItsEndWithoutFurtherInput) {
  auto [sink, why] = PulseSink::start();
  if (!sink) GTEST_SKIP() << "no private sound server: " << why;
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  sink->give_to(setup.env);
  ASSERT_TRUE(setup.service->set_scenario({{"rules", Json::array({
      {{"method", "GET"}, {"path", "/api/configs"}, {"body", {{"code", 0}, {"data", {{"podcast", {{"enabled", true}, {"supportedLanguages", {"en"}}}}}}}}},
  })}}));
  // Finished, with two WAV segments of 1.5 s; the monitor sees it become playable.
  auto seeded = setup.service->request("POST", "/__fake/podcasts/seed", Json({{"podcasts", Json::array({{
      {"podcastId", "pod-window"}, {"bookId", "b-window"}, {"title", "Window Podcast"}, {"active", true},
      {"statuses", Json::array({{{"state", "PLAYABLE_GENERATING"}}})}, {"segmentCount", 2}, {"segmentMs", 1500},
  }})}}).dump());
  ASSERT_TRUE(seeded && seeded->status == 200) << (seeded ? seeded->body : seeded.error());
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM}, setup.env, dir.path() / "books", output);
  ASSERT_TRUE(wait_log_event(setup.logs, "app.ui.ready", 1, app)) << output_tail(output);
  Screen& screen = *setup.screen;

  Screenshot shot = screen.capture();
  for (auto deadline = std::chrono::steady_clock::now() + kSteps; !toast_shown(shot) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    shot = screen.capture();
  }
  keep_artifact(shot, "podcast-ready-toast.png");
  ASSERT_TRUE(toast_shown(shot)) << output_tail(output);
  ASSERT_TRUE(sink->start_recording());
  click(screen, kPlayX, kPlayY);

  // Both segments, then the end, with no other input; the log comes in batches.
  std::vector<Json> reached, ended;
  for (auto deadline = std::chrono::steady_clock::now() + kSteps; ended.empty() && std::chrono::steady_clock::now() < deadline && !app.wait(0ms);) {
    std::this_thread::sleep_for(200ms);
    ended = frontend_entries(setup.logs, "podcast.playback.ended");
  }
  keep_artifact(screen.capture(), "podcast-player-ended.png");
  sink->stop_recording();
  reached = frontend_entries(setup.logs, "podcast.segment.playing");
  ASSERT_EQ(reached.size(), 2u) << Json(reached).dump() << output_tail(output);
  EXPECT_EQ(reached[0].value("segment", -1), 0) << Json(reached).dump();
  EXPECT_EQ(reached[1].value("segment", -1), 1) << Json(reached).dump();
  EXPECT_EQ(reached[1].value("podcastId", ""), "pod-window");
  ASSERT_EQ(ended.size(), 1u) << output_tail(output);
  // the segments' tones reached the sound server
  EXPECT_GE(sink->recorded_rms(), 100) << sink->recorded_bytes() << " bytes recorded";

  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
