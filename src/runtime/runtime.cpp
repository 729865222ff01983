#include "runtime/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstdio>
#include <exception>

namespace folivox::runtime {
namespace {

thread_local const Runtime* tls_worker_of = nullptr;
thread_local const Runtime* tls_blocking_of = nullptr;

void report(const char* where, const std::exception* e) {
  std::fprintf(stderr, "[runtime] a %s task ended with an exception: %s\n", where, e ? e->what() : "unknown");
}

// Runs a task and keeps the thread alive whatever it throws.
void run_guarded(Task& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    report(where, &e);
  } catch (...) {
    report(where, nullptr);
  }
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : max_blocking_(options.max_blocking_threads ? options.max_blocking_threads : 1) {
  std::size_t workers = options.workers;
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  work_.emplace(asio::make_work_guard(*io_));
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "folivox-worker");
      tls_worker_of = this;
      for (;;) {
        try {
          io_->run();
          return;
        } catch (const std::exception& e) {
          report("worker", &e);
        } catch (...) {
          report("worker", nullptr);
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  // Worker tasks still queued are destroyed here, while the rest of the
  // runtime is alive, so a dropped task may still call spawn (and be refused).
  io_.reset();
}

bool Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  asio::post(*io_, [task = std::move(task)]() mutable { run_guarded(task, "worker"); });
  return true;
}

bool Runtime::spawn_blocking(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // An idle thread that was woken but has not taken its task yet still
  // counts as idle, so compare against the whole queue: every queued task
  // needs a thread of its own, or a task waiting on a later one deadlocks.
  if (queue_.size() > idle_ && blocking_.size() < max_blocking_) {
    blocking_.emplace_back([this] { blocking_loop(); });
  }
  wake_.notify_one();
  return true;
}

void Runtime::blocking_loop() {
  pthread_setname_np(pthread_self(), "folivox-blocking");
  tls_blocking_of = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task, "blocking");
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
}

asio::io_context::executor_type Runtime::executor() { return io_->get_executor(); }

bool Runtime::on_worker_thread() const { return tls_worker_of == this; }
bool Runtime::on_blocking_thread() const { return tls_blocking_of == this; }

void Runtime::shutdown() {
  std::vector<std::thread> blocking;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    if (joined_) return;
    joined_ = true;
    stopping_ = true;
    wake_.notify_all();
  }
  work_.reset();
  io_->stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  {
    std::lock_guard lock(mutex_);
    blocking.swap(blocking_);
  }
  for (auto& t : blocking) t.join();
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  dropped.clear();
}

}  // namespace folivox::runtime
