/*
 * Checks how the client headers are derived, ordered and attached. Most cases fill a HeaderSources
 * by hand and call the three-argument build_client_headers, so the result does not depend on the
 * machine's locale or time zone. The last test goes through the real system sources instead, and
 * has to change and restore LANG for that.
 */
#include "network/client_headers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace folivox::network {
namespace {

// Leaves the time zone sources unset, so these builds report "UTC" unless a test adds one.
HeaderSources with_lang(std::optional<std::string> lang) {
  HeaderSources sources;
  sources.lang = std::move(lang);
  sources.os_version = "Linux 6.1.0";
  return sources;
}

TEST(ClientHeaders, LanguageAndRegionFromLang) {
  struct Case {
    std::optional<std::string> lang;
    const char* x_lang;
    const char* sys_region;
  };
  // The rows cover the cut at ".", the change of "_" to "-", the second dash part as region, and
  // the fallback to both defaults when the value is blank or holds a control or non-ASCII byte. In
  // "zh-" the second part exists but is empty, so the region is empty and not "US".
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh-CN", "CN"},
      {std::nullopt, "en-US", "US"},
      {"en", "en", "US"},
      {"zh-Hans-CN", "zh-Hans-CN", "HANS"},
      {"C.UTF-8", "C", "US"},
      {"  .UTF-8", "en-US", "US"},
      {"", "en-US", "US"},
      {"zh-", "zh-", ""},
      {"pt_br", "pt-br", "BR"},
      {" de_AT", " de-AT", "AT"},  // untrimmed
      {"de_DE\r\nx-evil: 1", "en-US", "US"},
      {"de_DE\t", "en-US", "US"},
      {"de_DE\x7f", "en-US", "US"},
      {"fr_FR.ISO-8859-1\xe9", "en-US", "US"},
      {"z\xc3\xbc_CH.UTF-8", "en-US", "US"},
  };
  for (const Case& c : cases) {
    const ClientHeaders headers = build_client_headers("d", "global", with_lang(c.lang));
    // An unset LANG has no text to print, so the failure message gets a placeholder.
    const std::string shown = c.lang.value_or("(unset)");
    EXPECT_EQ(headers.lang, c.x_lang) << shown;
    EXPECT_EQ(headers.client_sys_region, c.sys_region) << shown;
  }
}

TEST(ClientHeaders, TimeZoneSourcesInFallbackOrder) {
  using Text = std::optional<std::string>;
  struct Case {
    Text localtime_target;
    Text etc_timezone;
    Text tz;
    const char* expected;
  };
  const Text none;
  // The upper rows give a link target and later ones take it away, so each source is seen both
  // winning and being passed over. "/usr/share/zoneinfo/" leaves an empty zone after the marker
  // and falls to /etc/timezone, while "/etc/localtime.real" has no marker at all and falls to TZ.
  const Case cases[] = {
      {"/usr/share/zoneinfo/Europe/Berlin", "Asia/Tokyo\n", "America/Lima", "Europe/Berlin"},
      {"../usr/share/zoneinfo/America/Sao_Paulo", none, none, "America/Sao_Paulo"},
      {"/x/zoneinfo/y/zoneinfo/Europe/Paris", none, none, "Europe/Paris"},
      {"/etc/myzoneinfo/Europe/Paris", "Asia/Tokyo", none, "Asia/Tokyo"},
      {"/usr/share/zoneinfo/", "Asia/Tokyo", none, "Asia/Tokyo"},
      {"/etc/localtime.real", none, "America/Lima", "America/Lima"},
      {none, "  Asia/Tokyo \t\nEurope/Rome\n", none, "Asia/Tokyo"},
      {none, "   \n", ":Europe/Rome", "Europe/Rome"},
      {none, none, "EST5EDT", "EST5EDT"},
      {none, none, ":", "UTC"},
      {none, none, "  ", "UTC"},
      {none, none, none, "UTC"},
      // Control or non-ASCII characters make a source count as unset.
      {"/usr/share/zoneinfo/Europe/Ber\rlin", "Asia/Tokyo", none, "Asia/Tokyo"},
      {"/usr/share/zoneinfo/Europe/Z\xc3\xbcrich", none, "Etc/GMT+1", "Etc/GMT+1"},
      {none, "Asia/T\x01kyo", "EST5EDT", "EST5EDT"},
      {none, none, "Europe/Berlin\r\nx-evil: 1", "UTC"},
      {none, none, ":Europe/M\xc3\xbcnchen", "UTC"},
  };
  // Sources start out empty for each row, so no value carries over from the row before.
  for (const Case& c : cases) {
    HeaderSources sources;
    sources.localtime_target = c.localtime_target;
    sources.etc_timezone = c.etc_timezone;
    sources.tz = c.tz;
    EXPECT_EQ(build_client_headers("d", "cn", sources).time_zone, c.expected)
        << c.localtime_target.value_or("-") << " | " << c.etc_timezone.value_or("-") << " | " << c.tz.value_or("-");
  }
}

TEST(ClientHeaders, EightPairsInTableOrder) {
  HeaderSources sources = with_lang("zh_CN.UTF-8");
  sources.localtime_target = "/usr/share/zoneinfo/Asia/Shanghai";
  const ClientHeaders headers = build_client_headers("device-1", "cn", sources);
  // Spelled out as literals, so a renamed header, a changed version or a new order fails here.
  const Headers expected = {
      {"x-device-id", "device-1"},
      {"x-user-agent", "PC/1.1.0"},
      {"x-os", "windows/Linux 6.1.0/x86_64"},
      {"x-v", "1.1.0"},
      {"x-time-zone", "Asia/Shanghai"},
      {"x-lang", "zh-CN"},
      {"x-client-region", "cn"},
      {"x-client-sys-region", "CN"},
  };
  EXPECT_EQ(client_header_pairs(headers), expected);

  HttpRequest request;
  // A header set beforehand has to stay first and unchanged, with the eight appended behind it: 1
  // + 8 = 9.
  request.headers.push_back({"authorization", "Bearer t"});
  apply_client_headers(request, headers);
  // ASSERT, because the lines below read the front element and the range after it.
  ASSERT_EQ(request.headers.size(), 9u);
  EXPECT_EQ(request.headers.front().name, "authorization");
  EXPECT_EQ(Headers(request.headers.begin() + 1, request.headers.end()), expected);
}

TEST(ClientHeaders, SystemSourcesAreReadOnEveryBuild) {
  const char* saved = std::getenv("LANG");
  // Copied to a string, since the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("LANG", "de_DE.UTF-8", 1);
  const ClientHeaders first = build_client_headers("d", "global");
  // The second value would be missed if the first build had cached its sources.
  setenv("LANG", "fr_CA.UTF-8", 1);
  const ClientHeaders second = build_client_headers("d", "global");
  // Put back before the checks; an unset LANG is unset again rather than left empty, so later
  // tests in this process see the old state.
  if (before) {
    setenv("LANG", before->c_str(), 1);
  } else {
    unsetenv("LANG");
  }
  EXPECT_EQ(first.lang, "de-DE");
  EXPECT_EQ(second.lang, "fr-CA");
  EXPECT_EQ(second.client_sys_region, "CA");
  // The OS version and the zone differ between machines, so just the fixed parts and a non-empty
  // zone are checked.
  EXPECT_TRUE(second.os.starts_with("windows/") && second.os.ends_with("/x86_64")) << second.os;
  EXPECT_FALSE(second.time_zone.empty());
}

}  // namespace
}  // namespace folivox::network
