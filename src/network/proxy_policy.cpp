/*
 * Implements the write-once proxy policy on one atomic byte: a setter first claims the cell and
 * then publishes its value, while readers never wait.
 */
#include "network/network.h"

namespace folivox::network {

std::expected<void, NativeError> ProxyPolicy::set(bool ignore_system_proxy) {
  std::uint8_t expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return std::unexpected(commands::native_error(kNetworkAlreadyInitialized, kNetworkAlreadyInitializedMessage));
  }
  state_.store(ignore_system_proxy ? 3 : 2, std::memory_order_release);
  return {};
}

std::optional<bool> ProxyPolicy::get() const noexcept {
  std::uint8_t value = state_.load(std::memory_order_acquire);
  // State 1, a setter between its two writes, still reads as unset; only 2 and 3 are final.
  if (value < 2) return std::nullopt;
  return value == 3;
}

ProxyPolicy& proxy_policy() noexcept {
  static ProxyPolicy policy;
  return policy;
}

bool is_system_proxy_ignored() noexcept { return proxy_policy().get().value_or(false); }

}  // namespace folivox::network
