// A later start of the program reduced to its hand-over, for the two-process
// test: argv[1] is the runtime folder, the rest the program's arguments.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/instance_channel.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args = {"folivox"};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  auto acquired = folivox::framework::detail::InstanceChannel::acquire("com.corvelle.reader", args, cwd, {},
                                                                       std::filesystem::path(argv[1]));
  if (!acquired) return 101;
  return acquired->primary ? 1 : 0;
}
