/*
 * Turns clock values into UTC texts by pure calendar arithmetic, without time zone or locale. Both
 * formatters pass through the same split into calendar fields and differ in separators and in how
 * much of the fraction they print. Zero padding keeps the width fixed for four-digit years, so
 * comparing two texts of one format compares their times.
 */
#include "diagnostics/log_time.h"

#include <cstdint>
#include <cstdio>

namespace folivox::diagnostics {
namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;  // within the second
};

Civil to_civil(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(time);
  // floor rounds towards the past, which keeps the time of day from going negative before 1970:
  // one nanosecond before the epoch becomes 1969-12-31, 23:59:59 and 999,999,999 ns.
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const auto in_day = ns - day;
  const auto secs = floor<seconds>(in_day);
  const hh_mm_ss<seconds> hms{secs};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(hms.hours().count()),
               static_cast<unsigned>(hms.minutes().count()),
               static_cast<unsigned>(hms.seconds().count()),
               (in_day - secs).count()};
}

}  // namespace

std::string rfc3339_millis(std::chrono::system_clock::time_point time) {
  const Civil c = to_civil(time);
  char buffer[48];
  // Truncating keeps the fraction at three digits: 999,999,999 ns gives 999, where rounding would
  // give 1000.
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%03dZ", c.year, c.month, c.day,
                              c.hour, c.minute, c.second, static_cast<int>(c.nanos / 1'000'000));
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string file_time_text(std::chrono::system_clock::time_point time) {
  const Civil c = to_civil(time);
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02u%02u%02u.%09lld", c.year, c.month, c.day,
                              c.hour, c.minute, c.second, static_cast<long long>(c.nanos));
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace folivox::diagnostics
