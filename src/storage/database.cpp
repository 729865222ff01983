/*
 * Opens SQLite files in three ways (reading only, reading and writing, or creating and checking
 * the schema) and turns profile rows into values. Each opening sets the lock wait before its first
 * statement, and the schema check reads the stored version before it changes any setting. SQLite
 * failures travel as SqliteError inside the helpers and become NativeError at the public
 * functions. The profile readers share one row mapper, which relies on a fixed column order.
 */
#include <sqlite3.h>

#include <system_error>

#include "storage/schema.h"
#include "storage/storage.h"

namespace folivox::storage {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Runs a PRAGMA that may answer a row (journal_mode does) and drops the row.
SqliteResult<void> pragma(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->run();
}

// Foreign key enforcement and the synchronous level belong to the connection and must be set on
// each open, while WAL mode is recorded in the file. FULL syncs the log at each commit, so a
// committed transaction survives a power loss.
SqliteResult<void> working_settings(Connection& connection) {
  if (auto done = pragma(connection, "PRAGMA foreign_keys = 1"); !done) return done;
  if (auto done = pragma(connection, "PRAGMA journal_mode = WAL"); !done) return done;
  return pragma(connection, "PRAGMA synchronous = FULL");
}

}  // namespace

// Keeps only the engine's text; the SQLite result code does not reach the caller.
NativeError db_error(const SqliteError& error) { return commands::storage_init_error(error.message); }

namespace {

// A path as the path of a file: URI, every byte but the unreserved ones escaped.
std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Read as unsigned so that bytes above 0x7F give a table index from 0 to 15 after the shift:
  // 0xC3 becomes %C3. With a signed char the index would be negative.
  for (const unsigned char c : path.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // A space (0x20) becomes %20 and a question mark (0x3F) becomes %3F, so a character in a
      // folder name cannot start the query part early.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

// Opens and reads the header, which in WAL mode needs the shared-memory file.
SqliteResult<Connection> open_reading(const std::filesystem::path& name, int flags) {
  auto connection = Connection::open(name, flags | SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!connection) return connection;
  if (auto done = connection->busy_timeout(kBusyTimeoutMs); !done) return std::unexpected(done.error());
  // SQLite opens files lazily, so a file it cannot use is often noticed only at the first read.
  // Forcing that read here lets the caller move on to its next way of opening.
  if (auto read = connection->query_int64("PRAGMA user_version"); !read) return std::unexpected(read.error());
  return connection;
}

bool has_log_frames(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(path.string() + "-wal"), error);
  // A missing log sets the error code instead of throwing and counts as no frames, just like an
  // empty one.
  return !error && size > 0;
}

}  // namespace

Result<Connection> open_database_read_only(const std::filesystem::path& path) {
  // Without the create flag a missing file fails here and in the fallbacks, and is not created.
  auto connection = open_reading(path, 0);
  // A full disk leaves no room for the shared-memory file and a read-only
  // folder cannot hold one: the log is then read into private memory, and a
  // database without a log is read as it is.
  if (!connection) connection = open_reading(file_uri(path, "mode=ro&readonly_shm=1"), SQLITE_OPEN_URI);
  // An immutable open ignores the log and takes no locks. With frames present it would silently
  // miss committed changes, so the earlier error is returned instead.
  if (!connection && !has_log_frames(path)) {
    connection = open_reading(file_uri(path, "mode=ro&immutable=1"), SQLITE_OPEN_URI);
  }
  if (!connection) return std::unexpected(db_error(connection.error()));
  // The other working settings are left out because switching the journal mode can write to the
  // file.
  if (auto done = pragma(*connection, "PRAGMA foreign_keys = 1"); !done) return std::unexpected(db_error(done.error()));
  return std::move(*connection);
}

// Creates a missing file but not its folder, and neither checks the schema version nor builds
// tables; open_migrated_database does that.
Result<Connection> open_database_read_write(const std::filesystem::path& path) {
  auto connection = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::unexpected(db_error(connection.error()));
  // Before the first statement: its read waits out another connection's close.
  if (auto done = connection->busy_timeout(kBusyTimeoutMs); !done) return std::unexpected(db_error(done.error()));
  if (auto done = working_settings(*connection); !done) return std::unexpected(db_error(done.error()));
  return std::move(*connection);
}

// Returns true if the file has a newer schema and false if it is ready for use; no connection is
// handed out. With a current version of 4, a stored 5 gives true, 4 is reused, 0 gets the schema,
// and 3 or -1 is refused.
Result<bool> open_migrated_database(const std::filesystem::path& path, DatabaseKind kind) {
  std::error_code fs_error;
  std::filesystem::create_directories(path.parent_path(), fs_error);
  if (fs_error) return std::unexpected(commands::file_operation_error(fs_error));

  auto connection = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) return std::unexpected(db_error(connection.error()));
  if (auto done = connection->busy_timeout(kBusyTimeoutMs); !done) return std::unexpected(db_error(done.error()));
  // Read before working_settings, because switching to WAL rewrites the header of a file that may
  // have to stay untouched.
  auto version = connection->query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(db_error(version.error()));

  const int current = current_schema_version(kind);
  if (*version > current) return true;  // a newer program's file: leave it exactly as it is
  if (*version != 0 && *version != current) {
    return std::unexpected(commands::native_error(kUnsupportedSchemaVersion, kDevelopmentDatabaseMessage));
  }
  if (auto done = working_settings(*connection); !done) return std::unexpected(db_error(done.error()));
  // Zero is what a new file reports, but also a foreign file that never set a version. There the
  // batch can collide with existing tables, which is reported as a failed migration.
  if (*version == 0) {
    if (auto created = apply_schema(*connection, schema_batch(kind), current); !created) {
      return std::unexpected(commands::native_error(kMigrationFailed, created.error().message));
    }
  }
  // Closed explicitly so that a failure to close reaches the caller.
  if (auto closed = connection->close(); !closed) return std::unexpected(db_error(closed.error()));
  return false;
}

// ---- Profile rows ----

SqliteResult<Profile> map_profile_row(const Statement& row) {
  // Columns are taken by position: id, kind, account id, display name, then the created, updated
  // and last activated times. Queries that feed this mapper must keep that order. The first column
  // that fails ends the mapping, so no half-filled profile is returned.
  Profile profile;
  auto kind = row.text(1);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "account") {
    profile.kind = ProfileKind::kAccount;
  } else if (*kind == "anonymous") {
    profile.kind = ProfileKind::kAnonymous;
  } else {
    // Uses the same error type as a column of the wrong type, so callers treat both as one bad
    // row.
    return std::unexpected(SqliteError{SQLITE_MISMATCH, "Invalid query: unknown profile kind"});
  }
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  profile.id = std::move(*id);
  auto account_id = row.optional_text(2);
  if (!account_id) return std::unexpected(account_id.error());
  profile.account_id = std::move(*account_id);
  auto display_name = row.optional_text(3);
  if (!display_name) return std::unexpected(display_name.error());
  profile.display_name = std::move(*display_name);
  auto created_at = row.int64(4);
  if (!created_at) return std::unexpected(created_at.error());
  auto updated_at = row.int64(5);
  if (!updated_at) return std::unexpected(updated_at.error());
  auto last_activated_at = row.int64(6);
  if (!last_activated_at) return std::unexpected(last_activated_at.error());
  profile.created_at = *created_at;
  profile.updated_at = *updated_at;
  profile.last_activated_at = *last_activated_at;
  return profile;
}

Result<Profile> find_profile(Connection& catalog, std::string_view profile_id) {
  std::string sql(kProfileColumns);
  sql += " FROM profiles WHERE id = ?1";
  auto statement = catalog.prepare(sql, profile_id);
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  // A step without a row is a normal answer, so it gets its own code, apart from engine failures.
  if (!*row) return std::unexpected(commands::native_error(kProfileNotFound, kProfileNotFoundMessage));
  auto profile = map_profile_row(*statement);
  if (!profile) return std::unexpected(db_error(profile.error()));
  return std::move(*profile);
}

Result<Profile> read_current_profile(Connection& catalog) {
  // Engine errors, a missing state row and an unreadable profile all give this one answer, without
  // the engine's text. The inner join also yields no row if the state names a profile that does
  // not exist.
  auto unavailable = [] {
    return std::unexpected(commands::native_error(commands::kStorageInitFailed, kCurrentProfileUnavailableMessage));
  };
  auto statement = catalog.prepare(
      "SELECT p.id, p.kind, p.account_id, p.display_name, p.created_at, p.updated_at, p.last_activated_at "
      "FROM profiles p JOIN catalog_state s ON s.current_profile_id = p.id "
      "WHERE s.singleton = 1");
  if (!statement) return unavailable();
  auto row = statement->step();
  if (!row || !*row) return unavailable();
  auto profile = map_profile_row(*statement);
  if (!profile) return unavailable();
  return std::move(*profile);
}

}  // namespace folivox::storage
