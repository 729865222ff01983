// Second launches and deep links.
#include <utility>

#include "auth/auth.h"
#include "base/url.h"
#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"
#include "json/bounded_json.h"
#include "runtime/runtime.h"

namespace folivox::desktop_window {
namespace {

// An absolute URL: a scheme, a colon and text without blanks or controls.
bool is_link(std::string_view text) {
  const auto scheme = base::url_scheme(text);
  // Something must follow the colon: `mailto:` has a scheme of 6 and a size of 7, so it is
  // refused.
  if (!scheme || scheme->size() + 1 == text.size()) return false;
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the blank test
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

void on_second_instance(framework::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
  if (auto* deep_link = app.plugin<framework::DeepLinkPlugin>()) (void)deep_link->handle_cli_arguments(argv);
  show_main_window(app);
  // Relative paths belong to the second launch's directory, not this process's, hence its own
  // `cwd`.
  external_files::open_external_files(app, external_files::collect_instance_book_paths(argv, cwd),
                                      external_files::kSourceOpen);
}

void spawn_auth_callback(const framework::AppHandle& app, std::string link, runtime::Runtime& runtime,
                         const AuthCallbackTask& task) {
  // Without a task the link is dropped and nothing is spawned.
  if (!task) return;
  (void)runtime.spawn([app, link = std::move(link), task]() mutable { task(app, std::move(link)); });
}

void on_deep_link(const framework::AppHandle& app, std::string_view payload, runtime::Runtime& runtime,
                  const AuthCallbackTask& task) {
  auto parsed = bounded_json::parse<nlohmann::json>(payload);
  if (!parsed || !parsed->is_array()) return;
  const auto& links = *parsed;
  for (const auto& link : links) {
    // One bad entry rejects the whole payload, so every link is checked before the second loop
    // starts a callback.
    if (!link.is_string() || !is_link(link.get_ref<const std::string&>())) return;
  }
  for (const auto& link : links) {
    const auto& text = link.get_ref<const std::string&>();
    // `text` points into `parsed`, which dies with this call; the by-value `link` parameter gives
    // each task its own copy. Other links are skipped.
    if (auth::is_auth_callback_url(text)) spawn_auth_callback(app, text, runtime, task);
  }
}

}  // namespace folivox::desktop_window
