/*
 * Sets the session flag in the catalog at the start and clears it at an orderly end. The flag may
 * be cleared only after both databases were checkpointed, so a failure on the way leaves it set
 * and the next start sees an unclean exit. Read-only mode changes nothing and answers success.
 */
#include "storage/internal.h"
#include "storage/recovery.h"
#include "storage/storage.h"

namespace folivox::storage {

Result<void> checkpoint_databases(StorageState& state) {
  auto access = current_access(state);
  if (!access) return std::unexpected(access.error());
  if (access->status.storage_mode == StorageMode::kReadOnly) return {};
  {
    auto catalog = open_database_read_write(catalog_path(state.root()));
    if (!catalog) return std::unexpected(catalog.error());
    if (auto done = checkpoint(*catalog); !done) return done;
  }
  // Comes after the catalog's checkpoint, so a pending logout holds back only the library's.
  if (auto ready = pending_logout_test(state, access->status); !ready) return ready;
  auto library = open_database_read_write(access->paths.library_db);
  if (!library) return std::unexpected(library.error());
  return checkpoint(*library);
}

Result<void> prepare_storage_shutdown(StorageState& state) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  // In read-only safe mode the flag stays set, so the next start checks the
  // library again.
  if (status->storage_mode == StorageMode::kReadOnly) return {};
  if (auto done = checkpoint_databases(state); !done) return done;
  // A kept connection would hold back the file's last checkpoint.
  state.close_kept_reader();
  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  // This write lands in the WAL after the earlier checkpoint, hence the second one below.
  if (auto written = write_session_running(*catalog, false); !written) return written;
  return checkpoint(*catalog);
}

Result<void> mark_session_running(StorageState& state) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  if (status->storage_mode == StorageMode::kReadOnly) return {};
  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  return write_session_running(*catalog, true);
}

}  // namespace folivox::storage
