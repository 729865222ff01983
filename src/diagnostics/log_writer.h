// The writer thread and the control commands that travel through the queue.
//
// Contract:
//  - The writer ("diagnostic-writer"; the OS name is cut to 15 bytes, so
//    is_log_writer_thread tells it apart) is the only code that writes,
//    rotates or deletes log files. It never holds the state's lock across
//    file input or output, and never ends.
//  - A line goes to the current file with one write; a new file starts when
//    the line would take the file past the size limit (pruning to four old
//    files first). Error-level lines are forced to disk.
//  - A failed line is lost (`dropped` + 1, `error` "LOG_WRITE_FAILED"); the
//    current file is kept and retried after a back-off (doubling up to the
//    maximum); lines arriving during the back-off are dropped without
//    touching the disk. A later success clears `error`.
//  - Flush answers once everything queued before it is on disk; Export
//    closes the current file and answers a staging directory holding a copy
//    of every log file and "manifest.json".
//  - send_control_command refuses with "LOG_BUSY" when more than 7 control
//    items are pending; flush_logs waits 2 s ("LOG_FLUSH_TIMEOUT"),
//    request_export 10 s ("LOG_EXPORT_TIMEOUT").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/diagnostics.h"
#include "diagnostics/log_files.h"
#include "diagnostics/logger_state.h"
#include "diagnostics/staging_directory.h"

namespace folivox::diagnostics {

inline constexpr std::string_view kWriterThreadName = "diagnostic-writer";
inline constexpr std::chrono::milliseconds kFlushTimeout{2'000};
inline constexpr std::chrono::milliseconds kExportTimeout{10'000};

// Test seams of the writer; empty members mean the system calls.
struct WriterSeam {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  RemoveFile remove;
};

struct LoggerOptions {
  std::uint64_t file_size_limit = kLogFileSizeLimit;
  bool start_writer = true;  // false stands for a writer thread that failed to start
  std::chrono::milliseconds first_backoff{50};
  std::chrono::milliseconds max_backoff{5'000};
  WriterSeam seam;
};

DiagnosticsService init_logger(std::optional<std::filesystem::path> log_directory, LoggerOptions options);

std::expected<void, std::string> send_control_command(LoggerState& state, LogQueueItem item);
std::expected<StagingDirectory, std::string> request_export(const DiagnosticsService& service);

bool is_log_writer_thread() noexcept;

}  // namespace folivox::diagnostics
