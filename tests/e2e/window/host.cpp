// A small program on the framework and its GTK backend, with the fixture
// front end: the real-window smoke tests drive it from outside and read
// what it writes to FOLIVOX_FIXTURE_LOG (one JSON object a line).
//
// Environment: FOLIVOX_FIXTURE_LOG (log file), FOLIVOX_FIXTURE_MODE ("first"
// or "second", what the page does), FOLIVOX_FIXTURE_TOKEN (written to the
// page's storage), FOLIVOX_FIXTURE_BYTES (a file the page reads as one byte
// answer), FOLIVOX_FIXTURE_STATE (a directory for the restart marker).
// `--fixture-open-url FILE URL` appends URL to FILE (and the names of its
// FOLIVOX_* variables to FILE.env) and ends: the tests make it the system's
// handler for web addresses.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/assets.h"
#include "config/config.h"
#include "framework/backend.h"
#include "framework/framework.h"
#include "lib/lib.h"

namespace folivox::assets {
// Declared by hand instead of through a header. fixture_context passes this table to
// asset_provider, which makes it the front end that the window loads.
const AssetTable& window_fixture();
}

// This has to stand outside every namespace, so that it names the C library's own variable.
// open_url_and_exit walks it up to its closing null pointer.
extern char** environ;

namespace fw = folivox::framework;

namespace {

// The fallback stands in for an unset variable and not for an empty one: FOLIVOX_FIXTURE_MODE set
// to "" gives "", not "first". Callers that treat an empty string as "not asked for" therefore
// handle both cases with one test.
std::string env_or(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::mutex log_mutex;

// Opens the file for appending on each call and closes it on return, so a reader sees the line as
// soon as the call ends and several processes can share one log; "pid" tells them apart. The mutex
// keeps apart the lines of this process's threads, since fixture_save logs from a thread of its
// own.
void log_line(const fw::Json& entry) {
  std::lock_guard lock(log_mutex);
  std::ofstream out(env_or("FOLIVOX_FIXTURE_LOG", "/dev/stderr"), std::ios::app);
  fw::Json line = entry;
  line["pid"] = ::getpid();
  line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // An indent of -1 keeps the entry on one line, which the one-object-a-line format needs.
  // Arguments and dropped paths may hold bytes that are not UTF-8; the replace handler substitutes
  // them, where the default handler would throw.
  out << line.dump(-1, ' ', false, fw::Json::error_handler_t::replace) << '\n';
}

fw::Rgba rgba(const folivox::config::Rgba& c) { return fw::Rgba{c.red, c.green, c.blue, c.alpha}; }

// The program's own window entry and policy, as the shell's setup uses them.
fw::Context fixture_context(const folivox::config::Context& generated) {
  const auto& config = generated.config;
  fw::Context context;
  context.product_name = config.product_name;
  context.version = config.version;
  context.identifier = env_or("FOLIVOX_FIXTURE_IDENTIFIER", config.identifier);
  context.package.version = config.version;
  context.authority = fw::main_window_authority();
  context.deep_link_schemes = config.plugins.deep_link.desktop_schemes;
  // The frames run's loopback server stands in for a web-application origin:
  // on the allow-list, and a host frame-src admits (the shell still keeps
  // frames off it).
  folivox::lib::Settings settings;
  // The reader's font hosts come from the program's own settings reader.
  if (auto read = folivox::lib::read_settings(folivox::lib::process_environment())) {
    settings.static_host = read->static_host;
    settings.web_font_origins = read->web_font_origins;
  } else {
    // A failed read is reported but does not stop the host: static_host and web_font_origins then
    // keep the defaults of a fresh Settings.
    std::fprintf(stderr, "fixture host: %s\n", read.error().c_str());
  }
  // A copy, because the generated configuration is const. Additions to the policy have to be made
  // before asset_provider receives it below.
  folivox::config::SecurityConfig security = config.security;
  if (std::string origin = env_or("FOLIVOX_FIXTURE_CORS_ORIGIN"); !origin.empty()) {
    settings.auth.web_origins.push_back(origin);
    // Sources within a directive are separated by blanks, hence the leading space in both
    // additions. Without a configured policy there is nothing to extend, and the origin goes into
    // web_origins alone.
    if (security.csp) {
      (*security.csp)["frame-src"] += " data: " + origin;
      (*security.csp)["connect-src"] += " " + origin;
    }
  }
  context.assets = folivox::lib::asset_provider(folivox::assets::window_fixture(), security);
  const auto* main = folivox::config::find_window(config, folivox::config::kMainWindowLabel);
  fw::WindowConfig window;
  window.label = main->label;
  // The setup callback in main opens the window itself: it looks for the entry whose label is
  // fw::kMainLabel, calls create_window with it, and reports an error when no entry has that
  // label.
  window.create = false;
  window.url = main->url;
  window.title = main->title;
  window.width = main->size.width;
  window.height = main->size.height;
  if (main->min_size) {
    window.min_width = main->min_size->width;
    window.min_height = main->min_size->height;
  }
  window.center = main->center;
  window.visible = main->visible;
  window.decorations = main->decorations;
  window.transparent = false;
  // The light colour is the starting point for both the window and its web view. Once the window
  // exists and its theme can be asked, setup replaces both with 30, 30, 30 if the theme is dark.
  window.background_color = fw::Rgba{239, 239, 239, 255};
  window.webview_background_color = fw::Rgba{239, 239, 239, 255};
  window.browser_arguments = main->browser_arguments;
  folivox::region::ServiceRegion region;
  // The endpoint must be in the region before page_cors_allowlist is called, since the allow-list
  // is computed there from the region and the settings, which by now also hold the extra origin.
  if (std::string endpoint = env_or("FOLIVOX_FIXTURE_SPEECH_ENDPOINT"); !endpoint.empty()) {
    region.tts_endpoints.push_back(endpoint);
  }
  window.cors_allowlist = folivox::lib::page_cors_allowlist(settings, region);
  window.file_drop_enabled = main->drag_drop_enabled;
  (void)rgba;
  context.windows.push_back(window);
  return context;
}

// A query that fails leaves its key out of the answer, so a missing "focused" means the state
// could not be read, while false means the window has no focus. The monitor needs two checks: the
// query must succeed and must also have found a monitor.
fw::Json window_state(const fw::Window& window) {
  fw::Json state = fw::Json::object();
  if (auto v = window.is_visible()) state["visible"] = *v;
  if (auto v = window.is_focused()) state["focused"] = *v;
  if (auto v = window.is_minimized()) state["minimized"] = *v;
  if (auto v = window.is_maximized()) state["maximized"] = *v;
  if (auto v = window.is_fullscreen()) state["fullscreen"] = *v;
  if (auto v = window.inner_size()) state["inner"] = {v->width, v->height};
  if (auto v = window.outer_position()) state["position"] = {v->x, v->y};
  if (auto v = window.scale_factor()) state["scale"] = *v;
  if (auto v = window.theme()) state["theme"] = *v == fw::Theme::Dark ? "dark" : "light";
  if (auto v = window.current_monitor(); v && *v) {
    const auto& work = (*v)->work_area;
    state["work_area"] = {work.position.x, work.position.y, work.size.width, work.size.height};
    state["monitor_scale"] = (*v)->scale_factor;
  }
  return state;
}

// Takes the peak resident size from a /proc status file. The offset 6 is the length of "VmHWM:",
// and strtol skips the blanks and stops at the unit, so "VmHWM:   2048 kB" gives 2048. A process
// that has gone, or one without that field, gives -1.
long peak_kb(const std::string& status_path) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// This process and everything it started (WebKit's web and network
// processes), with their peak resident memory.
fw::Json process_memory() {
  fw::Json processes = fw::Json::array();
  // Serves as both the result of the search and its queue. Each pass scans /proc for the children
  // of one entry and appends them, so grandchildren are found in a later pass: with 100 starting
  // 101 and 101 starting 105, the pass for 100 adds 101 and the pass for 101 adds 105. The loop
  // goes by index because push_back may move the elements.
  std::vector<long> parents{static_cast<long>(::getpid())};
  processes.push_back({{"pid", ::getpid()}, {"name", "shell"}, {"peak_kb", peak_kb("/proc/self/status")}});
  for (std::size_t i = 0; i < parents.size(); ++i) {
    DIR* dir = ::opendir("/proc");
    if (!dir) break;
    while (dirent* entry = ::readdir(dir)) {
      // Entries of /proc that are not processes, such as "meminfo", convert to 0 and are dropped
      // by the next line.
      long pid = std::strtol(entry->d_name, nullptr, 10);
      if (pid <= 0) continue;
      std::string base = "/proc/" + std::to_string(pid);
      std::ifstream stat(base + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The process name stands in parentheses and may itself contain blanks or a ")", so the
      // fields are counted from the last one. For "4242 (a b) S 100 ..." the text from close + 2
      // starts at "S", giving state S and parent 100. A process that ended during the scan leaves
      // the text empty and is skipped.
      std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid != parents[i]) continue;
      parents.push_back(pid);
      processes.push_back({{"pid", pid}, {"name", read_first_line(base + "/comm")}, {"peak_kb", peak_kb(base + "/status")}});
    }
    ::closedir(dir);
  }
  return processes;
}

// The size comes from seeking to the end. A file that cannot be opened reports -1 there, which
// becomes an empty answer and not an error.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0);
  std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!bytes.empty()) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Runs one command from the page. Each known command answers its invocation, either before
// returning or later from a detached thread, and gives true; an unknown name gives false with the
// invocation unanswered.
bool handle(fw::Invocation invocation) {
  const std::string& name = invocation.command();
  fw::AppHandle app = invocation.app();
  const fw::Json& args = invocation.arguments();
  std::string state_dir = env_or("FOLIVOX_FIXTURE_STATE", "/tmp");
  // fixture_restart writes this file and fixture_plan reports whether it exists, which is how the
  // page learns that it runs after a restart. Nothing here removes it, so a directory used by an
  // earlier run would make a first start look like a restarted one.
  std::string marker = state_dir + "/restarted";
  if (name == "fixture_plan") {
    fw::Json plan = {{"mode", env_or("FOLIVOX_FIXTURE_MODE", "first")},
                     {"token", env_or("FOLIVOX_FIXTURE_TOKEN", "none")},
                     {"restarted", ::access(marker.c_str(), F_OK) == 0},
                     {"corsOrigin", env_or("FOLIVOX_FIXTURE_CORS_ORIGIN")},
                     {"fetches", env_or("FOLIVOX_FIXTURE_FETCHES")}};
    std::string bytes = env_or("FOLIVOX_FIXTURE_BYTES");
    std::error_code error;
    // The overload with an error code keeps a missing file from throwing out of the command
    // handler. With no file named, the page is told 0.
    plan["bytes"] = bytes.empty() ? 0 : static_cast<std::uint64_t>(std::filesystem::file_size(bytes, error));
    invocation.resolve(plan);
  } else if (name == "fixture_report") {
    log_line({{"event", "report"}, {"step", args.value("step", "")}, {"ok", args.value("ok", false)},
              {"detail", args.contains("detail") ? args["detail"] : fw::Json()}, {"url", invocation.url()}});
    invocation.resolve(nullptr);
  } else if (name == "fixture_echo") {
    invocation.resolve(args);
  } else if (name == "fixture_emit") {
    auto emitted = app.emit(args.value("event", ""), args.contains("payload") ? args["payload"] : fw::Json());
    if (emitted) {
      invocation.resolve(nullptr);
    } else {
      invocation.reject(emitted.error().message);
    }
  } else if (name == "fixture_show") {
    auto window = invocation.window();
    if (window) {
      (void)window->show();
      (void)window->focus();
      // Taken straight after the two requests, so "focused" may still be false here; the
      // single-instance callback in main waits half a second for that reason.
      log_line({{"event", "shown"}, {"state", window_state(*window)}});
    }
    invocation.resolve(nullptr);
  } else if (name == "fixture_read") {
    // Answered from another thread, as the shell's blocking pool does.
    std::thread([invocation] { invocation.resolve_bytes(read_file(env_or("FOLIVOX_FIXTURE_BYTES"))); }).detach();
  } else if (name == "fixture_save") {
    // As the log export does: a blocking-pool thread waits for the answer.
    std::thread([invocation, app] {
      // The thread holds its own copies of the invocation and the app, because handle has long
      // returned when the dialog is answered.
      auto* dialogs = app.plugin<fw::DialogPlugin>();
      fw::SaveDialog dialog;
      dialog.title = "Export";
      dialog.default_name = "export.zip";
      dialog.directory = env_or("FOLIVOX_FIXTURE_SAVE_DIR", "/tmp");
      dialog.filters = {{"Archives", {"zip"}}};
      auto chosen = dialogs->save_file(dialog);
      fw::Json answer = fw::Json::object();
      if (!chosen) {
        answer["error"] = chosen.error().message;
      } else {
        // There are three outcomes: a failed dialog gives "error", a dialog that ended without a
        // file gives a null "path", and a chosen file gives its path.
        answer["path"] = *chosen ? fw::Json(**chosen) : fw::Json();
      }
      log_line({{"event", "saved"}, {"answer", answer}});
      invocation.resolve(answer);
    }).detach();
  } else if (name == "fixture_memory") {
    log_line({{"event", "memory"}, {"processes", process_memory()}});
    invocation.resolve(nullptr);
  } else if (name == "fixture_restart") {
    // The order matters. The marker must be on disk before the new process asks for its plan, the
    // memory figures must be taken while the child processes still run, and the page gets its
    // answer before the restart is requested.
    std::ofstream(marker) << "1";
    log_line({{"event", "restart"}, {"processes", process_memory()}});
    invocation.resolve(nullptr);
    app.restart();
  } else {
    return false;
  }
  return true;
}

// Searches the widget tree depth first and stops at the first web view. The list of children
// belongs to the caller and is freed here, but the widgets in it do not, so the view returned is
// borrowed.
WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item && !found; item = item->next) found = find_web_view(GTK_WIDGET(item->data));
  g_list_free(children);
  return found;
}

// FOLIVOX_FIXTURE_TRUSTED_CERT for each host of FOLIVOX_FIXTURE_TRUSTED_HOSTS
// (blank-separated): the framework trusts a test certificate for one host.
// Answers how many hosts it trusted the certificate for.
int trust_test_certificate() {
  std::string file = env_or("FOLIVOX_FIXTURE_TRUSTED_CERT");
  if (file.empty()) return 0;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file.c_str(), nullptr);
  if (!cert) return 0;
  int trusted = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    WebKitWebView* view = find_web_view(GTK_WIDGET(item->data));
    if (!view) continue;
    // Reading uses the stream up, so each view needs a new one. The count grows per view and host:
    // one view with two hosts gives 2.
    std::istringstream hosts(env_or("FOLIVOX_FIXTURE_TRUSTED_HOSTS"));
    for (std::string host; hosts >> host;) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert, host.c_str());
      ++trusted;
    }
  }
  g_list_free(windows);
  g_object_unref(cert);
  return trusted;
}

// `--fixture-drag-source X Y READY FILE...`: a small window at X,Y that drags
// FILE... as a URI list, the way a file manager does; READY is written once it
// is on screen. It ends when its drag has ended, or after 60 s.
int drag_source(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  // Static, like the list of URIs, because the GTK callbacks below are plain function pointers and
  // cannot capture locals. main has checked that argv[4] and at least one file are there.
  static std::string ready = argv[4];
  static std::vector<std::string> uris;
  for (int i = 5; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) uris.emplace_back(uri);
    g_free(uri);
  }
  // A popup is not placed by the window manager, so the position asked for on the next line holds
  // and a test can aim the pointer at it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                        guint, gpointer) {
                     std::vector<gchar*> list;
                     for (auto& uri : uris) list.push_back(uri.data());
                     // GTK finds the end of the array by this null pointer. The strings themselves
                     // stay in the static list.
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     // The main loop runs for another half second after the drag has ended before
                     // the program quits.
                     g_timeout_add(500, [](gpointer) -> gboolean {
                       gtk_main_quit();
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(200, [](gpointer) -> gboolean {
                       // Written 200 ms after the window is mapped, from a timer, so whoever waits
                       // for the file does not press the button too early.
                       std::ofstream(ready) << "ready\n";
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                     return FALSE;
                   }),
                   nullptr);
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// FILE.env gets the names of the FOLIVOX_* variables the browser was started with.
int open_url_and_exit(const std::string& file, const std::string& url) {
  // Appending gives one line for each address opened. The line break counts too: the hand-off test
  // accepts the first line only once it is complete.
  std::ofstream(file, std::ios::app) << url << '\n';
  std::ofstream names(file + ".env", std::ios::app);
  for (char** item = environ; *item; ++item) {
    std::string_view entry(*item);
    // Writes the part before "=", so "FOLIVOX_FIXTURE_MODE=profiles" leaves just
    // FOLIVOX_FIXTURE_MODE and the values stay out of the file.
    if (entry.starts_with("FOLIVOX_")) names << entry.substr(0, entry.find('=')) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both helper modes return before the application is built, so they never reach the
  // single-instance plugin and cannot be taken for a second start of the host.
  if (argc == 4 && std::string_view(argv[1]) == "--fixture-open-url") return open_url_and_exit(argv[2], argv[3]);
  if (argc >= 6 && std::string_view(argv[1]) == "--fixture-drag-source") return drag_source(argc, argv);
  auto generated = folivox::config::generate_context({});
  if (!generated) {
    std::fprintf(stderr, "configuration: %s\n", generated.error().c_str());
    return 101;
  }
  fw::Builder builder;
  builder.setup([](fw::AppHandle& app) -> std::expected<void, std::string> {
    const fw::WindowConfig* config = nullptr;
    for (const auto& window : app.context().windows) {
      if (window.label == fw::kMainLabel) config = &window;
    }
    if (!config) return std::unexpected("main window configuration is missing");
    auto window = app.create_window(*config);
    if (!window) return std::unexpected(window.error().message);
    if (auto theme = window->theme(); theme && *theme == fw::Theme::Dark) {
      (void)window->set_background_color(fw::Rgba{30, 30, 30, 255});
      (void)window->webview().set_background_color(fw::Rgba{30, 30, 30, 255});
    }
    // The certificate is trusted while this entry is being put together, so it is in place by the
    // time "started" can be read in the log. It must come after create_window, because the search
    // for web views goes through the existing windows.
    log_line({{"event", "started"}, {"args", app.args()}, {"state", window_state(*window)},
              {"trusted", trust_test_certificate()}});
    return {};
  });
  builder.on_webview_event([](fw::AppHandle&, fw::Webview& webview, const fw::WebviewEvent& event) {
    if (event.kind != fw::WebviewEvent::Kind::DragDrop) return;
    log_line({{"event", "drop"}, {"webview", webview.label()}, {"paths", event.paths}});
  });
  builder.plugin(std::make_unique<fw::SingleInstancePlugin>(
      [](fw::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
        // Runs in the first process with the second one's arguments. They are logged before the
        // window is looked up, so the hand-over is on record even when no window is left.
        log_line({{"event", "second_instance"}, {"argv", argv}, {"cwd", cwd}});
        auto window = app.get_window(fw::kMainLabel);
        if (!window) return;
        for (const auto& arg : argv) {
          // Lets a test end the host from outside: the window is closed and not raised, and the
          // remaining arguments are ignored.
          if (arg == "--fixture-close") {
            (void)window->close();
            return;
          }
        }
        (void)window->unminimize();
        (void)window->show();
        (void)window->focus();
        // Focus arrives from the display server a moment later.
        std::thread([app] {
          // The wait happens off the main thread so that the event loop can deliver the focus
          // meanwhile. The query then goes back to the main thread, where the window is looked up
          // afresh because it may have closed by then.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          (void)app.run_on_main_thread([app] {
            if (auto main = app.get_window(fw::kMainLabel)) log_line({{"event", "forward"}, {"state", window_state(*main)}});
          });
        }).detach();
      }));
  builder.plugin(std::make_unique<fw::DeepLinkPlugin>());
  // fixture_save fetches this plugin from the app by its type, so it has to be registered here.
  builder.plugin(std::make_unique<fw::DialogPlugin>());
  builder.plugin(std::make_unique<fw::OpenerPlugin>(true));
  builder.plugin(std::make_unique<fw::UpdaterPlugin>());
  builder.command_handler(handle);
  auto app = builder.build(fixture_context(*generated), fw::make_gtk_backend());
  if (!app) {
    // A failed build leaves its message and code in the log, and the same code becomes the exit
    // status.
    log_line({{"event", "build_failed"}, {"message", app.error().message}, {"code", app.error().exit_code}});
    return app.error().exit_code;
  }
  int code = app->run([](fw::AppHandle&, fw::RunEvent& event) {
    if (event.kind == fw::RunEvent::Kind::Exit) log_line({{"event", "exit"}, {"code", event.exit_code.value_or(0)}});
  });
  return code;
}
