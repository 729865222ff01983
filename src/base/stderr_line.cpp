/*
 * Hands the line to write_all as one buffer; the copy that adds a missing newline may throw, so
 * exceptions are swallowed to keep noexcept.
 */
#include "base/stderr_line.h"

#include <unistd.h>

#include <string>

#include "base/unique_fd.h"

namespace folivox::base {

void write_stderr_line(std::string_view line) noexcept {
  try {
    if (line.ends_with('\n')) {
      (void)write_all(STDERR_FILENO, line);
      return;
    }
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    (void)write_all(STDERR_FILENO, text);
  } catch (...) {
  }
}

}  // namespace folivox::base
