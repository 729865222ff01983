// A thin owner layer over SQLite: a connection, a prepared statement and a
// transaction that rolls back unless committed.
//
// Contract:
//  - Every failure is a SqliteError carrying the engine's result code and its
//    own description of the failure (sqlite3_errmsg, or sqlite3_errstr where
//    no connection is at hand). Nothing here throws.
//  - A Connection closes its handle when it goes out of scope, a Statement
//    finalises itself. A Statement must not outlive its Connection.
//  - Connections are opened without SQLite's per-connection mutex by the
//    storage code, so a Connection is used only on the thread that opened it.
//  - Typed reads check the stored type: reading text from an INTEGER column,
//    or an integer from a REAL or TEXT one, fails instead of converting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace folivox::storage {

struct SqliteError {
  int code = 0;
  std::string message;
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

class Statement;

class Connection {
 public:
  // flags are sqlite3_open_v2 flags.
  static SqliteResult<Connection> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  SqliteResult<void> busy_timeout(int milliseconds);
  // Runs one or more statements that return no rows of interest.
  SqliteResult<void> exec(std::string_view sql);
  SqliteResult<Statement> prepare(std::string_view sql);
  // Prepares the statement with the values bound to ?1, ?2, ... in order.
  template <typename... Values>
  SqliteResult<Statement> prepare(std::string_view sql, const Values&... values);
  // Runs a statement whose first row holds one integer (PRAGMA user_version).
  SqliteResult<std::int64_t> query_int64(std::string_view sql);
  // Runs a statement whose first row holds one text; a NULL or missing row is
  // none.
  SqliteResult<std::optional<std::string>> query_text(std::string_view sql);

  std::int64_t changes() const;
  // The engine's description of the last failure on this connection.
  SqliteError last_error() const;

  // Closes now; a failure (unfinalised statements) is reported, and the
  // handle is still released.
  SqliteResult<void> close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  SqliteResult<void> bind(int index, std::int64_t value);
  SqliteResult<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  SqliteResult<void> bind(int index, std::string_view value);
  SqliteResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  SqliteResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  SqliteResult<void> bind(int index, std::optional<std::int64_t> value);
  SqliteResult<void> bind(int index, const std::optional<std::string>& value);
  SqliteResult<void> bind_null(int index);
  // Binds the values to ?1, ?2, ... in order; stops at the first failure.
  template <typename... Values>
  SqliteResult<void> bind_all(const Values&... values) {
    SqliteResult<void> bound;
    int index = 0;
    (void)(... && (bound = bind(++index, values)).has_value());
    return bound;
  }

  // true: a row is ready; false: the statement is done.
  SqliteResult<bool> step();
  // Steps until done, ignoring rows.
  SqliteResult<void> run();
  SqliteResult<void> reset();

  // Columns are numbered from 0 and valid after step() answered true.
  int column_count() const;
  ColumnType column_type(int column) const;
  SqliteResult<std::string> text(int column) const;
  SqliteResult<std::optional<std::string>> optional_text(int column) const;
  SqliteResult<std::int64_t> int64(int column) const;
  SqliteResult<std::optional<std::int64_t>> optional_int64(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteResult<void> check_bind(int rc) const;
  SqliteError column_type_error(int column, std::string_view wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN on construction through begin(); rolls back in the destructor unless
// commit() succeeded.
class Transaction {
 public:
  static SqliteResult<Transaction> begin(Connection& connection, std::string_view begin_sql = "BEGIN DEFERRED");

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  SqliteResult<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
};

template <typename... Values>
SqliteResult<Statement> Connection::prepare(std::string_view sql, const Values&... values) {
  auto statement = prepare(sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(values...); !bound) return std::unexpected(bound.error());
  return statement;
}

}  // namespace folivox::storage
