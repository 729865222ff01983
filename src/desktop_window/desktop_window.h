// folivox::desktop_window: the main window's life: the start-up splash and
// reveal, the remembered size, the end of the process, and the hand-over
// from second launches and deep links.
//
// Contract:
//  - Startup and ReaderExpansion are managed states that setup registers
//    (Startup before the window is built). A missing Startup, like a missing
//    ExternalFiles, is a fatal internal error (diagnostics::fatal).
//  - The three window commands run on the main thread with the calling
//    window; a window not labelled "main" is refused with kMainWindowOnly.
//    Their failures are plain texts. The window is shown, and
//    "app.window.shown" logged, at most once per process: the first of the
//    splash's report, the page's ready report (generation 0 only), the
//    five-second time-out, a second launch or a sign-in callback.
//  - show_main_window may be called from any thread: off the main thread it
//    only posts its whole body to the main thread, so the `shown` lock is
//    only ever taken there. Its failures are ignored.
//  - restore_window_size never fails: a missing, unreadable or invalid
//    window-size.json leaves the configured size. It attaches the resize
//    handler, which saves the inner size in logical pixels only in the
//    normal state and never while a reader expansion is in force;
//    window-size.json is only ever replaced whole.
//  - on_run_event acts on exit requests only: the first is held back while
//    the diagnostics hand-shake runs; the one that finds it done runs the
//    final steps (both databases checkpointed, runtime.sessionRunning false,
//    "app.session.ended", flush) and lets the loop end with its code. A
//    restart is never held and never runs the final steps.
//  - on_second_instance runs on the main thread for each hand-over: a lone
//    link argument becomes a deep-link notification, the window comes
//    forward, book paths (relative ones joined to the second process's
//    working directory) are queued as one "open" batch and
//    "folivox://external-files" is emitted, always.
//  - Of deep links only sign-in callbacks are acted on: each starts one task
//    on the runtime; a malformed notification is ignored whole.
//  - on_webview_drag_drop acts on the main web view only: every drag event
//    (enter, over, leave, drop) is emitted as "folivox://webview-drag"
//    {type, x, y} in logical pixels, never with a path; a drop's paths,
//    unfiltered, are queued as one "drop" batch (none for a drop without
//    paths) and "folivox://external-files" is emitted, always. Other web
//    views' events change nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/update_records.h"
#include "framework/framework.h"

namespace folivox::commands {
class CommandTable;
}  // namespace folivox::commands
namespace folivox::runtime {
class Runtime;
}
namespace folivox::storage {
class StorageState;
}

namespace folivox::desktop_window {

inline constexpr std::string_view kMainWindowOnly = "This operation is only available to the main window";
inline constexpr std::string_view kStartupDoneScript = "window.__folivoxStartupDone?.()";
inline constexpr std::chrono::seconds kRevealTimeout{5};
inline constexpr double kMinWidth = 800;
inline constexpr double kMinHeight = 600;

template <class T = void>
using TextResult = std::expected<T, std::string>;

// ---------------------------------------------------------------- reveal

// The reveal record: two flags, each under its own lock; no code holds both.
struct Startup {
  std::mutex effects_mutex;
  bool effects = false;  // native window effects; never on this platform
  std::mutex shown_mutex;
  bool shown = false;  // set once by the first successful show

  // Set when the record goes with its application, so that a pending reveal
  // timer does not hold the runtime up until its deadline.
  std::shared_ptr<framework::OneShot> gone = std::make_shared<framework::OneShot>();
  ~Startup() { gone->set(); }
};

struct DesktopWindowState {
  std::string platform = "windows";
  bool effects = false;
  std::uint32_t generation = 0;
};
// {"platform","effects","generation"} in that order.
void to_json(nlohmann::ordered_json& out, const DesktopWindowState& state);

// The splash script for the main window's top frame, logo and stylesheet
// filled in. Built on each call; setup calls it once.
std::string startup_splash_script();

void reset_startup_state(const framework::AppHandle& app);

TextResult<DesktopWindowState> desktop_window_state(const framework::AppHandle& app,
                                                    const framework::Window& window);
TextResult<> desktop_startup_ready(const framework::AppHandle& app, const framework::Window& window);
TextResult<> desktop_ui_ready(const framework::AppHandle& app, const framework::Window& window,
                              std::uint32_t generation);

// Shows the main window if the reveal has not happened, then un-minimises,
// shows and focuses it.
void show_main_window(const framework::AppHandle& app);

// Five seconds on the application's clock from now, then on_reveal_timeout
// on the main thread. Returns at once.
void spawn_reveal_timeout(const framework::AppHandle& app, const framework::Window& window,
                          runtime::Runtime& runtime);
void on_reveal_timeout(const framework::AppHandle& app, const framework::Window& window);

// desktop_ui_ready {generation}, desktop_window_state,
// desktop_startup_ready and desktop_reader_expansion {left, right}, run on
// the main thread.
void register_window_commands(commands::CommandTable& table);

// ----------------------------------------------------------- window size

// The main window's geometry before the reader widened it, physical pixels.
struct ReaderGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Present exactly while a reader expansion is in force.
struct ReaderExpansion {
  std::mutex mutex;
  std::optional<ReaderGeometry> base;
};

// The answer of desktop_reader_expansion, logical pixels.
struct ReaderExpansionLayout {
  double left = 0;
  double right = 0;
  double base_width = 0;
  double reader_width = 0;
};
// {"left","right","base_width","reader_width"} in that order.
void to_json(nlohmann::ordered_json& out, const ReaderExpansionLayout& layout);

// Widens the main window by the side panels' widths (logical pixels; 0 or
// less: none) within its monitor's work area, from the geometry it had
// before the first widening; both at 0 or less put it back and end the
// expansion. A maximised or full-screen window is left alone and only the
// extents are reported. A failing window operation answers its text and
// leaves the expansion state as it was.
TextResult<ReaderExpansionLayout> desktop_reader_expansion(const framework::AppHandle& app,
                                                           const framework::Window& window, double left,
                                                           double right);

// window-size.json: the inner size in logical pixels.
using SavedSize = commands::SavedSize;

// Applies a valid saved size clamped to the monitor's work area and centres
// the window; then attaches on_window_event in every case, consulting
// `expansion` (the managed ReaderExpansion; null: none is ever in force).
void restore_window_size(const framework::Window& window, const std::filesystem::path& data_dir,
                         std::shared_ptr<ReaderExpansion> expansion);

// The resize handler that restore_window_size attaches. `expansion` may be
// null (none registered: no expansion is in force).
void on_window_event(const framework::Window& window, const std::filesystem::path& size_file,
                     ReaderExpansion* expansion, const framework::WindowEvent& event);

// Writes `size` as {"width":W,"height":H} through a temporary file and a
// rename, creating missing directories. Failure: the file system's text, or
// "missing settings directory" for a path without a directory part.
TextResult<> save_window_size(const std::filesystem::path& size_file, const SavedSize& size);

// ------------------------------------------------------------ exit

// Where the final steps find the local store; lib answers AppState's.
using StorageLookup = std::function<std::shared_ptr<storage::StorageState>(const framework::AppHandle& app)>;

struct ExitSteps {
  // True while this exit request must be held back.
  std::function<bool(const framework::AppHandle& app, std::optional<int> exit_code)> request_flush;
  StorageLookup storage;
  // The native log flush, only when diagnostics are set up.
  std::function<void()> flush_logs;
};

// The program's steps: the process-wide hand-shake and logger.
ExitSteps process_exit_steps(StorageLookup storage);

void on_run_event(framework::AppHandle& app, framework::RunEvent& event, const ExitSteps& steps);
framework::RunEventHandler run_event_handler(ExitSteps steps);

// ------------------------------------------- second instance, deep links

// The sign-in callback work for one link; runs on a runtime worker.
using AuthCallbackTask = std::function<void(framework::AppHandle app, std::string link)>;

void on_second_instance(framework::AppHandle& app, std::vector<std::string> argv, std::string cwd);

// Starts `task` with its own handle and the link; returns at once.
void spawn_auth_callback(const framework::AppHandle& app, std::string link, runtime::Runtime& runtime,
                         const AuthCallbackTask& task);
// `payload` is the deep-link plugin's JSON array of link texts.
void on_deep_link(const framework::AppHandle& app, std::string_view payload, runtime::Runtime& runtime,
                  const AuthCallbackTask& task);

// ------------------------------------------------------------ file drops

void on_webview_drag_drop(const framework::AppHandle& app, const framework::Webview& webview,
                          const framework::WebviewEvent& event);

}  // namespace folivox::desktop_window
