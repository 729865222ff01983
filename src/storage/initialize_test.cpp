// initialize_storage: first start, the stored status, recovery after an
// unclean end, read-only safe mode and the housekeeping of tmp and books.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/random.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"
#include "support/small_disk.h"

namespace folivox::storage {
namespace {

namespace fs = std::filesystem;
using test::exec;
using test::query_int;
using test::query_text;
using test::read_file;
using test::write_file;

// Starts a store over prepared directories and checks both the status that initialize_storage
// returns and what it leaves on disk. A typical test ends the session with or without
// prepare_storage_shutdown, edits files or databases, calls restart() and then init(). A state
// keeps its status after a successful start, so an edit made without restart() would go unseen.
// The session flag in the catalog tells the next start whether the last one ended cleanly. The
// last three tests use a small disk of their own that can be filled or made read-only.
constexpr const char* kBookA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kBookB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kBookC = "cccccccc-0000-4000-8000-000000000003";

class Initialize : public test::StoreTest {};

TEST_F(Initialize, FirstStartOnAnEmptyRootCreatesEverything) {
  // The root has to be absent here, otherwise what is found later could come from the fixture
  // instead of this start.
  ASSERT_FALSE(fs::exists(root()));
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadWrite);
  EXPECT_EQ(status.recovery_issue, std::nullopt);
  EXPECT_EQ(status.recovery, RecoveryStatus{});
  const auto& profile = status.current_profile;
  EXPECT_EQ(profile.kind, ProfileKind::kAnonymous);
  // parse_uuid returns the canonical spelling, so an id equal to its own parse is valid and
  // already in lower case with hyphens.
  EXPECT_EQ(base::parse_uuid(profile.id), profile.id);
  EXPECT_EQ(profile.account_id, std::nullopt);
  EXPECT_EQ(profile.display_name, std::nullopt);
  EXPECT_EQ(profile.created_at, profile.last_activated_at);

  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM profiles"), 1);
  const std::string device = query_text(catalog(), "SELECT device_id FROM catalog_state WHERE singleton = 1");
  EXPECT_EQ(base::parse_uuid(device), device);
  EXPECT_NE(device, profile.id);
  EXPECT_EQ(query_text(catalog(), "SELECT current_profile_id FROM catalog_state"), profile.id);
  EXPECT_EQ(session_flag(), "true");

  const auto paths = profile_paths(root(), profile.id).value();
  for (const auto& dir : {paths.books, paths.covers, paths.tmp, paths.trash, paths.backups}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  // The schema versions a first start writes are 4 for the catalog and 6 for the library. Further
  // down, 5 and 7 stand for files of a newer version, so they have to move when these do.
  EXPECT_EQ(query_int(catalog(), "PRAGMA user_version"), 4);
  EXPECT_EQ(query_text(catalog(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(paths.library_db, "PRAGMA user_version"), 6);
  EXPECT_EQ(query_text(paths.library_db, "PRAGMA journal_mode"), "wal");

  // Lets a person look at a real root with the sqlite3 tool.
  if (const char* keep = std::getenv("FOLIVOX_STORAGE_KEEP_ROOT"); keep != nullptr && *keep != '\0') {
    // Shutting down first puts the session flag to false, so a start on the copied root does not
    // report an unclean end.
    ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
    // Whatever the variable names is deleted before the copy, because fs::copy without an
    // overwrite option fails on files that already exist.
    fs::remove_all(keep);
    fs::copy(root(), keep, fs::copy_options::recursive);
  }
}

TEST_F(Initialize, TheRootIsTheUsersAloneAndTheDatabasesAreUnderTheUsualUmask) {
  // Under 022 a file created in the ordinary way gets mode 0644 and a directory 0755, so the
  // owner-only modes checked below must come from the store itself. The mask belongs to the whole
  // process and is put back straight after the start.
  const mode_t saved = ::umask(022);
  init();
  ::umask(saved);
  EXPECT_EQ(fs::status(root()).permissions(), fs::perms::owner_all);
  int databases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    // This counts regular files of any kind under the root, so WAL and shared-memory files must be
    // owner-only as well. That is why the check below asks for at least two, the catalog and one
    // library, and not for an exact number.
    ++databases;
    EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
  EXPECT_GE(databases, 2);

  // A root an earlier start left open is closed again.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  restart();
  init();
  EXPECT_EQ(fs::status(root()).permissions(), fs::perms::owner_all);
}

TEST_F(Initialize, LaterCallsAnswerTheStoredStatusWithoutTouchingTheDisk) {
  const auto first = init();
  // With the root gone, a second call that went to the disk would either fail or bring the
  // directory back, and both show below.
  fs::remove_all(root());
  auto second = initialize_storage(state());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, first);
  EXPECT_FALSE(fs::exists(root()));

  // Copies are independent of what is stored.
  second->current_profile.display_name = "changed";
  EXPECT_EQ(initialize_storage(state()).value(), first);
}

TEST_F(Initialize, EightThreadsAtOnceGiveOneProfileAndOneStatus) {
  // Each slot starts as an error, so a thread that never stored its result fails the test instead
  // of passing with an empty status. The vector has its full size before the threads start, which
  // keeps the references they hold valid.
  std::vector<Result<StorageStatus>> results(8, std::unexpected(commands::native_error("UNSET", "")));
  StorageState& shared = state();
  {
    // The jthreads join when this block ends, so the results are read only after the last write to
    // them.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&shared, &result] { result = initialize_storage(shared); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, *results.front());
  }
  // One row shows that a single thread did the first start and the other seven got its stored
  // status.
  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM profiles"), 1);
  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM catalog_state"), 1);
}

TEST_F(Initialize, AFailedInitialisationStoresNothingAndTheNextCallTriesAgain) {
  fs::create_directories(root());
  {
    auto made = Connection::open(catalog(), 0x00000002 | 0x00000004);  // read-write, create
    // Version 3 is older than the current 4, and an older catalog fails the call outright. A newer
    // catalog, or a library of the wrong version, opens read-only instead.
    ASSERT_TRUE(made.has_value() && made->exec("PRAGMA user_version = 3").has_value());
  }
  // The second round uses the same state, so it shows that a failure is neither stored as an
  // answer nor leaves the state unusable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = initialize_storage(state());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "UNSUPPORTED_SCHEMA_VERSION");
    EXPECT_EQ(failed.error().message, "This development database is no longer supported. Use a new data directory.");
  }
  // The catalog version is checked before profile directories are made, so a refused root gains
  // none.
  EXPECT_FALSE(fs::exists(root() / "profiles"));
  fs::remove(catalog());
  // No restart() is needed: once the old catalog is removed, the state that failed twice starts
  // normally.
  EXPECT_EQ(init().storage_mode, StorageMode::kReadWrite);
}

TEST_F(Initialize, ACleanShutdownIsFollowedByAStartWithoutUncleanExit) {
  init();
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  EXPECT_EQ(session_flag(), "false");
  restart();
  // The flag of the last session has to be read before this start sets its own. The status
  // therefore says the end was clean while the catalog already reads true again.
  EXPECT_FALSE(init().recovery.previous_exit_unclean);
  EXPECT_EQ(session_flag(), "true");

  // A failed update install marks the session running again.
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  ASSERT_TRUE(mark_session_running(state()).has_value());
  EXPECT_EQ(session_flag(), "true");
  restart();
  EXPECT_TRUE(init().recovery.previous_exit_unclean);
}

TEST_F(Initialize, AnUncleanEndWithASoundLibraryOpensReadWrite) {
  const auto paths = current_paths();
  exec(paths.library_db, test::book_insert(kBookA, test::sha('a')));
  restart();  // no shutdown: the flag stays true
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadWrite);
  EXPECT_TRUE(status.recovery.previous_exit_unclean);
  // An unclean end by itself gives no warning. The code and the read-only mode appear only when
  // the library fails its check, as in the next test.
  EXPECT_EQ(status.recovery.warning_code, std::nullopt);
  EXPECT_EQ(status.recovery_issue, std::nullopt);
}

TEST_F(Initialize, AnUncleanEndWithACorruptedLibraryOpensReadOnlyAndTouchesNoFile) {
  const auto paths = current_paths();
  {
    // The block ends this connection before the file is damaged. A single transaction saves 400
    // separate commits.
    auto library = test::raw(paths.library_db);
    ASSERT_TRUE(library.exec("BEGIN").has_value());
    for (int i = 0; i < 400; ++i) {
      char id[40];
      // The counter goes into both the id and the digest, so no two rows share either. For i = 7
      // the id is 00000007-0000-4000-8000-000000000000, whose 36 characters and terminator fit the
      // 40 bytes.
      std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", i);
      char digest[70];
      std::snprintf(digest, sizeof digest, "%064d", i);
      ASSERT_TRUE(library.exec(test::book_insert(id, digest)).has_value());
    }
    ASSERT_TRUE(library.exec("COMMIT").has_value());
  }
  test::corrupt_last_page(paths.library_db);
  const std::string partial = std::string(kBookA) + ".part";
  // A read-write start would delete this file and count it as an interrupted import. It must
  // survive here, because housekeeping relies on a library that can be believed.
  write_file(paths.tmp / partial, "partial import");
  fs::create_directories(paths.books / kBookB);  // no row: an orphan at a normal start

  restart();
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadOnly);
  ASSERT_TRUE(status.recovery_issue.has_value());
  EXPECT_EQ(status.recovery_issue->code, "DATABASE_INTEGRITY_FAILED");
  EXPECT_EQ(status.recovery_issue->message,
            "The local library did not pass an integrity check and was opened read-only.");
  EXPECT_TRUE(status.recovery.previous_exit_unclean);
  EXPECT_EQ(status.recovery.warning_code, "DATABASE_INTEGRITY_FAILED");
  // Zero although a partial import lies in tmp: the sweep did not run, so nothing was counted.
  EXPECT_EQ(status.recovery.interrupted_imports, 0u);
  EXPECT_EQ(status.recovery.resumable_transfers, 0u);
  EXPECT_EQ(read_file(paths.tmp / partial), "partial import");
  EXPECT_TRUE(fs::is_directory(paths.books / kBookB));
  EXPECT_TRUE(fs::is_empty(paths.trash));

  // A clean shutdown in this mode leaves the flag, so the next start checks again.
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  EXPECT_EQ(session_flag(), "true");
  restart();
  EXPECT_EQ(init().recovery.warning_code, "DATABASE_INTEGRITY_FAILED");
}

TEST_F(Initialize, ANewerCatalogIsLeftUnchangedAndOpensReadOnly) {
  const auto first = init();
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  // One above the current catalog version. The edit comes after the shutdown, so the flag already
  // reads false and the start has no unclean end to report.
  exec(catalog(), "PRAGMA user_version = 5");
  // Removing the profiles makes a start that still creates directories visible.
  fs::remove_all(root() / "profiles");
  // Taken after the last edit by the test, so a difference at the end could only come from the
  // read-only session.
  const std::string before = read_file(catalog());

  restart();
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadOnly);
  ASSERT_TRUE(status.recovery_issue.has_value());
  EXPECT_EQ(status.recovery_issue->code, "UNSUPPORTED_SCHEMA_VERSION");
  EXPECT_EQ(status.recovery_issue->message, "Local profile catalog was created by a newer Folivox version.");
  EXPECT_EQ(status.recovery, RecoveryStatus{});
  // The current profile is still read from the newer catalog, so the session keeps its identity
  // and does not get a new one.
  EXPECT_EQ(status.current_profile.id, first.current_profile.id);
  EXPECT_FALSE(fs::exists(root() / "profiles"));

  // Nothing of this session writes into it.
  EXPECT_TRUE(get_app_setting(state(), "runtime.sessionRunning").value().has_value());
  EXPECT_EQ(set_app_setting(state(), "auth.pendingLogout", nullptr).error().code, "READ_ONLY_SAFE_MODE");
  EXPECT_EQ(set_app_setting(state(), "network.ignoreSystemProxy", true).error().code, "READ_ONLY_SAFE_MODE");
  const std::vector<std::string> ids = {first.current_profile.id};
  EXPECT_EQ(clear_session_data(state(), ids).error().code, "READ_ONLY_SAFE_MODE");
  // Unlike the settings calls above, this one reports success although it stores nothing. The
  // missing expiry on the next line shows that the value 5 was not written.
  EXPECT_TRUE(upsert_account_session(root(), first.current_profile.id, "offline", 5, "X").has_value());
  EXPECT_EQ(read_access_expiry(root(), first.current_profile.id).value(), std::nullopt);
  // Both session calls succeed without writing, so a caller can end or resume a session in this
  // mode without special handling. The byte comparison below proves that the flag did not change.
  EXPECT_TRUE(prepare_storage_shutdown(state()).has_value());
  EXPECT_TRUE(mark_session_running(state()).has_value());
  EXPECT_EQ(read_file(catalog()), before);
  EXPECT_FALSE(fs::exists(root() / "profiles"));
}

TEST_F(Initialize, ALibraryOfAnotherVersionOpensReadOnlyWithItsIssue) {
  // setup is run on the library of a cleanly ended session; code and message are the issue the
  // next start must report.
  struct Case {
    const char* setup;
    const char* code;
    const char* message;
  };
  // The library is at version 6, so 7 is newer and 3 is older. Both give the same code, and only
  // the message tells them apart.
  const Case cases[] = {
      {"PRAGMA user_version = 7", "UNSUPPORTED_SCHEMA_VERSION", "This profile was created by a newer Folivox version."},
      {"PRAGMA user_version = 3", "UNSUPPORTED_SCHEMA_VERSION",
       "This development database is no longer supported. Use a new data directory."},
  };
  for (const auto& c : cases) {
    const auto paths = current_paths();
    ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
    exec(paths.library_db, c.setup);
    write_file(paths.tmp / (std::string(kBookA) + ".part"));
    restart();
    const auto status = init();
    EXPECT_EQ(status.storage_mode, StorageMode::kReadOnly) << c.setup;
    ASSERT_TRUE(status.recovery_issue.has_value());
    EXPECT_EQ(status.recovery_issue->code, c.code);
    EXPECT_EQ(status.recovery_issue->message, c.message);
    // The shutdown before the edit was recorded in the catalog, so a library of the wrong version
    // does not count as an unclean end.
    EXPECT_FALSE(status.recovery.previous_exit_unclean);
    EXPECT_TRUE(fs::exists(paths.tmp / (std::string(kBookA) + ".part")));  // no sweep
    // The catalog stays writable for the session flag.
    EXPECT_EQ(session_flag(), "true");
    // Without this the next round would begin on a library that still has the wrong version. The
    // catalog stays, and a start creates a missing library anew.
    fs::remove_all(paths.profile_dir);
    restart();
  }

  // A file that is no database at all.
  const auto paths = current_paths();
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  // The side files go too, so that SQLite sees nothing of the old database besides the 8192 bytes
  // written next.
  fs::remove(paths.library_db.string() + "-wal");
  fs::remove(paths.library_db.string() + "-shm");
  write_file(paths.library_db, std::string(8192, 'z'));
  restart();
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadOnly);
  // The message is SQLite's own text for a file without a valid header, passed on under the
  // general code.
  EXPECT_EQ(status.recovery_issue, (RecoveryIssue{"STORAGE_INIT_FAILED", "file is not a database"}));
}

TEST_F(Initialize, InterruptedTransfersArePendingAgainAndUnfinishedOnesCounted) {
  const auto paths = current_paths();
  // after is the status expected once the store has started again.
  struct Row {
    std::string id;
    const char* status;
    const char* after;
  };
  // Transferring and binding mean work in progress, which no session is doing after a restart, so
  // these two go back to pending. The other four keep their status.
  const std::vector<Row> rows = {
      {"10000000-0000-4000-8000-000000000001", "transferring", "pending"},
      {"10000000-0000-4000-8000-000000000002", "binding", "pending"},
      {"10000000-0000-4000-8000-000000000003", "paused", "paused"},
      {"10000000-0000-4000-8000-000000000004", "failed", "failed"},
      {"10000000-0000-4000-8000-000000000005", "pending", "pending"},
      {"10000000-0000-4000-8000-000000000006", "complete", "complete"},
  };
  char digit = 'a';
  for (const auto& row : rows) {
    // The digit runs from a to f, which gives each of the six books its own digest.
    exec(paths.library_db, test::book_insert(row.id, test::sha(digit++)));
    // 99 and 1 are marks: a reset row loses its next_attempt_at and gets a current updated_at,
    // while an untouched row still shows both values.
    exec(paths.library_db, "INSERT INTO file_transfers (local_book_id, direction, status, bind_idempotency_key, "
                           "next_attempt_at, created_at, updated_at) VALUES ('" +
                               row.id + "', 'upload', '" + row.status + "', 'k', 99, 1, 1)");
  }
  // Read before the restart, so a reset row must carry this time or a later one. An untouched row
  // holds 1 and fails the comparison.
  const std::int64_t before = now_millis().value();
  restart();
  const auto status = init();
  // Six transfers less the complete one. Paused and failed transfers count as resumable too.
  EXPECT_EQ(status.recovery.resumable_transfers, 5u);
  for (const auto& row : rows) {
    const std::string where = " FROM file_transfers WHERE local_book_id = '" + row.id + "'";
    EXPECT_EQ(query_text(paths.library_db, "SELECT status" + where), row.after) << row.status;
    // The row that was already pending is not reset and keeps its 99, so the store must choose
    // rows by their old status and not by the new one.
    const bool reset = std::string(row.status) == "transferring" || std::string(row.status) == "binding";
    EXPECT_EQ(query_int(paths.library_db, "SELECT next_attempt_at IS NULL" + where), reset ? 1 : 0) << row.status;
    EXPECT_EQ(query_int(paths.library_db, "SELECT updated_at >= " + std::to_string(before) + where), reset ? 1 : 0);
  }
}

TEST_F(Initialize, TheTmpSweepKeepsOnlyActiveDownloadsAndCountsImports) {
  const auto paths = current_paths();
  exec(paths.library_db, test::book_insert(kBookA, test::sha('a')));
  // This unfinished download makes the .download.part file of book A worth keeping. Book B has no
  // transfer, so its file of the same kind goes.
  exec(paths.library_db, "INSERT INTO file_transfers (local_book_id, direction, status, bind_idempotency_key, "
                         "created_at, updated_at) VALUES ('" + std::string(kBookA) + "', 'download', 'paused', 'k', 1, 1)");
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "precious.txt", "keep me");

  // stays means that the file survives the sweep, counted that it adds one to interrupted_imports.
  struct Entry {
    std::string name;
    bool stays;
    bool counted;
  };
  // A .part file counts as an import when its name begins with an id in a form parse_uuid accepts,
  // braces or missing hyphens included. Download parts, names without an id, other endings and
  // invalid UTF-8 are not counted, yet they are still removed.
  const std::vector<Entry> entries = {
      {std::string(kBookA) + ".download.part", true, false},
      {std::string(kBookB) + ".download.part", false, false},
      {std::string(kBookC) + ".converted.epub.part", false, true},
      {std::string(kBookC) + ".converted.part", false, true},
      {std::string(kBookC) + ".cover.part", false, true},
      {std::string(kBookB) + ".part", false, true},
      {"{CCCCCCCC-0000-4000-8000-000000000003}.part", false, true},
      {"cccccccc00004000800000000000000e.part", false, true},
      {"not-an-id.part", false, false},
      {"notes.txt", false, false},
      {"\xFF\xFE.part", false, false},
  };
  for (const auto& entry : entries) write_file(paths.tmp / entry.name, "partial");
  write_file(paths.tmp / "dddddddd-0000-4000-8000-000000000004.part" / "inner" / "file", "x");  // a directory
  fs::create_directory_symlink(outside, paths.tmp / "eeeeeeee-0000-4000-8000-000000000005.part");
  fs::create_directory_symlink(outside, paths.tmp / "plain-link");

  restart();
  const auto status = init();
  // Two plus the six counted entries gives 8. The directory counts once whatever it contains, and
  // plain-link adds nothing because its name holds no id.
  std::uint64_t counted = 2;  // the directory and the link
  for (const auto& entry : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(paths.tmp / entry.name)), entry.stays) << entry.name;
    counted += entry.counted ? 1 : 0;
  }
  EXPECT_EQ(status.recovery.interrupted_imports, counted);
  // Only the download of book A is left, so the directory and both links are gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.tmp), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
}

TEST_F(Initialize, ALinkedTmpIsNotEnteredAndStartUpGoesOn) {
  const auto paths = current_paths();
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / (std::string(kBookA) + ".part"), "not ours");
  // Here tmp itself becomes a link, which the sweep must not follow even though it would have
  // emptied a real directory in that place.
  fs::remove_all(paths.tmp);
  fs::create_directory_symlink(outside, paths.tmp);
  restart();
  const auto status = init();
  EXPECT_EQ(status.storage_mode, StorageMode::kReadWrite);
  // The file behind the link has a name that would count in a real tmp, so zero shows that the
  // folder was not even listed.
  EXPECT_EQ(status.recovery.interrupted_imports, 0u);
  EXPECT_EQ(read_file(outside / (std::string(kBookA) + ".part")), "not ours");
}

TEST_F(Initialize, OrphanedBookDirectoriesMoveToTrash) {
  const auto paths = current_paths();
  exec(paths.library_db, test::book_insert(kBookA, test::sha('a')));
  // A soft-deleted book keeps its row but no longer protects its directory, which is treated like
  // one without a row.
  exec(paths.library_db, test::book_insert(kBookB, test::sha('b'), /*deleted=*/true));
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "precious.txt", "keep me");
  write_file(paths.books / kBookA / "book.epub", "live");
  write_file(paths.books / kBookB / "book.epub", "soft-deleted");
  write_file(paths.books / "not-a-uuid" / "book.epub", "unknown");
  // Only real directories are moved. This file and the link below stay in place, although neither
  // belongs to a live book.
  write_file(paths.books / "loose-file", "stays");
  fs::create_directory_symlink(outside, paths.books / kBookC);

  restart();
  init();
  EXPECT_EQ(read_file(paths.books / kBookA / "book.epub"), "live");
  EXPECT_FALSE(fs::exists(paths.books / kBookB));
  EXPECT_FALSE(fs::exists(paths.books / "not-a-uuid"));
  EXPECT_EQ(read_file(paths.books / "loose-file"), "stays");
  EXPECT_TRUE(fs::is_symlink(paths.books / kBookC));
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");

  std::vector<std::string> moved;
  for (const auto& entry : fs::directory_iterator(paths.trash)) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(name.starts_with("orphan-")) << name;
    // The seven characters of the prefix are cut off and a canonical id must remain. The old
    // directory name is not kept, so the test tells the directories apart by their content.
    EXPECT_EQ(base::parse_uuid(name.substr(7)), name.substr(7));
    moved.push_back(read_file(entry.path() / "book.epub"));
  }
  // directory_iterator promises no order, so the contents are sorted before they are compared.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"soft-deleted", "unknown"}));
}

TEST_F(Initialize, LostFilesAreRecreated) {
  const auto first = current_paths();
  const std::string device = query_text(catalog(), "SELECT device_id FROM catalog_state");
  write_file(first.books / kBookA / "book.epub", "content");

  // A deleted library comes back empty, and its book directories are orphans.
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  // The -wal and -shm files belong to the deleted database and must not be left for the new one.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(first.library_db.string() + suffix);
  restart();
  EXPECT_EQ(init().storage_mode, StorageMode::kReadWrite);
  EXPECT_EQ(query_int(first.library_db, "SELECT count(*) FROM books"), 0);
  EXPECT_FALSE(fs::exists(first.books / kBookA));
  EXPECT_EQ(std::distance(fs::directory_iterator(first.trash), fs::directory_iterator()), 1);

  // A deleted catalog gives a new anonymous profile and device; old folders stay.
  ASSERT_TRUE(prepare_storage_shutdown(state()).has_value());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(catalog().string() + suffix);
  restart();
  const auto status = init();
  // The folder is named after the profile id, so a new profile cannot take over the old library.
  EXPECT_NE(profile_paths(root(), status.current_profile.id)->profile_dir, first.profile_dir);
  EXPECT_NE(query_text(catalog(), "SELECT device_id FROM catalog_state"), device);
  EXPECT_TRUE(fs::is_directory(first.profile_dir));
}

// A data root on a small disk of its own, filled or made read-only between
// starts as a machine would.
class UnwritableDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
  }
  fs::path root() const { return disk_.path() / "data"; }
  // A new StorageState forgets the stored status, so the next init() goes to the disk again. Call
  // this before init(), because state_ starts out null.
  StorageState& restart() {
    state_ = std::make_unique<StorageState>(root());
    return *state_;
  }
  // A failed start is recorded and a default status returned, so the test goes on. The test that
  // expects a failure calls initialize_storage directly.
  StorageStatus init() {
    auto status = initialize_storage(*state_);
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().message);
    return status.value_or(StorageStatus{});
  }
  // A first start that stores a setting and ends cleanly.
  std::string first_start() {
    restart();
    const std::string id = init().current_profile.id;
    EXPECT_TRUE(set_app_setting(*state_, "reader.theme", "dark").has_value());
    // The clean end matters: expect_read_only requires that no unclean exit is reported.
    EXPECT_TRUE(prepare_storage_shutdown(*state_).has_value());
    return id;
  }
  // Works on the state of the latest start, so status must come from that same init(). It ends the
  // session too, so a caller needs restart() before going on.
  void expect_read_only(const StorageStatus& status, std::string_view code, const std::string& profile) {
    EXPECT_EQ(status.storage_mode, StorageMode::kReadOnly);
    ASSERT_TRUE(status.recovery_issue.has_value());
    EXPECT_EQ(status.recovery_issue->code, code);
    EXPECT_EQ(status.current_profile.id, profile);
    EXPECT_FALSE(status.recovery.previous_exit_unclean);
    // What is stored reads; nothing writes, and nothing says it did.
    EXPECT_EQ(get_app_setting(*state_, "reader.theme").value_or(std::nullopt), nlohmann::json("dark"));
    EXPECT_EQ(set_app_setting(*state_, "reader.theme", "light").error().code, kReadOnlySafeMode);
    EXPECT_TRUE(prepare_storage_shutdown(*state_).has_value());
  }

  // Members are destroyed in reverse order, so state_ goes before the disk its files lie on. Keep
  // this declaration first.
  folivox::testing::SmallDisk disk_{4 * 1024 * 1024};
  std::unique_ptr<StorageState> state_;
};

TEST_F(UnwritableDisk, AFullDiskOpensReadOnlyAndFreedSpaceReadWriteAgain) {
  const std::string profile = first_start();
  // Noted before the disk is filled. Finding exactly this much once the filler is gone shows that
  // the read-only start left nothing behind.
  const std::uint64_t room = available_bytes(root()).value_or(0);
  ASSERT_GT(disk_.fill(), 0u);
  EXPECT_EQ(available_bytes(root()), 0u);
  restart();
  const auto full = init();
  expect_read_only(full, kDiskFull, profile);
  EXPECT_EQ(full.recovery_issue->message, kDiskFullMessage);

  disk_.free_filler();
  EXPECT_EQ(available_bytes(root()), room);
  restart();
  const auto freed = init();
  EXPECT_EQ(freed.storage_mode, StorageMode::kReadWrite);
  EXPECT_EQ(freed.recovery_issue, std::nullopt);
  EXPECT_EQ(freed.current_profile.id, profile);
  EXPECT_EQ(get_app_setting(*state_, "reader.theme").value_or(std::nullopt), nlohmann::json("dark"));
  EXPECT_TRUE(set_app_setting(*state_, "reader.theme", "light").has_value());
}

TEST_F(UnwritableDisk, AReadOnlyDataFolderOpensReadOnly) {
  const std::string profile = first_start();
  // Space is still free here, so the store has to tell a folder it may not write to from a full
  // disk and report a different code.
  ASSERT_TRUE(disk_.set_read_only(true)) << disk_.reason();
  restart();
  expect_read_only(init(), kDataFolderReadOnly, profile);
  ASSERT_TRUE(disk_.set_read_only(false)) << disk_.reason();
}

TEST_F(UnwritableDisk, NothingStoredYetStillFailsTheStart) {
  ASSERT_GT(disk_.fill(), 0u);
  restart();
  auto status = initialize_storage(*state_);
  ASSERT_FALSE(status.has_value());
  // Read-only mode needs a stored profile to show. With none on the disk there is nothing to open,
  // so the start fails.
  EXPECT_EQ(status.error().code, commands::kStorageInitFailed);
  // The next start tries again from the beginning.
  disk_.free_filler();
  EXPECT_EQ(initialize_storage(*state_).value_or(StorageStatus{}).storage_mode, StorageMode::kReadWrite);
}

}  // namespace
}  // namespace folivox::storage
