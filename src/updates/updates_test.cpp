/*
 * Exercises the update module through its public functions, with a fresh temporary directory as
 * the profile and captured logs in place of real output. The mandatory tests follow one path: an
 * offer sets a flag in UpdateState and is written to mandatory.json, loading that file at the next
 * start sets the flag again, and the gate reads the flag. The other tests cover two guards on the
 * same state, the lock around the pending update and the busy claim that admits one operation at a
 * time, and then the log entries and stderr lines an operation leaves behind.
 */
#include "updates/updates.h"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace folivox::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as written, so the exact text comparisons hold. A file that cannot
// be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent directories are created first because an ofstream does not create them; opening would
// fail and nothing would be written.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Tests use it to show that no temporary file stays next to mandatory.json.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The "[pc-update] " lines written while a test runs.
std::mutex stderr_mutex;
// Lines arrive from two threads in the concurrent test, so capture_line appends under
// stderr_mutex. The tests read the list without the lock, after the threads' results have been
// collected.
std::vector<std::string> stderr_lines;
void capture_line(std::string_view line) {
  std::lock_guard lock(stderr_mutex);
  stderr_lines.emplace_back(line);
}

// Gives each test its own profile directory and an empty log, and routes the stderr lines into
// stderr_lines for as long as the test runs.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)testing::take_log_entries();
    // What earlier tests left is dropped before the writer is installed, so the exact counts below
    // cover only the running test.
    stderr_lines.clear();
    set_stderr_writer(capture_line);
  }
  void TearDown() override { set_stderr_writer(nullptr); }

  // The one path the tests and the module must agree on: the module is given just the profile
  // directory and finds the file below it.
  fs::path mandatory_file() const { return dir_.path() / "updates" / "stable" / "mandatory.json"; }

  static commands::UpdateInfo info(bool mandatory) {
    commands::UpdateInfo info;
    info.version = "1.2.0";
    // Both flags move together here, so info(false) stands for an offer that blocks nothing.
    info.mandatory = info.mandatory_blocked = mandatory;
    info.channel = "stable";
    return info;
  }

  testing::TempDir dir_;
};

// Each row writes one version of the file and loads it. The 17 and 18 rows fix the boundary: 17 on
// the stable channel does not block and 18 does, so the stored number has to be greater than this
// build's and not merely equal.
TEST_F(UpdatesTest, OnlyAStableReleaseAboveThisBuildBlocksAtStart) {
  struct Case {
    const char* content;  // nullptr: no file
    bool forced;
  };
  // The number must fit an unsigned 32-bit integer: 4000000000 is accepted although it exceeds the
  // signed range, while 4294967296 is 2^32, one too many, and -1 is below zero. Extra fields and
  // surrounding whitespace are tolerated; a missing channel, a quoted number or a second JSON
  // value after the first is not.
  const Case cases[] = {
      {nullptr, false},
      {R"({"inner_version":18,"channel":"stable"})", true},
      {" {\"channel\":\"stable\",\"inner_version\":4000000000,\"extra\":1}\n", true},
      {R"({"inner_version":17,"channel":"stable"})", false},
      {R"({"inner_version":18,"channel":"beta"})", false},
      {R"({"inner_version":-1,"channel":"stable"})", false},
      {R"({"inner_version":4294967296,"channel":"stable"})", false},
      {R"({"inner_version":18})", false},
      {R"({"inner_version":18,"channel":"stable"}{})", false},
      {R"({"inner_version":"18","channel":"stable"})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    if (c.content) write_file(dir.path() / "updates" / "stable" / "mandatory.json", c.content);
    auto state = load_mandatory_state(dir.path());
    EXPECT_EQ(state->forced(), c.forced) << (c.content ? c.content : "no file");
    // Only the forced flag comes from the file. A loaded state starts with no operation running
    // and no pending update, whatever the file held.
    EXPECT_FALSE(state->busy.load());
    EXPECT_FALSE(state->lock().value()->has_value());
  }
  // A directory where the file should be cannot be read.
  testing::TempDir dir;
  fs::create_directories(dir.path() / "updates" / "stable" / "mandatory.json");
  EXPECT_FALSE(load_mandatory_state(dir.path())->forced());
  // An absent, malformed or unreadable file is treated as no block, without a log entry for any of
  // the cases above.
  EXPECT_TRUE(testing::take_log_entries().empty());
}

// Starts from an existing file with 19, so the store has to replace it, and compares the bytes to
// fix the field order and the absence of spaces.
TEST_F(UpdatesTest, AMandatoryOfferIsWrittenCompactAndBlocks) {
  UpdateState state;
  write_file(mandatory_file(), R"({"inner_version":19,"channel":"stable"})");
  ASSERT_TRUE(store_forced_update(state, dir_.path(), info(true), 4000000000u).has_value());
  EXPECT_TRUE(state.forced());
  EXPECT_EQ(read_file(mandatory_file()), R"({"inner_version":4000000000,"channel":"stable"})");
  // The target is the only name left in the directory, so the write left no temporary file behind.
  EXPECT_EQ(names_in(mandatory_file().parent_path()), std::vector<std::string>{"mandatory.json"});
  // What was written blocks the next start.
  EXPECT_TRUE(load_mandatory_state(dir_.path())->forced());
}

TEST_F(UpdatesTest, AFailedWriteKeepsTheFlagSetForTheRun) {
  UpdateState state;
  // Takes the place of the default file writer through the last parameter of store_forced_update
  // and reports a full disk without needing one.
  auto failing = [](const fs::path&, std::string_view) -> std::expected<void, NativeError> {
    return std::unexpected(commands::file_operation_error(std::make_error_code(std::errc::no_space_on_device)));
  };
  auto stored = store_forced_update(state, dir_.path(), info(true), 18, failing);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, commands::kFileOperationFailed);
  // The flag is set although the store returned an error, so the running program stays blocked.
  // With no file on disk, the load two lines on is not forced: the block does not outlast this
  // run.
  EXPECT_TRUE(state.forced());
  EXPECT_FALSE(fs::exists(mandatory_file()));
  EXPECT_FALSE(load_mandatory_state(dir_.path())->forced());

  // A real rename over a directory fails too; the temporary file goes.
  fs::create_directories(mandatory_file() / "inside");
  // A second state, because the first already has its flag set and could not show that this
  // failing call sets it.
  UpdateState other;
  stored = store_forced_update(other, dir_.path(), info(true), 18);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, commands::kFileOperationFailed);
  EXPECT_FALSE(stored.error().message.empty());
  EXPECT_TRUE(other.forced());
  // The one name left is the directory in the way, so the temporary file was removed after the
  // rename failed.
  EXPECT_EQ(names_in(mandatory_file().parent_path()), std::vector<std::string>{"mandatory.json"});
}

TEST_F(UpdatesTest, ABadChannelTextIsASerializationFailure) {
  UpdateState state;
  auto offer = info(true);
  // The byte 0xff can never occur in UTF-8, so the JSON library refuses to dump the string. The
  // error code differs from that of a failed write, but the flag is set all the same.
  offer.channel = "\xff";
  auto stored = store_forced_update(state, dir_.path(), offer, 18);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, commands::kSerializationFailed);
  EXPECT_TRUE(state.forced());
}

TEST_F(UpdatesTest, NoForcedUpdateRemovesTheFileAndClearsTheFlag) {
  write_file(mandatory_file(), R"({"inner_version":18,"channel":"stable"})");
  auto state = load_mandatory_state(dir_.path());
  ASSERT_TRUE(state->forced());
  // An offer that is not mandatory and no offer at all must act alike. The second pass finds the
  // file already deleted by the first, so it also shows that removing a missing file counts as
  // success.
  for (const auto& offer : {std::optional<commands::UpdateInfo>(info(false)), std::optional<commands::UpdateInfo>()}) {
    // The previous pass cleared the flag, so it is set again to make the clearing visible.
    state->forced_update = true;
    ASSERT_TRUE(store_forced_update(*state, dir_.path(), offer, 18).has_value());
    EXPECT_FALSE(state->forced());
    EXPECT_FALSE(fs::exists(mandatory_file()));
    EXPECT_TRUE(fs::is_directory(mandatory_file().parent_path()));
  }
  // Something in the way that cannot be deleted fails the store.
  write_file(mandatory_file() / "inside", "x");
  state->forced_update = true;
  auto stored = store_forced_update(*state, dir_.path(), std::nullopt, 18);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, commands::kFileOperationFailed);
  // The flag is cleared only when the removal succeeds. Otherwise memory would say unblocked while
  // the path on disk is still occupied.
  EXPECT_TRUE(state->forced());
}

TEST_F(UpdatesTest, TheGateFollowsTheFlag) {
  UpdateState state;
  EXPECT_TRUE(require_online_allowed(state).has_value());
  state.forced_update = true;
  auto refused = require_online_allowed(state);
  ASSERT_FALSE(refused.has_value());
  // The last field is the retryable mark: trying again does not help until the program is updated.
  EXPECT_EQ(refused.error(), (NativeError{"UPDATE_REQUIRED", "Update Folivox to continue using online features.", false}));
}

// The lock guards the pending update. An exception thrown by its holder may leave that value half
// changed, so from then on each access reports an error instead of handing it out.
TEST_F(UpdatesTest, AThrowingHolderBreaksTheLockForGood) {
  UpdateState state;
  ASSERT_TRUE(state.with_pending([](std::optional<PendingUpdate>& pending) { pending.emplace().info.version = "2"; })
                  .has_value());
  EXPECT_EQ(state.with_pending([](auto& pending) { return pending->info.version; }).value(), "2");
  ASSERT_TRUE(state.clear_pending().has_value());
  EXPECT_FALSE(state.lock().value()->has_value());

  // The exception reaches the caller as it is and is not turned into an error value; the damage
  // shows on the next access.
  EXPECT_THROW(state.with_pending([](std::optional<PendingUpdate>&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const NativeError unavailable{"UPDATE_STATE_UNAVAILABLE", "Update state is unavailable.", false};
  // Two rounds show that a refused access, even clear_pending, does not repair the lock.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(state.lock().error(), unavailable);
    EXPECT_EQ(state.clear_pending().error(), unavailable);
    EXPECT_EQ(state.with_pending([](auto&) {}).error(), unavailable);
  }
  // An exception that was already in flight when the guard was taken is not the holder's.
  UpdateState other;
  try {
    // Its destructor runs while the exception thrown below is unwinding the stack, so the lock is
    // taken and released with an exception in flight. A guard that only asked whether one exists
    // would wrongly mark the lock as broken; it has to compare with the state at the time it was
    // taken.
    struct LocksWhileUnwinding {
      UpdateState& state;
      ~LocksWhileUnwinding() { EXPECT_TRUE(state.lock().has_value()); }
    } during{other};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(other.lock().has_value());
}

TEST_F(UpdatesTest, TwoOperationsAtOnceRunOneAndRefuseTheOther) {
  UpdateState state;
  // Releases both threads together, so neither gets to claim the state before the other has
  // started.
  std::barrier start(2);
  std::promise<void> refused;
  std::shared_future<void> refused_seen = refused.get_future().share();
  std::atomic<int> bodies{0};
  auto attempt = [&] {
    start.arrive_and_wait();
    // The winner's body waits for the loser's refusal before it returns. Without that wait a quick
    // winner could give up its claim before the other thread tried, and both would run in turn.
    auto result = run_update_operation(state, kCheckUpdate, [&]() -> std::expected<int, NativeError> {
      ++bodies;
      refused_seen.wait();  // hold the claim until the other one was turned away
      return 1;
    });
    // Only the refused attempt has no value, since the body returns 1. That matters because a
    // promise may be set only once.
    if (!result) refused.set_value();
    return result;
  };
  auto a = std::async(std::launch::async, attempt);
  auto b = std::async(std::launch::async, attempt);
  auto results = std::array{a.get(), b.get()};
  EXPECT_EQ(bodies.load(), 1);
  // Either thread may win, so the loser is picked by its result and not by its position.
  const auto& loser = results[0] ? results[1] : results[0];
  ASSERT_FALSE(loser.has_value());
  EXPECT_EQ(loser.error(), (NativeError{"UPDATE_BUSY", "Another update operation is running.", true}));
  EXPECT_FALSE(state.busy.load());
  auto entries = testing::take_log_entries("update.internal");
  // Both entries belong to the winner and share its operation id; a refused attempt writes neither
  // a log entry nor a stderr line.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["metadata"]["status"], "started");
  EXPECT_EQ(entries[1]["metadata"]["status"], "succeeded");
  EXPECT_EQ(entries[0]["operationId"], entries[1]["operationId"]);
  EXPECT_EQ(stderr_lines.size(), 2u);

  // The flag is free again once the winner ended, whatever its outcome.
  auto failed = run_update_operation(state, kDownloadUpdate, []() -> std::expected<void, NativeError> {
    return std::unexpected(commands::native_error("UPDATE_DOWNLOAD_FAILED", "x"));
  });
  EXPECT_FALSE(failed.has_value());
  // That the body gets to throw shows the failed download gave up its claim; otherwise this call
  // would return UPDATE_BUSY without running it.
  EXPECT_THROW(run_update_operation(state, kInstallUpdate,
                                    []() -> std::expected<void, NativeError> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The claim succeeds after the exception too, so it is released during unwinding and not just on
  // a normal return.
  EXPECT_TRUE(state.claim_busy().has_value());
}

TEST_F(UpdatesTest, TheOperationLogEntriesAndLines) {
  // A random UUID in lower case: the third group starts with the version digit 4, the fourth with
  // one of the variant digits 8, 9, a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const UpdateOperation check = begin_operation(kCheckUpdate);
  end_operation(check, std::expected<void, NativeError>());
  const UpdateOperation install = begin_operation(kInstallUpdate);
  // end_operation takes either a result or an optional error. The two failures carry the same code
  // and differ only in the retryable mark, which the stderr lines must tell apart.
  end_operation(install, std::optional(commands::retryable_native_error("UPDATE_INSTALL_FAILED", "no")));
  const UpdateOperation prepare = begin_operation(kPrepareForUpdate);
  end_operation(prepare, std::optional(commands::native_error("UPDATE_INSTALL_FAILED", "no")));

  auto entries = testing::take_log_entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(std::regex_match(check.id, uuid)) << check.id;
  EXPECT_NE(check.id, install.id);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["module"], "update");
    EXPECT_EQ(entries[i]["event"], "update.internal");
    // Entries come in pairs of start and end: 0 and 1 for the check, 2 and 3 for the install, 4
    // and 5 for the preparation.
    EXPECT_EQ(entries[i]["operationId"], (i < 2 ? check : i < 4 ? install : prepare).id);
  }
  EXPECT_EQ(entries[0]["level"], "info");
  EXPECT_EQ(entries[0]["metadata"], (json{{"operation", "check_update"}, {"status", "started"}}));
  EXPECT_EQ(entries[1]["level"], "info");
  // The elapsed time varies from run to run, so the entry's own value is put into the expected
  // object. The comparison still proves the exact set of keys, and that errorCode is present as
  // null on success.
  EXPECT_EQ(entries[1]["metadata"], (json{{"operation", "check_update"},
                                          {"status", "succeeded"},
                                          {"elapsedMs", entries[1]["metadata"]["elapsedMs"]},
                                          {"errorCode", nullptr}}));
  EXPECT_TRUE(entries[1]["metadata"]["elapsedMs"].is_number_integer());
  EXPECT_EQ(entries[3]["level"], "error");
  EXPECT_EQ(entries[3]["metadata"]["status"], "failed");
  EXPECT_EQ(entries[3]["metadata"]["errorCode"], "UPDATE_INSTALL_FAILED");
  // The four keys are operation, status, elapsedMs and errorCode, so the retryable mark appears on
  // stderr but not in the log metadata.
  EXPECT_EQ(entries[3]["metadata"].size(), 4u);

  // Taken from the log entry, so the stderr line has to report the same number of milliseconds as
  // the log.
  auto elapsed = [&](std::size_t i) { return entries[i]["metadata"]["elapsedMs"].dump(); };
  EXPECT_EQ(stderr_lines, (std::vector<std::string>{
                              "[pc-update] operation=check_update status=started\n",
                              "[pc-update] operation=check_update status=succeeded elapsed_ms=" + elapsed(1) + "\n",
                              "[pc-update] operation=install_update status=started\n",
                              "[pc-update] operation=install_update status=failed elapsed_ms=" + elapsed(3) +
                                  " error_code=UPDATE_INSTALL_FAILED retryable=true\n",
                              "[pc-update] operation=prepare_for_update status=started\n",
                              "[pc-update] operation=prepare_for_update status=failed elapsed_ms=" + elapsed(5) +
                                  " error_code=UPDATE_INSTALL_FAILED retryable=false\n",
                          }));
}

}  // namespace
}  // namespace folivox::updates
