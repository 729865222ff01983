// Message and save dialogs.
#include <condition_variable>

#include "framework/gtk/internal.h"

namespace folivox::framework::gtk {
namespace {

// Finds the visible window labelled as the main one, to be the dialogs' parent. Null when there is
// none, which GTK accepts as no parent.
GtkWindow* main_toplevel() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
    if (label && label == kMainLabel && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  // Frees the list only; the windows belong to GTK.
  g_list_free(all);
  return found;
}

// What the waiting worker reads.
class SaveState {
 public:
  void set(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    // The first answer stands, so the "cancelled" that ~SaveAnswer() sends after a real path
    // changes nothing.
    if (done_) return;
    done_ = true;
    path_ = std::move(path);
    cv_.notify_all();
  }
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer given before the wait began, as well as spurious wakeups.
    cv_.wait(lock, [&] { return done_; });
    return path_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<std::string> path_;
};

// Held by the task and then by the dialog. Whoever drops it without
// answering (a task the ending loop discards, for one) answers "cancelled",
// so the worker never waits for ever.
class SaveAnswer {
 public:
  explicit SaveAnswer(std::shared_ptr<SaveState> state) : state_(std::move(state)) {}
  ~SaveAnswer() { state_->set(std::nullopt); }
  void answer(std::optional<std::string> path) { state_->set(std::move(path)); }

 private:
  std::shared_ptr<SaveState> state_;
};

// Allocated by open_save() and freed by close_save(); in between, the open_saves() list and the
// response handler both point to it.
struct OpenSave {
  GtkFileChooserNative* chooser = nullptr;
  std::shared_ptr<SaveAnswer> answer;
};

// Main thread only.
std::vector<OpenSave*>& open_saves() {
  static std::vector<OpenSave*> open;
  return open;
}

// The one way a shown save dialog ends, by response or by cancel_open_dialogs(). The entry leaves
// the list first, so no pointer to it stays there after the delete; the unref returns the
// reference taken at creation.
void close_save(OpenSave* open, std::optional<std::string> path) {
  auto& list = open_saves();
  std::erase(list, open);
  open->answer->answer(std::move(path));
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser));
  g_object_unref(open->chooser);
  delete open;
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::string> path;
  // Cancelling, closing, or accepting without a local file name all leave the path empty, which
  // the worker reads as cancelled.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  close_save(static_cast<OpenSave*>(data), std::move(path));
}

void open_save(const SaveDialog& dialog, std::shared_ptr<SaveAnswer> answer) {
  std::string title = dialog.title.empty() ? std::string("Save") : dialog.title;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), main_toplevel(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  auto* chooser_widget = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser_widget, TRUE);
  if (dialog.directory) gtk_file_chooser_set_current_folder(chooser_widget, dialog.directory->c_str());
  if (!dialog.default_name.empty()) gtk_file_chooser_set_current_name(chooser_widget, dialog.default_name.c_str());
  for (const auto& [name, extensions] : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    // An extension comes without its dot: "txt" becomes the pattern "*.txt".
    for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser_widget, filter);
  }
  // The dialog now holds the answer, so the worker stays blocked until close_save().
  auto* open = new OpenSave{chooser, std::move(answer)};
  open_saves().push_back(open);
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), open);
  // Returns at once; the result arrives later through on_save_response().
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

namespace {

// Builds the dialog without showing it; the caller shows and destroys it. Kinds other than Warning
// and Error get the info style.
GtkWidget* message_dialog(const MessageDialog& dialog) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == MessageDialog::Kind::Warning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == MessageDialog::Kind::Error) type = GTK_MESSAGE_ERROR;
  // The text goes through "%s" so that a percent sign in it is printed as it is. No stock buttons,
  // because the label of the only one is set below.
  GtkWidget* widget = gtk_message_dialog_new(main_toplevel(), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE,
                                             "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.empty() ? "OK" : dialog.ok_label.c_str(), GTK_RESPONSE_OK);
  return widget;
}

}  // namespace

void run_message_dialog(const MessageDialog& dialog) {
  GtkWidget* widget = message_dialog(dialog);
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  (void)gtk_dialog_run(GTK_DIALOG(widget));
  // gtk_dialog_run() leaves the widget alive after the response.
  gtk_widget_destroy(widget);
}

Result<> show_message_dialog(const MessageDialog& dialog, std::function<void()> on_closed) {
  GtkWidget* widget = message_dialog(dialog);
  // Any response closes the dialog, whether from the button or the window's close control.
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   nullptr);
  if (on_closed) {
    // Tied to "destroy" rather than "response", so on_closed also runs when the dialog goes down
    // with its parent. The heap copy is deleted when GLib releases the closure.
    auto* callback = new std::function<void()>(std::move(on_closed));
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
  }
  gtk_widget_show(widget);
  return {};
}

// Called on a worker thread: posts the dialog to the main thread and blocks until it is answered.
// An empty optional means cancelled; an error means the dialog could not be requested.
Result<std::optional<std::string>> save_file_dialog(const std::shared_ptr<Env>& env, const SaveDialog& dialog) {
  if (env->loop->is_main_thread()) return fail("the save dialog cannot be awaited on the main thread");
  auto state = std::make_shared<SaveState>();
  auto answer = std::make_shared<SaveAnswer>(state);
  bool posted = env->loop->post([dialog, answer]() mutable { open_save(dialog, std::move(answer)); });
  // The worker must give up its own share before waiting. Were it kept, a task discarded by the
  // loop would not destroy the last SaveAnswer, and wait() would not return.
  answer.reset();
  if (!posted) return fail("the event loop is not running");
  return state->wait();
}

void cancel_open_dialogs() {
  // A copy, because close_save() erases from the list being walked.
  auto open = open_saves();
  for (OpenSave* item : open) close_save(item, std::nullopt);
}

}  // namespace folivox::framework::gtk
