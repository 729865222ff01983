/*
 * Tests the generated context at three depths: its field values, its creation on a separate
 * thread, and its pages as a headless application serves them. The tests share the asset table
 * that fixture() returns. The last one moves its context into a built application and fetches
 * through the runner, so it covers the path from request to response headers.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "framework/headless.h"
#include "lib/lib.h"

namespace folivox::assets {
// The contexts keep a reference to this table, so it must stay alive for as long as they are used.
const AssetTable& fixture();
}

namespace folivox::lib {
namespace {

namespace fw = framework;

TEST(GeneratedContext, CarriesTheConfiguration) {
  // A recognisable key is passed in so that the updater check near the end can show it arrived
  // unchanged.
  auto context = generate_framework_context(assets::fixture(), {"the-public-key"});
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->product_name, "Folivox");
  EXPECT_EQ(context->version, "1.1.0");
  EXPECT_EQ(context->identifier, "com.corvelle.reader");
  EXPECT_EQ(context->package.version, "1.1.0");
  EXPECT_EQ(context->package.package_name, "folivox-pc");

  // This has to stop the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(context->windows.size(), 1u);
  const fw::WindowConfig& main = context->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 760);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  // No maximum is configured, which must show as an absent value and not as zero.
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.file_drop_enabled);
  EXPECT_FALSE(main.zoom_hotkeys_enabled);
  EXPECT_FALSE(main.theme.has_value());
  // The extra parentheses keep the macro from splitting the braced values at their commas.
  EXPECT_EQ(main.background_color, (fw::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(main.browser_arguments, std::string(config::kBrowserArguments));

  // The same allow-list the framework ships for the main window.
  fw::Authority expected = fw::main_window_authority();
  // Grants are compared by position, so their order matters as well; equal sizes keep the index in
  // range.
  ASSERT_EQ(context->authority.grants.size(), expected.grants.size());
  for (std::size_t i = 0; i < expected.grants.size(); ++i) {
    const auto& got = context->authority.grants[i];
    EXPECT_EQ(got.operation, expected.grants[i].operation);
    EXPECT_EQ(got.windows, expected.grants[i].windows);
    EXPECT_EQ(got.origin, expected.grants[i].origin);
    EXPECT_EQ(got.scope, expected.grants[i].scope) << got.operation;
  }
  // Checked first because at() throws when the id is absent.
  ASSERT_TRUE(context->authority.scopes.contains(1));
  EXPECT_EQ(context->authority.scopes.at(1).allow, expected.scopes.at(1).allow);
  EXPECT_FALSE(context->authority.app_permissions);

  EXPECT_EQ(context->deep_link_schemes, std::vector<std::string>{"folivox"});
  EXPECT_TRUE(context->updater.active);
  EXPECT_TRUE(context->updater.endpoints.empty());
  EXPECT_EQ(context->updater.public_key, "the-public-key");
  EXPECT_EQ(context->updater.install_mode, "quiet");
}

TEST(GeneratedContext, BuiltOnItsOwnThread) {
  auto context = generate_context_on_thread(assets::fixture(), {""});
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->windows.size(), 1u);
  ASSERT_TRUE(context->assets);
  fw::SchemeRequest request;
  request.uri = std::string(fw::kAppOrigin) + "/index.html";
  // The thread has already been joined here, so this also shows that the provider works without
  // it.
  EXPECT_EQ(context->assets->serve(request).status, 200);
}

// The app origin serves the embedded table with its policy, nonces included.
TEST(GeneratedContext, ServedAtTheAppOrigin) {
  auto context = generate_framework_context(assets::fixture(), {""});
  ASSERT_TRUE(context.has_value());
  auto headless = fw::headless::make_headless();
  fw::Builder builder;
  auto app = builder.build(std::move(*context), std::move(headless.backend));
  ASSERT_TRUE(app.has_value()) << app.error().message;
  fw::headless::Runner runner(headless.harness, std::move(*app));

  // Requests carry the label of the main window's web view, and each path is appended to the app
  // origin.
  auto get = [&](std::string path) {
    fw::SchemeRequest request;
    request.uri = std::string(fw::kAppOrigin) + path;
    request.webview_label = "main";
    return runner.harness().fetch(request);
  };
  auto index = get("/index.html");
  ASSERT_EQ(index.status, 200);
  std::string body(index.body.begin(), index.body.end());
  EXPECT_NE(body.find("<title>Fixture</title>"), std::string::npos);
  auto policy = index.header("Content-Security-Policy");
  ASSERT_TRUE(policy.has_value());
  std::vector<std::string> script_hashes;
  for (const auto& hash : assets::fixture().hashes("/index.html")) {
    if (hash.kind == assets::HashKind::kScript) script_hashes.emplace_back(hash.value);
  }
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(script_hashes.empty());
  for (const auto& hash : script_hashes) EXPECT_NE(policy->find(hash), std::string_view::npos) << hash;
  // The closing semicolon is part of the match, so a source added to the end of this directive
  // fails the test. A nonce or hash there would make browsers ignore 'unsafe-inline'.
  EXPECT_NE(policy->find("style-src 'self' 'unsafe-inline' blob: https:;"), std::string_view::npos) << *policy;

  // A route of the page's router gets the start page.
  auto route = get("/library/notes");
  ASSERT_EQ(route.status, 200);
  // Comparing whole bodies proves that the route got the start page itself and not some other page
  // with status 200.
  EXPECT_EQ(std::string(route.body.begin(), route.body.end()), body);

  auto script = get("/assets/app-1a2b3c.js");
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.header("Content-Type").value_or(""), "text/javascript; charset=utf-8");
  // The policy belongs to pages; a script is served without one.
  EXPECT_FALSE(script.header("Content-Security-Policy").has_value());

  // Each placeholder becomes a nonce that the page's policy allows.
  auto page = get("/nonce");
  std::string text(page.body.begin(), page.body.end());
  EXPECT_EQ(text.find(assets::kScriptNoncePlaceholder), std::string::npos);
  std::size_t at = text.find("<script nonce=\"");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 15 characters long, so the nonce starts at `at` + 15 and runs to the next
  // quote. With `at` 100 and that quote at 137, its length is 137 - 100 - 15 = 22.
  std::string nonce = text.substr(at + 15, text.find('"', at + 15) - at - 15);
  // The policy is taken from the same response as the body, because the nonce has to match within
  // one response.
  EXPECT_NE(page.header("Content-Security-Policy")->find("'nonce-" + nonce + "'"), std::string_view::npos);
}

}  // namespace
}  // namespace folivox::lib
