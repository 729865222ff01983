/*
 * Orders two parsed versions by their numbers, then by pre-release, then by build metadata,
 * stopping at the first difference. The two text fields share one comparison that splits both
 * sides at the dots and walks them in step. Nothing is copied: the parts are views into the
 * caller's strings.
 */
#include <charconv>

#include "updates/updates.h"

namespace folivox::updates {
namespace {

// The whole part has to be digits: "12a" stops early and counts as a word, as does a number too
// large for 64 bits. "007" and "7" are equal.
std::optional<std::uint64_t> numeric(std::string_view part) {
  std::uint64_t value = 0;
  if (part.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Cuts the first identifier off `rest`: "rc.1" returns "rc" and leaves "1". Without a dot the
// whole text is returned and `rest` becomes empty, which ends the caller's loop.
std::string_view next_part(std::string_view& rest) {
  const std::size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return part;
}

// Dot-separated identifiers: numbers by value and below words, words by
// their bytes, a shorter list below a longer one that starts with it.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const std::string_view left = next_part(a);
    const std::string_view right = next_part(b);
    const auto x = numeric(left);
    const auto y = numeric(right);
    std::strong_ordering order = std::strong_ordering::equal;
    if (x && y) order = *x <=> *y;
    else if (x) order = std::strong_ordering::less;
    else if (y) order = std::strong_ordering::greater;
    else order = left.compare(right) <=> 0;
    if (order != 0) return order;
  }
  // One side has run out: for "alpha" against "alpha.1" this is false <=> true, which is less.
  // Both empty gives equal.
  return !a.empty() <=> !b.empty();
}

}  // namespace

// For example, 1.2.0-rc.2 < 1.2.0-rc.10 < 1.2.0, since 2 and 10 compare as numbers.
std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? std::strong_ordering::greater
                                                                                    : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Semantic Versioning ignores build metadata in precedence; here it breaks the tie, so 1.2.0+5
  // ranks above 1.2.0.
  return compare_identifiers(a.build_metadata, b.build_metadata);
}

}  // namespace folivox::updates
