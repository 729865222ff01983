// What the library's own modules share beyond the public header.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/library.h"
#include "storage/storage.h"

namespace folivox::library {

using storage::db_error;

// REPOSITORY_INVALID unless the id is a UUID in one of its text forms.
Result<void> check_book_id(std::string_view local_book_id);
// Exactly one changed row passes; anything else is BOOK_NOT_FOUND.
Result<void> check_book_updated(std::int64_t changed_rows);

// The current profile's library for reading: read-only in read-only safe
// mode. Passes require_library_ready and answers the paths of the profile
// whose mode it used.
struct OpenLibrary {
  storage::ProfilePaths paths;
  storage::Connection connection;
};
Result<OpenLibrary> open_library_for_reading(storage::StorageState& state);

// The listing SELECT (22 columns, without WHERE) and its row mapping.
const std::string& listing_select_sql();
Result<BookItem> map_library_row(const storage::Statement& row, const storage::ProfilePaths& paths);
// The listing SELECT for one live book on an open library.
Result<BookItem> read_book_on(storage::Connection& library, const storage::ProfilePaths& paths,
                              std::string_view local_book_id);

// ---- Paths and names ----

// The plain names of a stored relative path, or none when
// resolve_managed_path refuses it.
std::optional<std::vector<std::string_view>> managed_components(std::string_view relative);
// The name without its last extension; a name whose only "." is its first
// character has no extension.
std::string_view file_stem(std::string_view name);
// The text after the last "." (none as above).
std::optional<std::string_view> file_extension(std::string_view name);
// Unicode scalar values of valid UTF-8 text.
std::size_t count_characters(std::string_view text);

// ---- Moving a book's files ----

// The rename primitive, replaceable so that a failing move can be shown.
using Renamer = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

struct Move {
  std::filesystem::path from;
  std::filesystem::path to;
};

// Moves `source` to `destination` (creating its parents) when the source's
// metadata can be read, links followed; answers whether it moved.
// FILE_OPERATION_FAILED when a parent cannot be made or the rename fails.
Result<bool> move_path_if_present(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const Renamer& rename = system_rename);
// Moves every entry of `covers` whose stem is exactly `id` into `entry`. On a
// failure the moves made are undone, newest first, and FILE_OPERATION_FAILED
// is answered.
Result<std::vector<Move>> move_book_covers(const std::filesystem::path& covers, std::string_view id,
                                           const std::filesystem::path& entry, const Renamer& rename = system_rename);
// Undoes moves, newest first, ignoring failures.
void undo_moves(const std::vector<Move>& moves, const Renamer& rename = system_rename);

// delete_book with a replaceable rename primitive.
Result<void> delete_book_with(storage::StorageState& state, std::string_view local_book_id, const Renamer& rename);

}  // namespace folivox::library
