// The native book library of the current profile, and the folivox-cover
// scheme that serves its covers.
//
// Contract:
//  - Every operation works on the current profile of the StorageState and
//    passes the store's guards first: reads refuse while a logout clean-up is
//    pending (AUTH_CLEANUP_REQUIRED, retryable), changes also in read-only
//    safe mode (READ_ONLY_SAFE_MODE). Reads use a read-only connection in
//    read-only safe mode. Each call opens and closes its own connection; no
//    operation migrates a database or adds a row.
//  - A book is live while its deleted_at is NULL; only live books are listed,
//    read, renamed, opened or deleted. Book ids must be UUIDs (any of the four
//    text forms) and are bound exactly as given, so a book is found only by
//    its stored spelling.
//  - Files are never deleted: delete_book moves the book's managed entry
//    (books/<id>) and covers (covers/<id>[.ext]) into
//    trash/deleted-<id>-<ms>/; delete_local_book_copy moves the managed entry
//    to trash/local-copy-<id>-<ms>.
//  - delete_book commits the soft delete before it moves anything; a move
//    that fails is logged as a warning, the deletion still succeeds, and the
//    next start's orphan sweep moves what stayed. In delete_local_book_copy a
//    failure after the move puts the entry back (best effort) and leaves the
//    row as it was.
//  - resolve_managed_path applies the Windows path grammar as text rules, so
//    stored paths mean the same on every platform: "/" and "\" both separate.
//  - serve_cover answers every request of the scheme exactly once and never
//    throws. It serves only regular files whose canonical path lies inside
//    the profile's covers directory, opened without following links, of at
//    most 32 MiB. The development server's origins are allowed only in
//    development builds (development_build()).
//  - Errors are NativeError values; none is retryable except the guards'.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/native_error.h"
#include "commands/records.h"
#include "storage/storage.h"

namespace folivox::library {

using commands::BookItem;
using commands::BookPage;
using commands::BookSyncError;
using commands::NativeError;
template <typename T>
using Result = std::expected<T, NativeError>;

// ---- Codes and fixed texts ----

inline constexpr std::string_view kLibraryPageInvalid = "LIBRARY_PAGE_INVALID";
inline constexpr std::string_view kRepositoryInvalid = "REPOSITORY_INVALID";
inline constexpr std::string_view kBookTitleInvalid = "BOOK_TITLE_INVALID";
inline constexpr std::string_view kBookNotFound = "BOOK_NOT_FOUND";
inline constexpr std::string_view kBookNotSynced = "BOOK_NOT_SYNCED";
inline constexpr std::string_view kInvalidPath = "INVALID_PATH";
inline constexpr std::string_view kCoverNotFound = "COVER_NOT_FOUND";
inline constexpr std::string_view kCoverInvalid = "COVER_INVALID";

inline constexpr std::string_view kLibraryPageInvalidMessage =
    "The requested library page is outside the supported range.";
inline constexpr std::string_view kRepositoryInvalidMessage = "The local book ID is invalid.";
inline constexpr std::string_view kBookTitleInvalidMessage = "The book title is invalid.";
inline constexpr std::string_view kBookNotFoundMessage = "The book does not exist.";
inline constexpr std::string_view kBookNotSyncedMessage =
    "This book has no remote copy and cannot be removed locally only.";
inline constexpr std::string_view kInvalidPathMessage = "The managed book path is invalid.";
inline constexpr std::string_view kCoverNotFoundMessage = "The book cover does not exist.";
inline constexpr std::string_view kCoverInvalidMessage = "The cover format is unsupported.";

inline constexpr std::uint32_t kMaxPageLimit = 200;
inline constexpr std::uint32_t kMaxPageOffset = 1'000'000;
inline constexpr std::size_t kMaxTitleCharacters = 512;  // Unicode scalar values
inline constexpr std::uint64_t kMaxCoverBytes = 32ull * 1024 * 1024;

// ---- Books ----

// A page of live books, newest change first, or with `recent` only opened
// books, last opened first. The search (trimmed; empty means none) matches
// title or author as a substring, ASCII letters without regard to case; "%",
// "_" and "\" match only themselves. LIBRARY_PAGE_INVALID unless
// 1 <= limit <= 200 and offset <= 1,000,000, checked before anything else.
Result<BookPage> list_library_books(storage::StorageState& state, std::optional<std::string_view> search,
                                    bool recent, std::uint32_t offset, std::uint32_t limit);
// BOOK_NOT_FOUND when no live book has exactly this id.
Result<BookItem> read_library_book(storage::StorageState& state, std::string_view local_book_id);
// The title is trimmed and must then hold 1 to 512 characters
// (BOOK_TITLE_INVALID); modified_at becomes now.
Result<BookItem> rename_book(storage::StorageState& state, std::string_view local_book_id, std::string_view title);
// Sets last_opened_at to now; modified_at is kept.
Result<BookItem> mark_book_opened(storage::StorageState& state, std::string_view local_book_id);
// Soft delete: the row's deleted_at and modified_at become now and its files
// move into the trash; nothing else of the book's rows is touched.
Result<void> delete_book(storage::StorageState& state, std::string_view local_book_id);
// Moves the local file of a book that has a remote copy into the trash and
// marks the book remote; BOOK_NOT_SYNCED without a remote id (or without a
// live book). Covers stay.
Result<BookItem> delete_local_book_copy(storage::StorageState& state, std::string_view local_book_id);

// The base joined with a stored relative path. INVALID_PATH when the path is
// absolute or has a drive, share or device prefix, a root separator, a ".."
// component or a leading "." component. Repeated separators and later "."
// components are skipped; an empty path gives the base.
Result<std::filesystem::path> resolve_managed_path(const std::filesystem::path& base, std::string_view relative);

// ---- The cover scheme ----

inline constexpr std::string_view kCoverScheme = "folivox-cover";

struct CoverFile {
  std::filesystem::path path;  // canonical, inside the profile's covers directory
  std::string mime;            // image/jpeg, image/png, image/gif or image/webp
};

// The cover of a live book: REPOSITORY_INVALID for a key that is no UUID,
// COVER_NOT_FOUND without a live book, a stored cover or a regular file inside
// covers, INVALID_PATH for a stored path the grammar refuses, COVER_INVALID
// for another extension.
Result<CoverFile> find_cover(storage::StorageState& state, std::string_view key);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CoverRequest {
  std::string method;
  std::string uri;     // the request path, without its query, names the book
  HeaderList headers;  // names compared without regard to ASCII case
};

struct CoverResponse {
  int status = 200;
  HeaderList headers;  // in the order they are to be sent
  std::vector<std::uint8_t> body;
};

// GET and HEAD with at most one byte range: 200/206 with the cover, 404 or 400
// with the error code as text, 405, 416 for a refused range, 500 when the file
// cannot be read or is over 32 MiB. Cross-origin reads are allowed to the
// allowed origins only.
CoverResponse serve_cover(storage::StorageState& state, const CoverRequest& request) noexcept;

// true in builds configured with FOLIVOX_DEVELOPMENT.
bool development_build();
// The web view's page origin in its custom-scheme, http and https forms, and
// in development builds also the development server by host name and by
// address. Compared byte for byte.
std::vector<std::string> cover_origins(bool development);
bool cover_origin_allowed(std::string_view origin, bool development);

}  // namespace folivox::library
