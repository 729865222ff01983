// The window benchmarks need an X display: without DISPLAY the program runs
// itself again under xvfb-run, once.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace folivox::bench {

// True when a display is there; otherwise the program is replaced by its run
// under xvfb-run, or, where that cannot be, false after saying why under `name`.
inline bool have_display(int argc, char** argv, const char* name, const char* screen) {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return true;
  if (std::getenv("FOLIVOX_BENCH_XVFB")) {
    std::printf("%s: no display, skipped\n", name);
    return false;
  }
  ::setenv("FOLIVOX_BENCH_XVFB", "1", 1);
  std::vector<std::string> args{"xvfb-run", "-a", "-s", std::string("-screen 0 ") + screen + " -nolisten tcp",
                                std::filesystem::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> exec_args;
  for (auto& arg : args) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  ::execvp("xvfb-run", exec_args.data());
  std::printf("%s: xvfb-run is not available, skipped\n", name);
  return false;
}

}  // namespace folivox::bench
