/*
 * Scans HTML once from left to right and collects the text between script tags. Comments are
 * jumped over, start tags are read attribute by attribute, and the body runs to the next closing
 * tag. The results are views into the caller's text, which must outlive them.
 */
#include "inline_scripts.h"

#include <string>

#include "base/text.h"

namespace folivox::asset_table {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  return base::ascii_istarts_with(text.substr(at), prefix);
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
  // Adding on the left avoids the unsigned wrap-around that size() minus the needle's length would
  // give on short text.
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_nocase(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

struct OpenTag {
  // Stays npos when the text ends inside the tag.
  std::size_t end = std::string_view::npos;  // one past '>'
  bool has_src = false;
};

// Reads the attributes of a start tag beginning at `at` (just past its
// name), honouring quoted values that may hold '>'.
OpenTag read_open_tag(std::string_view html, std::size_t at) {
  OpenTag tag;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    // Lower-cased, so SRC counts as well; a name such as data-src does not match.
    const std::string name = base::ascii_lower(html.substr(name_start, i - name_start));
    if (name == "src") tag.has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // In title="a>b" the inner '>' belongs to the value and does not end the tag.
        char quote = html[i++];
        while (i < html.size() && html[i] != quote) ++i;
        if (i < html.size()) ++i;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

}  // namespace

std::vector<std::string_view> inline_script_bodies(std::string_view html) {
  std::vector<std::string_view> bodies;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    // "<script" has 7 characters. The one after it must end the name, so "<scripts>" is not taken
    // for a script.
    std::size_t after_name = at + 7;
    bool script = starts_with_nocase(html, at, "<script") &&
                  (after_name >= html.size() || is_space(html[after_name]) || html[after_name] == '>' ||
                   html[after_name] == '/');
    if (!script) {
      ++at;
      continue;
    }
    OpenTag tag = read_open_tag(html, after_name);
    if (tag.end == std::string_view::npos) break;
    // In "<script>a()</script>" tag.end is 8 and close is 11, which gives the body "a()".
    std::size_t close = find_nocase(html, tag.end, "</script");
    // An unclosed script reaches to the end of the page.
    std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    if (!tag.has_src && body_end > tag.end) bodies.push_back(html.substr(tag.end, body_end - tag.end));
    if (close == std::string_view::npos) break;
    at = close + 8;
  }
  return bodies;
}

}  // namespace folivox::asset_table
