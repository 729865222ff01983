// Opening, the version rule, the schemas and their constraints, profile rows.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/schema.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"

namespace folivox::storage {
namespace {

namespace fs = std::filesystem;
using test::exec;
using test::query_int;
using test::query_text;
using test::read_file;

// The version and table names are written out instead of being taken from the schema code, so a
// schema change has to be repeated here. The last table in the list is the one a test drops.
struct KindCase {
  DatabaseKind kind;
  int current;
  std::vector<std::string> tables;
};

class VersionRule : public ::testing::TestWithParam<KindCase> {
 protected:
  // The nested folder does not exist at first, so open_migrated_database has to create it. Tests
  // that build the file themselves must create the folder beforehand.
  fs::path file() const { return temp_.path() / "nested" / "db.sqlite3"; }
  folivox::testing::TempDir temp_;
};

TEST_P(VersionRule, MissingFileIsCreatedAtTheCurrentVersionInWalMode) {
  const auto& c = GetParam();
  auto newer = open_migrated_database(file(), c.kind);
  ASSERT_TRUE(newer.has_value()) << newer.error().message;
  // False means the file is not from a newer program, so it is ready for use.
  EXPECT_FALSE(*newer);
  EXPECT_EQ(query_int(file(), "PRAGMA user_version"), c.current);
  // WAL mode is stored in the file, so it can still be seen after the opening function has closed
  // its connection.
  EXPECT_EQ(query_text(file(), "PRAGMA journal_mode"), "wal");
  for (const auto& table : c.tables) {
    EXPECT_EQ(query_int(file(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'"), 1)
        << table;
  }
  // A new catalog has no rows in these tables, while a new library already holds its single
  // runtime state row.
  if (c.kind == DatabaseKind::Catalog) {
    for (const char* table : {"profiles", "catalog_state", "app_settings", "account_sessions"}) {
      EXPECT_EQ(query_int(file(), std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
  } else {
    // Joining both columns checks them in one comparison: singleton 1 and updated_at 0. The count
    // after it rules out further rows.
    EXPECT_EQ(query_text(file(), "SELECT singleton || ':' || updated_at FROM sync_runtime_state"), "1:0");
    EXPECT_EQ(query_int(file(), "SELECT count(*) FROM sync_runtime_state"), 1);
  }
}

TEST_P(VersionRule, CurrentVersionIsUsedWithoutRunningTheBatchAgain) {
  const auto& c = GetParam();
  ASSERT_TRUE(open_migrated_database(file(), c.kind).has_value());
  // Were the batch run again, the missing table would come back (or a
  // duplicate would fail).
  exec(file(), "DROP TABLE " + c.tables.back());
  auto again = open_migrated_database(file(), c.kind);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_FALSE(*again);
  // Still zero after the second open: a matching version skips the batch, and a table that has
  // gone missing is not repaired.
  EXPECT_EQ(query_int(file(), "SELECT count(*) FROM sqlite_master WHERE name = '" + c.tables.back() + "'"), 0);
}

TEST_P(VersionRule, NewerVersionIsReportedAndTheFileLeftByteIdentical) {
  const auto& c = GetParam();
  fs::create_directories(file().parent_path());
  {
    // A rollback-journal file: switching it to WAL would change its header.
    auto made = Connection::open(file(), 0x00000002 | 0x00000004);
    ASSERT_TRUE(made.has_value());
    // One above the current version is the smallest newer one: 5 for the catalog and 7 for the
    // library.
    ASSERT_TRUE(made->exec("CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = " +
                           std::to_string(c.current + 1))
                    .has_value());
  }
  // Taken after the block above has ended its connection, so the bytes are settled before the
  // function under test sees the file.
  const std::string before = read_file(file());
  auto newer = open_migrated_database(file(), c.kind);
  ASSERT_TRUE(newer.has_value()) << newer.error().message;
  EXPECT_TRUE(*newer);
  EXPECT_EQ(read_file(file()), before);
  // The rollback mode is still in place, so the version check returned before the working settings
  // were applied.
  EXPECT_EQ(query_text(file(), "PRAGMA journal_mode"), "delete");
}

TEST_P(VersionRule, DevelopmentVersionsAreRefused) {
  const auto& c = GetParam();
  // For the catalog this gives -1, 1, 2 and 3; for the library -1 and 1 to 5. Zero is left out
  // because it marks a file without a schema. A negative version is not newer than the current
  // one, so it must be refused and not reported as newer.
  std::vector<int> versions = {-1};
  for (int v = 1; v < c.current; ++v) versions.push_back(v);
  for (int version : versions) {
    // Each round starts from a new file. In the first round there is nothing to remove, which
    // makes the call return false and not throw.
    fs::remove(file());
    fs::create_directories(file().parent_path());
    {
      auto made = Connection::open(file(), 0x00000002 | 0x00000004);
      ASSERT_TRUE(made.has_value());
      ASSERT_TRUE(made->exec("PRAGMA user_version = " + std::to_string(version)).has_value());
    }
    auto refused = open_migrated_database(file(), c.kind);
    ASSERT_FALSE(refused.has_value()) << version;
    EXPECT_EQ(refused.error().code, "UNSUPPORTED_SCHEMA_VERSION");
    EXPECT_EQ(refused.error().message,
              "This development database is no longer supported. Use a new data directory.");
    // Trying again cannot change the version stored in the file.
    EXPECT_FALSE(refused.error().retryable);
  }
}

// Runs each VersionRule test once per kind, and the lambda puts the kind's name into the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VersionRule,
    ::testing::Values(KindCase{DatabaseKind::Catalog, 4, {"profiles", "catalog_state", "app_settings", "account_sessions"}},
                      KindCase{DatabaseKind::Library, 6,
                               {"books", "book_progress", "settings", "sync_outbox", "sync_cursors", "reading_marks",
                                "book_tts_state", "sync_entities", "sync_inbox", "file_transfers", "sync_errors",
                                "sync_runtime_state", "web_sync_state"}}),
    [](const auto& info) { return info.param.kind == DatabaseKind::Catalog ? "Catalog" : "Library"; });

TEST(Schema, ABatchFailingMidwayLeavesVersionZeroAndNoTables) {
  folivox::testing::TempDir temp;
  const fs::path file = temp.path() / "library.sqlite3";
  auto connection = open_database_read_write(file);
  ASSERT_TRUE(connection.has_value());
  std::vector<std::string_view> batch(library_schema().begin(), library_schema().end());
  // Twelve statements come before this one, so there is work to undo when the second creation of
  // books fails. The batch must keep at least twelve statements for this position to be valid.
  batch.insert(batch.begin() + 12, "CREATE TABLE books (duplicate TEXT)");
  auto failed = apply_schema(*connection, batch, 6);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("already exists"), std::string::npos) << failed.error().message;
  // Asked on the connection that failed, which shows that it remains usable and that neither the
  // version nor any table was left behind.
  EXPECT_EQ(connection->query_int64("PRAGMA user_version").value(), 0);
  EXPECT_EQ(connection->query_int64("SELECT count(*) FROM sqlite_master").value(), 0);
}

TEST(Schema, ForeignFileOfVersionZeroFailsAsMigrationAndKeepsItsTables) {
  folivox::testing::TempDir temp;
  const fs::path file = temp.path() / "catalog.sqlite3";
  {
    auto made = Connection::open(file, 0x00000002 | 0x00000004);
    // No version is set, so the file reports 0 and is taken for a new one. Its app_settings table
    // then collides with the one in the catalog batch.
    ASSERT_TRUE(made->exec("CREATE TABLE app_settings (mine TEXT); INSERT INTO app_settings VALUES ('kept')").has_value());
  }
  auto failed = open_migrated_database(file, DatabaseKind::Catalog);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "MIGRATION_FAILED");
  EXPECT_NE(failed.error().message.find("already exists"), std::string::npos);
  EXPECT_EQ(query_int(file, "PRAGMA user_version"), 0);
  // The batch is undone as a whole, so no table of ours stays beside the foreign one.
  EXPECT_EQ(query_int(file, "SELECT count(*) FROM sqlite_master WHERE name = 'profiles'"), 0);
  EXPECT_EQ(query_text(file, "SELECT mine FROM app_settings"), "kept");
}

TEST(Schema, OpeningFailuresCarryTheEngineText) {
  folivox::testing::TempDir temp;
  const fs::path junk = temp.path() / "junk.sqlite3";
  // The content has no SQLite header. The open itself can succeed, and the failure then comes from
  // the first read.
  test::write_file(junk, std::string(4096, 'j'));
  auto not_db = open_migrated_database(junk, DatabaseKind::Library);
  ASSERT_FALSE(not_db.has_value());
  EXPECT_EQ(not_db.error().code, "STORAGE_INIT_FAILED");
  // The engine's text arrives unchanged, because db_error passes the message through.
  EXPECT_EQ(not_db.error().message, "file is not a database");

  const fs::path missing = temp.path() / "missing.sqlite3";
  auto read_only = open_database_read_only(missing);
  ASSERT_FALSE(read_only.has_value());
  EXPECT_EQ(read_only.error().code, "STORAGE_INIT_FAILED");
  // Opening for reading must not leave an empty database behind.
  EXPECT_FALSE(fs::exists(missing));
}

// Every connection that closes while others are open briefly takes the lock a
// new connection needs for its first read, so a connection must wait for locks
// from its first statement on: threads of the program open and close their
// own connections to one file at any time.
TEST(Schema, ConnectionsOpenedAndClosedAtOnceNeverFindTheFileLocked) {
  folivox::testing::TempDir temp;
  const fs::path file = temp.path() / "catalog.sqlite3";
  ASSERT_TRUE(open_migrated_database(file, DatabaseKind::Catalog).has_value());
  // Held open for the whole test, so no close in the threads is the last one on the file. A last
  // close would also clean up the log, which is a different case.
  auto kept = open_database_read_write(file);
  ASSERT_TRUE(kept.has_value());
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Lines up the four threads so that their opens and closes overlap from the first round.
  std::latch start(kThreads);
  std::mutex mutex;
  // Counts failures by message, so a failed comparison at the end prints each distinct text and
  // how often it came up.
  std::map<std::string, int> failures;
  const auto fail = [&](const std::string& message) {
    std::lock_guard lock(mutex);
    ++failures[message];
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // The connection lives for one round only, which gives 800 opens and as many closes across
        // the threads.
        auto connection = open_database_read_write(file);
        if (!connection) {
          fail(connection.error().message);
          continue;
        }
        // Thread 0 writes and the other three read. The writer uses the same key in each round, so
        // it must replace the row and not just insert it.
        const std::string sql = t == 0 ? "INSERT OR REPLACE INTO app_settings VALUES ('k', '1', " +
                                             std::to_string(round) + ")"
                                       : "SELECT count(*) FROM app_settings";
        if (auto done = connection->exec(sql); !done) fail(done.error().message);
      }
    });
  }
  // The failures are read without the lock below, which is only correct once all threads have
  // ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, (std::map<std::string, int>{}));
}

class Constraints : public ::testing::Test {
 protected:
  // Each test gets its own pair of new databases, so rows from one test cannot affect another.
  void SetUp() override {
    ASSERT_TRUE(open_migrated_database(catalog_, DatabaseKind::Catalog).has_value());
    ASSERT_TRUE(open_migrated_database(library_, DatabaseKind::Library).has_value());
  }
  // The id and kind are quoted here, but the account is inserted as raw SQL: pass NULL for none,
  // or a literal with its own quotes such as 'acct'.
  static std::string profile_insert(std::string_view id, std::string_view kind, std::string_view account) {
    return "INSERT INTO profiles VALUES ('" + std::string(id) + "', '" + std::string(kind) + "', " +
           std::string(account) + ", NULL, 1, 1, 1)";
  }
  // Runs on a working connection, as the program's statements do.
  static std::optional<std::string> refusal(const fs::path& file, const std::string& sql) {
    // Foreign keys are enforced per connection, so the statement needs one with the working
    // settings; on a plain connection a dangling reference could be accepted.
    auto connection = open_database_read_write(file);
    auto done = connection->exec(sql);
    // No value means the statement was accepted, so EXPECT_FALSE on a refusal expects success. An
    // accepted statement stays in the file for the checks that follow.
    if (done) return std::nullopt;
    return done.error().message;
  }

  // Must stay declared before the two paths, because members are initialized in declaration order
  // and both paths are built from it.
  folivox::testing::TempDir temp_;
  fs::path catalog_ = temp_.path() / "catalog.sqlite3";
  fs::path library_ = temp_.path() / "library.sqlite3";
};

TEST_F(Constraints, CatalogRefusesASecondAnonymousProfileAndBadAccounts) {
  const std::string a = "00000000-0000-4000-8000-000000000001";
  const std::string b = "00000000-0000-4000-8000-000000000002";
  const std::string c = "00000000-0000-4000-8000-000000000003";
  // This row stays and is what makes the next anonymous profile a second one.
  EXPECT_FALSE(refusal(catalog_, profile_insert(a, "anonymous", "NULL")));
  EXPECT_TRUE(refusal(catalog_, profile_insert(b, "anonymous", "NULL")));
  // The id b can be tried again and again because each refused insert leaves no row; it is used up
  // only by the accepted one further down.
  EXPECT_TRUE(refusal(catalog_, profile_insert(b, "account", "''")));
  EXPECT_TRUE(refusal(catalog_, profile_insert(b, "account", "NULL")));
  EXPECT_TRUE(refusal(catalog_, profile_insert(b, "anonymous", "'acct'")));
  EXPECT_TRUE(refusal(catalog_, profile_insert("short", "account", "'acct'")));
  EXPECT_FALSE(refusal(catalog_, profile_insert(b, "account", "'acct'")));
  // The id is new and the kind is valid, so what stands in the way is the account already held by
  // b.
  EXPECT_TRUE(refusal(catalog_, profile_insert(c, "account", "'acct'")));
  // catalog_state must name an existing profile; settings must hold JSON.
  EXPECT_TRUE(refusal(catalog_, "INSERT INTO catalog_state VALUES (1, '" + c + "', '" + a + "', 1)"));
  EXPECT_TRUE(refusal(catalog_, "INSERT INTO app_settings VALUES ('k', 'not json', 1)"));
  EXPECT_TRUE(refusal(catalog_, "INSERT INTO account_sessions VALUES ('" + a + "', 'signed_in', NULL, NULL, NULL, 1)"));
}

TEST_F(Constraints, LibraryRefusesADuplicateLiveFileAndDanglingReferences) {
  const std::string one = "10000000-0000-4000-8000-000000000001";
  const std::string two = "10000000-0000-4000-8000-000000000002";
  const std::string three = "10000000-0000-4000-8000-000000000003";
  // Three books share one file hash: the first is deleted, the second is live and accepted, and
  // the third is a second live one and is refused.
  EXPECT_FALSE(refusal(library_, test::book_insert(one, test::sha('a'), /*deleted=*/true)));
  EXPECT_FALSE(refusal(library_, test::book_insert(two, test::sha('a'))));  // a deleted twin does not block
  auto duplicate = refusal(library_, test::book_insert(three, test::sha('a')));
  ASSERT_TRUE(duplicate);
  EXPECT_NE(duplicate->find("UNIQUE"), std::string::npos) << *duplicate;

  // The third book was refused above, so its id names no row. The progress of 0.5 is within range,
  // which leaves the reference as the cause.
  auto dangling = refusal(library_,
                          "INSERT INTO book_progress VALUES ('" + three + "', '{}', 0.5, NULL, 1, NULL)");
  ASSERT_TRUE(dangling);
  EXPECT_NE(dangling->find("FOREIGN KEY"), std::string::npos) << *dangling;
  // A referenced book cannot be removed while enforcement is on.
  EXPECT_FALSE(refusal(library_, "INSERT INTO book_progress VALUES ('" + two + "', '{}', 1, NULL, 1, NULL)"));
  EXPECT_TRUE(refusal(library_, "DELETE FROM books WHERE local_book_id = '" + two + "'"));
  // Book one still has a row although it is marked deleted, so the reference holds. The value 1
  // was accepted above, which makes 1.5 the part that is out of range.
  EXPECT_TRUE(refusal(library_, "INSERT INTO book_progress VALUES ('" + one + "', '{}', 1.5, NULL, 1, NULL)"));
}

TEST_F(Constraints, ProfileRowsAreReadStrictly) {
  const std::string id = "00000000-0000-4000-8000-00000000000a";
  exec(catalog_, profile_insert(id, "account", "'acct'"));
  auto catalog = open_database_read_write(catalog_);
  ASSERT_TRUE(catalog.has_value());

  auto found = find_profile(*catalog, id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind, ProfileKind::kAccount);
  EXPECT_EQ(found->account_id, "acct");
  EXPECT_EQ(found->display_name, std::nullopt);
  // The id is bound exactly as given.
  for (const char* other : {"00000000-0000-4000-8000-00000000000A", "{00000000-0000-4000-8000-00000000000a}"}) {
    // SQLite compares this text byte by byte, so upper-case digits or added braces name a
    // different id. The answer is a missing profile, not an engine error.
    auto missing = find_profile(*catalog, other);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "PROFILE_NOT_FOUND");
    EXPECT_EQ(missing.error().message, "The profile does not exist.");
  }

  // The profile exists, but nothing has filled catalog_state, so the join finds no row.
  auto no_state = read_current_profile(*catalog);
  ASSERT_FALSE(no_state.has_value());
  EXPECT_EQ(no_state.error().message, "The current local profile is unavailable.");

  // An unknown kind or a time of the wrong type fails the row.
  auto loose = test::raw(catalog_);
  // The setting applies to this connection alone and lets it store a kind that the schema would
  // refuse. The other connection then reads the committed row.
  ASSERT_TRUE(loose.exec("PRAGMA ignore_check_constraints = 1; UPDATE profiles SET kind = 'robot'").has_value());
  auto bad_kind = find_profile(*catalog, id);
  ASSERT_FALSE(bad_kind.has_value());
  // A bad row is a storage error and not a missing profile, so a damaged entry cannot pass for an
  // absent one.
  EXPECT_EQ(bad_kind.error().code, "STORAGE_INIT_FAILED");
  // The kind is made valid again so that the time is the only bad column. The word cannot be
  // converted to an integer and is stored as text, which the reader refuses.
  ASSERT_TRUE(loose.exec("UPDATE profiles SET kind = 'account', created_at = 'yesterday'").has_value());
  auto bad_time = find_profile(*catalog, id);
  ASSERT_FALSE(bad_time.has_value());
  EXPECT_EQ(bad_time.error().code, "STORAGE_INIT_FAILED");
}

}  // namespace
}  // namespace folivox::storage
