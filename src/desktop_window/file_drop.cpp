// Files dropped on the window from outside the program.
#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"

namespace folivox::desktop_window {

void on_webview_drag_drop(const framework::AppHandle& app, const framework::Webview& webview,
                          const framework::WebviewEvent& event) {
  if (event.kind != framework::WebviewEvent::Kind::DragDrop || webview.label() != framework::kMainLabel) return;
  // Unfiltered: folders and files of any type are refused when read.
  std::vector<std::filesystem::path> paths(event.paths.begin(), event.paths.end());
  external_files::open_external_files(app, paths, external_files::kSourceDrop);
}

}  // namespace folivox::desktop_window
