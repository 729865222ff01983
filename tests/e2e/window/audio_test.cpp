// Real-window test of sound in the web view: with the main window's browser
// arguments (no gesture needed for autoplay) the fixture page plays a
// generated WAV from a data URL without any user input, as read-aloud does,
// and lists the platform's speech voices. One run of the fixture host in the
// "audio" mode.
#include <gtest/gtest.h>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

constexpr auto kAudioRun = 60s;

struct AudioRun {
  testing::TempDir dir;
  std::string failure;
  Json played;
  Json voices;
  std::string output;
};

AudioRun& audio_run() {
  static std::optional<AudioRun> run;
  if (run) return *run;
  AudioRun& r = run.emplace();
  auto screen = Screen::open();
  if (!screen) {
    r.failure = "no X display";
    return r;
  }
  const fs::path root = r.dir.path();
  make_program_tree(root);
  const fs::path log = root / "host.jsonl";
  const fs::path output = root / "host.out";
  auto env = program_env(root);
  env.erase("FOLIVOX_BACKEND");
  env["FOLIVOX_FIXTURE_LOG"] = log.string();
  env["FOLIVOX_FIXTURE_MODE"] = "audio";
  env["FOLIVOX_FIXTURE_STATE"] = (root / "state").string();
  env["FOLIVOX_FIXTURE_IDENTIFIER"] = "com.corvelle.reader.audio";
  // A sound server given to the test (a private null sink) is the page's too.
  if (const char* pulse = std::getenv("PULSE_SERVER")) env["PULSE_SERVER"] = pulse;
  Process host = spawn({FOLIVOX_WINDOW_HOST}, env, root, output);
  if (!wait_entry(log, step_is("audio_voices"), kAudioRun, &host)) r.failure = "the page never listed its voices";
  for (const auto& entry : read_log(log)) {
    if (entry.value("step", "") == "audio_played") r.played = entry;
    if (entry.value("step", "") == "audio_voices") r.voices = entry;
  }
  host.terminate();
  (void)host.wait(kStart);
  r.output = output_tail(output);
  return r;
}

TEST(RealWindowAudio, AGeneratedWavPlaysToItsEndWithoutAGesture) {
  AudioRun& run = audio_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  ASSERT_TRUE(run.played.is_object()) << run.output;
  const Json& detail = run.played["detail"];
  EXPECT_EQ(detail.value("play", Json()).dump(), "\"ok\"") << run.played.dump();
  EXPECT_GT(detail.value("currentTime", 0.0), 0.0) << run.played.dump();
  EXPECT_TRUE(detail["endedAfterMs"].is_number()) << run.played.dump();
  EXPECT_EQ(run.played.value("ok", false), true) << run.played.dump();
}

TEST(RealWindowAudio, ThePlatformVoicesAreListed) {
  AudioRun& run = audio_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  ASSERT_TRUE(run.voices.is_object()) << run.output;
  const Json& detail = run.voices["detail"];
  EXPECT_EQ(detail.value("synthesis", ""), "object") << run.voices.dump();
  ASSERT_TRUE(detail["voices"].is_array()) << run.voices.dump();
  // What the platform offers differs by machine; the list is logged for the record.
  std::printf("[audio] speech voices: %s\n", detail["voices"].dump().c_str());
}

}  // namespace
}  // namespace folivox::window_tests
