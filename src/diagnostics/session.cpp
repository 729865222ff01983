#include <atomic>
#include <memory>
#include <optional>

#include "diagnostics/build_info.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/panic.h"
#include "framework/framework.h"
#include "storage/directories.h"

namespace folivox::diagnostics {

void setup_diagnostics(const framework::AppHandle& app) noexcept {
  // The session starts once per process; a repeated call would start a
  // second writer thread on the same folder.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  try {
    if (process_logger() == nullptr) {
      std::optional<std::filesystem::path> directory;
      // Without a folder the logger writes to standard error and its status
      // says so; the session goes on either way.
      if (auto resolved = storage::diagnostic_log_dir()) directory = std::move(*resolved);
      (void)set_process_logger(init_logger(std::move(directory)));
    }
    // The managed copy is the process-wide logger, so that commands and
    // log_event always see the same queue.
    if (const DiagnosticsService* logger = process_logger()) {
      (void)app.manage(std::make_shared<DiagnosticsService>(*logger));
    }
    if (auto version = app.webview_version()) set_webview_runtime_version(std::move(*version));
    log_event(LogLevel::info, "app", "app.session.started", std::nullopt, build_info());
    install_panic_hook();
  } catch (...) {
    // Diagnostics never stop the program from starting.
  }
}

}  // namespace folivox::diagnostics
