// folivox::framework values shared by every part of the interface: errors,
// exit codes, the app origin, geometry, the clock, window and web-view
// events. Nothing here throws; errors are values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::framework {

using Json = nlohmann::ordered_json;

// An operation failure; the text is what a page or a log would show.
struct Error {
  std::string message;
};
template <class T = void>
using Result = std::expected<T, Error>;
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Why build() did not produce an application, and the exit code the process
// should end with (0 for a hand-over to the running instance).
struct BuildFailure {
  std::string message;
  int exit_code = 101;
};

inline constexpr int kRestartExitCode = 2147483647;
inline constexpr int kFatalExitCode = 101;
inline constexpr std::string_view kMainLabel = "main";
// The page origin never changes: web-view storage is keyed by it.
inline constexpr std::string_view kAppScheme = "folivox-app";
inline constexpr std::string_view kAppOrigin = "folivox-app://localhost";

// ---------------------------------------------------------------- geometry

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};
struct Monitor {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;  // without panels and task bars
  double scale_factor = 1.0;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
enum class Theme { Light, Dark };

// ------------------------------------------------------------------ clock

// Time source for timers and bounded waits; the headless backend can make it
// a fake that tests advance by hand.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `ready()` or the
  // deadline on this clock has passed. Returns ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& ready) = 0;
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                const std::function<bool()>& ready) {
    return wait_until(lock, cv, now() + timeout, ready);
  }
  void sleep_for(Duration duration);
};
Clock& system_clock();

// A one-shot signal that waits against a Clock.
class OneShot {
 public:
  void set();
  bool is_set() const;
  // True when set before the timeout passed on `clock`.
  bool wait_for(Clock& clock, Clock::Duration timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// ----------------------------------------------------------------- events

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, ThemeChanged };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
  double scale_factor = 1.0;  // ScaleFactorChanged
  Theme theme = Theme::Light; // ThemeChanged
};

struct WebviewEvent {
  enum class Kind { DragEnter, DragOver, DragDrop, DragLeave };
  Kind kind = Kind::DragDrop;
  std::vector<std::string> paths;  // DragEnter, DragDrop
  PhysicalPosition position;
};

}  // namespace folivox::framework
