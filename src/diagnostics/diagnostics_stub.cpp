// Placeholder bodies until the logger lands: nothing is logged, which is the
// documented behaviour before a process-wide logger exists.
#include "diagnostics/diagnostics.h"

#include <atomic>

namespace folivox::diagnostics {

// Complete but empty, so that init_logger can create one with make_shared; the header only
// declares the type.
struct LoggerState {};

namespace {
// Changes at most once, from null to a heap object that is not deleted afterwards, so a pointer
// read from here stays valid until the process ends.
std::atomic<const DiagnosticsService*> g_logger{nullptr};
}

std::string_view to_string(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return "error";
}

// The match is exact and in lower case: "Info" and an empty text give nullopt.
std::optional<LogLevel> parse_log_level(std::string_view text) noexcept {
  if (text == "debug") return LogLevel::debug;
  if (text == "info") return LogLevel::info;
  if (text == "warn") return LogLevel::warn;
  if (text == "error") return LogLevel::error;
  return std::nullopt;
}

void log_event(LogLevel, std::string_view, std::string_view, std::optional<std::string_view>,
               nlohmann::json) noexcept {}

DiagnosticsService::DiagnosticsService(std::optional<std::filesystem::path> log_directory,
                                       std::shared_ptr<LoggerState> state)
    : log_directory_(std::move(log_directory)), state_(std::move(state)) {}

DiagnosticsService init_logger(std::optional<std::filesystem::path> log_directory) {
  return DiagnosticsService(std::move(log_directory), std::make_shared<LoggerState>());
}

bool set_process_logger(DiagnosticsService service) {
  // The copy is made before the exchange, since only a finished object may become visible to other
  // threads.
  auto* copy = new DiagnosticsService(std::move(service));
  const DiagnosticsService* expected = nullptr;
  // The exchange succeeds only while the pointer is null. When two threads race, one wins and the
  // other deletes its own copy, which nobody else has seen.
  if (g_logger.compare_exchange_strong(expected, copy)) return true;
  delete copy;
  return false;
}

// The acquire load pairs with the exchange in set_process_logger, so a caller that sees the
// pointer also sees the object's contents.
const DiagnosticsService* process_logger() noexcept { return g_logger.load(std::memory_order_acquire); }

std::expected<void, std::string> flush_logs(const DiagnosticsService&) {
  return std::unexpected(std::string(kLogFlushTimeout));
}

std::expected<void, std::string> flush_logs() {
  const DiagnosticsService* logger = process_logger();
  if (logger == nullptr) return std::unexpected(std::string(kLogWorkerUnavailable));
  return flush_logs(*logger);
}

void flush_logs_if_enabled() noexcept {
  if (const DiagnosticsService* logger = process_logger()) (void)flush_logs(*logger);
}

DiagnosticsStatus diagnostics_status(const DiagnosticsService&) { return {}; }

nlohmann::ordered_json to_json_value(const DiagnosticsStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = status.session_id;
  out["dropped"] = status.dropped;
  out["frontendDropped"] = status.frontend_dropped;
  // Both branches are made JSON values because the conditional needs one common type. A missing
  // error is written as null, so the key is present either way.
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  out["enabled"] = status.enabled;
  return out;
}

DiagnosticOperation::DiagnosticOperation(std::string module, std::string event,
                                         std::optional<std::string_view> operation_id)
    : id_(operation_id ? std::string(*operation_id) : std::string()),
      start_(std::chrono::steady_clock::now()),
      module_(std::move(module)),
      event_(std::move(event)) {}

DiagnosticOperation::~DiagnosticOperation() = default;

DiagnosticOperation::DiagnosticOperation(DiagnosticOperation&& other) noexcept
    : id_(std::move(other.id_)),
      start_(other.start_),
      module_(std::move(other.module_)),
      event_(std::move(other.event_)),
      finished_(other.finished_) {
  // The moved-from guard counts as finished, so only the new one still stands for the open
  // operation.
  other.finished_ = true;
}

void DiagnosticOperation::succeed() noexcept { finished_ = true; }
void DiagnosticOperation::fail(std::string_view, bool) noexcept { finished_ = true; }

// The steady clock is not affected by changes to the system time. The cast drops fractions: 1.9 ms
// gives 1.
std::int64_t DiagnosticOperation::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

}  // namespace folivox::diagnostics
