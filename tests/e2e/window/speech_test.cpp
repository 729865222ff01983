// Read-aloud and recording in the real program. With the test bundle and its
// speech endpoints on the fake service's host, play in the reader's panel
// reads the book into a private PulseAudio null sink; without a speech
// identity (the program's own front end) a built-in voice does, and a book
// no built-in voice can read ends in a message. Recording a clone voice with
// no input device shows the missing-microphone error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "pulse_sink.h"
#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_SPEECH_PROGRAM) && defined(FOLIVOX_WINDOW_BOOKS)

// Waits until the program's log in `dir` holds a front-end entry of `event`
// whose metadata matches, or the program has ended, or `timeout` has passed.
std::optional<Json> wait_frontend(const fs::path& dir, std::string_view event, const std::function<bool(const Json&)>& match,
                                  Process& app, std::chrono::milliseconds timeout = kSteps) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const Json& e : read_log_dir(dir)) {
      if (frontend_event(e, event) && match(e["metadata"])) return e;
    }
    if (std::chrono::steady_clock::now() >= deadline || app.wait(0ms)) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

auto any_metadata = [](const Json&) { return true; };

// The position of each front-end event named in `names` in the log (npos: absent).
std::vector<std::size_t> positions(const std::vector<Json>& log, const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const auto& name : names) {
    auto at = std::find_if(log.begin(), log.end(), [&](const Json& e) { return frontend_event(e, name); });
    out.push_back(at == log.end() ? std::string::npos : static_cast<std::size_t>(at - log.begin()));
  }
  return out;
}

std::string speech_lines(const std::vector<Json>& log) {
  std::string out;
  for (const Json& e : log) {
    if (e.value("event", "").rfind("tts.", 0) == 0 || e.value("level", "") == "error") out += e.dump() + "\n";
  }
  return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
}

// The book's part of the window, between the bars.
constexpr int kTop = kWindowY + 90, kBottom = kWindowY + 560;
constexpr int kLeft = kWindowX + 20, kRight = kWindowX + kWindowW - 20;

std::size_t differing(const Screenshot& a, const Screenshot& b) { return differing_pixels(a, b, kLeft, kTop, kRight, kBottom); }

// The word highlight's pixels (a light blue over the page) and their middle.
std::tuple<std::size_t, int, int> highlight(const Screenshot& shot) {
  std::size_t count = 0;
  long sx = 0, sy = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) {
      const std::uint32_t p = shot.at(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (b > 200 && b > r + 25 && b > g + 15 && r > 120) {
        ++count;
        sx += x;
        sy += y;
      }
    }
  if (count == 0) return {0, 0, 0};
  return {count, static_cast<int>(sx / static_cast<long>(count)), static_cast<int>(sy / static_cast<long>(count))};
}

// The book opened from the command line in the program with the test
// bundle, its sound going to `sink` and its speech endpoints (the China
// market's probe) on the fake service's host.
struct SpeechProgram {
  SpeechProgram() : setup(service_program(dir.path(), {"books"})) {}
  testing::TempDir dir;
  ServiceProgram setup;
  fs::path output;
  Process app;
};

void start_reader(SpeechProgram& run, const PulseSink& sink) {
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  sink.give_to(run.setup.env);
  // Token answers without CORS headers: the shell's allow-list is what lets them through.
  auto no_cors = run.setup.service->request("POST", "/__fake/tts", R"({"tokenCors":false})");
  ASSERT_TRUE(no_cors && no_cors->status == 200);
  run.setup.env["FOLIVOX_SERVICE_MARKET"] = "cn";
  run.setup.env["FOLIVOX_SERVICE_BASE_CN"] = run.setup.service->base_url();
  const fs::path book = run.dir.path() / "books" / "Window Book.epub";
  fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / "epub2.epub", book);
  run.output = run.dir.path() / "app.out";
  run.app = spawn({FOLIVOX_SPEECH_PROGRAM, book.string()}, run.setup.env, run.dir.path() / "books", run.output);
  ASSERT_GT(run.app.pid(), 0);
  auto opened = [](const Json& m) { return m.value("status", "") == "succeeded"; };
  ASSERT_TRUE(wait_frontend(run.setup.logs, "reader.open", opened, run.app)) << output_tail(run.output);
}

TEST(ProgramSpeech, PlayInTheReadAloudPanelReadsTheBookIntoTheSoundServer) {
  auto [sink, why] = PulseSink::start();
  if (!sink) GTEST_SKIP() << "no private sound server: " << why;
  SpeechProgram run;
  start_reader(run, *sink);
  if (HasFatalFailure()) return;
  const fs::path& logs = run.setup.logs;
  Screen& screen = *run.setup.screen;
  ASSERT_TRUE(sink->start_recording());

  // The panel opens silently; a click on play starts reading. The log comes
  // in batches, so a click that found no panel yet is repeated only after a wait.
  std::optional<Json> started;
  for (int attempt = 0; attempt < 6 && !started; ++attempt) {
    click(screen, kReadAloudPlayX, kReadAloudPlayY);
    started = wait_frontend(logs, "tts.playback.started", any_metadata, run.app, 15s);
  }
  ASSERT_TRUE(started) << speech_lines(read_log_dir(logs)) << output_tail(run.output);
  EXPECT_EQ(started->at("metadata").value("mode", ""), "websocket") << started->dump();
  ASSERT_TRUE(wait_frontend(logs, "tts.audio.first_sentence_loaded", any_metadata, run.app))
      << speech_lines(read_log_dir(logs));

  // The sink's monitor carries the synthesised sentences: not silence.
  double rms = 0;
  for (auto deadline = std::chrono::steady_clock::now() + kStart; rms < 100 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(500ms);
    rms = sink->recorded_rms();
  }
  sink->stop_recording();
  EXPECT_GE(rms, 100) << sink->recorded_bytes() << " bytes recorded\n" << sink->daemon_output();

  // The word highlight moves on while reading; after pause the page holds
  // still and the sink is silent.
  Screenshot reading = screen.capture();
  std::this_thread::sleep_for(2s);
  Screenshot later = screen.capture();
  keep_artifact(reading, "speech-reading.png");
  keep_artifact(later, "speech-reading-later.png");
  const auto [mark, mark_x, mark_y] = highlight(reading);
  const auto [later_mark, later_x, later_y] = highlight(later);
  EXPECT_GT(mark, 50u) << "no word highlight while reading";
  EXPECT_GT(later_mark, 50u) << "no word highlight while reading";
  EXPECT_TRUE(std::abs(mark_x - later_x) > 5 || std::abs(mark_y - later_y) > 5)
      << "the highlight stayed at " << mark_x << "," << mark_y;
  click(screen, kReadAloudPlayX, kReadAloudPlayY);
  Screenshot paused = screen.capture();
  for (auto deadline = std::chrono::steady_clock::now() + kStart; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1s);
    Screenshot next = screen.capture();
    const bool still = differing(paused, next) == 0;
    paused = std::move(next);
    if (still) break;
  }
  ASSERT_TRUE(sink->start_recording("paused"));
  std::this_thread::sleep_for(2s);
  Screenshot paused_later = screen.capture();
  sink->stop_recording();
  EXPECT_EQ(differing(paused, paused_later), 0u) << "the page changes while paused";
  EXPECT_GT(sink->recorded_bytes(), 0u);
  EXPECT_LT(sink->recorded_rms(), 10) << "sound while paused";

  const std::vector<Json> log = read_log_dir(logs);
  const auto order = positions(log, {"tts.playback.started", "tts.preload.completed", "tts.audio.first_sentence_loaded"});
  EXPECT_LT(order[0], order[1]) << speech_lines(log);
  EXPECT_LT(order[1], order[2]) << speech_lines(log);
  for (const Json& e : log) EXPECT_EQ(e.dump().find("speech-auth-v2"), std::string::npos) << e.dump();

  // The fake saw a token fetched, the socket upgraded with it, and the book's text.
  auto speech = run.setup.service->request("GET", "/__fake/tts");
  ASSERT_TRUE(speech) << speech.error();
  const Json state = Json::parse(speech->body, nullptr, false);
  ASSERT_TRUE(state.is_object()) << speech->body;
  ASSERT_FALSE(state["tokenRequests"].empty()) << state.dump();
  EXPECT_TRUE(state["tokenRequests"][0].value("ok", false)) << state["tokenRequests"].dump();
  ASSERT_TRUE(state["instances"].contains("a")) << state.dump().substr(0, 2000);
  const Json& instance = state["instances"]["a"];
  ASSERT_FALSE(instance["upgrades"].empty());
  EXPECT_TRUE(instance["upgrades"][0].value("authorized", false)) << instance["upgrades"].dump();
  ASSERT_FALSE(instance["requests"].empty());
  EXPECT_NE(instance["requests"][0].value("text", "").find("eiusmod"), std::string::npos)
      << instance["requests"][0].dump().substr(0, 2000);

  run.app.terminate();
  EXPECT_EQ(run.app.wait(kStart), 0) << output_tail(run.output);
}

// Captures until `done` holds for a capture, clicking (x, y) again every 20 s
// while it does not: a click before the page has laid out its button is lost.
std::optional<Screenshot> click_until(Screen& screen, int x, int y, const std::function<bool(const Screenshot&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline) {
    click(screen, x, y);
    for (auto retry = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < retry;) {
      Screenshot shot = screen.capture();
      if (done(shot)) return shot;
      std::this_thread::sleep_for(200ms);
    }
  }
  return std::nullopt;
}

int brightness(std::uint32_t rgb) { return static_cast<int>(((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)); }
bool bluish(std::uint32_t rgb) { return (rgb & 0xFF) > 200 && (rgb & 0xFF) > ((rgb >> 16) & 0xFF) + 60; }

// Pixels of the clone dialog's middle in the red of an error text.
std::size_t red_text(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kWindowY + 220; y < kWindowY + 560; ++y)
    for (int x = kWindowX + 310; x < kWindowX + 870; ++x) {
      const std::uint32_t p = shot.at(x, y);
      count += ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100;
    }
  return count;
}

// On "My voices", the clone dialog's "Record now", then "Start recording",
// with a sound server that is not there: no input device at all.
TEST(ProgramSpeech, RecordingAVoiceWithoutAMicrophoneSaysNoneWasFound) {
  testing::TempDir dir;
  ServiceProgram setup = service_program(dir.path(), {"books"});
  ASSERT_TRUE(setup.failure.empty()) << setup.failure;
  setup.env["PULSE_SERVER"] = "unix:" + (dir.path() / "no-sound-server").string();
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_SPEECH_PROGRAM}, setup.env, dir.path() / "books", output);
  ASSERT_TRUE(wait_log_event(setup.logs, "app.ui.ready", 1, app)) << output_tail(output);
  Screen& screen = *setup.screen;

  // the sidebar's "My voices"; its page answers with its "Create a voice" button
  const int create_x = kWindowX + 852, create_y = kWindowY + 75;
  auto voices = click_until(screen, kWindowX + 89, kWindowY + 238, [&](const Screenshot& shot) { return bluish(shot.at(create_x, create_y)); });
  ASSERT_TRUE(voices) << output_tail(output);
  // the dialog's mask greys the sidebar
  const std::uint32_t sidebar = voices->at(kWindowX + 30, kWindowY + 540);
  auto dialog = click_until(screen, create_x, create_y, [&](const Screenshot& shot) {
    return brightness(shot.at(kWindowX + 30, kWindowY + 540)) * 10 < brightness(sidebar) * 9;
  });
  ASSERT_TRUE(dialog) << output_tail(output);
  // "Record now", then the passage with "Start recording" below it
  const int start_x = kWindowX + 589, start_y = kWindowY + 497;
  auto passage = click_until(screen, kWindowX + 589, kWindowY + 448, [&](const Screenshot& shot) { return bluish(shot.at(start_x, start_y)); });
  ASSERT_TRUE(passage) << output_tail(output);
  EXPECT_LT(red_text(*passage), 50u);
  auto refused = click_until(screen, start_x, start_y, [](const Screenshot& shot) { return red_text(shot) > 200; });
  keep_artifact(refused.value_or(screen.capture()), "voice-no-microphone.png");
  EXPECT_TRUE(refused) << "the dialog shows no error text";

  auto failed = wait_frontend(setup.logs, "voice.recording.start_failed", any_metadata, app);
  ASSERT_TRUE(failed) << output_tail(output);
  EXPECT_EQ(failed->at("metadata").value("key", ""), "voice_mic_not_found") << failed->dump();
  // still running, and it ends normally
  EXPECT_FALSE(app.wait(0ms));
  app.terminate();
  EXPECT_EQ(app.wait(kStart), 0) << output_tail(output);
}

// Plain English sentences, which the page's language check reads as English.
constexpr const char* kEnglishStory =
    "The Lighthouse\n\n"
    "The keeper climbed the stairs every evening before the sun went down. "
    "He wiped the glass, trimmed the wick and watched the ships come home. "
    "On stormy nights he stayed awake until the morning light returned. "
    "The children of the village said that he never slept at all. "
    "In truth he slept in the afternoons, when the sea was calm and the gulls were quiet.\n";

constexpr const char* kChineseStory =
    "灯塔\n\n"
    "守灯人每天傍晚太阳落山之前都会爬上楼梯。他擦亮玻璃，修剪灯芯，看着船只回家。"
    "暴风雨的夜里，他一直醒着，直到晨光重新出现。村里的孩子们说他从来不睡觉。\n";

// The program with its own front end has no speech identity: read-aloud
// falls back to the web view's built-in voices.
void start_native_reader(SpeechProgram& run, const PulseSink& sink, const fs::path& book) {
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  sink.give_to(run.setup.env);
  run.output = run.dir.path() / "app.out";
  run.app = spawn({FOLIVOX_APP_PROGRAM, book.string()}, run.setup.env, run.dir.path() / "books", run.output);
  ASSERT_GT(run.app.pid(), 0);
  auto opened = [](const Json& m) { return m.value("status", "") == "succeeded"; };
  ASSERT_TRUE(wait_frontend(run.setup.logs, "reader.open", opened, run.app)) << output_tail(run.output);
}

// With the service's voice list failing, an English book is read by one of
// the web view's built-in voices, in real time: the sink hears it.
TEST(ProgramSpeech, WithoutTheVoiceListABuiltInVoiceReadsAnEnglishBookAloud) {
  auto [sink, why] = PulseSink::start();
  if (!sink) GTEST_SKIP() << "no private sound server: " << why;
  SpeechProgram run;
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  const fs::path book = run.dir.path() / "books" / "The Lighthouse.txt";
  std::ofstream(book) << kEnglishStory;
  ASSERT_TRUE(run.setup.service->set_scenario(
      {{"rules", Json::array({{{"path", "/api/users/v2/voices"}, {"status", 500}, {"body", {{"code", 500}}}}})}}));
  start_native_reader(run, *sink, book);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sink->start_recording());
  std::optional<Json> started;
  for (int attempt = 0; attempt < 6 && !started; ++attempt) {
    click(*run.setup.screen, kReadAloudPlayX, kReadAloudPlayY);
    started = wait_frontend(run.setup.logs, "tts.playback.started", any_metadata, run.app, 15s);
  }
  ASSERT_TRUE(started) << speech_lines(read_log_dir(run.setup.logs)) << output_tail(run.output);
  EXPECT_EQ(started->at("metadata").value("mode", ""), "native") << started->dump();
  double rms = 0;
  for (auto deadline = std::chrono::steady_clock::now() + kStart; rms < 100 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(500ms);
    rms = sink->recorded_rms();
  }
  keep_artifact(run.setup.screen->capture(), "speech-built-in-voice.png");
  sink->stop_recording();
  EXPECT_GE(rms, 100) << sink->recorded_bytes() << " bytes recorded\n" << sink->daemon_output();
  const std::vector<Json> log = read_log_dir(run.setup.logs);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Json& e) { return frontend_event(e, "tts.playback.failed"); }), 0)
      << speech_lines(log);
  run.app.terminate();
  EXPECT_EQ(run.app.wait(kStart), 0) << output_tail(run.output);
}

// Pixels of the red error icon of a message box at the top of the reader.
std::size_t error_icon(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kWindowY + 100; y < kWindowY + 170; ++y)
    for (int x = kWindowX + 380; x < kWindowX + 460; ++x) {
      const std::uint32_t p = shot.at(x, y);
      count += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 120 && (p & 0xFF) < 120;
    }
  return count;
}

// A Chinese book where only English built-in voices exist: no voice speaks
// its language, so the panel says no offline voice is available and nothing plays.
TEST(ProgramSpeech, WithNoUsableBuiltInVoiceThePanelSaysReadAloudIsUnavailable) {
  auto [sink, why] = PulseSink::start();
  if (!sink) GTEST_SKIP() << "no private sound server: " << why;
  SpeechProgram run;
  ASSERT_TRUE(run.setup.failure.empty()) << run.setup.failure;
  const fs::path book = run.dir.path() / "books" / "灯塔.txt";
  std::ofstream(book) << kChineseStory;
  ASSERT_TRUE(run.setup.service->set_scenario(
      {{"rules", Json::array({{{"path", "/api/users/v2/voices"}, {"status", 500}, {"body", {{"code", 500}}}}})}}));
  start_native_reader(run, *sink, book);
  if (HasFatalFailure()) return;
  Screen& screen = *run.setup.screen;
  Screenshot shot = screen.capture();
  EXPECT_LT(error_icon(shot), 50u);
  // A click that found no panel yet is repeated only after a wait.
  for (int attempt = 0; attempt < 6 && error_icon(shot) < 150; ++attempt) {
    click(screen, kReadAloudPlayX, kReadAloudPlayY);
    for (auto deadline = std::chrono::steady_clock::now() + 15s; error_icon(shot) < 150 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(200ms);
      shot = screen.capture();
    }
  }
  keep_artifact(shot, "speech-no-usable-voice.png");
  EXPECT_GE(error_icon(shot), 150u) << "no error message" << speech_lines(read_log_dir(run.setup.logs));
  for (const Json& e : read_log_dir(run.setup.logs)) EXPECT_NE(e.value("event", ""), "tts.playback.started") << e.dump();
  EXPECT_FALSE(run.app.wait(0ms));
  run.app.terminate();
  EXPECT_EQ(run.app.wait(kStart), 0) << output_tail(run.output);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
