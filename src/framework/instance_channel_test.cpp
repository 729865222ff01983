/*
 * Runs the single-instance channel over real Unix sockets, with the primary and its peers all
 * living in one test process. Tests acquire on a fresh temporary runtime directory, then acquire
 * the same identifier again or speak the wire format through a raw socket. Hand-overs arrive on
 * the channel's own thread, so the callback stores them in an Inbox under a mutex, and a test
 * waits there before it reads them. A valid hand-over sent after bad or slow peers shows that the
 * primary still serves.
 */
#include "framework/instance_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace folivox::framework::detail {
namespace {

using ::testing::ElementsAre;

// Must outlive the channels, because callback() captures `this`; the tests declare it before them,
// so it is destroyed after them.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> received;

  InstanceChannel::Handover callback() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(mutex);
      received.emplace_back(std::move(argv), std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // A surplus hand-over ends the wait too, so tests that expect exactly one check the size
    // separately.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
  }
};

// Bypasses acquire() so that a test chooses the bytes it sends itself. The caller closes the
// descriptor.
int connect_to(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The channel's framing: a 4-byte big-endian length, then the body.
std::string framed(const std::string& body) {
  std::string out;
  // Highest byte first: a body of 300 bytes, 0x12c, gets the prefix 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((body.size() >> shift) & 0xff);
  return out + body;
}

TEST(InstanceChannel, TheSecondProcessHandsOverToTheFirst) {
  folivox::testing::TempDir runtime;
  Inbox inbox;
  auto first = InstanceChannel::acquire("com.corvelle.reader", {"folivox"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_NE(first->primary, nullptr);
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / "com.corvelle.reader").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Same process, same identifier: the lock has to conflict between two acquisitions even here.
  // Success with a null primary is how a completed hand-over is reported.
  auto second = InstanceChannel::acquire("com.corvelle.reader", {"folivox", "a.epub", "é.pdf"}, "/home/r",
                                         inbox.callback(), runtime.path());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->primary, nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_THAT(inbox.received[0].first, ElementsAre("folivox", "a.epub", "é.pdf"));
  EXPECT_EQ(inbox.received[0].second, "/home/r");

  // Once the first is gone, the next start is the primary again.
  first->primary.reset();
  auto third = InstanceChannel::acquire("com.corvelle.reader", {"folivox"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(third);
  EXPECT_NE(third->primary, nullptr);
}

TEST(InstanceChannel, OversizedOrMalformedMessagesAreDropped) {
  folivox::testing::TempDir runtime;
  Inbox inbox;
  auto first = InstanceChannel::acquire("app", {"folivox"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(first && first->primary);
  auto raw_send = [&](std::string bytes) {
    int fd = connect_to(first->primary->socket_path());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char ack;
    // Blocks until the primary closes the connection, so each bad message is dealt with before the
    // next is sent.
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0);  // no confirmation
    ::close(fd);
  };
  // Announces 2,147,483,647 bytes, far above the limit of 1,048,576, though only two follow.
  raw_send(std::string("\x7f\xff\xff\xff", 4) + "{}");
  raw_send(framed(R"({"argv":[1],"cwd":"/"})"));
  // About 400,000 bytes stay below the size limit, so the nesting is what must get this one
  // refused.
  raw_send(framed(R"({"argv":)" + std::string(200'000, '[') + std::string(200'000, ']') + R"(,"cwd":"/"})"));
  auto second = InstanceChannel::acquire("app", {"folivox", "ok.epub"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received.size(), 1u);
  EXPECT_THAT(inbox.received[0].first, ElementsAre("folivox", "ok.epub"));
}

TEST(InstanceChannel, ASlowPeerIsCutOffAndTheNextOneServed) {
  folivox::testing::TempDir runtime;
  Inbox inbox;
  auto first = InstanceChannel::acquire("app", {"folivox"}, "/", inbox.callback(), runtime.path(),
                                        std::chrono::milliseconds(200));
  ASSERT_TRUE(first && first->primary);
  // A valid hand-over, one byte every 50 ms: far slower than the deadline.
  int slow = connect_to(first->primary->socket_path());
  std::atomic<bool> cut_off = false;
  std::thread trickle([&] {
    // The frame has 46 bytes, 4 of length and 42 of body; at 50 ms each it would need about 2.3 s
    // against a deadline of 200 ms.
    for (char byte : framed(R"({"argv":["folivox","slow.epub"],"cwd":"/"})")) {
      if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) {
        cut_off = true;
        break;
      }
      // The poll is both the 50 ms pause and the watch for an answer: end of stream or an error
      // means cut off, a received byte would be a confirmation.
      pollfd answer{slow, POLLIN, 0};
      if (::poll(&answer, 1, 50) == 1) {
        char ack;
        cut_off = ::recv(slow, &ack, 1, 0) <= 0;
        break;
      }
    }
  });
  // The slow peer is already connected, so this hand-over queues behind it.
  auto second = InstanceChannel::acquire("app", {"folivox", "ok.epub"}, "/", inbox.callback(), runtime.path());
  // Joined before the close, since the thread still uses the descriptor.
  trickle.join();
  ::close(slow);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(cut_off);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received.size(), 1u);
  EXPECT_THAT(inbox.received[0].first, ElementsAre("folivox", "ok.epub"));
}

TEST(InstanceChannel, TheDirectoryMustBeOwnAndNoLink) {
  folivox::testing::TempDir runtime;
  // An existing directory with a wider mode is not refused: acquire() must narrow it to 0700.
  ASSERT_EQ(::mkdir((runtime.path() / "wide").c_str(), 0755), 0);
  auto wide = InstanceChannel::acquire("wide", {"folivox"}, "/", {}, runtime.path());
  ASSERT_TRUE(wide);
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / "wide").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The link leads to a directory that exists, so the link itself has to be the reason for
  // refusal.
  ASSERT_EQ(::symlink(runtime.path().c_str(), (runtime.path() / "linked").c_str()), 0);
  EXPECT_FALSE(InstanceChannel::acquire("linked", {"folivox"}, "/", {}, runtime.path()));
  EXPECT_FALSE(InstanceChannel::acquire("../escape", {"folivox"}, "/", {}, runtime.path()));
}

}  // namespace
}  // namespace folivox::framework::detail
