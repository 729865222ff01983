/*
 * Builds the client headers from the locale, time zone and OS version of the machine and attaches
 * them to requests. HeaderSources::from_system gathers the raw values, and the three-argument
 * build_client_headers turns them into final ones without reading the system, which lets a caller
 * supply sources of its own. Each source that is missing or unusable falls through to the next one
 * or to a default. client_header_pairs fixes the names and the order, and apply_client_headers
 * appends those pairs.
 */
#include "network/client_headers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "network/os_version.h"

namespace folivox::network {
namespace {

constexpr std::string_view kDefaultLang = "en-US";
constexpr std::string_view kDefaultSysRegion = "US";
constexpr std::string_view kDefaultTimeZone = "UTC";

// Printable ASCII only: anything else could break a header line or make
// the page's fetch refuse the value.
bool is_plain(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second.
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Also true for empty text, since the search then finds nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string lang_tag(const std::optional<std::string>& lang) {
  // The whole value is tested, codeset included, so a bad byte after the "." also gives the
  // default.
  if (!lang || !is_plain(*lang)) return std::string(kDefaultLang);
  std::string tag = lang->substr(0, lang->find('.'));
  if (is_blank(tag)) return std::string(kDefaultLang);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string sys_region(std::string_view tag) {
  const auto dash = tag.find('-');
  if (dash == std::string_view::npos) return std::string(kDefaultSysRegion);
  // Takes the text between the first and second dash: "zh-Hans-CN" gives "HANS", and "zh-" gives
  // an empty region.
  std::string_view second = tag.substr(dash + 1);
  second = second.substr(0, second.find('-'));
  std::string region(second);
  for (char& c : region) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return region;
}

std::optional<std::string> usable_zone(std::string_view zone) {
  if (!is_plain(zone) || is_blank(zone)) return std::nullopt;
  return std::string(zone);
}

// "/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin".
std::optional<std::string> zone_from_link(std::string_view target) {
  constexpr std::string_view kMarker = "zoneinfo/";
  // Searches from the end, so the last marker that starts a path component wins; "myzoneinfo/" is
  // passed over because no "/" stands before the match.
  for (auto at = target.rfind(kMarker); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : target.rfind(kMarker, at - 1)) {
    // This marker decides even when the zone after it is unusable: the answer is then nullopt, and
    // earlier markers are not tried.
    if (at == 0 || target[at - 1] == '/') return usable_zone(target.substr(at + kMarker.size()));
  }
  return std::nullopt;
}

std::string time_zone(const HeaderSources& sources) {
  if (sources.localtime_target) {
    if (auto zone = zone_from_link(*sources.localtime_target)) return *zone;
  }
  if (sources.etc_timezone) {
    const std::string_view text = *sources.etc_timezone;
    // Cut at the line end before trimming, as a caller's sources may hold the whole file text.
    if (auto zone = usable_zone(trim(text.substr(0, text.find('\n'))))) return *zone;
  }
  if (sources.tz) {
    std::string_view tz = *sources.tz;
    // A lone ":" leaves empty text, which usable_zone refuses, so the default follows.
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (auto zone = usable_zone(tz)) return *zone;
  }
  return std::string(kDefaultTimeZone);
}

}  // namespace

HeaderSources HeaderSources::from_system() {
  HeaderSources sources;
  sources.lang = env("LANG");
  sources.tz = env("TZ");
  std::error_code ec;
  // When /etc/localtime is missing or is no symbolic link, ec is set and the source stays unset.
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) sources.localtime_target = target.string();
  if (std::ifstream in("/etc/timezone"); in.is_open()) {
    std::string line;
    if (std::getline(in, line)) sources.etc_timezone = std::move(line);
  }
  sources.os_version = os_version_text();
  return sources;
}

ClientHeaders build_client_headers(std::string_view device_id, std::string_view client_region) {
  return build_client_headers(device_id, client_region, HeaderSources::from_system());
}

ClientHeaders build_client_headers(std::string_view device_id, std::string_view client_region,
                                   const HeaderSources& sources) {
  ClientHeaders headers;
  headers.device_id = device_id;
  headers.user_agent = "PC/" + std::string(kClientVersion);
  headers.os = "windows/" + sources.os_version + "/x86_64";
  headers.version = kClientVersion;
  headers.time_zone = time_zone(sources);
  headers.lang = lang_tag(sources.lang);
  headers.client_region = client_region;
  // Works on the finished tag, so lang has to be set first; a default tag of "en-US" gives "US".
  headers.client_sys_region = sys_region(headers.lang);
  return headers;
}

Headers client_header_pairs(const ClientHeaders& headers) {
  return {
      {"x-device-id", headers.device_id},
      {"x-user-agent", headers.user_agent},
      {"x-os", headers.os},
      {"x-v", headers.version},
      {"x-time-zone", headers.time_zone},
      {"x-lang", headers.lang},
      {"x-client-region", headers.client_region},
      {"x-client-sys-region", headers.client_sys_region},
  };
}

void apply_client_headers(HttpRequest& request, const ClientHeaders& headers) {
  // The pairs are fresh copies, so moving from them leaves the caller's ClientHeaders intact.
  for (Header& header : client_header_pairs(headers)) request.headers.push_back(std::move(header));
}

}  // namespace folivox::network
