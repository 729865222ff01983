/*
 * Wraps SQLite's C handles in move-only owners and turns its result codes into SqliteError values.
 * A Connection opens the database and prepares Statements, which are bound, stepped and then read
 * by column. Statements keep the raw database pointer to fetch error text, so the connection's
 * handle has to stay open while they are in use. A Transaction instead keeps the address of the
 * Connection object, which therefore must neither move nor be destroyed before the Transaction is.
 * Moving from an owner nulls its pointers, and a null pointer makes the destructor do nothing.
 */
#include "storage/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <string>
#include <utility>

namespace folivox::storage {
namespace {

// Call this right after the failing call: another call on the same connection may replace the
// message. The code stored is the rc passed in, even when the text comes from the connection.
SqliteError error_of(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the last failure of this connection; when the
  // failure left no message behind, fall back to the code's own text.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    return SqliteError{rc, sqlite3_errmsg(db)};
  }
  return SqliteError{rc, sqlite3_errstr(rc)};
}

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "real";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "blob";
    case ColumnType::Null: return "null";
  }
  return "unknown";
}

}  // namespace

// ---- Connection ----

SqliteResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  if ((flags & SQLITE_OPEN_CREATE) != 0 && !path.empty() && path != ":memory:") {
    // SQLite would create the file under the umask (0644); its journal and
    // WAL files take the database file's mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close releases both.
    SqliteError error = db != nullptr ? SqliteError{rc, sqlite3_errmsg(db)} : SqliteError{rc, sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on, failures carry extended codes, such as 2067 for a unique violation instead of
  // plain 19. A caller that compares with a primary code must mask first: 2067 & 0xff is 19.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteResult<void> Connection::close() {
  if (db_ == nullptr) return {};
  // The member is cleared before the outcome is known, so the destructor cannot release the handle
  // a second time and is_open() is false even after a failure.
  sqlite3* db = std::exchange(db_, nullptr);
  // Unlike sqlite3_close_v2, this refuses with SQLITE_BUSY while statements remain, and leaves the
  // handle valid so that error_of can still read it.
  const int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) {
    SqliteError error = error_of(db, rc);
    sqlite3_close_v2(db);  // releases once the last statement is finalised
    return std::unexpected(std::move(error));
  }
  return {};
}

SqliteResult<void> Connection::busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec wants a terminated string; the copy is cheap next to the
  // statement's own work.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError error{rc, message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets the view be unterminated. The tail pointer is null, so of "A; B" just
  // A is compiled; exec is the way to run several statements.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  if (stmt == nullptr) {
    // Only white space or a comment: nothing to run.
    return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
  }
  return Statement(db_, stmt);
}

// A missing row is an error here, with code SQLITE_DONE, while a NULL in the first column fails as
// SQLITE_MISMATCH. Rows after the first are not stepped to.
SqliteResult<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(SqliteError{SQLITE_DONE, "query returned no rows"});
  return statement->int64(0);
}

SqliteResult<std::optional<std::string>> Connection::query_text(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return statement->optional_text(0);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

SqliteError Connection::last_error() const {
  // Asked about a null handle, SQLite would answer with an out-of-memory error, so a closed
  // connection gets its own text.
  if (db_ == nullptr) return SqliteError{SQLITE_MISUSE, "the database connection is closed"};
  return SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteResult<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqliteResult<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step().
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqliteResult<void> Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqliteResult<void> Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

SqliteResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

SqliteResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

SqliteResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

SqliteResult<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last step, so a failure here may be one that step()
  // already reported. Bound values survive the reset.
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

// Reading a NULL from column 0, named n, as an integer gives "Invalid column type null at index 0,
// name n (expected integer)".
SqliteError Statement::column_type_error(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  std::string message = "Invalid column type ";
  message += type_name(column_type(column));
  message += " at index ";
  message += std::to_string(column);
  message += ", name ";
  message += name != nullptr ? name : "?";
  message += " (expected ";
  message += wanted;
  message += ")";
  return SqliteError{SQLITE_MISMATCH, std::move(message)};
}

SqliteResult<std::string> Statement::text(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError{SQLITE_RANGE, "column index out of range"});
  }
  // The type is checked before the value is fetched, because fetching can convert the column and
  // change the type reported.
  if (column_type(column) != ColumnType::Text) return std::unexpected(column_type_error(column, "text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count is taken after the text call, so it measures the UTF-8 form just returned.
  // Using it keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, column);
  // The column is known to be text, so a null pointer means that memory ran out.
  if (data == nullptr) return std::unexpected(error_of(db_, SQLITE_NOMEM));
  return std::string(data, static_cast<std::size_t>(size));
}

SqliteResult<std::optional<std::string>> Statement::optional_text(int column) const {
  // An index out of range skips this branch, and text() then reports it as SQLITE_RANGE.
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null) {
    return std::optional<std::string>();
  }
  auto value = text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

SqliteResult<std::int64_t> Statement::int64(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError{SQLITE_RANGE, "column index out of range"});
  }
  if (column_type(column) != ColumnType::Integer) return std::unexpected(column_type_error(column, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqliteResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null) {
    return std::optional<std::int64_t>();
  }
  auto value = int64(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

// ---- Transaction ----

SqliteResult<Transaction> Transaction::begin(Connection& connection, std::string_view begin_sql) {
  // A Transaction exists only once this has succeeded, so a failed begin leaves nothing to roll
  // back.
  auto begun = connection.exec(begin_sql);
  if (!begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A closed connection has a null handle, which must not reach sqlite3_get_autocommit.
  if (connection_ == nullptr || !connection_->is_open()) return;
  // A failed statement may already have ended the transaction.
  if (sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)connection_->exec("ROLLBACK");
  }
}

SqliteResult<void> Transaction::commit() {
  if (connection_ == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "no transaction is open"});
  auto committed = connection_->exec("COMMIT");
  // connection_ stays set, so commit() can also be tried again, for example after SQLITE_BUSY.
  if (!committed) return committed;  // the destructor rolls back
  // Disarms the destructor; a second commit() now fails with SQLITE_MISUSE.
  connection_ = nullptr;
  return {};
}

}  // namespace folivox::storage
