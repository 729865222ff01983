// The steps of opening the store: first-run rows, the session flag, the
// integrity check and the housekeeping of a profile's files. Used by the
// initialisation and by profile activation.
//
// Contract:
//  - Database failures are STORAGE_INIT_FAILED with SQLite's text.
//  - recover_file_transfers resets interrupted transfers to 'pending', counts
//    the unfinished ones, then sweeps tmp: every entry except the part file of
//    an unfinished download is removed (links unlinked, never followed), and
//    entries named "<uuid>" plus an import suffix count as interrupted
//    imports. A failing sweep is logged as a warning and ends only the sweep;
//    the counts found so far are answered.
//  - sweep_orphan_books moves every real directory of books/ without a live
//    book row into trash/ as "orphan-<uuid>". Links and files stay. Covers
//    named "<id>" or "<id>.<ext>" of a deleted book without a live row go
//    together into one new trash/orphan-<uuid>/.
//  - open_catalog_checked opens the catalog read-write without changing a file
//    of a newer version: the working settings (WAL, synchronous, foreign
//    keys) are applied only when the file's version is not newer.
#pragma once

#include <filesystem>

#include "storage/storage.h"

namespace folivox::storage {

Result<void> ensure_catalog_rows(Connection& catalog);
Result<bool> read_session_running(Connection& catalog);
Result<void> write_session_running(Connection& catalog, bool running);
// true when "PRAGMA quick_check(1)" answers exactly "ok".
Result<bool> check_library_integrity(Connection& library);
Result<RecoveryStatus> recover_file_transfers(const std::filesystem::path& tmp, Connection& library,
                                              RecoveryStatus recovery);
Result<void> sweep_orphan_books(const ProfilePaths& paths);

struct CheckedConnection {
  Connection connection;
  bool newer = false;
};
Result<CheckedConnection> open_database_checked(const std::filesystem::path& path, DatabaseKind kind);

// "PRAGMA wal_checkpoint(FULL);" on an open connection.
Result<void> checkpoint(Connection& connection);

}  // namespace folivox::storage
