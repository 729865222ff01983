// The main window's remembered size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "desktop_window/desktop_window.h"
#include "storage/directories.h"

namespace folivox::desktop_window {
namespace {

using framework::Window;

// A missing file and text that read_saved_size refuses both end as nullopt, so the caller treats
// them alike. The range of the numbers is not checked here; valid does that.
std::optional<SavedSize> read_size_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto size = commands::read_saved_size(text);
  if (!size) return std::nullopt;
  return *size;
}

// Asked both before a size is restored and before the resize handler saves one, so the handler
// does not write a size that the next start would refuse. Infinity would pass the two comparisons,
// hence isfinite.
bool valid(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width >= kMinWidth && height >= kMinHeight;
}

// Smaller of the saved size and the work area, never below the minimum.
SavedSize clamp_to_monitor(const Window& window, SavedSize size) {
  auto monitor = window.current_monitor();
  if (!monitor || !*monitor) return size;
  const auto& work = (*monitor)->work_area.size;
  double scale = (*monitor)->scale_factor;
  // The negated comparison also catches NaN, so the divisions below get a finite, positive scale.
  if (!(scale > 0) || !std::isfinite(scale)) return size;
  // The work area is in physical pixels and the saved size in logical ones: 2400 physical at a
  // scale of 1.25 is 1920 logical.
  double area_width = work.width / scale;
  double area_height = work.height / scale;
  // The minimum is applied last so that it wins over a small work area: 1200 on a 700 wide area
  // becomes 700, then 800.
  size.width = std::max(std::min(size.width, area_width), kMinWidth);
  size.height = std::max(std::min(size.height, area_height), kMinHeight);
  return size;
}

std::string last_error() { return std::strerror(errno); }

// Replaces `target` through a unique temporary file and a rename. Nothing is
// forced to disk: this runs on the main thread for every resize, and a crash
// may cost the latest size but never leaves a half-written file.
TextResult<> replace_file(const std::filesystem::path& target, std::string_view content) {
  // The temporary file sits beside the target because rename cannot cross file systems. mkostemp
  // overwrites the six X characters in place, so the string must be writable.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  bool ok = ::fchmod(fd, 0600) == 0;
  // A write may take only part of the data, so what is left is offered again. An interrupted call
  // is retried with ok still true.
  for (std::string_view rest = content; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The text is taken before close, which may change errno.
  std::string error = ok ? std::string() : last_error();
  // Closing can report a write error of its own; it counts only when nothing failed earlier, so
  // the first error is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = last_error();
  }
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = last_error();
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ReaderExpansionLayout& layout) {
  out = nlohmann::ordered_json::object();
  out["left"] = layout.left;
  out["right"] = layout.right;
  out["base_width"] = layout.base_width;
  out["reader_width"] = layout.reader_width;
}

void restore_window_size(const Window& window, const std::filesystem::path& data_dir,
                         std::shared_ptr<ReaderExpansion> expansion) {
  std::filesystem::path path = storage::window_size_path(data_dir);
  // The check comes before the clamp, which would otherwise raise a saved width of 700 to the
  // minimum instead of leaving the default size.
  if (auto saved = read_size_file(path); saved && valid(saved->width, saved->height)) {
    SavedSize size = clamp_to_monitor(window, *saved);
    (void)window.set_inner_size(framework::LogicalSize{size.width, size.height});
    (void)window.center();
  }
  // The handler outlives neither the window nor the state: it holds neither.
  std::weak_ptr<framework::detail::WindowCore> weak_window = window.core();
  std::weak_ptr<ReaderExpansion> weak_expansion = expansion;
  window.on_window_event([weak_window, weak_expansion, path](const framework::WindowEvent& event) {
    auto core = weak_window.lock();
    if (!core) return;
    // This is null once the state is gone, which on_window_event takes as no expansion to respect.
    auto expansion = weak_expansion.lock();
    on_window_event(Window(core), path, expansion.get(), event);
  });
}

void on_window_event(const Window& window, const std::filesystem::path& size_file, ReaderExpansion* expansion,
                     const framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::Resized) return;
  if (!window || window.label() != framework::kMainLabel) return;
  if (expansion) {
    // Only tried: a resize that meets the reader's command is not saved.
    std::unique_lock lock(expansion->mutex, std::try_to_lock);
    if (!lock.owns_lock() || expansion->base) return;
  }
  // A query that fails counts like a yes: unless all three states are known to be off, nothing is
  // saved.
  for (auto query : {&Window::is_maximized, &Window::is_fullscreen, &Window::is_minimized}) {
    auto answer = (window.*query)();
    if (!answer || *answer) return;
  }
  auto inner = window.inner_size();
  if (!inner) return;
  auto scale = window.scale_factor();
  if (!scale) return;
  // Physical pixels become logical ones, so 1475 at a scale of 1.25 is saved as 1180.
  SavedSize size{inner->width / *scale, inner->height / *scale};
  if (!valid(size.width, size.height)) return;
  if (auto saved = save_window_size(size_file, size); !saved) {
    std::cerr << "Could not save window size: " << saved.error() << '\n';
  }
}

TextResult<> save_window_size(const std::filesystem::path& size_file, const SavedSize& size) {
  std::filesystem::path directory = size_file.parent_path();
  // A bare file name has an empty parent path and is refused before the disk is touched.
  if (directory.empty()) return std::unexpected(std::string("missing settings directory"));
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(error.message());
  auto text = commands::write_saved_size(size);
  if (!text) return std::unexpected(text.error().message);
  return replace_file(size_file, *text);
}

}  // namespace folivox::desktop_window
