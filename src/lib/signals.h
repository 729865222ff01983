// SIGINT and SIGTERM as exit requests.
//
// Contract:
//  - block_exit_signals() must run on the main thread before any other
//    thread exists, so that every thread inherits the blocked mask and the
//    signals wait in the process's pending set instead of killing it.
//  - ExitSignalWatcher reads them through a signalfd on its own thread and
//    asks the application to exit with code 0 for each one. Signals that came
//    before it started are read at once. Destroying it stops and joins the
//    thread. Nothing runs inside a signal handler.
#pragma once

#include <thread>

#include "framework/framework.h"

namespace folivox::lib {

bool block_exit_signals();

class ExitSignalWatcher {
 public:
  explicit ExitSignalWatcher(framework::AppHandle app);
  ~ExitSignalWatcher();
  ExitSignalWatcher(const ExitSignalWatcher&) = delete;
  ExitSignalWatcher& operator=(const ExitSignalWatcher&) = delete;

  bool running() const { return thread_.joinable(); }

 private:
  void watch(framework::AppHandle app);

  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace folivox::lib
