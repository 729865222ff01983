// The shared state of the logger: the queue between producers and the
// writer thread, its counters and the reply channels of control commands.
//
// Contract:
//  - Every field below `mutex` is guarded by it; `session_id` is fixed at
//    creation and read without the lock.
//  - queued_bytes is the sum of the lengths (line feed included) of the Line
//    items queued or being written; admission keeps it at or below
//    kQueueBudgetBytes. Control items neither count nor get evicted.
//  - A Reply is a one-shot channel: the writer sends once; a requester waits
//    with a time-out. Released unsent, the sender closes it, so a waiter
//    stops waiting. A value sent after the requester gave up is destroyed
//    with the channel (a staging directory is then deleted).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "diagnostics/diagnostics.h"
#include "diagnostics/staging_directory.h"

namespace folivox::diagnostics {

inline constexpr std::size_t kQueueBudgetBytes = 1'048'576;
inline constexpr std::size_t kMaxLineBytes = 8'191;  // before the line feed
inline constexpr std::size_t kMaxPendingControlItems = 7;

template <class T>
class Reply {
 public:
  void send(T value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The value, or nothing when the time ran out or the sender closed.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; });
    if (!value_) return std::nullopt;
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

// The writer's end of a Reply; closes the channel when released unsent.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<Reply<T>> reply) : reply_(std::move(reply)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      release();
      reply_ = std::move(other.reply_);
    }
    return *this;
  }
  ~ReplySender() { release(); }

  void send(T value) {
    if (!reply_) return;
    reply_->send(std::move(value));
    reply_.reset();
  }

 private:
  void release() {
    if (reply_) reply_->close();
    reply_.reset();
  }
  std::shared_ptr<Reply<T>> reply_;
};

using FlushResult = std::expected<void, std::string>;
using ExportResult = std::expected<StagingDirectory, std::string>;

struct LogLine {
  std::string bytes;  // line feed included
  LogLevel level = LogLevel::info;
};
struct FlushCommand {
  ReplySender<FlushResult> reply;
};
struct ExportCommand {
  ReplySender<ExportResult> reply;
};
using LogQueueItem = std::variant<LogLine, FlushCommand, ExportCommand>;

struct LoggerState {
  explicit LoggerState(std::string session) : session_id(std::move(session)) {}

  const std::string session_id;

  std::mutex mutex;
  std::condition_variable wake;
  // The writer waits with no deadline: a new line must wake it. While it
  // lingers after a batch, lines are picked up without a signal.
  bool writer_asleep = false;
  std::deque<LogQueueItem> queue;
  std::optional<std::string> error;
  std::uint64_t dropped = 0;
  std::uint64_t frontend_dropped = 0;
  bool enabled = true;
  std::uint64_t queued_bytes = 0;
  std::size_t control_items = 0;
  std::array<std::uint64_t, 4> queued_line_bytes_by_level{};  // Line items in the queue, per level
};

}  // namespace folivox::diagnostics
