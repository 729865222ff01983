// What the store's own operations share beyond the public header.
#pragma once

#include "storage/storage.h"

namespace folivox::storage {

// initialize_storage's result with whether the catalog may be written: false
// only when it comes from a newer version.
struct OpenedStore {
  StorageStatus status;
  bool catalog_writable = true;
};

Result<OpenedStore> open_store(StorageState& state);

// open_store's copy with the paths of its current profile, checking nothing.
Result<StorageAccess> current_access(StorageState& state);
// Read-only operations do not open a read-only store for writing.
Result<Connection> open_catalog_for_reading(StorageState& state, const StorageStatus& status);
// AUTH_CLEANUP_REQUIRED (retryable) while a logout is pending, read through
// the catalog in the mode of the given status.
Result<void> pending_logout_test(StorageState& state, const StorageStatus& status);

}  // namespace folivox::storage
