// File drags from outside the program over a web view (only src/framework/gtk/).
//
//  - The drag is answered as a copy and never reaches WebKit, so the page
//    neither sees it nor opens a dropped file.
//  - emit gets, on the main thread: DragEnter with the paths once they are
//    known, DragOver for each later motion, then DragDrop with the local
//    paths (a drop of anything else ends as DragLeave), or DragLeave when
//    the pointer leaves without a drop. Positions are physical pixels.
#pragma once

#include <functional>

#include "framework/gtk/internal.h"

namespace folivox::framework::gtk {

using FileDropEmit = std::function<void(const WebviewEvent& event)>;

// The handlers and their state live as long as the view.
void connect_file_drop(WebKitWebView* view, FileDropEmit emit);

}  // namespace folivox::framework::gtk
