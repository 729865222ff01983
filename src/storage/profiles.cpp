/*
 * Lists, creates and activates profiles, and answers which profile, device id and API session are
 * current. The catalog database holds the profile rows and the current id, each profile has its
 * own library database, and StorageState keeps a status that must agree with the catalog. Creating
 * a profile prepares its row and library but does not select it. Activation prepares the library
 * first, then changes the catalog and the stored status under one state lock. Switching is
 * activation behind a check that storage may be written, and its second form also tells listeners
 * that the session changed.
 */
#include <system_error>

#include "base/random.h"
#include "base/text.h"
#include "diagnostics/diagnostics.h"
#include "storage/internal.h"
#include "storage/recovery.h"
#include "storage/storage.h"

namespace folivox::storage {
namespace {

NativeError read_only_error() { return commands::native_error(kReadOnlySafeMode, kReadOnlySafeModeMessage); }

RecoveryStatus zero_recovery() { return RecoveryStatus{}; }

}  // namespace

// The JSON library finds this by its name and parameter types when an ApiSession is assigned to a
// json value. The page reads the camel-case key "profileId", so the keys are part of the
// interface.
void to_json(nlohmann::json& out, const ApiSession& session) {
  out = nlohmann::json{{"database", session.database},
                       {"generation", session.generation},
                       {"profileId", session.profile_id}};
}

Result<std::vector<Profile>> list_profiles(StorageState& state) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  auto catalog = open_catalog_for_reading(state, *status);
  if (!catalog) return std::unexpected(catalog.error());
  std::string sql(kProfileColumns);
  // Profiles activated at the same millisecond are ordered by age, the oldest first.
  sql += " FROM profiles ORDER BY last_activated_at DESC, created_at ASC";
  auto statement = catalog->prepare(sql);
  if (!statement) return std::unexpected(db_error(statement.error()));
  std::vector<Profile> profiles;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    auto profile = map_profile_row(*statement);
    // One row that cannot be mapped fails the whole call; the rows read so far are dropped rather
    // than returned as a partial list.
    if (!profile) return std::unexpected(db_error(profile.error()));
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

Result<Profile> create_account_profile(StorageState& state, std::string_view account_id,
                                       std::optional<std::string_view> display_name) {
  if (auto writable = require_writable_storage(state); !writable) return std::unexpected(writable.error());
  const std::string_view account = trim_white_space(account_id);
  // The limit counts bytes of the trimmed text, not characters: 86 characters of three bytes are
  // 258 bytes. The trimmed form is also the one looked up and stored, so outer white space never
  // makes a second profile.
  if (account.empty() || account.size() > kMaxAccountIdBytes || base::has_hidden_character(account)) {
    return std::unexpected(commands::native_error(kProfileInvalid, kInvalidAccountIdMessage));
  }
  // Stays empty for a missing name and for one of white space only, and both are then stored as
  // NULL.
  std::optional<std::string> name;
  if (display_name) {
    const std::string_view trimmed = trim_white_space(*display_name);
    if (trimmed.size() > kMaxDisplayNameBytes) {
      return std::unexpected(commands::native_error(kProfileInvalid, kDisplayNameTooLongMessage));
    }
    if (!trimmed.empty()) name = std::string(trimmed);
  }

  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  {
    // An account that already has a row gets that row back unchanged. The new display name is
    // ignored, and directories are neither checked nor created on this path.
    std::string sql(kProfileColumns);
    sql += " FROM profiles WHERE account_id = ?1";
    auto statement = catalog->prepare(sql, account);
    if (!statement) return std::unexpected(db_error(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (*row) {
      auto existing = map_profile_row(*statement);
      if (!existing) return std::unexpected(db_error(existing.error()));
      return std::move(*existing);
    }
  }

  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  auto id = new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  {
    // The time is bound once as ?4 and used for all three columns, so a new profile has equal
    // creation, update and activation times.
    auto insert = catalog->prepare(
        "INSERT INTO profiles ("
        "id, kind, account_id, display_name, created_at, updated_at, last_activated_at"
        ") VALUES (?1, 'account', ?2, ?3, ?4, ?4, ?4)",
        *id, account, name, *now);
    if (!insert) return std::unexpected(db_error(insert.error()));
    if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
  }
  // The row stays when this fails: the next call returns it, and activating
  // it creates what is missing.
  auto paths = profile_paths(state, *id);
  if (!paths) return std::unexpected(paths.error());
  if (auto made = create_profile_dirs(*paths); !made) return std::unexpected(made.error());
  if (auto library = open_migrated_database(paths->library_db, DatabaseKind::Library); !library) {
    return std::unexpected(library.error());
  }
  // Read back from the catalog, so the caller gets the same mapping of the row that a later call
  // for this account will return.
  return find_profile(*catalog, *id);
}

Result<StorageStatus> activate_profile(StorageState& state, std::string_view profile_id) {
  auto opened = open_store(state);
  if (!opened) return std::unexpected(opened.error());
  // Read-only mode alone does not refuse: when just the current library is too new, the catalog
  // can still be written, and activating another profile is the way out of that state.
  if (opened->status.storage_mode == StorageMode::kReadOnly && !opened->catalog_writable) {
    return std::unexpected(read_only_error());
  }
  if (!base::parse_uuid(profile_id)) {
    return std::unexpected(commands::native_error(kProfileIsolationViolation, kInvalidProfileIdMessage));
  }
  auto catalog = open_database_read_write(catalog_path(state.root()));
  if (!catalog) return std::unexpected(catalog.error());
  // The lookup uses the caller's text, while the directory name comes from the parsed id. An
  // upper-case spelling therefore passes the UUID check but finds no row. Looking up first also
  // means that an unknown id creates no directories.
  auto profile = find_profile(*catalog, profile_id);
  if (!profile) return std::unexpected(profile.error());

  auto paths = profile_paths(state, profile_id);
  if (!paths) return std::unexpected(paths.error());
  if (auto made = create_profile_dirs(*paths); !made) return std::unexpected(made.error());
  // True means that the library has a newer schema than this program knows; an older or absent one
  // has been brought up to date by now.
  auto newer = open_migrated_database(paths->library_db, DatabaseKind::Library);
  if (!newer) return std::unexpected(newer.error());

  StorageStatus status;
  status.recovery = zero_recovery();
  if (*newer) {
    // The library is left exactly as the newer program wrote it.
    status.storage_mode = StorageMode::kReadOnly;
    status.recovery_issue = RecoveryIssue{std::string(kUnsupportedSchemaVersion), std::string(kNewerLibraryMessage)};
  } else {
    // Everything that can fail in the library happens before the catalog
    // names the profile, so a failure leaves the previous profile current.
    auto library = open_database_read_write(paths->library_db);
    if (!library) return std::unexpected(library.error());
    // The result is checked for failure but its counts are dropped, so the returned status reports
    // zero recovery even when transfers were reset.
    auto recovery = recover_file_transfers(paths->tmp, *library, zero_recovery());
    if (!recovery) return std::unexpected(recovery.error());
    // Orphan books do not stop the profile from being used, so a failed sweep is logged and
    // activation goes on.
    if (auto swept = sweep_orphan_books(*paths); !swept) {
      diagnostics::log_event(diagnostics::LogLevel::warn, "storage", "storage.orphan_sweep_failed", std::nullopt,
                             nlohmann::json{{"errorCode", swept.error().code}, {"message", swept.error().message}});
    }
    status.storage_mode = StorageMode::kReadWrite;
  }

  auto now = now_millis();
  if (!now) return std::unexpected(now.error());

  // Held across the commit so that overlapping activations leave the catalog
  // and the stored status naming the same profile. Lock order: the state
  // lock, then the catalog's, as in initialize_storage.
  auto guard = state.lock();
  if (!guard) return std::unexpected(guard.error());
  auto transaction = Transaction::begin(*catalog, "BEGIN DEFERRED");
  if (!transaction) return std::unexpected(db_error(transaction.error()));
  {
    auto update = catalog->prepare("UPDATE profiles SET last_activated_at = ?2, updated_at = ?2 WHERE id = ?1",
                                   profile_id, *now);
    if (!update) return std::unexpected(db_error(update.error()));
    if (auto done = update->run(); !done) return std::unexpected(db_error(done.error()));
    // An UPDATE that matches no row succeeds in SQLite, so the count is what reveals a profile
    // that vanished after the lookup above.
    if (catalog->changes() != 1) {
      return std::unexpected(commands::native_error(kProfileNotFound, kSelectedProfileNotFoundMessage));
    }
  }
  {
    auto update = catalog->prepare(
        "UPDATE catalog_state SET current_profile_id = ?1, updated_at = ?2 WHERE singleton = 1", profile_id,
        *now);
    if (!update) return std::unexpected(db_error(update.error()));
    if (auto done = update->run(); !done) return std::unexpected(db_error(done.error()));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(db_error(committed.error()));

  // The profile was read before the update, so the new times are copied in to match the row.
  // Storing comes after the commit: a failed commit leaves the old status in place.
  status.current_profile = std::move(*profile);
  status.current_profile.updated_at = *now;
  status.current_profile.last_activated_at = *now;
  guard->store(status, true);
  return status;
}

// Differs from activation by the check alone, which also refuses while a logout is pending or a
// library is read-only.
Result<StorageStatus> switch_profile(StorageState& state, std::string_view profile_id) {
  if (auto writable = require_writable_storage(state); !writable) return std::unexpected(writable.error());
  return activate_profile(state, profile_id);
}

// From generation 5, a successful switch passes 6 and ends at 7; a failed one stays at 6. Each
// raise comes before its event, so a listener that loads the counter sees the new number.
Result<StorageStatus> switch_profile(StorageState& state, std::string_view profile_id,
                                     std::atomic<std::uint64_t>& generation, const EventEmitter& emit) {
  // The page drops its requests of the old session before the switch and
  // reloads the new one after it; a failed switch still left the old one.
  generation.fetch_add(1);
  if (emit) emit(kApiSessionChangedEvent, nullptr);
  auto status = switch_profile(state, profile_id);
  if (!status) return status;
  generation.fetch_add(1);
  if (emit) emit(kApiSessionChangedEvent, nullptr);
  return status;
}

Result<Profile> storage_snapshot(StorageState& state) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  return std::move(status->current_profile);
}

Result<std::string> read_device_id(StorageState& state) {
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  auto catalog = open_catalog_for_reading(state, *status);
  if (!catalog) return std::unexpected(catalog.error());
  auto statement = catalog->prepare("SELECT device_id FROM catalog_state WHERE singleton = 1");
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  // A missing row is no SQL error, so it is turned into one here instead of an empty device id.
  if (!*row) return std::unexpected(commands::storage_init_error("query returned no rows"));
  auto device_id = statement->text(0);
  if (!device_id) return std::unexpected(db_error(device_id.error()));
  return std::move(*device_id);
}

Result<ApiSession> get_api_session(StorageState& state, const std::atomic<std::uint64_t>& generation) {
  auto profile = storage_snapshot(state);
  if (!profile) return std::unexpected(profile.error());
  ApiSession session;
  // A profile without an account id is the anonymous one and uses a fixed database name.
  session.database = profile->account_id ? *profile->account_id : std::string(kAnonymousDatabaseName);
  session.generation = generation.load();
  session.profile_id = std::move(profile->id);
  return session;
}

}  // namespace folivox::storage
