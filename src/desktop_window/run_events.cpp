// The end of the process: the exit hand-shake and the final steps.
#include "diagnostics/diagnostics.h"
#include "desktop_window/desktop_window.h"
#include "storage/storage.h"

namespace folivox::desktop_window {

ExitSteps process_exit_steps(StorageLookup storage) {
  ExitSteps steps;
  steps.request_flush = [](const framework::AppHandle& app, std::optional<int> code) {
    return diagnostics::request_diagnostic_flush(app, code);
  };
  steps.storage = std::move(storage);
  steps.flush_logs = [] { diagnostics::flush_logs_if_enabled(); };
  return steps;
}

void on_run_event(framework::AppHandle& app, framework::RunEvent& event, const ExitSteps& steps) {
  if (event.kind != framework::RunEvent::Kind::ExitRequested) return;
  if (steps.request_flush && steps.request_flush(app, event.exit_code)) {
    // The framework lets a restart through all the same.
    event.prevent_exit();
    return;
  }
  // A restart skips the final steps: the installer has logged and flushed.
  if (event.is_restart()) return;
  if (auto storage = steps.storage ? steps.storage(app) : nullptr) {
    // A failure leaves runtime.sessionRunning set: the next start checks the
    // library, which is what an unclean end needs.
    (void)storage::prepare_storage_shutdown(*storage);
  }
  diagnostics::log_event(diagnostics::LogLevel::info, "app", "app.session.ended", std::nullopt,
                         nlohmann::json::object());
  if (steps.flush_logs) steps.flush_logs();
}

framework::RunEventHandler run_event_handler(ExitSteps steps) {
  return [steps = std::move(steps)](framework::AppHandle& app, framework::RunEvent& event) {
    on_run_event(app, event, steps);
  };
}

}  // namespace folivox::desktop_window
