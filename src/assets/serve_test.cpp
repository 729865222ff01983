/*
 * Tests serve() from request to response against the fixture table, with the options of a default
 * configuration. Pages are told apart by their titles, because a path without a file also answers
 * 200 with the index page. Policies are split into directives and sources before comparing, so a
 * difference shows up as a single source. Tests that need predictable or failing nonces replace
 * the source in their own copy of the options.
 */
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "config/config.h"

namespace folivox::assets {
const AssetTable& fixture();

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Built once and kept for the whole run, because the options made from it point into its policy
// and directive list.
const config::Context& context() {
  static const config::Context ctx = *config::generate_context({});
  return ctx;
}

// Returns a new object on each call, so a test can change its options without affecting the
// others.
ServeOptions options() { return serve_options(context().config.security); }

// Directive name -> its source list, from a header value.
std::map<std::string, std::vector<std::string>> parse_csp(const std::string& header) {
  std::map<std::string, std::vector<std::string>> directives;
  std::stringstream parts(header);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::stringstream words(part);
    std::string name, word;
    words >> name;
    // A directive named twice would be merged in the map and go unnoticed. EXPECT is used because
    // ASSERT needs a function that returns void.
    EXPECT_FALSE(directives.contains(name)) << name;
    auto& sources = directives[name];
    while (words >> word) sources.push_back(word);
  }
  return directives;
}

// Splits at white space just as parse_csp does, so configured and served lists compare word by
// word.
std::vector<std::string> split(const std::string& text) {
  std::stringstream words(text);
  std::vector<std::string> out;
  std::string word;
  while (words >> word) out.push_back(word);
  return out;
}

std::string title_of(const Response& response) {
  auto start = response.body.find("<title>");
  auto end = response.body.find("</title>");
  if (start == std::string::npos || end == std::string::npos) return "";
  // 7 is the length of "<title>": with the tag at 10 and the closing tag at 24, the title is the
  // 24 - 10 - 7 = 7 characters from 17 on.
  return response.body.substr(start + 7, end - start - 7);
}

TEST(ServeTest, LookupOrder) {
  struct Case {
    std::string_view path;
    std::string_view title;  // of the page served
  };
  // "/guide/" loses its slash and finds "/guide.html" before "/guide/index.html".
  // "/reader/42?book=1#top" is cut to "/reader/42", matches none of the first three keys and ends
  // at the index page.
  const Case cases[] = {
      {"", "Fixture"},
      {"/", "Fixture"},
      {"/index.html", "Fixture"},
      {"/about", "About"},          // path + ".html"
      {"/about/", "About"},         // one trailing "/" dropped
      {"/about.html", "About"},
      {"/guide", "Guide page"},     // ".html" before "/index.html"
      {"/guide/", "Guide page"},
      {"/guide/index.html", "Guide folder"},
      {"/help", "Help folder"},     // path + "/index.html"
      {"/help/", "Help folder"},
      {"/library/notes", "Fixture"},  // a route of the page's router
      {"/reader/42?book=1#top", "Fixture"},
      {"/s/AbC%20d", "Fixture"},
      {"/about?x=1", "About"},
      {"//about", "Fixture"},  // only one leading "/" is dropped
      {"folivox-app://localhost/about?x#y", "About"},
      {"folivox-app://localhost", "Fixture"},
      {"folivox-app://localhost/help/", "Help folder"},
  };
  for (const Case& c : cases) {
    Response response = serve(fixture(), {c.path}, options());
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(title_of(response), c.title) << c.path;
  }
}

TEST(ServeTest, PercentDecodedPathsAndExactBytes) {
  Response notes = serve(fixture(), {"/notes%20file.txt"}, options());
  EXPECT_EQ(notes.status, 200);
  EXPECT_EQ(notes.body, "Plain notes.\n");
  // Escapes may use lower-case hex digits: "%2e" is a dot.
  Response lower = serve(fixture(), {"/locales/en%2ejson"}, options());
  EXPECT_EQ(lower.body, *fixture().get("/locales/en.json"));
  // An escape that ends the path is decoded like any other.
  EXPECT_EQ(serve(fixture(), {"/notes%20file.tx%74"}, options()).body, "Plain notes.\n");
  Response bad = serve(fixture(), {"/notes%2"}, options());
  EXPECT_EQ(title_of(bad), "Fixture");  // "%2" kept as written, no such file
  // An empty file is a valid answer and must not be taken for a missing or damaged one.
  Response empty = serve(fixture(), {"/empty.txt"}, options());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

TEST(ServeTest, ContentTypes) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // "/library" has no file, so its type is that of the index page served in its place.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/library", "text/html; charset=utf-8"},
      {"/locales/en.json", "application/json"},
      {"/assets/app-1a2b3c.js", "text/javascript; charset=utf-8"},
      {"/assets/worker-77aa.mjs", "text/javascript; charset=utf-8"},
      {"/assets/app-1a2b3c.css", "text/css; charset=utf-8"},
      {"/images/leaf.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/fonts/face.woff2", "font/woff2"},
      {"/notes%20file.txt", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    Response response = serve(fixture(), {c.path}, options());
    // The two spellings of the name also check that header() ignores case.
    ASSERT_NE(response.header("content-type"), nullptr) << c.path;
    EXPECT_EQ(*response.header("Content-Type"), c.type) << c.path;
  }
  // Called directly, for names that the lookup would send to the index page if the fixture lacks
  // them: an upper-case extension, an unknown one, a dot in a folder name and a name that starts
  // with its dot.
  EXPECT_EQ(content_type("/a/b.WEBP"), "image/webp");
  EXPECT_EQ(content_type("/a/cmaps/78-H.bcmap"), "application/octet-stream");
  EXPECT_EQ(content_type("/a.b/noext"), "application/octet-stream");
  EXPECT_EQ(content_type("/.svg"), "application/octet-stream");
}

TEST(ServeTest, PagePolicyHoldsEveryScriptHashAndLeavesStylesAlone) {
  const config::CspPolicy& configured = *context().config.security.csp;
  Response response = serve(fixture(), {"/index.html"}, options());
  const std::string* header = response.header("Content-Security-Policy");
  ASSERT_NE(header, nullptr);
  auto served = parse_csp(*header);
  // Equal counts show that no directive was added or lost; the loop below compares contents by
  // configured name and could not notice an extra one.
  ASSERT_EQ(served.size(), configured.size());

  // The expected list is the configured sources followed by the global hashes in table order; the
  // index page has no hashes of its own.
  std::vector<std::string> script_src = split(configured.at("script-src"));
  for (const CspHash& hash : fixture().global_hashes()) script_src.emplace_back(hash.value);
  EXPECT_EQ(served["script-src"], script_src);
  for (const auto& [name, sources] : configured) {
    if (name != "script-src") {
      EXPECT_EQ(served[name], split(sources)) << name;
    }
  }
  // Spelled out on purpose: the loop above would also pass if the configured default itself had
  // changed.
  EXPECT_EQ(served["style-src"], split("'self' 'unsafe-inline' blob: https:"));
  EXPECT_THAT(*header, Not(HasSubstr("'nonce-")));

  // A router route serves the same page with the same policy.
  Response route = serve(fixture(), {"/library/libraryDetail"}, options());
  EXPECT_EQ(route.body, response.body);
  EXPECT_EQ(*route.header("Content-Security-Policy"), *header);
}

TEST(ServeTest, PageWithInlineScriptGetsItsOwnHash) {
  Response demo = serve(fixture(), {"/iconfont/demo_index.html"}, options());
  auto served = parse_csp(*demo.header("Content-Security-Policy"));
  // Parsed within the same statement, because the header pointer dies with the temporary response;
  // the returned map lives on through the reference.
  const auto& index = parse_csp(*serve(fixture(), {"/"}, options()).header("Content-Security-Policy"));
  ASSERT_EQ(served["script-src"].size(), index.at("script-src").size() + 1);
  // Page hashes follow the global ones, so the page's single hash must be the last source.
  EXPECT_EQ(served["script-src"].back(), fixture().page_hashes("/iconfont/demo_index.html")[0].value);
}

TEST(ServeTest, NoncePlaceholdersGetFreshNumbers) {
  ServeOptions opts = options();
  int next = 100;
  // Counts the calls: each placeholder takes the next number, and as scripts are filled first, the
  // page's first two script tags get 100 and 101.
  opts.make_nonce = [&] { return std::to_string(next++); };
  Response page = serve(fixture(), {"/nonce"}, opts);
  EXPECT_THAT(page.body, Not(HasSubstr(kScriptNoncePlaceholder)));
  EXPECT_THAT(page.body, Not(HasSubstr(kStyleNoncePlaceholder)));
  EXPECT_THAT(page.body, HasSubstr("<script nonce=\"100\">"));
  EXPECT_THAT(page.body, HasSubstr("<script nonce=\"101\" src="));
  auto served = parse_csp(*page.header("Content-Security-Policy"));
  const auto& script = served["script-src"];
  EXPECT_EQ(std::count(script.begin(), script.end(), "'nonce-100'"), 1);
  EXPECT_EQ(std::count(script.begin(), script.end(), "'nonce-101'"), 1);
  // Nonces are added before hashes, so the page's own hash still ends the list.
  EXPECT_EQ(script.back(), fixture().page_hashes("/nonce.html")[0].value);
  // style-src stays as configured although the page carries a style nonce.
  EXPECT_EQ(served["style-src"], split(context().config.security.csp->at("style-src")));

  // Without the default nonce source override, two responses differ.
  Response a = serve(fixture(), {"/nonce.html"}, options());
  Response b = serve(fixture(), {"/nonce.html"}, options());
  // Both responses draw 64-bit numbers, so an equal pair is too unlikely to disturb the test.
  EXPECT_NE(a.body, b.body);
  EXPECT_THAT(a.body, Not(HasSubstr(kScriptNoncePlaceholder)));
}

TEST(ServeTest, ModifiableStyleDirectiveTakesStyleNonces) {
  ServeOptions opts = options();
  // With the list emptied, style-src may be extended; by default it is protected, as the test
  // above expects.
  opts.unmodified_directives = {};
  opts.make_nonce = [] { return std::string("7"); };
  auto served = parse_csp(*serve(fixture(), {"/nonce.html"}, opts).header("Content-Security-Policy"));
  // Being last also shows that no script hash slipped into style-src, since hashes are added after
  // nonces.
  EXPECT_EQ(served["style-src"].back(), "'nonce-7'");
}

TEST(ServeTest, PolicyOnlyForHtmlAndOnlyWhenConfigured) {
  EXPECT_EQ(serve(fixture(), {"/assets/app-1a2b3c.js"}, options()).header("Content-Security-Policy"), nullptr);
  // Default options carry no policy. Nonces are filled in the same branch that adds the header, so
  // the placeholder stays in the body as written.
  ServeOptions none;
  Response page = serve(fixture(), {"/nonce.html"}, none);
  EXPECT_EQ(page.header("Content-Security-Policy"), nullptr);
  EXPECT_THAT(page.body, HasSubstr(kScriptNoncePlaceholder));
}

TEST(ServeTest, FailedNonceSourceIsAnErrorNotAWeakPage) {
  ServeOptions opts = options();
  // An empty string is how a custom source reports failure.
  opts.make_nonce = [] { return std::string(); };
  EXPECT_EQ(serve(fixture(), {"/nonce.html"}, opts).status, 500);
  EXPECT_EQ(serve(fixture(), {"/index.html"}, opts).status, 200);  // no placeholder, no nonce needed
}

TEST(ServeTest, MissingIndexIsAnError) {
  // Without entries even the last candidate, "/index.html", is missing, which is the one way to a
  // 404. The error response carries no policy although the options hold one.
  AssetTable empty;
  for (std::string_view path : {"/", "/index.html", "/library"}) {
    Response response = serve(empty, {path}, options());
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
  }
}

}  // namespace
}  // namespace folivox::assets
