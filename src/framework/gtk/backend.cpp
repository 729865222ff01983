// The GTK 3 + WebKitGTK backend: the GTK main loop with a task queue, the
// single-instance channel, the URL opener, dialogs and the restart.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "framework/gtk/internal.h"
#include "framework/instance_channel.h"

namespace folivox::framework {
namespace gtk {

// ------------------------------------------------------------------- loop

bool Loop::post(std::function<void()> task) {
  // An empty task counts as accepted but is not queued, so drain() can call what it takes without
  // checking for emptiness.
  if (!task) return true;
  std::lock_guard lock(mutex_);
  // Once quit() or end() has run, the caller gets false and the task is destroyed without running.
  // True means queued, not done: a later quit() can still discard the task.
  if (quit_ || phase_ == Phase::Ended) return false;
  tasks_.push_back(std::move(task));
  // Before begin() tasks only pile up here; begin() schedules them.
  if (phase_ == Phase::Running) schedule_locked();
  return true;
}

// The caller must hold mutex_. The flag keeps one drain pending at a time: three posts in a row
// lead to one drain() with three tasks.
void Loop::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  // The source owns its own shared_ptr, which keeps the Loop alive until GLib drops the source and
  // calls the deleter.
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, new std::shared_ptr<Loop>(shared_from_this()),
                  [](gpointer data) { delete static_cast<std::shared_ptr<Loop>*>(data); });
}

gboolean Loop::drain_cb(gpointer data) {
  (*static_cast<std::shared_ptr<Loop>*>(data))->drain();
  return G_SOURCE_REMOVE;
}

// Takes the whole queue at once and runs it without the lock, so a task may itself call post() or
// quit(). With A and B queued, a C posted by A goes into a fresh queue with a new source and does
// not extend this batch.
void Loop::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
  }
  while (!batch.empty()) {
    {
      std::lock_guard lock(mutex_);
      // Asked before each task: if A calls quit(), B is destroyed unrun when the batch goes out of
      // scope.
      if (quit_) break;
    }
    auto task = std::move(batch.front());
    batch.pop_front();
    task();
  }
}

// The first call wins: quit(3) followed by quit(0) leaves the code at 3.
void Loop::quit(int code) {
  std::lock_guard lock(mutex_);
  if (quit_) return;
  quit_ = true;
  code_ = code;
  // gtk_main_quit() has to act on the thread inside gtk_main(), so it is sent there as a source,
  // ahead of the normal-priority drains. Without a running gtk_main() the flag is enough, because
  // run() checks it.
  if (in_gtk_main_) g_idle_add_full(G_PRIORITY_HIGH, quit_cb, nullptr, nullptr);
}

gboolean Loop::quit_cb(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// False before begin() and after end(), even on the thread that runs the loop.
bool Loop::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Running && main_thread_ == std::this_thread::get_id();
}

void Loop::begin() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  phase_ = Phase::Running;
  if (!tasks_.empty()) schedule_locked();
}

void Loop::run() {
  {
    std::lock_guard lock(mutex_);
    // Testing quit_ and setting in_gtk_main_ under one lock leaves no gap: a quit() from another
    // thread is either seen here or finds the flag set and sends its source.
    if (quit_) return;
    in_gtk_main_ = true;
  }
  gtk_main();
  std::lock_guard lock(mutex_);
  in_gtk_main_ = false;
}

int Loop::end() {
  std::deque<std::function<void()>> left;
  int code;
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Ended;
    left.swap(tasks_);
    code = code_;
  }
  // Destroyed outside the lock, since destroying a task can run code of its own. A dropped save
  // request answers its waiting worker this way.
  left.clear();
  return code;
}

namespace {

// Splits the kernel's NUL-separated argument list, keeping empty arguments: "a", NUL, NUL, "b",
// NUL gives "a", "" and "b". If the file cannot be read the result is empty, which
// restart_process() allows for.
std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

std::string working_dir() {
  // The error_code overload does not throw when the directory has been removed; the result is then
  // an empty string.
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

class PlatformBackend final : public Backend {
 public:
  PlatformBackend() : env_(std::make_shared<Env>()), args_(process_args()), cwd_(working_dir()) {
    (void)program_file();  // recorded now, before an update can replace it
    env_->loop = std::make_shared<Loop>();
  }
  ~PlatformBackend() override {
    // The host goes first, so a task that still runs finds none; after quit() further posts are
    // refused, and only then is the channel dropped.
    env_->host = nullptr;
    env_->loop->quit(0);
    channel_.reset();
  }

  std::string_view name() const override { return "gtk"; }
  void attach(Host& host) override {
    host_ = &host;
    env_->identifier = host.context().identifier.empty() ? std::string("folivox") : host.context().identifier;
  }

  int run(std::function<void()> on_ready) override {
    // A backend runs once, because an ended loop accepts no more tasks.
    if (ran_) return kFatalExitCode;
    ran_ = true;
    // Unlike gtk_init(), the check variant returns when there is no display, so the failure can be
    // reported.
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      report_fatal(std::string("cannot open the display ") +
                   (display && *display ? display : "(DISPLAY is not set; run under Xvfb or a desktop session)"));
      // Ending the loop that never began refuses later posts and releases tasks queued so far,
      // along with whoever waits on them.
      env_->loop->end();
      return kFatalExitCode;
    }
    // Set before on_ready and the first drain, as the second-instance task reads it.
    env_->host = host_;
    env_->loop->begin();
    if (on_ready) on_ready();
    env_->loop->run();
    // end() comes before cancel_open_dialogs(): with posts refused and the queue dropped, no new
    // save dialog can open after the open ones are closed.
    int code = env_->loop->end();
    cancel_open_dialogs();
    env_->host = nullptr;
    return code;
  }

  bool post(std::function<void()> task) override { return env_->loop->post(std::move(task)); }
  void quit(int code) override { env_->loop->quit(code); }
  bool is_main_thread() const override { return env_->loop->is_main_thread(); }

  Result<std::shared_ptr<detail::WindowCore>> create_window(const WindowConfig& config,
                                                           const std::vector<std::string>& scripts) override {
    if (!env_->loop->is_main_thread()) return fail("windows can be created only on the main thread of the event loop");
    return gtk::create_window(env_, config, scripts);
  }

  Clock& clock() override { return system_clock(); }
  std::optional<std::string> webview_version() const override {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  std::vector<std::string> args() override { return args_; }
  std::string current_dir() override { return cwd_; }

  Result<bool> acquire_single_instance(std::string_view identifier, const std::vector<std::string>& argv,
                                       const std::string& cwd) override {
    // A weak pointer, because a queued task holding Env strongly would form a ring through Env,
    // its loop and the queue.
    std::weak_ptr<Env> weak = env_;
    auto acquired = detail::InstanceChannel::acquire(
        identifier, argv, cwd, [weak](std::vector<std::string> handed_argv, std::string handed_cwd) {
          auto env = weak.lock();
          if (!env) return;
          (void)env->loop->post([weak, argv = std::move(handed_argv), cwd = std::move(handed_cwd)]() mutable {
            // Looked up again, since Env or its host may have gone between the post and the run.
            auto env = weak.lock();
            if (env && env->host) env->host->second_instance(std::move(argv), std::move(cwd));
          });
        });
    if (!acquired) return std::unexpected(acquired.error());
    // No primary handle means this process is not the first instance, so the answer is false, not
    // an error. The handle is otherwise kept until restart or destruction.
    if (!acquired->primary) return false;
    channel_ = std::move(acquired->primary);
    return true;
  }

  Result<> open_url(std::string_view url) override {
    // The system's handler for the scheme, started by GIO without a shell.
    std::string text(url);
    GError* error = nullptr;
    // A plain context: it may be made off the main thread. Nothing of the
    // program's settings reaches the browser.
    GAppLaunchContext* launch = g_app_launch_context_new();
    if (gchar** names = g_get_environ()) {
      for (gchar** item = names; *item; ++item) {
        std::string_view entry(*item);
        if (!entry.starts_with("FOLIVOX_")) continue;
        // Changes only the environment of the launched program, not this process. An entry
        // "FOLIVOX_A=1" is cut at the equals sign to "FOLIVOX_A".
        g_app_launch_context_unsetenv(launch, std::string(entry.substr(0, entry.find('='))).c_str());
      }
      g_strfreev(names);
    }
    bool launched = g_app_info_launch_default_for_uri(text.c_str(), launch, &error);
    g_object_unref(launch);
    if (!launched) {
      std::string message = error ? error->message : "cannot open " + text;
      g_clear_error(&error);
      return fail(message);
    }
    return {};
  }

  Result<> show_message_dialog(const MessageDialog& dialog, std::function<void()> on_closed) override {
    if (!env_->loop->is_main_thread()) return fail("a message dialog is shown from the main thread");
    return gtk::show_message_dialog(dialog, std::move(on_closed));
  }

  Result<> run_message_dialog(const MessageDialog& dialog) override {
    if (!env_->loop->is_main_thread()) return fail("a message dialog is shown from the main thread");
    gtk::run_message_dialog(dialog);
    return {};
  }

  Result<std::optional<std::string>> save_file_dialog(const SaveDialog& dialog) override {
    // The reverse of the message dialogs: this one blocks its caller and refuses the main thread,
    // which has to serve the dialog.
    return gtk::save_file_dialog(env_, dialog);
  }

  void exit_process(int code) override {
    std::fflush(nullptr);
    std::exit(code);
  }

  void restart_process() override {
    // The new process must find the single-instance lock free.
    channel_.reset();
    // Output still buffered in stdio would not survive a replacement of the process image.
    std::fflush(nullptr);
    // The file recorded at start holds the installed update; the first
    // start's books and links were handled already and are not passed again.
    std::vector<std::string> args = {args_.empty() ? program_file() : args_.front()};
    Error error = detail::restart_in_place(program_file(), args,
                                           host_ ? host_->context().restart_environment
                                                 : std::vector<std::pair<std::string, std::string>>{});
    // Reached only when the restart did not take over.
    report_fatal("cannot restart the program: " + error.message);
  }

 private:
  std::shared_ptr<Env> env_;
  Host* host_ = nullptr;
  std::vector<std::string> args_;
  std::string cwd_;
  std::unique_ptr<detail::InstanceChannel> channel_;
  bool ran_ = false;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<gtk::PlatformBackend>(); }

}  // namespace folivox::framework
