/*
 * Records the start and the end of an update operation, both as a structured diagnostics event and
 * as a plain line for stderr. begin_operation returns the record that end_operation needs back,
 * since it holds the id, name and start time that tie the two together. The stderr line can be
 * sent elsewhere through a process-wide writer.
 */
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/stderr_line.h"
#include "diagnostics/diagnostics.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

constexpr std::string_view kModule = "update";
constexpr std::string_view kEvent = "update.internal";
constexpr std::string_view kLinePrefix = "[pc-update] operation=";

// Null selects the base writer. The atomic allows a swap while other threads write; a call that
// has already loaded the old pointer still uses it.
std::atomic<StderrWriter> stderr_writer{nullptr};

// When no UUID could be made the id is empty, and the event is logged without one. The view points
// into the operation, which must outlive its use.
std::optional<std::string_view> logged_id(const UpdateOperation& operation) {
  if (operation.id.empty()) return std::nullopt;
  return operation.id;
}

}  // namespace

void set_stderr_writer(StderrWriter writer) noexcept { stderr_writer.store(writer); }

void write_stderr_line(std::string_view line) noexcept {
  StderrWriter writer = stderr_writer.load();
  if (writer != nullptr) {
    writer(line);
  } else {
    base::write_stderr_line(line);
  }
}

UpdateOperation begin_operation(std::string_view name) {
  UpdateOperation operation{base::new_uuid_v4().value_or(std::string()), {}, std::string(name)};
  diagnostics::log_event(diagnostics::LogLevel::info, kModule, kEvent, logged_id(operation),
                         {{"operation", operation.name}, {"status", "started"}});
  write_stderr_line(std::string(kLinePrefix) + operation.name + " status=started\n");
  // Taken after the start has been logged, so the time spent logging is not counted in the elapsed
  // milliseconds.
  operation.started = std::chrono::steady_clock::now();
  return operation;
}

void end_operation(const UpdateOperation& operation, const std::optional<NativeError>& failure) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             operation.started)
                           .count();
  // The errorCode key is present on success too, as null, so the events keep one shape. The stderr
  // line below leaves the error fields out instead.
  nlohmann::json metadata{{"operation", operation.name},
                          {"status", failure ? "failed" : "succeeded"},
                          {"elapsedMs", elapsed},
                          {"errorCode", failure ? nlohmann::json(failure->code) : nlohmann::json(nullptr)}};
  diagnostics::log_event(failure ? diagnostics::LogLevel::error : diagnostics::LogLevel::info, kModule, kEvent,
                         logged_id(operation), std::move(metadata));
  std::string line = std::string(kLinePrefix) + operation.name;
  if (failure) {
    line += " status=failed elapsed_ms=" + std::to_string(elapsed) + " error_code=" + failure->code +
            " retryable=" + (failure->retryable ? "true" : "false");
  } else {
    line += " status=succeeded elapsed_ms=" + std::to_string(elapsed);
  }
  write_stderr_line(line + "\n");
}

}  // namespace folivox::updates
