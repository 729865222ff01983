// A profile switch that lands while a library operation runs: the operation
// works on the profile its guard saw, so a library written by a newer
// version is never opened for writing, whichever way the switch goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/library.h"
#include "library/library_test_support.h"

namespace folivox::library {
namespace {

namespace fs = std::filesystem;
using test::exec;
using test::read_file;
using test::write_file;

constexpr const char* kId = "b00c0000-0000-4000-8000-000000000001";

class ProfileSwitch : public test::LibraryTest {
 protected:
  void SetUp() override {
    writable_ = init().current_profile.id;
    auto account = storage::create_account_profile(state(), "acct-1", std::nullopt);
    ASSERT_TRUE(account.has_value()) << account.error().message;
    newer_ = account->id;
    for (const auto& id : {writable_, newer_}) {
      const auto p = storage::profile_paths(root(), id).value();
      add_book_to(p, kId);
    }
    // As a newer version might leave it: another journal mode and version,
    // so that any read-write open changes the file.
    newer_db_ = storage::profile_paths(root(), newer_)->library_db;
    exec(newer_db_, "PRAGMA journal_mode = DELETE");
    exec(newer_db_, "PRAGMA user_version = 7");
    baseline_ = read_file(newer_db_);
  }

  void add_book_to(const storage::ProfilePaths& p, const std::string& id) {
    exec(p.library_db,
         "INSERT INTO books (local_book_id, remote_book_id, title, format, original_extension, sha256, md5, "
         "byte_length, cover_relative_path, created_at, modified_at) VALUES ('" +
             id + "', 'remote-1', 'Title', 'epub', 'epub', '" + std::string(64, 'a') + "', '" + std::string(32, 'b') +
             "', 10, 'covers/" + id + ".png', 1, 1)");
    write_file(p.books / id / "book.epub", "epub");
    write_file(p.covers / (id + ".png"), "png");
  }

  // Makes `from` current, then runs `operation` with a switch to `to` right
  // after the store's `after`-th read of its status.
  void run_with_switch(const std::string& from, const std::string& to, int after,
                       const std::function<void()>& operation) {
    ASSERT_TRUE(storage::activate_profile(state(), from).has_value());
    int reads = 0;
    bool switched = false;
    state().set_status_read_hook([&] {
      if (switched || ++reads != after) return;
      switched = true;
      ASSERT_TRUE(storage::activate_profile(state(), to).has_value());
    });
    operation();
    state().set_status_read_hook(nullptr);
  }

  std::string writable_;
  std::string newer_;
  fs::path newer_db_;
  std::string baseline_;
};

TEST_F(ProfileSwitch, TheNewerLibraryIsNeverOpenedForWriting) {
  struct Operation {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Operation> operations = {
      {"list", [&] { (void)list_library_books(state(), std::nullopt, false, 0, 10); }},
      {"read", [&] { (void)read_library_book(state(), kId); }},
      {"cover", [&] { (void)find_cover(state(), kId); }},
      {"rename", [&] { (void)rename_book(state(), kId, "Renamed"); }},
      {"mark opened", [&] { (void)mark_book_opened(state(), kId); }},
      {"remove local copy", [&] { (void)delete_local_book_copy(state(), kId); }},
      {"delete", [&] { (void)delete_book(state(), kId); }},
  };
  for (const auto& operation : operations) {
    for (const bool from_writable : {true, false}) {
      for (int after = 1; after <= 6; ++after) {
        const auto& from = from_writable ? writable_ : newer_;
        const auto& to = from_writable ? newer_ : writable_;
        run_with_switch(from, to, after, operation.run);
        ASSERT_TRUE(read_file(newer_db_) == baseline_)
            << operation.name << (from_writable ? ", to the newer" : ", from the newer") << " profile after read "
            << after;
      }
    }
  }
  // Its files are left alone too.
  const auto newer = storage::profile_paths(root(), newer_).value();
  EXPECT_EQ(read_file(newer.books / kId / "book.epub"), "epub");
  EXPECT_TRUE(fs::exists(newer.covers / (std::string(kId) + ".png")));
}

}  // namespace
}  // namespace folivox::library
