#include "network/network.h"
#include "storage/storage.h"

namespace folivox::network {

std::expected<bool, NativeError> read_network_preference(storage::StorageState& storage) {
  auto stored = storage::get_app_setting(storage, kIgnoreSystemProxyKey);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->has_value()) return false;
  if (!(*stored)->is_boolean()) {
    return std::unexpected(commands::native_error(kNetworkSettingsInvalid, kNetworkSettingsInvalidMessage));
  }
  return (*stored)->get<bool>();
}

std::expected<void, NativeError> initialize_network_policy(storage::StorageState& storage, ProxyPolicy& policy) {
  auto ignore = read_network_preference(storage);
  if (!ignore) return std::unexpected(ignore.error());
  return policy.set(*ignore);
}

}  // namespace folivox::network
