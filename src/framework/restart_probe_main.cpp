// Restarts itself the way the shell does, for the restart test: prints
// "ready <argc>", waits for a line on standard input, then restarts from the
// program file recorded at start, handing FOLIVOX_PROBE_SECRET=kept on.
#include <cstdio>
#include <iostream>
#include <string>

#include "framework/framework.h"
#include "framework/instance_channel.h"

int main(int argc, char** argv) {
  const std::string& program = folivox::framework::program_file();
  std::printf("ready %d\n", argc);
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return 3;
  auto error = folivox::framework::detail::restart_in_place(program, {argv[0]}, {{"FOLIVOX_PROBE_SECRET", "kept"}});
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 4;
}
