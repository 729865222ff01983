/*
 * Builds the shared application state in dependency order: credentials and storage first, then the
 * proxy policy, then the region, and last the sign-in service that needs the results of those
 * steps. A failed network step ends the build with its error, and no state is made.
 */
#include "auth/sealing_key_source.h"
#include "lib/lib.h"
#include "storage/storage.h"

namespace folivox::lib {

std::expected<std::shared_ptr<AppState>, NativeError> init_app_state(const std::filesystem::path& data_dir,
                                                                      const Settings& settings,
                                                                      network::ProxyPolicy& policy,
                                                                      region::ServiceRegionOnce& region_once) {
  // The key lookup starts here and runs beside the rest of start-up.
  std::shared_ptr<auth::CredentialStore> credentials =
      std::make_shared<auth::FileCredentialStore>(storage::credentials_dir(data_dir), auth::start_user_key_source());
  auto storage = std::make_shared<storage::StorageState>(data_dir);

  // The first storage operation of the process: it opens the local store.
  auto network = run_startup_step("network.initialize", [&] { return network::initialize_network_policy(*storage, policy); });
  if (!network) return std::unexpected(network.error());

  // The network step has already opened the store that is handed over here, so the two steps must
  // keep this order.
  region::ServiceRegion region =
      run_startup_step("region.initialize", [&] { return region_once.get(*storage, settings.region); });

  auto api = std::make_shared<auth::HttpAuthApi>();
  auth::AuthConfig config = auth::build_auth_config(region, settings.auth);
  // Storage is copied because the state takes it too; the credentials and the API object go to the
  // service alone.
  auto auth = std::make_shared<auth::AuthService>(std::move(config), storage, std::move(credentials), std::move(api));

  auto state = std::make_shared<AppState>();
  state->storage = std::move(storage);
  state->region = std::move(region);
  state->auth = std::move(auth);
  state->update = updates::load_mandatory_state(data_dir);
  // Only the address is kept, so the policy must outlive the state.
  state->proxy_policy = &policy;
  return state;
}

}  // namespace folivox::lib
