/*
 * Brings the store into a usable state and decides whether it may be written. Under the state's
 * lock, open_store returns the stored status or runs compute_status, which goes from the root
 * folder to the catalog, the current profile, the library and its recovery, and sets the running
 * flag last. That flag links one start to the next: found true, it means an unclean exit, and the
 * library is checked before anything is repaired or swept. When this path fails and the disk
 * explains why, read_only_status supplies a status that needs no writes.
 */
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <unordered_set>

#include "base/random.h"
#include "base/text.h"
#include "diagnostics/diagnostics.h"
#include "storage/files.h"
#include "storage/internal.h"
#include "storage/recovery.h"
#include "storage/storage.h"

namespace folivox::storage {
namespace {

using diagnostics::LogLevel;

void log_housekeeping_failure(std::string_view event, const NativeError& error) {
  diagnostics::log_event(LogLevel::warn, "storage", event, std::nullopt,
                         nlohmann::json{{"errorCode", error.code}, {"message", error.message}});
}

// For the outcomes where no recovery work was done, and as the starting value of
// recover_file_transfers; the other fields keep their defaults.
RecoveryStatus zero_recovery(bool previous_exit_unclean) {
  RecoveryStatus recovery;
  recovery.previous_exit_unclean = previous_exit_unclean;
  return recovery;
}

// The suffixes of partial import files, in the order they are tried.
constexpr std::array<std::string_view, 4> kImportSuffixes = {".converted.epub.part", ".converted.part",
                                                             ".cover.part", ".part"};
constexpr std::string_view kDownloadSuffix = ".download.part";

// The first matching suffix decides, so ".part", which ends all of them, has to be tried last. For
// "<uuid>.cover.part" the suffix ".cover.part" leaves a UUID; ".part" would leave "<uuid>.cover",
// which is none. "<uuid>.download.part" reaches ".part" and is not counted for the same reason.
bool counts_as_interrupted_import(std::string_view name) {
  for (std::string_view suffix : kImportSuffixes) {
    if (name.ends_with(suffix)) return base::parse_uuid(name.substr(0, name.size() - suffix.size())).has_value();
  }
  return false;
}

// A missing transfer and a failed query both answer false, and sweep_tmp then removes the partial
// file.
bool has_unfinished_download(Connection& library, std::string_view book_id) {
  auto statement = library.prepare(
      "SELECT EXISTS(SELECT 1 FROM file_transfers WHERE local_book_id = ?1 "
      "AND direction = 'download' AND status != 'complete')",
      book_id);
  if (!statement) return false;
  auto row = statement->step();
  if (!row || !*row) return false;
  auto exists = statement->int64(0);
  return exists && *exists != 0;
}

// Empties tmp except for partial downloads that a transfer can still resume. The counter in
// recovery belongs to the caller and keeps what was counted even when the sweep ends with an
// error.
Result<void> sweep_tmp(const std::filesystem::path& tmp, Connection& library, RecoveryStatus& recovery) {
  auto dir = OpenDirectory::open(tmp);
  if (!dir) {
    if (dir.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(commands::file_operation_error(dir.error()));
  }
  auto entries = dir->entries();
  if (!entries) return std::unexpected(commands::file_operation_error(entries.error()));
  for (const auto& entry : *entries) {
    // The cleaned name serves for comparing and for the query. Removal below uses the raw bytes,
    // since a cleaned name need not exist on disk.
    const std::string name = base::to_valid_utf8(entry.name);
    if (name.ends_with(kDownloadSuffix)) {
      const std::string_view book_id = std::string_view(name).substr(0, name.size() - kDownloadSuffix.size());
      if (base::parse_uuid(book_id) && has_unfinished_download(library, book_id)) continue;
    }
    // Counted before the removal, so an interrupted import is reported even if its file cannot be
    // deleted.
    if (counts_as_interrupted_import(name)) ++recovery.interrupted_imports;
    if (auto removed = dir->remove(entry.name); !removed) {
      return std::unexpected(commands::file_operation_error(removed.error()));
    }
  }
  return {};
}

// The two parts are independent: a damaged or newer library makes the status read-only while
// catalog_writable stays true.
struct Computed {
  StorageStatus status;
  bool catalog_writable = true;
};

Result<Computed> compute_status(const std::filesystem::path& root) {
  std::error_code fs_error;
  // An existing folder is no error here, so first and later starts take the same path.
  std::filesystem::create_directories(root, fs_error);
  if (fs_error) return std::unexpected(commands::file_operation_error(fs_error));
  // Whatever the umask: the books, databases and credentials below are the
  // user's alone (a root left open by an earlier start is closed too).
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, fs_error);
  if (fs_error) return std::unexpected(commands::file_operation_error(fs_error));

  const auto catalog_file = catalog_path(root);
  auto catalog_newer = open_migrated_database(catalog_file, DatabaseKind::Catalog);
  if (!catalog_newer) return std::unexpected(catalog_newer.error());

  // Stays false for a newer catalog, whose flag is not read.
  bool flag = false;
  Profile profile;
  {
    // The block closes this connection before the library work begins; the flag is written later
    // through a new one. A newer catalog is opened read-only, so neither the default rows nor the
    // flag can be written to it.
    auto catalog = *catalog_newer ? open_database_read_only(catalog_file) : open_database_read_write(catalog_file);
    if (!catalog) return std::unexpected(catalog.error());
    if (!*catalog_newer) {
      if (auto rows = ensure_catalog_rows(*catalog); !rows) return std::unexpected(rows.error());
      auto running = read_session_running(*catalog);
      if (!running) return std::unexpected(running.error());
      flag = *running;
    }
    auto current = read_current_profile(*catalog);
    if (!current) return std::unexpected(current.error());
    profile = std::move(*current);
  }
  // Done ahead of the newer-catalog return, so a profile id that yields no paths fails the start
  // in that case too.
  auto paths = profile_paths(root, profile.id);
  if (!paths) return std::unexpected(paths.error());

  Computed computed;
  computed.status.current_profile = std::move(profile);
  if (*catalog_newer) {
    // Nothing below the data root is created or written for a newer catalog.
    computed.catalog_writable = false;
    computed.status.storage_mode = StorageMode::kReadOnly;
    computed.status.recovery_issue = RecoveryIssue{std::string(kUnsupportedSchemaVersion), std::string(kNewerCatalogMessage)};
    computed.status.recovery = zero_recovery(false);
    return computed;
  }

  if (auto made = create_profile_dirs(*paths); !made) return std::unexpected(made.error());

  auto library_newer = open_migrated_database(paths->library_db, DatabaseKind::Library);
  // A library that cannot be opened or migrated does not fail the start: its error becomes the
  // recovery issue and the store is read-only. Errors after this point, from the second opening,
  // the check or the transfer recovery, do fail it.
  if (!library_newer) {
    computed.status.storage_mode = StorageMode::kReadOnly;
    computed.status.recovery_issue = RecoveryIssue{library_newer.error().code, library_newer.error().message};
    computed.status.recovery = zero_recovery(flag);
  } else if (*library_newer) {
    computed.status.storage_mode = StorageMode::kReadOnly;
    computed.status.recovery_issue = RecoveryIssue{std::string(kUnsupportedSchemaVersion), std::string(kNewerLibraryMessage)};
    computed.status.recovery = zero_recovery(flag);
  } else {
    auto library = open_database_read_write(paths->library_db);
    if (!library) return std::unexpected(library.error());
    bool passed = true;
    // The check reads through the database file, so its cost is paid only after an unclean exit.
    if (flag) {
      auto checked = check_library_integrity(*library);
      if (!checked) return std::unexpected(checked.error());
      passed = *checked;
    }
    if (!passed) {
      // Nothing in tmp or books is touched: the files may be all that is left.
      computed.status.storage_mode = StorageMode::kReadOnly;
      computed.status.recovery_issue =
          RecoveryIssue{std::string(kDatabaseIntegrityFailed), std::string(kIntegrityFailedMessage)};
      // Reached only with flag set, since passed can become false nowhere else; hence the plain
      // true.
      computed.status.recovery = zero_recovery(true);
      computed.status.recovery.warning_code = std::string(kDatabaseIntegrityFailed);
    } else {
      // Comes after the integrity check because it updates transfer rows and deletes files in tmp,
      // neither of which may happen to a library that failed the check.
      auto recovery = recover_file_transfers(paths->tmp, *library, zero_recovery(flag));
      if (!recovery) return std::unexpected(recovery.error());
      // A failed sweep is only logged; the orphans cost space but do not stop the library from
      // being used.
      if (auto swept = sweep_orphan_books(*paths); !swept) {
        log_housekeeping_failure("storage.orphan_sweep_failed", swept.error());
      }
      computed.status.storage_mode = StorageMode::kReadWrite;
      computed.status.recovery = std::move(*recovery);
    }
  }

  // Written last, so that a start that fails earlier leaves the old flag in place and the next
  // start still sees the unclean exit. It is also set when only the library is read-only.
  auto catalog = open_database_read_write(catalog_file);
  if (!catalog) return std::unexpected(catalog.error());
  if (auto written = write_session_running(*catalog, true); !written) return std::unexpected(written.error());
  return computed;
}

// Why the data root takes no writes, if it does not: a read-only or
// unwritable folder, or a disk with no room left for a database's log.
std::optional<RecoveryIssue> unwritable_cause(const std::filesystem::path& root) {
  struct statvfs disk {};
  // Without disk data no cause is claimed, and open_store then returns the original error.
  if (::statvfs(root.c_str(), &disk) != 0) return std::nullopt;
  if ((disk.f_flag & ST_RDONLY) != 0 || ::access(root.c_str(), W_OK) != 0) {
    return RecoveryIssue{std::string(kDataFolderReadOnly), std::string(kDataFolderReadOnlyMessage)};
  }
  // Unknown free space is replaced by the limit itself, which is not below the limit, so it does
  // not count as a full disk.
  if (available_bytes(root).value_or(kFullDiskBytes) < kFullDiskBytes) {
    return RecoveryIssue{std::string(kDiskFull), std::string(kDiskFullMessage)};
  }
  return std::nullopt;
}

// The store as it is on a disk that takes no writes: the catalog read, the
// library left to the read-only operations, nothing created or written.
Result<Computed> read_only_status(const std::filesystem::path& root, RecoveryIssue issue) {
  const auto catalog_file = catalog_path(root);
  auto catalog = open_database_read_only(catalog_file);
  if (!catalog) return std::unexpected(catalog.error());
  auto version = catalog->query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(db_error(version.error()));
  // The version decides three ways. If current were 5, a catalog at 4 would be refused, as it
  // cannot be migrated here; one at 5 would be read with its flag; one at 6 would be read without
  // it.
  const int current = current_schema_version(DatabaseKind::Catalog);
  // An empty or development catalog holds nothing to show.
  if (*version < current) return std::unexpected(commands::storage_init_error("no catalog to read"));
  // A newer catalog's flag is not ours to read.
  const bool newer = *version > current;
  bool flag = false;
  if (!newer) {
    auto running = read_session_running(*catalog);
    if (!running) return std::unexpected(running.error());
    flag = *running;
  }
  auto profile = read_current_profile(*catalog);
  if (!profile) return std::unexpected(profile.error());
  // The paths are computed only to learn whether the profile id is usable; the result is dropped.
  if (auto paths = profile_paths(root, profile->id); !paths) return std::unexpected(paths.error());
  Computed computed;
  computed.catalog_writable = false;
  computed.status.current_profile = std::move(*profile);
  computed.status.storage_mode = StorageMode::kReadOnly;
  computed.status.recovery_issue = std::move(issue);
  computed.status.recovery = zero_recovery(flag);
  return computed;
}

// The book ids a query answers in its first column, NULLs skipped.
Result<std::unordered_set<std::string>> book_ids(Connection& library, std::string_view sql) {
  auto statement = library.prepare(sql);
  if (!statement) return std::unexpected(db_error(statement.error()));
  std::unordered_set<std::string> ids;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return ids;
    auto id = statement->optional_text(0);
    if (!id) return std::unexpected(db_error(id.error()));
    if (*id) ids.insert(std::move(**id));
  }
}

// The covers a deletion left behind when it could not move them: entries of
// covers/ named "<id>" or "<id>.<ext>" for a deleted book without a live one.
// Covers of ids the library does not know stay, whatever they are.
Result<void> sweep_deleted_covers(Connection& library, const ProfilePaths& paths,
                                  const std::unordered_set<std::string>& live) {
  auto deleted = book_ids(library, "SELECT local_book_id FROM books WHERE deleted_at IS NOT NULL");
  if (!deleted) return std::unexpected(deleted.error());
  // An id can appear in a deleted row and in a live one. The live row wins, and its cover stays.
  std::erase_if(*deleted, [&](const std::string& id) { return live.contains(id); });
  if (deleted->empty()) return {};
  auto covers = OpenDirectory::open(paths.covers);
  if (!covers) {
    if (covers.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(commands::file_operation_error(covers.error()));
  }
  auto entries = covers->entries();
  if (!entries) return std::unexpected(commands::file_operation_error(entries.error()));
  std::filesystem::path entry;
  for (const auto& cover : *entries) {
    const std::string_view name = cover.name;
    const auto dot = name.find('.');
    // Without a dot, find answers npos and substr takes the whole name, so "<id>" and "<id>.jpg"
    // both give "<id>". A name with a second dot, such as "<id>.a.jpg", is skipped below.
    const std::string_view id = name.substr(0, dot);
    if (!deleted->contains(std::string(id))) continue;
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) continue;
    // The trash folder is made at the first cover to move, so a sweep that finds nothing leaves no
    // empty folder. Later covers of the same sweep share it. The parent paths.trash must exist, as
    // create_directory makes one level only.
    if (entry.empty()) {
      auto uuid = new_uuid_v4();
      if (!uuid) return std::unexpected(uuid.error());
      entry = paths.trash / ("orphan-" + *uuid);
      std::error_code error;
      std::filesystem::create_directory(entry, error);
      if (error) return std::unexpected(commands::file_operation_error(error));
    }
    if (auto moved = covers->move_to(cover.name, entry / cover.name); !moved) {
      return std::unexpected(commands::file_operation_error(moved.error()));
    }
  }
  return {};
}

}  // namespace

// ---- Steps ----

Result<void> ensure_catalog_rows(Connection& catalog) {
  {
    auto statement = catalog.prepare("SELECT current_profile_id FROM catalog_state WHERE singleton = 1");
    if (!statement) return std::unexpected(db_error(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    // An existing state row ends the work, so calling this at every start keeps the profile and
    // device ids unchanged.
    if (*row) return {};
  }
  // The time and both ids are obtained before the transaction begins, so a failure here leaves
  // nothing to undo.
  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  auto profile_id = new_uuid_v4();
  if (!profile_id) return std::unexpected(profile_id.error());
  auto device_id = new_uuid_v4();
  if (!device_id) return std::unexpected(device_id.error());

  // Both rows are committed together. The test above looks at catalog_state alone, so that row
  // must not appear without the profile it names.
  auto transaction = Transaction::begin(catalog);
  if (!transaction) return std::unexpected(db_error(transaction.error()));
  {
    auto insert = catalog.prepare(
        "INSERT INTO profiles (id, kind, account_id, display_name, created_at, updated_at, last_activated_at) "
        "VALUES (?1, 'anonymous', NULL, NULL, ?2, ?2, ?2)",
        *profile_id, *now);
    if (!insert) return std::unexpected(db_error(insert.error()));
    if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
  }
  {
    auto insert = catalog.prepare(
        "INSERT INTO catalog_state (singleton, current_profile_id, device_id, updated_at) VALUES (1, ?1, ?2, ?3)",
        *profile_id, *device_id, *now);
    if (!insert) return std::unexpected(db_error(insert.error()));
    if (auto done = insert->run(); !done) return std::unexpected(db_error(done.error()));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(db_error(committed.error()));
  return {};
}

Result<bool> read_session_running(Connection& catalog) {
  auto statement = catalog.prepare("SELECT value_json FROM app_settings WHERE key = 'runtime.sessionRunning'");
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  // A missing row, as in a new catalog, means that no session was left running.
  if (!*row) return false;
  auto text = statement->text(0);
  if (!text) return false;  // not a text, so not a JSON boolean either
  // Parsing with exceptions turned off gives a discarded value for broken text, which is not a
  // boolean. Only the JSON value true answers true; "1" or a quoted "true" reads as false.
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_boolean() && value.get<bool>();
}

Result<void> write_session_running(Connection& catalog, bool running) {
  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  // Inserts the row the first time and overwrites it afterwards. The stored text is a bare JSON
  // boolean, the form read_session_running accepts.
  auto statement = catalog.prepare(
      "INSERT INTO app_settings (key, value_json, updated_at) "
      "VALUES ('runtime.sessionRunning', ?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, "
      "updated_at = excluded.updated_at",
      running ? "true" : "false", *now);
  if (!statement) return std::unexpected(db_error(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
  return {};
}

Result<bool> check_library_integrity(Connection& library) {
  // The argument 1 stops the check at the first problem, which is enough for a yes or no. An
  // intact database answers one row with "ok"; other text gives false. A check that cannot run is
  // an error instead, and compute_status treats the two differently.
  auto statement = library.prepare("PRAGMA quick_check(1)");
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::unexpected(commands::storage_init_error("quick_check returned no rows"));
  auto text = statement->text(0);
  if (!text) return std::unexpected(db_error(text.error()));
  return *text == "ok";
}

Result<RecoveryStatus> recover_file_transfers(const std::filesystem::path& tmp, Connection& library,
                                              RecoveryStatus recovery) {
  auto now = now_millis();
  if (!now) return std::unexpected(now.error());
  {
    // Both states stand for work in progress, which does not survive a restart. Clearing
    // next_attempt_at drops any waiting time along with them.
    auto reset = library.prepare(
        "UPDATE file_transfers SET status = 'pending', next_attempt_at = NULL, updated_at = ?1 "
        "WHERE status IN ('transferring', 'binding')",
        *now);
    if (!reset) return std::unexpected(db_error(reset.error()));
    if (auto done = reset->run(); !done) return std::unexpected(db_error(done.error()));
  }
  // Counts the rows that are not complete, not just those reset above: one reset, two already
  // pending and four complete give 3.
  auto unfinished = library.query_int64("SELECT count(*) FROM file_transfers WHERE status != 'complete'");
  if (!unfinished) return std::unexpected(db_error(unfinished.error()));
  recovery.resumable_transfers = *unfinished > 0 ? static_cast<std::uint64_t>(*unfinished) : 0;

  // Housekeeping: what could not be swept now is swept at the next start.
  if (auto swept = sweep_tmp(tmp, library, recovery); !swept) {
    log_housekeeping_failure("storage.tmp_sweep_failed", swept.error());
  }
  return recovery;
}

Result<void> sweep_orphan_books(const ProfilePaths& paths) {
  std::error_code fs_error;
  // Without the library file there are no live ids, and each book folder would look like an
  // orphan. A failing exists call also answers false, so a doubtful state moves nothing.
  if (!std::filesystem::exists(paths.books, fs_error) || !std::filesystem::exists(paths.library_db, fs_error)) {
    return {};
  }
  auto library = open_database_read_write(paths.library_db);
  if (!library) return std::unexpected(library.error());
  auto books = OpenDirectory::open(paths.books);
  if (!books) return std::unexpected(commands::file_operation_error(books.error()));
  // The folders are listed before the live ids are read. A book added between the two steps is
  // then missing from the list and cannot be taken for an orphan.
  auto entries = books->entries();
  if (!entries) return std::unexpected(commands::file_operation_error(entries.error()));

  // One pass over the live ids instead of one lookup per directory: the same
  // byte-exact match as "local_book_id = ?1 AND deleted_at IS NULL".
  auto live = book_ids(*library, "SELECT local_book_id FROM books WHERE deleted_at IS NULL");
  if (!live) return std::unexpected(live.error());
  for (const auto& entry : *entries) {
    // Links and plain files in books stay where they are, even when their names match no live
    // book.
    if (entry.type != EntryType::Directory) continue;
    if (live->contains(base::to_valid_utf8(entry.name))) continue;
    auto name = new_uuid_v4();
    if (!name) return std::unexpected(name.error());
    // Moved to the trash and not deleted. The new UUID keeps the target from meeting an earlier
    // orphan. The first failed move ends the sweep, including the covers; earlier moves stand.
    if (auto moved = books->move_to(entry.name, paths.trash / ("orphan-" + *name)); !moved) {
      return std::unexpected(commands::file_operation_error(moved.error()));
    }
  }
  return sweep_deleted_covers(*library, paths, *live);
}

Result<CheckedConnection> open_database_checked(const std::filesystem::path& path, DatabaseKind kind) {
  // CREATE makes a missing file, whose user_version is 0 and so not newer. NOMUTEX leaves out
  // SQLite's own locking of the connection, so two threads must not use it at the same time.
  auto connection = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::unexpected(db_error(connection.error()));
  // Set before the other statements, so that they wait up to 5000 milliseconds for a lock held by
  // another connection.
  if (auto done = connection->busy_timeout(5000); !done) return std::unexpected(db_error(done.error()));
  // SQLite keeps this setting per connection, so each opening has to repeat it.
  if (auto done = connection->exec("PRAGMA foreign_keys = 1"); !done) return std::unexpected(db_error(done.error()));
  auto version = connection->query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(db_error(version.error()));
  CheckedConnection checked{std::move(*connection), *version > current_schema_version(kind)};
  // Switching to WAL changes the database file itself, so a newer database is left as it is. With
  // WAL, synchronous = FULL syncs the log at each commit.
  if (!checked.newer) {
    if (auto done = checked.connection.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"); !done) {
      return std::unexpected(db_error(done.error()));
    }
  }
  return checked;
}

Result<void> checkpoint(Connection& connection) {
  // FULL waits for writers and for readers of older snapshots, then copies the log into the
  // database file and syncs it.
  if (auto done = connection.exec("PRAGMA wal_checkpoint(FULL);"); !done) return std::unexpected(db_error(done.error()));
  return {};
}

// ---- The initialisation ----

Result<OpenedStore> open_store(StorageState& state) {
  // The lambda bounds the lifetime of the guard: the lock is released when it returns, so
  // status_read below runs without it.
  auto opened = [&]() -> Result<OpenedStore> {
    auto guard = state.lock();
    if (!guard) return std::unexpected(guard.error());
    // The first stored result serves later calls. As the computation happens under the lock, a
    // second caller waits and then finds it here instead of running recovery twice.
    if (const auto& stored = guard->status()) return OpenedStore{*stored, guard->catalog_writable()};
    auto computed = compute_status(state.root());
    if (!computed) {
      // What is stored stays readable; the next start tries to write again.
      auto cause = unwritable_cause(state.root());
      // With no cause in the disk, the error goes out and nothing is stored, so the next call
      // starts the computation again.
      if (!cause) return std::unexpected(computed.error());
      auto read_only = read_only_status(state.root(), *cause);
      // The error of the first attempt is returned, not that of the read-only one, because it
      // tells why the normal start failed.
      if (!read_only) return std::unexpected(computed.error());
      diagnostics::log_event(LogLevel::warn, "storage", "storage.read_only", std::nullopt,
                             nlohmann::json{{"errorCode", computed.error().code},
                                            {"message", computed.error().message},
                                            {"recoveryIssue", read_only->status.recovery_issue->code}});
      computed = std::move(read_only);
    }
    // Stored before the next line moves the status out.
    guard->store(computed->status, computed->catalog_writable);
    return OpenedStore{std::move(computed->status), computed->catalog_writable};
  }();
  if (opened) state.status_read();
  return opened;
}

Result<StorageAccess> current_access(StorageState& state) {
  // Succeeds for a read-only store as well, so a caller that wants to write must look at
  // storage_mode in the result.
  auto status = initialize_storage(state);
  if (!status) return std::unexpected(status.error());
  auto paths = profile_paths(state, status->current_profile.id);
  if (!paths) return std::unexpected(paths.error());
  return StorageAccess{std::move(*status), std::move(*paths)};
}

std::optional<std::uint64_t> available_bytes(const std::filesystem::path& root) {
  struct statvfs disk {};
  if (::statvfs(root.c_str(), &disk) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. The cast comes first so that the product is formed in 64 bits.
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

Result<StorageStatus> initialize_storage(StorageState& state) {
  auto opened = open_store(state);
  if (!opened) return std::unexpected(opened.error());
  // Passes on the status alone; callers that need to know whether the catalog takes writes use
  // open_store.
  return std::move(opened->status);
}

}  // namespace folivox::storage
