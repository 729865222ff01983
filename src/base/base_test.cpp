/*
 * Fixes the edge behaviour of the base helpers: text checks on raw bytes, percent decoding, UUIDs,
 * path containment, descriptor ownership, stderr lines and URL parsing. Most tests walk a table of
 * inputs and expected results, with accepted values placed beside close neighbours that must be
 * refused. The tests share no fixture, but the descriptor and pipe tests act on process-wide
 * state, so the order of steps inside them matters.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <set>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/random.h"
#include "base/stderr_line.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/url.h"

namespace folivox::base {
namespace {

TEST(Ascii, LowerAndCompareTouchOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("AbC-\xC3\x89z"), "abc-\xC3\x89z");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The unequal pairs differ by 0x20 alone, just as letter cases do: 0x89 and 0xA9 in the accented
  // letters, 0x5B and 0x7B in the brackets. Folding that bit without first checking for a letter
  // would make them equal.
  for (const Case& c : {Case{"Content-Type", "content-type", true}, Case{"abc", "abcd", false},
                        Case{"\xC3\x89", "\xC3\xA9", false}, Case{"", "", true}, Case{"[", "{", false}}) {
    EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(ascii_istarts_with("FILE:///tmp", "file:"));
  // Text shorter than the prefix must be refused without reading past its end.
  EXPECT_FALSE(ascii_istarts_with("fil", "file:"));
}

TEST(Utf8, StrictCheckAndRepair) {
  struct Case {
    std::string_view in;
    std::string repaired;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string three = fffd + fffd + fffd;
  // Each maximal invalid piece becomes one U+FFFD. E2 82 is the start of a valid sequence, so it
  // is replaced once, but 80 cannot follow E0, so E0 80 AF gives three. Some literals are split,
  // as in "a\xFF" "b", because a hex escape would otherwise swallow the b as another digit.
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"caf\xC3\xA9 \xF0\x9F\x93\x96", "caf\xC3\xA9 \xF0\x9F\x93\x96"},
           Case{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
           Case{"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
           Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
           Case{"\xE0\x80\xAF", three},                   // overlong, three bytes
           Case{"\xED\xA0\x80", three},                   // surrogate
           Case{"\xF4\x90\x80\x80", std::string(fffd) + three},  // above U+10FFFF
           Case{"\xE2\x82", fffd},                        // cut off: one maximal subpart
           Case{"\xE2\x82x", std::string(fffd) + "x"},
       }) {
    // Derives the expected validity from the table: text is valid exactly when repairing it
    // changes nothing.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.repaired) << testing::PrintToString(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, ControlCharactersOfEitherBlock) {
  // The explicit length keeps the NUL, at which a string_view made from a plain literal would
  // stop. The second block runs from C2 80 to C2 9F, and both ends are tested.
  for (std::string_view text : {std::string_view("a\0b", 3), std::string_view("\t"), std::string_view("x\x1f"),
                                std::string_view("\x7f"), std::string_view("\xC2\x80"), std::string_view("z\xC2\x9F")}) {
    EXPECT_TRUE(has_control_character(text)) << text;
  }
  // U+00A0 and U+00FF share the lead byte; U+2028 is a separator, not a control.
  for (std::string_view text : {"", "Title", "\xC2\xA0", "\xC3\xBF", "\xE2\x80\xA8", "\xC2"}) {
    EXPECT_FALSE(has_control_character(text)) << text;
  }
}

TEST(Utf8, HiddenCharactersReorderOrHideText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool hidden;
  };
  // Goes further than has_control_character: U+2028 passes there and counts as hidden here. The
  // joiners U+200C and U+200D are let through, as ordinary text and emoji sequences need them. The
  // other visible rows sit next to the hidden ranges, such as U+2065 just before U+2066, to catch
  // a range that is one too wide.
  for (const Case& c : {
           Case{"NUL", std::string_view("a\0b", 3), true},
           Case{"C1 control", "a\xC2\x85", true},
           Case{"arabic letter mark U+061C", "\xD8\x9C", true},
           Case{"zero width space U+200B", "Ti\xE2\x80\x8Btle", true},
           Case{"left-to-right mark U+200E", "\xE2\x80\x8E", true},
           Case{"right-to-left mark U+200F", "\xE2\x80\x8F", true},
           Case{"line separator U+2028", "a\xE2\x80\xA8" "b", true},
           Case{"paragraph separator U+2029", "\xE2\x80\xA9", true},
           Case{"embedding U+202A", "\xE2\x80\xAA", true},
           Case{"right-to-left override U+202E", "cod\xE2\x80\xAEtxt.exe", true},
           Case{"word joiner U+2060", "\xE2\x81\xA0", true},
           Case{"isolate U+2066", "\xE2\x81\xA6", true},
           Case{"pop isolate U+2069", "x\xE2\x81\xA9", true},
           Case{"byte order mark U+FEFF", "\xEF\xBB\xBFTitle", true},
           Case{"plain", "Title", false},
           Case{"empty", "", false},
           Case{"zero width non-joiner U+200C", "\xDB\x8C\xE2\x80\x8C", false},
           Case{"zero width joiner U+200D", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", false},
           Case{"narrow no-break space U+202F", "\xE2\x80\xAF", false},
           Case{"en dash U+2013", "a\xE2\x80\x93" "b", false},
           Case{"arabic U+061B", "\xD8\x9B", false},
           Case{"U+2065 (unassigned)", "\xE2\x81\xA5", false},
           Case{"U+FEFE", "\xEF\xBB\xBE", false},
           Case{"cut off before the last byte", "\xE2\x80", false},
           Case{"CJK", "\xE4\xB9\xA6", false},
       }) {
    EXPECT_EQ(has_hidden_character(c.text), c.hidden) << c.name;
  }
}

TEST(PercentDecode, StrictLenientAndRefusingNulOrSlash) {
  // Without options a malformed escape fails the whole decode. Here it is copied through as
  // written instead.
  const PercentDecodeOptions lenient{.keep_bad_escapes = true};
  // "a%2Fb" decodes to "a/b" by default but to nothing with this option, so an escape cannot add a
  // separator to a path component.
  const PercentDecodeOptions path{.refuse_nul_and_slash = true};
  struct Case {
    std::string_view in;
    PercentDecodeOptions options;
    std::optional<std::string> out;
  };
  for (const Case& c : {
           Case{"a%20b%C3%a9", {}, "a b\xC3\xA9"},
           Case{"%41", {}, "A"},  // an escape at the very end
           Case{"%zz", {}, std::nullopt},
           Case{"50%", {}, std::nullopt},
           Case{"%4", {}, std::nullopt},
           Case{"%zz 50% %4", lenient, "%zz 50% %4"},
           Case{"a%2Fb", {}, "a/b"},
           Case{"a%2Fb", path, std::nullopt},
           Case{"a%00b", path, std::nullopt},
           Case{"a/b%20c", path, "a/b c"},  // only hidden separators are refused
       }) {
    EXPECT_EQ(percent_decode(c.in, c.options), c.out) << c.in;
  }
}

TEST(Uuid, ParseAcceptsEveryWrittenFormAndNothingElse) {
  const std::string canonical = "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b";
  // Whatever the form, the result is lower case with hyphens, so parsed ids can be compared as
  // strings.
  for (std::string_view form :
       {"0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b", "0F8E3A2C-1B4D-4E6F-8A9B-0C1D2E3F4A5B",
        "0f8e3a2c1b4d4e6f8a9b0c1d2e3f4a5b", "{0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b}",
        "urn:uuid:0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_EQ(parse_uuid(form), canonical) << form;
  }
  // Hyphens must stand in their places: "0f8e3a2c1-b4d" keeps the total length and still fails.
  // Braces are accepted only around the hyphenated form, and the urn prefix only in lower case,
  // although the hex digits may be in either case.
  for (std::string_view bad :
       {"", "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5", "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5g",
        "0f8e3a2c1-b4d-4e6f-8a9b-0c1d2e3f4a5b", "{0f8e3a2c1b4d4e6f8a9b0c1d2e3f4a5b}",
        "{0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b", "URN:UUID:0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b",
        "../../0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3"}) {
    EXPECT_EQ(parse_uuid(bad), std::nullopt) << bad;
  }
}

TEST(Random, FillsWholeBuffersAndMakesVersion4Uuids) {
  std::array<std::byte, 4096> big{};
  ASSERT_TRUE(random_bytes(big));
  // Random data of this size has about 16 zero bytes (4096 / 256), so only a buffer that is zero
  // throughout fails.
  EXPECT_NE(std::count(big.begin(), big.end(), std::byte{0}), 4096);
  // An empty buffer is a success, not an error.
  EXPECT_TRUE(random_bytes({}));

  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id);
    // Parsing returns the canonical form, so equality shows that the new id was already canonical.
    EXPECT_EQ(parse_uuid(*id), *id);
    // The version digit opens the third group, at index 8 + 1 + 4 + 1 = 14. The variant digit
    // opens the fourth, five places on at 19.
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string_view("89ab").find((*id)[19]), std::string_view::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Paths, ContainmentByWholeComponents) {
  struct Case {
    const char* path;
    const char* dir;
    bool inside, below;
  };
  // The directory itself is inside but not below. Comparing whole components keeps "/p/coversx"
  // out of "/p/covers", which a plain prefix test would let in, and ".." is resolved first, so
  // "/p/covers/../a.png" counts as "/p/a.png".
  for (const Case& c : {
           Case{"/p/covers/a.png", "/p/covers", true, true},
           Case{"/p/covers/sub/a.png", "/p/covers/", true, true},
           Case{"/p/covers", "/p/covers", true, false},
           Case{"/p/covers/", "/p/covers", true, false},
           Case{"/p/coversx/a.png", "/p/covers", false, false},
           Case{"/p/books/a.png", "/p/covers", false, false},
           Case{"/p", "/p/covers", false, false},
           Case{"/p/./covers//a.png", "/p/covers/", true, true},
           Case{"/p/covers/../a.png", "/p/covers", false, false},
       }) {
    EXPECT_EQ(lies_inside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
    EXPECT_EQ(lies_below(c.path, c.dir), c.below) << c.path << " below " << c.dir;
  }
}

// F_GETFD fails on a closed number. The system hands closed numbers out again, so call this before
// anything else opens a descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, OwnsClosesMovesAndReleases) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd owner(raw);
    UniqueFd moved(std::move(owner));
    // A moved-from owner must be empty, or both objects would close the same number.
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
    UniqueFd assigned;
    assigned = std::move(moved);
    // After two moves the descriptor is still open. It closes once, when assigned leaves this
    // block.
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd kept(raw);
  EXPECT_EQ(kept.release(), raw);
  EXPECT_FALSE(kept);
  // release() gives the descriptor up without closing it, so the test owns it until reset() takes
  // the same number back.
  EXPECT_TRUE(is_open(raw));
  kept.reset(raw);
  EXPECT_EQ(kept.close(), 0);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(kept.close(), 0);  // nothing held
}

TEST(WriteAll, WritesEverythingAndFailsOnAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  // Small enough for the pipe's buffer. Writer and reader share one thread, so a text that filled
  // the pipe would block before the read is reached.
  const std::string text(1000, 'x');
  ASSERT_TRUE(write_all(writer.get(), text));
  std::string got(2000, '\0');
  // The buffer has room for 2000 bytes, so a count of exactly 1000 rules out both missing and
  // extra bytes.
  EXPECT_EQ(::read(reader.get(), got.data(), got.size()), 1000);
  reader.reset();
  ::signal(SIGPIPE, SIG_IGN);
  // With the only reader closed the write fails with EPIPE. SIGPIPE has to be ignored first, since
  // its default action would end the test process, and it stays ignored for the tests that follow.
  EXPECT_FALSE(write_all(writer.get(), "y"));
}

TEST(StderrLine, EachLineEndsWithExactlyOneNewline) {
  ::testing::internal::CaptureStderr();
  write_stderr_line("[area] one");
  write_stderr_line("[area] two\n");
  write_stderr_line("");
  // A newline is added only where the text lacks one, so "two\n" gets no second one, while the
  // empty string gives a bare newline.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[area] one\n[area] two\n\n");
}

TEST(Url, PartsOfStandardAndCustomSchemes) {
  // The scheme is lowered at once, but host, path and escapes stay as written. Only origin()
  // lowers the host, so comparisons of origins should go through it.
  auto app = parse_url("FOLIVOX-APP://LocalHost/a/./b%20c?x=1#top");
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->scheme, "folivox-app");
  EXPECT_EQ(app->host, "LocalHost");
  EXPECT_EQ(app->path, "/a/./b%20c");
  EXPECT_EQ(app->query, "x=1");
  EXPECT_EQ(app->fragment, "top");
  EXPECT_EQ(app->origin(), "folivox-app://localhost");

  auto link = parse_url("folivox://auth:9/callback");
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->port, 9);
  // An absent query is nullopt, which keeps it apart from an empty one.
  EXPECT_EQ(link->query, std::nullopt);
  EXPECT_FALSE(link->has_userinfo);
  EXPECT_TRUE(parse_url("https://user@example.test/")->has_userinfo);
  EXPECT_EQ(parse_url("https://example.test")->path, "/");

  struct Origin {
    const char* url;
    const char* origin;
  };
  // A port is dropped from the origin only when it is the default of that scheme: 443 disappears
  // for https but stays for http.
  for (const Origin& c : {Origin{"https://example.com:8443/a", "https://example.com:8443"},
                          Origin{"https://example.com:443/a", "https://example.com"},
                          Origin{"http://example.com:80", "http://example.com"},
                          Origin{"http://example.com:443", "http://example.com:443"},
                          Origin{"https://[::1]:9/", "https://[::1]:9"}}) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->origin(), c.origin) << c.url;
  }
  for (const char* bad : {"", "example.com/a", "about:blank", "https://a b/", "https://a:99999/", "https://a:x/",
                          "folivox:auth/callback", "https:///path", "folivox:///x"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(Url, SchemeOfAnyAbsoluteReference) {
  // Unlike parse_url, this needs no slashes or host, so "mailto:someone" has a scheme here.
  EXPECT_EQ(url_scheme("Folivox+x.y-z://a"), "folivox+x.y-z");
  EXPECT_EQ(url_scheme("mailto:someone"), "mailto");
  // A colon alone is not enough: the part before it must start with a letter and hold only scheme
  // characters, which the backslashes in the Windows path are not.
  for (std::string_view bad : {"", ":x", "1ab:x", "a b:x", "C\\Books\\a:b", "no-colon"}) {
    EXPECT_EQ(url_scheme(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace folivox::base
