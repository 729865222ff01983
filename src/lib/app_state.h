// AppState: what the shell builds once at start and every command reaches
// through the framework's managed state. A plain record: its members are
// built before it is managed and never replaced afterwards.
#pragma once

#include <memory>

#include "auth/auth.h"
#include "network/network.h"
#include "region/region.h"
#include "updates/updates.h"

namespace folivox::storage {
class StorageState;
}

namespace folivox::lib {

struct AppState {
  std::shared_ptr<storage::StorageState> storage;
  region::ServiceRegion region;
  std::shared_ptr<auth::AuthService> auth;
  std::unique_ptr<updates::UpdateState> update;
  // The proxy policy this run was started with (the process's, or a test's).
  const network::ProxyPolicy* proxy_policy = &network::proxy_policy();
};

}  // namespace folivox::lib
