/*
 * Turns log entries into single lines of JSON and puts them in a size-limited queue shared with a
 * writer thread. An entry from log_event goes through enqueue_entry to prepare_line, which redacts
 * and measures it without the lock, then to admit_line, which makes room under the state's mutex
 * by evicting lines no more severe than the new one. log_event discards its input until
 * set_process_logger has installed a logger.
 */
#include "diagnostics/logger.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "diagnostics/log_time.h"
#include "diagnostics/redaction.h"
#include "diagnostics/text.h"

namespace folivox::diagnostics {
namespace {

// Goes from null to a logger at most once and is never replaced, so a pointer read from it stays
// usable.
std::atomic<const DiagnosticsService*> g_process_logger{nullptr};

// Levels must be numbered from 0 to 3 in rising severity: the value indexes the four per-level
// byte counts, and eviction compares it.
std::size_t level_index(LogLevel level) { return static_cast<std::size_t>(level); }

void append_key(std::string& out, std::string_view key_and_colon) { out += key_and_colon; }

}  // namespace

std::string_view to_string(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  return "error";
}

std::optional<LogLevel> parse_log_level(std::string_view text) noexcept {
  if (text == "debug") return LogLevel::debug;
  if (text == "info") return LogLevel::info;
  if (text == "warn") return LogLevel::warn;
  if (text == "error") return LogLevel::error;
  return std::nullopt;
}

DiagnosticsService::DiagnosticsService(std::optional<std::filesystem::path> log_directory,
                                       std::shared_ptr<LoggerState> state)
    : log_directory_(std::move(log_directory)), state_(std::move(state)) {}

bool set_process_logger(DiagnosticsService service) {
  // Never freed: the logger lives until the process ends.
  auto* copy = new DiagnosticsService(std::move(service));
  const DiagnosticsService* expected = nullptr;
  // Only the first caller finds null and installs its copy; a later or racing one gets false. The
  // release half pairs with the acquire load in process_logger, so a reader that sees the pointer
  // also sees the finished object.
  if (g_process_logger.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) return true;
  delete copy;
  return false;
}

const DiagnosticsService* process_logger() noexcept { return g_process_logger.load(std::memory_order_acquire); }

std::optional<std::string> entry_line(const Entry& entry) {
  try {
    std::string line;
    line.reserve(160 + entry.event.size() + entry.module.size());
    append_key(line, "{\"timestamp\":");
    append_json_string(line, entry.timestamp);
    append_key(line, ",\"level\":\"");
    // Written without escaping, since to_string yields only fixed lower-case words; the quotes
    // come from the pieces around it.
    line += to_string(entry.level);
    append_key(line, "\",\"source\":");
    append_json_string(line, entry.source);
    append_key(line, ",\"module\":");
    append_json_string(line, entry.module);
    append_key(line, ",\"event\":");
    append_json_string(line, entry.event);
    append_key(line, ",\"sessionId\":");
    append_json_string(line, entry.session_id);
    if (entry.operation_id) {
      append_key(line, ",\"operationId\":");
      append_json_string(line, *entry.operation_id);
    }
    append_key(line, ",\"metadata\":");
    append_json_value(line, entry.metadata);
    line.push_back('}');
    return line;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<LogLine> prepare_line(const LoggerState& state, Entry entry) {
  if (entry.level == LogLevel::debug) return std::nullopt;
  entry.session_id = state.session_id;
  entry.metadata = sanitize_metadata(std::move(entry.metadata), 0);
  entry.event = redact_text(entry.event);
  // Built after redaction, which can change the length, so the cap applies to the text that would
  // be written.
  std::optional<std::string> line = entry_line(entry);
  if (!line) return std::nullopt;
  // 8,191 bytes pass and 8,192 do not. Replacing the metadata may not be enough, as a long event
  // or module stays, hence the second test.
  if (line->size() > kMaxLineBytes) {
    entry.metadata = nlohmann::json{{"truncated", true}};
    line = entry_line(entry);
    if (!line || line->size() > kMaxLineBytes) return std::nullopt;
  }
  line->push_back('\n');
  return LogLine{std::move(*line), entry.level};
}

void push_line_locked(LoggerState& state, LogLine line) {
  const std::size_t length = line.bytes.size();
  state.queued_line_bytes_by_level[level_index(line.level)] += length;
  state.queued_bytes += length;
  state.queue.emplace_back(std::move(line));
}

namespace {

enum class Admitted { Dropped, Queued, QueuedWake };

// Budget, eviction and append under the state's lock.
Admitted admit_within_budget(LoggerState& state, LogLine line) {
  const std::uint64_t length = line.bytes.size();
  const std::size_t level = level_index(line.level);
  std::lock_guard lock(state.mutex);
  if (state.queued_bytes + length > kQueueBudgetBytes) {
    std::uint64_t evictable = 0;
    for (std::size_t l = 0; l <= level; ++l) evictable += state.queued_line_bytes_by_level[l];
    // Refuses before touching the queue. With 1,048,500 bytes queued, 100 of them info and the
    // rest error, a 600-byte warn line would still leave 1,049,000, over 1,048,576, so it is
    // refused and the info line stays.
    if (state.queued_bytes + length - evictable > kQueueBudgetBytes) {
      ++state.dropped;
      return Admitted::Dropped;
    }
    while (state.queued_bytes + length > kQueueBudgetBytes) {
      std::uint64_t lower = 0;
      // Summed again on each pass, because the lower levels can run out midway; from then on lines
      // of the new line's own level qualify too.
      for (std::size_t l = 0; l < level; ++l) lower += state.queued_line_bytes_by_level[l];
      const std::size_t limit = lower > 0 ? level : level + 1;  // levels below `limit` qualify
      auto victim = state.queue.begin();
      for (; victim != state.queue.end(); ++victim) {
        // Control items yield null here and are stepped over, so a flush or export request keeps
        // its place.
        const auto* queued = std::get_if<LogLine>(&*victim);
        if (queued != nullptr && level_index(queued->level) < limit) break;
      }
      // The byte counts above guarantee a victim.
      auto& evicted = std::get<LogLine>(*victim);
      // The counts go down before the erase, which destroys the line that evicted refers to.
      state.queued_line_bytes_by_level[level_index(evicted.level)] -= evicted.bytes.size();
      state.queued_bytes -= evicted.bytes.size();
      ++state.dropped;
      state.queue.erase(victim);
    }
  }
  push_line_locked(state, std::move(line));
  // Read under the same lock as the append, so the answer matches the moment the line joined the
  // queue.
  return state.writer_asleep ? Admitted::QueuedWake : Admitted::Queued;
}

}  // namespace

bool admit_line(LoggerState& state, LogLine line) {
  Admitted admitted = admit_within_budget(state, std::move(line));
  if (admitted == Admitted::Dropped) return false;
  // After the lock is released, so that the woken writer need not wait for
  // it; a writer that lingers after a batch needs no system call at all.
  if (admitted == Admitted::QueuedWake) state.wake.notify_one();
  return true;
}

void enqueue_entry(const DiagnosticsService& service, Entry entry) noexcept {
  try {
    LoggerState& state = *service.state();
    std::optional<LogLine> line = prepare_line(state, std::move(entry));
    if (line) admit_line(state, std::move(*line));
  } catch (...) {
    // Logging never fails its caller; an entry lost to memory exhaustion is not counted.
  }
}

void log_event(LogLevel level, std::string_view module, std::string_view event,
               std::optional<std::string_view> operation_id, nlohmann::json metadata) noexcept {
  const DiagnosticsService* logger = process_logger();
  // prepare_line would discard debug entries too; leaving here saves the clock read and the string
  // copies.
  if (logger == nullptr || level == LogLevel::debug) return;
  try {
    Entry entry;
    entry.timestamp = rfc3339_millis(std::chrono::system_clock::now());
    entry.level = level;
    entry.source = "native";
    entry.module = std::string(module);
    entry.event = std::string(event);
    if (operation_id) entry.operation_id = std::string(*operation_id);
    entry.metadata = std::move(metadata);
    enqueue_entry(*logger, std::move(entry));
  } catch (...) {
  }
}

DiagnosticsStatus diagnostics_status(const DiagnosticsService& service) {
  LoggerState& state = *service.state();
  // One lock covers all the fields, so the counters and the error belong to the same moment.
  std::lock_guard lock(state.mutex);
  return DiagnosticsStatus{state.session_id, state.dropped, state.frontend_dropped, state.error, state.enabled};
}

nlohmann::ordered_json to_json_value(const DiagnosticsStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = status.session_id;
  out["dropped"] = status.dropped;
  out["frontendDropped"] = status.frontend_dropped;
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  out["enabled"] = status.enabled;
  return out;
}

}  // namespace folivox::diagnostics
