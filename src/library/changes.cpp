/*
 * Changes a book's row and, where needed, moves its files to match. The operations share a path:
 * storage guard, id check, current time, a read-write connection, then an UPDATE limited to rows
 * that are not deleted. Deletion writes the row first and treats file moves as best effort.
 * Dropping the local copy moves the directory first and puts it back if the row cannot be updated.
 */
#include <string>

#include "base/text.h"
#include "diagnostics/diagnostics.h"
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

using storage::Connection;

// Values bind by position to ?1, ?2 and so on, whatever order the SQL uses them in: rename_book
// passes id, title, time although the title comes first in its text. An UPDATE that matches no row
// still succeeds here, so callers that need a row look at changes() afterwards.
template <typename... Values>
Result<void> run_update(Connection& library, std::string_view sql, const Values&... values) {
  auto statement = library.prepare(sql, values...);
  if (!statement) return std::unexpected(db_error(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
  return {};
}

// The writing operations' common start: both guards and the id, then the
// time and a read-write connection to the library the guards saw.
struct Writer {
  storage::ProfilePaths paths;
  std::int64_t now = 0;
  Connection library;
};

// The storage guard runs before the id check, so in read-only mode even a malformed id reports the
// storage error.
Result<storage::StorageAccess> writable_and_valid(storage::StorageState& state, std::string_view id) {
  auto access = storage::require_writable_storage(state);
  if (!access) return access;
  if (auto valid = check_book_id(id); !valid) return std::unexpected(valid.error());
  return access;
}

Result<Writer> open_writer(storage::StorageAccess access) {
  auto now = storage::now_millis();
  if (!now) return std::unexpected(now.error());
  auto library = storage::open_database_read_write(access.paths.library_db);
  if (!library) return std::unexpected(library.error());
  // The paths are moved out last, because opening the database above still needs them.
  return Writer{std::move(access.paths), *now, std::move(*library)};
}

// trash_name("deleted-", "abc", 1700) gives "deleted-abc-1700". The time keeps apart entries of
// the same book that were made at different milliseconds.
std::string trash_name(std::string_view prefix, std::string_view id, std::int64_t now) {
  std::string name(prefix);
  name += id;
  name += '-';
  name += std::to_string(now);
  return name;
}

// Moved, not deleted: the files stay recoverable from the trash. Covers that
// fail to move go back; a managed entry already moved stays in the trash.
Result<void> move_deleted_book_files(const storage::ProfilePaths& paths, std::string_view id, std::int64_t now,
                                     const Renamer& rename) {
  const auto entry = paths.trash / trash_name("deleted-", id, now);
  std::error_code error;
  // The entry has to exist before the covers move, since a rename does not create its target
  // directory. It is made even when the book turns out to have no files.
  std::filesystem::create_directories(entry, error);
  if (error) return std::unexpected(commands::file_operation_error(error));
  // A book without a managed entry yields false here, not an error, and its covers are still
  // moved.
  auto moved = move_path_if_present(paths.books / std::string(id), entry / "book", rename);
  if (!moved) return std::unexpected(moved.error());
  // Covers keep their own names beside "book" in the entry.
  auto covers = move_book_covers(paths.covers, id, entry, rename);
  if (!covers) return std::unexpected(covers.error());
  return {};
}

}  // namespace

Result<BookItem> rename_book(storage::StorageState& state, std::string_view local_book_id, std::string_view title) {
  auto access = writable_and_valid(state, local_book_id);
  if (!access) return std::unexpected(access.error());
  // The limits apply to the trimmed text, which is also what gets stored, so white space around a
  // title does not count towards its length.
  const std::string_view trimmed = storage::trim_white_space(title);
  const std::size_t characters = count_characters(trimmed);
  if (characters == 0 || characters > kMaxTitleCharacters || base::has_hidden_character(trimmed)) {
    return std::unexpected(commands::native_error(kBookTitleInvalid, kBookTitleInvalidMessage));
  }
  // Opened after the title check, so an invalid title costs no database connection.
  auto writer = open_writer(std::move(*access));
  if (!writer) return std::unexpected(writer.error());
  {
    // The early returns in this block leave without a commit, so an update that hit no row or
    // failed to commit is not kept.
    auto transaction = storage::Transaction::begin(writer->library, "BEGIN");
    if (!transaction) return std::unexpected(db_error(transaction.error()));
    if (auto updated = run_update(writer->library,
                                  "UPDATE books SET title = ?2, modified_at = ?3 "
                                  "WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                  local_book_id, trimmed, writer->now);
        !updated) {
      return std::unexpected(updated.error());
    }
    // No changed row means that there is no live book with this id; a deleted one is excluded by
    // the WHERE clause.
    if (auto one = check_book_updated(writer->library.changes()); !one) return std::unexpected(one.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(db_error(committed.error()));
  }
  // Read back on the same connection once the transaction's scope has ended, so the caller gets
  // the stored title and time.
  return read_book_on(writer->library, writer->paths, local_book_id);
}

Result<BookItem> mark_book_opened(storage::StorageState& state, std::string_view local_book_id) {
  auto access = writable_and_valid(state, local_book_id);
  if (!access) return std::unexpected(access.error());
  auto writer = open_writer(std::move(*access));
  if (!writer) return std::unexpected(writer.error());
  // modified_at is left alone: opening a book is not an edit of it.
  if (auto updated = run_update(writer->library,
                                "UPDATE books SET last_opened_at = ?2 WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, writer->now);
      !updated) {
    return std::unexpected(updated.error());
  }
  if (auto one = check_book_updated(writer->library.changes()); !one) return std::unexpected(one.error());
  return read_book_on(writer->library, writer->paths, local_book_id);
}

// Soft deletion with the rename passed in; delete_book supplies the real one. Success means that
// the row is marked deleted, not that all of the files have moved.
Result<void> delete_book_with(storage::StorageState& state, std::string_view local_book_id, const Renamer& rename) {
  auto access = writable_and_valid(state, local_book_id);
  if (!access) return std::unexpected(access.error());
  auto writer = open_writer(std::move(*access));
  if (!writer) return std::unexpected(writer.error());
  // One clock reading goes into both columns and into the name of the trash entry, so a row can be
  // matched with its files.
  if (auto updated = run_update(writer->library,
                                "UPDATE books SET deleted_at = ?2, modified_at = ?2 "
                                "WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, writer->now);
      !updated) {
    return std::unexpected(updated.error());
  }
  if (auto one = check_book_updated(writer->library.changes()); !one) return std::unexpected(one.error());

  // The row is deleted before any file moves: an interruption leaves the
  // files of a deleted book, which the next start's orphan sweep moves, and
  // never a live book whose files sit in the trash.
  if (auto moved = move_deleted_book_files(writer->paths, local_book_id, writer->now, rename); !moved) {
    diagnostics::log_event(diagnostics::LogLevel::warn, "library", "library.trash_move_failed", std::nullopt,
                           nlohmann::json{{"errorCode", moved.error().code}, {"message", moved.error().message}});
  }
  return {};
}

Result<void> delete_book(storage::StorageState& state, std::string_view local_book_id) {
  return delete_book_with(state, local_book_id, system_rename);
}

// Drops the local files of a book that has a remote copy. The row stays live and the covers stay
// where they are.
Result<BookItem> delete_local_book_copy(storage::StorageState& state, std::string_view local_book_id) {
  auto access = writable_and_valid(state, local_book_id);
  if (!access) return std::unexpected(access.error());
  // A reference into access, which therefore must not be moved from in this function.
  const auto& paths = access->paths;
  auto library = storage::open_database_read_write(paths.library_db);
  if (!library) return std::unexpected(library.error());
  {
    // The inner scope ends this SELECT before the files move and the row is updated.
    auto statement = library->prepare(
        "SELECT remote_book_id FROM books WHERE local_book_id = ?1 AND deleted_at IS NULL", local_book_id);
    if (!statement) return std::unexpected(db_error(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    // The column is looked at only when there is a row. An unknown id and a book without a remote
    // id both end in the same error.
    const bool remote = *row && statement->column_type(0) != storage::ColumnType::Null;
    if (!remote) return std::unexpected(commands::native_error(kBookNotSynced, kBookNotSyncedMessage));
  }

  auto now = storage::now_millis();
  if (!now) return std::unexpected(now.error());
  const auto managed = paths.books / std::string(local_book_id);
  const auto target = paths.trash / trash_name("local-copy-", local_book_id, *now);
  // The files move before the row changes, so every failure after this point has to move them
  // back.
  auto moved = move_path_if_present(managed, target);
  if (!moved) return std::unexpected(moved.error());

  // Read again after the move: the first time names the trash entry, this one becomes modified_at.
  auto later = storage::now_millis();
  if (!later) {
    // Without a local directory nothing was moved, and there is nothing to put back.
    if (*moved) (void)system_rename(target, managed);
    return std::unexpected(later.error());
  }
  if (auto updated = run_update(*library,
                                "UPDATE books SET file_relative_path = NULL, download_status = 'remote', "
                                "modified_at = ?2 WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, *later);
      !updated) {
    if (*moved) (void)system_rename(target, managed);
    return std::unexpected(updated.error());
  }
  return read_book_on(*library, paths, local_book_id);
}

}  // namespace folivox::library
