// Renaming, marking opened, soft deletion and removing the local copy, with
// the file moves and their roll-backs.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "library/internal.h"
#include "library/library.h"
#include "library/library_test_support.h"

namespace folivox::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::exec;
using test::query_int;
using test::query_text;
using test::write_file;

constexpr const char* kId = "b00c0000-0000-4000-8000-000000000001";

// Starts each test with one synced book, its managed file and four entries in covers. Two of these
// belong to the book, the bare id and id.png. The .thumb.png file and other.png do not, and have
// to survive a deletion.
class Changes : public test::LibraryTest {
 protected:
  void SetUp() override {
    init();
    // The tiny times make any real clock reading greater, which the EXPECT_GT checks against 2
    // depend on.
    add({.id = kId, .title = "Original", .remote_id = "remote-1", .cover = "covers/b00c0000-0000-4000-8000-000000000001.png",
         .created_at = 1, .modified_at = 2});
    const auto p = paths();
    write_file(p.books / kId / "book.epub", "epub");
    write_file(p.covers / (std::string(kId) + ".png"), "png");
    write_file(p.covers / kId, "no extension");
    write_file(p.covers / (std::string(kId) + ".thumb.png"), "two extensions");
    write_file(p.covers / "other.png", "other");
  }
  // Has no WHERE clause, so it is meant for the time when the fixture's book is the only row. SQL
  // NULL comes back as the text "NULL".
  std::string column(std::string_view name) {
    return query_text(library_db(), "SELECT ifnull(CAST(" + std::string(name) + " AS TEXT), 'NULL') FROM books");
  }
  std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
  void expect_untouched() {
    const auto p = paths();
    EXPECT_EQ(column("deleted_at"), "NULL");
    EXPECT_EQ(test::read_file(p.books / kId / "book.epub"), "epub");
    // All four files from SetUp, whether they belong to the book or not.
    EXPECT_EQ(names_in(p.covers).size(), 4u);
  }
};

TEST_F(Changes, WritesAreGuarded) {
  struct Case {
    const char* id;
    const char* code;
  };
  // The first id is malformed. The second is well formed but in upper case, and matches no row
  // because the comparison is case-sensitive.
  const Case ids[] = {{"nope", "REPOSITORY_INVALID"}, {"B00C0000-0000-4000-8000-000000000001", "BOOK_NOT_FOUND"}};
  for (const auto& c : ids) {
    EXPECT_EQ(rename_book(state(), c.id, "x").error().code, c.code);
    EXPECT_EQ(mark_book_opened(state(), c.id).error().code, c.code);
    EXPECT_EQ(delete_book(state(), c.id).error().code, c.code);
    // This operation looks for a remote id first, so a book that does not exist is reported as not
    // synced.
    EXPECT_EQ(delete_local_book_copy(state(), c.id).error().code,
              std::string_view(c.code) == "BOOK_NOT_FOUND" ? "BOOK_NOT_SYNCED" : c.code);
  }
  // The id is checked before the title.
  EXPECT_EQ(rename_book(state(), "nope", "").error().code, "REPOSITORY_INVALID");

  // While a logout is pending, reading a book is refused as well as writing; clearing the setting
  // lifts the block.
  ASSERT_TRUE(storage::set_app_setting(state(), "auth.pendingLogout", json{{"reason", "logout"}}).has_value());
  EXPECT_EQ(rename_book(state(), kId, "x").error().code, "AUTH_CLEANUP_REQUIRED");
  EXPECT_EQ(delete_book(state(), kId).error().code, "AUTH_CLEANUP_REQUIRED");
  EXPECT_EQ(read_library_book(state(), kId).error().code, "AUTH_CLEANUP_REQUIRED");
  ASSERT_TRUE(storage::set_app_setting(state(), "auth.pendingLogout", nullptr).has_value());

  // The changed version takes effect at the next start, which puts storage into read-only safe
  // mode.
  exec(library_db(), "PRAGMA user_version = 7");
  restart();
  const auto read_only = commands::native_error("READ_ONLY_SAFE_MODE", "Local storage is in read-only safe mode.");
  EXPECT_EQ(rename_book(state(), kId, "x").error(), read_only);
  EXPECT_EQ(mark_book_opened(state(), kId).error(), read_only);
  EXPECT_EQ(delete_book(state(), kId).error(), read_only);
  EXPECT_EQ(delete_local_book_copy(state(), kId).error(), read_only);
  EXPECT_EQ(rename_book(state(), "nope", "x").error(), read_only);  // the guard comes first
  expect_untouched();
}

TEST_F(Changes, RenameTrimsAndLimitsCharacters) {
  // The three bytes at the end are white space outside ASCII, which the trim removes too.
  auto renamed = rename_book(state(), kId, "  New title \xE3\x80\x80");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
  EXPECT_EQ(renamed->title, "New title");
  EXPECT_GT(renamed->modified_at, 2);
  EXPECT_EQ(column("title"), "New title");

  // Characters are counted, not bytes: 512 of three bytes each are accepted.
  std::string kanji_512;
  // 512 characters make 1536 bytes, so a limit counted in bytes would refuse this title.
  for (int i = 0; i < 512; ++i) kanji_512 += "\xE6\x9C\xAC";
  ASSERT_TRUE(rename_book(state(), kId, " " + kanji_512 + " ").has_value());
  EXPECT_EQ(column("title"), kanji_512);
  // One character too many (513), blank, empty, then control and invisible characters. The NUL
  // case passes its length, as a plain C string would end at "a". Some literals are split because
  // a hex escape would otherwise swallow the following "c" or "b" as another digit.
  for (const std::string& title : {kanji_512 + "x", std::string(" \t "), std::string(), std::string("a\0b", 3),
                                   std::string("line\nbreak"), std::string("c1 \xC2\x85 next"),
                                   std::string("pdf.exe\xE2\x80\xAE" "cod.txt"), std::string("a\xE2\x80\xA8" "b"),
                                   std::string("in\xE2\x80\x8Bvisible")}) {
    // The size identifies the case on failure, since several of these titles do not print.
    EXPECT_EQ(rename_book(state(), kId, title).error(),
              commands::native_error("BOOK_TITLE_INVALID", "The book title is invalid."))
        << title.size();
  }
  // None of the refused titles has replaced the last accepted one.
  EXPECT_EQ(column("title"), kanji_512);
}

// The new title and time are written inside the transaction, so when the commit fails both columns
// keep the values from SetUp.
TEST_F(Changes, AFailedRenameCommitChangesNothing) {
  make_commit_fail("title");
  auto failed = rename_book(state(), kId, "Never");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "STORAGE_INIT_FAILED");
  EXPECT_EQ(column("title"), "Original");
  EXPECT_EQ(column("modified_at"), "2");
}

TEST_F(Changes, MarkOpenedSetsOnlyTheOpeningTime) {
  auto opened = mark_book_opened(state(), kId);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->last_opened_at.has_value());
  EXPECT_GT(*opened->last_opened_at, 2);
  // Still the value from SetUp: opening does not count as a modification.
  EXPECT_EQ(opened->modified_at, 2);
  auto recent = list_library_books(state(), std::nullopt, true, 0, 10);
  ASSERT_TRUE(recent.has_value());
  EXPECT_EQ(recent->total, 1u);

  // The row is marked deleted directly in the database. A NULL opening time afterwards shows that
  // the refused call wrote nothing.
  exec(library_db(), "UPDATE books SET deleted_at = 5, last_opened_at = NULL");
  EXPECT_EQ(mark_book_opened(state(), kId).error().code, "BOOK_NOT_FOUND");
  EXPECT_EQ(column("last_opened_at"), "NULL");
}

TEST_F(Changes, DeleteMovesTheBookAndItsCoversIntoTheTrash) {
  ASSERT_TRUE(delete_book(state(), kId).has_value());
  const auto p = paths();
  // The expected directory name is built from the stored time, which proves that row and trash
  // entry share one clock reading.
  const std::string deleted_at = column("deleted_at");
  EXPECT_EQ(column("modified_at"), deleted_at);
  const fs::path entry = p.trash / ("deleted-" + std::string(kId) + "-" + deleted_at);
  EXPECT_EQ(test::read_file(entry / "book" / "book.epub"), "epub");
  // The bare id and the .png have the id as their stem and move along with the book; the
  // .thumb.png has a longer stem and stays in covers.
  EXPECT_EQ(names_in(entry), (std::set<std::string>{"book", std::string(kId), std::string(kId) + ".png"}));
  EXPECT_EQ(names_in(p.covers), (std::set<std::string>{std::string(kId) + ".thumb.png", "other.png"}));
  EXPECT_FALSE(fs::exists(p.books / kId));

  // A second deletion finds no live row, so it neither changes the time nor moves anything.
  EXPECT_EQ(delete_book(state(), kId).error().code, "BOOK_NOT_FOUND");
  auto page = list_library_books(state(), std::nullopt, false, 0, 10);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, 0u);
}

TEST_F(Changes, DeleteWithoutManagedEntryOrCovers) {
  const auto p = paths();
  fs::remove_all(p.books / kId);
  // names_in returns a finished set, so files can be removed without disturbing a directory
  // listing.
  for (const auto& name : names_in(p.covers)) fs::remove(p.covers / name);
  ASSERT_TRUE(delete_book(state(), kId).has_value());
  const fs::path entry = p.trash / ("deleted-" + std::string(kId) + "-" + column("deleted_at"));
  // The trash entry is created before anything is looked for, so here it exists but stays empty.
  EXPECT_TRUE(fs::is_directory(entry));
  EXPECT_TRUE(names_in(entry).empty());
}

// Deletes three books, each with a different move failing, and checks at every rename that the
// deletion is already committed. A restart then has to clear the leftovers out of books and covers
// without touching the live book.
TEST_F(Changes, ADeleteCommitsBeforeItMovesFilesAndTheNextStartSweepsWhatStayed) {
  const auto p = paths();
  const fs::path db = library_db();
  const auto denied = std::make_error_code(std::errc::permission_denied);
  // Every failure comes after the commit: the book is deleted and whatever
  // did not move stays in place for the sweep.
  struct Case {
    const char* name;
    std::function<std::error_code(const fs::path&, const fs::path&)> rename;
  };
  // Counts across the whole run, but only the third case increments it, so it starts from zero
  // there.
  int cover_moves = 0;
  const std::vector<Case> cases = {
      {"nothing moves", [&](const fs::path&, const fs::path&) { return denied; }},
      {"the managed entry does not move",
       [&](const fs::path& from, const fs::path& to) {
         // The managed entry goes first and its failure ends the file step, so this book's covers
         // are not tried and stay as well.
         return from.parent_path() == p.books ? denied : system_rename(from, to);
       }},
      {"the second cover does not move",
       [&](const fs::path& from, const fs::path& to) {
         // Moving the first cover back starts in the trash entry, not in covers, so it is neither
         // counted nor denied. The listing order is not fixed, so either cover may be the second.
         if (from.parent_path() == p.covers && ++cover_moves == 2) return denied;
         return system_rename(from, to);
       }},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Gives ids ending in 100, 101 and 102, one for each case.
    const std::string id = "b00c0000-0000-4000-8000-00000000010" + std::to_string(i);
    add({.id = id});
    write_file(p.books / id / "book.epub", "epub");
    write_file(p.covers / (id + ".png"), "png");
    write_file(p.covers / (id + ".jpg"), "jpg");
    write_file(p.covers / (id + ".thumb.png"), "not this book's");
    ids.push_back(id);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& id = ids[i];
    // Holds a query, not a time: it yields "live" or "deleted" for this id.
    const std::string deleted_at = "SELECT iif(deleted_at IS NULL, 'live', 'deleted') FROM books WHERE local_book_id = '" + id + "'";
    std::vector<std::string> seen;
    const Renamer watching = [&](const fs::path& from, const fs::path& to) {
      seen.push_back(query_text(db, deleted_at));  // through another connection: committed rows only
      return cases[i].rename(from, to);
    };
    ASSERT_TRUE(delete_book_with(state(), id, watching).has_value()) << cases[i].name;
    EXPECT_NE(query_text(db, deleted_at), "live") << cases[i].name;
    // Without at least one recorded move the loop below would pass without checking anything.
    ASSERT_FALSE(seen.empty()) << cases[i].name;
    for (const auto& state_at_move : seen) EXPECT_NE(state_at_move, "live") << cases[i].name;
  }
  EXPECT_TRUE(fs::exists(p.books / ids[0]));
  // One of the two is enough here, since the test does not know which cover was refused.
  EXPECT_TRUE(fs::exists(p.covers / (ids[2] + ".png")) || fs::exists(p.covers / (ids[2] + ".jpg")));

  // The restart and init stand for the next start, after which no file of the three books may be
  // left in books or covers.
  restart();
  init();
  for (const auto& id : ids) {
    EXPECT_FALSE(fs::exists(p.books / id)) << id;
    EXPECT_FALSE(fs::exists(p.covers / (id + ".png"))) << id;
    EXPECT_FALSE(fs::exists(p.covers / (id + ".jpg"))) << id;
    EXPECT_TRUE(fs::exists(p.covers / (id + ".thumb.png"))) << id;
  }
  // The live book and its files stay; the others' files were moved, not deleted.
  EXPECT_EQ(query_text(db, "SELECT iif(deleted_at IS NULL, 'live', 'deleted') FROM books WHERE local_book_id = '" + std::string(kId) + "'"),
            "live");
  EXPECT_EQ(test::read_file(p.books / kId / "book.epub"), "epub");
  EXPECT_TRUE(fs::exists(p.covers / (std::string(kId) + ".png")));
  int books_in_trash = 0;
  for (const auto& entry : fs::recursive_directory_iterator(p.trash)) {
    if (entry.path().filename() == "book.epub") ++books_in_trash;
  }
  // One was moved by its own deletion in the third case, the other two by the sweep. The live
  // book's file is not among them.
  EXPECT_EQ(books_in_trash, 3);
}

TEST_F(Changes, AFailedDeleteCommitLeavesTheBookAndItsFilesInPlace) {
  make_commit_fail("deleted_at");
  auto failed = delete_book(state(), kId);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "STORAGE_INIT_FAILED");
  expect_untouched();
  // Files are handled after the row, so a failed commit does not even leave an empty trash entry.
  EXPECT_TRUE(names_in(paths().trash).empty());
}

TEST_F(Changes, RemovingTheLocalCopyKeepsCoversAndNeedsARemoteCopy) {
  const auto p = paths();
  // A real path is set first, so that the NULL found below is the work of the call.
  exec(library_db(), "UPDATE books SET file_relative_path = 'books/x/book.epub'");
  auto item = delete_local_book_copy(state(), kId);
  ASSERT_TRUE(item.has_value()) << item.error().message;
  EXPECT_EQ(item->download_status, "remote");
  EXPECT_EQ(item->sync_status, "cloudOnly");
  EXPECT_TRUE(item->has_cover);
  EXPECT_EQ(column("file_relative_path"), "NULL");
  EXPECT_GT(item->modified_at, 2);
  EXPECT_FALSE(fs::exists(p.books / kId));
  EXPECT_EQ(names_in(p.covers).size(), 4u);
  const auto trash = names_in(p.trash);
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_TRUE(trash.begin()->starts_with("local-copy-" + std::string(kId) + "-"));
  // Here the trash entry is the renamed book directory itself, so there is no "book" level in
  // between as there is after a deletion.
  EXPECT_EQ(test::read_file(p.trash / *trash.begin() / "book.epub"), "epub");

  // An empty remote id still counts as a remote copy; none does not.
  const std::string local_only = "b00c0000-0000-4000-8000-000000000002";
  // Added without a remote id, so the call has to stop before it moves the file.
  add({.id = local_only});
  write_file(p.books / local_only / "book.epub");
  EXPECT_EQ(delete_local_book_copy(state(), local_only).error(),
            commands::native_error("BOOK_NOT_SYNCED", "This book has no remote copy and cannot be removed locally only."));
  EXPECT_TRUE(fs::exists(p.books / local_only / "book.epub"));
  exec(library_db(), "UPDATE books SET remote_book_id = '' WHERE local_book_id = '" + local_only + "'");
  EXPECT_TRUE(delete_local_book_copy(state(), local_only).has_value());
}

TEST_F(Changes, AFailedLocalCopyUpdatePutsTheFileBack) {
  // The trigger fires only on an UPDATE that sets download_status, so the remote check and the
  // move succeed and the failure comes afterwards.
  exec(library_db(), "CREATE TRIGGER refuse BEFORE UPDATE OF download_status ON books "
                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto failed = delete_local_book_copy(state(), kId);
  ASSERT_FALSE(failed.has_value());
  // The trigger's own text reaches the caller, which shows that this update failed and not an
  // earlier step.
  EXPECT_EQ(failed.error(), commands::storage_init_error("refused by test"));
  EXPECT_EQ(test::read_file(paths().books / kId / "book.epub"), "epub");
  EXPECT_EQ(column("download_status"), "local");
  // The directory was renamed back rather than copied, so nothing of it remains in the trash.
  EXPECT_TRUE(names_in(paths().trash).empty());
}

}  // namespace
}  // namespace folivox::library
