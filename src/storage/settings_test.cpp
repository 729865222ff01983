// Guards, app settings, account-session rows, the logout clean-up and the
// session end while a logout is pending.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "storage/storage.h"
#include "storage/storage_test_support.h"

namespace folivox::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::exec;
using test::query_int;
using test::query_text;
using test::read_file;
using test::write_file;

// The ids are 36 characters long to pass the schema's length checks, and written in the canonical
// lower-case form. The letters in kAccountId matter: the edge-case test passes the same id in
// capitals, and an id of digits alone would look the same in both spellings.
constexpr const char* kAccountId = "acc00000-0000-4000-8000-000000000001";
constexpr const char* kOtherId = "0de00000-0000-4000-8000-000000000002";
constexpr const char* kBookA = "aaaaaaaa-0000-4000-8000-000000000001";

// The helpers change the database files directly, behind the back of the StorageState under test.
// They need a store that has been opened once, since plant and add_account_profile write to tables
// that must already exist.
class Settings : public test::StoreTest {
 protected:
  // Plants a setting's raw text, bypassing the program (and its checks).
  void plant(std::string_view key, std::string_view text) {
    auto connection = test::raw(catalog());
    auto done = connection.exec("PRAGMA ignore_check_constraints = 1; INSERT OR REPLACE INTO app_settings VALUES ('" +
                                std::string(key) + "', '" + std::string(text) + "', 1)");
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // The profiles row is what lets a later account_sessions row satisfy its foreign key. The values
  // are given by position, so the statement depends on the column order in the schema. The
  // directories and the migrated library let tests plant books and files for this profile straight
  // away.
  void add_account_profile(const char* id, const char* account) {
    exec(catalog(), "INSERT INTO profiles VALUES ('" + std::string(id) + "', 'account', '" + account +
                        "', 'Reader', 1, 1, 1)");
    auto paths = profile_paths(root(), id).value();
    ASSERT_TRUE(create_profile_dirs(paths).has_value());
    ASSERT_TRUE(open_migrated_database(paths.library_db, DatabaseKind::Library).has_value());
  }
  // The tests expect a current library to have version 6, so 7 is one the program does not know.
  // The catalog keeps its version and stays writable, which the logout tests rely on. The restart
  // makes the next init look at the file again. A failing ASSERT here leaves just this helper, not
  // the test that called it.
  void make_library_newer() {
    const auto paths = current_paths();
    exec(paths.library_db, "PRAGMA user_version = 7");
    restart();
    ASSERT_EQ(init().storage_mode, StorageMode::kReadOnly);
  }
};

// Runs six stored values in both storage modes, twelve cases, and asks both guards each time.
TEST_F(Settings, GuardMatrix) {
  struct Case {
    const char* stored;  // raw text of "auth.pendingLogout", or null for no row
    bool pending;
  };
  // A missing row and JSON null mean no logout. The entries false, 0 and the empty object are
  // there to catch a test for truthiness or emptiness in place of the test for null.
  const Case cases[] = {{nullptr, false}, {"null", false}, {"false", true}, {"0", true}, {"{}", true},
                        {R"({"accountId":null,"profileId":"p","reason":"logout"})", true}};
  for (bool read_only : {false, true}) {
    for (const auto& c : cases) {
      // Each case starts from an empty root; otherwise a planted row or the raised library version
      // would carry over into the next.
      fs::remove_all(root());
      restart();
      if (read_only) make_library_newer();
      // Needed before plant in the read-write cases, where nothing has created the catalog's
      // tables yet.
      init();
      if (c.stored != nullptr) plant("auth.pendingLogout", c.stored);
      const std::string label = std::string(read_only ? "readOnly " : "readWrite ") + (c.stored ? c.stored : "absent");

      auto ready = require_library_ready(state());
      auto writable = require_writable_storage(state());
      if (c.pending) {
        ASSERT_FALSE(ready.has_value()) << label;
        EXPECT_EQ(ready.error(), commands::retryable_native_error("AUTH_CLEANUP_REQUIRED",
                                                                  "Local session data must be cleared."));
        ASSERT_FALSE(writable.has_value()) << label;
        // A pending logout is reported before read-only safe mode.
        EXPECT_EQ(writable.error().code, "AUTH_CLEANUP_REQUIRED") << label;
        EXPECT_TRUE(writable.error().retryable);
      } else {
        ASSERT_TRUE(ready.has_value()) << label;
        EXPECT_EQ(ready->paths.profile_dir, current_paths().profile_dir);
        // Readiness does not depend on the mode: a read-only library passes this guard, and the
        // caller learns the mode from the status.
        EXPECT_EQ(ready->status.storage_mode, read_only ? StorageMode::kReadOnly : StorageMode::kReadWrite);
        if (read_only) {
          ASSERT_FALSE(writable.has_value()) << label;
          EXPECT_EQ(writable.error(), commands::native_error("READ_ONLY_SAFE_MODE",
                                                             "Local storage is in read-only safe mode."));
        } else {
          EXPECT_TRUE(writable.has_value()) << label;
        }
      }
    }
  }
}

TEST_F(Settings, ValuesAreStoredCompactAndReadBackAsJson) {
  init();
  EXPECT_EQ(get_app_setting(state(), "never.written").value(), std::nullopt);

  // nullptr becomes JSON null. The row then exists, so the read answers a present value, unlike
  // the key above that was never written.
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", nullptr).has_value());
  auto null_value = get_app_setting(state(), "auth.pendingLogout").value();
  ASSERT_TRUE(null_value.has_value());
  EXPECT_TRUE(null_value->is_null());

  const std::int64_t before = now_millis().value();
  // The keys are given as reason, accountId but expected in alphabetical order, because
  // nlohmann::json keeps objects sorted. The space inside "a b" shows that compact output drops
  // the whitespace between tokens and leaves strings alone.
  const json record = {{"reason", "logout"}, {"accountId", "a b"}};
  ASSERT_TRUE(set_app_setting(state(), "some.record", record).has_value());
  EXPECT_EQ(query_text(catalog(), "SELECT value_json FROM app_settings WHERE key = 'some.record'"),
            R"({"accountId":"a b","reason":"logout"})");
  // At least, not greater: the write may fall into the same millisecond as the reading of the
  // clock.
  EXPECT_GE(query_int(catalog(), "SELECT updated_at FROM app_settings WHERE key = 'some.record'"), before);
  EXPECT_EQ(get_app_setting(state(), "some.record").value(), record);
  // The second write to the key takes the ON CONFLICT branch and replaces the object with a
  // number, so a setting is not bound to its first type.
  ASSERT_TRUE(set_app_setting(state(), "some.record", 3).has_value());
  EXPECT_EQ(get_app_setting(state(), "some.record").value(), json(3));

  // A key with quotes is data, not SQL.
  ASSERT_TRUE(set_app_setting(state(), "it's'; DROP TABLE app_settings; --", "v").has_value());
  EXPECT_EQ(get_app_setting(state(), "it's'; DROP TABLE app_settings; --").value(), json("v"));
}

// A broken record must not pass for an absent one. For the pending-logout key that would open the
// library although a logout may be unfinished, so both guards have to fail with the parse error
// instead.
TEST_F(Settings, AnUnreadableStoredTextFailsTheReadAndTheGuards) {
  init();
  plant("network.ignoreSystemProxy", "not json");
  auto failed = get_app_setting(state(), "network.ignoreSystemProxy");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "STORAGE_INIT_FAILED");
  EXPECT_FALSE(failed.error().message.empty());

  plant("auth.pendingLogout", "{broken");
  EXPECT_EQ(require_library_ready(state()).error().code, "STORAGE_INIT_FAILED");
  EXPECT_EQ(require_writable_storage(state()).error().code, "STORAGE_INIT_FAILED");
}

TEST_F(Settings, ReadOnlySafeModeRefusesWritesButStillReads) {
  init();
  // Has to be written before the library is made newer, since the same call is refused afterwards.
  ASSERT_TRUE(set_app_setting(state(), "network.ignoreSystemProxy", true).has_value());
  make_library_newer();
  EXPECT_EQ(get_app_setting(state(), "network.ignoreSystemProxy").value(), json(true));
  auto refused = set_app_setting(state(), "network.ignoreSystemProxy", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "READ_ONLY_SAFE_MODE");
  // Reading true again proves that the refused call left the stored value alone.
  EXPECT_EQ(get_app_setting(state(), "network.ignoreSystemProxy").value(), json(true));
  // The logout's own record still goes into the (writable) catalog.
  const json record = {{"profileId", init().current_profile.id}, {"reason", "logout"}, {"accountId", nullptr}};
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", record).has_value());
  EXPECT_EQ(get_app_setting(state(), "auth.pendingLogout").value(), record);
}

TEST_F(Settings, AccountSessionRowsKeepTheirLastAuthenticationTime) {
  init();
  add_account_profile(kAccountId, "acct-1");
  auto row = [&](const char* column) {
    // The argument is pasted in as an SQL expression, so a caller may also pass a test such as
    // "last_error_code IS NULL", which yields 1 or 0.
    return query_int(catalog(), std::string("SELECT ") + column + " FROM account_sessions WHERE profile_id = '" +
                                    kAccountId + "'");
  };
  // Times are stored in milliseconds; the pause makes sure that two writes get different ones, so
  // that the strict comparisons below mean something.
  auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };

  EXPECT_EQ(read_access_expiry(root(), kAccountId).value(), std::nullopt);
  // Takes the insert branch, where the time of authentication is set whatever the state is. The
  // two times are equal because one parameter fills both columns.
  ASSERT_TRUE(upsert_account_session(root(), kAccountId, "offline", 1000, "AUTH_NETWORK_FAILED").has_value());
  const std::int64_t first = row("last_authenticated_at");
  EXPECT_EQ(first, row("updated_at"));
  EXPECT_EQ(read_access_expiry(root(), kAccountId).value(), 1000);

  tick();
  // Takes the update branch with a state other than 'authenticated': the time of authentication
  // stays, updated_at moves on, and the missing expiry replaces the 1000 with NULL.
  ASSERT_TRUE(upsert_account_session(root(), kAccountId, "reauth_required", std::nullopt, "AUTH_REAUTH_REQUIRED").has_value());
  EXPECT_EQ(row("last_authenticated_at"), first);
  EXPECT_GT(row("updated_at"), first);
  EXPECT_EQ(read_access_expiry(root(), kAccountId).value(), std::nullopt);
  EXPECT_EQ(query_text(catalog(), "SELECT auth_state || '/' || last_error_code FROM account_sessions"),
            "reauth_required/AUTH_REAUTH_REQUIRED");

  tick();
  ASSERT_TRUE(upsert_account_session(root(), kAccountId, "authenticated", 5000, std::nullopt).has_value());
  EXPECT_GT(row("last_authenticated_at"), first);
  EXPECT_EQ(row("last_error_code IS NULL"), 1);

  // Two refusals by the database itself: kOtherId has no row in profiles and breaks the foreign
  // key, and 'signed_in' is not in the CHECK list of auth_state. The first thus also shows that
  // foreign keys are enforced on this connection.
  for (auto [id, state] : {std::pair{kOtherId, "authenticated"}, std::pair{kAccountId, "signed_in"}}) {
    auto refused = upsert_account_session(root(), id, state, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused.has_value()) << id << state;
    EXPECT_EQ(refused.error().code, "STORAGE_INIT_FAILED");
  }
}

// Three profiles get the same content and two are cleared. The third is the control: its book,
// cover and session row must survive.
TEST_F(Settings, ClearSessionDataWipesTheGivenProfilesAndTheirRows) {
  const auto status = init();
  const std::string anonymous = status.current_profile.id;
  add_account_profile(kAccountId, "acct-1");
  add_account_profile(kOtherId, "acct-2");
  const auto anon_paths = profile_paths(root(), anonymous).value();
  const auto account_paths = profile_paths(root(), kAccountId).value();
  const auto other_paths = profile_paths(root(), kOtherId).value();
  for (const auto* paths : {&anon_paths, &account_paths, &other_paths}) {
    exec(paths->library_db, test::book_insert(kBookA, test::sha('a')));
    write_file(paths->books / kBookA / "book.epub", "book");
    write_file(paths->covers / "cover.jpg", "cover");
    write_file(paths->backups / "old", "backup");
  }
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "precious.txt", "keep me");
  // One link to a directory and one to a file, both inside the profile to be wiped. The removal
  // has to take away the links themselves; following either would cost the file outside, which is
  // read again below.
  fs::create_directory_symlink(outside, account_paths.books / "link-dir");
  fs::create_symlink(outside / "precious.txt", account_paths.profile_dir / "link-file");
  for (const char* id : {kAccountId, kOtherId}) {
    ASSERT_TRUE(upsert_account_session(root(), id, "authenticated", 1, std::nullopt).has_value());
  }
  ASSERT_TRUE(set_app_setting(state(), "auth.guestAccessExpiresAt", 10).has_value());
  ASSERT_TRUE(set_app_setting(state(), "auth.guestRefreshExpiresAt", 20).has_value());
  const json pending = {{"profileId", kAccountId}, {"reason", "logout"}, {"accountId", "acct-1"}};
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", pending).has_value());
  const std::string device = query_text(catalog(), "SELECT device_id FROM catalog_state");

  const std::vector<std::string> ids = {anonymous, kAccountId};
  auto cleared = clear_session_data(state(), ids);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;

  for (const auto* paths : {&anon_paths, &account_paths}) {
    EXPECT_EQ(query_int(paths->library_db, "SELECT count(*) FROM books"), 0);
    // Version 6 with no books shows a freshly migrated library in place of the old one, not merely
    // a deleted file.
    EXPECT_EQ(query_int(paths->library_db, "PRAGMA user_version"), 6);
    for (const auto& dir : {paths->books, paths->covers, paths->tmp, paths->trash, paths->backups}) {
      EXPECT_TRUE(fs::is_directory(dir) && fs::is_empty(dir)) << dir;
    }
  }
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
  EXPECT_EQ(query_int(other_paths.library_db, "SELECT count(*) FROM books"), 1);
  EXPECT_EQ(read_file(other_paths.covers / "cover.jpg"), "cover");

  // group_concat over a single row is that row's id; a session row left behind would add a comma
  // and a second id.
  EXPECT_EQ(query_text(catalog(), "SELECT group_concat(profile_id) FROM account_sessions"), kOtherId);
  EXPECT_EQ(get_app_setting(state(), "auth.guestAccessExpiresAt").value(), std::nullopt);
  EXPECT_EQ(get_app_setting(state(), "auth.guestRefreshExpiresAt").value(), std::nullopt);
  // The wipe leaves the pending record in place, so the guards keep refusing until a separate
  // write sets it to null.
  EXPECT_EQ(get_app_setting(state(), "auth.pendingLogout").value(), pending);
  // The profiles themselves stay: the anonymous one and both accounts. The selected profile and
  // the device id are unchanged too.
  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM profiles"), 3);
  EXPECT_EQ(query_text(catalog(), "SELECT current_profile_id || ' ' || device_id FROM catalog_state"),
            anonymous + " " + device);
}

TEST_F(Settings, ClearSessionDataEdgeCases) {
  const std::string anonymous = init().current_profile.id;
  add_account_profile(kAccountId, "acct-1");
  const auto anon_paths = profile_paths(root(), anonymous).value();
  const auto account_paths = profile_paths(root(), kAccountId).value();

  // An empty list still removes the guest expiries.
  ASSERT_TRUE(set_app_setting(state(), "auth.guestAccessExpiresAt", 10).has_value());
  // The loop over the profiles has nothing to do, but the catalog transaction still runs.
  ASSERT_TRUE(clear_session_data(state(), {}).has_value());
  EXPECT_EQ(get_app_setting(state(), "auth.guestAccessExpiresAt").value(), std::nullopt);

  // A missing directory is made afresh; a linked one is replaced, not entered.
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "library.sqlite3", "not ours");
  fs::remove_all(anon_paths.profile_dir);
  fs::remove_all(account_paths.profile_dir);
  fs::create_directory_symlink(outside, account_paths.profile_dir);
  const std::vector<std::string> both = {anonymous, kAccountId};
  ASSERT_TRUE(clear_session_data(state(), both).has_value());
  EXPECT_EQ(query_int(anon_paths.library_db, "PRAGMA user_version"), 6);
  EXPECT_FALSE(fs::is_symlink(account_paths.profile_dir));
  EXPECT_EQ(query_int(account_paths.library_db, "PRAGMA user_version"), 6);
  EXPECT_EQ(read_file(outside / "library.sqlite3"), "not ours");

  // Any spelling of an id wipes the canonical directory and deletes the row
  // stored under the canonical id.
  exec(account_paths.library_db, test::book_insert(kBookA, test::sha('a')));
  ASSERT_TRUE(upsert_account_session(root(), kAccountId, "authenticated", 1, std::nullopt).has_value());
  // Capitals and braces must be reduced to the form of kAccountId. SQLite compares text
  // case-sensitively by default, so a DELETE with this spelling as it stands would match no row
  // and leave the session behind without an error.
  const std::vector<std::string> upper = {"{ACC00000-0000-4000-8000-000000000001}"};
  ASSERT_TRUE(clear_session_data(state(), upper).has_value());
  EXPECT_EQ(query_int(account_paths.library_db, "SELECT count(*) FROM books"), 0);
  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM account_sessions"), 0);

  // The first failure ends it: earlier profiles stay wiped, the catalog is untouched.
  exec(anon_paths.library_db, test::book_insert(kBookA, test::sha('a')));
  exec(account_paths.library_db, test::book_insert(kBookA, test::sha('a')));
  ASSERT_TRUE(set_app_setting(state(), "auth.guestAccessExpiresAt", 10).has_value());
  // The bad id stands in the middle on purpose: the profile before it is wiped, the one after it
  // keeps its book, and the guest expiry is still 10 because the catalog part is not reached.
  const std::vector<std::string> with_bad = {anonymous, "../escape", kAccountId};
  auto refused = clear_session_data(state(), with_bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PROFILE_ISOLATION_VIOLATION");
  EXPECT_EQ(query_int(anon_paths.library_db, "SELECT count(*) FROM books"), 0);
  EXPECT_EQ(query_int(account_paths.library_db, "SELECT count(*) FROM books"), 1);
  EXPECT_EQ(get_app_setting(state(), "auth.guestAccessExpiresAt").value(), json(10));
}

TEST_F(Settings, ALogoutCompletesItsNativePartWhileOnlyTheLibraryIsReadOnly) {
  const std::string anonymous = init().current_profile.id;
  ASSERT_TRUE(set_app_setting(state(), "auth.guestAccessExpiresAt", 10).has_value());
  make_library_newer();
  const json pending = {{"profileId", anonymous}, {"reason", "logout"}, {"accountId", nullptr}};
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", pending).has_value());
  const std::vector<std::string> ids = {anonymous};
  auto cleared = clear_session_data(state(), ids);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // The version goes from 7 back to 6 because the newer library was deleted with its directory and
  // created anew, not converted.
  EXPECT_EQ(query_int(profile_paths(root(), anonymous)->library_db, "PRAGMA user_version"), 6);
  EXPECT_EQ(get_app_setting(state(), "auth.guestAccessExpiresAt").value(), std::nullopt);
  auto acknowledged = pending;
  acknowledged["nativeCleared"] = true;
  // The pending record can be rewritten after the wipe, here with a mark added; as a non-null
  // value it still counts as pending.
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", acknowledged).has_value());
}

TEST_F(Settings, ShutdownWhileALogoutIsPendingKeepsTheFlag) {
  init();
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", json{{"reason", "sessionExpired"}}).has_value());
  // Fails inside checkpoint_databases, before the flag is written. The flag therefore stays
  // "true", and the init after the restart reports an unclean exit.
  auto refused = prepare_storage_shutdown(state());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "AUTH_CLEANUP_REQUIRED");
  EXPECT_EQ(checkpoint_databases(state()).error().code, "AUTH_CLEANUP_REQUIRED");
  EXPECT_EQ(session_flag(), "true");
  restart();
  EXPECT_TRUE(init().recovery.previous_exit_unclean);
}

}  // namespace
}  // namespace folivox::storage
