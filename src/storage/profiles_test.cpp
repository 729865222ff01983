// Profiles: listing, account profiles, activation and switching, the device
// id and the API session.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "base/random.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"

namespace folivox::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::exec;
using test::query_int;
using test::query_text;

// Adds shortcuts to the shared store fixture. Tests compare two sources through it: the status
// held in memory, read with init(), and the catalog file, read with direct SQL.
class Profiles : public test::StoreTest {
 protected:
  // A failure is recorded without ending the test, and an empty Profile is returned, so later
  // expectations still run and report.
  Profile create(std::string_view account, std::optional<std::string_view> name = std::nullopt) {
    auto profile = create_account_profile(state(), account, name);
    EXPECT_TRUE(profile.has_value()) << (profile ? "" : profile.error().message);
    return profile.value_or(Profile{});
  }
  std::string catalog_current() { return query_text(catalog(), "SELECT current_profile_id FROM catalog_state"); }
  // Lets a test compare the error directly; an unexpected success is recorded and gives an empty
  // error that will not match.
  NativeError error_of(const Result<StorageStatus>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? NativeError{} : result.error();
  }
};

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // The multi-byte rows show that white space is removed by whole characters: two bytes before the
  // x and three after it in the fourth row. The last row ends in the first byte of an unfinished
  // sequence, which must not be read past or cut off.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                       // no-break and ideographic spaces
      {"\xE2\x80\xA8\xC2\x85x\xE2\x80\x8A\xE2\x81\x9F", "x"},  // line separator, NEL, hair and math spaces
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                   // zero-width space is not white space
      {"x\xC2", "x\xC2"},                                   // a broken tail stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST_F(Profiles, AFreshInstallationListsTheAnonymousProfileOnly) {
  // Listing comes before this test's own call of init(), since it has to initialize the storage by
  // itself.
  auto profiles = list_profiles(state());
  ASSERT_TRUE(profiles.has_value());
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ((*profiles)[0].kind, ProfileKind::kAnonymous);
  EXPECT_EQ((*profiles)[0].account_id, std::nullopt);
  EXPECT_EQ((*profiles)[0].display_name, std::nullopt);
  EXPECT_EQ((*profiles)[0], init().current_profile);
}

TEST_F(Profiles, ListingOrdersByActivationThenCreation) {
  const std::string anonymous = init().current_profile.id;
  const auto a = create("a");
  const auto b = create("b");
  const auto c = create("c");
  // The times are set by hand because profiles made in quick succession can share a millisecond. a
  // and b tie at 50, so the earlier creation time, 10 against 20, puts b first; c leads with 90
  // and the anonymous profile ends the list with 1.
  exec(catalog(), "UPDATE profiles SET last_activated_at = 50, created_at = 20 WHERE id = '" + a.id + "'");
  exec(catalog(), "UPDATE profiles SET last_activated_at = 50, created_at = 10 WHERE id = '" + b.id + "'");
  exec(catalog(), "UPDATE profiles SET last_activated_at = 90, created_at = 30 WHERE id = '" + c.id + "'");
  exec(catalog(), "UPDATE profiles SET last_activated_at = 1 WHERE id = '" + anonymous + "'");
  auto profiles = list_profiles(state());
  ASSERT_TRUE(profiles.has_value());
  std::vector<std::string> ids;
  for (const auto& p : *profiles) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{c.id, b.id, a.id, anonymous}));

  // One unreadable row fails the whole list.
  exec(catalog(), "PRAGMA ignore_check_constraints = 1; UPDATE profiles SET kind = 'guest' WHERE id = '" + a.id + "'");
  EXPECT_EQ(list_profiles(state()).error().code, "STORAGE_INIT_FAILED");
}

TEST_F(Profiles, CreateTrimsAndIsIdempotent) {
  const std::string anonymous = init().current_profile.id;
  // The account starts with a three-byte ideographic space and ends with a space and a tab, so
  // both Unicode and ASCII trimming are needed to reach "account-1".
  const auto first = create("\xE3\x80\x80 account-1 \t", "  Reader One  ");
  EXPECT_EQ(first.kind, ProfileKind::kAccount);
  EXPECT_EQ(first.account_id, "account-1");
  EXPECT_EQ(first.display_name, "Reader One");
  // Equality holds only if the id is already in the spelling that parsing produces, the one used
  // for the directory name.
  EXPECT_EQ(base::parse_uuid(first.id), first.id);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.created_at, first.last_activated_at);

  // Directories and an empty library are ready; the profile is not current.
  const auto paths = profile_paths(root(), first.id).value();
  for (const auto& dir : {paths.books, paths.covers, paths.tmp, paths.trash, paths.backups}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  // 6 is the library's current schema version, so the migrations ran during creation, not at the
  // first activation.
  EXPECT_EQ(query_int(paths.library_db, "PRAGMA user_version"), 6);
  EXPECT_EQ(catalog_current(), anonymous);
  EXPECT_EQ(init().current_profile.id, anonymous);

  // The same account again, whatever the display name, is the same profile.
  EXPECT_EQ(create("account-1", "Another Name"), first);
  EXPECT_EQ(create(" account-1", std::nullopt), first);
  // The two rows are the anonymous profile and the single one for "account-1".
  EXPECT_EQ(query_int(catalog(), "SELECT count(*) FROM profiles"), 2);

  // A row left without directories by an earlier failure is returned as it is.
  fs::remove_all(paths.profile_dir);
  EXPECT_EQ(create("account-1"), first);
}

TEST_F(Profiles, CreateByteLimits) {
  init();
  struct Case {
    std::string account;
    std::optional<std::string> name;
    const char* message;  // null: accepted
  };
  const std::string three_bytes = "\xE2\x82\xAC";  // one character, three bytes
  std::string euros_258;
  // 86 characters of three bytes make 258 bytes, over the limit of 256. A check that counted
  // characters would accept this id.
  for (int i = 0; i < 86; ++i) euros_258 += three_bytes;
  // The explicit length keeps the text after the zero byte, where a plain C string would end at
  // the valid id "ac". Some literals are split in two because a hex escape takes every hex digit
  // that follows: without the split, the c of "count" would join the escape. The name with a space
  // at each end is 258 bytes long and passes, so its limit applies after trimming.
  const Case cases[] = {
      {std::string(256, 'a'), std::nullopt, nullptr},
      {std::string(257, 'b'), std::nullopt, "The account identifier is invalid."},
      {euros_258, std::nullopt, "The account identifier is invalid."},
      {" \t\xC2\xA0 ", std::nullopt, "The account identifier is invalid."},
      {"", std::nullopt, "The account identifier is invalid."},
      {std::string("ac\0count", 9), std::nullopt, "The account identifier is invalid."},
      {"ac\x1b[0m", std::nullopt, "The account identifier is invalid."},
      {"ac\xC2\x9b", std::nullopt, "The account identifier is invalid."},
      {"ac\xE2\x80\xAE" "moc", std::nullopt, "The account identifier is invalid."},
      {"ac\xE2\x80\xA9" "count", std::nullopt, "The account identifier is invalid."},
      {"ac\xE2\x80\x8B" "count", std::nullopt, "The account identifier is invalid."},
      {"c", std::string(256, 'n'), nullptr},
      {"d", " " + std::string(256, 'n') + " ", nullptr},
      {"e", std::string(257, 'n'), "The profile display name is too long."},
      // The account id is checked first.
      {"", std::string(257, 'n'), "The account identifier is invalid."},
  };
  for (const auto& c : cases) {
    auto made = create_account_profile(state(), c.account,
                                       c.name ? std::optional<std::string_view>(*c.name) : std::nullopt);
    if (c.message == nullptr) {
      EXPECT_TRUE(made.has_value()) << c.account.size();
    } else {
      ASSERT_FALSE(made.has_value()) << c.account.size();
      EXPECT_EQ(made.error(), commands::native_error("PROFILE_INVALID", c.message));
    }
  }
  // A display name of white space only is stored as none.
  EXPECT_EQ(create("f", " \xE2\x80\x80 ").display_name, std::nullopt);
  EXPECT_EQ(query_text(catalog(), "SELECT ifnull(display_name, 'NULL') FROM profiles WHERE account_id = 'f'"), "NULL");
}

TEST_F(Profiles, ActivateRefusesBadAndUnknownIds) {
  const std::string anonymous = init().current_profile.id;
  const auto account = create("acc");
  std::string upper = account.id;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string id;
    const char* code;
    const char* message;
  };
  // The first four ids do not parse and are refused before the catalog is asked. The last three do
  // parse, but the row is looked up by the exact text, so even the upper-case and braced forms of
  // an existing id are not found.
  const Case cases[] = {
      {"", "PROFILE_ISOLATION_VIOLATION", "The profile identifier is invalid."},
      {"..", "PROFILE_ISOLATION_VIOLATION", "The profile identifier is invalid."},
      {"../" + account.id, "PROFILE_ISOLATION_VIOLATION", "The profile identifier is invalid."},
      {"00000000-0000-4000-8000-00000000000z", "PROFILE_ISOLATION_VIOLATION", "The profile identifier is invalid."},
      {"00000000-0000-4000-8000-000000000099", "PROFILE_NOT_FOUND", "The profile does not exist."},
      {upper, "PROFILE_NOT_FOUND", "The profile does not exist."},
      {"{" + account.id + "}", "PROFILE_NOT_FOUND", "The profile does not exist."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(activate_profile(state(), c.id)), commands::native_error(c.code, c.message)) << c.id;
  }
  // Neither the catalog nor the stored status may move after the refusals above.
  EXPECT_EQ(catalog_current(), anonymous);
  EXPECT_EQ(init().current_profile.id, anonymous);
}

TEST_F(Profiles, ActivateMakesTheProfileCurrentEverywhere) {
  const std::string anonymous = init().current_profile.id;
  const auto account = create("acc", "Reader");
  // Without this, both profiles could share an activation millisecond, and the older anonymous one
  // would then come first in the list checked below.
  exec(catalog(), "UPDATE profiles SET last_activated_at = 1 WHERE id = '" + anonymous + "'");
  auto status = activate_profile(state(), account.id);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->storage_mode, StorageMode::kReadWrite);
  EXPECT_EQ(status->recovery_issue, std::nullopt);
  EXPECT_EQ(status->recovery, RecoveryStatus{});
  EXPECT_EQ(status->current_profile.id, account.id);
  EXPECT_EQ(status->current_profile.display_name, "Reader");
  // Greater or equal, because creation and activation can fall in the same millisecond.
  EXPECT_GE(status->current_profile.last_activated_at, account.created_at);
  EXPECT_EQ(status->current_profile.updated_at, status->current_profile.last_activated_at);
  EXPECT_EQ(status->current_profile.created_at, account.created_at);

  EXPECT_EQ(catalog_current(), account.id);
  // The stored status must equal the returned one in every field, not just in the profile id.
  EXPECT_EQ(init(), *status);
  EXPECT_EQ(storage_snapshot(state()).value(), status->current_profile);
  // Activation patches the times into a profile it read earlier; comparing with a fresh read shows
  // that the patched copy matches the row.
  EXPECT_EQ(list_profiles(state()).value().front(), status->current_profile);
  EXPECT_EQ(require_library_ready(state()).value().paths.profile_dir, profile_paths(root(), account.id)->profile_dir);
  // A new process reads the same from the catalog.
  restart();
  EXPECT_EQ(init().current_profile.id, account.id);
}

TEST_F(Profiles, ActivatingRecreatesMissingDirectoriesAndRunsRecoveryAgain) {
  init();
  const auto account = create("acc");
  const auto paths = profile_paths(root(), account.id).value();
  fs::remove_all(paths.profile_dir);
  ASSERT_TRUE(activate_profile(state(), account.id).has_value());
  EXPECT_TRUE(fs::is_directory(paths.trash));
  // The library was deleted with its directory, so a count of 0 instead of an error shows that a
  // new one was created and migrated.
  EXPECT_EQ(query_int(paths.library_db, "SELECT count(*) FROM books"), 0);

  // Activating the current profile again resets interrupted transfers and
  // sweeps tmp; the counts are not reported.
  const std::string book = "aaaaaaaa-0000-4000-8000-000000000001";
  // The transfer row below names this book, so the book is inserted first.
  exec(paths.library_db, test::book_insert(book, test::sha('a')));
  exec(paths.library_db,
       "INSERT INTO file_transfers (local_book_id, direction, status, bind_idempotency_key, created_at, updated_at) "
       "VALUES ('" + book + "', 'upload', 'transferring', 'k', 1, 1)");
  test::write_file(paths.tmp / "leftover.part");
  const auto before = init().current_profile.last_activated_at;
  auto again = activate_profile(state(), account.id);
  ASSERT_TRUE(again.has_value());
  EXPECT_GE(again->current_profile.last_activated_at, before);
  EXPECT_EQ(again->recovery, RecoveryStatus{});
  EXPECT_EQ(query_text(paths.library_db, "SELECT status FROM file_transfers"), "pending");
  EXPECT_FALSE(fs::exists(paths.tmp / "leftover.part"));
}

TEST_F(Profiles, AFailingLibraryLeavesThePreviousProfileCurrent) {
  const auto previous = init();
  const auto account = create("acc");
  const auto paths = profile_paths(root(), account.id).value();
  // The recovery pass cannot run on this library: the catalog is not changed.
  exec(paths.library_db, "DROP TABLE file_transfers");
  const auto failed = error_of(activate_profile(state(), account.id));
  EXPECT_EQ(failed.code, "STORAGE_INIT_FAILED");
  EXPECT_EQ(catalog_current(), previous.current_profile.id);
  // The activation time is written in the same transaction as the current id, so an unchanged
  // value shows that neither update was kept.
  EXPECT_EQ(query_int(catalog(), "SELECT last_activated_at FROM profiles WHERE id = '" + account.id + "'"),
            account.last_activated_at);
  EXPECT_EQ(init(), previous);
}

TEST_F(Profiles, ANewerLibraryActivatesReadOnlyAndTheLogoutCanStillLeaveIt) {
  const std::string anonymous = init().current_profile.id;
  const auto account = create("acc");
  const auto paths = profile_paths(root(), account.id).value();
  // One above the library's current version of 6, the smallest number that counts as newer.
  exec(paths.library_db, "PRAGMA user_version = 7");
  test::write_file(paths.tmp / "kept.part");

  auto status = activate_profile(state(), account.id);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->storage_mode, StorageMode::kReadOnly);
  EXPECT_EQ(status->recovery_issue,
            (RecoveryIssue{"UNSUPPORTED_SCHEMA_VERSION", "This profile was created by a newer Folivox version."}));
  EXPECT_EQ(status->recovery, RecoveryStatus{});
  EXPECT_EQ(catalog_current(), account.id);
  // The version is still 7: a newer library must not be migrated or marked down.
  EXPECT_EQ(query_int(paths.library_db, "PRAGMA user_version"), 7);
  EXPECT_TRUE(fs::exists(paths.tmp / "kept.part"));  // no recovery pass

  // Every write is refused now, a further switch included.
  const auto refused = commands::native_error("READ_ONLY_SAFE_MODE", "Local storage is in read-only safe mode.");
  EXPECT_EQ(error_of(switch_profile(state(), anonymous)), refused);
  EXPECT_EQ(create_account_profile(state(), "other", std::nullopt).error(), refused);
  // The list is still readable, and its size of 2 shows that the refused creation added no row.
  EXPECT_EQ(list_profiles(state()).value().size(), 2u);

  // The logout activates the anonymous profile while only the library is read-only.
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", json{{"reason", "logout"}}).has_value());
  auto back = activate_profile(state(), anonymous);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // The mode belongs to the current library, so leaving the newer one restores writing and clears
  // the issue.
  EXPECT_EQ(back->storage_mode, StorageMode::kReadWrite);
  EXPECT_EQ(back->recovery_issue, std::nullopt);
  EXPECT_EQ(catalog_current(), anonymous);
}

TEST_F(Profiles, ANewerCatalogRefusesActivation) {
  const std::string anonymous = init().current_profile.id;
  // The catalog's current version is 4, so 5 marks it as newer. The restart makes the program read
  // the number again instead of relying on its stored status.
  exec(catalog(), "PRAGMA user_version = 5");
  restart();
  ASSERT_EQ(init().storage_mode, StorageMode::kReadOnly);
  // Here the catalog itself cannot be written, so even activating the profile that is already
  // current is refused.
  EXPECT_EQ(error_of(activate_profile(state(), anonymous)).code, "READ_ONLY_SAFE_MODE");
  // Reads still work, through a read-only connection.
  EXPECT_EQ(list_profiles(state()).value().size(), 1u);
  EXPECT_EQ(read_device_id(state()).value(), query_text(catalog(), "SELECT device_id FROM catalog_state"));
}

TEST_F(Profiles, SwitchWhileALogoutIsPendingIsRefusedButActivationIsNot) {
  init();
  const auto account = create("acc");
  ASSERT_TRUE(set_app_setting(state(), "auth.pendingLogout", json{{"reason", "logout"}}).has_value());
  // The pending logout is noticed by the writable check, which switching and creating go through
  // and activation does not. The logout depends on that difference to reach the anonymous profile.
  EXPECT_EQ(error_of(switch_profile(state(), account.id)),
            commands::retryable_native_error("AUTH_CLEANUP_REQUIRED", "Local session data must be cleared."));
  EXPECT_EQ(create_account_profile(state(), "other", std::nullopt).error().code, "AUTH_CLEANUP_REQUIRED");
  EXPECT_TRUE(activate_profile(state(), account.id).has_value());
}

TEST_F(Profiles, TheSwitchCommandRaisesTheGenerationAroundTheSwitch) {
  const std::string anonymous = init().current_profile.id;
  const auto account = create("acc-7", "Seven");
  std::atomic<std::uint64_t> generation{5};
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::uint64_t> seen;  // the generation each event saw
  // Loading the counter inside the callback records the order of raise and event, which the final
  // value alone could not show.
  const EventEmitter emit = [&](std::string_view event, const json& payload) {
    events.emplace_back(std::string(event), payload);
    seen.push_back(generation.load());
  };

  auto session = get_api_session(state(), generation);
  ASSERT_TRUE(session.has_value());
  // The assignment goes through to_json. The keys come out in alphabetical order because the
  // default json object is sorted, so the exact text can be compared.
  json written = *session;
  EXPECT_EQ(written.dump(), R"({"database":"AppFileSystem","generation":5,"profileId":")" + anonymous + R"("})");

  auto switched = switch_profile(state(), account.id, generation, emit);
  ASSERT_TRUE(switched.has_value());
  // Two raises, one before and one after the switch: 5, 6, 7.
  EXPECT_EQ(generation.load(), 7u);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [event, payload] : events) {
    EXPECT_EQ(event, "folivox://api-session-changed");
    EXPECT_TRUE(payload.is_null());
  }
  // The first event already sees 6 and the second 7, so each raise precedes its event.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(get_api_session(state(), generation).value(), (ApiSession{"acc-7", 7, account.id}));

  // A failed switch has the first raise and event only.
  events.clear();
  // A valid UUID without a row, so the switch fails only after the first raise and event have gone
  // out.
  auto failed = switch_profile(state(), "00000000-0000-4000-8000-000000000099", generation, emit);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "PROFILE_NOT_FOUND");
  // One raise from 7. The number stays up after the failure, so requests tagged with 7 are out of
  // date although the profile is the same.
  EXPECT_EQ(generation.load(), 8u);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(init().current_profile.id, account.id);
}

TEST_F(Profiles, DeviceIdIsTheCatalogsAndAMissingRowFails) {
  init();
  const std::string device = query_text(catalog(), "SELECT device_id FROM catalog_state");
  EXPECT_EQ(read_device_id(state()).value(), device);
  EXPECT_EQ(read_device_id(state()).value(), device);
  // The table stays and only its row goes, so the query itself works and finds nothing; the reader
  // has to report that as a failure.
  exec(catalog(), "PRAGMA foreign_keys = 0; DELETE FROM catalog_state");
  EXPECT_EQ(read_device_id(state()).error().code, "STORAGE_INIT_FAILED");
}

TEST_F(Profiles, OverlappingActivationsLeaveCatalogAndStatusAgreeing) {
  const std::string anonymous = init().current_profile.id;
  const auto account = create("acc");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      StorageState& shared = state();
      // 30 activations in all. Adding t to i makes neighbouring threads ask for different profiles
      // in the same round. Results are dropped: which call wins, or whether one fails on a busy
      // database, does not matter here.
      for (int i = 0; i < 5; ++i) (void)activate_profile(shared, (t + i) % 2 == 0 ? anonymous : account.id);
    });
  }
  for (auto& thread : threads) thread.join();
  // Read after all threads have joined. Without the lock held across the commit, one thread could
  // commit last while another stored its status last, and the two sides would name different
  // profiles.
  EXPECT_EQ(init().current_profile.id, catalog_current());
}

}  // namespace
}  // namespace folivox::storage
