// Stands in for the GTK backend in builds without GTK 3 and WebKitGTK 4.1:
// running it fails cleanly instead of pretending to show anything.
#include "framework/backend.h"

namespace folivox::framework {
namespace {

// Operations that would need a real toolkit return an error with one shared text or do nothing,
// while the clock and process exit keep working because they use no GTK.
class GtkBackend final : public Backend {
 public:
  std::string_view name() const override { return "gtk"; }
  void attach(Host& host) override { host_ = &host; }
  // The function handed in is dropped without being called, so nothing it would start begins. The
  // caller gets kFatalExitCode back at once instead of blocking in an event loop.
  int run(std::function<void()>) override {
    report_fatal("this build has no GTK backend (GTK 3 and WebKitGTK 4.1 were not found)");
    return kFatalExitCode;
  }
  // False tells the caller that its task was not queued and will not run.
  bool post(std::function<void()>) override { return false; }
  void quit(int) override {}
  bool is_main_thread() const override { return false; }
  Result<std::shared_ptr<detail::WindowCore>> create_window(const WindowConfig&,
                                                           const std::vector<std::string>&) override {
    return fail("this build has no GTK backend (GTK 3 and WebKitGTK 4.1 were not found)");
  }
  Clock& clock() override { return system_clock(); }
  std::vector<std::string> args() override { return {}; }
  std::string current_dir() override { return {}; }
  // Succeeds without taking a lock or looking for another process, so a caller is not turned away
  // here and can go on to run, which reports the reason.
  Result<bool> acquire_single_instance(std::string_view, const std::vector<std::string>&,
                                       const std::string&) override {
    return true;
  }
  Result<> open_url(std::string_view) override { return fail("this build has no GTK backend (GTK 3 and WebKitGTK 4.1 were not found)"); }
  Result<> show_message_dialog(const MessageDialog&, std::function<void()>) override {
    return fail("this build has no GTK backend (GTK 3 and WebKitGTK 4.1 were not found)");
  }
  Result<std::optional<std::string>> save_file_dialog(const SaveDialog&) override {
    return fail("this build has no GTK backend (GTK 3 and WebKitGTK 4.1 were not found)");
  }
  void exit_process(int code) override { std::exit(code); }
  void restart_process() override {}

 private:
  Host* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace folivox::framework
