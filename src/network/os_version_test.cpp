/*
 * Checks the joining and trimming rules with fixed strings, then compares the live text with the
 * same formatter fed from a direct uname call.
 */
#include "network/os_version.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

namespace folivox::network {
namespace {

TEST(OsVersion, FormatsTrimsAndFallsBack) {
  struct Case {
    std::string_view sysname;
    std::string_view release;
    std::string_view expected;
  };
  // The last two cases differ in UTF-8 validity: the byte \xff can never occur, while \xc3\xa9 is
  // a complete two-byte character.
  const Case cases[] = {
      {"Linux", "6.1.0-18-amd64", "Linux 6.1.0-18-amd64"},
      {"  Linux", "6.1.0 \n", "Linux 6.1.0"},
      {"", "", "unknown"},
      {" ", "\t", "unknown"},
      {"Linux", "", "Linux"},
      {"Linux", "6.1\xff", "unknown"},
      {"Linux", "6.1-\xc3\xa9", "Linux 6.1-\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_os_version(c.sysname, c.release), c.expected) << c.sysname << "|" << c.release;
  }
}

TEST(OsVersion, ReadsTheRunningSystem) {
  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(os_version_text(), format_os_version(name.sysname, name.release));
}

}  // namespace
}  // namespace folivox::network
