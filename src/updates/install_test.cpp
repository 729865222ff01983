// Installing an update by replacing the program file, and the install and
// prepare flows around it with stand-ins for the task, the log flush and
// the restart.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Eleven bytes long, which is the count the install log line is expected to show.
const std::vector<std::uint8_t> kPackage = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 'n', 'e', 'w'};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because directory iteration has no fixed order, so that two listings can be compared
// directly.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs fn in a child process (for limits and identities the test process
// must keep) and answers the error text it returned, or "ok".
std::string in_child(const std::function<std::string()>& fn) {
  // The result travels back through a pipe because the child has its own copy of memory; a test
  // failure recorded there would never reach the parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string text = fn();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closed its own write end above, so the read loop ends once the child exits. A child
  // that dies before writing gives an empty text, which matches neither "ok" nor an expected
  // error.
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // The child is reaped only after the pipe is drained; waiting first could hang both sides on a
  // text larger than the pipe holds.
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Flattens the outcome into one comparable string, such as "UPDATE_INSTALL_FAILED retryable: Is a
// directory".
std::string replace_text(const fs::path& target, const std::vector<std::uint8_t>& package) {
  auto done = replace_program_file(target, package);
  if (done) return "ok";
  return done.error().code + (done.error().retryable ? " retryable: " : ": ") + done.error().message;
}

TEST(ReplaceProgramFile, TheProgramBecomesThePackageWithMode0755WhateverTheUmask) {
  testing::TempDir dir;
  const fs::path program = dir.path() / "folivox";
  std::ofstream(program) << "old program";
  ::chmod(program.c_str(), 0700);
  // What an install killed midway left behind goes; nothing else does.
  std::ofstream(dir.path() / ".folivox.update-a1b2c3") << "half a pack";
  // The name matches the prefix and the link leads to a regular file, so only the symlink check
  // spares it.
  fs::create_symlink(program, dir.path() / ".folivox.update-link");
  // A matching name on a directory must survive too, which the regular-file check ensures.
  fs::create_directory(dir.path() / ".folivox.update-dir");
  std::ofstream(dir.path() / ".folivox-invoke.update-d4e5f6") << "another program's";

  // Under this umask a file created with 0755 would end up as 0700, so the expected mode appears
  // only if it is set after creation. The old umask returns before the assertions, so that a
  // failing one cannot leave it changed for later tests.
  const mode_t previous = ::umask(077);
  auto done = replace_program_file(program, kPackage);
  ::umask(previous);

  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(program), std::string(kPackage.begin(), kPackage.end()));
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so an unwanted one of
  // those would fail the test as well.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The half-written leftover is gone and no new temporary name has appeared. "-" sorts before
  // ".", which puts the other program's file first.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".folivox-invoke.update-d4e5f6", ".folivox.update-dir",
                                                            ".folivox.update-link", "folivox"}));
}

TEST(ReplaceProgramFile, AFailureLeavesTheProgramAsItWasAndNoTemporaryFile) {
  // Either function may be null and is then skipped. Limits and identity changes belong in
  // in_child, because the test process could not undo all of them.
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;  // in the test process
    std::function<void()> in_child;                    // before the install
    std::string expected;
  };
  const Case cases[] = {
      {"a write past the file size limit", nullptr,
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         // The 4096-byte package hits this limit after four bytes. With SIGXFSZ ignored the write
         // returns an error instead of killing the child, so the cleanup path gets to run.
         rlimit limit{4, 4};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "UPDATE_INSTALL_FAILED retryable: File too large"},
      {"a directory where the program was",
       [](const fs::path& dir) {
         // A file cannot be renamed over a directory, so this case fails at the last step, when
         // the temporary file is already complete and has to be removed.
         fs::remove(dir / "folivox");
         fs::create_directories(dir / "folivox" / "inside");
       },
       nullptr, "UPDATE_INSTALL_FAILED retryable: Is a directory"},
      {"a directory the user may not write to",
       [](const fs::path& dir) {
         ::chmod(dir.parent_path().c_str(), 0755);
         ::chmod(dir.c_str(), 0555);
       },
       [] {
         // Root may write anywhere; a system-wide install is someone else's.
         if (::geteuid() == 0) (void)!::setresuid(65534, 65534, 65534);
       },
       "UPDATE_INSTALL_FAILED retryable: " + std::string(kSystemWideInstallMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    // A directory below the temporary root lets the permission case make "opt" read-only while its
    // parent stays open for another user to pass through.
    const fs::path dir = root.path() / "opt";
    fs::create_directories(dir);
    const fs::path program = dir / "folivox";
    std::ofstream(program) << "old program";
    if (c.prepare) c.prepare(dir);
    // Taken after prepare, so it describes the state that the failed install must leave behind.
    const auto before = names_in(dir);

    EXPECT_EQ(in_child([&] {
                if (c.in_child) c.in_child();
                return replace_text(program, std::vector<std::uint8_t>(4096, 0x7f));
              }),
              c.expected);
    EXPECT_EQ(names_in(dir), before);
    // In the directory case there is no old program to read, and the name comparison above has to
    // suffice.
    if (fs::is_regular_file(program)) {
      EXPECT_EQ(read_file(program), "old program");
    }
    ::chmod(dir.c_str(), 0755);
  }
}

// ------------------------------------------------------------ the flows

std::mutex lines_mutex;
// capture_line is a plain function without access to the fixture, so the lines gather at namespace
// scope and SetUp empties them for each test.
std::vector<std::string> stderr_lines;
void capture_line(std::string_view line) {
  std::lock_guard lock(lines_mutex);
  stderr_lines.emplace_back(line);
}

// Passing nullopt as the package gives a release that is offered but not yet downloaded. The
// version is copied into the release and the address before it is moved into info.
PendingUpdate pending_update(std::string version, std::optional<std::vector<std::uint8_t>> package) {
  PendingUpdate pending;
  pending.release.version = version;
  pending.release.package_url = "https://127.0.0.1/folivox-" + version;
  pending.info.version = std::move(version);
  pending.package = std::move(package);
  return pending;
}

// Records what the flows do instead of installing or restarting: installed_ holds what the
// installer received and events_ the order of the steps. A test sets the outcome through
// installer_, which steps_ looks up at each call, so it can be changed between two installs.
class InstallFlowTest : public ::testing::Test {
 protected:
  // Log entries left by earlier tests are taken and dropped, so that a test finds only its own.
  void SetUp() override {
    (void)testing::take_log_entries();
    stderr_lines.clear();
    set_stderr_writer(capture_line);
  }
  void TearDown() override { set_stderr_writer(nullptr); }

  void plant(PendingUpdate pending) {
    ASSERT_TRUE(state_.with_pending([&](std::optional<PendingUpdate>& slot) { slot = std::move(pending); }));
  }
  // Returns a copy of the slot, so later changes to the state do not show in a value already
  // taken.
  std::optional<PendingUpdate> pending() {
    return state_.with_pending([](std::optional<PendingUpdate>& slot) { return slot; }).value();
  }

  UpdateState state_;
  InstallSteps steps_{
      [this](const ReleaseHandle& release, std::shared_ptr<const std::vector<std::uint8_t>> package) {
        installed_.push_back({release.version, *package});
        events_.push_back("install");
        return installer_(release);
      },
      [this] { events_.push_back("flush"); }, [this] { events_.push_back("restart"); },
      [this] { events_.push_back("mark running"); }};
  // Succeeds by default: the outer layer says that the task came back, the inner one that the
  // install worked.
  std::function<InstallTaskOutcome(const ReleaseHandle&)> installer_ = [](const ReleaseHandle&) {
    return InstallTaskOutcome(std::expected<void, NativeError>());
  };
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> installed_;
  std::vector<std::string> events_;
};

// Sets only the inner error, meaning that the task ran and reported a failure. A lost task is the
// outer error, InstallTaskDied, and takes another path in install_pending.
InstallTaskOutcome installer_error(std::string text) {
  return InstallTaskOutcome(
      std::expected<void, NativeError>(std::unexpect, commands::retryable_native_error(kUpdateInstallFailed, text)));
}

TEST_F(InstallFlowTest, RefusalsMarkTheSessionRunningAndInstallNothing) {
  struct Case {
    const char* name;
    std::optional<PendingUpdate> pending;
    bool busy;
    NativeError expected;
  };
  const Case cases[] = {
      {"no pending update", std::nullopt, false,
       commands::native_error(kUpdateNotAvailable, kUpdateNotAvailableMessage)},
      {"a release without its package", pending_update("1.2.0", std::nullopt), false,
       commands::native_error(kUpdateNotReady, kUpdateNotReadyMessage)},
      {"another update operation running", pending_update("1.2.0", kPackage), true,
       commands::retryable_native_error(kUpdateBusy, kUpdateBusyMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the previous case recorded has to go first.
    events_.clear();
    stderr_lines.clear();
    ASSERT_TRUE(state_.with_pending([&](std::optional<PendingUpdate>& slot) { slot = c.pending; }));
    // The optional keeps the claim alive until the end of the iteration, so it is still held while
    // install_update runs.
    std::optional<BusyClaim> other;
    if (c.busy) other.emplace(std::move(state_.claim_busy().value()));

    auto result = install_update(state_, std::nullopt, steps_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(events_, std::vector<std::string>{"mark running"});
    // A refused install must leave the other operation's claim in place, while one that got the
    // claim must have released it by now.
    EXPECT_EQ(state_.busy.load(), c.busy);
    EXPECT_EQ(stderr_lines.empty(), c.busy);  // a refused claim writes no log
  }
}

TEST_F(InstallFlowTest, AFailedInstallerKeepsThePackageAndTheNextInstallNeedsNoDownload) {
  plant(pending_update("1.2.0", kPackage));
  installer_ = [](const ReleaseHandle&) { return installer_error("No space left on device"); };
  auto failed = install_update(state_, std::nullopt, steps_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), commands::retryable_native_error(kUpdateInstallFailed, "No space left on device"));
  EXPECT_EQ(events_, (std::vector<std::string>{"install", "mark running"}));
  // install_pending copied the package instead of moving it out, and the put-back after the
  // failure matches the same version.
  ASSERT_TRUE(pending() && pending()->package);
  EXPECT_EQ(*pending()->package, kPackage);

  installer_ = [](const ReleaseHandle&) { return InstallTaskOutcome(std::expected<void, NativeError>()); };
  events_.clear();
  stderr_lines.clear();
  (void)testing::take_log_entries();
  const std::string operation_id = "0b9f4a62-3c1e-4f7a-8d2b-6e5c4a3b2f10";
  ASSERT_TRUE(install_update(state_, operation_id, steps_));
  // installed_ is not cleared between the two runs, so it counts the failed install too.
  EXPECT_EQ(installed_.size(), 2u);
  EXPECT_EQ(installed_.back(), (std::pair<std::string, std::vector<std::uint8_t>>{"1.2.0", kPackage}));
  // Flushed before the restart, which ends the loop at once.
  EXPECT_EQ(events_, (std::vector<std::string>{"install", "flush", "restart"}));
  EXPECT_FALSE(pending());
  EXPECT_FALSE(state_.busy.load());
  // The operation's own lines enclose the two that install_pending writes, which is why those sit
  // at indexes 1 and 2.
  ASSERT_EQ(stderr_lines.size(), 4u);
  EXPECT_EQ(stderr_lines[1], "[pc-update] install_package version=1.2.0 bytes=11 restart=true\n");
  EXPECT_EQ(stderr_lines[2], "[pc-update] install_complete version=1.2.0 restart=true\n");
  EXPECT_TRUE(stderr_lines[3].starts_with("[pc-update] operation=install_update status=succeeded")) << stderr_lines[3];

  auto restart = testing::take_log_entries();
  auto found = std::find_if(restart.begin(), restart.end(), [](const json& e) { return e["event"] == "update.restart"; });
  ASSERT_NE(found, restart.end());
  EXPECT_EQ((*found)["module"], "update");
  // The restart event is logged without an operation id, although this install was given one; only
  // the audit entries carry it.
  EXPECT_FALSE(found->contains("operationId"));
  EXPECT_EQ((*found)["metadata"], json::object());
  std::vector<std::string> audited;
  for (const json& e : restart) {
    if (e["event"] == "update.install_update") {
      EXPECT_EQ(e["operationId"], operation_id);
      audited.push_back(e["metadata"]["status"]);
    }
  }
  EXPECT_EQ(audited, (std::vector<std::string>{"started", "succeeded"}));
}

TEST_F(InstallFlowTest, OnlyTheSameReleaseGetsItsPackageBack) {
  struct Case {
    const char* name;
    // The installer puts this into the slot while it runs, which is after install_pending has
    // taken its copies and before it tries to put the package back.
    std::optional<PendingUpdate> during_install;  // what a check left meanwhile
    std::optional<std::string> version_after;
    bool package_after;
  };
  const Case cases[] = {
      {"the same release offered again", pending_update("1.2.0", std::nullopt), "1.2.0", true},
      {"another release offered", pending_update("1.3.0", std::nullopt), "1.3.0", false},
      {"nothing offered any more", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant(pending_update("1.2.0", kPackage));
    installer_ = [&](const ReleaseHandle&) {
      EXPECT_TRUE(state_.with_pending([&](std::optional<PendingUpdate>& slot) { slot = c.during_install; }));
      return installer_error("Input/output error");
    };
    auto failed = install_update(state_, std::nullopt, steps_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().retryable);
    auto after = pending();
    // An empty slot maps to nullopt, so the last case also proves that a failed install does not
    // bring back a withdrawn release.
    EXPECT_EQ(after ? std::optional(after->info.version) : std::nullopt, c.version_after);
    EXPECT_EQ(after && after->package, c.package_after);
  }
}

// The package of 1.2.0 must not serve for 1.3.0: the second install stops at the missing package,
// and the single entry in installed_ shows that the installer was not called again.
TEST_F(InstallFlowTest, ACheckBetweenFailedInstallsLeavesTheNewReleaseWithoutPackage) {
  plant(pending_update("1.2.0", kPackage));
  installer_ = [](const ReleaseHandle&) { return installer_error("Input/output error"); };
  ASSERT_FALSE(install_update(state_, std::nullopt, steps_));
  plant(pending_update("1.3.0", std::nullopt));
  auto second = install_update(state_, std::nullopt, steps_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kUpdateNotReady);
  EXPECT_EQ(installed_.size(), 1u);
}

TEST_F(InstallFlowTest, ADeadInstallTaskIsFinalAndLeavesThePendingUpdate) {
  plant(pending_update("1.2.0", kPackage));
  // Returns the outer error, so there is no installer result to read. The package stays pending
  // because that path never writes to the slot.
  installer_ = [](const ReleaseHandle&) {
    return InstallTaskOutcome(std::unexpected(InstallTaskDied{std::string(kInstallTaskLostMessage)}));
  };
  auto failed = install_update(state_, std::nullopt, steps_);
  ASSERT_FALSE(failed);
  // native_error in place of retryable_native_error is the point here: the same code as a failed
  // installer, but final.
  EXPECT_EQ(failed.error(), commands::native_error(kUpdateInstallFailed, kInstallTaskLostMessage));
  EXPECT_EQ(events_, (std::vector<std::string>{"install", "mark running"}));
  ASSERT_TRUE(pending() && pending()->package);
  EXPECT_TRUE(stderr_lines.back().ends_with(" error_code=UPDATE_INSTALL_FAILED retryable=false\n"))
      << stderr_lines.back();
}

TEST_F(InstallFlowTest, PrepareRunsTwiceAndBesideABusyOperation) {
  int prepared = 0;
  auto prepare = [&]() -> std::expected<void, NativeError> {
    ++prepared;
    return {};
  };
  // Holds the busy claim for the whole test; prepare_for_update must succeed all the same, since
  // it makes no claim of its own.
  auto other = state_.claim_busy();
  ASSERT_TRUE(other);
  EXPECT_TRUE(prepare_for_update(std::nullopt, prepare));
  EXPECT_TRUE(prepare_for_update(std::nullopt, prepare));
  EXPECT_EQ(prepared, 2);
  // Two calls write a start line and an end line each, so index 2 is the start of the second call.
  ASSERT_EQ(stderr_lines.size(), 4u);
  EXPECT_EQ(stderr_lines[2], "[pc-update] operation=prepare_for_update status=started\n");

  // An error code from outside the updates shows that the storage error comes back unchanged, not
  // wrapped as an update failure.
  const NativeError locked = commands::retryable_native_error("DATABASE_BUSY", "database is locked");
  auto failed = prepare_for_update(std::nullopt, [&]() -> std::expected<void, NativeError> {
    return std::unexpected(locked);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), locked);
  std::vector<std::string> audited;
  for (const json& e : testing::take_log_entries("update.prepare_for_update")) audited.push_back(e["metadata"]["status"]);
  // Three calls give three pairs; the failed one is closed with its own status as well.
  EXPECT_EQ(audited, (std::vector<std::string>{"started", "succeeded", "started", "succeeded", "started", "failed"}));
}

}  // namespace
}  // namespace folivox::updates
