// Directories, identifiers, the clock, profile paths, link-safe removal and
// the state lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

#include "base/random.h"
#include "base/text.h"
#include "storage/directories.h"
#include "storage/files.h"
#include "storage/storage.h"
#include "storage/storage_test_support.h"

namespace folivox::storage {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Tests the helpers the store is built on, apart from the databases: directory lookup, ids, the
// clock, profile paths, removal of trees, text repair and the state lock. The lookup, clock and
// path functions take their input as arguments, so fixed values can be checked without changing
// the environment or the system time. Ids and paths belong together, since profile_paths accepts
// an id in the forms parse_uuid knows and builds the folder name from the canonical one. Tests
// that touch the disk use a temporary directory of their own.
TEST(Directories, FollowXdgVariablesAndFallBackToHome) {
  DirectoryEnvironment env{"/xdg/data", "/xdg/state", "/home/reader"};
  EXPECT_EQ(app_data_dir(env).value(), fs::path("/xdg/data/com.corvelle.reader"));
  EXPECT_EQ(local_data_dir(env).value(), fs::path("/xdg/state/com.corvelle.reader"));
  EXPECT_EQ(diagnostic_log_dir(env).value(), fs::path("/xdg/state/com.corvelle.reader/logs"));

  // Unset, empty and relative values are ignored.
  for (const std::optional<std::string>& ignored : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("relative/dir")}) {
    DirectoryEnvironment fallback{ignored, ignored, "/home/reader"};
    EXPECT_EQ(app_data_dir(fallback).value(), fs::path("/home/reader/.local/share/com.corvelle.reader"));
    EXPECT_EQ(diagnostic_log_dir(fallback).value(), fs::path("/home/reader/.local/state/com.corvelle.reader/logs"));
  }

  DirectoryEnvironment nothing{std::nullopt, std::nullopt, std::nullopt};
  // The lookup fails only when the variable and the home directory are both missing; there is no
  // further fallback.
  EXPECT_FALSE(app_data_dir(nothing).has_value());
  EXPECT_FALSE(diagnostic_log_dir(nothing).has_value());
  EXPECT_EQ(stable_updates_dir("/r"), fs::path("/r/updates/stable"));
}

TEST(Uuid, AcceptsTheFourFormsAndGivesTheCanonicalOne) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Five strings for four forms: the upper-case one is the hyphenated form again. The result is in
  // lower case whatever the input was.
  for (const char* form : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_EQ(base::parse_uuid(form), canonical) << form;
  }
  // Ids become folder names, so path-like input must not pass, not even as a tail after a valid
  // id. The urn:uuid: prefix is accepted in lower case only.
  for (const char* bad : {"", "..", "../../etc", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b_d9cb_469f_a165_70867728950e",
                          "{0f8fad5b-d9cb-469f-a165-70867728950e", "g f8fad5b-d9cb-469f-a165-70867728950e",
                          "0f8fad5b-d9cb-469f-a165-70867728950e/..", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(base::parse_uuid(bad).has_value()) << bad;
  }
  auto made = new_uuid_v4();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(base::parse_uuid(*made), *made);
  // Index 14 is the first character of the third group, after 8 + 1 + 4 + 1 characters, and holds
  // the version digit.
  EXPECT_EQ((*made)[14], '4');
  EXPECT_NE(*made, new_uuid_v4().value());
}

TEST(Clock, MillisecondsAndTheTwoFailures) {
  EXPECT_EQ(millis_from_clock(0, 0).value(), 0);
  // 1,700,000,000 s gives 1,700,000,000,000 ms, and 123,999,999 ns adds 123. The rest is cut off,
  // not rounded up to 124.
  EXPECT_EQ(millis_from_clock(1'700'000'000, 123'999'999).value(), 1'700'000'000'123);
  // One nanosecond before the epoch. It is refused and not rounded to zero.
  auto before_epoch = millis_from_clock(-1, 999'999'999);
  ASSERT_FALSE(before_epoch.has_value());
  EXPECT_EQ(before_epoch.error().code, "STORAGE_INIT_FAILED");
  EXPECT_EQ(before_epoch.error().message, "The system clock is invalid.");
  // The smallest number of seconds whose product with 1000 no longer fits a signed 64-bit integer,
  // so the range has to be checked before multiplying.
  auto too_far = millis_from_clock(INT64_MAX / 1000 + 1, 0);
  ASSERT_FALSE(too_far.has_value());
  EXPECT_EQ(too_far.error().message, "The system clock value is out of range.");
  // A clock read in seconds would give a value about a thousand times too small and fail here.
  EXPECT_GT(now_millis().value(), 1'600'000'000'000);
}

TEST(ProfilePathsTest, JoinTheCanonicalIdAndRefuseAnythingElse) {
  // Braces and capitals in the id still lead to the one lower-case folder, so a profile cannot get
  // a second folder through another spelling.
  auto paths = profile_paths("/root", "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  ASSERT_TRUE(paths.has_value());
  const fs::path dir = "/root/profiles/0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(paths->profile_dir, dir);
  EXPECT_EQ(paths->library_db, dir / "library.sqlite3");
  EXPECT_EQ(paths->books, dir / "books");
  EXPECT_EQ(paths->covers, dir / "covers");
  EXPECT_EQ(paths->tmp, dir / "tmp");
  EXPECT_EQ(paths->trash, dir / "trash");
  EXPECT_EQ(paths->backups, dir / "backups");

  // Joining an absolute path such as /etc with operator/ would discard the root altogether, so the
  // id has to be checked before it is joined.
  for (const char* bad : {"..", "", "/etc", "a/b"}) {
    auto refused = profile_paths("/root", bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "PROFILE_ISOLATION_VIOLATION");
    EXPECT_EQ(refused.error().message, "The profile identifier is invalid.");
    EXPECT_FALSE(refused.error().retryable);
  }
}

TEST(ProfilePathsTest, CreateProfileDirsIsIdempotentAndReportsTheFirstFailure) {
  folivox::testing::TempDir temp;
  auto paths = profile_paths(temp.path(), "0f8fad5b-d9cb-469f-a165-70867728950e").value();
  ASSERT_TRUE(create_profile_dirs(paths).has_value());
  for (const auto& dir : {paths.books, paths.covers, paths.tmp, paths.trash, paths.backups}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  // Only the directories are made here; the database file is left to the code that opens the
  // library.
  EXPECT_FALSE(fs::exists(paths.library_db));
  write_file(paths.books / "keep", "content");
  ASSERT_TRUE(create_profile_dirs(paths).has_value());
  EXPECT_EQ(read_file(paths.books / "keep"), "content");

  fs::remove_all(paths.trash);
  // A regular file in place of trash cannot be turned into a directory, so the call must report an
  // error.
  write_file(paths.trash, "a file where a directory belongs");
  auto failed = create_profile_dirs(paths);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "FILE_OPERATION_FAILED");
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(RemoveTree, RemovesLinksWithoutEnteringThem) {
  folivox::testing::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  write_file(outside / "precious.txt", "keep me");
  const fs::path tree = temp.path() / "tree";
  write_file(tree / "a" / "b" / "file", "x");
  fs::create_directory_symlink(outside, tree / "a" / "dir-link");
  fs::create_symlink(outside / "precious.txt", tree / "file-link");
  // This link lies beside the tree, not in it, and is passed to remove_tree by itself further
  // down.
  fs::create_directory_symlink(outside, temp.path() / "top-link");

  ASSERT_TRUE(remove_tree(tree).has_value());
  // symlink_status looks at the entry itself, so a link left behind would be found even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // A link as the top entry goes, its target stays.
  ASSERT_TRUE(remove_tree(temp.path() / "top-link").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "top-link")));
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
  // Missing is fine.
  EXPECT_TRUE(remove_tree(temp.path() / "missing").has_value());
}

TEST(LossyUtf8, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(base::to_valid_utf8("plain"), "plain");
  EXPECT_EQ(base::to_valid_utf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(base::to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A three-byte sequence cut short after two bytes becomes one replacement character, not two.
  EXPECT_EQ(base::to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  // These bytes would encode the surrogate U+D800. A0 may not follow ED, so each of the three
  // bytes is replaced separately.
  EXPECT_EQ(base::to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // no surrogates
}

TEST(StateLock, AHolderLeavingByAnExceptionBreaksTheLock) {
  folivox::testing::TempDir temp;
  StorageState state(temp.path() / "data");
  ASSERT_TRUE(state.lock().has_value());  // taken and released
  try {
    auto guard = state.lock();
    ASSERT_TRUE(guard.has_value());
    // The guard is destroyed while the exception unwinds the stack, and that marks the lock as
    // broken. The normal release above did not.
    throw std::runtime_error("unexpected failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto refused = initialize_storage(state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "STORAGE_INIT_FAILED");
  EXPECT_EQ(refused.error().message, "Storage state lock is unavailable.");
  // The lock is taken before the disk is touched, so a refused start does not even create the
  // root.
  EXPECT_FALSE(fs::exists(temp.path() / "data"));
  // And it stays broken.
  EXPECT_FALSE(state.lock().has_value());
}

}  // namespace
}  // namespace folivox::storage
