// The splash script: the page template with its stylesheet and logo.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "desktop_window/desktop_window.h"

namespace folivox::desktop_window {
namespace detail {
std::string_view splash_script();
std::string_view splash_style();
std::span<const std::uint8_t> splash_logo();
}  // namespace detail

namespace {

// Replaces each occurrence in place. The search resumes behind the inserted value, so a
// placeholder inside that value is left alone and cannot cause an endless loop.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

}  // namespace

std::string startup_splash_script() {
  std::string script(detail::splash_script());
  // dump() yields a quoted and escaped string that serves as a script literal, so the template
  // puts no quotes around this placeholder.
  replace_all(script, "__STARTUP_CSS__", nlohmann::json(std::string(detail::splash_style())).dump());
  replace_all(script, "__STARTUP_LOGO__", base::base64_encode(detail::splash_logo()));
  return script;
}

}  // namespace folivox::desktop_window
