/*
 * Checks what the running shell does with the arguments and working directory of a later start.
 * Most tests inject them straight into the harness; the channel tests send them through a socket,
 * once from this process and once from a spawned helper. The outcome is read from the queue of
 * book batches, the count of files events, the links given to the sign-in task and the state of
 * the main window.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "desktop_window/shell_test_support.h"
#include "framework/instance_channel.h"

extern char** environ;

namespace folivox::desktop_window::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kFilesEvent = "folivox://external-files";
// Carries a query and a fragment, so comparing against it also shows that the link arrives whole.
constexpr std::string_view kCallback = "folivox://auth/callback?code=c0de&state=s7#frag";

// Links the sign-in callback task was started with.
struct CallbackInbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> links;

  // The task captures this, so the inbox must outlive the tasks started with it; the fixture shuts
  // the runtime down in TearDown, before its members go.
  AuthCallbackTask task() {
    return [this](framework::AppHandle, std::string link) {
      std::lock_guard lock(mutex);
      links.push_back(std::move(link));
      cv.notify_all();
    };
  }
  // Returns a copy of all links once at least count have arrived. A timeout is not reported as a
  // failure: wait_for(1, 50ms) on an empty inbox waits the full 50 ms and returns an empty list.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, timeout, [&] { return links.size() >= count; });
    return links;
  }
};

class HandOverTest : public ShellTest {
 protected:
  void start_shell() {
    ShellOptions options;
    // With no timer running, a window that turns visible was brought up by the hand-over.
    options.reveal_timer = false;
    options.auth_callback = inbox.task();
    start(std::move(options));
  }

  // The queued batches with each token's path.
  std::vector<std::pair<std::string, std::vector<std::string>>> batches() {
    auto files = app.state<external_files::ExternalFiles>();
    // The queue and the token table are read under one lock, so they belong to the same moment.
    std::lock_guard lock(files->mutex);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& batch : files->queue) {
      std::vector<std::string> paths;
      // at() throws for a queued token without a path, which fails the test.
      for (const auto& file : batch.files) paths.push_back(files->tokens.at(file.token).string());
      out.emplace_back(batch.source, std::move(paths));
    }
    return out;
  }

  // Counts over all recorded events. One with the right name but a payload is left out.
  std::size_t files_events() {
    auto events = harness.events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& event) {
      return event.name == kFilesEvent && event.payload.is_null();
    }));
  }

  CallbackInbox inbox;
};

TEST_F(HandOverTest, BookPathsAreQueuedAsOneOpenBatch) {
  start_shell();
  // Minimised first, so that the test sees the window restored and not merely shown.
  harness.on_main([&] { (void)main_window().minimize(); });
  // The first argument is the program and yields no file. A relative path is joined to the given
  // directory and an upper-case extension still counts: shelf/b.PDF becomes
  // /home/reader/shelf/b.PDF.
  harness.second_instance({"/opt/folivox", "/books/a.epub", "shelf/b.PDF"}, "/home/reader");
  auto model = main_model();
  EXPECT_TRUE(model.visible);
  EXPECT_FALSE(model.minimized);
  EXPECT_TRUE(model.focused);
  EXPECT_EQ(logged("app.window.shown").size(), 1u);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0].first, "open");
  EXPECT_THAT(batches()[0].second, ElementsAre("/books/a.epub", "/home/reader/shelf/b.PDF"));
  EXPECT_EQ(files_events(), 1u);
  EXPECT_THAT(inbox.wait_for(1, 50ms), IsEmpty());
}

TEST_F(HandOverTest, WithoutUsablePathsTheWindowStillComesForward) {
  start_shell();
  // A switch, an image, a lone dash and a web link give no file, although the link ends in .epub.
  harness.second_instance({"folivox", "--flag", "cover.png", "-", "https://x.test/a.epub"}, "/home/reader");
  EXPECT_TRUE(main_model().visible);
  EXPECT_THAT(batches(), IsEmpty());
  // The event is sent even though nothing was queued.
  EXPECT_EQ(files_events(), 1u);
}

TEST_F(HandOverTest, ALoneCallbackLinkStartsTheSignInTask) {
  start_shell();
  harness.second_instance({"folivox", std::string(kCallback)}, "/home/reader");
  EXPECT_THAT(inbox.wait_for(1), ElementsAre(kCallback));
  EXPECT_THAT(batches(), IsEmpty());
  EXPECT_TRUE(main_model().visible);
}

TEST_F(HandOverTest, ALinkBesideABookIsNotADeepLink) {
  start_shell();
  harness.second_instance({"folivox", std::string(kCallback), "a.epub"}, "/r");
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_THAT(batches()[0].second, ElementsAre("/r/a.epub"));
  EXPECT_THAT(inbox.wait_for(1, 50ms), IsEmpty());
}

TEST_F(HandOverTest, DeepLinkNotifications) {
  struct Case {
    std::string payload;
    std::vector<std::string> started;
  };
  // dump() adds the quotes, so the link can be spliced into the JSON text of the cases.
  const std::string callback = json(kCallback).dump();
  const std::vector<Case> cases = {
      {"[" + callback + "]", {std::string(kCallback)}},
      {R"(["folivox://auth/callback?a=1","FOLIVOX://auth/callback?b=2"])",
       {"folivox://auth/callback?a=1", "FOLIVOX://auth/callback?b=2"}},
      {R"(["folivox://action/addBooks?shareId=1","folivox://auth/other","https://auth/callback"])", {}},
      {"[" + callback + ",\"not a link\"]", {}},  // one bad element spoils the whole notification
      {"[" + callback + ",7]", {}},
      {"{\"url\":" + callback + "}", {}},
      {"not json", {}},
      {"[" + callback + "," + std::string(100'000, '[') + std::string(100'000, ']') + "]", {}},
  };
  start_shell();
  // The inbox is not cleared between cases, so each one looks only past the links already seen:
  // after the first case seen is 1, and the second waits for 3 links.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // Cut to 80 characters because the last payload is over 200,000 long.
    SCOPED_TRACE(c.payload.substr(0, 80));
    harness.on_main([&] { on_deep_link(app, c.payload, *runtime, inbox.task()); });
    auto links = inbox.wait_for(seen + c.started.size(), c.started.empty() ? 30ms : 5s);
    // Independent tasks: they may finish in any order.
    EXPECT_THAT(std::vector<std::string>(links.begin() + static_cast<std::ptrdiff_t>(seen), links.end()),
                ::testing::UnorderedElementsAreArray(c.started));
    seen = links.size();
  }
}

// The hand-over over the real single-instance channel: the running shell
// receives what a later start sends through the socket.
class ChannelTest : public HandOverTest {
 protected:
  void start_primary() {
    start_shell();
    // The first to acquire the id in this folder becomes the primary and keeps the handler; a
    // later acquire sends its arguments there and gets no primary.
    auto acquired = framework::detail::InstanceChannel::acquire(
        "com.corvelle.reader", {"folivox"}, "/", [this](std::vector<std::string> argv, std::string cwd) {
          harness.second_instance(std::move(argv), std::move(cwd));
        }, runtime_dir.path());
    ASSERT_TRUE(acquired.has_value()) << acquired.error().message;
    ASSERT_NE(acquired->primary, nullptr);
    channel = std::move(acquired->primary);
  }

  void TearDown() override {
    // The handler calls into the harness, so the channel goes before the base class takes the
    // shell down.
    channel.reset();
    HandOverTest::TearDown();
  }

  folivox::testing::TempDir runtime_dir;
  std::unique_ptr<framework::detail::InstanceChannel> channel;
};

TEST_F(ChannelTest, ASecondStartInAnotherProcessHandsOverAndEndsWithZero) {
  start_primary();
  folivox::testing::TempDir work;
  std::filesystem::path helper = FOLIVOX_SECOND_LAUNCH;
  std::vector<std::string> args = {helper.string(), runtime_dir.path().string(), "book.epub"};
  std::vector<char*> argv;
  // These pointers borrow from args, which must stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Gives the child its own working directory, against which the shell must resolve book.epub.
  posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, helper.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The helper returns 0 only after a hand-over; it returns 1 if it became the primary itself and
  // 101 if acquiring failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(eventually([&] { return files_events() == 1; }));
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0].first, "open");
  // The child reports its directory with symbolic links resolved, so the expected path is made
  // canonical too.
  EXPECT_THAT(batches()[0].second, ElementsAre((std::filesystem::canonical(work.path()) / "book.epub").string()));
  EXPECT_TRUE(main_model().visible);
}

TEST_F(ChannelTest, ALoneCallbackLinkReachesTheDeepLinkListener) {
  start_primary();
  // The handler is left empty because this call is expected to hand over, not to become the
  // primary.
  auto second = framework::detail::InstanceChannel::acquire("com.corvelle.reader", {"folivox", std::string(kCallback)},
                                                            "/home/reader", {}, runtime_dir.path());
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->primary, nullptr);
  EXPECT_THAT(inbox.wait_for(1), ElementsAre(kCallback));
  ASSERT_TRUE(eventually([&] { return files_events() == 1; }));
  EXPECT_THAT(batches(), IsEmpty());
}

}  // namespace
}  // namespace folivox::desktop_window::test
