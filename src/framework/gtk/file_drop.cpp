/*
 * Turns GTK's drag signals on a web view into enter, over, drop and leave events for emit. The
 * first motion of a file drag asks the source for its URI list, and the answer, arriving later in
 * on_drag_data, sends DragEnter. A drop asks for the list again, and the last answer closes the
 * drag. The handlers share one FileDrag, which goes back to its defaults when a drag ends.
 */
#include "framework/gtk/file_drop.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace folivox::framework::gtk {
namespace {

constexpr const char* kStateKey = "folivox-file-drop";

// Atoms are interned, so equal names give equal atoms and == is enough to compare targets.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_outside_file_drag(GdkDragContext* context) {
  // Drags that start in the page are the page's own business.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
  }
  return false;
}

struct FileDrag {
  bool active = false;
  // Set once DragEnter was sent. It gates DragOver and tells whether a DragLeave is owed at the
  // end.
  bool entered = false;
  bool leave_pending = false;
  bool dropping = false;
  // Motion adds one and a drop adds another, so a quick drop can leave two open.
  int requests = 0;  // data requests not answered yet
  PhysicalPosition position;
};

// Owned by the view; its handlers are gone before it is. The idle check of
// a leave holds it weakly.
struct FileDrop {
  GtkWidget* view = nullptr;
  FileDropEmit emit;
  FileDrag drag;
  // Weak, since a strong reference to itself would keep the state alive for ever.
  std::weak_ptr<FileDrop> self;

  PhysicalPosition physical(gint x, gint y) const {
    // GTK reports logical pixels: (100, 40) at scale 2 becomes (200, 80).
    int scale = std::max(1, gtk_widget_get_scale_factor(view));
    return {x * scale, y * scale};
  }
  // Without a compositor the drag icon can leave its trace on the page.
  void repaint() const { gtk_widget_queue_draw(gtk_widget_get_toplevel(view)); }
  void send(WebviewEvent::Kind kind, PhysicalPosition position, std::vector<std::string> paths = {}) const {
    WebviewEvent event;
    event.kind = kind;
    event.paths = std::move(paths);
    event.position = position;
    if (emit) emit(event);
  }
};

FileDrop& state_of(gpointer data) { return *static_cast<FileDrop*>(data); }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  FileDrop& drop = state_of(data);
  FileDrag& drag = drop.drag;
  if (!drag.active) {
    // FALSE leaves the drag to WebKit's own handling.
    if (!is_outside_file_drag(context)) return FALSE;
    drag = FileDrag{};
    drag.active = true;
    // Counted before the request, so on_drag_data recognises the answer however soon it comes.
    ++drag.requests;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  // A motion after a leave means the drag is still here, so the waiting idle check must not end
  // it.
  drag.leave_pending = false;
  drag.position = drop.physical(x, y);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (drag.entered) drop.send(WebviewEvent::Kind::DragOver, drag.position);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  FileDrop& drop = state_of(data);
  if (!drop.drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop; only a leave that no drop
  // follows ends the drag.
  drop.drag.leave_pending = true;
  // The check runs from the main loop, after the current signal has returned. By then a drop that
  // followed has cleared leave_pending and set dropping.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer weak) -> gboolean {
        auto drop = static_cast<std::weak_ptr<FileDrop>*>(weak)->lock();
        if (!drop) return G_SOURCE_REMOVE;
        FileDrag& drag = drop->drag;
        if (!drag.active || !drag.leave_pending || drag.dropping) return G_SOURCE_REMOVE;
        bool entered = drag.entered;
        // Reset before sending, so emit already finds the drag over; entered is copied first
        // because the reset wipes it.
        drag = FileDrag{};
        drop->repaint();
        if (entered) drop->send(WebviewEvent::Kind::DragLeave, {});
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<FileDrop>(drop.self),
      [](gpointer weak) { delete static_cast<std::weak_ptr<FileDrop>*>(weak); });
}

// The paths are not known yet, so this only marks the drop and asks for the data. TRUE claims the
// drop, and on_drag_data then owes the source a gtk_drag_finish.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  FileDrop& drop = state_of(data);
  FileDrag& drag = drop.drag;
  if (!drag.active) return FALSE;
  drag.leave_pending = false;
  drag.dropping = true;
  drag.position = drop.physical(x, y);
  ++drag.requests;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  FileDrop& drop = state_of(data);
  FileDrag& drag = drop.drag;
  // Data that was not requested here passes on to WebKit untouched.
  if (!drag.active || drag.requests == 0) return;
  // The data was asked for here, not by WebKit.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  --drag.requests;
  std::vector<std::string> paths;
  if (selection) {
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    if (bytes && length > 0) {
      paths = file_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
    }
  }
  if (!drag.dropping) {
    if (drag.entered) return;
    drag.entered = true;
    drop.send(WebviewEvent::Kind::DragEnter, drag.position, std::move(paths));
    return;
  }
  // If the drop beats the first answer, requests stands at 2: the first answer lowers it to 1 and
  // stops here, the second reaches 0 and finishes. DragDrop then comes without a DragEnter before
  // it.
  if (drag.requests > 0) return;  // the answer to the drop is still to come
  // A list without local files tells the source that the drop failed.
  bool accepted = !paths.empty();
  gtk_drag_finish(context, accepted, FALSE, time);
  drop.repaint();
  bool entered = drag.entered;
  PhysicalPosition position = drag.position;
  drag = FileDrag{};
  if (accepted) {
    drop.send(WebviewEvent::Kind::DragDrop, position, std::move(paths));
  } else if (entered) {
    drop.send(WebviewEvent::Kind::DragLeave, position);
  }
}

}  // namespace

void connect_file_drop(WebKitWebView* view, FileDropEmit emit) {
  auto drop = std::make_shared<FileDrop>();
  drop->view = GTK_WIDGET(view);
  drop->emit = std::move(emit);
  drop->self = drop;
  // Taken before the move below empties drop. The handlers borrow this pointer, while the
  // shared_ptr stored on the view owns the state.
  FileDrop* raw = drop.get();
  g_object_set_data_full(G_OBJECT(view), kStateKey, new std::shared_ptr<FileDrop>(std::move(drop)),
                         [](gpointer owned) { delete static_cast<std::shared_ptr<FileDrop>*>(owned); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), raw);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
}

}  // namespace folivox::framework::gtk
