/*
 * Holds generate_context to exact values for the window, policies, grants, plugin settings and
 * icon, and checks the version parser, URL parser and policy serializer directly. Most tests take
 * a fresh Context from the helper below, generated with a fixed key and no media origins, so they
 * share no state. Tests that need other options call generate_context themselves. As whole values
 * are compared, a deliberate configuration change has to be repeated here.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace folivox::config {
namespace {

using ::testing::ElementsAre;

// A fatal ASSERT needs a function returning void, so this records a failure with EXPECT. The
// streamed made.error() is evaluated only in the failure branch, where an error exists.
Context context() {
  auto made = generate_context({.updater_public_key = "test-key", .media_origins = {}});
  EXPECT_TRUE(made.has_value()) << made.error();
  return std::move(*made);
}

TEST(ConfigTest, IdentityAndPackage) {
  Context ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Folivox");
  EXPECT_EQ(ctx.config.version, "1.1.0");
  EXPECT_EQ(ctx.config.identifier, "com.corvelle.reader");
  EXPECT_EQ(ctx.package.name, "Folivox");
  EXPECT_EQ(ctx.package.version, (SemanticVersion{1, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package.version.to_string(), "1.1.0");
  EXPECT_EQ(ctx.package.authors, "Folivox Team");
  EXPECT_EQ(ctx.package.description, "Folivox desktop reader");
  EXPECT_EQ(ctx.package.package_name, "folivox-pc");
  EXPECT_EQ(ctx.config.build.dev_url.origin(), "http://127.0.0.1:1420");
  EXPECT_EQ(ctx.config.build.dev_url.port, 1420);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_THAT(ctx.config.bundle_icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                   "icons/icon.icns", "icons/icon.ico"));
  EXPECT_TRUE(kAppOrigin.find("localhost") != std::string_view::npos);
  // The base URL is the origin plus one slash, so a path joined to it must not begin with another.
  EXPECT_EQ(std::string(kAppOrigin) + "/", kAppBaseUrl);
}

TEST(ConfigTest, OneHiddenFramelessMainWindow) {
  Context ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig* window = find_window(ctx.config, "main");
  ASSERT_NE(window, nullptr);
  // An unknown label gives null, not some other window, so callers have to test the pointer.
  EXPECT_EQ(find_window(ctx.config, "other"), nullptr);
  EXPECT_FALSE(window->create);
  EXPECT_EQ(window->url, "index.html");
  EXPECT_EQ(window->title, "Folivox");
  EXPECT_EQ(window->size, (LogicalSize{1180, 760}));
  EXPECT_EQ(window->min_size, (LogicalSize{800, 600}));
  EXPECT_FALSE(window->max_size.has_value());
  EXPECT_FALSE(window->position.has_value());
  EXPECT_TRUE(window->center);
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->decorations);
  EXPECT_TRUE(window->transparent);
  EXPECT_EQ(window->background_color, (Rgba{0, 0, 0, 0}));
  EXPECT_TRUE(window->shadow && window->resizable && window->maximizable && window->minimizable &&
              window->closable && window->focus && window->focusable && window->drag_drop_enabled);
  EXPECT_FALSE(window->fullscreen || window->maximized || window->always_on_top || window->always_on_bottom ||
               window->visible_on_all_workspaces || window->content_protected || window->skip_taskbar);
  EXPECT_FALSE(window->theme.has_value());
  EXPECT_FALSE(window->zoom_hotkeys_enabled);
  EXPECT_EQ(window->origin, kAppOrigin);
  ASSERT_TRUE(window->browser_arguments.has_value());
  EXPECT_EQ(window->browser_arguments->size(), 128u);
  EXPECT_TRUE(window->browser_arguments->ends_with(" --disable-web-security"));
  EXPECT_FALSE(window->user_agent || window->proxy_url || window->data_directory || window->devtools);
}

TEST(ConfigTest, ContentSecurityPolicy) {
  Context ctx = context();
  ASSERT_TRUE(ctx.config.security.csp.has_value());
  const CspPolicy expected = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' https: wss: blob: data:"},
      {"default-src", "'self'"},
      {"font-src", "'self' blob: data: https:"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'self' folivox-app://localhost"},
      {"frame-src", "'self' blob:"},
      {"img-src", "'self' blob: data:"},
      {"media-src", "'self' blob: data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"script-src-attr", "'none'"},
      {"style-src", "'self' 'unsafe-inline' blob: https:"},
      {"worker-src", "'self' blob:"},
  };
  // The whole policy is compared: an added or dropped directive fails, and so does a changed order
  // of sources within one string.
  EXPECT_EQ(*ctx.config.security.csp, expected);
  EXPECT_THAT(ctx.config.security.unmodified_directives, ElementsAre("style-src"));
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.security.asset_protocol.enabled);
  EXPECT_TRUE(ctx.config.security.asset_protocol.scope.empty());
  EXPECT_THAT(ctx.config.security.capabilities, ElementsAre("main"));
  EXPECT_FALSE(ctx.config.security.isolation);
}

TEST(ConfigTest, DevelopmentPolicyDiffersOnlyInConnectAndScript) {
  Context ctx = context();
  const CspPolicy& policy = *ctx.config.security.csp;
  const CspPolicy& dev = *ctx.config.security.dev_csp;
  // Equal sizes, together with each name being found in the other policy, prove that both hold the
  // same directives. The loop alone would miss one that exists only in development.
  ASSERT_EQ(policy.size(), dev.size());
  for (const auto& [name, sources] : policy) {
    ASSERT_TRUE(dev.contains(name)) << name;
    if (name == "connect-src") {
      // Development sources are the release ones plus a suffix: connect-src keeps its five sources
      // and gains three, script-src goes from one to two.
      EXPECT_EQ(dev.at(name), sources + " http://localhost:* http://127.0.0.1:* ws:");
    } else if (name == "script-src") {
      EXPECT_EQ(dev.at(name), sources + " 'unsafe-inline'");
    } else {
      EXPECT_EQ(dev.at(name), sources) << name;
    }
  }
}

TEST(ConfigTest, PicturesAndSoundOnlyFromTheConfiguredHosts) {
  auto made = generate_context({.updater_public_key = "k", .media_origins = {"https://oss.test", "https://static.test:8443"}});
  ASSERT_TRUE(made.has_value()) << made.error();
  // Origins are appended in the order given, ports included, to both policies. An origin added to
  // just one would load in one mode and be blocked in the other.
  for (const CspPolicy* policy : {&*made->config.security.csp, &*made->config.security.dev_csp}) {
    EXPECT_EQ(policy->at("img-src"), "'self' blob: data: https://oss.test https://static.test:8443");
    EXPECT_EQ(policy->at("media-src"), "'self' blob: data: https://oss.test https://static.test:8443");
  }
}

TEST(ConfigTest, SerializePolicy) {
  EXPECT_EQ(serialize_policy({}), "");
  // Directives come out sorted by name whatever the input order, with no separator at the end. One
  // without sources is written as its bare name, without a trailing space.
  EXPECT_EQ(serialize_policy({{"script-src", "'self'"}, {"default-src", "'none'"}, {"upgrade-insecure-requests", ""}}),
            "default-src 'none'; script-src 'self'; upgrade-insecure-requests");
}

TEST(ConfigTest, AllowListGrantsOnlyTheFourteenOperations) {
  Context ctx = context();
  const AllowList& list = ctx.allow_list;
  EXPECT_EQ(list.capability, "main");
  std::vector<std::string> names;
  for (const Grant& grant : list.grants) {
    names.push_back(grant.name);
    EXPECT_EQ(grant.name, grant.group + ":" + grant.operation);
    EXPECT_THAT(grant.windows, ElementsAre("main")) << grant.name;
    EXPECT_TRUE(grant.webviews.empty()) << grant.name;
    EXPECT_EQ(grant.origin, OriginKind::kLocal) << grant.name;
    EXPECT_TRUE(grant.remote_urls.empty()) << grant.name;
    // Comparing two booleans checks both directions: a missing scope on the opener fails, and so
    // does a stray one on another grant.
    EXPECT_EQ(grant.scope.has_value(), grant.name == "opener:open_url") << grant.name;
  }
  // ElementsAre checks order and count too, so the grants have to stay sorted by name.
  EXPECT_THAT(names, ElementsAre("app:version", "event:listen", "event:unlisten", "opener:open_url",
                                 "webview:set_zoom", "window:close", "window:is_focused", "window:is_fullscreen",
                                 "window:is_maximized", "window:minimize", "window:set_fullscreen",
                                 "window:set_theme", "window:start_dragging", "window:toggle_maximize"));
  EXPECT_TRUE(list.denied.empty());
  EXPECT_FALSE(list.app_permissions);

  const Grant* open = list.find("opener:open_url");
  ASSERT_NE(open, nullptr);
  // A grant holds a key into the list's scopes, not the scope itself, so reaching the patterns
  // takes a second lookup.
  const UrlScope* scope = list.find_scope(*open->scope);
  ASSERT_NE(scope, nullptr);
  EXPECT_THAT(scope->allow, ElementsAre("https://*", "http://*"));
  EXPECT_TRUE(scope->deny.empty());
  EXPECT_EQ(list.scopes.size(), 1u);

  // Sharing a group with a granted operation is not enough: event, window and opener have grants
  // above, yet these operations give null.
  EXPECT_EQ(list.find("event:emit"), nullptr);
  EXPECT_EQ(list.find("window:inner_size"), nullptr);
  EXPECT_EQ(list.find("opener:open_path"), nullptr);
  EXPECT_EQ(list.find("updater:check"), nullptr);
}

TEST(ConfigTest, PluginSettings) {
  Context ctx = context();
  EXPECT_THAT(ctx.config.plugins.deep_link.desktop_schemes, ElementsAre("folivox"));
  const UpdaterConfig& updater = ctx.config.plugins.updater;
  EXPECT_TRUE(updater.active);
  EXPECT_FALSE(updater.dialog);
  EXPECT_TRUE(updater.endpoints.empty());
  EXPECT_EQ(updater.public_key, "test-key");
  EXPECT_EQ(updater.install_mode, InstallMode::kQuiet);

  // Options left at their defaults still produce a context; the absence of a key is no generation
  // error.
  auto unset = generate_context({});
  ASSERT_TRUE(unset.has_value());
  EXPECT_EQ(unset->config.plugins.updater.public_key, "");
}

TEST(ConfigTest, DefaultWindowIconIsConstantData) {
  Context ctx = context();
  const Icon& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Equal addresses show that the icon refers to the constant pixel array and holds no copy of its
  // 16 * 16 * 4 = 1024 bytes.
  EXPECT_EQ(icon.rgba.data(), kDefaultWindowIcon.data());
  int opaque = 0;
  // Alpha is each pixel's fourth byte, at indexes 3, 7, 11 and so on, 256 in all. The bounds
  // demand a visible shape and some transparent ground without fixing the outline. The top left
  // pixel is outside: bx = by = -24, and 1152 exceeds 22 * 22 = 484.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) opaque += icon.rgba[i] == 0xFF;
  EXPECT_GT(opaque, 40);
  EXPECT_LT(opaque, 256);
}

TEST(ConfigTest, SemanticVersionParsing) {
  struct Case {
    std::string_view text;
    bool ok;
    SemanticVersion version;
  };
  // Suffixes are kept without their marks, so "-beta.1+sha.5" gives "beta.1" and "sha.5". Refused
  // are a missing or fourth number, a leading zero, a letter, an empty suffix and a 20-digit
  // number that overflows even 64 bits.
  const Case cases[] = {
      {"1.1.0", true, {1, 1, 0, "", ""}},
      {"0.0.1", true, {0, 0, 1, "", ""}},
      {"2.10.3-beta.1+sha.5", true, {2, 10, 3, "beta.1", "sha.5"}},
      {"1.2.3+build", true, {1, 2, 3, "", "build"}},
      {"1.1", false, {}},
      {"1.1.0.0", false, {}},
      {"01.1.0", false, {}},
      {"1.x.0", false, {}},
      {"1.1.0-", false, {}},
      {"1.1.0+", false, {}},
      {"", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

TEST(ConfigTest, UrlParsing) {
  auto url = parse_url("https://example.test/a/b");
  ASSERT_TRUE(url.has_value());
  // Without a port in the text the scheme supplies it, and origin() leaves it out; the development
  // address above keeps its explicit 1420.
  EXPECT_EQ(url->port, 443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->origin(), "https://example.test");
  // In order: no scheme, an unsupported scheme, an empty host, port 0, a port above 65535, user
  // information, a letter in the port, a space in the host.
  for (std::string_view bad : {"127.0.0.1:1420/", "ftp://host/", "http:///x", "http://h:0/", "http://h:99999/",
                               "http://user@h/", "http://h:12a/", "http://h h/"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace folivox::config
