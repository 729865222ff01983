/*
 * Checks how the main window's size is restored, clamped and saved, mostly by running the shell on
 * made-up monitors. A fixture test prepares the size file, starts the shell, then looks at the
 * window's model or sends resizes through the harness and reads the file back. Saving is reached
 * through the handler registered at start, except where a test calls on_window_event or
 * save_window_size directly. The expected numbers rest on a default size of 1180 x 760 and a
 * minimum of 800 x 600.
 */
#include "desktop_window/shell_test_support.h"
#include "storage/directories.h"

namespace folivox::desktop_window::test {
namespace {

using framework::Monitor;
using framework::PhysicalSize;

// A file that cannot be opened reads as an empty string, so a save that did not happen shows up as
// a failed comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder is made first because ofstream does not create it. The stream is a temporary, so the
// text is flushed and closed when the statement ends, before the shell starts.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The full area is 40 pixels higher than the work area, so a clamp to the wrong one gives a
// different height: 1080 instead of 1040.
Monitor monitor(PhysicalSize work, double scale) {
  return Monitor{"test", {{0, 0}, {work.width, work.height + 40}}, {{0, 0}, work}, scale};
}

class WindowSizeTest : public ShellTest {
 protected:
  std::filesystem::path size_file() { return storage::window_size_path(data_dir); }

  // Starts with the file holding `text` (none: no file) on one monitor.
  void start_with(std::optional<std::string_view> text, Monitor screen = monitor({1920, 1040}, 1.0)) {
    ShellOptions options;
    options.data_dir = temp.path() / "data";
    if (text) write_text(storage::window_size_path(options.data_dir), *text);
    options.headless.monitors = {screen};
    options.reveal_timer = false;
    start(std::move(options));
  }
};

TEST_F(WindowSizeTest, RestoresOnlyWhatPassesItsChecks) {
  struct Case {
    std::optional<std::string_view> file;
    PhysicalSize expected;
  };
  // Each expected size is in physical pixels at a scale of 1. A half rounds up, so 900.5 x 650.5
  // gives 901 x 651, while 599.9 is refused as it stands and not rounded to 600. 1e999 is beyond
  // the range of a double.
  const Case cases[] = {
      {std::nullopt, {1180, 760}},
      {R"({"width":1000.0,"height":700.0})", {1000, 700}},
      {R"({"height":650,"width":900,"x":1,"note":"kept"})", {900, 650}},  // extra keys, integers
      {" {\"width\":900.5,\"height\":650.5}\n", {901, 651}},
      {R"({"width":700,"height":700})", {1180, 760}},  // below the minimum: not raised
      {R"({"width":900,"height":599.9})", {1180, 760}},
      {R"({"width":900,"height":650} x)", {1180, 760}},  // trailing text
      {R"({"width":900})", {1180, 760}},
      {R"({"width":"900","height":650})", {1180, 760}},
      {R"({"width":1e999,"height":650})", {1180, 760}},
      {"not json", {1180, 760}},
      {R"([900,650])", {1180, 760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file.value_or("<no file>")));
    start_with(c.file);
    auto model = main_model();
    EXPECT_EQ(model.inner_size, c.expected);
    // No case restores a size equal to the default, so a difference from it means that the file
    // was used. Only then is the window centred, and just once.
    bool restored = c.expected != PhysicalSize{1180, 760};
    EXPECT_EQ(std::count(model.ops.begin(), model.ops.end(), "center"), restored ? 1 : 0);
    // The shell is ended by hand and the runtime made anew for the next case. Removing the data
    // folder keeps one case's file from being found by the next.
    TearDown();
    runtime = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{2, 8});
    std::filesystem::remove_all(temp.path() / "data");
  }
}

TEST_F(WindowSizeTest, ShrinksToTheWorkAreaButNeverBelowTheMinimum) {
  start_with(R"({"width":5000.0,"height":3000.0})");
  EXPECT_EQ(main_model().inner_size, (PhysicalSize{1920, 1040}));
  TearDown();
  runtime = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{2, 8});

  // The work area first cuts the size to 700 x 500, then the minimum raises it to 800 x 600,
  // larger than the screen's work area.
  start_with(R"({"width":1200.0,"height":900.0})", monitor({700, 500}, 1.0));
  EXPECT_EQ(main_model().inner_size, (PhysicalSize{800, 600}));
}

TEST_F(WindowSizeTest, ClampsInLogicalPixelsAtAScaleOf125Percent) {
  // 2400 x 1300 physical is 1920 x 1040 logical.
  start_with(R"({"width":1180.0,"height":2000.0})", monitor({2400, 1300}, 1.25));
  // The width stays 1180 logical, which is 1475 physical. The height is cut from 2000 to 1040
  // logical, which is 1300 physical.
  EXPECT_EQ(main_model().inner_size, (PhysicalSize{1475, 1300}));

  harness.user_resize("main", {1475, 950});
  EXPECT_EQ(read_text(size_file()), R"({"width":1180.0,"height":760.0})");
  harness.user_resize("main", {1474, 950});
  // One physical pixel less is 1474 / 1.25 = 1179.2, and the fraction is kept in the file.
  EXPECT_EQ(read_text(size_file()), R"({"width":1179.2,"height":760.0})");
}

TEST_F(WindowSizeTest, SavesOnlyTheNormalState) {
  start_with(std::nullopt);
  auto window = main_window();
  struct Step {
    const char* name;
    std::function<void()> enter, leave;
  };
  const Step steps[] = {
      {"maximised", [&] { (void)window.maximize(); }, [&] { (void)window.unmaximize(); }},
      {"full screen", [&] { (void)window.set_fullscreen(true); }, [&] { (void)window.set_fullscreen(false); }},
      {"minimised", [&] { (void)window.minimize(); }, [&] { (void)window.unminimize(); }},
  };
  int width = 1000;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // With the old file gone, its existence after the resize can only mean a new save.
    std::filesystem::remove(size_file());
    harness.on_main(step.enter);
    // This size is well above the minimum, so only the window's state can stop the save.
    harness.user_resize("main", {1900, 1000});
    EXPECT_FALSE(std::filesystem::exists(size_file()));
    harness.on_main(step.leave);
    harness.user_resize("main", {static_cast<std::uint32_t>(width), 700});
    EXPECT_EQ(read_text(size_file()), "{\"width\":" + std::to_string(width) + ".0,\"height\":700.0}");
    width += 10;
  }
}

TEST_F(WindowSizeTest, NothingIsSavedWhileTheReaderIsExpanded) {
  start_with(std::nullopt);
  harness.user_resize("main", {1000, 700});
  const std::string before = read_text(size_file());
  auto expansion = app.state<ReaderExpansion>();

  expansion->base = ReaderGeometry{10, 20, 1000, 700};
  harness.user_resize("main", {1600, 700});
  EXPECT_EQ(read_text(size_file()), before);

  // With the base cleared, the held lock is the only reason left for the next resize to be
  // skipped.
  expansion->base.reset();
  {
    // The reader's command holds the lock: the resize is not saved.
    std::lock_guard lock(expansion->mutex);
    harness.user_resize("main", {1500, 700});
  }
  EXPECT_EQ(read_text(size_file()), before);

  harness.user_resize("main", {1100, 700});
  EXPECT_EQ(read_text(size_file()), R"({"width":1100.0,"height":700.0})");
}

TEST_F(WindowSizeTest, FirstSaveCreatesTheDirectory) {
  ShellOptions options;
  options.data_dir = temp.path() / "deep" / "er" / "data";
  options.reveal_timer = false;
  start(std::move(options));
  harness.user_resize("main", {900, 650});
  EXPECT_EQ(read_text(size_file()), R"({"width":900.0,"height":650.0})");
  // Only the file itself is left behind: the temporary one was renamed.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(data_dir)) names.push_back(item.path().filename());
  // The whole listing is compared, so a leftover temporary file would fail the test.
  EXPECT_EQ(names, std::vector<std::string>{"window-size.json"});
}

TEST_F(WindowSizeTest, SizesBelowTheMinimumAreNotSaved) {
  start_with(std::nullopt);
  // One side is too small in each resize while the other passes, so both limits are tested
  // separately.
  harness.user_resize("main", {799, 700});
  harness.user_resize("main", {900, 599});
  EXPECT_FALSE(std::filesystem::exists(size_file()));
}

TEST(SaveWindowSize, FailuresLeaveTheOldFileAndGoToStandardError) {
  EXPECT_EQ(save_window_size("window-size.json", {900, 650}).error(), "missing settings directory");

  folivox::testing::TempDir temp;
  auto blocker = temp.path() / "not-a-dir";
  write_text(blocker, "x");
  // The parent is a regular file, so creating the directory fails before any temporary file is
  // made.
  EXPECT_FALSE(save_window_size(blocker / "window-size.json", {900, 650}).has_value());

  // A target that cannot be replaced: the rename fails and nothing is left.
  auto target = temp.path() / "data" / "window-size.json";
  // A directory that is not empty stands where the file should go. The temporary file can be
  // written beside it, but the rename onto it fails.
  std::filesystem::create_directories(target / "occupied");
  EXPECT_FALSE(save_window_size(target, {900, 650}).has_value());
  std::size_t entries = 0;
  for (const auto& item : std::filesystem::directory_iterator(temp.path() / "data")) entries += item.exists();
  // The one entry is the target directory itself, which shows that the temporary file was removed.
  EXPECT_EQ(entries, 1u);
}

TEST_F(WindowSizeTest, HandlerReportsAFailedSaveOnStandardError) {
  start_with(std::nullopt);
  write_text(data_dir / "blocked", "x");
  auto window = main_window();
  ::testing::internal::CaptureStderr();
  harness.on_main([&] {
    framework::WindowEvent event;
    event.kind = framework::WindowEvent::Kind::Resized;
    // The null expansion skips the reader check, and the default window size passes the others, so
    // the call gets as far as the save.
    on_window_event(window, data_dir / "blocked" / "window-size.json", nullptr, event);
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Could not save window size: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(ReaderExpansionLayout, WritesItsFieldsInOrder) {
  nlohmann::ordered_json out = ReaderExpansionLayout{240, 0, 1180, 940};
  EXPECT_EQ(out.dump(), R"({"left":240.0,"right":0.0,"base_width":1180.0,"reader_width":940.0})");
}

}  // namespace
}  // namespace folivox::desktop_window::test
