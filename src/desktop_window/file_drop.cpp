// Files dropped on the window from outside the program.
#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"

namespace folivox::desktop_window {
namespace {

constexpr std::string_view kWebviewDragEvent = "folivox://webview-drag";

std::string_view drag_type(framework::WebviewEvent::Kind kind) {
  switch (kind) {
    case framework::WebviewEvent::Kind::DragEnter: return "enter";
    case framework::WebviewEvent::Kind::DragOver: return "over";
    case framework::WebviewEvent::Kind::DragLeave: return "leave";
    case framework::WebviewEvent::Kind::DragDrop: return "drop";
  }
  return "leave";
}

// The page sees no DOM drag events for outside drags, so it learns of them
// here to show its drop overlay. Never a path: files reach the page only
// through the hand-over.
void tell_page(const framework::AppHandle& app, const framework::Webview& webview,
               const framework::WebviewEvent& event) {
  double scale = 1.0;
  if (auto window = webview.window()) {
    if (auto factor = window->scale_factor(); factor && *factor > 0) scale = *factor;
  }
  framework::Json payload = {
      {"type", drag_type(event.kind)},
      {"x", event.position.x / scale},
      {"y", event.position.y / scale},
  };
  (void)app.emit(kWebviewDragEvent, payload);  // a page that missed it still gets the files
}

}  // namespace

void on_webview_drag_drop(const framework::AppHandle& app, const framework::Webview& webview,
                          const framework::WebviewEvent& event) {
  if (webview.label() != framework::kMainLabel) return;
  tell_page(app, webview, event);
  if (event.kind != framework::WebviewEvent::Kind::DragDrop) return;
  // Unfiltered: folders and files of any type are refused when read.
  std::vector<std::filesystem::path> paths(event.paths.begin(), event.paths.end());
  external_files::open_external_files(app, paths, external_files::kSourceDrop);
}

}  // namespace folivox::desktop_window
