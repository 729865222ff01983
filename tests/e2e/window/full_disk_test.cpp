// The program with its data folder on a small disk of its own. Books handed
// over until the disk is full: those that fit stay, the next start shows
// them all and says the disk is full, and once the disk has room again the
// start after that imports once more. A data folder that cannot be written
// says so on the screen: in the shelf when there is a library to show, in a
// dialog naming the folder when there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_APP_PROGRAM) && defined(FOLIVOX_WINDOW_BOOKS)

constexpr std::uint64_t kMiB = 1024 * 1024;

// What one start of the program logged, from its own first entry on.
struct Start {
  std::vector<Json> log;
  std::optional<Json> shown, batch, notice;
  std::optional<int> code;
  Screenshot shot;  // the window once `done` held

  int cards() const { return shown ? shown->value("cards", -1) : -1; }
};

std::size_t count_frontend(const std::vector<Json>& log, std::string_view event) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Json& e) { return frontend_event(e, event); }));
}

// The last warnings and errors of a start, for a failure's message.
std::string log_tail(const std::vector<Json>& log) {
  std::string text;
  for (const Json& e : log) {
    const std::string level = e.value("level", "");
    if (level == "warn" || level == "error") text += e.value("event", "") + " " + e.value("metadata", Json::object()).dump().substr(0, 300) + "\n";
  }
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

// Pixels of the antd warning banner's pale yellow in the window's upper part.
std::size_t banner_pixels(const Screenshot& shot) {
  std::size_t count = 0;
  for (int y = kWindowY; y < kWindowY + 260; ++y)
    for (int x = kWindowX; x < kWindowX + kWindowW; ++x) count += near(shot.at(x, y), 0xfffbe6, 6);
  return count;
}
// A banner across the shelf is a few hundred pixels wide and 40 high.
constexpr std::size_t kBanner = 10000;
bool banner_shown(const Screenshot& shot) { return banner_pixels(shot) >= kBanner; }

class SmallDataDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
    ASSERT_TRUE(setup_.failure.empty()) << setup_.failure;
    setup_.env["XDG_DATA_HOME"] = (disk_.path() / "data").string();
  }

  fs::path book(const std::string& name) {
    const fs::path to = dir_.path() / "books" / name;
    if (!fs::exists(to)) fs::copy_file(fs::path(FOLIVOX_WINDOW_BOOKS) / name, to);
    return to;
  }

  // Starts the program with `books` and reads its log until `done` holds
  // for this start's entries or the program has ended; then asks it to quit.
  Start start(const std::vector<fs::path>& books, const std::function<bool(const Start&)>& done,
              const std::function<bool(const Screenshot&)>& painted = nullptr) {
    const std::size_t from = read_log_dir(setup_.logs).size();
    std::vector<std::string> args{FOLIVOX_APP_PROGRAM};
    for (const auto& b : books) args.push_back(b.string());
    Process app = spawn(args, setup_.env, dir_.path() / "books", output());
    Start run;
    auto any = [](const Json&) { return true; };
    auto completed = [](const Json& m) { return m.value("status", "") == "completed"; };
    const auto deadline = std::chrono::steady_clock::now() + kSteps;
    bool ended = false;
    for (;;) {
      ended = app.wait(0ms).has_value();
      std::vector<Json> log = read_log_dir(setup_.logs);
      run.log.assign(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end());
      run.shown = last_frontend(run.log, "library.shown", any);
      run.batch = last_frontend(run.log, "import.batch", completed);
      run.notice = last_frontend(run.log, "library.storage_read_only", any);
      if (ended || done(run) || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(done(run)) << (ended ? "the program ended with " + std::to_string(*app.wait(0ms)) + "\n" : "") << log_tail(run.log) << output_tail(output());
    run.shot = setup_.screen->capture();
    // The notice is logged as it renders; its paint may reach the screen later.
    for (const auto until = std::chrono::steady_clock::now() + kSteps; painted && !painted(run.shot) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      run.shot = setup_.screen->capture();
    }
    app.terminate();
    run.code = app.wait(kStart);
    return run;
  }

  // The web view's processes may hold the disk a moment after the program
  // has ended.
  bool remount_read_only() {
    const auto deadline = std::chrono::steady_clock::now() + kStart;
    while (!disk_.set_read_only(true)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << disk_.reason();
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  fs::path output() const { return dir_.path() / "app.out"; }

  folivox::testing::SmallDisk disk_{5 * kMiB};
  folivox::testing::TempDir dir_;
  ServiceProgram setup_ = service_program(dir_.path(), {"books"});
};


TEST_F(SmallDataDisk, ImportsFillTheDiskThenEveryBookShowsWithANoticeUntilThereIsRoomAgain) {
  std::vector<fs::path> books;
  for (int i = 1; i <= 6; ++i) books.push_back(book("epub-padded-" + std::to_string(i) + ".epub"));
  // The cards of the books that failed stay until dismissed.
  Start filled = start(books, [](const Start& s) { return s.batch && s.cards() == 6; });
  ASSERT_TRUE(filled.batch) << output_tail(output());
  const int kept = filled.batch->value("success", -1);
  EXPECT_GE(kept, 1) << filled.batch->dump();
  EXPECT_GE(filled.batch->value("failed", 0), 1) << filled.batch->dump();
  // Each book that did not fit is refused for room, not for an aborted write.
  EXPECT_EQ(static_cast<int>(count_frontend(filled.log, "import.book.no_space")), filled.batch->value("failed", -1));
  keep_artifact(filled.shot, "full-disk-import.png");

  // What room the refused books left is taken too: the disk stays full, as
  // it does when nothing else is freed.
  disk_.fill();
  Start full = start({}, [&](const Start& s) { return s.cards() == kept && s.notice; }, banner_shown);
  keep_artifact(full.shot, "full-disk-shelf.png");
  EXPECT_EQ(full.cards(), kept);
  ASSERT_TRUE(full.notice) << "no notice about the disk";
  EXPECT_EQ(full.notice->value("recoveryIssue", ""), "DISK_FULL") << full.notice->dump();
  EXPECT_EQ(count_events(full.log, "storage.read_only"), 1u);
  EXPECT_GE(banner_pixels(full.shot), kBanner);
  EXPECT_EQ(full.code, 0) << output_tail(output());

  ASSERT_TRUE(disk_.resize(64 * kMiB)) << disk_.reason();
  Start room = start({book("epub3.epub")}, [&](const Start& s) { return s.batch && s.cards() == kept + 1; });
  EXPECT_EQ(room.cards(), kept + 1);
  EXPECT_FALSE(room.notice) << room.notice->dump();
  EXPECT_EQ(count_events(room.log, "storage.read_only"), 0u);
  EXPECT_LT(banner_pixels(room.shot), kBanner);
}

TEST_F(SmallDataDisk, AReadOnlyDataFolderSaysSoInTheShelfOrInADialogWhenThereIsNoShelf) {
  // Nothing stored yet: the start stops, and says why before it does.
  ASSERT_TRUE(disk_.set_read_only(true)) << disk_.reason();
  const std::size_t from = read_log_dir(setup_.logs).size();
  Process app = spawn({FOLIVOX_APP_PROGRAM}, setup_.env, dir_.path() / "books", output());
  auto stopped = [](const Json& e) { return e.value("event", "") == "app.startup.stopped"; };
  std::optional<Json> told;
  const auto deadline = std::chrono::steady_clock::now() + kStart;
  while (!told && std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    std::vector<Json> log = read_log_dir(setup_.logs);
    for (std::size_t i = from; i < log.size(); ++i)
      if (stopped(log[i])) told = log[i];
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(told) << output_tail(output());
  EXPECT_EQ(told->value("metadata", Json::object()).value("error", ""), "Read-only file system") << told->dump();
  // The dialog in the middle of the screen, where nothing else is.
  Screenshot empty = setup_.screen->capture();
  Screenshot shot = empty;
  for (int i = 0; i < 100 && near(shot.at(960, 540), empty.at(5, 5)); ++i) {
    std::this_thread::sleep_for(100ms);
    shot = setup_.screen->capture();
  }
  keep_artifact(shot, "read-only-dialog.png");
  EXPECT_FALSE(near(shot.at(960, 540), shot.at(5, 5))) << "no dialog on the screen";
  setup_.screen->move_pointer(960, 540);
  setup_.screen->press_return_under_pointer();
  EXPECT_EQ(app.wait(kStart), 101) << output_tail(output());

  // A library stored before: the shelf shows it and says the folder cannot be written.
  ASSERT_TRUE(disk_.set_read_only(false)) << disk_.reason();
  Start first = start({book("epub2.epub")}, [](const Start& s) { return s.batch && s.cards() == 1; });
  ASSERT_EQ(first.cards(), 1);
  ASSERT_TRUE(remount_read_only());
  Start read_only = start({}, [](const Start& s) { return s.shown && s.notice; }, banner_shown);
  keep_artifact(read_only.shot, "read-only-shelf.png");
  ASSERT_TRUE(read_only.notice) << "no notice about the folder";
  EXPECT_EQ(read_only.notice->value("recoveryIssue", ""), "DATA_FOLDER_READ_ONLY") << read_only.notice->dump();
  EXPECT_GE(banner_pixels(read_only.shot), kBanner);
  EXPECT_EQ(read_only.code, 0) << output_tail(output());
  ASSERT_TRUE(disk_.set_read_only(false)) << disk_.reason();
}

#endif

}  // namespace
}  // namespace folivox::window_tests
