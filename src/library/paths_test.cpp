// The stored-path grammar and the name helpers.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

namespace fs = std::filesystem;

TEST(ResolveManagedPath, WindowsGrammarAsTextRules) {
  // The base is a POSIX absolute path, and the expected strings below use "/" to match.
  const fs::path base = "/data/profiles/p";
  struct Case {
    std::string_view relative;
    // A null here selects the error branch of the loop, so a row states either a joined path or a
    // refusal.
    const char* joined;  // null: INVALID_PATH
  };
  const Case cases[] = {
      {"", "/data/profiles/p"},
      {"covers/a.png", "/data/profiles/p/covers/a.png"},
      {"covers\\a.png", "/data/profiles/p/covers/a.png"},      // both separators
      {"covers//\\a.png", "/data/profiles/p/covers/a.png"},    // repeated separators
      {"covers/./a.png", "/data/profiles/p/covers/a.png"},     // a later "." is skipped
      {"covers/a.png/", "/data/profiles/p/covers/a.png"},
      {".hidden/a", "/data/profiles/p/.hidden/a"},             // a dot name is a plain name
      {"covers/..a", "/data/profiles/p/covers/..a"},
      {"covers/c:x", "/data/profiles/p/covers/c:x"},           // a colon later is part of a name
      {"/etc/passwd", nullptr},                                 // root
      {"\\covers\\a.png", nullptr},
      {"C:\\covers\\a.png", nullptr},                           // drive
      {"c:covers", nullptr},                                    // drive-relative
      {"\\\\server\\share\\a", nullptr},                        // share
      {"//server/share/a", nullptr},
      {"\\\\?\\C:\\a", nullptr},                                // verbatim
      {"\\\\.\\COM1", nullptr},                                 // device
      {"..", nullptr},
      {"covers/../../x", nullptr},
      {"covers\\..\\x", nullptr},
      {".", nullptr},                                           // a leading "."
      {"./covers/a.png", nullptr},
      {".\\covers", nullptr},
  };
  // Each row goes through the same call, and the relative text is printed on failure to tell the
  // rows apart.
  for (const auto& c : cases) {
    auto joined = resolve_managed_path(base, c.relative);
    if (c.joined == nullptr) {
      // ASSERT rather than EXPECT: error() may not be called on a result that holds a value.
      ASSERT_FALSE(joined.has_value()) << c.relative;
      // The code and the message are spelled out instead of using the constants, so a change to
      // either shows up here.
      EXPECT_EQ(joined.error(), commands::native_error("INVALID_PATH", "The managed book path is invalid."));
    } else {
      ASSERT_TRUE(joined.has_value()) << c.relative;
      // Compared as strings, because path equality goes by elements and would hide a doubled
      // separator.
      EXPECT_EQ(joined->string(), c.joined) << c.relative;
    }
  }
}

TEST(NameHelpers, InsideStemsExtensionsAndCharacters) {
  EXPECT_TRUE(base::lies_below("/p/covers/a.png", "/p/covers"));
  // A trailing separator on the directory makes no difference.
  EXPECT_TRUE(base::lies_below("/p/covers/sub/a.png", "/p/covers/"));
  // A directory does not lie below itself.
  EXPECT_FALSE(base::lies_below("/p/covers", "/p/covers"));
  EXPECT_FALSE(base::lies_below("/p/coversx/a.png", "/p/covers"));  // whole components only
  EXPECT_FALSE(base::lies_below("/p/books/a.png", "/p/covers"));

  EXPECT_EQ(file_stem("id.png"), "id");
  // The last dot splits the name, so "id.tar.gz" loses just ".gz".
  EXPECT_EQ(file_stem("id.tar.gz"), "id.tar");
  EXPECT_EQ(file_stem("id"), "id");
  // A dot at index 0 starts a hidden name, not an extension, so the whole name is the stem.
  EXPECT_EQ(file_stem(".png"), ".png");
  EXPECT_EQ(file_stem("id."), "id");
  EXPECT_EQ(file_extension("a.PNG"), "PNG");
  EXPECT_EQ(file_extension(".png"), std::nullopt);
  EXPECT_EQ(file_extension("png"), std::nullopt);
  // A final dot gives an extension that is present but empty, unlike "png" above, which has none.
  EXPECT_EQ(file_extension("a."), "");

  EXPECT_TRUE(base::is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(base::is_valid_utf8("\xFF"));
  // A lead byte without its continuation byte.
  EXPECT_FALSE(base::is_valid_utf8("\xC3"));
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // Ten bytes, six characters: three letters, a two-byte letter, a space and a four-byte symbol.
  EXPECT_EQ(count_characters("caf\xC3\xA9 \xF0\x9F\x93\x9A"), 6u);
}

}  // namespace
}  // namespace folivox::library
