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

}  // namespace folivox::framework
