// Tagged diagnostic lines ("[area] ...") on the standard error stream.
//
// Contract:
//  - write_stderr_line writes the line, with a "\n" added when it has none,
//    in one write(2) call where the system allows, so that lines of several
//    threads do not interleave. No stdio buffer is involved; it never fails
//    towards its caller.
#pragma once

#include <string_view>

namespace folivox::base {

void write_stderr_line(std::string_view line) noexcept;

}  // namespace folivox::base
