// A GTK window holding one WebKit web view.
//
// Signal handlers reach the window through a Link owned by the GTK object,
// which holds only a weak reference: a handle dropped on any thread never
// leaves a handler with a dead object. Window operations act on the main
// thread; called from elsewhere, actions are posted there and queries fail.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gio/gunixfdlist.h>

#include "base/url.h"
#include "framework/core.h"
#include "framework/gtk/file_drop.h"
#include "framework/gtk/internal.h"
#include "framework/gtk/navigation.h"
#include "framework/gtk/page_extension.h"

namespace folivox::framework::gtk {

namespace {

// The script world that holds the shell's message handler: only the top
// frame's relay script runs in it.
constexpr const char* kShellWorld = "folivox-shell";
// The signal name "script-message-received::ipc" in connect_signals ends in this same word.
// Changing one without the other would leave page messages unheard.
constexpr const char* kHandlerName = "ipc";

// The common answer of calls on the main thread once on_destroy has cleared alive_.
Error closed() { return Error{"the window is closed"}; }

// The alpha value is printed from integers, so no locale can put a decimal comma into the CSS.
// Alpha 128 gives (128000 + 127) / 255 = 502 and thus "0.502"; 255 gives 1000 and "1.000"; 0 gives
// "0.000".
std::string css_color(Rgba color) {
  int thousandths = (color.a * 1000 + 127) / 255;
  char text[96];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d.%03d)", color.r, color.g, color.b, thousandths / 1000,
                thousandths % 1000);
  return text;
}

// Maps 0 to 255 onto 0.0 to 1.0. The divisor is a double, since integer division would turn every
// value below 255 into 0.
GdkRGBA gdk_color(Rgba color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// An address with a scheme is used as it stands; anything else is a path of the app origin.
// "index.html" and "/index.html" lead to the same address, and an empty setting gives the origin
// followed by a slash. The first load, the return to the app and the restart after a crash share
// this function.
std::string page_url_of(const WindowConfig& config) {
  if (base::url_scheme(config.url)) return config.url;
  std::string path = config.url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kAppOrigin) + "/" + path;
}

// The bytes in sealed memory for the page extension to read: nobody can
// shrink them while it does.
int sealed_copy(const SharedBytes& bytes) {
  // Without MFD_ALLOW_SEALING the kernel would refuse the seals added at the end.
  int fd = ::memfd_create("folivox-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // In pieces, so that a mapped file is never resident here in full: the
  // copy lives on in the sealed memory, which this process does not map.
  constexpr std::size_t kPiece = 8u << 20;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // The end of the piece that holds the write position. For 20 MiB the ends are 8, 16 and 20
    // MiB. After a short write that stops at 5 MiB the same end, 8 MiB, comes out again, so pieces
    // stay aligned to multiples of kPiece.
    std::size_t piece_end = std::min(bytes.size(), (written / kPiece + 1) * kPiece);
    ssize_t n = ::write(fd, bytes.data() + written, piece_end - written);
    // An interrupted write is repeated. Any other failure leaves the loop, and the size comparison
    // below turns it into -1.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
    // Gives back the source pages of the piece just finished. Subtracting one before the division
    // finds its start: an end of 8 MiB yields 0 and an end of 20 MiB yields 16 MiB. Without it, a
    // full piece would point at the one after it.
    if (written == piece_end) bytes.release_pages((piece_end - 1) / kPiece * kPiece, kPiece);
  }
  // The size is fixed in both directions, and the last seal keeps the set of seals from changing.
  // Empty input skips the loop and still gives a valid descriptor of size zero.
  if (written != bytes.size() || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class WindowImpl;

// Each signal connection and each pending idle call owns one of these and deletes it when it is
// removed. Locking the pointer gives null as soon as the window's destruction has begun.
struct Link {
  std::weak_ptr<WindowImpl> window;
};

// The script-facing half of a window. It holds its own reference to the WebKit view, so the
// pointer stays valid when a caller keeps this handle beyond the window; alive_ then decides
// whether the view may still be used.
class WebviewImpl final : public detail::WebviewCore {
 public:
  WebviewImpl(std::shared_ptr<Env> env, std::string label, WebKitWebView* view)
      : env_(std::move(env)), label_(std::move(label)), view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  // The last handle may be dropped on any thread, but the view should be let go on the main one.
  // The pointer is copied first because this object no longer exists when the posted task runs. If
  // the loop takes no more tasks, the reference is dropped right here.
  ~WebviewImpl() override {
    WebKitWebView* view = view_;
    if (env_->loop->is_main_thread() || !env_->loop->post([view] { g_object_unref(view); })) g_object_unref(view);
  }

  const std::string& label() const override { return label_; }

  // The text is copied, since the view passed in may be gone when a posted task runs. No callback
  // is given to WebKit, so success means that the script was handed over or queued, not that it
  // ran without an error.
  Result<> eval(std::string_view script) override {
    return act([this, text = std::string(script)] {
      webkit_web_view_evaluate_javascript(view_, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
  // Passes the bytes to the page's process as a file descriptor, with the callback number and the
  // size beside it. It reads alive_ and calls WebKit directly, so it belongs on the main thread.
  // done is called once: at once with false if the view is closed or the copy fails, otherwise
  // when the message has been answered or has failed.
  void deliver_bytes(std::uint64_t callback, const SharedBytes& bytes, std::function<void(bool)> done) override {
    int fd = alive_ ? sealed_copy(bytes) : -1;
    if (fd < 0) return done(false);
    // The list takes ownership of the descriptor, so it is not closed here; the message in turn
    // holds the list, whose local reference is dropped after the next step.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    // "(tt)" stands for two unsigned 64-bit numbers. The casts matter because variadic arguments
    // are not converted to the expected width.
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kBytesMessage, g_variant_new("(tt)", static_cast<guint64>(callback), static_cast<guint64>(bytes.size())), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(
        view_, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the function allocated for this call, so it is freed after use whether the
          // message succeeded or not.
          std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          // Any reply counts as delivered and its content is not looked at; an error leaves reply
          // null and reports false.
          WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (error) g_error_free(error);
          if (reply) g_object_unref(reply);
          (*done)(reply != nullptr);
        },
        new std::function<void(bool)>(std::move(done)));
  }
  // Checked before the call is passed on, so a caller on another thread learns of a bad factor
  // directly. The finiteness test is needed because NaN would slip through the comparison with
  // zero.
  Result<> set_zoom(double factor) override {
    if (!std::isfinite(factor) || factor <= 0) return fail("invalid zoom factor");
    return act([this, factor] { webkit_web_view_set_zoom_level(view_, factor); });
  }
  Result<> set_background_color(Rgba color) override {
    return act([this, color] {
      GdkRGBA rgba = gdk_color(color);
      webkit_web_view_set_background_color(view_, &rgba);
    });
  }
  // A caller needs the value at once, so this cannot be posted like an action. Before the first
  // load WebKit has no address and the result is an empty string.
  Result<std::string> url() override {
    if (!env_->loop->is_main_thread()) return fail("the page address can be read only on the main thread");
    if (!alive_) return std::unexpected(closed());
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  }

  // Called by the window's on_destroy, so both halves stop using GTK at the same moment.
  void mark_closed() { alive_ = false; }
  bool alive() const { return alive_; }

 private:
  // On the main thread the body runs at once and its caller learns of a closed view. From another
  // thread it is queued, and success means no more than that: if the view closes before the task's
  // turn, the body is skipped without a report.
  template <class F>
  Result<> act(F body) {
    if (env_->loop->is_main_thread()) {
      if (!alive_) return std::unexpected(closed());
      body();
      return {};
    }
    // Keeps this object alive until the task has run.
    auto self = std::static_pointer_cast<WebviewImpl>(shared_self());
    if (!self) return fail("the web view is gone");
    // alive_ is tested inside the task, because it belongs to the main thread and may change
    // between posting and running.
    if (!env_->loop->post([self, body = std::move(body)]() mutable {
          if (self->alive_) body();
        })) {
      return fail("the event loop is not running");
    }
    return {};
  }
  std::shared_ptr<WebviewCore> shared_self();

  std::shared_ptr<Env> env_;
  std::string label_;
  WebKitWebView* view_;
  bool alive_ = true;  // main thread

  friend class WindowImpl;
  // Set by build right after construction. It is weak because a strong pointer to itself would
  // keep the object alive forever.
  std::weak_ptr<WebviewImpl> self_;
};

std::shared_ptr<detail::WebviewCore> WebviewImpl::shared_self() { return self_.lock(); }

// What GTK asks for to begin a window move: the button, the pointer position on the screen and the
// time of the event.
struct ButtonPress {
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

// Life runs in three steps. The constructor stores the settings, build creates the GTK objects and
// needs the object to be in a shared_ptr already, and on_destroy ends its use by clearing alive_.
// After that the object may live on in someone's hands, but its operations do nothing or return an
// error.
class WindowImpl final : public detail::WindowCore, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(std::shared_ptr<Env> env, const WindowConfig& config) : env_(std::move(env)), config_(config) {}
  ~WindowImpl() override;

  Result<> build(const std::vector<std::string>& scripts);

  const std::string& label() const override { return config_.label; }
  // Null until build has created it; create_window hands out the window after that point.
  std::shared_ptr<detail::WebviewCore> webview() override { return webview_; }

  Result<> show() override {
    return act([this] { gtk_widget_show(GTK_WIDGET(window_)); });
  }
  Result<> hide() override {
    return act([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
  }
  // A hidden window stays hidden, as presenting it would also show it. The keyboard focus goes to
  // the web view, so that typing reaches the page.
  Result<> focus() override {
    return act([this] {
      if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
      gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    });
  }
  Result<> minimize() override {
    return act([this] { gtk_window_iconify(window_); });
  }
  Result<> unminimize() override {
    return act([this] { gtk_window_deiconify(window_); });
  }
  Result<> maximize() override {
    return act([this] { gtk_window_maximize(window_); });
  }
  Result<> unmaximize() override {
    return act([this] { gtk_window_unmaximize(window_); });
  }
  Result<> toggle_maximize() override {
    return act([this] {
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
    });
  }
  Result<> close() override;
  Result<> center() override {
    return act([this] { center_now(); });
  }
  // Needs the press recorded by on_button_press and refuses once it has been released or a new
  // page has been committed. It is not posted from other threads, because the button could be up
  // again before the task runs.
  Result<> start_dragging() override {
    if (!env_->loop->is_main_thread()) return fail("a window drag starts only on the main thread");
    if (!alive_) return std::unexpected(closed());
    if (!press_) return fail("no mouse button is held down over the window");
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button), static_cast<gint>(press_->x_root),
                               static_cast<gint>(press_->y_root), press_->time);
    return {};
  }
  // NaN and infinity are turned away before rounding, since lround has no defined result for them.
  Result<> set_inner_size(LogicalSize size) override {
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return fail("invalid window size");
    return act([this, size] { resize_logical(size.width, size.height); });
  }
  // GTK counts in logical units: 1600 by 1200 physical pixels at scale 2 become 800 by 600. The
  // scale is read inside the task because it is a GTK query and may change until then.
  Result<> set_inner_size(PhysicalSize size) override {
    return act([this, size] {
      double scale = scale_now();
      resize_logical(size.width / scale, size.height / scale);
    });
  }
  // Divides by the scale and rounds to the nearest unit: x = 301 at scale 2 is 150.5 and becomes
  // 151. Negative positions are passed on, as a monitor may lie left of or above the origin.
  Result<> set_outer_position(PhysicalPosition position) override {
    return act([this, position] {
      double scale = scale_now();
      gtk_window_move(window_, static_cast<gint>(std::lround(position.x / scale)),
                      static_cast<gint>(std::lround(position.y / scale)));
    });
  }
  Result<> set_fullscreen(bool fullscreen) override {
    return act([this, fullscreen] {
      if (fullscreen) {
        gtk_window_fullscreen(window_);
      } else {
        gtk_window_unfullscreen(window_);
      }
    });
  }
  // An empty theme removes the override and goes back to the system's. The choice is stored
  // because theme() answers from it first.
  Result<> set_theme(std::optional<Theme> theme) override {
    return act([this, theme] {
      theme_override_ = theme;
      apply_theme(theme.value_or(system_theme()));
    });
  }
  // Colours the GTK window behind the page; the web view has a background of its own, set through
  // its own method.
  Result<> set_background_color(Rgba color) override {
    return act([this, color] { paint_background(color); });
  }

  Result<bool> is_visible() override {
    return query([this] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); });
  }
  Result<bool> is_focused() override {
    return query([this] { return static_cast<bool>(gtk_window_is_active(window_)); });
  }
  Result<bool> is_fullscreen() override {
    return query([this] { return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  }
  Result<bool> is_maximized() override {
    return query([this] { return static_cast<bool>(gtk_window_is_maximized(window_)); });
  }
  Result<bool> is_minimized() override {
    return query([this] { return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  }
  // GTK reports logical units, so 800 by 600 at scale 2 is returned as 1600 by 1200. Negative
  // values are raised to 0 before the cast, which would otherwise turn them into huge unsigned
  // numbers.
  Result<PhysicalSize> inner_size() override {
    return query([this] {
      int width = 0, height = 0;
      gtk_window_get_size(window_, &width, &height);
      int scale = scale_now();
      return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                          static_cast<std::uint32_t>(std::max(0, height * scale))};
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return query([this] {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      int scale = scale_now();
      return PhysicalPosition{x * scale, y * scale};
    });
  }
  // GTK 3 knows whole scale factors here, so the double carries values such as 1 or 2.
  Result<double> scale_factor() override {
    return query([this] { return static_cast<double>(scale_now()); });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return query([this] { return monitor_now(); });
  }
  Result<Theme> theme() override {
    return query([this] { return theme_override_.value_or(system_theme()); });
  }

 private:
  // Follows the same rules as the web view's act: run at once on the main thread, otherwise queue
  // and test alive_ when the turn comes.
  template <class F>
  Result<> act(F body) {
    if (env_->loop->is_main_thread()) {
      if (!alive_) return std::unexpected(closed());
      body();
      return {};
    }
    // The task holds a strong reference, so the window cannot disappear under it even if the
    // caller drops its handle right after the call.
    auto self = shared_from_this();
    if (!env_->loop->post([self, body = std::move(body)]() mutable {
          if (self->alive_) body();
        })) {
      return fail("the event loop is not running");
    }
    return {};
  }
  // The return type follows the body, so one function serves sizes, flags and themes. A result is
  // needed at once and cannot be posted for, hence the error on other threads.
  template <class F>
  auto query(F body) -> Result<decltype(body())> {
    if (!env_->loop->is_main_thread()) return fail("window state can be read only on the main thread");
    if (!alive_) return std::unexpected(closed());
    return body();
  }

  // At least 1, which keeps the divisions by the scale in the size and position setters valid.
  int scale_now() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  // Before the widget is realized there is no GDK window; zero then reads as neither fullscreen
  // nor minimized.
  GdkWindowState gdk_state() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  }
  // Falls back to the primary monitor, which may be null as well, so callers must test the result.
  GdkMonitor* gdk_monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    return monitor ? monitor : gdk_display_get_primary_monitor(display);
  }
  std::optional<Monitor> monitor_now() const;
  void center_now();
  void resize_logical(double width, double height);
  void paint_background(Rgba color);
  // Does not test alive_, because on_destroy sends its last event after clearing it. Without a
  // host the event is dropped.
  void emit(const WindowEvent& event) {
    if (env_->host) env_->host->window_event(config_.label, event);
  }
  void emit_webview(const WebviewEvent& event) {
    if (env_->host) env_->host->webview_event(config_.label, event);
  }

  void connect_signals();

  // Signal handlers (main thread).
  static WindowImpl* from(gpointer data, std::shared_ptr<WindowImpl>& keep) {
    // The strong pointer goes into a variable of the handler and must stay there until it returns:
    // the host may drop the last handle while it receives an event, and the handler would go on
    // with a dead object.
    keep = static_cast<Link*>(data)->window.lock();
    return keep.get();
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static void focus_changed(gpointer data, bool focused);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_scale(GObject*, GParamSpec*, gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
  static gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);

  std::shared_ptr<Env> env_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::shared_ptr<WebviewImpl> webview_;
  std::shared_ptr<Navigation> navigation_;

  // Main thread.
  bool alive_ = true;
  // Set by the first close and not cleared again. It also keeps a dying page from being restarted
  // in a window that is about to go.
  bool closing_ = false;
  std::optional<Theme> theme_override_;
  std::optional<ButtonPress> press_;
  std::optional<std::pair<int, int>> requested_size_;  // logical, until GTK reports it
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  // Makes the first configure event report size and position even if they equal the zero values
  // the fields start with.
  bool have_geometry_ = false;
  // When the page was last started again after its process died.
  std::optional<std::chrono::steady_clock::time_point> restarted_;
};

// ----------------------------------------------------------------- build

Result<> WindowImpl::build(const std::vector<std::string>& scripts) {
  WebviewOptions options = parse_browser_arguments(config_.browser_arguments.value_or(""));
  // The first window creates the context and later ones share it. Its proxy choice therefore comes
  // from the first window's arguments, while autoplay is set for each view below.
  if (!env_->web_context) {
    auto context = WebContext::create(env_, options);
    if (!context) return std::unexpected(context.error());
    env_->web_context = std::move(*context);
  }

  // The page side goes into the app origin's top-frame documents only.
  std::string app_pattern = std::string(kAppOrigin) + "/*";
  // WebKit expects a list ended by null. The pointer refers to app_pattern, which must outlive the
  // calls that use it.
  const gchar* allow[] = {app_pattern.c_str(), nullptr};
  content_ = webkit_user_content_manager_new();
  // The handler is visible in the shell's script world alone, so scripts in the page's own world
  // have no direct access to it and go through the relay.
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandlerName, kShellWorld);
  // The copy supplies the terminating zero that a string_view lacks. A null world means the page's
  // own. The manager keeps its own reference to the script, so ours is dropped at once.
  auto add = [&](std::string_view source, const char* world) {
    std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  // Relay and bridge are added before the caller's scripts, so the channel to the shell is set up
  // ahead of them in each document.
  add(detail::ipc_relay_script(), kShellWorld);
  add(detail::ipc_bridge_script(), nullptr);
  for (const auto& script : scripts) add(script, nullptr);
  if (config_.label == kMainLabel) {
    // Every frame, whatever its address: it does nothing in the top one.
    std::string text(detail::frame_media_script());
    // The two null lists place no limit on addresses, unlike the scripts above, which carry the
    // allow list.
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  // Web security stays on: the page reaches its services through the CORS
  // allow-list instead.
  webkit_settings_set_disable_web_security(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay_without_gesture);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Anything but exactly "1" leaves the page's console messages out of the standard output.
  if (const char* console = std::getenv("FOLIVOX_WEBVIEW_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  // Both a file and at least one host are needed. The exception is stored in the shared context,
  // so it also holds for other windows. A file that cannot be loaded is logged and the window
  // opens without it.
  if (!config_.trusted_certificate.empty() && !config_.trusted_certificate_hosts.empty()) {
    GError* error = nullptr;
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(config_.trusted_certificate.c_str(), &error)) {
      for (const auto& host : config_.trusted_certificate_hosts) {
        webkit_web_context_allow_tls_certificate_for_host(env_->web_context->get(), cert, host.c_str());
      }
      g_object_unref(cert);
    } else {
      std::fprintf(stderr, "[webview] trusted certificate not loaded: %s\n", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
  // The media setting alone still leaves play() refused without a gesture:
  // the view's own autoplay policy has to allow it as well.
  WebKitWebsitePolicies* policies = options.autoplay_without_gesture
                                        ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                                        : nullptr;
  // A new widget starts with a floating reference. Sinking it makes this reference ours, so view_
  // stays valid after the window has been destroyed, until the destructor lets go. Context,
  // content manager and policies can be set only at construction, hence the two forms of the call.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      policies ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env_->web_context->get(), "user-content-manager",
                              content_, "settings", settings, "website-policies", policies, nullptr)
               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env_->web_context->get(), "user-content-manager",
                              content_, "settings", settings, nullptr)));
  if (policies) g_object_unref(policies);
  g_object_unref(settings);
  // The list borrows its pointers from patterns, which lives until the end of this block, and ends
  // with null as WebKit requires. An empty allow list skips the call.
  if (auto patterns = cors_patterns(config_.cors_allowlist); !patterns.empty()) {
    std::vector<const gchar*> list;
    for (const auto& pattern : patterns) list.push_back(pattern.c_str());
    list.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(view_, list.data());
  }
  // The copy belongs to the view and is freed with it; label_of reads it to tell which web view a
  // scheme request came from.
  g_object_set_data_full(G_OBJECT(view_), kLabelKey, g_strdup(config_.label.c_str()), g_free);
  // Without a setting the page lies on white. A transparent window overrides the alpha even of a
  // colour that was given.
  Rgba page_background = config_.webview_background_color.value_or(Rgba{255, 255, 255, 255});
  if (config_.transparent) page_background.a = 0;
  GdkRGBA rgba = gdk_color(page_background);
  webkit_web_view_set_background_color(view_, &rgba);

  // GTK owns a toplevel window itself and drops it on destroy. The additional reference keeps the
  // pointer usable until the destructor.
  window_ = GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  g_object_set_data_full(G_OBJECT(window_), kLabelKey, g_strdup(config_.label.c_str()), g_free);
  gtk_window_set_title(window_, config_.title.c_str());
  // Rounded to whole units and at least 1, because GTK reads -1 as "no size given" here: 799.6
  // becomes 800 and 0.3 becomes 1.
  gtk_window_set_default_size(window_, std::max(1, static_cast<int>(std::lround(config_.width))),
                              std::max(1, static_cast<int>(std::lround(config_.height))));
  GdkGeometry geometry{};
  int hints = 0;
  // GTK takes limits in pairs. If one side is missing it gets a value that does not restrict: 0
  // for a minimum, G_MAXSHORT for a maximum. A minimum width of 400 alone gives 400 by 0.
  if (config_.min_width || config_.min_height) {
    geometry.min_width = static_cast<int>(std::lround(config_.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(config_.min_height.value_or(0)));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    geometry.max_width = static_cast<int>(std::lround(config_.max_width.value_or(G_MAXSHORT)));
    geometry.max_height = static_cast<int>(std::lround(config_.max_height.value_or(G_MAXSHORT)));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_accept_focus(window_, config_.focus);
  // A position counts if both coordinates are given. With x alone the window is placed as if there
  // were none, centred if that was asked for.
  if (config_.x && config_.y) {
    gtk_window_move(window_, static_cast<int>(std::lround(*config_.x)), static_cast<int>(std::lround(*config_.y)));
  } else if (config_.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if (config_.transparent) {
    // The visual has to be chosen before the window is realized. A screen without an alpha visual
    // gives null, and the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
  }
  // Kept as a member because paint_background loads new rules into the same provider later, which
  // repaints the window without adding a second provider.
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Rgba window_background = config_.background_color.value_or(Rgba{255, 255, 255, 255});
  if (config_.transparent) window_background.a = 0;
  paint_background(window_background);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webview_ = std::make_shared<WebviewImpl>(env_, config_.label, view_);
  // Has to follow directly, before anyone can call the web view from another thread: its act
  // returns an error while this pointer is empty.
  webview_->self_ = webview_;
  // Connected before the window is realized and the page loaded, so that the first size, load and
  // permission signals already find their handlers.
  connect_signals();
  // A hidden window still answers monitor and position questions.
  gtk_widget_realize(GTK_WIDGET(window_));

  theme_override_ = config_.theme;
  apply_theme(theme_override_.value_or(system_theme()));
  // Requested while the window is still hidden, so it appears in that state instead of changing
  // after it is shown.
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);

  std::string url = page_url_of(config_);
  // Loading does not wait for the window to be shown; a window configured as hidden has its page
  // running too.
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (config_.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (config_.focus) gtk_window_present(window_);
  }
  return {};
}

// Connects the handlers through one helper, which gives each connection its own Link and frees it
// with the closure. Needs the object to be held by a shared_ptr, as weak_from_this would be empty
// otherwise.
void WindowImpl::connect_signals() {
  auto connect = [this](gpointer object, const char* signal, GCallback callback) {
    auto* link = new Link{weak_from_this()};
    g_signal_connect_data(object, signal, callback, link,
                          [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, G_CONNECT_DEFAULT);
  };
  connect(window_, "configure-event", G_CALLBACK(on_configure));
  connect(window_, "focus-in-event", G_CALLBACK(on_focus_in));
  connect(window_, "focus-out-event", G_CALLBACK(on_focus_out));
  connect(window_, "delete-event", G_CALLBACK(on_delete));
  connect(window_, "destroy", G_CALLBACK(on_destroy));
  connect(window_, "notify::scale-factor", G_CALLBACK(on_scale));
  connect(content_, "script-message-received::ipc", G_CALLBACK(on_script_message));
  // Must exist before the first load can fail, since on_load_failed asks it without a null test
  // whether the address had been refused.
  navigation_ = std::make_shared<Navigation>(env_, config_.label);
  navigation_->connect(view_);
  connect(view_, "load-changed", G_CALLBACK(on_load_changed));
  connect(view_, "load-failed", G_CALLBACK(on_load_failed));
  connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed));
  connect(view_, "create", G_CALLBACK(on_create));
  connect(view_, "permission-request", G_CALLBACK(on_permission));
  connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect(view_, "button-press-event", G_CALLBACK(on_button_press));
  connect(view_, "button-release-event", G_CALLBACK(on_button_release));
  if (config_.file_drop_enabled) {
    // Captures a weak pointer for the same reason the signals use a Link: the view holding this
    // function may outlast the window object. Drops on a closed window are ignored.
    connect_file_drop(view_, [weak = weak_from_this()](const WebviewEvent& event) {
      if (auto self = weak.lock(); self && self->alive_) self->emit_webview(event);
    });
  }
}

// May run on any thread, so the pointers are copied and released in a task that does not touch
// this object. They can still be null when build ended early.
WindowImpl::~WindowImpl() {
  GtkWindow* window = window_;
  WebKitWebView* view = view_;
  WebKitUserContentManager* content = content_;
  GtkCssProvider* css = css_;
  bool alive = alive_;
  // The handlers' links are already empty; what is left is letting go of
  // the GTK objects, on the main thread.
  auto release = [window, view, content, css, alive] {
    // If GTK has already destroyed the window, its references are all that is left. Otherwise it
    // is destroyed here, and no Destroyed event follows, because the handler's link no longer
    // leads to an object.
    if (window && alive) gtk_widget_destroy(GTK_WIDGET(window));
    if (view) g_object_unref(view);
    if (window) g_object_unref(window);
    if (content) g_object_unref(content);
    if (css) g_object_unref(css);
  };
  // Without a running loop there is no safe place to touch GTK any more;
  // the process is ending then.
  if (env_->loop->is_main_thread()) {
    release();
  } else {
    (void)env_->loop->post(release);
  }
}

// ------------------------------------------------------------- operations

Result<> WindowImpl::close() {
  // Marks the window as closing and destroys it from an idle call. Destroying skips the
  // delete-event signal, so the host sees Destroyed but no CloseRequested on this path. A second
  // call finds closing_ set and does nothing.
  return act([this] {
    if (closing_) return;
    closing_ = true;
    // Not inside the caller's stack: this may run in a handler of the web
    // view that is about to go.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* link = static_cast<Link*>(data);
          // The user may have closed the window between the request and this call, so alive_ is
          // tested again. The idle source runs once and then frees its Link.
          if (auto self = link->window.lock(); self && self->alive_) gtk_widget_destroy(GTK_WIDGET(self->window_));
          return G_SOURCE_REMOVE;
        },
        new Link{weak_from_this()}, [](gpointer data) { delete static_cast<Link*>(data); });
  });
}

// GTK applies a new size later, when the window system answers. The wish is kept so that
// center_now can already work with it. Both sides are at least 1, as GTK accepts no smaller size.
void WindowImpl::resize_logical(double width, double height) {
  int w = std::max(1, static_cast<int>(std::lround(width)));
  int h = std::max(1, static_cast<int>(std::lround(height)));
  requested_size_ = std::make_pair(w, h);
  gtk_window_resize(window_, w, h);
}

void WindowImpl::center_now() {
  GdkMonitor* monitor = gdk_monitor();
  // Without a monitor there is nothing to centre on and the window stays where it is.
  if (!monitor) return;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  int width = 0, height = 0;
  // A resize followed directly by center would otherwise use the old size. With a work area of
  // 1920 by 1040 at (0, 40) and a window of 800 by 600, the window moves to x = 1120 / 2 = 560 and
  // y = 40 + 440 / 2 = 260.
  if (requested_size_) {
    std::tie(width, height) = *requested_size_;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  gtk_window_move(window_, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
}

// Describes the window's monitor in physical pixels, or returns nothing if there is none. GDK
// reports logical units, so positions and sizes are multiplied: an area of 1920 by 1080 at scale 2
// is given as 3840 by 2160.
std::optional<Monitor> WindowImpl::monitor_now() const {
  GdkMonitor* monitor = gdk_monitor();
  if (!monitor) return std::nullopt;
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{{r.x * scale, r.y * scale},
                        {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                         static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
  };
  Monitor out;
  // The model name may be missing; the monitor then has an empty name.
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.area = physical(area);
  out.work_area = physical(work);
  out.scale_factor = scale;
  return out;
}

// Loading replaces what the provider held before, so the latest colour is the one in force. The
// length -1 means that the text ends at its zero byte.
void WindowImpl::paint_background(Rgba color) {
  std::string css = "window { background-color: " + css_color(color) + "; }";
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

// ---------------------------------------------------------------- signals

gboolean WindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self || !self->alive_) return FALSE;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(self->window_, &width, &height);
  gtk_window_get_position(self->window_, &x, &y);
  int scale = self->scale_now();
  // The requested size has arrived, so from now on GTK's own answer is up to date and center_now
  // can ask it.
  if (self->requested_size_ && self->requested_size_->first == width && self->requested_size_->second == height) {
    self->requested_size_.reset();
  }
  PhysicalSize size{static_cast<std::uint32_t>(std::max(0, width * scale)),
                    static_cast<std::uint32_t>(std::max(0, height * scale))};
  PhysicalPosition position{x * scale, y * scale};
  // GTK sends this signal for moves and resizes alike. Comparing with the last values splits it:
  // dragging the window gives Moved events without Resized ones, and a repeated signal with equal
  // values gives none.
  bool first = !self->have_geometry_;
  self->have_geometry_ = true;
  if (first || !(size == self->last_size_)) {
    self->last_size_ = size;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    self->emit(event);
  }
  if (first || !(position == self->last_position_)) {
    self->last_position_ = position;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = position;
    self->emit(event);
  }
  // FALSE lets GTK's own handling of the event go on; without it the window would not lay out its
  // content.
  return FALSE;
}

// Shared by the two focus handlers, which differ in nothing but the flag.
void WindowImpl::focus_changed(gpointer data, bool focused) {
  std::shared_ptr<WindowImpl> keep;
  if (WindowImpl* self = from(data, keep)) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = focused;
    self->emit(event);
  }
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  focus_changed(data, true);
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  focus_changed(data, false);
  return FALSE;
}

// Runs when the user or the window system asks to close. The event goes out first; GTK then
// destroys the window, which leads to on_destroy and the Destroyed event.
gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  if (WindowImpl* self = from(data, keep)) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    self->emit(event);
  }
  return FALSE;  // the window goes; the program does not hold it back
}

// The flags are cleared before the event is sent, so a host that calls back into the window or web
// view gets the "closed" error instead of touching a widget being torn down. GTK may emit the
// signal more than once; later ones end at the test of alive_.
void WindowImpl::on_destroy(GtkWidget*, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self || !self->alive_) return;
  self->alive_ = false;
  self->webview_->mark_closed();
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  self->emit(event);
}

// Reports the new factor alone. Sizes in physical pixels change with it and follow through the
// next configure event.
void WindowImpl::on_scale(GObject*, GParamSpec*, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  if (WindowImpl* self = from(data, keep); self && self->alive_) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.scale_factor = self->scale_now();
    self->emit(event);
  }
}

void WindowImpl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self || !self->alive_ || !self->env_->host) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The relay sends strings; a value of another type is dropped. The value is borrowed from the
  // result, but the text made from it is ours and is freed below.
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // Only the top frame's relay can post here, so the sender is the web
  // view's current document.
  PageMessage message;
  message.webview_label = self->config_.label;
  message.top_frame = true;
  message.frame_id = 0;
  const char* uri = webkit_web_view_get_uri(self->view_);
  message.url = uri ? uri : "";
  message.body = text ? text : "";
  g_free(text);
  self->env_->host->page_message(message);
}

// Of the load stages only the commit matters here, when a new document replaces the old one. A
// button press recorded over the old page is forgotten, and the host is told before anything else.
void WindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self || !self->alive_ || event != WEBKIT_LOAD_COMMITTED) return;
  self->press_.reset();
  if (self->env_->host) self->env_->host->page_load_started(self->config_.label);
  // Nothing that passed the checks above should get here (a blank page at
  // most); the main web view goes back to the app all the same.
  const char* uri = webkit_web_view_get_uri(view);
  // Applies to the main window; other windows may stay at another origin. The new load ends in a
  // commit of its own, which passes this test once the app origin is back.
  if (self->config_.label == kMainLabel && uri && detail::origin_of(uri) != kAppOrigin) {
    std::string start = page_url_of(self->config_);
    webkit_web_view_load_uri(view, start.c_str());
  }
}

gboolean WindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self) return FALSE;
  // Cancelled, interrupted and refused loads were stopped on purpose and are not logged. Any other
  // failure is written out with its address.
  bool cancelled = error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
  bool interrupted =
      error && error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
  bool refused = self->navigation_->refused(uri);
  if (!cancelled && !interrupted && !refused) {
    std::fprintf(stderr, "web view %s: cannot load %s: %s\n", self->config_.label.c_str(), uri ? uri : "",
                 error ? error->message : "unknown error");
  }
  // An error page would replace the app's document with one at another
  // address; the app stays as it was.
  return self->config_.label == kMainLabel ? TRUE : FALSE;
}

// TRUE ends the matter for the main window, so no error page takes the place of the app. For other
// windows FALSE leaves the failure to WebKit's default handling.
gboolean WindowImpl::on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  return self && self->config_.label == kMainLabel ? TRUE : FALSE;
}

// Null means that no view is made, so a page's attempt to open a new window has no effect here.
GtkWidget* WindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Answers each permission request itself and returns TRUE, so WebKit asks no one else. The answer
// starts as a denial: requests for location or notifications, for example, match neither branch
// and stay denied.
gboolean WindowImpl::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  const char* uri = webkit_web_view_get_uri(view);
  bool allow = false;
  if (self && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The kinds of device are passed on separately, so the rule can tell them apart: a request for
    // the microphone alone arrives as audio true, video false, display false.
    allow = allow_media_request(MediaRequest{self->config_.label, uri ? uri : "",
                                             static_cast<bool>(webkit_user_media_permission_is_for_audio_device(media)),
                                             static_cast<bool>(webkit_user_media_permission_is_for_video_device(media)),
                                             static_cast<bool>(webkit_user_media_permission_is_for_display_device(media))});
  } else if (self && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Device names for the microphone choice, under the same conditions.
    allow = allow_media_request(MediaRequest{self->config_.label, uri ? uri : "", true, false, false});
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Tells the host that the document is gone and loads the start page again, unless the end was
// intended or comes too soon after the last restart.
void WindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  WindowImpl* self = from(data, keep);
  if (!self || !self->alive_) return;
  std::fprintf(stderr, "web view %s: the page's process ended (%s)\n", self->config_.label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  // Its document is gone: nothing meant for it may reach a later one.
  if (self->env_->host) self->env_->host->page_load_started(self->config_.label);
  // An end requested through the API is deliberate, and a closing window needs no new page.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->closing_) return;
  // A dead page leaves an empty window; the app starts again from its own
  // start, its stores intact. A page that dies again at once is left, so a
  // page that kills its process cannot loop.
  const auto now = std::chrono::steady_clock::now();
  // The first death finds no earlier time and is always followed by a restart. After that, a page
  // that ends 4 s after its restart is left alone, while one that ends after 15 s is loaded again.
  // The steady clock keeps changes of the system time out of this.
  if (self->restarted_ && now - *self->restarted_ < std::chrono::seconds(10)) {
    std::fprintf(stderr, "web view %s: not started again, it ended within 10 s of its last start\n", self->config_.label.c_str());
    return;
  }
  self->restarted_ = now;
  std::string start = page_url_of(self->config_);
  webkit_web_view_load_uri(self->view_, start.c_str());
}

// A double click also produces events of the types for two and three presses; the test keeps the
// plain press alone. FALSE passes the event on, so the page still receives the click.
gboolean WindowImpl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  if (WindowImpl* self = from(data, keep); self && event->type == GDK_BUTTON_PRESS) {
    self->press_ = ButtonPress{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

// Clears the record whichever button was released, so a drag cannot begin without a new press.
gboolean WindowImpl::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  std::shared_ptr<WindowImpl> keep;
  if (WindowImpl* self = from(data, keep)) self->press_.reset();
  return FALSE;
}

}  // namespace

// The object is put into its shared_ptr before build runs, because the signal links need a weak
// pointer to it. If build fails, the pointer goes out of scope and the destructor releases what
// exists; the caller receives the error alone.
Result<std::shared_ptr<detail::WindowCore>> create_window(const std::shared_ptr<Env>& env, const WindowConfig& config,
                                                          const std::vector<std::string>& top_frame_scripts) {
  auto window = std::make_shared<WindowImpl>(env, config);
  if (auto built = window->build(top_frame_scripts); !built) return std::unexpected(built.error());
  return std::shared_ptr<detail::WindowCore>(window);
}

}  // namespace folivox::framework::gtk
