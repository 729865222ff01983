/*
 * Guards what the update operations share, and turns each refusal into a NativeError: a broken
 * lock, a busy flag already taken, or an outstanding forced update.
 */
#include <string>

#include "updates/updates.h"

namespace folivox::updates {

std::string upgrade_api_code_message(std::int32_t code) {
  return "Upgrade API returned code " + std::to_string(code) + ".";
}

std::expected<UpdateState::Guard, NativeError> UpdateState::lock() {
  auto guard = pending_.lock();
  if (!guard) return std::unexpected(commands::native_error(kUpdateStateUnavailable, kUpdateStateUnavailableMessage));
  // The guard is moved out to the caller, so the update stays locked until the caller drops it.
  return std::move(*guard);
}

std::expected<void, NativeError> UpdateState::clear_pending() {
  return with_pending([](std::optional<PendingUpdate>& pending) { pending.reset(); });
}

std::expected<BusyClaim, NativeError> UpdateState::claim_busy() {
  bool expected = false;
  // Test and set are one step, so of two callers arriving together just one gets the claim.
  if (!busy.compare_exchange_strong(expected, true)) {
    return std::unexpected(commands::retryable_native_error(kUpdateBusy, kUpdateBusyMessage));
  }
  return BusyClaim(&busy);
}

std::expected<void, NativeError> require_online_allowed(const UpdateState& state) {
  if (state.forced()) return std::unexpected(commands::native_error(kUpdateRequired, kUpdateRequiredMessage));
  return {};
}

}  // namespace folivox::updates
