// Real-window smoke tests of the GTK backend: the fixture host runs in a
// throw-away home under the X display in DISPLAY (scripts/test starts Xvfb
// at 1920 x 1080) and is checked from outside, through what it logs, the
// files its URL handler writes and the screen.
//
// The runs build on each other (the second run reads what the first stored),
// so each test asks for the stage it needs and a stage runs once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "smoke_support.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

// 150 << 20 is 157,286,400 bytes. That is a multiple of 8, so the fill loop in Sandbox, which
// writes eight bytes at a time, leaves no tail unfilled.
constexpr std::size_t kLargeBytes = 150u << 20;
constexpr std::uint32_t kMarker = 0xf4a261;  // the fixture page's top-left square
constexpr int kDragX = 100, kDragY = 50;  // how far the drag test moves the window


// Gives 64 lower-case hex digits, two for each digest byte. The result is compared as text with
// the hash the page reports, so case and zero padding matter: a byte of 10 has to come out as
// "0a". The third char of pair holds the terminating NUL that snprintf writes.
std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// Linux keeps the /proc entry of a process that has ended until its parent has reaped it, so such
// a process still counts as existing here.
bool process_exists(long pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// One throw-away home for all runs: the web view's storage has to survive
// from the first run to the second.
struct Sandbox {
  // Has to stay the first member: members are initialised in the order of their declaration, and
  // the paths below are built from dir.path().
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  fs::path config = dir.path() / "config";
  fs::path runtime = dir.path() / "runtime";
  fs::path state = dir.path() / "state";
  fs::path cache = dir.path() / "cache";
  fs::path books = dir.path() / "books";
  fs::path log = dir.path() / "host.jsonl";
  fs::path output = dir.path() / "host.out";
  fs::path opened = dir.path() / "opened.txt";
  fs::path bytes = dir.path() / "large.bin";
  fs::path artifacts;
  std::string token;
  std::string bytes_sha256;

  Sandbox() {
    // The chmod that follows narrows runtime to its owner, which is the mode the XDG base
    // directory specification demands of XDG_RUNTIME_DIR.
    for (const auto& path : {home, data, config, runtime, state, cache, books}) fs::create_directories(path);
    ::chmod(runtime.c_str(), 0700);
    const char* keep = std::getenv("FOLIVOX_WINDOW_ARTIFACTS");
    // An empty variable counts as unset. A folder named there lies outside the throw-away home, so
    // the screenshots can be kept after the run.
    artifacts = keep && *keep ? fs::path(keep) : dir.path() / "artifacts";
    fs::create_directories(artifacts);
    // The system browser here is the host itself, writing down what it got.
    fs::create_directories(data / "applications");
    // The stream is a temporary, so the file is written out and closed at the end of the
    // statement, before a host starts. The launcher puts the address in place of %u. Both paths
    // stand unquoted in Exec, so they must not contain spaces.
    std::ofstream(data / "applications" / "fixture-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fixture Browser\nExec=" << FOLIVOX_WINDOW_HOST
        << " --fixture-open-url " << opened.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    // XDG_CONFIG_HOME points at this folder, so these defaults, and not those of the account
    // running the tests, decide who handles http and https addresses.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/http=fixture-browser.desktop\n"
                                               "x-scheme-handler/https=fixture-browser.desktop\n";
    std::mt19937_64 random(std::random_device{}());
    std::vector<unsigned char> large(kLargeBytes);
    // memcpy stores each 64-bit number without assuming that the byte buffer is aligned for it.
    // The loop makes 19,660,800 rounds.
    for (std::size_t i = 0; i + 8 <= large.size(); i += 8) {
      std::uint64_t value = random();
      std::memcpy(&large[i], &value, 8);
    }
    std::ofstream(bytes, std::ios::binary).write(reinterpret_cast<const char*>(large.data()), large.size());
    // The hash is taken from the buffer in memory, not from the file, so damage at any point
    // between writing the file and the page's own hashing shows as a difference.
    bytes_sha256 = sha256_hex(large);
    token = "token-" + std::to_string(random());
  }

  // Builds the whole environment of a host instead of adding to the inherited one. Later sources
  // win: first the fixed entries, then the few variables let through from the test's own
  // environment, then extra. A new variable that the host needs from outside has to be added to
  // the passed list below.
  std::map<std::string, std::string> env(const std::string& mode, std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> out = {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", data.string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"XDG_STATE_HOME", state.string()},
        {"XDG_CACHE_HOME", cache.string()},
        {"LANG", "C.UTF-8"},
        {"FOLIVOX_FIXTURE_LOG", log.string()},
        {"FOLIVOX_FIXTURE_MODE", mode},
        {"FOLIVOX_FIXTURE_TOKEN", token},
        {"FOLIVOX_FIXTURE_BYTES", bytes.string()},
        {"FOLIVOX_FIXTURE_STATE", state.string()},
        {"FOLIVOX_FIXTURE_SAVE_DIR", books.string()},
    };
    for (char** item = environ; *item; ++item) {
      std::string text(*item);
      // The name ends at the first '=', so a value may contain further ones: LIBGL_X=a=b becomes
      // the name LIBGL_X and the value a=b. rfind(prefix, 0) == 0 below is a test for a prefix.
      std::string name = text.substr(0, text.find('='));
      bool passed = name == "DISPLAY" || name == "PATH" || name == "XAUTHORITY" || name.rfind("WEBKIT_", 0) == 0 ||
                    name.rfind("LIBGL_", 0) == 0 || name == "FOLIVOX_WEBVIEW_CONSOLE";
      if (passed) out[name] = text.substr(name.size() + 1);
    }
    for (auto& [name, value] : extra) out[name] = std::move(value);
    return out;
  }

  // Reads the handler's file afresh on each call, one address per line in the order written,
  // repeats included. The list is empty while the file does not exist, so callers can poll it.
  std::vector<std::string> opened_urls() const {
    std::vector<std::string> urls;
    std::ifstream in(opened);
    std::string line;
    while (std::getline(in, line)) urls.push_back(line);
    return urls;
  }
};

// What the stages of the fixture host leave behind for the tests. A stage sets its _ran flag
// before it does its work, so a failed stage is not tried again, and the later tests find empty
// optionals instead of waiting through the same timeouts once more.
struct Stages {
  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<Screen> screen;
  // Outlives the stage that spawns it: the drop and hand-over stages act on this same process, and
  // run_close waits for its end.
  Process first;
  // First run.
  bool first_ran = false;
  // waiting is the gate for the drop, hand-over and close stages. Without it they return at once
  // and leave their _ran flags false.
  std::optional<Json> started, shown, waiting, memory;
  Screenshot dialog_shot;
  Screenshot page_shot;
  // Drop.
  bool drop_ran = false;
  std::vector<std::string> dropped_files;
  std::optional<Json> drop;
  // Exit code of the helper process that acts as the source of the drag, not of the host.
  std::optional<int> source_code;
  Screenshot drop_shot;
  // Hand-over.
  bool handover_ran = false;
  std::optional<int> second_code;
  std::optional<Json> handed, forward;
  Screenshot covered_shot, forward_shot;
  // Close.
  bool close_ran = false;
  // close_code belongs to the short-lived process that asks for the close, first_code to the host
  // that is being closed. The second run starts only if first_code is set.
  std::optional<int> close_code, first_code;
  // Second run.
  bool second_ran = false;
  std::optional<int> second_run_code;
  // Only the entries logged after the second run began; the log file itself holds both runs.
  std::vector<Json> second_log;
  std::optional<Json> drag_started;
  Screenshot dragged_shot;
};

// Shared by the tests of one process and built on first use. A filter that picks a single test
// still works, because that test's stage function runs the earlier stages first.
Stages& stages() {
  static Stages s;
  return s;
}

// The processes of the fixture stages share one output file, so the tail can come from any of
// them. Needs the sandbox, so run_first must have been called.
std::string host_output() { return output_tail(stages().sandbox->output); }

void save(const Screenshot& shot, const std::string& name) {
  // The program's runs may come without the fixture host's sandbox (a filter).
  if (!stages().sandbox) return;
  auto path = stages().sandbox->artifacts / name;
  // A failed write is passed over, since the checks read the captured pixels and not the file.
  if (shot.save_png(path.string())) std::printf("screenshot: %s\n", path.c_str());
}

// Needs at least one pause of 150 ms: with captures A, B, B it returns the third after two pauses.
// After 20 rounds, 3 s of pauses, it returns the latest capture even if the screen is still
// changing, so a caller's pixel checks have to decide.
Screenshot settled_capture() {
  // Two captures in a row that agree: nothing is being drawn any more.
  Screenshot last = stages().screen->capture();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(150ms);
    Screenshot next = stages().screen->capture();
    if (next.pixels == last.pixels) return next;
    last = std::move(next);
  }
  return last;
}

// Starts the host, answers its save dialog and waits until the page has reached its waiting step.
// The ASSERT macros leave only this function, not the test that called it, so each test has to
// check the results it uses. The sandbox is made before the first ASSERT and so exists even when
// there is no display.
void run_first() {
  Stages& s = stages();
  if (s.first_ran) return;
  s.first_ran = true;
  s.sandbox = std::make_unique<Sandbox>();
  s.screen = Screen::open();
  ASSERT_TRUE(s.screen) << "no X display: run under Xvfb (scripts/test does)";
  Screenshot probe = s.screen->capture();
  ASSERT_EQ(probe.width, 1920) << "the tests expect a 1920 x 1080 screen";
  ASSERT_EQ(probe.height, 1080) << "the tests expect a 1920 x 1080 screen";
  const Sandbox& box = *s.sandbox;
  s.first = spawn({FOLIVOX_WINDOW_HOST}, box.env("first"), box.books, box.output);
  ASSERT_GT(s.first.pid(), 0);
  s.started = wait_entry(box.log, event_is("started"), kStart, &s.first);
  ASSERT_TRUE(s.started) << host_output();
  // The page opens a save dialog and waits for it: Return takes the name
  // it offers, in the folder it was given.
  if (wait_entry(box.log, step_is("save_dialog_open"), kSteps, &s.first)) {
    // The dialog is recognised by a change of the pixel at the centre of the screen. If nothing
    // changes there, the loop ends after 200 rounds, at least 20 s, and the key is sent all the
    // same.
    Screenshot before = s.screen->capture();
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(100ms);
      if (s.screen->capture().at(960, 540) != before.at(960, 540)) break;
    }
    // The changed pixel only shows that drawing has begun; the pause gives the dialog time to
    // finish and to be ready for a key.
    std::this_thread::sleep_for(500ms);
    s.dialog_shot = s.screen->capture();
    save(s.dialog_shot, "save-dialog.png");
    // Puts the pointer on the pixel that was just seen to change, so that the dialog lies under it
    // when Return is sent.
    s.screen->move_pointer(960, 540);
    s.screen->press_return_under_pointer();
  }
  s.waiting = wait_entry(box.log, step_is("waiting"), kSteps, &s.first);
  ASSERT_TRUE(s.waiting) << host_output();
  // No waiting here: both entries are looked up in what has been logged by the time the page
  // waits. One that is absent leaves its optional empty, and the tests that need it fail on that.
  s.shown = wait_entry(box.log, event_is("shown"), 0ms);
  s.memory = wait_entry(box.log, event_is("memory"), 0ms);
  s.page_shot = settled_capture();
  save(s.page_shot, "page.png");
}

// Drags two files from a helper process onto the running host. It returns early without the
// waiting entry, and drop_ran then stays false for the test to notice.
void run_drop() {
  run_first();
  Stages& s = stages();
  if (s.drop_ran || !s.waiting) return;
  s.drop_ran = true;
  const Sandbox& box = *s.sandbox;
  // Both names contain characters that have to be escaped in a URI: a space is %20 and '#' is %23,
  // so "notes #1.pdf" becomes notes%20%231.pdf. The test expects the plain paths back.
  for (const char* name : {"A Tale.epub", "notes #1.pdf"}) {
    fs::path file = box.books / name;
    std::ofstream(file) << "book";
    s.dropped_files.push_back(file.string());
  }
  // Over the middle of the main window.
  Screen& screen = *s.screen;
  auto source = drag_files_onto(screen, s.dropped_files, 980, 560, box.env("first"), box.dir.path(), box.output);
  ASSERT_TRUE(source) << host_output();
  s.drop = wait_entry(box.log, event_is("drop"), kStart, &s.first);
  s.source_code = source->wait(kStart);
  // Long enough for the page to have said so, had it seen the drag.
  std::this_thread::sleep_for(2500ms);
  // Takes the pointer off the middle of the page before the screen is captured.
  screen.move_pointer(10, 10);
  s.drop_shot = settled_capture();
  save(s.drop_shot, "dropped.png");
}

// Starts a second host with arguments while the first one is hidden behind a full-screen cover. It
// comes after the drop stage only to keep a fixed order; a drop that failed does not stop it.
void run_handover() {
  run_drop();
  Stages& s = stages();
  if (s.handover_ran || !s.waiting) return;
  s.handover_ran = true;
  const Sandbox& box = *s.sandbox;
  // The cover has to be up and captured before the second host starts. Otherwise nothing would
  // show that the window came from behind.
  unsigned long cover = s.screen->cover(0, 0, 1920, 1080, kCover);
  s.covered_shot = settled_capture();
  save(s.covered_shot, "covered.png");
  Process second = spawn({FOLIVOX_WINDOW_HOST, "novel.epub", "--flag"}, box.env("first"), box.books, box.output);
  s.second_code = second.wait(kStart);
  s.handed = wait_entry(box.log, event_is("second_instance"), kStart, &s.first);
  s.forward = wait_entry(box.log, event_is("forward"), kStart, &s.first);
  // Captured before the cover is removed, because the test looks for the cover's colour just
  // outside the window.
  s.forward_shot = settled_capture();
  save(s.forward_shot, "forward.png");
  s.screen->remove(cover);
}

// Asks the first host to close through another process and collects both exit codes, first that of
// the messenger, then that of the host.
void run_close() {
  run_handover();
  Stages& s = stages();
  if (s.close_ran || !s.waiting) return;
  s.close_ran = true;
  const Sandbox& box = *s.sandbox;
  Process closer = spawn({FOLIVOX_WINDOW_HOST, "--fixture-close"}, box.env("first"), box.books, box.output);
  s.close_code = closer.wait(kStart);
  s.first_code = s.first.wait(kStart);
}

// Runs the host again in the same home, now in the mode "second" and with a dark theme. It needs
// the first host to have ended: a host still running would take the new one for a second instance.
void run_second() {
  run_close();
  Stages& s = stages();
  if (s.second_ran || !s.first_code) return;
  s.second_ran = true;
  const Sandbox& box = *s.sandbox;
  // Both runs write to one log, so its length now marks where the second run's entries begin. It
  // has to be read before the spawn.
  std::size_t before = read_log(box.log).size();
  Process second = spawn({FOLIVOX_WINDOW_HOST}, box.env("second", {{"FOLIVOX_SYSTEM_THEME", "dark"}}), box.books,
                         box.output);
  // The page asks to be dragged on the first press in it; the window then
  // follows the pointer until the button comes up.
  if (wait_entry(box.log, step_is("drag_ready"), kSteps, &second)) {
    Screen& screen = *s.screen;
    int x = kWindowX + 600, y = kWindowY + 400;
    screen.move_pointer(x, y);
    std::this_thread::sleep_for(200ms);
    screen.button(true);
    // The pointer moves on only after the page has reported the start of the drag or the wait has
    // run out, so that the motion falls into the window move.
    s.drag_started = wait_entry(box.log, step_is("drag_started"), kStart, &second);
    screen.glide(x, y, x + kDragX, y + kDragY, 20);
    // Lets the window catch up with the pointer before the release ends the move.
    std::this_thread::sleep_for(300ms);
    screen.button(false);
    screen.move_pointer(10, 10);
    s.dragged_shot = settled_capture();
    save(s.dragged_shot, "dragged.png");
    // If the window moved by (100, 50), this is the same spot of the page as in the first press.
    // The click comes after the capture, so whatever it sets off cannot show in dragged_shot.
    screen.move_pointer(x + kDragX, y + kDragY);
    screen.button(true);
    screen.button(false);
  }
  // The restart keeps the process id, so this one wait covers the program before and after it.
  s.second_run_code = second.wait(kSteps);
  auto all = read_log(box.log);
  // With 40 entries before and 55 now, the last 15 are kept. The min keeps the start iterator
  // within the vector should the log have become shorter; the result is then empty.
  s.second_log.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
}

// Returns the first match, or null. The pointer leads into log and is valid only as long as that
// vector is neither changed nor destroyed.
const Json* find_report(const std::vector<Json>& log, const std::string& step) {
  for (const auto& entry : log) {
    if (entry.value("event", "") == "report" && entry.value("step", "") == step) return &entry;
  }
  return nullptr;
}

// Reads the log from disk on each call and returns a copy of the first match, or a null Json. The
// first run's entries come first in the file, so they win even after the second run has added its
// own.
Json report(const std::string& step) {
  run_first();
  for (const auto& entry : read_log(stages().sandbox->log)) {
    if (entry.value("event", "") == "report" && entry.value("step", "") == step) return entry;
  }
  return Json();
}

// ------------------------------------------------------------------ tests

TEST(RealWindow, OpensHiddenFromItsConfigurationCentredAtItsSize) {
  run_first();
  Stages& s = stages();
  ASSERT_TRUE(s.started && s.shown);
  // The state logged when the host started, before the window was shown; this is why visible is
  // false here and true in the shown entry.
  const Json& created = (*s.started)["state"];
  EXPECT_EQ(created["visible"], false);
  EXPECT_EQ(created["inner"], Json::array({kWindowW, kWindowH}));
  EXPECT_EQ(created["position"], Json::array({kWindowX, kWindowY}));
  EXPECT_EQ(created["work_area"], Json::array({0, 0, 1920, 1080}));
  EXPECT_EQ(created["scale"], 1.0);
  EXPECT_EQ(created["theme"], "light");
  EXPECT_EQ((*s.shown)["state"]["visible"], true);

  // The page fills the window exactly and nothing of a frame surrounds it.
  const Screenshot& shot = s.page_shot;
  struct Point {
    int x, y;
    std::uint32_t rgb;
  };
  // The points come in pairs around the edges. The marker still covers (99, 99) but no longer
  // (100, 100), the window's last pixel has the page's colour, and the pixels one step outside are
  // the black of the empty screen.
  for (const Point& p : {Point{kWindowX + 50, kWindowY + 50, kMarker}, Point{kWindowX + 99, kWindowY + 99, kMarker},
                         Point{kWindowX + 100, kWindowY + 100, kPage}, Point{kWindowX + 600, kWindowY + 400, kPage},
                         Point{kWindowX + kWindowW - 1, kWindowY + kWindowH - 1, kPage},
                         Point{kWindowX - 1, kWindowY + 50, 0x000000}, Point{kWindowX + 50, kWindowY - 1, 0x000000},
                         Point{kWindowX + kWindowW, kWindowY + kWindowH - 1, 0x000000},
                         Point{kWindowX + 10, kWindowY + kWindowH, 0x000000}}) {
    // Compared as text so that a failure names a colour; the marker as a plain integer would be
    // printed as 16032353.
    EXPECT_EQ(hex_rgb(shot.at(p.x, p.y)), hex_rgb(p.rgb)) << "at " << p.x << "," << p.y;
  }
}

TEST(RealWindow, ThePageIsASecureContextAtTheAppOriginWithoutTheShellsHandler) {
  Json entry = report("environment");
  ASSERT_FALSE(entry.is_null()) << host_output();
  EXPECT_EQ(entry["url"], "folivox-app://localhost/index.html");
  const Json& d = entry["detail"];
  EXPECT_EQ(d["secure"], true);
  EXPECT_EQ(d["origin"], "folivox-app://localhost");
  // Browsers offer crypto.subtle only in a secure context, so its presence backs up the flag
  // checked above.
  EXPECT_EQ(d["subtle"], "object");
  EXPECT_EQ(d["mainWorldHandler"], "undefined");
  EXPECT_EQ(d["ipcFrozen"], true);
}

TEST(RealWindow, CommandsMakeTheRoundTripWithTheirValuesIntact) {
  Json entry = report("round_trip");
  ASSERT_FALSE(entry.is_null()) << host_output();
  EXPECT_EQ(entry["ok"], true);
  const Json& echoed = entry["detail"]["echoed"];
  // Each part can break when JSON is pasted into a script: the accent needs the right encoding,
  // </script> ends an inline script element, U+2028 was a line end inside older JavaScript string
  // literals, and quotes need escaping.
  EXPECT_EQ(echoed["text"], "h\u00e9llo </script> \u2028 \"q\"");
  EXPECT_EQ(echoed["bytes"], Json::array({1, 2, 3}));
  EXPECT_EQ(echoed["map"], Json({{"a", 1}}));
  EXPECT_EQ(entry["detail"]["version"], "1.1.0");
}

TEST(RealWindow, RefusedOperationsAnswerWithTheirRefusalTexts) {
  Json entry = report("refusals");
  ASSERT_FALSE(entry.is_null()) << host_output();
  const Json& d = entry["detail"];
  // The texts are compared whole, so a change of wording in the shell fails here as well.
  EXPECT_EQ(d["emit"], Json({{"ok", false}, {"value", "Command event:emit not allowed by ACL"}}));
  EXPECT_EQ(d["innerSize"], Json({{"ok", false}, {"value", "Command window:inner_size not allowed by ACL"}}));
  EXPECT_EQ(d["dialog"], Json({{"ok", false}, {"value", "Command dialog:message not allowed by ACL"}}));
  EXPECT_EQ(d["mailto"], Json({{"ok", false}, {"value", "Not allowed to open url mailto:reader@example.invalid"}}));
  EXPECT_EQ(d["unknown"], Json({{"ok", false}, {"value", "Command fixture_nope not found"}}));
}

TEST(RealWindow, FramesGetNoWayToTheShell) {
  Json entry = report("frames");
  ASSERT_FALSE(entry.is_null()) << host_output();
  ASSERT_EQ(entry["ok"], true) << entry.dump();
  for (const auto& frame : entry["detail"]["frames"]) {
    EXPECT_EQ(frame["ipc"], "undefined") << frame.dump();
    EXPECT_EQ(frame["handlers"], "undefined") << frame.dump();
    if (frame["frame"] == "same-origin") {
      EXPECT_EQ(frame["internals"], "undefined");
    }
  }
}

TEST(RealWindow, EventsReachTheirListenerUntilItUnlistens) {
  Json entry = report("events");
  ASSERT_FALSE(entry.is_null()) << host_output();
  EXPECT_EQ(entry["ok"], true) << entry.dump();
  // Exactly one: an event that still arrived after the listener was removed would make it two. An
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(entry["detail"]["received"].size(), 1u);
  EXPECT_EQ(entry["detail"]["received"][0]["payload"], Json({{"n", 1}, {"text", "</script>"}}));
}

TEST(RealWindow, OutsideAddressesOpenInTheSystemBrowserAndThePageStays) {
  Json entry = report("navigation");
  ASSERT_FALSE(entry.is_null()) << host_output();
  EXPECT_EQ(entry["detail"]["href"], "folivox-app://localhost/index.html");
  EXPECT_EQ(entry["detail"]["popup"], "null");
  // The opener starts the handler as a process of its own; it may still be writing.
  std::set<std::string> opened;
  // The expected result is a single address, so a passing run stays in this loop for all 100
  // rounds, about 5 s. That time is what gives an unwanted second address the chance to turn up;
  // leaving the loop at the first address would weaken the check.
  for (int i = 0; i < 100 && opened.size() < 2; ++i) {
    auto urls = stages().sandbox->opened_urls();
    opened = std::set<std::string>(urls.begin(), urls.end());
    std::this_thread::sleep_for(50ms);
  }
  // The link goes through the page's link interception; the scripted
  // navigation had no press of the user behind it and opens nothing.
  EXPECT_EQ(opened, (std::set<std::string>{"https://example.invalid/from-link"}));
}

TEST(RealWindow, A150MegabyteAnswerArrivesAsBytesThroughTheBinaryPath) {
  Json entry = report("large_answer");
  ASSERT_FALSE(entry.is_null()) << host_output();
  const Json& d = entry["detail"];
  EXPECT_EQ(entry["ok"], true) << d.dump();
  EXPECT_EQ(d["type"], "[object Uint8Array]");
  EXPECT_EQ(d["length"], kLargeBytes);
  EXPECT_EQ(d["sha256"], stages().sandbox->bytes_sha256);
  ASSERT_TRUE(stages().memory);
  std::printf("large answer: %zu bytes in %s ms\n", kLargeBytes, d["transferMs"].dump().c_str());
  for (const auto& process : (*stages().memory)["processes"]) {
    // The figures are in KiB: dividing by 1024 gives the printed MiB, and the limit of 1600 * 1024
    // = 1,638,400 stands for 1600 MiB.
    long peak = process.value("peak_kb", -1L);
    std::printf("peak memory: %-16s %7ld MiB\n", process.value("name", "").c_str(), peak / 1024);
    // A script or a number array of that size would take several times the
    // answer; the binary path keeps each process near one or two copies.
    EXPECT_LT(peak, 1600L * 1024) << process.dump();
  }
}

TEST(RealWindow, ASaveDialogAnswersTheThreadThatWaitsForIt) {
  Json entry = report("save_dialog");
  ASSERT_FALSE(entry.is_null()) << host_output();
  // The folder is the one handed to the host as FOLIVOX_FIXTURE_SAVE_DIR. run_first only pressed
  // Return, so the file name is the one the dialog offered.
  EXPECT_EQ(entry["detail"]["answer"], Json({{"path", (stages().sandbox->books / "export.zip").string()}}));
}

TEST(RealWindow, DroppedFilesReachTheShellAsPathsAndNotThePage) {
  run_drop();
  Stages& s = stages();
  ASSERT_TRUE(s.drop_ran);
  ASSERT_TRUE(s.drop) << host_output();
  EXPECT_EQ((*s.drop)["webview"], "main");
  // The order of the files counts too, since JSON arrays are compared element by element.
  EXPECT_EQ((*s.drop)["paths"], Json(s.dropped_files));
  EXPECT_EQ(s.source_code, 0);
  // A null report means the page logged no drag. It has weight only because run_drop paused for
  // 2.5 s after the drop before this is read.
  EXPECT_TRUE(report("page_drag").is_null()) << report("page_drag").dump();
  // Still the app's page: WebKit did not open the file.
  EXPECT_EQ(hex_rgb(s.drop_shot.at(kWindowX + 50, kWindowY + 50)), hex_rgb(kMarker));
  EXPECT_EQ(hex_rgb(s.drop_shot.at(kWindowX + 600, kWindowY + 400)), hex_rgb(kPage));
}

TEST(RealWindow, ASecondInstanceHandsOverAndTheWindowComesForward) {
  run_handover();
  Stages& s = stages();
  ASSERT_TRUE(s.handover_ran);
  // An optional without a value is not equal to 0, so a process whose exit code was never obtained
  // fails here as well.
  EXPECT_EQ(s.second_code, 0);
  ASSERT_TRUE(s.handed) << host_output();
  // argv includes the program's own path as its first element, and cwd is the folder that
  // run_handover spawned the second host in.
  EXPECT_EQ((*s.handed)["argv"], Json::array({FOLIVOX_WINDOW_HOST, "novel.epub", "--flag"}));
  EXPECT_EQ((*s.handed)["cwd"], s.sandbox->books.string());
  ASSERT_TRUE(s.forward);
  EXPECT_EQ((*s.forward)["state"]["focused"], true);
  EXPECT_EQ((*s.forward)["state"]["visible"], true);
  // Covered by another window first, then on top of it.
  EXPECT_EQ(hex_rgb(s.covered_shot.at(kWindowX + 600, kWindowY + 400)), hex_rgb(kCover));
  EXPECT_EQ(hex_rgb(s.forward_shot.at(kWindowX + 600, kWindowY + 400)), hex_rgb(kPage));
  EXPECT_EQ(hex_rgb(s.forward_shot.at(kWindowX + 50, kWindowY + 50)), hex_rgb(kMarker));
  // The cover still shows beside the window, so the window was raised above it and the cover had
  // not simply gone away.
  EXPECT_EQ(hex_rgb(s.forward_shot.at(kWindowX - 10, kWindowY - 10)), hex_rgb(kCover));
}

TEST(RealWindow, ClosingTheWindowEndsTheProgramWithCodeZero) {
  run_close();
  Stages& s = stages();
  ASSERT_TRUE(s.close_ran);
  EXPECT_EQ(s.close_code, 0);
  EXPECT_EQ(s.first_code, 0) << host_output();
  EXPECT_TRUE(wait_entry(s.sandbox->log, [](const Json& e) { return e.value("event", "") == "exit"; }, 0ms));
}

TEST(RealWindow, LocalStorageAndIndexedDbWrittenInOneRunAreReadInTheNext) {
  run_second();
  Stages& s = stages();
  ASSERT_TRUE(s.second_ran);
  const Json* read = find_report(s.second_log, "storage_read");
  ASSERT_TRUE(read) << host_output();
  // The token is drawn at random for each sandbox, and the read is looked for only in the second
  // run's part of the log.
  EXPECT_EQ((*read)["detail"]["local"], s.sandbox->token);
  EXPECT_EQ((*read)["detail"]["indexed"], s.sandbox->token);
  EXPECT_TRUE(fs::is_directory(s.sandbox->data / "com.corvelle.reader" / "webview"));
}

TEST(RealWindow, ADarkSystemThemeReachesTheWindowAndThePage) {
  run_second();
  Stages& s = stages();
  const Json* theme = find_report(s.second_log, "theme");
  ASSERT_TRUE(theme) << host_output();
  EXPECT_EQ((*theme)["detail"]["dark"], true);
  // The second run logs started twice, before and after its restart, and both entries are checked,
  // so the theme setting has to survive the restart.
  for (const auto& entry : s.second_log) {
    if (entry.value("event", "") == "started") {
      EXPECT_EQ(entry["state"]["theme"], "dark");
    }
  }
}

TEST(RealWindow, ZoomScalesThePage) {
  run_second();
  const Json* zoom = find_report(stages().second_log, "zoom");
  ASSERT_TRUE(zoom) << host_output();
  EXPECT_EQ((*zoom)["ok"], true) << zoom->dump();
}

TEST(RealWindow, APressInThePageStartsMovingTheWindow) {
  run_second();
  Stages& s = stages();
  ASSERT_TRUE(s.drag_started) << host_output();
  EXPECT_EQ((*s.drag_started)["ok"], true) << s.drag_started->dump();
  const Screenshot& shot = s.dragged_shot;
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + kDragX + 50, kWindowY + kDragY + 50)), hex_rgb(kMarker));
  // This pixel, 95 to the right of the old left edge, belonged to the window before the drag.
  // Black here shows that the window moved and left nothing behind.
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + kDragX - 5, kWindowY + kDragY + 50)), hex_rgb(0x000000));
  EXPECT_EQ(hex_rgb(shot.at(kWindowX + kDragX + kWindowW - 1, kWindowY + kDragY + kWindowH - 1)), hex_rgb(kPage));
}

TEST(RealWindow, ARestartStartsTheProgramAgainInPlace) {
  run_second();
  Stages& s = stages();
  EXPECT_EQ(s.second_run_code, 0) << host_output();
  // Pointers into second_log, which stays as it is once run_second has filled it.
  std::vector<const Json*> starts;
  const Json* restart = nullptr;
  for (const auto& entry : s.second_log) {
    if (entry.value("event", "") == "started") starts.push_back(&entry);
    if (entry.value("event", "") == "restart") restart = &entry;
  }
  ASSERT_EQ(starts.size(), 2u) << host_output();
  ASSERT_TRUE(restart);
  // The same process, a fresh program: the single-instance lock was free.
  EXPECT_EQ((*starts[0])["pid"], (*starts[1])["pid"]);
  EXPECT_TRUE(find_report(s.second_log, "done"));
  // The old program's web processes went with it.
  for (const auto& process : (*restart)["processes"]) {
    // The list was logged at the time of the restart. The shell is left out because the program
    // keeps its process id across it, as checked above.
    if (process.value("name", "") == "shell") continue;
    long pid = process.value("pid", 0L);
    // Processes may take a moment to go, so each one gets up to 100 rounds of 50 ms, about 5 s,
    // before it counts as left over.
    for (int i = 0; i < 100 && process_exists(pid); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_exists(pid)) << process.dump();
  }
}


// ------------------------------------------------ the program with a fixture
#ifdef FOLIVOX_WINDOW_PROGRAM



struct ProgramRun {
  std::optional<int> code;
  // second_code stays empty in the second run, which starts no instance for a hand-over.
  std::optional<int> second_code, closer_code;
  bool shown = false, ui_ready = false;
  Screenshot splash_shot, page_shot;
};

// Counterpart of Stages for the real program, with a home of its own that both runs share. The
// screen is not kept here but borrowed from stages(). env() and output() need dir, which
// run_program creates.
struct ProgramStages {
  std::unique_ptr<testing::TempDir> dir;
  fs::path books, logs;
  ProgramRun first, second;
  bool first_ran = false, second_ran = false;

  std::map<std::string, std::string> env() const { return program_env(dir->path()); }
  fs::path output() const { return dir->path() / "program.out"; }
};

ProgramStages& program() {
  static ProgramStages p;
  return p;
}

// Every line of the program's log files, oldest file first.
std::vector<Json> program_log() { return read_log_dir(program().logs); }

// count is the total over all log files, not the number of new events, so callers add one to what
// they counted before the start.
bool wait_program_event(std::string_view name, std::size_t count, Process& process) {
  return wait_log_event(program().logs, name, count, process);
}

Screenshot capture_when(std::uint32_t rgb) { return capture_when(*stages().screen, kProbeX, kProbeY, rgb); }

std::string program_output() { return output_tail(program().output()); }

// Takes one instance of the program from start to exit and records what was seen. In the first run
// another instance hands over a book while the splash is up; in both runs a last instance makes
// the page close.
void run_program(ProgramRun& run, bool first_run) {
  ProgramStages& p = program();
  if (!p.dir) {
    // The fixture tests may have opened the screen already. If a filter left them out, it is
    // opened here.
    if (!stages().screen) stages().screen = Screen::open();
    p.dir = std::make_unique<testing::TempDir>();
    for (const char* sub : {"home", "data", "config", "runtime", "state", "cache", "books"}) {
      fs::create_directories(p.dir->path() / sub);
    }
    ::chmod((p.dir->path() / "runtime").c_str(), 0700);
    p.books = p.dir->path() / "books";
    p.logs = p.dir->path() / "state" / "com.corvelle.reader" / "logs";
  }
  ASSERT_TRUE(stages().screen) << "no X display";
  // The second run finds the first run's events in the logs. If one was counted before, it waits
  // for a total of two, and the old event cannot pass for the new one.
  std::size_t shown_before = count_events(program_log(), "app.window.shown");
  std::size_t ready_before = count_events(program_log(), "app.ui.ready");
  Process main = spawn({FOLIVOX_WINDOW_PROGRAM}, p.env(), p.books, p.output());
  ASSERT_GT(main.pid(), 0);
  run.shown = wait_program_event("app.window.shown", shown_before + 1, main);
  ASSERT_TRUE(run.shown) << program_output();
  unsigned long cover = 0;
  if (first_run) {
    // The first run's page keeps its splash until another instance hands over.
    run.splash_shot = capture_when(kSplash);
    save(run.splash_shot, "program-splash.png");
    // Raised only after the splash was captured, and before the instance that should bring the
    // window forward.
    cover = stages().screen->cover(0, 0, 1920, 1080, kCover);
    Process second = spawn({FOLIVOX_WINDOW_PROGRAM, "novel.epub"}, p.env(), p.books, p.output());
    run.second_code = second.wait(kStart);
  }
  run.ui_ready = wait_program_event("app.ui.ready", ready_before + 1, main);
  // Has to come before the cover is removed, whose colour the hand-over test looks for, and before
  // the closing instance starts, which makes the window go away.
  run.page_shot = capture_when(kPage);
  save(run.page_shot, first_run ? "program-page.png" : "program-page-2.png");
  if (cover) stages().screen->remove(cover);
  // Any further instance makes the page close its window.
  Process closer = spawn({FOLIVOX_WINDOW_PROGRAM}, p.env(), p.books, p.output());
  run.closer_code = closer.wait(kStart);
  run.code = main.wait(kStart);
}

void run_program_first() {
  if (program().first_ran) return;
  program().first_ran = true;
  run_program(program().first, true);
}

// Needs the exit code of the first run: with that program still running, the new one would hand
// over to it instead of opening a page of its own.
void run_program_second() {
  run_program_first();
  if (program().second_ran || !program().first.code) return;
  program().second_ran = true;
  run_program(program().second, false);
}

TEST(Program, ShowsItsSplashUntilThePageIsReadyThenThePage) {
  run_program_first();
  const ProgramRun& run = program().first;
  ASSERT_TRUE(run.shown) << program_output();
  EXPECT_EQ(hex_rgb(run.splash_shot.at(kProbeX, kProbeY)), hex_rgb(kSplash));
  // Black beside the splash: it was captured before the cover went up, and the window has no
  // frame.
  EXPECT_EQ(hex_rgb(run.splash_shot.at(kWindowX - 1, kProbeY)), hex_rgb(0x000000));
  EXPECT_TRUE(run.ui_ready) << program_output();
  EXPECT_EQ(hex_rgb(run.page_shot.at(kProbeX, kProbeY)), hex_rgb(kPage));
  auto log = program_log();
  EXPECT_GE(count_events(log, "app.window.shown"), 1u);
  EXPECT_GE(count_events(log, "app.ui.ready"), 1u);
}

TEST(Program, AnswersCommandsAndRefusesFrameworkOperationsFromThePage) {
  run_program_first();
  const Screenshot& shot = program().first.page_shot;
  // The page reports its own checks by painting squares, so the results are read as colours from
  // the screen.
  EXPECT_EQ(hex_rgb(square(shot, kWindowStateSquare)), hex_rgb(kPass));
  EXPECT_EQ(hex_rgb(square(shot, kRefusalSquare)), hex_rgb(kPass));
  EXPECT_EQ(hex_rgb(square(shot, kVersionSquare)), hex_rgb(kPass));
}

TEST(Program, ASecondInstanceHandsOverAndTheWindowComesForward) {
  run_program_first();
  const ProgramRun& run = program().first;
  EXPECT_EQ(run.second_code, 0);
  // The page heard of the hand-over, and the window is above the cover.
  EXPECT_EQ(hex_rgb(square(run.page_shot, kHandoverSquare)), hex_rgb(kPass));
  EXPECT_EQ(hex_rgb(run.page_shot.at(kWindowX - 10, kWindowY - 10)), hex_rgb(kCover));
  EXPECT_EQ(run.closer_code, 0);
  EXPECT_EQ(run.code, 0) << program_output();
  EXPECT_GE(count_events(program_log(), "app.session.ended"), 1u);
}

TEST(Program, WebStorageOfOneRunIsThereInTheNext) {
  run_program_second();
  // The same square tells the runs apart: in the first it has the colour for a value written, in
  // the second the one for a check passed.
  EXPECT_EQ(hex_rgb(square(program().first.page_shot, kStorageSquare)), hex_rgb(kWritten));
  ASSERT_TRUE(program().second.ui_ready) << program_output();
  EXPECT_EQ(hex_rgb(square(program().second.page_shot, kStorageSquare)), hex_rgb(kPass));
  EXPECT_EQ(program().second.code, 0) << program_output();
}

TEST(Program, FrontEndEntriesReachTheLogFiles) {
  run_program_second();
  std::uint32_t logging = square(program().first.page_shot, kLoggingSquare);
  EXPECT_EQ(hex_rgb(logging), hex_rgb(kPass));
  // Gathers the front end's event names over both runs. Only presence counts, so repeats and
  // further events do no harm.
  std::set<std::string> events;
  for (const auto& entry : program_log()) {
    if (entry.value("source", "") == "frontend") events.insert(entry.value("event", ""));
  }
  for (const char* name : {"fixture.window_state", "fixture.refusal", "fixture.storage", "fixture.handover",
                           "fixture.ui_ready", "app.startup.document_started"}) {
    EXPECT_TRUE(events.contains(name)) << name;
  }
}

#endif  // FOLIVOX_WINDOW_PROGRAM
}  // namespace
}  // namespace folivox::window_tests
