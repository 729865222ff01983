// Network settings of the shell: the stored preference to ignore the system
// proxy and the process-wide proxy policy it fixes at start. The area's
// public header: it also brings in the HTTP client and the client headers.
//
// Contract:
//  - ProxyPolicy is a write-once cell: set() succeeds once, later calls fail
//    with NETWORK_ALREADY_INITIALIZED and keep the first value. Reads are
//    lock-free from any thread and see either "unset" or the final value.
//  - proxy_policy() is the one process-wide cell; is_system_proxy_ignored()
//    reads it (false while unset).
//  - read_network_preference reads "network.ignoreSystemProxy" through the
//    local store (which opens the store on its first use): absent gives
//    false, a JSON boolean its value, any other value NETWORK_SETTINGS_INVALID
//    "Invalid network preference." (not retryable); store failures pass
//    through unchanged.
//  - initialize_network_policy reads the preference and sets the policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/native_error.h"
#include "network/client_headers.h"
#include "network/http_client.h"

namespace folivox::storage {
class StorageState;
}

namespace folivox::network {

using commands::NativeError;

inline constexpr std::string_view kIgnoreSystemProxyKey = "network.ignoreSystemProxy";
inline constexpr std::string_view kNetworkSettingsInvalid = "NETWORK_SETTINGS_INVALID";
inline constexpr std::string_view kNetworkSettingsInvalidMessage = "Invalid network preference.";
inline constexpr std::string_view kNetworkAlreadyInitialized = "NETWORK_ALREADY_INITIALIZED";
inline constexpr std::string_view kNetworkAlreadyInitializedMessage = "Network policy is already initialized.";

class ProxyPolicy {
 public:
  // true: the system proxy is ignored in this run.
  std::expected<void, NativeError> set(bool ignore_system_proxy);
  std::optional<bool> get() const noexcept;

 private:
  // 0 unset, 1 being set, 2 set to false, 3 set to true.
  std::atomic<std::uint8_t> state_{0};
};

ProxyPolicy& proxy_policy() noexcept;
bool is_system_proxy_ignored() noexcept;

std::expected<bool, NativeError> read_network_preference(storage::StorageState& storage);

// The body of the start-up step "network.initialize".
std::expected<void, NativeError> initialize_network_policy(storage::StorageState& storage,
                                                           ProxyPolicy& policy = proxy_policy());

}  // namespace folivox::network

namespace folivox::network {

// The answer of get_network_settings and set_network_settings.
struct NetworkSettings {
  bool ignore_system_proxy = false;
  bool effective_ignore_system_proxy = false;
  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

// {"ignoreSystemProxy","effectiveIgnoreSystemProxy","supported":true,"unsupportedReason":null}
void to_json(nlohmann::ordered_json& out, const NetworkSettings& settings);

// The stored preference with the policy in force.
std::expected<NetworkSettings, NativeError> get_network_settings(storage::StorageState& storage,
                                                                 const ProxyPolicy& policy = proxy_policy());
// Stores the preference (repairing a bad stored value), then answers as
// get_network_settings; the policy in force changes only at the next start.
std::expected<NetworkSettings, NativeError> set_network_settings(storage::StorageState& storage,
                                                                 bool ignore_system_proxy,
                                                                 const ProxyPolicy& policy = proxy_policy());

}  // namespace folivox::network
