// SIGINT and SIGTERM as exit requests.
//
// Contract:
//  - install_exit_signal_handlers() runs once, early in main. Its handler
//    only writes one byte to a self-pipe (async-signal-safe), so it may run
//    on any thread, including threads that libraries start before main.
//  - ExitSignalWatcher reads that pipe on its own thread and asks the
//    application to exit with code 0 for each signal. Signals that came
//    before it started are read at once. Destroying it stops and joins the
//    thread.
#pragma once

#include <thread>

#include "framework/framework.h"

namespace folivox::lib {

bool install_exit_signal_handlers();

class ExitSignalWatcher {
 public:
  explicit ExitSignalWatcher(framework::AppHandle app);
  ~ExitSignalWatcher();
  ExitSignalWatcher(const ExitSignalWatcher&) = delete;
  ExitSignalWatcher& operator=(const ExitSignalWatcher&) = delete;

  bool running() const { return thread_.joinable(); }

 private:
  void watch(framework::AppHandle app);

  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace folivox::lib
