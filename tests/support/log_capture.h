// Reads what a test logged through diagnostics::log_event. The test
// program's logger has no writer thread, so entries stay in its queue, where
// take_log_entries picks them up (and empties it). Header only: include it in
// tests that link folivox_diagnostics.
#pragma once

#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/logger_state.h"
#include "support/temp_dir.h"

namespace folivox::testing {

inline void install_queue_logger() {
  static TempDir* dir = new TempDir();
  if (diagnostics::process_logger() != nullptr) return;
  diagnostics::LoggerOptions options;
  options.start_writer = false;
  diagnostics::set_process_logger(diagnostics::init_logger(dir->path(), options));
}

// The queued entries, optionally only those of one event, oldest first.
inline std::vector<nlohmann::json> take_log_entries(std::string_view event = {}) {
  install_queue_logger();
  diagnostics::LoggerState& state = *diagnostics::process_logger()->state();
  std::lock_guard lock(state.mutex);
  std::vector<nlohmann::json> entries;
  for (const auto& item : state.queue) {
    if (const auto* line = std::get_if<diagnostics::LogLine>(&item)) {
      auto entry = nlohmann::json::parse(line->bytes);
      if (event.empty() || entry["event"] == event) entries.push_back(std::move(entry));
    }
  }
  state.queue.clear();
  state.queued_bytes = 0;
  state.queued_line_bytes_by_level = {};
  return entries;
}

}  // namespace folivox::testing
