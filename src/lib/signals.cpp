/*
 * Turns SIGINT and SIGTERM into exit requests by way of a process-wide self-pipe. The handler
 * writes a byte, a watcher thread sleeps in poll on the pipe and on an eventfd, and the destructor
 * writes to that eventfd to end the thread. The handlers must be installed before a watcher is
 * built, because without the pipe no thread is started.
 */
#include "lib/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace folivox::lib {
namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_exit_signal(int) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool install_exit_signal_handlers() {
  if (g_signal_pipe[0] >= 0) return true;
  // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the watcher's read loop end
  // once the pipe is empty.
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART does not cover poll, so watch still has to handle EINTR.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

ExitSignalWatcher::ExitSignalWatcher(framework::AppHandle app) {
  if (g_signal_pipe[0] < 0) return;  // no handlers: nothing to watch
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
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
    // Join comes before close: the thread polls stop_fd_ until it returns.
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ExitSignalWatcher::watch(framework::AppHandle app) {
  (void)pthread_setname_np(pthread_self(), "exit-signals");
  pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop wins over signal bytes that arrived in the same wake-up; those are left unread.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      char bytes[64];
      ssize_t got;
      while ((got = ::read(g_signal_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) app.request_exit(0);
      }
    }
  }
}

}  // namespace folivox::lib
