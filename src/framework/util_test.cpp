/*
 * Checks the framework's small helpers against literal results: invoke keys, script text, event
 * names, wildcards, origins, the main window's grants and the one-shot wait. The tests share no
 * state and can run in any order. Only the reused-builder test builds an app, and it does so on
 * the headless backend.
 */
#include <gtest/gtest.h>

#include <set>

#include "framework/core.h"
#include "framework/framework.h"
#include "framework/headless.h"

namespace folivox::framework {
namespace {

// Twenty characters come from 16 random bytes, five for every four bytes. With 128 random bits a
// chance repeat among 50 keys is out of the question, so a smaller set means that a key was
// reused.
TEST(InvokeKey, TwentyCharactersWithoutQuoteOrBackslashAndFreshPerBuilder) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Builder builder;
    const std::string& key = builder.invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find('"'), std::string::npos);
    EXPECT_EQ(key.find('\\'), std::string::npos);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(InvokeKey, AReusedBuilderGetsANewKeyNeverAnEmptyOne) {
  Builder builder;
  // A copy, not a reference: build() may change the string behind invoke_key(), and the last check
  // would then compare the new key with itself.
  std::string first = builder.invoke_key();
  auto made = builder.build(Context{}, headless::make_headless().backend);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(builder.invoke_key().size(), 20u);
  EXPECT_NE(builder.invoke_key(), first);
}

// The near misses differ in the case of the last character or lack it, so a comparison that stops
// early or looks only at the shorter length would fail here.
TEST(InvokeKey, ComparedByContentAndLength) {
  EXPECT_TRUE(detail::keys_equal("abcdefghijklmnopqrst", "abcdefghijklmnopqrst"));
  EXPECT_FALSE(detail::keys_equal("abcdefghijklmnopqrst", "abcdefghijklmnopqrsT"));
  EXPECT_FALSE(detail::keys_equal("abcdefghijklmnopqrst", "abcdefghijklmnopqrs"));
  EXPECT_FALSE(detail::keys_equal("", "x"));
}

// The first assertion proves that the real script still contains the placeholder in this form;
// without it the later search would fail with no hint of the cause. The key's "<&>" must arrive
// unescaped, and the short script with two placeholders shows that replacement does not stop after
// the first.
TEST(TransportScript, EveryPlaceholderGetsTheQuotedKey) {
  std::string_view script = command_transport_script();
  ASSERT_NE(script.find("const invokeKey = __INVOKE_KEY__;"), std::string_view::npos);
  std::string rendered = render_transport_script(script, "k3y<&>");
  EXPECT_EQ(rendered.find("__INVOKE_KEY__"), std::string::npos);
  EXPECT_NE(rendered.find("const invokeKey = \"k3y<&>\";"), std::string::npos);
  EXPECT_EQ(render_transport_script("a __INVOKE_KEY__ b __INVOKE_KEY__", "K"), "a \"K\" b \"K\"");
}

TEST(ScriptLiteral, EscapesLineSeparatorsAndClosingTags) {
  Json value = {{"text", "a\u2028b\u2029c</script>"}};
  EXPECT_EQ(to_script_literal(value), R"({"text":"a\u2028b\u2029c<\/script>"})");
  // Bad UTF-8 from a file name must not make the writer fail.
  EXPECT_EQ(to_script_literal(Json(std::string("x\xff"))), "\"x\xEF\xBF\xBD\"");
  // The escapes must be invisible to a JSON reader.
  EXPECT_EQ(Json::parse(to_script_literal(value)), value);
}

TEST(EventName, OnlyLettersDigitsAndFourMarks) {
  for (std::string_view good : {"folivox://diagnostic-flush", "a_b", "A1", "x/y:z"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  // "é" fails because its UTF-8 bytes lie outside the ASCII ranges, and the empty name has a check
  // of its own.
  for (std::string_view bad : {"", "a b", "a.b", "é", "a\"b", "a'b", "a\\b"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(Wildcard, StarMatchesAnySequence) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  for (const Case& c : std::initializer_list<Case>{{"https://*", "https://example.com/a?b", true},
                                                   {"https://*", "https://", true},
                                                   {"https://*", "http://example.com", false},
                                                   {"http://*", "https://example.com", false},
                                                   {"main", "main", true},
                                                   {"main", "main2", false},
                                                   {"a*b*c", "axxbyyc", true},
                                                   {"a*b*c", "axxbyy", false},
                                                   {"*", "", true}}) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

// Scheme and host come out in lower case. A port stays only when it is not the scheme's default,
// so 8443 is kept and 443 dropped for https. An address with a user name gets the empty origin, as
// does about:blank.
TEST(Origin, SchemeAndHostOnly) {
  EXPECT_EQ(detail::origin_of("folivox-app://localhost/index.html?x#y"), "folivox-app://localhost");
  EXPECT_EQ(detail::origin_of("FOLIVOX-APP://LocalHost"), "folivox-app://localhost");
  EXPECT_EQ(detail::origin_of("https://example.com:8443/a"), "https://example.com:8443");
  EXPECT_EQ(detail::origin_of("https://example.com:443/a"), "https://example.com");
  EXPECT_EQ(detail::origin_of("folivox-app://localhost@evil.example/"), "");
  EXPECT_EQ(detail::origin_of("about:blank"), "");
}

// A new grant for the main window must keep the name order and raise the count here.
TEST(Authority, MainWindowGrantsAreTheFourteenOperationsInNameOrder) {
  Authority authority = main_window_authority();
  std::vector<std::string> names;
  for (const auto& grant : authority.grants) {
    names.push_back(grant.operation);
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.origin, OriginKind::Local);
    // Compares two booleans, so it fails both when the opener operation loses its scope and when
    // another one gains a scope.
    EXPECT_EQ(grant.scope.has_value(), grant.operation == op::kOpenerOpenUrl);
  }
  EXPECT_EQ(names.size(), 14u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_FALSE(authority.app_permissions);
  ASSERT_TRUE(authority.scopes.contains(1));
  EXPECT_EQ(authority.scopes[1].allow, (std::vector<std::string>{"https://*", "http://*"}));
}

// The unset shot must time out after its millisecond. Once set, it must return at once, however
// long the limit; a lost set() would show as an hour's wait.
TEST(Clock, OneShotWaitsOnTheSystemClock) {
  OneShot shot;
  EXPECT_FALSE(shot.wait_for(system_clock(), std::chrono::milliseconds(1)));
  shot.set();
  EXPECT_TRUE(shot.wait_for(system_clock(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace folivox::framework
