#include "lib/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace folivox::lib {
namespace {

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool block_exit_signals() {
  sigset_t set = exit_signals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

ExitSignalWatcher::ExitSignalWatcher(framework::AppHandle app) {
  sigset_t set = exit_signals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    std::perror("folivox: exit signals are not watched");
    return;
  }
  thread_ = std::thread([this, app = std::move(app)]() mutable { watch(std::move(app)); });
}

ExitSignalWatcher::~ExitSignalWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ExitSignalWatcher::watch(framework::AppHandle app) {
  (void)pthread_setname_np(pthread_self(), "exit-signals");
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) app.request_exit(0);
    }
  }
}

}  // namespace folivox::lib
