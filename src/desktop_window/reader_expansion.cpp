// Widening the main window for the reader's side panels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "desktop_window/desktop_window.h"

namespace folivox::desktop_window {
namespace {

using framework::Window;

constexpr std::int64_t kMinPanelCap = 240;
constexpr std::int64_t kReaderReserve = 180;

struct Span {
  std::int64_t x = 0;
  std::int64_t width = 0;
};

struct Placement {
  std::int64_t left = 0;  // applied
  std::int64_t right = 0;  // applied
  std::uint32_t width = 0;
  std::int32_t x = 0;
};

template <class T>
T clamp_to(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Logical panel width to physical pixels: none for 0 or less, or no number.
std::int64_t physical_extent(double logical, double scale) {
  const double pixels = std::round(std::max(logical, 0.0) * scale);
  if (std::isnan(pixels)) return 0;
  if (pixels >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int64_t>(pixels);
}

// The left panel may take the work area only while the reading area keeps
// some room beside the right one; the right one is the page's own choice.
Placement place(const Span& base, std::int64_t left, std::int64_t right, const std::optional<Span>& work) {
  if (!work) {
    return {left, right, clamp_to<std::uint32_t>(base.width + left + right), clamp_to<std::int32_t>(base.x - left)};
  }
  Placement out;
  out.right = std::max<std::int64_t>(right, 0);
  const std::int64_t cap = std::max(kMinPanelCap, work->width - out.right - kReaderReserve);
  out.left = left <= 0 ? 0 : std::min(left, cap);
  const std::int64_t width = std::min(base.width + out.left + out.right, work->width);
  out.width = clamp_to<std::uint32_t>(width);
  out.x = clamp_to<std::int32_t>(std::clamp(base.x - out.left, work->x, std::max(work->x, work->x + work->width - width)));
  return out;
}

template <class T>
TextResult<T> checked(framework::Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

ReaderExpansionLayout layout(const Placement& placed, std::uint32_t base_width, double scale) {
  const std::int64_t reader = std::max<std::int64_t>(std::int64_t{placed.width} - placed.left - placed.right, 0);
  return {static_cast<double>(placed.left) / scale, static_cast<double>(placed.right) / scale, base_width / scale,
          static_cast<double>(reader) / scale};
}

}  // namespace

TextResult<ReaderExpansionLayout> desktop_reader_expansion(const framework::AppHandle& app, const Window& window,
                                                           double left, double right) {
  if (!window || window.label() != framework::kMainLabel) return std::unexpected(std::string(kMainWindowOnly));
  auto scale = checked(window.scale_factor());
  if (!scale) return std::unexpected(std::move(scale.error()));
  auto expansion = app.state<ReaderExpansion>();
  if (!expansion) return std::unexpected(std::string("reader expansion state is not managed"));
  // Held while the window moves, so that its size memory skips these resizes.
  std::lock_guard lock(expansion->mutex);

  auto inner = checked(window.inner_size());
  if (!inner) return std::unexpected(std::move(inner.error()));
  const bool opening = left > 0 || right > 0;
  std::optional<ReaderGeometry> base = expansion->base;
  if (!base) {
    if (!opening) {
      const double width = inner->width / *scale;
      return ReaderExpansionLayout{0, 0, width, width};
    }
    auto position = checked(window.outer_position());
    if (!position) return std::unexpected(std::move(position.error()));
    base = ReaderGeometry{position->x, position->y, inner->width, inner->height};
  }
  const std::int64_t left_px = physical_extent(left, *scale);
  const std::int64_t right_px = physical_extent(right, *scale);

  bool untouched = false;
  for (auto query : {&Window::is_maximized, &Window::is_fullscreen}) {
    auto answer = checked((window.*query)());
    if (!answer) return std::unexpected(std::move(answer.error()));
    untouched = untouched || *answer;
  }
  Placement placed;
  if (untouched) {
    // Only the extents that would apply; the window keeps its place and size.
    const Span current{0, inner->width};
    placed = place(current, left_px, right_px, current);
    placed.width = inner->width;
  } else {
    // The framework reports no outer size: the window is taken to have no
    // frame of its own to subtract.
    constexpr std::int64_t frame = 0;
    auto monitor = checked(window.current_monitor());
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    std::optional<Span> work;
    if (*monitor) {
      const auto& area = (*monitor)->work_area;
      work = Span{area.position.x, std::max<std::int64_t>(std::int64_t{area.size.width} - frame, 0)};
    }
    placed = place(Span{base->x, base->width}, left_px, right_px, work);
    const framework::PhysicalSize size{placed.width, base->height};
    const framework::PhysicalPosition position{placed.x, base->y};
    auto resize = [&] { return checked(window.set_inner_size(size)); };
    auto move = [&] { return checked(window.set_outer_position(position)); };
    // Shrinking first and growing last keeps the window inside the work area
    // on the way.
    const bool shrinking = placed.width < inner->width;
    auto first = shrinking ? resize() : move();
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = shrinking ? move() : resize();
    if (!second) return std::unexpected(std::move(second.error()));
  }
  if (opening) {
    expansion->base = base;
  } else {
    expansion->base.reset();
  }
  return layout(placed, base->width, *scale);
}

}  // namespace folivox::desktop_window
