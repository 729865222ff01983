// The library tests' fixture: a fresh store with rows planted by SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"

namespace folivox::library::test {

using storage::test::exec;
using storage::test::query_int;
using storage::test::query_text;
using storage::test::read_file;
using storage::test::write_file;

// A book row; sha256 and md5 are derived from the id.
struct Book {
  std::string id;
  std::string title = "A title";
  std::optional<std::string> author = std::nullopt;
  // The sync status query calls a book with no remote id pending at best, so a test that wants
  // synced or cloudOnly has to set this.
  std::optional<std::string> remote_id = std::nullopt;
  std::optional<std::string> cover = std::nullopt;  // cover_relative_path
  std::string download_status = "local";
  std::string sync_policy = "auto";
  std::int64_t created_at = 1;
  std::int64_t modified_at = 1;
  std::optional<std::int64_t> last_opened_at = std::nullopt;
  // When set, the row stays in the table, but listings and reads skip it.
  std::optional<std::int64_t> deleted_at = std::nullopt;
};

// Writes an optional as an SQL literal: nullopt becomes the bare word NULL, other values a quoted
// string with each apostrophe doubled. O'Hara becomes 'O''Hara', so a quote inside a title can't
// end the literal early.
inline std::string sql_text(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string quoted = "'";
  for (char c : *value) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  return quoted + "'";
}

inline std::string sql_int(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("NULL");
}

// Drops the hyphens and doubles what remains until it is long enough, then cuts it. A UUID leaves
// 32 digits, used as they are for md5 and twice over for the 64 of sha256. The id needs a
// character other than a hyphen, since doubling an empty string never reaches the length.
inline std::string digest_of(const std::string& id, std::size_t length) {
  std::string digest;
  for (char c : id) {
    if (c != '-') digest.push_back(c);
  }
  while (digest.size() < length) digest += digest;
  return digest.substr(0, length);
}

class LibraryTest : public storage::test::StoreTest {
 protected:
  storage::ProfilePaths paths() { return current_paths(); }
  std::filesystem::path library_db() { return paths().library_db; }

  void add(const Book& book) {
    exec(library_db(),
         "INSERT INTO books (local_book_id, remote_book_id, title, author, format, original_extension, sha256, md5, "
         "byte_length, cover_relative_path, download_status, file_sync_policy, created_at, modified_at, "
         "last_opened_at, deleted_at) VALUES (" +
             sql_text(book.id) + ", " + sql_text(book.remote_id) + ", " + sql_text(book.title) + ", " +
             sql_text(book.author) + ", 'epub', 'epub', '" + digest_of(book.id, 64) + "', '" +
             digest_of(book.id, 32) + "', 10, " + sql_text(book.cover) + ", " + sql_text(book.download_status) +
             ", " + sql_text(book.sync_policy) + ", " + std::to_string(book.created_at) + ", " +
             std::to_string(book.modified_at) + ", " + sql_int(book.last_opened_at) + ", " +
             sql_int(book.deleted_at) + ")");
  }

  // The id and status go into the SQL unescaped, so they must hold no apostrophe. The counts are
  // passed on as given, which lets a test plant a negative count or more bytes done than the
  // total.
  void add_transfer(const std::string& id, std::string_view status, std::int64_t completed, std::int64_t total) {
    exec(library_db(),
         "INSERT INTO file_transfers (local_book_id, direction, status, completed_bytes, total_bytes, "
         "bind_idempotency_key, created_at, updated_at) VALUES ('" +
             id + "', 'upload', '" + std::string(status) + "', " + std::to_string(completed) + ", " +
             std::to_string(total) + ", 'k', 1, 1)");
  }

  // The sync status query finds a row through either entity_id or the dependency. Giving an
  // unrelated entity_id together with a dependency therefore exercises the second route alone.
  void add_outbox(const std::string& entity_id, std::optional<std::string> dependency, bool blocked,
                  const std::string& mutation_id) {
    exec(library_db(),
         "INSERT INTO sync_outbox (mutation_id, device_id, entity_type, entity_id, operation, modified_at, "
         "payload_json, created_at, dependency_local_book_id, blocked) VALUES ('" +
             mutation_id + "', '" + mutation_id + "', 'progress', '" + entity_id + "', 'upsert', 1, '{}', 1, " +
             sql_text(dependency) + ", " + (blocked ? "1" : "0") + ")");
  }

  // Plants a commit that fails: the first change of the given column makes
  // the transaction violate a deferred foreign key, reported only at COMMIT.
  void make_commit_fail(std::string_view column) {
    // The reference to 'missing' has no parent row, but the deferred check lets the UPDATE itself
    // succeed. SQLite checks foreign keys per connection, so the one doing the update must have
    // them switched on.
    exec(library_db(),
         "CREATE TABLE commit_guard_parent (id TEXT PRIMARY KEY);"
         "CREATE TABLE commit_guard (ref TEXT REFERENCES commit_guard_parent (id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER commit_guard_trigger AFTER UPDATE OF " +
             std::string(column) + " ON books BEGIN INSERT INTO commit_guard VALUES ('missing'); END;");
  }
};

}  // namespace folivox::library::test
