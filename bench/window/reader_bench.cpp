// The reader's waits in the real program (build/folivox: GTK, WebKitGTK, the
// built front end) under Xvfb, each session on a fresh profile with no
// service: start to the shelf, a handed-over book to its first page, page
// turns by key, a contents jump, whole-book search, reopening from the shelf,
// the 1,000-page PDF's first page, an import of 20 books, the memory at the
// first page and the wheel over a shelf of 1,000 books. "Painted" is read off
// the screen: the text's dark pixels
// appear, or a page's worth of pixels change. Each figure is printed with its
// target, its ratio to a baseline taken in the same run, and the load
// average. Reports; asserts nothing.
//
// Without DISPLAY it runs itself again under xvfb-run. `--turns N` sets the
// page turns per book (10); `--only NAME` runs one session (start, novel,
// heavy, pdf, import, shelf).
#include <X11/keysym.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include "smoke_support.h"
#include "support/temp_dir.h"
#include "window/xvfb.h"

namespace folivox::window_tests {
namespace {

using Steady = std::chrono::steady_clock;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The window's size and place are fixed with no window manager.
constexpr Box kBook{kWindowX + 20, kWindowY + 90, kWindowX + kWindowW - 20, kWindowY + kWindowH - 90};
constexpr Box kShelf{kWindowX + 230, kWindowY + 142, kWindowX + kWindowW - 20, kWindowY + 560};
constexpr int kHeaderY = kWindowY + 55, kBackX = kWindowX + 23, kContentsX = kWindowX + 60;
constexpr int kPanelTabsY = kWindowY + 54, kSearchTabX = kWindowX + 44;
constexpr int kTocRowX = kWindowX + 51, kTocFirstRowY = kWindowY + 100, kTocRowHeight = 37;
constexpr int kSearchBoxX = kWindowX + 100, kSearchBoxY = kWindowY + 97;
constexpr Box kResults{kWindowX, kSearchBoxY + 20, kWindowX + 230, kWindowY + kWindowH};
// Text changes thousands of pixels; a cursor or a hover, a few.
constexpr std::size_t kTurned = 2000;
constexpr std::size_t kText = 1500;  // dark pixels of a page of text
constexpr auto kWait = 60s;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2026-01-02T03:04:05.678Z" as milliseconds since the epoch.
std::optional<double> log_time(const Json& entry) {
  std::string text = entry.value("timestamp", "");
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &millis) < 6) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) * 1000.0 + millis;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One figure: its value, target, and ratio to the run's own baseline.
void report(const std::string& name, std::optional<double> value, double target, const std::string& baseline_name,
            std::optional<double> baseline, const char* unit = "ms", const std::string& beside = "") {
  std::ostringstream line;
  line << "window: " << name << ": ";
  if (value) {
    line << std::lround(*value) << " " << unit;
  } else {
    line << "not reached";
  }
  line << " (target <= " << target << " " << unit;
  if (baseline && *baseline > 0) {
    line << "; baseline " << baseline_name << " " << std::lround(*baseline) << " " << unit;
    if (value) line << ", ratio " << std::fixed << std::setprecision(1) << *value / *baseline << "x";
  }
  line << "; load " << load_average() << ")" << beside;
  std::cout << line.str() << std::endl;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::size_t dark(const Screenshot& shot, const Box& box) {
  std::size_t n = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const std::uint32_t p = shot.at(x, y);
      n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 110;
    }
  return n;
}

std::size_t differing(const Screenshot& a, const Screenshot& b, const Box& box) {
  return differing_pixels(a, b, box.left, box.top, box.right, box.bottom);
}

// Time to read a file once, the floor of anything that reads a book.
double plain_read_ms(const std::vector<fs::path>& files) {
  auto started = Steady::now();
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
  return ms(Steady::now() - started);
}

// Proportional memory (PSS) of `root` and its descendants, in MiB.
double tree_pss_mib(long root) {
  double kb = 0;
  for (long pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) kb += std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return kb / 1024.0;
}

Screenshot grab(Screen& screen, const Box& box) { return screen.capture(box.left, box.top, box.right - box.left, box.bottom - box.top); }

// Polls the screen box until `ready` holds; the time it first held.
std::optional<Steady::time_point> wait_screen(Screen& screen, const Box& box, const std::function<bool(const Screenshot&)>& ready,
                                              std::chrono::milliseconds timeout = kWait) {
  for (auto deadline = Steady::now() + timeout; Steady::now() < deadline;) {
    auto at = Steady::now();
    if (ready(grab(screen, box))) return at;
  }
  return std::nullopt;
}

// Waits until the box has stopped changing for `quiet`; the time of its last change.
Steady::time_point settle(Screen& screen, const Box& box, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = kWait) {
  Screenshot last = grab(screen, box);
  auto changed = Steady::now();
  for (auto deadline = changed + timeout; Steady::now() < deadline && Steady::now() - changed < quiet;) {
    Screenshot now = grab(screen, box);
    if (differing(last, now, box) > 0) {
      changed = Steady::now();
      last = std::move(now);
    }
  }
  return changed;
}

class Session {
 public:
  explicit Session(Screen& screen) : screen_(screen) {
    logs_ = make_program_tree(dir_.path(), {"books"});
    env_ = program_env(dir_.path());
    env_["FOLIVOX_SYSTEM_THEME"] = "light";
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    app_.terminate();
    if (!app_.wait(10s)) app_.kill();
  }

  fs::path book(const fs::path& from) {
    fs::path to = dir_.path() / "books" / from.filename();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }

  // Starts the program, with `files` on its command line; the epoch time of the spawn.
  double start(const std::vector<std::string>& files = {}) {
    std::vector<std::string> args{FOLIVOX_APP_PROGRAM};
    args.insert(args.end(), files.begin(), files.end());
    const double at = epoch_ms();
    app_ = spawn(args, env_, dir_.path() / "books", dir_.path() / "app.out");
    return at;
  }

  void hand_over(const std::vector<std::string>& files) {
    std::vector<std::string> args{FOLIVOX_APP_PROGRAM};
    args.insert(args.end(), files.begin(), files.end());
    Process second = spawn(args, env_, dir_.path() / "books", dir_.path() / "handover.out");
    (void)second.wait(kWait);
  }

  std::vector<Json> log() const { return read_log_dir(logs_); }

  // Times the shell reported the page's web process gone, over every start of the session.
  std::size_t page_losses() const {
    std::ifstream in(dir_.path() / "app.out");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("the page's process ended") != std::string::npos;
    return n;
  }

  // Ends the program and starts it again on the same profile.
  void restart() {
    app_.terminate();
    if (!app_.wait(10s)) app_.kill();
    (void)start();
  }

  std::size_t count(std::string_view event, std::string_view status = {}) const {
    std::size_t n = 0;
    for (const Json& e : log()) n += matches(e, event, status);
    return n;
  }

  // The `nth` (from 1) log entry of `event` (with that metadata status), while the program runs.
  std::optional<Json> wait_event(std::string_view event, std::size_t nth, std::string_view status = {},
                                 std::chrono::milliseconds timeout = kWait) {
    for (auto deadline = Steady::now() + timeout;;) {
      std::size_t seen = 0;
      for (const Json& e : log()) {
        if (matches(e, event, status) && ++seen == nth) return e;
      }
      if (Steady::now() >= deadline || app_.wait(0ms)) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::optional<Steady::time_point> wait_screen(const Box& box, const std::function<bool(const Screenshot&)>& ready,
                                                std::chrono::milliseconds timeout = kWait) {
    return window_tests::wait_screen(screen_, box, ready, timeout);
  }

  Screenshot grab(const Box& box) const { return window_tests::grab(screen_, box); }

  Steady::time_point settle(const Box& box, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = kWait) {
    return window_tests::settle(screen_, box, quiet, timeout);
  }

  Screen& screen() { return screen_; }
  long pid() const { return app_.pid(); }
  bool ended() { return app_.wait(0ms).has_value(); }

 private:
  static bool matches(const Json& e, std::string_view event, std::string_view status) {
    if (e.value("event", "") != event) return false;
    return status.empty() || (e.contains("metadata") && e["metadata"].value("status", "") == status);
  }

  Screen& screen_;
  testing::TempDir dir_;
  fs::path logs_;
  std::map<std::string, std::string> env_;
  Process app_;
};

// The floor of every screen-read figure: one capture of the area it watches.
double capture_ms(Session& s, const Box& box = kBook) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    auto started = Steady::now();
    (void)s.grab(box);
    times.push_back(ms(Steady::now() - started));
  }
  return median(times);
}

bool shows_text(const Screenshot& shot) { return dark(shot, kBook) > kText; }

// A book's opening, watched on the screen from before it began. The page sends
// its log once a second, so reader.open reaches the file up to a second after
// its time stamp and the page may be painted by then. The paint is the first
// new picture, from the time stamp of the opening's start on, of the run of
// pictures that `painted` holds for when the line is read: the shelf shows
// text too, and a slow display may go from it to the page without the
// reader's empty page between. Times are epoch milliseconds.
struct Opening {
  std::optional<double> painted;
  double started = 0, succeeded = 0;  // the time stamps of reader.open's lines
  double read = 0;                    // when the succeeded line was read

  std::string lateness() const {
    if (succeeded <= 0) return "";
    return "; the reader.open line read " + std::to_string(std::lround(read - succeeded)) + " ms after its time stamp";
  }
};

// `before`: the reader.open lines (started, succeeded) logged before this opening.
Opening watch_opening(Session& s, std::pair<std::size_t, std::size_t> before, const std::function<bool(const Screenshot&)>& painted,
                      std::chrono::milliseconds timeout = 120s) {
  Opening out;
  std::vector<double> pictures;  // the new pictures of the current run
  std::optional<Json> begun, opened;
  auto after_start = [&] {
    auto it = std::find_if(pictures.begin(), pictures.end(), [&](double at) { return out.started > 0 && at >= out.started; });
    return it == pictures.end() ? std::nullopt : std::optional(*it);
  };
  Screenshot last = s.grab(kBook);
  for (auto deadline = Steady::now() + timeout, next_read = Steady::now(); Steady::now() < deadline;) {
    const double at = epoch_ms();
    Screenshot shot = s.grab(kBook);
    if (!painted(shot)) {
      pictures.clear();
    } else if (pictures.empty() || differing(last, shot, kBook) >= kTurned) {
      pictures.push_back(at);
    }
    last = std::move(shot);
    if (opened && after_start()) break;
    if (!opened && Steady::now() >= next_read) {
      if (!begun) begun = s.wait_event("reader.open", before.first + 1, "started", 0ms);
      if (begun) opened = s.wait_event("reader.open", before.second + 1, "succeeded", 0ms);
      if (opened) {
        out.read = epoch_ms();
        out.started = log_time(*begun).value_or(0);
        out.succeeded = log_time(*opened).value_or(0);
        deadline = std::min(deadline, Steady::now() + kWait);
      }
      next_read = Steady::now() + 20ms;
    }
  }
  if (out.succeeded > 0) out.painted = after_start();
  return out;
}

std::pair<std::size_t, std::size_t> openings(const Session& s) {
  return {s.count("reader.open", "started"), s.count("reader.open", "succeeded")};
}

// The reader's header: the page edge brings the bars, then the pointer moves up to them.
void click_header(Screen& screen, int x) {
  screen.move_pointer(kWindowX + 12, kWindowY + kWindowH / 2);
  std::this_thread::sleep_for(500ms);
  screen.glide(kWindowX + 12, kWindowY + kWindowH / 2, kWindowX + 12, kHeaderY, 10);
  click(screen, x, kHeaderY);
}

void type(Screen& screen, std::string_view text) {
  for (char c : text) screen.press_key_under_pointer(c == ' ' ? XK_space : static_cast<unsigned long>(std::tolower(c)));
}

// Steps of one input, each timed from the input to `changed` pixels of the
// box differing; the times of those painted within 10 s, and how many were not.
struct Steps {
  std::vector<double> times;
  int missed = 0;
};

Steps timed_steps(Screen& screen, const Box& box, int steps, std::size_t changed, const std::function<void()>& input) {
  Steps out;
  for (int i = 0; i < steps; ++i) {
    Screenshot before = grab(screen, box);
    input();
    auto sent = Steady::now();
    auto at = wait_screen(screen, box, [&](const Screenshot& now) { return differing(before, now, box) >= changed; }, 10s);
    if (at) {
      out.times.push_back(ms(*at - sent));
    } else {
      ++out.missed;
    }
    (void)settle(screen, box, 300ms, 5s);
  }
  return out;
}

// The floor of a turn in this web view: the same key timed the same way, in a
// window made as the program's main one whose page only swaps its plain fill.
// The median of `turns` keys, or none when that window cannot be shown.
std::optional<double> key_floor_ms(Screen& screen, int turns) {
#ifdef FOLIVOX_FILL_HOST
  testing::TempDir dir;
  make_program_tree(dir.path());
  Process host = spawn({FOLIVOX_FILL_HOST, "--fill-host"}, program_env(dir.path()), dir.path(), dir.path() / "fill.out");
  auto white = [](const Screenshot& shot) { return near(shot.at(kBook.left + 10, kBook.top + 10), 0xffffff, 2); };
  screen.move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
  if (!wait_screen(screen, kBook, white, 30s)) {
    keep_artifact(screen.capture(), "bench-fill.png");
    return std::nullopt;
  }
  (void)settle(screen, kBook, 1s);
  const Steps steps = timed_steps(screen, kBook, turns, kTurned, [&] { screen.press_key_under_pointer(XK_Next); });
  host.terminate();
  if (!host.wait(10s)) host.kill();
  if (steps.times.empty()) return std::nullopt;
  return median(steps.times);
#else
  (void)screen;
  (void)turns;
  return std::nullopt;
#endif
}

// Turns by PageDown, each timed from the key to a page's worth of changed
// pixels, against the same key's floor in this web view (`floor`, the same run).
void page_turns(Session& s, const std::string& name, int turns, double target, std::optional<double> floor,
                std::size_t turned = kTurned) {
  s.screen().move_pointer(kWindowX + kWindowW / 2, kWindowY + kWindowH / 2);
  (void)s.settle(kBook, 1s);
  const auto [times, missed] = timed_steps(s.screen(), kBook, turns, turned, [&] { s.screen().press_key_under_pointer(XK_Next); });
  std::optional<double> mid, worst;
  if (!times.empty()) {
    mid = median(times);
    worst = *std::max_element(times.begin(), times.end());
  }
  const std::string floor_name = "a key that only swaps a plain fill in this web view";
  report(name + ", page turn by key (median of " + std::to_string(times.size()) + ")", mid, target, floor_name, floor);
  report(name + ", slowest page turn" + (missed ? " (" + std::to_string(missed) + " never painted within 10 s)" : ""), worst,
         std::max(target, 200.0), floor_name, floor);
}

// Opens the contents panel and jumps to its eighth entry (past where the turns
// have gone, so the jump moves the page), timed from the press
// on the entry to a page's worth of changed pixels beside the panel.
void contents_jump(Session& s, const std::string& name, double floor) {
  click_header(s.screen(), kContentsX);
  // The panel's grey reaches from the window's left edge to its own.
  auto panel_edge = [](const Screenshot& shot) {
    int x = kWindowX + 1;
    while (x < kWindowX + kWindowW / 2 && !near(shot.at(x, kWindowY + 500), 0xffffff, 2)) ++x;
    return x;
  };
  const Box window{kWindowX, kWindowY, kWindowX + kWindowW, kWindowY + kWindowH};
  auto open = s.wait_screen(window, [&](const Screenshot& shot) { return panel_edge(shot) > kWindowX + 100; }, 20s);
  (void)s.settle(window, 500ms, 20s);
  const Box beside{panel_edge(s.grab(window)) + 12, kBook.top, kBook.right, kBook.bottom};
  s.screen().move_pointer(kTocRowX, kTocFirstRowY + 7 * kTocRowHeight);
  std::this_thread::sleep_for(500ms);
  Screenshot before = s.grab(beside);
  s.screen().button(true);
  s.screen().button(false);
  auto pressed = Steady::now();
  auto at = open ? s.wait_screen(beside, [&](const Screenshot& now) { return differing(before, now, beside) >= kTurned; }, 30s)
                 : std::nullopt;
  if (!at) keep_artifact(s.screen().capture(), "bench-contents.png");
  report(name + ", contents panel click to painted", at ? std::optional(ms(*at - pressed)) : std::nullopt, 50, "one capture", floor);
}

// Whole-book search from the panel's search tab: the first hits listed, and
// the list settled (all hits); then a second term in the same book. The panel
// waits out its 500 ms typing debounce before it searches, so each figure is
// timed from the search's start (the last key + 500 ms) against its target,
// with the time from the last key printed beside it.
constexpr auto kSearchDebounce = 500ms;

void search(Session& s, const std::string& name, const std::string& term, const std::string& second, double all_target,
            double read) {
  auto yellow = [](std::uint32_t p) { return ((p >> 16) & 0xFF) > 230 && ((p >> 8) & 0xFF) > 230 && (p & 0xFF) < 60; };
  auto hits = [&](const Screenshot& shot) {
    std::size_t n = 0;
    for (int y = kResults.top; y < kResults.bottom; ++y)
      for (int x = kResults.left; x < kResults.right; ++x) n += yellow(shot.at(x, y));
    return n > 50;
  };
  click(s.screen(), kSearchTabX, kPanelTabsY);
  std::this_thread::sleep_for(500ms);
  click(s.screen(), kSearchBoxX, kSearchBoxY);
  for (const std::string* word : {&term, &second}) {
    if (word == &second) {
      for (std::size_t i = 0; i < term.size(); ++i) s.screen().press_key_under_pointer(XK_BackSpace);
      (void)s.settle(kResults, 500ms, 5s);
    }
    type(s.screen(), *word);
    auto typed = Steady::now();
    // The list follows the typing: after the last key, its first change with hits in it.
    Screenshot typing = s.grab(kResults);
    auto first = s.wait_screen(kResults, [&](const Screenshot& now) { return hits(now) && differing(typing, now, kResults) > 50; }, 60s);
    std::optional<Steady::time_point> settled;
    if (first) settled = s.settle(kResults, 2s, 60s);
    auto since_start = [&](std::optional<Steady::time_point> at) {
      return at ? std::optional(ms(*at - typed - kSearchDebounce)) : std::nullopt;
    };
    auto since_key = [&](std::optional<Steady::time_point> at) {
      return at ? "; from the last key " + std::to_string(std::lround(ms(*at - typed))) + " ms" : std::string();
    };
    const std::string label = name + (word == &term ? ", whole-book search \"" : ", second search \"") + *word + "\"";
    report(label + ", first hits shown (from the search's start)", since_start(first), 500, "a plain read of the file", read, "ms",
           since_key(first));
    report(label + ", all hits, the list settled (from the search's start)", since_start(settled), word == &term ? all_target : 1000,
           "a plain read of the file", read, "ms", since_key(settled));
  }
}

// The middle of the shelf's first card: the grid starts below the search and
// sort row, whose borders are the only lines of ink wider than a cover.
std::optional<std::pair<int, int>> first_card(const Screenshot& shot) {
  int top = kShelf.top;
  for (int y = kShelf.top; y < kShelf.bottom; ++y) {
    int run = 0, longest = 0;
    for (int x = kShelf.left; x < kShelf.right; ++x) {
      run = near(shot.at(x, y), 0xffffff, 24) ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (longest > 250) top = y + 1;
  }
  // The first column with ink in the grid, and the rows of ink in the columns after it.
  for (int x = kShelf.left; x < kShelf.right; ++x) {
    int first = -1, last = -1;
    for (int y = top; y < kShelf.bottom; ++y) {
      if (near(shot.at(x, y), 0xffffff, 24)) continue;
      if (first < 0) first = y;
      last = y;
    }
    if (first >= 0 && last - first > 60) return std::pair{x + 40, (first + last) / 2};
  }
  return std::nullopt;
}

// From the reader back to the shelf, and the first card opened again.
void reopen(Session& s, const std::string& name, double target, double read, bool panel_open) {
  const std::size_t shown = s.count("library.shown");
  // With the contents panel open, the header's back button sits right of it.
  if (panel_open) {
    click(s.screen(), kWindowX + 263, kHeaderY);
  } else {
    click_header(s.screen(), kBackX);
  }
  if (!s.wait_event("library.shown", shown + 1)) {
    report(name + ", reopening from the shelf (cover click to text)", std::nullopt, target, "", std::nullopt);
    return;
  }
  (void)s.settle(kShelf, 1s);
  Screenshot shelf = s.grab(kBook);
  auto cover = first_card(shelf);
  // A cover may still be drawn a moment after the shelf has shown.
  for (auto deadline = Steady::now() + 15s; !cover && Steady::now() < deadline;) {
    std::this_thread::sleep_for(300ms);
    shelf = s.grab(kBook);
    cover = first_card(shelf);
  }
  if (!cover) {
    keep_artifact(s.screen().capture(), "bench-shelf.png");
    report(name + ", reopening from the shelf (cover click to text) [no cover found]", std::nullopt, target, "", std::nullopt);
    return;
  }
  const auto [x, y] = *cover;
  const auto before = openings(s);
  click(s.screen(), x, y);
  // the click is its button's release, after the pointer's rest on the cover
  const double clicked = epoch_ms();
  const Opening again =
      watch_opening(s, before, [&](const Screenshot& now) { return differing(shelf, now, kBook) >= kTurned && shows_text(now); }, kWait);
  report(name + ", reopening from the shelf (cover click to text)", again.painted ? std::optional(*again.painted - clicked) : std::nullopt,
         target, "a plain read of the file", read, "ms", again.lateness());
}

// Where a start's time went: its start-up entries after the spawn.
void print_timeline(const std::vector<Json>& log, double spawned) {
  static const std::set<std::string> wanted = {
      "app.window.shown", "app.startup.document_started", "app.startup.frontend_started", "app.startup.frontend_step_completed",
      "app.route.committed", "app.ui.ready", "app.startup.overlay_removed", "library.shown", "import.batch", "reader.open"};
  for (const Json& e : log) {
    const std::string event = e.value("event", "");
    auto at = log_time(e);
    if (!wanted.count(event) || !at) continue;
    std::string detail;
    if (e.contains("metadata") && e["metadata"].is_object()) {
      const Json& m = e["metadata"];
      for (const char* key : {"stage", "route", "status", "elapsedMs"}) {
        if (m.contains(key)) detail += std::string(" ") + key + "=" + (m[key].is_string() ? m[key].get<std::string>() : m[key].dump());
      }
    }
    std::printf("window:   +%6.0f ms %s%s\n", *at - spawned, event.c_str(), detail.c_str());
  }
  std::fflush(stdout);
}

// Start to the shelf on an empty profile, and the start-up steps of one start.
void start_session(Screen& screen) {
  Session s(screen);
  const double spawned = s.start();
  auto shown = s.wait_event("app.window.shown", 1);
  auto removed = s.wait_event("app.startup.overlay_removed", 1);
  auto window = shown ? log_time(*shown) : std::nullopt;
  auto usable = removed ? log_time(*removed) : std::nullopt;
  report("start to shelf usable (overlay_removed)", usable ? std::optional(*usable - spawned) : std::nullopt, 2000,
         "start to the window shown", window ? std::optional(*window - spawned) : std::nullopt);
  report("memory at the empty shelf (program + web + network, PSS)", tree_pss_mib(s.pid()), 600, "", std::nullopt, "MiB");
  print_timeline(s.log(), spawned);
}

// A handed-over book on a fresh profile: start to its first page of text, the
// start-up steps of the whole session, then the reader's figures.
struct BookRun {
  std::string name;
  fs::path file;
  double open_target;
  double turn_target;
  double reopen_target;
  std::string term, second_term;
  double search_target;
};

void book_session(Screen& screen, const BookRun& run, int turns) {
  const auto key_floor = key_floor_ms(screen, turns);
  Session s(screen);
  const fs::path book = s.book(run.file);
  const double read = plain_read_ms({book});
  const double spawned = s.start({book.string()});
  const Opening opening = watch_opening(s, {0, 0}, shows_text);
  auto shown = s.wait_event("app.window.shown", 1, {}, 0ms);
  auto window = shown ? log_time(*shown) : std::nullopt;
  const double baseline = window ? *window - spawned : 0;
  report(run.name + ", handed over at start to its first page of text",
         opening.painted ? std::optional(*opening.painted - spawned) : std::nullopt, run.open_target, "start to the window shown",
         baseline, "ms", opening.lateness());
  if (!opening.painted) return;
  report(run.name + ", memory at the first page (program + web + network, PSS)", tree_pss_mib(s.pid()), 600, "", std::nullopt, "MiB");
  const double floor = capture_ms(s);
  page_turns(s, run.name, turns, run.turn_target, key_floor);
  if (!run.term.empty()) {
    contents_jump(s, run.name, floor);
    report(run.name + ", memory after the turns and the jump (program + web + network, PSS)", tree_pss_mib(s.pid()), 600, "", std::nullopt, "MiB");
    search(s, run.name, run.term, run.second_term, run.search_target, read);
  }
  reopen(s, run.name, run.reopen_target, read, !run.term.empty());
  print_timeline(s.log(), spawned);
  std::cout << "window: " << run.name << ", start-up steps in the session: " << s.count("app.ui.ready") << " app.ui.ready, "
            << s.count("app.startup.overlay_removed") << " overlay_removed, " << s.count("app.startup.document_started")
            << " documents started" << std::endl;
}

// The 1,000-page PDF: reader.open done to the first page painted, beside pdftoppm's page 1.
void pdf_session(Screen& screen, const fs::path& file, int turns) {
  const auto key_floor = key_floor_ms(screen, turns);
  Session s(screen);
  const fs::path book = s.book(file);
  double reference = 0;
#ifdef FOLIVOX_PDFTOPPM
  {
    testing::TempDir out;
    auto started = Steady::now();
    Process render = spawn({FOLIVOX_PDFTOPPM, "-f", "1", "-l", "1", "-png", book.string(), (out.path() / "page").string()}, {},
                           out.path(), out.path() / "pdftoppm.out");
    if (render.wait(kWait) == 0) reference = ms(Steady::now() - started);
  }
#endif
  (void)s.start({book.string()});
  // A page of the book's four short lines: fewer dark pixels than a page of a novel.
  const Opening opening = watch_opening(s, {0, 0}, [](const Screenshot& shot) { return dark(shot, kBook) > 300; });
  std::optional<double> figure;
  if (opening.painted) figure = *opening.painted - opening.succeeded;
  if (!figure) keep_artifact(s.screen().capture(), opening.succeeded > 0 ? "bench-pdf-page.png" : "bench-pdf-open.png");
  report("1,000-page PDF, reader.open done to the first page painted (from the line's time stamp)", figure, 500, "pdftoppm page 1",
         reference, "ms", opening.lateness());
  if (figure) page_turns(s, "1,000-page PDF", turns, 150, key_floor, 300);
}

// Twenty small books handed over at once onto the shelf.
void import_session(Screen& screen, const std::vector<fs::path>& files) {
  Session s(screen);
  std::vector<std::string> args;
  std::vector<fs::path> copies;
  for (const auto& file : files) {
    copies.push_back(s.book(file));
    args.push_back(copies.back().string());
  }
  const double read = plain_read_ms(copies);
  (void)s.start();
  if (!s.wait_event("library.shown", 1)) {
    report("import of 20 small EPUBs", std::nullopt, 6000, "", std::nullopt);
    return;
  }
  const double handed = epoch_ms();
  s.hand_over(args);
  auto done = s.wait_event("import.batch", 1, "completed", 180s);
  auto logged = done ? log_time(*done) : std::nullopt;
  std::string note;
  if (done) note = " (" + std::to_string(done->at("metadata").value("success", 0)) + " imported)";
  report("import of 20 small EPUBs, hand-over to batch completed" + note, logged ? std::optional(*logged - handed) : std::nullopt,
         6000, "a plain read of the files", read);
}

// A thousand books put on a fresh profile's shelf the way a reader hands
// them over, twenty at a time, each batch once the one before has completed;
// then wheel steps down the grid, each timed from the notch to the moved grid
// painted.
void shelf_session(Screen& screen, const fs::path& folder, int steps) {
  Session s(screen);
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".epub") sources.push_back(entry.path());
  }
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> files;
  for (const auto& file : sources) files.push_back(s.book(file).string());
  const std::string name = "shelf of " + std::to_string(files.size()) + " books";
  (void)s.start();
  if (!s.wait_event("library.shown", 1)) {
    report(name + ", wheel step", std::nullopt, 50, "", std::nullopt);
    return;
  }
  // A web process lost in the middle (WebKit's software renderer has
  // crashed under long seedings) ends that program as a reader would: it
  // is started again on the same profile and the unfinished batch handed
  // over once more (what it had stored comes back as skipped).
  const auto seeding = Steady::now();
  std::size_t batches = 0, completed = 0, restarts = 0;
  int imported = 0, skipped = 0;
  std::vector<double> batch_ms;
  bool stopped = false;
  for (std::size_t at = 0; at < files.size() && !stopped; at += 20) {
    const std::vector<std::string> batch{files.begin() + static_cast<std::ptrdiff_t>(at),
                                         files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + 20))};
    for (int attempt = 0;; ++attempt) {
      const std::size_t losses = s.page_losses();
      ++batches;
      s.hand_over(batch);
      std::optional<Json> done;
      for (auto deadline = Steady::now() + 180s; !done && Steady::now() < deadline && !s.ended() && s.page_losses() == losses;) {
        done = s.wait_event("import.batch", completed + 1, "completed", 1s);
      }
      if (done) {
        ++completed;
        const Json& m = done->at("metadata");
        imported += m.value("success", 0);
        skipped += m.value("skipped", 0);
        batch_ms.push_back(m.value("elapsedMs", 0.0));
        break;
      }
      const bool lost = s.ended() || s.page_losses() > losses;
      std::cout << "window: " << name << ", hand-over " << batches << " (books " << at + 1 << "-" << at + batch.size() << "): "
                << (lost ? "the page's web process was lost" : "no completed batch within 180 s")
                << (lost && attempt < 2 ? "; the program is started again on the same profile" : "") << std::endl;
      if (!lost || attempt >= 2) {
        stopped = true;
        break;
      }
      ++restarts;
      const std::size_t shown = s.count("library.shown");
      s.restart();
      if (!s.wait_event("library.shown", shown + 1, {}, 120s)) {
        stopped = true;
        break;
      }
    }
  }
  std::ostringstream per_batch;
  if (!batch_ms.empty()) {
    per_batch << "; per batch: first " << std::lround(batch_ms.front()) << " ms, last " << std::lround(batch_ms.back()) << " ms";
    for (std::size_t i = 9; i < batch_ms.size(); i += 10) per_batch << ", #" << i + 1 << " " << std::lround(batch_ms[i]) << " ms";
  }
  int cards = 0;
  for (const Json& e : s.log()) {
    if (e.value("event", "") == "library.shown" && e.contains("metadata")) cards = e["metadata"].value("cards", cards);
  }
  std::cout << "window: " << name << ", put on the shelf by " << batches << " hand-overs of at most 20: " << imported
            << " imported, " << skipped << " skipped again after a restart, in " << std::lround(ms(Steady::now() - seeding) / 1000)
            << " s; " << restarts << " restarts after a lost web process; " << cards << " cards on the shelf" << per_batch.str() << std::endl;
  // The pointer rests over the grid; covers may still be drawn.
  s.screen().move_pointer((kShelf.left + kShelf.right) / 2, (kShelf.top + kShelf.bottom) / 2);
  (void)s.settle(kShelf, 2s, 120s);
  const double floor = capture_ms(s, kShelf);
  const auto [times, missed] = timed_steps(s.screen(), kShelf, steps, kTurned, [&] { s.screen().wheel(true); });
  if (times.empty()) keep_artifact(s.screen().capture(), "bench-shelf-wheel.png");
  std::optional<double> mid;
  if (!times.empty()) mid = median(times);
  std::string label = name + ", wheel step to the moved grid painted (median of " + std::to_string(times.size());
  if (!times.empty()) label += ", slowest " + std::to_string(std::lround(*std::max_element(times.begin(), times.end()))) + " ms";
  if (missed) label += ", " + std::to_string(missed) + " never painted within 10 s";
  report(label + ")", mid, 50, "one capture", floor);
}

int run(int turns, const std::string& only) {
  auto screen = Screen::open();
  if (!screen) {
    std::cout << "window: cannot open the display, skipped" << std::endl;
    return 0;
  }
  const fs::path books = FOLIVOX_WINDOW_BOOKS;
  if (!fs::exists(books / "window-novel.epub")) {
    std::cout << "window: the test books are missing in " << books << " (build the target folivox_window_books)" << std::endl;
    return 0;
  }
  std::cout << "window: load average at the start " << load_average() << std::endl;
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  if (wanted("start")) start_session(*screen);
  if (wanted("novel")) {
    book_session(*screen, {"novel", books / "window-novel.epub", 3000, 50, 1000, "Chapter 30", "Chapter 29", 300}, turns);
  }
  if (wanted("heavy")) {
    book_session(*screen,
                 {"2,000-section EPUB", books / "window-2000-sections.epub", 3000, 50, 2000, "Section 2000", "Section 1999", 3000},
                 turns);
  }
  if (wanted("pdf")) pdf_session(*screen, books / "pages-1000.pdf", turns);
  if (wanted("import")) {
    std::vector<fs::path> small;
    for (int i = 1; i <= 20; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "window-small-%02d.epub", i);
      small.push_back(books / name);
    }
    import_session(*screen, small);
  }
  if (wanted("shelf")) shelf_session(*screen, FOLIVOX_SHELF_BOOKS, turns);
  return 0;
}

}  // namespace
}  // namespace folivox::window_tests

int main(int argc, char** argv) {
  int turns = 10;
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--turns") turns = std::max(1, std::atoi(argv[i + 1]));
    if (std::string_view(argv[i]) == "--only") only = argv[i + 1];
  }
  if (!folivox::bench::have_display(argc, argv, "window", "1920x1080x24")) return 0;
  return folivox::window_tests::run(turns, only);
}
