#include <unistd.h>

#include <climits>

#include "framework/framework.h"

namespace folivox::framework {

const std::string& program_file() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return length > 0 && static_cast<std::size_t>(length) < sizeof buffer ? std::string(buffer, length)
                                                                           : std::string();
  }();
  return path;
}

namespace {
// Asked while the program loads, before anything could replace the file.
[[maybe_unused]] const std::string& recorded_at_start = program_file();
}  // namespace

}  // namespace folivox::framework
