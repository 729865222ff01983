// Internals of the GTK 3 + WebKitGTK backend (only src/framework/gtk/).
//
//  - Loop: the task queue behind Backend::post and the state of the GTK main
//    loop. Idle sources hold it by reference count, so a late source never
//    touches a backend that has gone.
//  - Env: what windows and WebKit callbacks share with the backend. `host`
//    is cleared when the loop ends; callbacks check it before calling in.
//  - Everything that touches GTK or WebKit runs on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.h"
#include "framework/gtk/options.h"

namespace folivox::framework::gtk {

class Loop : public std::enable_shared_from_this<Loop> {
 public:
  // Any thread. post is false once quit was asked for or the loop ended.
  bool post(std::function<void()> task);
  void quit(int code);  // the first call wins
  bool is_main_thread() const;

  // Main thread, in this order: begin, the ready callback, run, end.
  void begin();
  void run();  // returns when quit was asked for
  int end();   // drops the tasks left over; returns the code

 private:
  enum class Phase { NotStarted, Running, Ended };
  static gboolean drain_cb(gpointer data);
  static gboolean quit_cb(gpointer data);
  void drain();
  void schedule_locked();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool quit_ = false;
  bool in_gtk_main_ = false;
  Phase phase_ = Phase::NotStarted;
  int code_ = 0;
  std::thread::id main_thread_;
};

class WebContext;

struct Env {
  Host* host = nullptr;  // null once the loop has ended
  std::shared_ptr<Loop> loop;
  std::string identifier;
  std::unique_ptr<WebContext> web_context;
};

// The process-wide WebKit context: the app scheme and the custom schemes,
// registered secure and CORS-enabled, on a persistent website data manager.
class WebContext {
 public:
  static Result<std::unique_ptr<WebContext>> create(const std::shared_ptr<Env>& env, const WebviewOptions& options);
  ~WebContext();
  WebKitWebContext* get() const { return context_; }

 private:
  WebContext() = default;
  WebKitWebsiteDataManager* manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

// The label a web view was created with (set on the WebKitWebView).
inline constexpr const char* kLabelKey = "folivox-label";
std::string label_of(WebKitWebView* webview);

// The system's app theme now: FOLIVOX_SYSTEM_THEME, the desktop portal, GTK.
Theme system_theme();
// Makes pages see `theme` through prefers-color-scheme.
void apply_theme(Theme theme);

Result<std::shared_ptr<detail::WindowCore>> create_window(const std::shared_ptr<Env>& env, const WindowConfig& config,
                                                          const std::vector<std::string>& top_frame_scripts);

// Main thread. The dialog is not modal; `on_closed` runs when it goes.
Result<> show_message_dialog(const MessageDialog& dialog, std::function<void()> on_closed);
void run_message_dialog(const MessageDialog& dialog);
// Worker threads: shows the dialog on the main thread and waits for it.
Result<std::optional<std::string>> save_file_dialog(const std::shared_ptr<Env>& env, const SaveDialog& dialog);
// Main thread: answers every save dialog still open with "cancelled".
void cancel_open_dialogs();

}  // namespace folivox::framework::gtk
