#include "base/paths.h"

#include <optional>

namespace folivox::base {
namespace {

// How many non-empty components `path` has beyond `dir`, or none when it
// does not start with all of dir's.
std::optional<std::size_t> depth_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const std::filesystem::path inner = path.lexically_normal();
  const std::filesystem::path outer = dir.lexically_normal();
  auto it = inner.begin();
  for (const auto& component : outer) {
    if (component.empty()) continue;
    if (it == inner.end() || *it != component) return std::nullopt;
    ++it;
  }
  std::size_t depth = 0;
  for (; it != inner.end(); ++it) {
    if (!it->empty()) ++depth;
  }
  return depth;
}

}  // namespace

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  return depth_below(path, dir).has_value();
}

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  return depth_below(path, dir).value_or(0) > 0;
}

}  // namespace folivox::base
