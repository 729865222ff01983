/*
 * Moves a book's managed entry and its covers by renaming them. The rename is passed in as a
 * Renamer, so a caller can make a chosen move fail. A cover move that fails part-way is rolled
 * back before the error is returned. The standard rename does not copy between file systems, so
 * source and destination have to share one.
 */
#include <string>

#include "library/internal.h"

namespace folivox::library {

std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

Result<bool> move_path_if_present(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const Renamer& rename) {
  // False means that nothing was moved and is not an error. A source whose status cannot be read
  // counts as absent too.
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  if (error || !std::filesystem::exists(status)) return false;
  std::filesystem::create_directories(destination.parent_path(), error);
  if (error) return std::unexpected(commands::file_operation_error(error));
  if (const auto failed = rename(source, destination)) return std::unexpected(commands::file_operation_error(failed));
  return true;
}

void undo_moves(const std::vector<Move>& moves, const Renamer& rename) {
  // Last move first, and a failed step does not stop the others.
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) (void)rename(move->to, move->from);
}

Result<std::vector<Move>> move_book_covers(const std::filesystem::path& covers, std::string_view id,
                                           const std::filesystem::path& entry, const Renamer& rename) {
  // The names are collected first: moving entries out of a directory while
  // reading it may hide others from the listing.
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(covers, error);
  if (error) return std::unexpected(commands::file_operation_error(error));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    // For the id "a", the names "a" and "a.png" match, while "a.thumb.png" has the stem "a.thumb"
    // and stays.
    if (file_stem(name) == id) names.push_back(std::move(name));
  }
  // A failed increment makes the iterator equal to end, so the loop can finish without reaching
  // its own check.
  if (error) return std::unexpected(commands::file_operation_error(error));

  std::vector<Move> moves;
  moves.reserve(names.size());
  for (const auto& name : names) {
    Move move{covers / name, entry / name};
    // The failing move is not in the list yet, so the undo touches completed moves and nothing
    // else. If the second of two covers fails, the first goes back.
    if (const auto failed = rename(move.from, move.to)) {
      undo_moves(moves, rename);
      return std::unexpected(commands::file_operation_error(failed));
    }
    moves.push_back(std::move(move));
  }
  return moves;
}

}  // namespace folivox::library
