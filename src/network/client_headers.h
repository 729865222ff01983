// The eight client headers of every request to the maker's service and of
// every request context handed to the page.
//
// Contract:
//  - build_client_headers never fails and caches nothing: each call reads
//    the environment and the system's time zone afresh (HeaderSources::
//    from_system) and runs os_version_text().
//  - x-lang: LANG before its first "." with "_" made "-", untrimmed; "en-US"
//    when LANG is unset or the part is blank. x-client-sys-region: the second
//    "-" part of x-lang in ASCII upper case (empty stays empty), else "US".
//  - x-time-zone: the /etc/localtime link's target after its last
//    "zoneinfo/" component, else the first line of /etc/timezone (trimmed),
//    else TZ without a leading ":", else "UTC"; blank values are skipped.
//  - A source holding a control or non-ASCII character counts as unset, so
//    no value can break a header line or be refused by the page's fetch.
//  - x-os is "windows/<os_version_text()>/x86_64" and x-v "1.1.0": the
//    service and the page were specified against these literals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/http_client.h"

namespace folivox::network {

inline constexpr std::string_view kClientVersion = "1.1.0";

struct ClientHeaders {
  std::string device_id;          // x-device-id
  std::string user_agent;         // x-user-agent
  std::string os;                 // x-os
  std::string version;            // x-v
  std::string time_zone;          // x-time-zone
  std::string lang;               // x-lang
  std::string client_region;      // x-client-region
  std::string client_sys_region;  // x-client-sys-region

  friend bool operator==(const ClientHeaders&, const ClientHeaders&) = default;
};

// What the headers are made from; none: not set or not readable.
struct HeaderSources {
  std::optional<std::string> lang;              // LANG
  std::optional<std::string> tz;                // TZ
  std::optional<std::string> localtime_target;  // the /etc/localtime link's target
  std::optional<std::string> etc_timezone;      // the content of /etc/timezone
  std::string os_version;

  static HeaderSources from_system();
};

ClientHeaders build_client_headers(std::string_view device_id, std::string_view client_region);
ClientHeaders build_client_headers(std::string_view device_id, std::string_view client_region,
                                   const HeaderSources& sources);

// The eight (name, value) pairs in table order.
Headers client_header_pairs(const ClientHeaders& headers);
// Appends the eight headers to the request, in table order.
void apply_client_headers(HttpRequest& request, const ClientHeaders& headers);

}  // namespace folivox::network
