/*
 * Runs the background thread that moves queued log lines to disk, and offers the calls that start
 * it and send it flush and export commands. Lines and commands share one queue, so a command is
 * handled after the lines queued before it. The thread takes work under the state's mutex, does
 * its file work with the mutex released, and publishes a batch's result when it next takes the
 * lock. Requesters wait on a reply object with a timeout. File descriptor, file length and
 * back-off belong to the writer object and need no lock.
 */
#include "diagnostics/log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/random.h"
#include "diagnostics/build_info.h"
#include "diagnostics/log_time.h"

namespace folivox::diagnostics {
namespace {

// Set by run_log_writer at the start of its thread; other threads keep their own copy, which stays
// false.
thread_local bool t_log_writer_thread = false;

constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(2);

// Writes straight to the descriptor and carries on after short writes and signals. Other failures
// end it silently, as standard error is the last place left to report to.
void print_stderr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The logs are the user's alone whatever the umask; at start a folder an
// earlier version left open is closed too.
bool make_directory(const std::filesystem::path& directory, bool close_existing = false) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(directory, ec);
  if (ec) return false;
  // The mode is set when the folder was just made or the caller asks, so later calls leave an
  // existing folder's mode alone. It applies to the last folder of the path, not to parents
  // created along the way.
  if (made || close_existing) std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ec);
  return !ec;
}

nlohmann::json status_object(const DiagnosticsStatus& status) {
  return nlohmann::json{
      {"dropped", status.dropped},
      {"enabled", status.enabled},
      {"error", status.error ? nlohmann::json(*status.error) : nlohmann::json(nullptr)},
      {"frontendDropped", status.frontend_dropped},
      {"sessionId", status.session_id},
  };
}

// Lives on the writer thread's stack for as long as that thread runs. Only `state_` is shared with
// other threads and needs its mutex.
class LogWriter {
 public:
  LogWriter(std::shared_ptr<LoggerState> state, std::optional<std::filesystem::path> directory,
            LoggerOptions options)
      : state_(std::move(state)), directory_(std::move(directory)), options_(std::move(options)) {
    // Filling the empty seams here lets the rest of the class call them without a test.
    if (!options_.seam.write) options_.seam.write = [](int fd, const void* d, std::size_t n) { return ::write(fd, d, n); };
    if (!options_.seam.remove) options_.seam.remove = remove_file;
  }

  void run() {
    start();
    std::vector<LogLine> batch;
    BatchOutcome written;
    for (;;) {
      std::optional<LogQueueItem> control;
      DiagnosticsStatus status;
      bool had_error = false;
      {
        // One lock both publishes the last batch and takes the next items.
        std::unique_lock lock(state_->mutex);
        // Publishing before the next item is taken means that a flush is answered after the
        // failures of the lines before it have been counted. After a command `lines` is 0 and
        // nothing is published, so the error set by record stays.
        if (written.lines > 0) publish(written);
        written = BatchOutcome{};
        wait_for_items(lock);
        // One round handles either a run of lines or a single command, which keeps the queue's
        // order.
        if (std::holds_alternative<LogLine>(state_->queue.front())) {
          take_lines(batch);
          had_error = state_->error.has_value();
        } else {
          control.emplace(std::move(state_->queue.front()));
          state_->queue.pop_front();
          --state_->control_items;
          // Copied under the lock for the export's manifest, which thus shows the state before the
          // export's own outcome is recorded.
          status = DiagnosticsStatus{state_->session_id, state_->dropped, state_->frontend_dropped,
                                     state_->error, state_->enabled};
        }
      }
      if (!batch.empty()) {
        written = write_batch(batch, had_error);
        batch.clear();
      } else if (auto* flush = std::get_if<FlushCommand>(&*control)) {
        FlushResult result = handle_flush();
        // Recorded before the reply goes out, so a requester that wakes up and reads the status
        // finds the error that matches its answer.
        record(result.has_value(), kLogWriteFailed);
        flush->reply.send(std::move(result));
      } else if (auto* request = std::get_if<ExportCommand>(&*control)) {
        ExportResult result = handle_export(status);
        record(result.has_value(), kLogExportFailed);
        request->reply.send(std::move(result));
      }
    }
  }

 private:
  void start() {
    if (!directory_) return;  // standard error is the sink for good
    const bool ok = make_directory(*directory_, true) &&
                    prune_log_files(*directory_, kKeepAtStart, std::chrono::system_clock::now(), options_.seam.remove)
                        .has_value();
    // The thread carries on after a failed start; start_new_file tries the folder again when a
    // line arrives.
    if (!ok) {
      print_stderr("[diagnostics] log directory is not writable\n");
      std::lock_guard lock(state_->mutex);
      state_->error = std::string(kLogWriteFailed);
    }
  }

  // A success clears whatever error stood before: a good flush also removes a failed export's
  // code.
  void record(bool success, std::string_view failure_code) {
    std::lock_guard lock(state_->mutex);
    if (success) {
      state_->error.reset();
    } else {
      state_->error = std::string(failure_code);
    }
  }

  // More lines usually follow a batch: the writer lingers a moment, which
  // producers need not signal, before it sleeps until one wakes it.
  void wait_for_items(std::unique_lock<std::mutex>& lock) {
    auto ready = [&] { return !state_->queue.empty(); };
    if (state_->wake.wait_for(lock, kLinger, ready)) return;
    // Set and cleared under the mutex, so a producer holding it can tell whether a wake-up is
    // needed. The predicate guards against waking with an empty queue.
    state_->writer_asleep = true;
    state_->wake.wait(lock, ready);
    state_->writer_asleep = false;
  }

  // The run of Line items at the head of the queue, up to kBatchBytes. They
  // are being written from here on: still counted in queued bytes, no longer
  // evictable.
  void take_lines(std::vector<LogLine>& batch) {
    std::size_t bytes = 0;
    // The limit is tested before a line is added, so a batch may pass it by part of one line.
    // Lines of 8,192 bytes stop after eight, at 65,536.
    while (!state_->queue.empty() && bytes < kBatchBytes) {
      auto* line = std::get_if<LogLine>(&state_->queue.front());
      if (line == nullptr) break;
      bytes += line->bytes.size();
      // The size must be read before the line is moved away. The total in queued_bytes goes down
      // later, in publish, when the memory has been released.
      state_->queued_line_bytes_by_level[static_cast<std::size_t>(line->level)] -= line->bytes.size();
      batch.push_back(std::move(*line));
      state_->queue.pop_front();
    }
  }

  // What a batch did, gathered without the lock and settled by publish in one go.
  struct BatchOutcome {
    std::size_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
    bool last_failed = false;
  };

  // The writer alone changes `error` once it runs, so the outcome of each
  // line can be tracked here and published once for the batch.
  BatchOutcome write_batch(const std::vector<LogLine>& batch, bool had_error) {
    BatchOutcome outcome;
    for (const LogLine& line : batch) {
      ++outcome.lines;
      outcome.bytes += line.bytes.size();
      const bool ok = write_line(line);
      if (!ok) {
        ++outcome.failures;
        // Printed when a run of failures begins: fail, fail, success, fail prints twice. Without a
        // directory the error is already set by init_logger, so the message does not mix with the
        // lines on standard error.
        if (!had_error) print_stderr("[diagnostics] log write failed\n");
      }
      had_error = !ok;
    }
    outcome.last_failed = had_error;
    return outcome;
  }

  // With the lock held.
  void publish(const BatchOutcome& outcome) {
    // Failed lines are subtracted too, since they leave memory just as written ones do.
    state_->queued_bytes -= outcome.bytes;
    state_->dropped += outcome.failures;
    if (outcome.last_failed) {
      state_->error = std::string(kLogWriteFailed);
    } else {
      state_->error.reset();
    }
  }

  bool write_line(const LogLine& line) {
    if (!directory_) {
      print_stderr(line.bytes);
      // A line on standard error counts as dropped, which also keeps the error set while there is
      // no directory.
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // Lines that arrive before the retry time are given up without touching the disk, so a failing
    // disk does not hold up the queue.
    if (backoff_.count() > 0 && now < retry_at_) return false;
    const std::uint64_t length = line.bytes.size();
    // With 10,485,700 bytes written and the default limit, a line of 60 still fits exactly and one
    // of 76 starts a new file. A line longer than the limit is written to a new file of its own.
    if (fd_ < 0 || written_ + length > options_.file_size_limit) {
      if (!start_new_file()) return back_off();
    }
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = options_.seam.write(fd_, line.bytes.data() + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Cut the file back so that no partial line remains; the file stays
        // the current one and is retried after the back-off.
        (void)::ftruncate(fd_, static_cast<off_t>(written_));
        return back_off();
      }
      done += static_cast<std::size_t>(n);
    }
    // Raised after the whole line is out, so it marks the end of the last complete line, to which
    // ftruncate cuts back.
    written_ += length;
    if (line.level == LogLevel::error) {
      if (!make_directory(*directory_) || ::fdatasync(fd_) != 0) return back_off();
    }
    backoff_ = std::chrono::milliseconds(0);
    return true;
  }

  // By default the waits run 50, 100, 200 and so on to 3,200 ms, then stay at 5,000. The result is
  // false so that write_line can return it as its own failure.
  bool back_off() {
    backoff_ = backoff_.count() == 0 ? options_.first_backoff : std::min(backoff_ * 2, options_.max_backoff);
    retry_at_ = std::chrono::steady_clock::now() + backoff_;
    return false;
  }

  // The descriptor is given up even when the sync fails; the caller learns of the failure once,
  // and the next attempt finds no open file and moves on.
  bool close_file() {
    if (fd_ < 0) return true;
    const bool synced = ::fsync(fd_) == 0;
    ::close(fd_);
    fd_ = -1;
    written_ = 0;
    return synced;
  }

  // The old file is synced and closed before pruning, which leaves four files so that the new one
  // makes five. A failure after the close leaves `fd_` at -1, and the next line allowed by the
  // back-off comes here again.
  bool start_new_file() {
    if (!make_directory(*directory_)) return false;
    if (!close_file()) return false;
    if (!make_directory(*directory_)) return false;
    if (!prune_log_files(*directory_, kKeepBeforeNewFile, std::chrono::system_clock::now(), options_.seam.remove)) {
      return false;
    }
    // No random name, no file: the writer backs off and tries again.
    const auto name = base::new_uuid_v4();
    if (!name) return false;
    const std::filesystem::path path = *directory_ / log_file_name(std::chrono::system_clock::now(), *name);
    // O_EXCL refuses a name that already exists. O_APPEND places the next write at the new end
    // after ftruncate; a plain descriptor would keep its old offset and leave a gap of zero bytes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fd_ = fd;
    written_ = 0;
    return true;
  }

  FlushResult handle_flush() {
    if (!directory_ || !make_directory(*directory_)) return std::unexpected(std::string(kLogWriteFailed));
    // Syncing the open file is enough, as close_file syncs earlier ones when it lets them go. With
    // no file open there is nothing to do and the flush succeeds.
    if (fd_ >= 0 && ::fsync(fd_) != 0) return std::unexpected(std::string(kLogWriteFailed));
    return {};
  }

  // Closing the current file first means that the copies hold finished files and that the next
  // line starts a new one. The export is all or nothing: one failed copy fails it, and the staging
  // folder goes with its local holder.
  ExportResult handle_export(const DiagnosticsStatus& status) {
    const auto failed = [] { return std::unexpected(std::string(kLogExportFailed)); };
    if (!directory_ || !make_directory(*directory_)) return failed();
    if (!close_file()) return failed();
    if (!make_directory(*directory_)) return failed();
    if (!prune_log_files(*directory_, kKeepAtStart, std::chrono::system_clock::now(), options_.seam.remove)) {
      return failed();
    }
    auto staging = StagingDirectory::create();
    if (!staging) return failed();
    auto files = list_log_files(*directory_);
    if (!files) return failed();
    for (const auto& file : *files) {
      std::error_code ec;
      std::filesystem::copy_file(file, staging->path() / file.filename(), ec);
      if (ec) return failed();
    }
    try {
      const nlohmann::json manifest{
          {"build", build_info()},
          {"exportedAt", rfc3339_millis(std::chrono::system_clock::now())},
          {"schemaVersion", 1},
          {"status", status_object(status)},
      };
      // The replace handler puts a substitute character in place of invalid UTF-8, which would
      // otherwise make dump throw and lose the export.
      const std::string text = manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
      if (!write_file(staging->path() / "manifest.json", text)) return failed();
    } catch (...) {
      return failed();
    }
    return std::move(*staging);
  }

  std::shared_ptr<LoggerState> state_;
  std::optional<std::filesystem::path> directory_;
  LoggerOptions options_;
  // -1 while no file is open; the next line that is tried then starts one.
  int fd_ = -1;
  std::uint64_t written_ = 0;
  // Zero means that the last attempt succeeded, and `retry_at_` is then not consulted.
  std::chrono::milliseconds backoff_{0};
  std::chrono::steady_clock::time_point retry_at_{};
};

void run_log_writer(std::shared_ptr<LoggerState> state, std::optional<std::filesystem::path> directory,
                    LoggerOptions options) {
  t_log_writer_thread = true;
  // Linux keeps 15 bytes of a thread name: "diagnostic-writ".
  const std::string os_name(kWriterThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
  LogWriter writer(std::move(state), std::move(directory), std::move(options));
  writer.run();
}

// Sends a command and waits for its answer. The reply is shared because the writer may answer
// after the requester has given up. A timeout does not withdraw the command: it stays queued and
// counts as pending until the writer takes it.
template <class Result, class Command>
std::expected<Result, std::string> round_trip(LoggerState& state, std::chrono::milliseconds timeout,
                                              std::string_view timeout_code) {
  auto reply = std::make_shared<Reply<std::expected<Result, std::string>>>();
  auto sent = send_control_command(state, Command{ReplySender<std::expected<Result, std::string>>(reply)});
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto answer = reply->wait_for(timeout);
  if (!answer) return std::unexpected(std::string(timeout_code));
  return std::move(*answer);
}

}  // namespace

bool is_log_writer_thread() noexcept { return t_log_writer_thread; }

DiagnosticsService init_logger(std::optional<std::filesystem::path> log_directory, LoggerOptions options) {
  // Without the OS generator the session goes unnamed, never under a weak id.
  auto state = std::make_shared<LoggerState>(base::new_uuid_v4().value_or(std::string()));
  if (!log_directory) {
    // No lock is needed yet, as the writer thread has not been started.
    state->error = std::string(kLogDirectoryUnavailable);
    print_stderr("[diagnostics] log directory unavailable; using stderr\n");
  }
  bool started = false;
  if (options.start_writer) {
    try {
      // The thread gets its own shared_ptr to the state, so it may outlive the returned service.
      // If the thread cannot be created the constructor throws, and `started` stays false.
      std::thread writer(run_log_writer, state, log_directory, std::move(options));
      writer.detach();
      started = true;
    } catch (...) {
    }
  }
  if (!started) {
    std::lock_guard lock(state->mutex);
    // Replaces an unavailable-directory error, since without a writer nothing takes lines from the
    // queue.
    state->error = std::string(kLogWorkerUnavailable);
  }
  return DiagnosticsService(std::move(log_directory), std::move(state));
}

DiagnosticsService init_logger(std::optional<std::filesystem::path> log_directory) {
  return init_logger(std::move(log_directory), LoggerOptions{});
}

std::expected<void, std::string> send_control_command(LoggerState& state, LogQueueItem item) {
  {
    std::lock_guard lock(state.mutex);
    // Tested before the new item is counted, so one more than the constant may be pending: with a
    // limit of 7 the eighth is accepted and the ninth refused.
    if (state.control_items <= kMaxPendingControlItems) {
      state.queue.push_back(std::move(item));
      ++state.control_items;
      state.wake.notify_one();
      return {};
    }
  }
  // `item` is released here: its reply channel closes.
  return std::unexpected(std::string(kLogBusy));
}

std::expected<void, std::string> flush_logs(const DiagnosticsService& service) {
  return round_trip<void, FlushCommand>(*service.state(), kFlushTimeout, kLogFlushTimeout);
}

std::expected<void, std::string> flush_logs() {
  const DiagnosticsService* logger = process_logger();
  if (logger == nullptr) return std::unexpected(std::string(kLogWorkerUnavailable));
  return flush_logs(*logger);
}

// For callers that cannot deal with a failure: the result is discarded, exceptions stop here, and
// without a process logger nothing happens.
void flush_logs_if_enabled() noexcept {
  try {
    if (const DiagnosticsService* logger = process_logger()) (void)flush_logs(*logger);
  } catch (...) {
  }
}

std::expected<StagingDirectory, std::string> request_export(const DiagnosticsService& service) {
  return round_trip<StagingDirectory, ExportCommand>(*service.state(), kExportTimeout, kLogExportTimeout);
}

}  // namespace folivox::diagnostics
