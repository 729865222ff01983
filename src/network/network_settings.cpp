/*
 * Reads and writes the stored proxy preference and pairs it with the policy in force. Start-up
 * copies the preference into the policy; the settings calls only read the policy, so a changed
 * preference shows beside the old effective value. Both go through read_network_preference, which
 * keeps the type check in one place.
 */
#include "network/network.h"
#include "storage/storage.h"

namespace folivox::network {

std::expected<bool, NativeError> read_network_preference(storage::StorageState& storage) {
  auto stored = storage::get_app_setting(storage, kIgnoreSystemProxyKey);
  if (!stored) return std::unexpected(stored.error());
  // No row is a valid answer, unlike a stored JSON null, which is not a boolean and is refused
  // below.
  if (!stored->has_value()) return false;
  if (!(*stored)->is_boolean()) {
    return std::unexpected(commands::native_error(kNetworkSettingsInvalid, kNetworkSettingsInvalidMessage));
  }
  return (*stored)->get<bool>();
}

std::expected<void, NativeError> initialize_network_policy(storage::StorageState& storage, ProxyPolicy& policy) {
  auto ignore = read_network_preference(storage);
  // On failure the policy stays unset, so a later call can still set it.
  if (!ignore) return std::unexpected(ignore.error());
  return policy.set(*ignore);
}

}  // namespace folivox::network

namespace folivox::network {

void to_json(nlohmann::ordered_json& out, const NetworkSettings& settings) {
  out = nlohmann::ordered_json::object();
  out["ignoreSystemProxy"] = settings.ignore_system_proxy;
  out["effectiveIgnoreSystemProxy"] = settings.effective_ignore_system_proxy;
  out["supported"] = true;
  out["unsupportedReason"] = nullptr;
}

std::expected<NetworkSettings, NativeError> get_network_settings(storage::StorageState& storage,
                                                                 const ProxyPolicy& policy) {
  auto stored = read_network_preference(storage);
  if (!stored) return std::unexpected(stored.error());
  return NetworkSettings{*stored, policy.get().value_or(false)};
}

std::expected<NetworkSettings, NativeError> set_network_settings(storage::StorageState& storage,
                                                                 bool ignore_system_proxy,
                                                                 const ProxyPolicy& policy) {
  // No read_network_preference comes before the write: a bad stored value would fail there and
  // could never be replaced.
  auto written = storage::set_app_setting(storage, kIgnoreSystemProxyKey, ignore_system_proxy);
  if (!written) return std::unexpected(written.error());
  return get_network_settings(storage, policy);
}

}  // namespace folivox::network
