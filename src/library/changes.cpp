#include <string>

#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

using storage::Connection;

Result<void> run_update(Connection& library, std::string_view sql, std::string_view id,
                        const std::optional<std::string>& text, std::int64_t now, bool check_one_row) {
  auto statement = library.prepare(sql);
  if (!statement) return std::unexpected(db_error(statement.error()));
  if (auto b = statement->bind(1, id); !b) return std::unexpected(db_error(b.error()));
  if (text) {
    if (auto b = statement->bind(2, *text); !b) return std::unexpected(db_error(b.error()));
    if (auto b = statement->bind(3, now); !b) return std::unexpected(db_error(b.error()));
  } else {
    if (auto b = statement->bind(2, now); !b) return std::unexpected(db_error(b.error()));
  }
  if (auto done = statement->run(); !done) return std::unexpected(db_error(done.error()));
  if (check_one_row) return check_book_updated(library.changes());
  return {};
}

// The writing operations' common start: both guards, the id, the time and a
// read-write connection.
struct Writer {
  storage::ProfilePaths paths;
  std::int64_t now = 0;
  Connection library;
};

Result<void> writable_and_valid(storage::StorageState& state, std::string_view id) {
  if (auto writable = storage::require_writable_storage(state); !writable) return std::unexpected(writable.error());
  return check_book_id(id);
}

Result<Writer> open_writer(storage::StorageState& state) {
  auto paths = storage::require_library_ready(state);
  if (!paths) return std::unexpected(paths.error());
  auto now = storage::now_millis();
  if (!now) return std::unexpected(now.error());
  auto library = storage::open_database_read_write(paths->library_db);
  if (!library) return std::unexpected(library.error());
  return Writer{std::move(*paths), *now, std::move(*library)};
}

std::string trash_name(std::string_view prefix, std::string_view id, std::int64_t now) {
  std::string name(prefix);
  name += id;
  name += '-';
  name += std::to_string(now);
  return name;
}

}  // namespace

Result<BookItem> rename_book(storage::StorageState& state, std::string_view local_book_id, std::string_view title) {
  if (auto valid = writable_and_valid(state, local_book_id); !valid) return std::unexpected(valid.error());
  const std::string_view trimmed = storage::trim_white_space(title);
  const std::size_t characters = count_characters(trimmed);
  if (characters == 0 || characters > kMaxTitleCharacters) {
    return std::unexpected(commands::native_error(kBookTitleInvalid, kBookTitleInvalidMessage));
  }
  auto writer = open_writer(state);
  if (!writer) return std::unexpected(writer.error());
  {
    auto transaction = storage::Transaction::begin(writer->library, "BEGIN");
    if (!transaction) return std::unexpected(db_error(transaction.error()));
    if (auto updated = run_update(writer->library,
                                  "UPDATE books SET title = ?2, modified_at = ?3 "
                                  "WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                  local_book_id, std::string(trimmed), writer->now, true);
        !updated) {
      return std::unexpected(updated.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(db_error(committed.error()));
  }
  return read_library_book(state, local_book_id);
}

Result<BookItem> mark_book_opened(storage::StorageState& state, std::string_view local_book_id) {
  if (auto valid = writable_and_valid(state, local_book_id); !valid) return std::unexpected(valid.error());
  auto writer = open_writer(state);
  if (!writer) return std::unexpected(writer.error());
  if (auto updated = run_update(writer->library,
                                "UPDATE books SET last_opened_at = ?2 WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, std::nullopt, writer->now, true);
      !updated) {
    return std::unexpected(updated.error());
  }
  return read_library_book(state, local_book_id);
}

Result<void> delete_book_with(storage::StorageState& state, std::string_view local_book_id, const Renamer& rename) {
  if (auto valid = writable_and_valid(state, local_book_id); !valid) return std::unexpected(valid.error());
  auto writer = open_writer(state);
  if (!writer) return std::unexpected(writer.error());
  auto transaction = storage::Transaction::begin(writer->library, "BEGIN");
  if (!transaction) return std::unexpected(db_error(transaction.error()));
  if (auto updated = run_update(writer->library,
                                "UPDATE books SET deleted_at = ?2, modified_at = ?2 "
                                "WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, std::nullopt, writer->now, true);
      !updated) {
    return std::unexpected(updated.error());
  }

  // Moved, not deleted: the files stay recoverable from the trash. The
  // entry directory may stay behind, empty, when a later step fails.
  const auto entry = writer->paths.trash / trash_name("deleted-", local_book_id, writer->now);
  std::error_code error;
  std::filesystem::create_directories(entry, error);
  if (error) return std::unexpected(commands::file_operation_error(error));

  const auto managed = writer->paths.books / std::string(local_book_id);
  const auto managed_in_trash = entry / "book";
  auto moved = move_path_if_present(managed, managed_in_trash, rename);
  if (!moved) return std::unexpected(moved.error());
  const auto put_back_managed = [&] {
    if (*moved) (void)rename(managed_in_trash, managed);
  };

  auto covers = move_book_covers(writer->paths.covers, local_book_id, entry, rename);
  if (!covers) {
    put_back_managed();
    return std::unexpected(covers.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    put_back_managed();
    undo_moves(*covers, rename);
    return std::unexpected(db_error(committed.error()));
  }
  return {};
}

Result<void> delete_book(storage::StorageState& state, std::string_view local_book_id) {
  return delete_book_with(state, local_book_id, system_rename);
}

Result<BookItem> delete_local_book_copy(storage::StorageState& state, std::string_view local_book_id) {
  if (auto valid = writable_and_valid(state, local_book_id); !valid) return std::unexpected(valid.error());
  auto paths = storage::require_library_ready(state);
  if (!paths) return std::unexpected(paths.error());
  auto library = storage::open_database_read_write(paths->library_db);
  if (!library) return std::unexpected(library.error());
  {
    auto statement = library->prepare("SELECT remote_book_id FROM books WHERE local_book_id = ?1 AND deleted_at IS NULL");
    if (!statement) return std::unexpected(db_error(statement.error()));
    if (auto b = statement->bind(1, local_book_id); !b) return std::unexpected(db_error(b.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    const bool remote = *row && statement->column_type(0) != storage::ColumnType::Null;
    if (!remote) return std::unexpected(commands::native_error(kBookNotSynced, kBookNotSyncedMessage));
  }

  auto now = storage::now_millis();
  if (!now) return std::unexpected(now.error());
  const auto managed = paths->books / std::string(local_book_id);
  const auto target = paths->trash / trash_name("local-copy-", local_book_id, *now);
  auto moved = move_path_if_present(managed, target);
  if (!moved) return std::unexpected(moved.error());

  auto later = storage::now_millis();
  if (!later) {
    if (*moved) (void)system_rename(target, managed);
    return std::unexpected(later.error());
  }
  if (auto updated = run_update(*library,
                                "UPDATE books SET file_relative_path = NULL, download_status = 'remote', "
                                "modified_at = ?2 WHERE local_book_id = ?1 AND deleted_at IS NULL",
                                local_book_id, std::nullopt, *later, false);
      !updated) {
    if (*moved) (void)system_rename(target, managed);
    return std::unexpected(updated.error());
  }
  return read_library_book(state, local_book_id);
}

}  // namespace folivox::library
