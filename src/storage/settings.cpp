/*
 * Reads and writes the catalog's key/value settings and account-session rows, and guards access to
 * the library. Setting reads go through one kept connection in StorageState, shared under a mutex,
 * while writes open a connection of their own. The guards build on each other:
 * require_writable_storage calls require_library_ready, which reads the pending-logout setting
 * through the same read path. clear_session_data carries out the logout's wipe, first the profile
 * directories and then the catalog rows.
 */
#include <system_error>

#include "diagnostics/diagnostics.h"
#include "storage/files.h"
#include "storage/internal.h"
#include "storage/recovery.h"
#include "storage/storage.h"

namespace folivox::storage {
namespace {

NativeError read_only_error() { return commands::native_error(kReadOnlySafeMode, kReadOnlySafeModeMessage); }

// Keeps two kinds of nothing apart: an empty optional means there is no row, while a stored JSON
// null comes back as a present value that is null. Text that does not parse is an error and not a
// missing setting.
Result<std::optional<nlohmann::json>> read_setting(StorageState& state, const StorageStatus& status,
                                                    std::string_view key) {
  auto text = state.read_setting_text(status.storage_mode, key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<nlohmann::json>();
  try {
    return std::optional<nlohmann::json>(nlohmann::json::parse(**text));
  } catch (const nlohmann::json::exception& failure) {
    return std::unexpected(commands::storage_init_error(failure.what()));
  }
}

}  // namespace

namespace {

// The text is copied into a string of its own because SQLite's column memory does not outlive the
// statement, which ends with this function.
Result<std::optional<std::string>> select_setting(Connection& catalog, std::string_view key) {
  auto statement = catalog.prepare("SELECT value_json FROM app_settings WHERE key = ?1", key);
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = statement->text(0);
  if (!text) return std::unexpected(db_error(text.error()));
  return std::optional<std::string>(std::string(*text));
}

}  // namespace

Result<std::optional<std::string>> StorageState::read_setting_text(StorageMode mode, std::string_view key) {
  if (mode == StorageMode::kReadOnly) {
    // Safe mode is rare; a newer catalog is best touched as little as possible.
    auto catalog = open_database_read_only(catalog_path(root_));
    if (!catalog) return std::unexpected(catalog.error());
    return select_setting(*catalog, key);
  }
  // Held over the opening and the query, so two threads neither open the reader twice nor use it
  // at the same time.
  std::lock_guard lock(reader_mutex_);
  if (!reader_) {
    auto opened = open_database_read_write(catalog_path(root_));
    if (!opened) return std::unexpected(opened.error());
    reader_.emplace(std::move(*opened));
  }
  auto result = select_setting(*reader_, key);
  // A failed read drops the connection, so the next call opens a new one instead of repeating the
  // error on a broken one. The statement has already ended inside select_setting.
  if (!result) reader_.reset();
  return result;
}

// Waits for a read in progress. A later read opens the connection again, which is why the shutdown
// calls this after checkpoint_databases: the logout test in there may just have opened it.
void StorageState::close_kept_reader() {
  std::lock_guard lock(reader_mutex_);
  reader_.reset();
}

// Gives the caller a connection of its own, apart from the kept reader and its mutex.
Result<Connection> open_catalog_for_reading(StorageState& state, const StorageStatus& status) {
  const auto path = catalog_path(state.root());
  return status.storage_mode == StorageMode::kReadOnly ? open_database_read_only(path)
                                                       : open_database_read_write(path);
}

Result<void> pending_logout_test(StorageState& state, const StorageStatus& status) {
  auto pending = read_setting(state, status, kPendingLogoutKey);
  if (!pending) return std::unexpected(pending.error());
  // Anything but a missing row or JSON null counts as pending, even false, 0 or an empty object.
  if (*pending && !(*pending)->is_null()) {
    return std::unexpected(commands::retryable_native_error(kAuthCleanupRequired, kAuthCleanupRequiredMessage));
  }
  return {};
}

Result<StorageAccess> require_library_ready(StorageState& state) {
  auto access = current_access(state);
  if (!access) return std::unexpected(access.error());
  if (auto ready = pending_logout_test(state, access->status); !ready) return std::unexpected(ready.error());
  return access;
}

// The logout test runs first, so with both conditions present the caller gets the retryable
// clean-up error and not the read-only one.
Result<StorageAccess> require_writable_storage(StorageState& state) {
  auto access = require_library_ready(state);
  if (!access) return access;
  if (access->status.storage_mode == StorageMode::kReadOnly) return std::unexpected(read_only_error());
  return access;
}

// Does not go through the guards, so settings stay readable while a logout is pending.
Result<std::optional<nlohmann::json>> get_app_setting(StorageState& state, std::string_view key) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  return read_setting(state, *status, key);
}

Result<void> set_app_setting(StorageState& state, std::string_view key, const nlohmann::json& value) {
  auto opened = open_store(state);
  if (!opened) return std::unexpected(opened.error());
  // A logout must be able to record itself while only the library is
  // read-only; a newer catalog is never written.
  const bool logout_record = key == kPendingLogoutKey && opened->catalog_writable;
  if (opened->status.storage_mode == StorageMode::kReadOnly && !logout_record) {
    return std::unexpected(read_only_error());
  }
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8. Doing it before the catalog is opened means
    // such a value changes nothing.
    text = value.dump();
  } catch (const nlohmann::json::exception& failure) {
    return std::unexpected(commands::serialization_error(failure));
  }
  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  auto statement = catalog->prepare(
      "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
      key, text, *now);
  if (!statement) return std::unexpected(db_error(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
  return {};
}

// Answers an empty optional both for a missing row and for a stored NULL; callers cannot tell the
// two apart.
Result<std::optional<std::int64_t>> read_access_expiry(const std::filesystem::path& data_root,
                                                       std::string_view profile_id) {
  auto catalog = open_database_checked(catalog_path(data_root), DatabaseKind::Catalog);
  if (!catalog) return std::unexpected(catalog.error());
  auto statement =
      catalog->connection.prepare("SELECT access_expires_at FROM account_sessions WHERE profile_id = ?1", profile_id);
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto expiry = statement->optional_int64(0);
  if (!expiry) return std::unexpected(db_error(expiry.error()));
  return *expiry;
}

Result<void> upsert_account_session(const std::filesystem::path& data_root, std::string_view profile_id,
                                    std::string_view auth_state, std::optional<std::int64_t> access_expires_at,
                                    std::optional<std::string> last_error_code) {
  auto catalog = open_database_checked(catalog_path(data_root), DatabaseKind::Catalog);
  if (!catalog) return std::unexpected(catalog.error());
  // Skipping counts as success, so the caller carries on; the log entry is the one trace that no
  // row was written.
  if (catalog->newer) {
    diagnostics::log_event(diagnostics::LogLevel::warn, "storage", "storage.account_session_skipped", std::nullopt,
                           nlohmann::json{{"reason", "newerCatalog"}});
    return {};
  }
  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  // Parameter 4 fills both time columns. A row inserted as 'offline' at 100 gets 100 in both;
  // 'reauth_required' at 200 moves just updated_at to 200; 'authenticated' at 300 sets both to
  // 300. The expiry and the error code are overwritten even with NULL.
  auto statement = catalog->connection.prepare(
      "INSERT INTO account_sessions ("
      "profile_id, auth_state, access_expires_at, last_authenticated_at, last_error_code, updated_at"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?4) "
      "ON CONFLICT(profile_id) DO UPDATE SET auth_state = excluded.auth_state, "
      "access_expires_at = excluded.access_expires_at, "
      "last_authenticated_at = CASE WHEN excluded.auth_state = 'authenticated' "
      "THEN excluded.last_authenticated_at ELSE account_sessions.last_authenticated_at END, "
      "last_error_code = excluded.last_error_code, updated_at = excluded.updated_at",
      profile_id, auth_state, access_expires_at, *now, last_error_code);
  if (!statement) return std::unexpected(db_error(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
  return {};
}

// Opens no transaction, so that clear_session_data can run it inside its own.
Result<void> delete_guest_expiry_settings(Connection& catalog) {
  auto done = catalog.exec(
      "DELETE FROM app_settings WHERE key IN ('auth.guestAccessExpiresAt', 'auth.guestRefreshExpiresAt')");
  if (!done) return std::unexpected(db_error(done.error()));
  return {};
}

// Files cannot join the catalog's transaction, so the directories go first. If one profile fails,
// those before it stay wiped and the catalog rows are untouched; a repeated call with the same ids
// starts over from the first.
Result<void> clear_session_data(StorageState& state, std::span<const std::string> profile_ids) {
  auto opened = open_store(state);
  if (!opened) return std::unexpected(opened.error());
  // With a read-only library the logout still wipes what it can; only a newer
  // catalog stops it.
  if (opened->status.storage_mode == StorageMode::kReadOnly && !opened->catalog_writable) {
    return std::unexpected(read_only_error());
  }
  // The rows are deleted by the same canonical id that names the directory.
  std::vector<std::string> canonical_ids;
  canonical_ids.reserve(profile_ids.size());
  for (const auto& id : profile_ids) {
    auto paths = profile_paths(state, id);
    if (!paths) return std::unexpected(paths.error());
    canonical_ids.push_back(paths->profile_dir.filename().string());
    if (auto removed = remove_tree(paths->profile_dir); !removed) {
      return std::unexpected(commands::file_operation_error(removed.error()));
    }
    if (auto made = create_profile_dirs(*paths); !made) return std::unexpected(made.error());
    if (auto migrated = open_migrated_database(paths->library_db, DatabaseKind::Library); !migrated) {
      return std::unexpected(migrated.error());
    }
  }
  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  auto transaction = Transaction::begin(*catalog);
  if (!transaction) return std::unexpected(db_error(transaction.error()));
  {
    auto statement = catalog->prepare("DELETE FROM account_sessions WHERE profile_id = ?1");
    if (!statement) return std::unexpected(db_error(statement.error()));
    for (const auto& id : canonical_ids) {
      // SQLite refuses new bindings on a statement that has run and was not reset. On the first
      // pass the reset has no effect.
      if (auto r = statement->reset(); !r) return std::unexpected(db_error(r.error()));
      if (auto b = statement->bind_all(id); !b) return std::unexpected(db_error(b.error()));
      if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
    }
  }
  if (auto deleted = delete_guest_expiry_settings(*catalog); !deleted) return deleted;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(db_error(committed.error()));
  return {};
}

}  // namespace folivox::storage
