// Listing and reading books: page bounds, search, orders, and the mapping of
// progress, transfers, sync state, sync errors and covers.
#include <gtest/gtest.h>

#include <vector>

#include "library/library.h"
#include "library/library_test_support.h"

namespace folivox::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Book;
using test::exec;

// Puts n into the first and last groups, in lower-case hex: 1 gives
// 00000001-0000-4000-8000-000000000001. The 36 characters and the terminator fit in the buffer.
std::string book_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", n, n);
  return id;
}

class Listing : public test::LibraryTest {
 protected:
  // A failed call is recorded as a non-fatal failure and gives an empty page, so the caller's
  // comparisons carry on without touching a missing value.
  BookPage list(std::optional<std::string_view> search = std::nullopt, bool recent = false, std::uint32_t offset = 0,
                std::uint32_t limit = 50) {
    auto page = list_library_books(state(), search, recent, offset, limit);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message);
    return page.value_or(BookPage{});
  }
  std::vector<std::string> titles(const BookPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.title);
    return out;
  }
  BookItem read(const std::string& id) {
    auto item = read_library_book(state(), id);
    EXPECT_TRUE(item.has_value()) << (item ? "" : item.error().message);
    return item.value_or(BookItem{});
  }
};

TEST_F(Listing, PageBoundsAreCheckedFirst) {
  init();
  // This setting makes the readiness guard refuse, so the error shows how far a call got. A page
  // error proves that the bounds were checked before the guard was asked.
  ASSERT_TRUE(storage::set_app_setting(state(), "auth.pendingLogout", json{{"reason", "logout"}}).has_value());
  const auto invalid = commands::native_error("LIBRARY_PAGE_INVALID",
                                              "The requested library page is outside the supported range.");
  struct Case {
    std::uint32_t offset;
    std::uint32_t limit;
    bool valid;
  };
  // The pairs sit on both sides of each limit: 200 and 1'000'000 are the last values accepted, 201
  // and 1'000'001 the first refused, and a limit of zero is refused too.
  const Case cases[] = {{0, 0, false}, {0, 201, false}, {1'000'001, 1, false}, {0, 1, true}, {1'000'000, 200, true}};
  for (const auto& c : cases) {
    auto page = list_library_books(state(), std::nullopt, false, c.offset, c.limit);
    ASSERT_FALSE(page.has_value());
    // Valid bounds reach the guard, which refuses during the logout.
    EXPECT_EQ(page.error(), c.valid ? commands::retryable_native_error("AUTH_CLEANUP_REQUIRED",
                                                                        "Local session data must be cleared.")
                                    : invalid)
        << c.offset << " " << c.limit;
  }
}

TEST_F(Listing, OrdersPagesAndTotals) {
  init();
  // Two books share modified_at 20, so created_at has to separate them. The deleted book has the
  // highest times and would lead both lists if the live filter let it through.
  add({.id = book_id(1), .title = "old", .created_at = 1, .modified_at = 10});
  add({.id = book_id(2), .title = "new", .created_at = 2, .modified_at = 30, .last_opened_at = 5});
  add({.id = book_id(3), .title = "tie-older", .created_at = 3, .modified_at = 20, .last_opened_at = 9});
  add({.id = book_id(4), .title = "tie-newer", .created_at = 4, .modified_at = 20});
  add({.id = book_id(5), .title = "gone", .created_at = 5, .modified_at = 99, .last_opened_at = 99,
       .deleted_at = 100});

  auto all = list();
  EXPECT_EQ(titles(all), (std::vector<std::string>{"new", "tie-newer", "tie-older", "old"}));
  EXPECT_EQ(all.total, 4u);
  auto recent = list(std::nullopt, true);
  // Opened at 9 comes before opened at 5, although "new" was modified later. The two live books
  // that were never opened are left out.
  EXPECT_EQ(titles(recent), (std::vector<std::string>{"tie-older", "new"}));
  EXPECT_EQ(recent.total, 2u);

  // Two items fill the page, which can't show whether more follow, so this total comes from the
  // count query.
  auto second = list(std::nullopt, false, 1, 2);
  EXPECT_EQ(titles(second), (std::vector<std::string>{"tie-newer", "tie-older"}));
  EXPECT_EQ(second.total, 4u);
  // One item under a limit of five ends the page early, so the total is worked out as 3 + 1
  // without a count.
  auto last = list(std::nullopt, false, 3, 5);
  EXPECT_EQ(titles(last), (std::vector<std::string>{"old"}));
  EXPECT_EQ(last.total, 4u);
  // An empty page past the end has to be counted: the offset alone would claim 10 books.
  auto past = list(std::nullopt, false, 10, 5);
  EXPECT_TRUE(past.items.empty());
  EXPECT_EQ(past.total, 4u);
}

TEST_F(Listing, SearchMatchesWildcardsOnlyAsThemselves) {
  init();
  // Falling modified_at values make the listing order the same as the order here, so expected
  // titles can be written in it. Several titles have a near twin that would match if escaping
  // failed: an active "_" in "e_c" would also find snakeXcase, and a lone escape in "k\s" would
  // find backslash.
  const std::vector<Book> books = {
      {.id = book_id(1), .title = "100% Pure", .modified_at = 9},
      {.id = book_id(2), .title = "1000 Pure", .modified_at = 8},
      {.id = book_id(3), .title = "snake_case", .modified_at = 7},
      {.id = book_id(4), .title = "snakeXcase", .modified_at = 6},
      {.id = book_id(5), .title = "back\\slash", .modified_at = 5},
      {.id = book_id(6), .title = "backslash", .modified_at = 4},
      {.id = book_id(7), .title = "Untitled", .author = "Jane Austen", .modified_at = 3},
      {.id = book_id(8), .title = "Caf\xC3\xA9", .modified_at = 2},
      {.id = book_id(9), .title = "Other", .modified_at = 1},
  };
  for (const auto& book : books) add(book);
  struct Case {
    std::optional<std::string_view> search;
    std::vector<std::string> titles;
  };
  const std::vector<std::string> everything = {"100% Pure", "1000 Pure", "snake_case", "snakeXcase", "back\\slash",
                                               "backslash", "Untitled", "Caf\xC3\xA9", "Other"};
  const Case cases[] = {
      {std::nullopt, everything},
      {"   \t\xE3\x80\x80", everything},  // only blanks: no filter
      {"%", {"100% Pure"}},
      {"0%", {"100% Pure"}},
      {"_", {"snake_case"}},
      {"e_c", {"snake_case"}},
      {"\\", {"back\\slash"}},
      {"k\\s", {"back\\slash"}},
      {"  pure  ", {"100% Pure", "1000 Pure"}},  // trimmed, ASCII case ignored
      {"AUSTEN", {"Untitled"}},                  // the author is searched too
      {"CAF\xC3\x89", {}},                       // other letters match only themselves
      {"caf\xC3\xA9", {"Caf\xC3\xA9"}},
      {"'; DROP TABLE books; --", {}},
  };
  for (const auto& c : cases) {
    auto page = list(c.search);
    EXPECT_EQ(titles(page), c.titles) << (c.search ? *c.search : "<none>");
    // A search with hits takes its total from the short page, and one without hits goes through
    // the count query, so the filter is checked on both routes.
    EXPECT_EQ(page.total, c.titles.size());
  }
  // Binds the pattern together with a limit and an offset: offset 1 skips 100% Pure, the first
  // match.
  EXPECT_EQ(titles(list("pure", false, 1, 1)), (std::vector<std::string>{"1000 Pure"}));
}

TEST_F(Listing, ProgressAndTransferMapping) {
  init();
  struct Case {
    std::optional<double> reading;  // a live progress row
    std::optional<std::pair<std::int64_t, std::int64_t>> transfer;
    std::optional<std::uint8_t> reading_progress;
    std::optional<std::uint8_t> transfer_progress;
  };
  // 0.999 gives 99 because the cast truncates, and a total of zero gives no percentage rather than
  // a division. In the last case the count times 100 no longer fits in 64 bits. SQLite then
  // carries on in floating point, and the quotient comes out as 50.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {0.0, std::pair{0, 100}, 0, 0},
      {0.999, std::pair{999, 1000}, 99, 99},
      {1.0, std::pair{1500, 1000}, 100, 100},  // more done than the total: capped
      {0.5, std::pair{50, 0}, 50, std::nullopt},
      {0.25, std::pair{-30, 100}, 25, 0},  // a negative count is not wrapped into a byte
      {std::nullopt, std::pair{INT64_MAX / 10, INT64_MAX / 5}, std::nullopt, 50},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = book_id(++n);
    add({.id = id});
    if (c.reading) {
      exec(library_db(), "INSERT INTO book_progress (local_book_id, locator_json, reading_percentage, modified_at) "
                         "VALUES ('" + id + "', '{}', " + std::to_string(*c.reading) + ", 1)");
    }
    // The status is the same in each case with a transfer, so only the counts can change the
    // percentage. It is reported even when the total is zero and there is no percentage.
    if (c.transfer) add_transfer(id, "paused", c.transfer->first, c.transfer->second);
    const auto item = read(id);
    EXPECT_EQ(item.reading_progress, c.reading_progress) << n;
    EXPECT_EQ(item.transfer_progress, c.transfer_progress) << n;
    EXPECT_EQ(item.transfer_status, c.transfer ? std::optional<std::string>("paused") : std::nullopt) << n;
  }
  // A deleted progress row counts as none.
  const std::string id = book_id(++n);
  // The stored 0.7 would show as 70 if the join didn't leave out deleted progress.
  add({.id = id});
  exec(library_db(), "INSERT INTO book_progress (local_book_id, locator_json, reading_percentage, modified_at, "
                     "deleted_at) VALUES ('" + id + "', '{}', 0.7, 1, 2)");
  EXPECT_EQ(read(id).reading_progress, std::nullopt);
}

TEST_F(Listing, SyncStatusTakesTheFirstBranchThatHolds) {
  init();
  struct Case {
    Book book;
    std::optional<const char*> transfer;  // status of the book's transfer
    int outbox = 0;                       // 1: a row for the book, 2: a blocked one, 3: blocked as a dependency
    const char* status;
  };
  int n = 0;
  // Each call takes the next number for both the book id and the remote id, so no two books share
  // either. Braced lists are evaluated left to right, which keeps the ids in table order. Passing
  // nullopt gives a book without a remote id.
  auto next = [&](std::optional<std::string> remote = "r", std::string download = "local",
                  std::string policy = "auto") {
    ++n;
    return Book{.id = book_id(n), .remote_id = remote ? std::optional<std::string>(*remote + std::to_string(n))
                                                      : std::nullopt,
                .download_status = download, .sync_policy = policy};
  };
  // Several rows satisfy more than one branch to prove the order. The first has a failed transfer
  // and a blocked outbox row but stays localOnly, and the transferring one also has a queued row
  // but is syncing, not pending. The "missing" download status ends as synced because only
  // 'remote' is singled out.
  const std::vector<Case> cases = {
      {next("r", "local", "local_only"), "failed", 2, "localOnly"},
      {next(), "failed", 0, "failed"},
      {next(), std::nullopt, 2, "failed"},
      {next(), std::nullopt, 3, "failed"},
      {next(), "transferring", 1, "syncing"},
      {next(), "binding", 0, "syncing"},
      {next(), std::nullopt, 1, "pending"},
      {next(), "pending", 0, "pending"},
      {next(), "paused", 0, "pending"},
      {next(std::nullopt), "complete", 0, "pending"},
      {next("r", "remote"), "complete", 0, "cloudOnly"},
      {next("r", "local"), "complete", 0, "synced"},
      {next("r", "missing"), std::nullopt, 0, "synced"},
  };
  int mutation = 0;
  // All rows are planted before any book is read. A subquery that wasn't tied to its own book
  // would pick up another's failed transfer or blocked row and give the wrong status.
  for (const auto& c : cases) {
    add(c.book);
    if (c.transfer) add_transfer(c.book.id, *c.transfer, 1, 2);
    const std::string number = std::to_string(++mutation);
    // Pads the number to the twelve digits of a UUID's last group, so 7 ends in 000000000007 and
    // each outbox row gets an id of its own.
    const std::string mutation_id = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    if (c.outbox == 1) add_outbox(c.book.id, std::nullopt, false, mutation_id);
    if (c.outbox == 2) add_outbox(c.book.id, std::nullopt, true, mutation_id);
    // The entity is no book in the table, so this row can count only through its dependency
    // column.
    if (c.outbox == 3) add_outbox("some-other-entity", c.book.id, true, mutation_id);
  }
  for (const auto& c : cases) EXPECT_EQ(read(c.book.id).sync_status, c.status) << c.book.id;
}

TEST_F(Listing, TheNewestSyncErrorIsReadLeniently) {
  init();
  const std::string id = book_id(1);
  add({.id = id});
  EXPECT_EQ(read(id).sync_error, std::nullopt);
  // The last two rows share the time 9, so the id decides and row 3 is expected. The older row
  // must not show, although it also belongs to the book.
  exec(library_db(), "INSERT INTO sync_errors (local_book_id, code, message, request_id, retryable, occurred_at) VALUES "
                     "('" + id + "', 'OLD', 'old', NULL, 0, 5), "
                     "('" + id + "', 'NEW', 'newest', 'req-1', 1, 9), "
                     "('" + id + "', 'TIE', 'same time, lower id', NULL, 0, 9)");
  auto item = read(id);
  ASSERT_TRUE(item.sync_error.has_value());
  EXPECT_EQ(*item.sync_error, (BookSyncError{3, id, "TIE", "same time, lower id", std::nullopt, false, 9}));

  // Plants blobs where text belongs and a word where a number belongs, with the check constraints
  // off so that the row gets in. Time 10 makes it the newest error. The book must still be read,
  // with empty code and message, no request id and retryable false, while the readable id and time
  // are kept.
  exec(library_db(), "PRAGMA ignore_check_constraints = 1; INSERT INTO sync_errors (local_book_id, code, message, "
                     "request_id, retryable, occurred_at) VALUES ('" + id + "', x'07', x'00', x'2a', 'yes', 10)");
  item = read(id);
  ASSERT_TRUE(item.sync_error.has_value());
  EXPECT_EQ(*item.sync_error, (BookSyncError{4, id, "", "", std::nullopt, false, 10}));
}

TEST_F(Listing, HasCoverOnlyForAFileInsideCovers) {
  init();
  const auto p = paths();
  // Sets up one real cover, a file outside covers, a directory with an image's name, and a link to
  // the real cover.
  test::write_file(p.covers / "ok.png");
  test::write_file(p.books / "elsewhere.png");
  fs::create_directories(p.covers / "dir.png");
  fs::create_symlink(p.covers / "ok.png", p.covers / "link.png");
  struct Case {
    std::optional<std::string> cover;
    bool has_cover;
  };
  // The absolute path and the one with ".." both lead to ok.png on disk, yet neither counts,
  // because the stored text has to name a plain path under covers. The path with a backslash is
  // accepted as the same file.
  const Case cases[] = {
      {std::nullopt, false},
      {"covers/ok.png", true},
      {"covers\\ok.png", true},
      {"covers/link.png", true},  // links followed for the flag
      {(p.covers / "ok.png").string(), false},
      {"covers/../covers/ok.png", false},
      {"books/elsewhere.png", false},
      {"covers/missing.png", false},
      {"covers/dir.png", false},
      {"covers", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = book_id(++n);
    add({.id = id, .cover = c.cover});
    EXPECT_EQ(read(id).has_cover, c.has_cover) << (c.cover ? *c.cover : "<none>");
  }
  // A cover that is refused or missing costs only the flag: all ten books are still listed.
  EXPECT_EQ(list().items.size(), std::size(cases));
}

TEST_F(Listing, ReadFindsOnlyTheExactLiveId) {
  init();
  const std::string id = "abcdef00-0000-4000-8000-0000000000aa";
  add({.id = id, .title = "T", .author = "A", .remote_id = "remote-1", .created_at = 3, .modified_at = 4,
       .last_opened_at = 5});
  const auto item = read(id);
  // Comparing the dumped text fixes the names and order of the keys as well as the values. Empty
  // optionals are expected as null rather than left out.
  EXPECT_EQ(nlohmann::ordered_json(item).dump(),
            R"({"localBookId":"abcdef00-0000-4000-8000-0000000000aa","remoteBookId":"remote-1","title":"T",)"
            R"("author":"A","format":"epub","originalExtension":"epub","byteLength":10,"hasCover":false,)"
            R"("downloadStatus":"local","syncStatus":"synced","transferProgress":null,"transferStatus":null,)"
            R"("syncError":null,"createdAt":3,"modifiedAt":4,"lastOpenedAt":5,"readingProgress":null})");
  struct Case {
    std::string id;
    const char* code;
  };
  // The first three ids parse as UUIDs but aren't the stored text, so the lookup finds nothing.
  // The last two fail the id check and never reach the database.
  const Case cases[] = {
      {"ABCDEF00-0000-4000-8000-0000000000AA", "BOOK_NOT_FOUND"},
      {"{" + id + "}", "BOOK_NOT_FOUND"},
      {"abcdef00000040008000000000000aa0", "BOOK_NOT_FOUND"},
      {"not-a-uuid", "REPOSITORY_INVALID"},
      {"", "REPOSITORY_INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_library_book(state(), c.id).error().code, c.code) << c.id;
  // The row stays in the table with only its deletion time set, and the read must report it just
  // like an id that never existed.
  exec(library_db(), "UPDATE books SET deleted_at = 9");
  EXPECT_EQ(read_library_book(state(), id).error(), commands::native_error("BOOK_NOT_FOUND", "The book does not exist."));
}

TEST_F(Listing, ReadOnlySafeModeStillLists) {
  init();
  add({.id = book_id(1), .title = "kept"});
  // The init after the restart meets this schema version and settles on read-only mode. The list
  // and the read below then go through a read-only connection and must still find the book.
  exec(library_db(), "PRAGMA user_version = 7");
  restart();
  ASSERT_EQ(init().storage_mode, storage::StorageMode::kReadOnly);
  EXPECT_EQ(titles(list()), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(read(book_id(1)).title, "kept");
}

}  // namespace
}  // namespace folivox::library
