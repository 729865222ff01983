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

}  // namespace folivox::storage
