/*
 * Logs one start line when an operation begins and one end line when it ends, with the same id,
 * module and event on both. The end line comes from succeed(), from fail(), or from the destructor
 * if neither was called, which reports the operation as interrupted. The finished_ flag lets only
 * the first of these through. Exceptions from logging are swallowed, so logging cannot break the
 * operation itself.
 */
#include <utility>

#include "base/random.h"
#include "diagnostics/diagnostics.h"

namespace folivox::diagnostics {
namespace {

// Empty when the OS generator fails: the lines then go without an id rather
// than with a guessable one.
std::string choose_id(std::optional<std::string_view> supplied) {
  // An accepted id is kept exactly as supplied, braces and letter case included; parsing only
  // decides whether it is used.
  if (supplied && base::parse_uuid(*supplied)) return std::string(*supplied);
  return base::new_uuid_v4().value_or(std::string());
}

}  // namespace

DiagnosticOperation::DiagnosticOperation(std::string module, std::string event,
                                         std::optional<std::string_view> operation_id)
    : id_(choose_id(operation_id)), module_(std::move(module)), event_(std::move(event)) {
  try {
    log_event(LogLevel::info, module_, event_, logged_id(), nlohmann::json{{"status", "started"}});
  } catch (...) {
  }
  // Taken after the start line, so the time spent logging it is not part of elapsedMs.
  start_ = std::chrono::steady_clock::now();
}

DiagnosticOperation::~DiagnosticOperation() {
  if (finished_) return;
  try {
    log_event(LogLevel::warn, module_, event_, logged_id(),
              nlohmann::json{{"elapsedMs", elapsed_ms()}, {"status", "interrupted"}});
  } catch (...) {
  }
}

DiagnosticOperation::DiagnosticOperation(DiagnosticOperation&& other) noexcept
    : id_(std::move(other.id_)),
      start_(other.start_),
      module_(std::move(other.module_)),
      event_(std::move(other.event_)),
      finished_(other.finished_) {
  // The moved-from guard no longer stands for the operation.
  other.finished_ = true;
}

void DiagnosticOperation::succeed() noexcept {
  if (finished_) return;
  // Set before logging: if log_event throws, the destructor still stays silent.
  finished_ = true;
  try {
    log_event(LogLevel::info, module_, event_, logged_id(),
              nlohmann::json{{"elapsedMs", elapsed_ms()}, {"status", "succeeded"}});
  } catch (...) {
  }
}

void DiagnosticOperation::fail(std::string_view error_code, bool retryable) noexcept {
  if (finished_) return;
  finished_ = true;
  try {
    log_event(LogLevel::error, module_, event_, logged_id(),
              nlohmann::json{{"elapsedMs", elapsed_ms()},
                             {"errorCode", std::string(error_code)},
                             {"retryable", retryable},
                             {"status", "failed"}});
  } catch (...) {
  }
}

// The view points into id_, so it must not outlive this object or a move from it.
std::optional<std::string_view> DiagnosticOperation::logged_id() const {
  if (id_.empty()) return std::nullopt;
  return id_;
}

// The steady clock is immune to wall-clock changes. Fractions are cut off: 1.9 ms gives 1.
std::int64_t DiagnosticOperation::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

}  // namespace folivox::diagnostics
