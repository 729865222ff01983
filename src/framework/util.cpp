// Small text helpers shared by the framework's modules.
#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "framework/framework.h"

namespace folivox::framework {
namespace {

// The result points into `headers`, so it is valid only until that vector or the value in it
// changes.
std::optional<std::string_view> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::mutex& fatal_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold fatal_mutex() while they touch the reference. The default hook passes the length to
// fprintf because a string_view need not end in a zero byte.
FatalReportHook& fatal_hook() {
  static FatalReportHook hook = [](std::string_view report) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(report.size()), report.data());
    std::fflush(stderr);
  };
  return hook;
}

}  // namespace

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string_view> SchemeResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Invalid UTF-8 is replaced with U+FFFD instead of throwing. The sequences escaped below can occur
// only inside JSON strings, where both escapes are legal, so parsing the result gives the same
// value back.
std::string to_script_literal(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // U+2028 and U+2029 end a line in older script parsers; "</" could close
    // a script element if the text is ever placed in HTML.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Each separator is three bytes, E2 80 A8 or E2 80 A9; the loop's own step skips the third.
      i += 2;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// `star` is the last '*' passed and `mark` the text position where its match currently ends. On a
// mismatch that star takes one more character and matching resumes behind it; earlier stars need
// no second try. With "a*b*c" and "axxbyyc" the first star grows to "xx", the second to "yy", and
// both ends meet.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The key is quoted but not escaped, so it must hold no quote, backslash or line break;
// make_invoke_key() draws from an alphabet without them. The search goes on behind each
// placeholder, so inserted text is not scanned again.
std::string render_transport_script(std::string_view script, std::string_view key) {
  constexpr std::string_view placeholder = "__INVOKE_KEY__";
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  std::string out;
  out.reserve(script.size() + key.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = script.find(placeholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(script.substr(pos, hit - pos));
    out += quoted;
    pos = hit + placeholder.size();
  }
  out.append(script.substr(pos));
  return out;
}

// Returns the replaced hook so that a caller can put it back. An empty hook silences reports.
FatalReportHook set_fatal_report_hook(FatalReportHook hook) {
  std::lock_guard lock(fatal_mutex());
  FatalReportHook previous = std::move(fatal_hook());
  fatal_hook() = std::move(hook);
  return previous;
}

void report_fatal(std::string_view report) {
  FatalReportHook hook;
  {
    std::lock_guard lock(fatal_mutex());
    // Copied under the lock but called outside it: a hook that itself reports or sets a hook would
    // otherwise lock the same non-recursive mutex twice.
    hook = fatal_hook();
  }
  if (hook) hook(report);
}

}  // namespace folivox::framework
