/*
 * Builds the book list and the single-book read from one shared SELECT over books, reading
 * progress, file transfers and sync errors. Both entry points check their arguments before they
 * open the library database, then add their own WHERE clause and turn each row into a BookItem by
 * column position. The select list and the row mapper therefore have to change together. A list
 * call also adds a search filter, an order and a page window, and takes the total from the page
 * itself or from a count over the same WHERE clause. Storage failures come back as error results,
 * except in cover and sync error details, which are read leniently so that they can't hide a book.
 */
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/random.h"
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

using storage::ColumnType;
using storage::Connection;
using storage::Statement;

// A book's sync state: the first branch that holds wins.
constexpr std::string_view kSyncStatusCase =
    "CASE "
    "WHEN b.file_sync_policy = 'local_only' THEN 'localOnly' "
    "WHEN EXISTS(SELECT 1 FROM file_transfers f WHERE f.local_book_id = b.local_book_id AND f.status = 'failed') "
    "OR EXISTS(SELECT 1 FROM sync_outbox o WHERE (o.entity_id = b.local_book_id "
    "OR o.dependency_local_book_id = b.local_book_id) AND o.blocked = 1) "
    "THEN 'failed' "
    "WHEN EXISTS(SELECT 1 FROM file_transfers f WHERE f.local_book_id = b.local_book_id "
    "AND f.status IN ('transferring', 'binding')) "
    "THEN 'syncing' "
    "WHEN EXISTS(SELECT 1 FROM sync_outbox o WHERE o.entity_id = b.local_book_id "
    "OR o.dependency_local_book_id = b.local_book_id) "
    "OR EXISTS(SELECT 1 FROM file_transfers f WHERE f.local_book_id = b.local_book_id "
    "AND f.status IN ('pending', 'paused')) "
    "OR b.remote_book_id IS NULL THEN 'pending' "
    "WHEN b.download_status = 'remote' THEN 'cloudOnly' "
    "ELSE 'synced' END";

// map_library_row reads these columns by number, 0 to 21, so inserting one in the middle shifts
// every index after it. The joins are LEFT joins because a book without progress, a transfer or an
// error must still give a row.
std::string listing_select() {
  std::string sql =
      "SELECT b.local_book_id, b.remote_book_id, b.title, b.author, b.format, b.original_extension, "
      "b.byte_length, b.cover_relative_path, b.download_status, ";
  // Order decides here: a local_only book with a failed transfer is localOnly, and a blocked
  // outbox row outranks a running transfer. A book without a remote id is pending even when
  // nothing is queued. At the end, each download status other than 'remote' counts as synced.
  sql += kSyncStatusCase;
  // Transfer progress truncates: 999 of 1000 bytes gives 99900 / 1000 = 99, not 100. A total of
  // zero, or no transfer at all, falls out of the CASE as NULL. The error subquery picks a single
  // id, latest time first and then highest id, so a book with several errors isn't listed several
  // times.
  sql +=
      ", CASE WHEN f.total_bytes > 0 THEN min(100, CAST(f.completed_bytes * 100 / f.total_bytes AS INTEGER)) END"
      ", f.status, e.id, e.code, e.message, e.request_id, e.retryable, e.occurred_at"
      ", b.created_at, b.modified_at, b.last_opened_at"
      ", CASE WHEN p.reading_percentage IS NULL THEN NULL "
      "ELSE min(100, max(0, CAST(p.reading_percentage * 100 AS INTEGER))) END "
      "FROM books b "
      "LEFT JOIN book_progress p ON p.local_book_id = b.local_book_id AND p.deleted_at IS NULL "
      "LEFT JOIN file_transfers f ON f.local_book_id = b.local_book_id "
      "LEFT JOIN sync_errors e ON e.id = ("
      "SELECT se.id FROM sync_errors se "
      "WHERE se.local_book_id = b.local_book_id "
      "ORDER BY se.occurred_at DESC, se.id DESC LIMIT 1"
      ")";
  return sql;
}

constexpr std::string_view kWhereLive = "WHERE b.deleted_at IS NULL";
constexpr std::string_view kWhereRecent = "WHERE b.deleted_at IS NULL AND b.last_opened_at IS NOT NULL";
// Begins with AND, so it has to follow one of the WHERE clauses above. Title and author share ?1,
// which is bound once, and the ESCAPE character is the backslash that like_pattern writes.
constexpr std::string_view kTextFilter =
    " AND (b.title LIKE ?1 ESCAPE '\\' OR COALESCE(b.author, '') LIKE ?1 ESCAPE '\\')";
constexpr std::string_view kOrderLibrary = "ORDER BY b.modified_at DESC, b.created_at DESC";
constexpr std::string_view kOrderRecent = "ORDER BY b.last_opened_at DESC, b.modified_at DESC";

// LIKE matches "%" and "_" as wildcards and "\" is our escape: each stands
// for itself in the search text.
std::string like_pattern(std::string_view text) {
  // Backslashes are doubled in a pass of their own before the wildcards are escaped. In the other
  // order, the backslash put before a wildcard would itself be doubled and the wildcard would work
  // again. The text a\% becomes a\\% and then %a\\\%%, where only the outer percent signs are
  // wildcards.
  std::string doubled;
  doubled.reserve(text.size() + 2);
  for (char c : text) {
    doubled.push_back(c);
    if (c == '\\') doubled.push_back('\\');
  }
  std::string pattern = "%";
  for (char c : doubled) {
    if (c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// 0..100; the stored values are not constrained, so a negative or huge
// transfer count must not wrap.
std::optional<std::uint8_t> percentage(std::optional<std::int64_t> value) {
  // The SQL caps both percentages at 100 but leaves a negative transfer count alone: -30 of 100
  // arrives as -30 and becomes 0 here, where a bare cast to a byte would give 226.
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*value, 0, 100));
}

// A value that can't be read as text becomes an empty string. This serves the sync error details,
// where a damaged field shouldn't cost the caller the whole book.
std::string lenient_text(const Statement& row, int column) {
  auto value = row.text(column);
  return value ? std::move(*value) : std::string();
}

std::int64_t lenient_int(const Statement& row, int column) {
  auto value = row.int64(column);
  return value ? *value : 0;
}

// Listed for every book of a page, so it works on the stored text: the path
// lies inside covers exactly when its first component is "covers".
bool has_cover(const std::optional<std::string>& stored, const storage::ProfilePaths& paths) {
  if (!stored) return false;
  // The stored text is judged before the disk is touched. At least two components are required, so
  // "covers" alone is no cover, and the path is rebuilt from the components, so one stored with
  // backslashes is still looked up with '/'.
  const auto components = managed_components(*stored);
  if (!components || components->size() < 2 || (*components)[0] != paths.covers.filename().native()) return false;
  std::string full = paths.profile_dir.native();
  for (std::string_view component : *components) {
    full += '/';
    full += component;
  }
  // stat follows symbolic links, so a link counts by its target and a dangling one counts as
  // missing.
  struct stat info {};
  return ::stat(full.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

template <typename T>
Result<T> column(const storage::SqliteResult<T>& value) {
  if (!value) return std::unexpected(db_error(value.error()));
  return *value;
}

}  // namespace

// Built on the first call and kept for the life of the process. Initialising a local static is
// thread-safe, so concurrent first callers share one string.
const std::string& listing_select_sql() {
  static const std::string sql = listing_select();
  return sql;
}

// Checks only that the id parses as a UUID, not that it is spelled as stored. A braced or
// upper-case id passes here, then matches no row and ends as book not found.
Result<void> check_book_id(std::string_view local_book_id) {
  if (!base::parse_uuid(local_book_id)) {
    return std::unexpected(commands::native_error(kRepositoryInvalid, kRepositoryInvalidMessage));
  }
  return {};
}

// Meant for the row count of a change aimed at one book: zero rows means that there was no such
// book to change.
Result<void> check_book_updated(std::int64_t changed_rows) {
  if (changed_rows != 1) return std::unexpected(commands::native_error(kBookNotFound, kBookNotFoundMessage));
  return {};
}

Result<OpenLibrary> open_library_for_reading(storage::StorageState& state) {
  auto access = storage::require_library_ready(state);
  if (!access) return std::unexpected(access.error());
  // This refers into access, so the paths are moved out only in the return, after the connection
  // has been opened with them.
  auto& paths = access->paths;
  auto connection = access->status.storage_mode == storage::StorageMode::kReadOnly
                        ? storage::open_database_read_only(paths.library_db)
                        : storage::open_database_read_write(paths.library_db);
  if (!connection) return std::unexpected(connection.error());
  return OpenLibrary{std::move(paths), std::move(*connection)};
}

// The statement must already stand on a row. The first strict column that can't be read ends the
// mapping with its error, and no partial item is returned.
Result<BookItem> map_library_row(const Statement& row, const storage::ProfilePaths& paths) {
  BookItem item;
  auto id = column(row.text(0));
  if (!id) return std::unexpected(id.error());
  item.local_book_id = std::move(*id);
  auto remote = column(row.optional_text(1));
  if (!remote) return std::unexpected(remote.error());
  item.remote_book_id = std::move(*remote);
  auto title = column(row.text(2));
  if (!title) return std::unexpected(title.error());
  item.title = std::move(*title);
  auto author = column(row.optional_text(3));
  if (!author) return std::unexpected(author.error());
  item.author = std::move(*author);
  auto format = column(row.text(4));
  if (!format) return std::unexpected(format.error());
  item.format = std::move(*format);
  auto extension = column(row.text(5));
  if (!extension) return std::unexpected(extension.error());
  item.original_extension = std::move(*extension);
  auto length = column(row.int64(6));
  if (!length) return std::unexpected(length.error());
  item.byte_length = *length;
  // The cover never fails the row: a bad or missing one is just absent.
  auto cover = row.optional_text(7);
  item.has_cover = cover && has_cover(*cover, paths);
  auto download = column(row.text(8));
  if (!download) return std::unexpected(download.error());
  item.download_status = std::move(*download);
  auto sync = column(row.text(9));
  if (!sync) return std::unexpected(sync.error());
  item.sync_status = std::move(*sync);
  auto transfer = column(row.optional_int64(10));
  if (!transfer) return std::unexpected(transfer.error());
  item.transfer_progress = percentage(*transfer);
  auto transfer_status = column(row.optional_text(11));
  if (!transfer_status) return std::unexpected(transfer_status.error());
  item.transfer_status = std::move(*transfer_status);
  // The error's id is NULL when the join found no error, and sync_error then stays empty. The book
  // id is taken from the item because the join has already matched it.
  if (row.column_type(12) != ColumnType::Null) {
    BookSyncError error;
    error.id = lenient_int(row, 12);
    error.local_book_id = item.local_book_id;
    error.code = lenient_text(row, 13);
    error.message = lenient_text(row, 14);
    auto request_id = row.optional_text(15);
    // An unreadable request id is treated like a missing one and left unset.
    if (request_id) error.request_id = std::move(*request_id);
    error.retryable = lenient_int(row, 16) != 0;
    error.occurred_at = lenient_int(row, 17);
    item.sync_error = std::move(error);
  }
  auto created = column(row.int64(18));
  if (!created) return std::unexpected(created.error());
  item.created_at = *created;
  auto modified = column(row.int64(19));
  if (!modified) return std::unexpected(modified.error());
  item.modified_at = *modified;
  auto opened = column(row.optional_int64(20));
  if (!opened) return std::unexpected(opened.error());
  item.last_opened_at = *opened;
  auto reading = column(row.optional_int64(21));
  if (!reading) return std::unexpected(reading.error());
  item.reading_progress = percentage(*reading);
  return item;
}

// Works on a connection the caller already holds, so it skips both the readiness check and the id
// check. The paths must belong to the same profile as the connection, since the cover is looked up
// under them.
Result<BookItem> read_book_on(Connection& library, const storage::ProfilePaths& paths,
                              std::string_view local_book_id) {
  auto statement =
      library.prepare(listing_select_sql() + " WHERE b.local_book_id = ?1 AND b.deleted_at IS NULL", local_book_id);
  if (!statement) return std::unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::unexpected(commands::native_error(kBookNotFound, kBookNotFoundMessage));
  return map_library_row(*statement, paths);
}

Result<BookPage> list_library_books(storage::StorageState& state, std::optional<std::string_view> search,
                                    bool recent, std::uint32_t offset, std::uint32_t limit) {
  // Checked before the library is opened, so a bad page is reported as such even when storage
  // would refuse the call.
  if (limit < 1 || limit > kMaxPageLimit || offset > kMaxPageOffset) {
    return std::unexpected(commands::native_error(kLibraryPageInvalid, kLibraryPageInvalidMessage));
  }
  auto library = open_library_for_reading(state);
  if (!library) return std::unexpected(library.error());

  std::optional<std::string> pattern;
  if (search) {
    const std::string_view trimmed = storage::trim_white_space(*search);
    // A search of nothing but white space leaves the pattern unset and lists everything.
    if (!trimmed.empty()) pattern = like_pattern(trimmed);
  }
  // The count query reuses this clause with books alone in its FROM, so a condition added here may
  // use only the alias b.
  std::string where(recent ? kWhereRecent : kWhereLive);
  if (pattern) where += kTextFilter;
  const std::string_view order = recent ? kOrderRecent : kOrderLibrary;

  BookPage page;
  {
    std::string sql = listing_select_sql();
    sql += ' ';
    sql += where;
    sql += ' ';
    sql += order;
    // The numbers are explicit so that limit and offset keep their places when the filter, and
    // with it ?1, is absent. The pattern is bound either way, as NULL when there is no search.
    sql += " LIMIT ?2 OFFSET ?3";
    auto statement = library->connection.prepare(sql, pattern, static_cast<std::int64_t>(limit),
                                                 static_cast<std::int64_t>(offset));
    if (!statement) return std::unexpected(db_error(statement.error()));
    // The limit is a ceiling, not an expected size, so at most 64 places are reserved in advance.
    page.items.reserve(std::min<std::uint32_t>(limit, 64));
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(db_error(row.error()));
      if (!*row) break;
      auto item = map_library_row(*statement, library->paths);
      if (!item) return std::unexpected(item.error());
      page.items.push_back(std::move(*item));
    }
  }
  // A page that ended early has seen every matching book: the count would
  // only repeat the same scan (a search reads every row).
  if (!page.items.empty() && page.items.size() < limit) {
    page.total = static_cast<std::uint64_t>(offset) + page.items.size();
    return page;
  }
  const std::string count_sql = "SELECT count(*) FROM books b " + where;
  // Without the filter the count has no parameters, so nothing may be bound to it.
  auto count = pattern ? library->connection.prepare(count_sql, *pattern) : library->connection.prepare(count_sql);
  if (!count) return std::unexpected(db_error(count.error()));
  auto row = count->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::unexpected(commands::storage_init_error("query returned no rows"));
  auto total = column(count->int64(0));
  if (!total) return std::unexpected(total.error());
  page.total = *total > 0 ? static_cast<std::uint64_t>(*total) : 0;
  return page;
}

Result<BookItem> read_library_book(storage::StorageState& state, std::string_view local_book_id) {
  // Comes before the library is opened, so a malformed id gives the same error whatever state
  // storage is in.
  if (auto valid = check_book_id(local_book_id); !valid) return std::unexpected(valid.error());
  auto library = open_library_for_reading(state);
  if (!library) return std::unexpected(library.error());
  return read_book_on(library->connection, library->paths, local_book_id);
}

}  // namespace folivox::library
