/*
 * Hands out the storage state's mutex as a movable Guard, through which the stored status is read
 * and replaced. A Guard destroyed by an exception sets broken_, and every later lock() then fails,
 * since nothing here clears the flag.
 */
#include <exception>
#include <utility>

#include "storage/storage.h"

namespace folivox::storage {

StorageState::StorageState(std::filesystem::path root) : root_(std::move(root)) {}

Result<StorageState::Guard> StorageState::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  if (broken_) {
    // Released again at once: a status stored by a holder that failed midway
    // is never handed out.
    return std::unexpected(commands::native_error(commands::kStorageInitFailed, kLockUnavailableMessage));
  }
  return Guard(this, std::move(held));
}

StorageState::Guard::Guard(StorageState* state, std::unique_lock<std::mutex> lock)
    : state_(state), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {}

StorageState::Guard::Guard(Guard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_on_entry_(other.exceptions_on_entry_) {}

StorageState::Guard::~Guard() {
  // Comparing counts, not testing for any exception, lets a Guard taken during unwinding end
  // normally: 1 on entry and 1 now is no failure. This body runs before lock_ is destroyed, so
  // broken_ is written under the mutex.
  if (state_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
    state_->broken_ = true;
  }
}

void StorageState::Guard::store(StorageStatus status, bool catalog_writable) {
  state_->status_ = std::move(status);
  state_->catalog_writable_ = catalog_writable;
}

}  // namespace folivox::storage
