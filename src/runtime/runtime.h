// folivox::runtime: the async runtime of the shell.
//
// Contract:
//  - Two pools. The worker pool (a fixed number of threads running one Asio
//    io_context) runs asynchronous commands and the shell's own tasks; its
//    executor serves Asio timers. The blocking pool (grows on demand up to a
//    limit) runs file, database, dialog and network work that may block.
//  - spawn/spawn_blocking return false once shutdown() has begun; the task is
//    then destroyed without running. A task that throws is reported on
//    standard error ("[runtime] ...") and its thread carries on.
//  - shutdown() (also run by the destructor) lets running tasks finish and
//    joins every thread; queued tasks never run: blocking ones are destroyed
//    by shutdown(), worker ones by the destructor at the latest. It must not
//    be called from a pool thread. Tasks that must answer someone when they
//    are dropped do it from their destructors.
//  - Timers made on executor() must be destroyed before the Runtime.
//  - All members are safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace folivox::runtime {

using Task = std::move_only_function<void()>;

struct RuntimeOptions {
  std::size_t workers = 0;            // 0: one per hardware thread, at least 2
  std::size_t max_blocking_threads = 64;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  bool spawn(Task task);
  bool spawn_blocking(Task task);

  asio::io_context::executor_type executor();

  // True on a thread of this runtime's worker or blocking pool.
  bool on_worker_thread() const;
  bool on_blocking_thread() const;

  void shutdown();

 private:
  void blocking_loop();

  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> blocking_;
  std::size_t idle_ = 0;
  std::size_t max_blocking_;
  bool stopping_ = false;
  bool joined_ = false;
};

}  // namespace folivox::runtime
