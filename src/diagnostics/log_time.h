// UTC time texts of the logger.
//
// Contract:
//  - rfc3339_millis: "2025-01-02T03:04:05.987Z" (three fractional digits,
//    truncated, "Z").
//  - file_time_text: "20250102T030405.987654300" (nine fractional digits).
#pragma once

#include <chrono>
#include <string>

namespace folivox::diagnostics {

std::string rfc3339_millis(std::chrono::system_clock::time_point time);
std::string file_time_text(std::chrono::system_clock::time_point time);

}  // namespace folivox::diagnostics
