/*
 * Logs that a named start-up stage began, completed or failed, and flushes after the line so that
 * it does not wait in the logger while the stage runs. The three entry points build their metadata
 * through one helper and send it through another. An exception while the metadata is built is
 * swallowed, so a start goes on without that line.
 */
#include "diagnostics/diagnostics.h"
#include "lib/lib.h"

namespace folivox::lib::detail {
namespace {

void log_and_flush(diagnostics::LogLevel level, std::string_view event, nlohmann::json metadata) noexcept {
  diagnostics::log_event(level, "app", event, std::nullopt, std::move(metadata));
  // A stalled writer costs at most 2 s per flush and never fails the step.
  if (diagnostics::process_logger() != nullptr) (void)diagnostics::flush_logs();
}

nlohmann::json stage_only(std::string_view stage) {
  nlohmann::json metadata = nlohmann::json::object();
  metadata["stage"] = std::string(stage);
  return metadata;
}

}  // namespace

void step_started(std::string_view stage) noexcept {
  // Building the metadata allocates. These functions are noexcept, so a bad_alloc that got out
  // would end the process.
  try {
    log_and_flush(diagnostics::LogLevel::info, "app.startup.step_started", stage_only(stage));
  } catch (...) {
  }
}

void step_completed(std::string_view stage) noexcept {
  try {
    log_and_flush(diagnostics::LogLevel::info, "app.startup.step_completed", stage_only(stage));
  } catch (...) {
  }
}

void step_failed(std::string_view stage, std::string_view error) noexcept {
  try {
    nlohmann::json metadata = stage_only(stage);
    metadata["error"] = std::string(error);
    log_and_flush(diagnostics::LogLevel::error, "app.startup.step_failed", std::move(metadata));
  } catch (...) {
  }
}

}  // namespace folivox::lib::detail
