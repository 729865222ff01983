// The system clock and the one-shot signal.
#include "framework/framework.h"

namespace folivox::framework {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& ready) override {
    // The predicate form absorbs spurious wakeups and returns the final ready(), even at the
    // deadline.
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

void Clock::sleep_for(Duration duration) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // Nothing notifies this local cv and the predicate stays false, so only this clock's deadline
  // ends the sleep.
  wait_for(lock, cv, duration, [] { return false; });
}

void OneShot::set() {
  {
    std::lock_guard lock(mutex_);
    // Never reset, so waits that begin later return true at once.
    set_ = true;
  }
  cv_.notify_all();
}

bool OneShot::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool OneShot::wait_for(Clock& clock, Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held; calling is_set() there would lock it twice.
  return clock.wait_for(lock, cv_, timeout, [this] { return set_; });
}

}  // namespace folivox::framework
