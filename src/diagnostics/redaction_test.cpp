/*
 * Checks text redaction and metadata clean-up by comparing results with expected values and by
 * testing properties that must hold for many inputs. One table of text cases feeds three tests:
 * exact output, stability when the output is redacted again, and agreement between the ASCII and
 * Unicode matchers. The last two add pseudo-random texts glued together from fragments that
 * resemble what the rules look for. The metadata tests build JSON values and compare whole results
 * at the depth, width and key limits. The match limit is state shared by the process, so the test
 * that lowers it puts it back before it checks anything.
 */
#include "diagnostics/redaction.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folivox::diagnostics {
namespace {

using nlohmann::json;

struct TextCase {
  std::string input;
  // Must itself survive redaction unchanged: the idempotence test redacts the output of each row a
  // second time, so an expected text that a rule would still alter cannot satisfy both tests.
  std::string expected;
};

// The table is built on the first call and then shared by reference. A row added here is picked up
// by the exact-output and idempotence tests, and by the matcher comparison too if its input is
// pure ASCII.
const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
      // Local paths.
      {R"(open C:\Users\Ann Lee\book.epub failed)", R"(open [LOCAL_PATH] Lee\book.epub failed)"},
      {R"(path "D:\books\a.epub" missing)", R"(path "[LOCAL_PATH]" missing)"},
      {"read /home/ann/books/a.epub", "read [LOCAL_PATH]"},
      {"read /usr/share/fonts/a.ttf", "read /usr/share/fonts/a.ttf"},
      {"dir /home/ only", "dir /home/ only"},
      {"dir /Home/ann", "dir /Home/ann"},
      {"file:///C:/books/a.epub", "file:///[LOCAL_PATH]"},
      {"abC:/books/a.epub", "abC:/books/a.epub"},
      {R"(share \\server\books\a.epub)", "share [LOCAL_PATH]"},
      {"at '/tmp/x y'", "at '[LOCAL_PATH] y'"},
      // Query strings.
      {"folivox://auth/callback?code=abc123&state=xyz#frag", "folivox://auth/callback?code=[REDACTED]&state=[REDACTED]#frag"},
      {"https://h/p?CODE=abc&State=1 next", "https://h/p?CODE=[REDACTED]&State=[REDACTED] next"},
      {"https://h/p?access-token=a&refresh_token=b&x=1", "https://h/p?access-token=[REDACTED]&refresh_token=[REDACTED]&x=1"},
      {"https://h/p?q=1&code=", "https://h/p?q=1&code=[REDACTED]"},
      {"https://h/p?codec=1", "https://h/p?codec=1"},
      // A bare access or refresh token parameter at the start of a text.
      {"access_token=abc&x=1", "access_token=[REDACTED]&x=1"},
      {"refresh-token=abc", "refresh-token=[REDACTED]"},
      {"AccessToken=abc", "AccessToken=[REDACTED]"},
      {"code=abc", "code=abc"},
      // Bearer credentials.
      {"bearer abc.DEF-1", "Bearer [REDACTED]"},
      {"Authorization: Bearer abc.def", "Authorization: [REDACTED] [REDACTED]"},
      {"xBearer abc", "xBearer abc"},
      // Key-value secrets.
      {"{password: hunter2}", "{password: [REDACTED]"},
      {"Secret: two words", "Secret: [REDACTED] words"},
      {"mytoken=abc", "mytoken=abc"},
      {"TOKEN=abc", "TOKEN=[REDACTED]"},
      {"a,cookie = v;rest", "a,cookie = [REDACTED];rest"},
      {"login password=p1 ok", "login password=[REDACTED] ok"},
      // Quoted JSON members.
      {R"({"password": "hunter2"})", R"({"password": "[REDACTED]"})"},
      {R"({"token":"abc","x":1})", R"({"token":"[REDACTED]","x":1})"},
      {R"({"accessToken":"a\"b c","n":2})", R"({"accessToken":"[REDACTED]","n":2})"},
      {R"({"Password": 1234, "x": true})", R"({"Password": "[REDACTED]", "x": true})"},
      {R"({"refresh_token":"abc)", R"({"refresh_token":"[REDACTED]")"},
      {R"({"status": "ok", "note": "fine"})", R"({"status": "ok", "note": "fine"})"},
      // A damaged line: strings pair from the left, so a value's closing
      // quote never opens a key, on the first pass or on any later one.
      {R"("a_token": "x "b_token":"t")", R"("a_token": "[REDACTED]"b_token":"t")"},
      {R"("note":"x" "b_token":"t")", R"("note":"x" "b_token":"[REDACTED]")"},
      {R"({"token":abc"def","x_token":"t"})", R"({"token":"[REDACTED]""def","x_token":"[REDACTED]"})"},
      {R"({"token":"a\)", R"({"token":"[REDACTED]")"},
      {"{\"t\u00f6ken\":\"x\", \"Pa\u00dfword\":1, \"secret\": \"\u00e9\"}",
       "{\"t\u00f6ken\":\"x\", \"Pa\u00dfword\":1, \"secret\": \"[REDACTED]\"}"},
      // Token headers.
      {"x-token: abc", "x-token: [REDACTED]"},
      {"headers X-G-Token=abc, x-refresh-token: def; x-g-refresh-token:ghi",
       "headers X-G-Token=[REDACTED], x-refresh-token: [REDACTED]; x-g-refresh-token:[REDACTED]"},
      {"max-token: 5", "max-token: 5"},
      // Cookie headers carry several pairs.
      {"Cookie: a=1; sid=xyz\nnext line", "Cookie: [REDACTED]\nnext line"},
      {"Set-Cookie: sid=xyz; Path=/", "Set-Cookie: [REDACTED]"},
      // E-mail addresses.
      {"contact ann.lee+x@example.co.uk now", "contact [EMAIL] now"},
      {"read /home/ann@example.com/a", "read [LOCAL_PATH]"},
      {"a@b.c", "a@b.c"},
      // Unicode: word characters, white space and case folding of every script.
      {"jos\u00e9@m\u00fcller.de", "[EMAIL]"},
      {"\u00e9C:\\x", "\u00e9C:\\x"},
      {"\u00e9 C:\\x", "\u00e9 [LOCAL_PATH]"},
      {"token:\u00a0abc", "token:\u00a0[REDACTED]"},
      {"Bearer\u3000abc", "Bearer [REDACTED]"},
      {"to\u212aen=abc", "to\u212aen=[REDACTED]"},
      {"Bearer \u212aabc", "Bearer \u212aabc"},
      {"\u4e2d\u6587 token=\u79d8\u5bc6 \u597d", "\u4e2d\u6587 token=[REDACTED] \u597d"},
      // Ill-formed UTF-8 is repaired before matching.
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
      {"token=\xFF\xFEzz", "token=[REDACTED]"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
      {"plain text stays", "plain text stays"},
  };
  return cases;
}

TEST(RedactText, Table) {
  for (const TextCase& c : text_cases()) {
    EXPECT_EQ(redact_text(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(RedactText, IsIdempotent) {
  for (const TextCase& c : text_cases()) {
    // The second pass runs on the actual output rather than on the expected text, so this check
    // still means something for a row whose exact output is wrong.
    const std::string once = redact_text(c.input);
    EXPECT_EQ(redact_text(once), once) << "input: " << c.input;
  }
  // Random texts built from fragments that the rules react to, JSON members
  // and damaged ones among them.
  const std::vector<std::string> fragments = {
      "token", "Token", "password", "cookie", "Cookie:", "secret", "authorization", "Bearer", "bearer",
      "x-", "g-", "refresh-", "access_", "code", "state", "=", ":", " ", ",", ";", "{", "}", "\"", "'",
      "?", "&", "#", "@", ".", "com", "de", "a", "Z9", "/home/", "/usr/", "C:", "\\", "\\\\", "/", "-", "_",
      "+", "\n", "\u00e9", "\u00a0", "\u212a", "[REDACTED]", "[EMAIL]", "\xFF", "\"a_token\":", "\":\"",
      "\"x\"", "\"\\\"", "\": \"", "\"Password\":", "]"};
  // A fixed seed makes a failure repeatable with the same standard library. The distributions may
  // map the same engine output differently in another one, so the texts can differ between
  // platforms.
  std::mt19937 random(12345);
  // Both bounds of this distribution are inclusive, hence the minus one; without it, an index one
  // past the last fragment could be drawn.
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    // The length is drawn once, when the loop starts, and one fragment is drawn per turn. Draws of
    // 3, then "token", "=" and "a", give "token=a"; repeats are allowed, so doubled quotes and
    // separators occur as well.
    for (int n = length(random); n > 0; --n) text += fragments[pick(random)];
    const std::string once = redact_text(text);
    ASSERT_EQ(redact_text(once), once) << "input: " << text;
  }
}

// Pure ASCII texts take a faster matcher; a non-ASCII tail that no rule can
// take into a match switches to the Unicode one, which must agree.
TEST(RedactText, AsciiAndUnicodeMatchersAgree) {
  // The line break ends a cookie header and the semicolon ends a key's value, so a secret at the
  // end of the text cannot run on into the tail. The accented letter is what makes the text
  // non-ASCII.
  const std::string tail = "\n;\u00e9";
  std::vector<std::string> texts;
  for (const TextCase& c : text_cases()) {
    bool ascii = true;
    // Plain char may be signed, in which case a byte such as 0xC3 is negative and would pass the
    // comparison; the cast makes it 195. Rows with such bytes are left out because they would not
    // exercise the ASCII matcher.
    for (char ch : c.input) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) texts.push_back(c.input);
  }
  const std::vector<std::string> fragments = {
      "token", "Password", "cookie:", "Bearer ", "x-g-token", "refresh_token", "code", "state", "=", ":", " ",
      ",", ";", "{", "\"", "'", "?", "&", "#", "@", ".", "com", "a", "b_c", "/home/", "/etc/", "/usr/", "C:",
      "\\", "\\\\", "/", "-", "+", "x@y", "file:///D:/"};
  std::mt19937 random(777);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 16);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += fragments[pick(random)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::string once = redact_text(text);
    // The left side goes through the Unicode matcher and the right side reuses the ASCII result.
    // For "token=a" both must give "token=[REDACTED]" followed by the untouched tail.
    ASSERT_EQ(redact_text(text + tail), once + tail) << "input: " << text;
    // Output of the ASCII matcher must also be stable under the Unicode one, so stability does not
    // depend on which matcher ran first.
    ASSERT_EQ(redact_text(once + tail), once + tail) << "input: " << text;
  }
}

TEST(RedactText, MatcherFailureRedactsTheWholeText) {
  // The limit applies to the whole process, so both calls made under it store their results, and
  // the expectations wait until the limit is back.
  set_redaction_match_limit(1);
  const std::string failed = redact_text("see token=abc and a@b.com");
  const std::string quiet = redact_text("nothing to see here");
  // Same value as the default given in the header. Later tests in this process rely on it: with
  // the limit still at 1, their texts could collapse to a single marker.
  set_redaction_match_limit(10'000'000);
  EXPECT_EQ(failed, "[REDACTED]");
  // Texts that no rule looks at are not affected.
  EXPECT_EQ(quiet, "nothing to see here");
  // Shows that the restored limit takes effect: only the value is replaced again, and "see"
  // survives.
  EXPECT_EQ(redact_text("see token=abc"), "see token=[REDACTED]");
}

TEST(RedactText, LongTextsAreHandled) {
  // Each letter of the run could begin an e-mail address, yet no "@" follows the first run
  // directly. If scanning over 400,000 characters exhausted the match limit, the whole text would
  // become "[REDACTED]" and the comparison would fail.
  const std::string run(200'000, 'a');
  const std::string text = run + " user@example.com " + run + " token=abc";
  EXPECT_EQ(redact_text(text), run + " [EMAIL] " + run + " token=[REDACTED]");
}

TEST(SensitiveKey, SubstringTestOnAsciiLowercase) {
  for (const char* key : {"accessToken", "Cookie", "context", "notebook", "bodySize", "resourceId", "pathname",
                          "userEmail", "code", "CODE", "SSML", "userName", "FileName", "x-secret"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  // "errorCode" and "codec" contain "code", which counts only as the entire key. The last key
  // starts with a Cyrillic letter that looks like a Latin T; lowering ASCII letters leaves it
  // alone, so "token" is not found.
  for (const char* key : {"errorCode", "codec", "stage", "status", "elapsedMs", "retryable", "error", "bookId",
                          "\u0422OKEN"}) {
    EXPECT_FALSE(is_sensitive_key(key)) << key;
  }
}

// The innermost value counts as one of the objects, so the loop adds one wrapper fewer than the
// count: nested(3, x) is {"n": {"n": x}} and nested(1, x) is x itself.
json nested(std::size_t objects, json innermost) {
  json value = std::move(innermost);
  for (std::size_t i = 1; i < objects; ++i) value = json{{"n", std::move(value)}};
  return value;
}

TEST(SanitizeMetadata, DepthLimit) {
  // Seven objects, the metadata itself the outermost: the string sits at depth 7.
  EXPECT_EQ(sanitize_metadata(nested(7, json{{"s", "a@b.com"}}), 0), nested(7, json{{"s", "[MAX_DEPTH]"}}));
  // The sensitive key takes precedence over the depth limit: at depth 7 the value becomes
  // "[REDACTED]", not "[MAX_DEPTH]".
  EXPECT_EQ(sanitize_metadata(nested(7, json{{"token", "x"}}), 0), nested(7, json{{"token", "[REDACTED]"}}));
  // Keys are still redacted where their values are too deep, and the limit replaces a number just
  // as it does a string.
  EXPECT_EQ(sanitize_metadata(nested(7, json{{"k /home/a/b", 5}}), 0),
            nested(7, json{{"k [LOCAL_PATH]", "[MAX_DEPTH]"}}));
  // In the sixth object (depth 6) the string is redacted as usual.
  EXPECT_EQ(sanitize_metadata(nested(6, json{{"s", "a@b.com"}}), 0), nested(6, json{{"s", "[EMAIL]"}}));
  // The depth argument is where counting starts, so a value passed in at 7 is already too deep,
  // even null. At 0, numbers and null pass through with their types intact.
  EXPECT_EQ(sanitize_metadata(json(nullptr), 7), json("[MAX_DEPTH]"));
  EXPECT_EQ(sanitize_metadata(json(3), 0), json(3));
  EXPECT_EQ(sanitize_metadata(json(nullptr), 0), json(nullptr));
}

TEST(SanitizeMetadata, WidthLimits) {
  json numbers = json::array();
  for (int i = 0; i < 60; ++i) numbers.push_back(i);
  const json kept_numbers = sanitize_metadata(numbers, 0);
  // Stops the test on a wrong size, because calling back() on an empty array is undefined.
  ASSERT_EQ(kept_numbers.size(), 50u);
  EXPECT_EQ(kept_numbers.back(), 49);

  json members = json::object();
  // Starting at 100 gives every key three digits, so text order matches numeric order: the 50
  // smallest keys are k100 to k149. With plain numbers, "k10" would sort before "k2".
  for (int i = 0; i < 60; ++i) members["k" + std::to_string(100 + i)] = i;
  const json kept_members = sanitize_metadata(members, 0);
  ASSERT_EQ(kept_members.size(), 50u);
  EXPECT_TRUE(kept_members.contains("k149"));
  EXPECT_FALSE(kept_members.contains("k150"));
}

TEST(SanitizeMetadata, SensitiveMembersAndKeys) {
  // A braced list becomes an object only if each element is a pair starting with a string; the
  // three elements under "list" therefore form an array, while the last of them is an object.
  const json input = {
      {"token", {{"a", 1}}},
      {"password", nullptr},
      {"errorCode", "AUTH_FAILED"},
      {"code", 0},
      {"list", {"mail ann@example.com", 2, {{"note", "private"}}}},
      {"/home/a/one", 1},
      {"/home/b/two", 2},
      {"url", "https://h/p?state=s1"},
  };
  // Seven members remain of eight, since both path keys turn into the same marker. The object
  // under "token", the null and the zero are each replaced whole, whatever their type, while the
  // array is walked element by element.
  const json expected = {
      {"token", "[REDACTED]"},
      {"password", "[REDACTED]"},
      {"errorCode", "AUTH_FAILED"},
      {"code", "[REDACTED]"},
      {"list", {"mail [EMAIL]", 2, {{"note", "[REDACTED]"}}}},
      {"[LOCAL_PATH]", 2},  // the member whose incoming key sorts later wins
      {"url", "https://h/p?state=[REDACTED]"},
  };
  EXPECT_EQ(sanitize_metadata(input, 0), expected);
}

}  // namespace
}  // namespace folivox::diagnostics
