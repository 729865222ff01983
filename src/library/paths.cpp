/*
 * Turns stored relative path text into filesystem paths under a base, and takes file names apart.
 * managed_components splits the text and answers nullopt for rooted or climbing forms;
 * resolve_managed_path turns that into an invalid-path error or joins the pieces onto the base.
 * The work is done on the text alone, so links on disk are not followed.
 */
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::vector<std::string_view>> managed_components(std::string_view relative) {
  // Two leading separators start a share, device or verbatim prefix; a
  // letter and a colon a drive; one separator the root.
  if (relative.size() >= 2 && is_separator(relative[0]) && is_separator(relative[1])) return std::nullopt;
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') return std::nullopt;
  if (!relative.empty() && is_separator(relative[0])) return std::nullopt;

  // The components are views into relative, so its text must outlive the result.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  bool first = true;
  // The <= gives the end of the text one more round: "a/" yields "a" and then an empty component,
  // which is dropped, and "" yields an empty list rather than nullopt.
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view component = relative.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (first) return std::nullopt;
    } else if (!component.empty()) {
      components.push_back(component);
    }
    first = false;
    start = end + 1;
  }
  return components;
}

Result<std::filesystem::path> resolve_managed_path(const std::filesystem::path& base, std::string_view relative) {
  const auto components = managed_components(relative);
  if (!components) return std::unexpected(commands::native_error(kInvalidPath, kInvalidPathMessage));
  // Joined one by one, so that "\" separates here as it does on Windows.
  std::filesystem::path joined = base;
  // No component is empty or begins with a separator, which would make /= drop what was joined
  // before.
  for (std::string_view component : *components) joined /= component;
  return joined;
}

std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts one per character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace folivox::library
