// Guarded<T>: a value behind a mutex that remembers a holder that failed.
//
// Contract:
//  - lock() blocks until the mutex is free and answers a guard through which
//    the value is read and written, or none once the lock is broken.
//  - A guard released while an exception leaves its holder's scope (one that
//    was not in flight when the guard was taken) marks the lock broken: the
//    value may be half-changed, so it is never handed out again. Every later
//    lock() answers none at once.
//  - Guards are move-only; the mutex is released when the last one goes.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace folivox::base {

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_on_entry_(other.exceptions_on_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_on_entry_) owner_->broken_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (broken_) return std::nullopt;
    return Guard(this, std::move(held));
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace folivox::base
