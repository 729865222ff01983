/*
 * Finds the cover file of a live book and the media type to serve it with. The path stored in the
 * row is resolved against the profile directory and then has to pass several checks of where it
 * leads and what it is. Failing one of the checks against covers or the file type looks the same
 * as having no cover. An extension outside the table gets an error of its own.
 */
#include <sys/stat.h>

#include <array>
#include <cctype>

#include "base/paths.h"
#include "base/text.h"
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

NativeError not_found() { return commands::native_error(kCoverNotFound, kCoverNotFoundMessage); }

struct MediaType {
  std::string_view extension;
  std::string_view mime;
};
constexpr std::array<MediaType, 5> kMediaTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

// Compares without regard to case: "a.JPEG" becomes "jpeg" and gives image/jpeg. A name with no
// extension, or one that is not valid UTF-8, has no type.
std::optional<std::string_view> mime_of(std::string_view name) {
  const auto extension = file_extension(name);
  if (!extension || !base::is_valid_utf8(*extension)) return std::nullopt;
  const std::string lower = base::ascii_lower(*extension);
  for (const auto& type : kMediaTypes) {
    if (type.extension == lower) return type.mime;
  }
  return std::nullopt;
}

}  // namespace

Result<CoverFile> find_cover(storage::StorageState& state, std::string_view key) {
  if (auto valid = check_book_id(key); !valid) return std::unexpected(valid.error());
  auto library = open_library_for_reading(state);
  if (!library) return std::unexpected(library.error());

  // Declared outside the block so that the path outlives the statement, which ends before the file
  // system is touched.
  std::optional<std::string> stored;
  {
    auto statement = library->connection.prepare(
        "SELECT cover_relative_path FROM books WHERE local_book_id = ?1 AND deleted_at IS NULL", key);
    if (!statement) return std::unexpected(db_error(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::unexpected(not_found());
    auto path = statement->optional_text(0);
    if (!path) return std::unexpected(db_error(path.error()));
    stored = std::move(*path);
  }
  if (!stored) return std::unexpected(not_found());
  auto joined = resolve_managed_path(library->paths.profile_dir, *stored);
  if (!joined) return std::unexpected(joined.error());

  // Served files must really be inside covers: the stored path, every link
  // on the way resolved, and the entry itself a plain file (no link, FIFO or
  // device).
  const auto& covers = library->paths.covers;
  // Being inside the profile is not enough: a stored "books/a.png" stops here.
  if (!base::lies_below(*joined, covers)) return std::unexpected(not_found());
  std::error_code error;
  // canonical fails for a path that does not exist, so a missing file ends here as well.
  const auto canonical = std::filesystem::canonical(*joined, error);
  if (error) return std::unexpected(not_found());
  // covers itself must be the profile's own directory, not a link to another.
  const auto canonical_covers = std::filesystem::canonical(library->paths.profile_dir, error) / covers.filename();
  if (error || !base::lies_below(canonical, canonical_covers)) return std::unexpected(not_found());
  struct stat info {};
  // lstat looks at the last component itself. It takes the unresolved path, because in the
  // canonical one a link would already have been replaced by its target.
  if (lstat(joined->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(not_found());

  const auto mime = mime_of(joined->filename().string());
  if (!mime) return std::unexpected(commands::native_error(kCoverInvalid, kCoverInvalidMessage));
  // The type comes from the stored name, the path is the resolved one that passed the checks.
  return CoverFile{canonical, std::string(*mime)};
}

}  // namespace folivox::library
