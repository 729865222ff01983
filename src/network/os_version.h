// The operating system's version text, as request headers and diagnostics
// report it.
//
// Contract:
//  - os_version_text never fails and starts no child process: it reads
//    uname(2) and answers the system name and release joined by a blank
//    ("Linux 6.1.0-18-amd64"), trimmed of surrounding white space.
//  - It answers "unknown" when uname fails, when the text is not valid UTF-8
//    or when the trimmed text is empty.
//  - Nothing is cached; every call reads the system again.
#pragma once

#include <string>
#include <string_view>

namespace folivox::network {

std::string os_version_text();

// The formatting step on its own: "<sysname> <release>" trimmed, or "unknown".
std::string format_os_version(std::string_view sysname, std::string_view release);

}  // namespace folivox::network
