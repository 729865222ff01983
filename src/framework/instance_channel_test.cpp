#include "framework/instance_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.h"

namespace folivox::framework::detail {
namespace {

using ::testing::ElementsAre;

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
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
  }
};

TEST(InstanceChannel, TheSecondProcessHandsOverToTheFirst) {
  folivox::testing::TempDir runtime;
  Inbox inbox;
  auto first = InstanceChannel::acquire("com.corvelle.reader", {"folivox"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_NE(first->primary, nullptr);
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / "com.corvelle.reader").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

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
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first->primary->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char ack;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0);  // no confirmation
    ::close(fd);
  };
  raw_send(std::string("\x7f\xff\xff\xff", 4) + "{}");
  std::string bad = R"({"argv":[1],"cwd":"/"})";
  raw_send(std::string("\0\0\0", 3) + static_cast<char>(bad.size()) + bad);
  auto second = InstanceChannel::acquire("app", {"folivox", "ok.epub"}, "/", inbox.callback(), runtime.path());
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received.size(), 1u);
  EXPECT_THAT(inbox.received[0].first, ElementsAre("folivox", "ok.epub"));
}

TEST(InstanceChannel, TheDirectoryMustBeOwnAndNoLink) {
  folivox::testing::TempDir runtime;
  ASSERT_EQ(::mkdir((runtime.path() / "wide").c_str(), 0755), 0);
  auto wide = InstanceChannel::acquire("wide", {"folivox"}, "/", {}, runtime.path());
  ASSERT_TRUE(wide);
  struct stat info {};
  ASSERT_EQ(::stat((runtime.path() / "wide").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_EQ(::symlink(runtime.path().c_str(), (runtime.path() / "linked").c_str()), 0);
  EXPECT_FALSE(InstanceChannel::acquire("linked", {"folivox"}, "/", {}, runtime.path()));
  EXPECT_FALSE(InstanceChannel::acquire("../escape", {"folivox"}, "/", {}, runtime.path()));
}

}  // namespace
}  // namespace folivox::framework::detail
