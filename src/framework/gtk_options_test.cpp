/*
 * Checks the GTK helpers that turn outside text and flags into decisions: browser switches,
 * subframe addresses, CORS origins, the data directory, dropped URI lists, the theme and media
 * requests. Every test passes plain values and compares the result, so no window or web view is
 * opened here. The tests share no state and may run in any order. Refused inputs stand beside
 * accepted ones, often differing by a few characters, to fix where each rule ends.
 */
#include <gtest/gtest.h>

#include "framework/gtk/options.h"

namespace folivox::framework::gtk {
namespace {

TEST(BrowserArguments, MapToWebKitSettingsAndIgnoreVendorSwitches) {
  auto configured = parse_browser_arguments(
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required --disable-web-security");
  EXPECT_TRUE(configured.autoplay_without_gesture);
  EXPECT_FALSE(configured.no_proxy);

  // A tab separates the switches here, so splitting on spaces alone would leave one unknown piece
  // and neither flag set.
  auto with_proxy = parse_browser_arguments("--autoplay-policy=no-user-gesture-required\t--no-proxy-server");
  EXPECT_TRUE(with_proxy.no_proxy);

  // Only whole pieces count.
  auto lookalikes = parse_browser_arguments("--no-proxy-server=1 --autoplay-policy=user");
  EXPECT_FALSE(lookalikes.no_proxy);
  EXPECT_FALSE(lookalikes.autoplay_without_gesture);
}

TEST(Subframes, LoadOnlyWhatTheAppServes) {
  // The upper-case DATA: entry requires a scheme match that ignores case, and the blob entry is
  // judged by the origin inside it.
  for (std::string_view url : {"folivox-app://localhost/book/1/chapter.xhtml", "blob:folivox-app://localhost/5f0c",
                               "data:image/png;base64,AAAA", "DATA:image/svg+xml,<svg/>", "about:srcdoc",
                               "about:blank"}) {
    EXPECT_TRUE(subframe_url_allowed(url)) << url;
  }
  // Several entries defeat a bare prefix test: localhost.evil.example begins with the app's
  // origin, and about:blank2 with an allowed address. Data URLs pass for images but not for
  // text/html.
  for (std::string_view url : {"https://example.com/", "http://127.0.0.1:8000/", "data:text/html,<p>hi</p>",
                               "blob:https://example.com/5f0c", "blob:null/5f0c", "folivox-app://localhost.evil.example/",
                               "about:blank2", "javascript:alert(1)", "file:///etc/passwd", "folivox-cover://localhost/x", ""}) {
    EXPECT_FALSE(subframe_url_allowed(url)) << url;
  }
}

TEST(CorsAllowList, IsOnePortlessPatternForEachWebHost) {
  EXPECT_EQ(cors_patterns({"https://api.example.test", "http://127.0.0.1:8123/", "https://a.test:444", "https://A.test",
                           "https://[::1]:8443"}),
            (std::vector<std::string>{"https://api.example.test/*", "http://127.0.0.1/*", "https://a.test/*",
                                      "https://[::1]/*"}));
  // A lone trailing slash was accepted above, but a real path is refused, as are a wildcard host,
  // user info, a missing host and schemes other than http and https.
  EXPECT_TRUE(cors_patterns({"", "ftp://files.test", "https://", "https://a.test/path", "https://*.test",
                             "folivox-app://localhost", "wss://tts.test", "https://user@a.test"})
                  .empty());
}

TEST(WebviewDataDir, LiesUnderTheApplicationDataDirectory) {
  DataDirEnvironment env;
  env.xdg_data_home = "/data";
  env.home = "/home/reader";
  EXPECT_EQ(webview_data_dir("com.corvelle.reader", env), std::filesystem::path("/data/com.corvelle.reader/webview"));
  env.xdg_data_home = "relative/dir";  // ignored, as XDG says
  EXPECT_EQ(webview_data_dir("com.corvelle.reader", env),
            std::filesystem::path("/home/reader/.local/share/com.corvelle.reader/webview"));
  env.home.reset();
  // The relative XDG value is still set, so with no home directory either there is no base left
  // and the result is empty.
  EXPECT_FALSE(webview_data_dir("com.corvelle.reader", env).has_value());
  env.xdg_data_home = "/data";
  // The identifier becomes a directory name: "../x" would climb out of /data, and an empty one
  // would give /data/webview, shared by all.
  EXPECT_FALSE(webview_data_dir("../x", env).has_value());
  EXPECT_FALSE(webview_data_dir("", env).has_value());
}

TEST(DroppedUris, BecomeLocalPathsOnly) {
  // Line ends are mixed on purpose, and the last line has none. An encoded slash, an encoded NUL
  // or a cut-off escape drops that entry alone; the entries after it still count.
  std::string list =
      "# a comment\r\n"
      "file:///home/reader/Books/A%20Tale.epub\r\n"
      "file://localhost/tmp/b.pdf\r\n"
      "file://otherhost/tmp/c.pdf\r\n"
      "https://example.com/d.epub\r\n"
      "file:///tmp/%E4%B9%A6.txt\n"
      "file:///tmp/bad%2Fslash.txt\n"
      "file:///tmp/bad%00nul.txt\n"
      "file:///tmp/cut%2\n"
      "\n"
      "file:/tmp/short.mobi";
  EXPECT_EQ(file_paths_from_uri_list(list),
            (std::vector<std::string>{"/home/reader/Books/A Tale.epub", "/tmp/b.pdf", "/tmp/\xE4\xB9\xA6.txt",
                                      "/tmp/short.mobi"}));
  EXPECT_TRUE(file_paths_from_uri_list("").empty());
}

TEST(SystemTheme, OverridePortalAndGtkSettings) {
  EXPECT_EQ(parse_theme_override("dark"), Theme::Dark);
  EXPECT_EQ(parse_theme_override("Light"), Theme::Light);
  EXPECT_EQ(parse_theme_override("auto"), std::nullopt);
  EXPECT_EQ(parse_theme_override(nullptr), std::nullopt);
  // Zero yields no theme instead of a default, so a caller can tell "no preference" from Light.
  EXPECT_EQ(theme_from_portal(1), Theme::Dark);
  EXPECT_EQ(theme_from_portal(2), Theme::Light);
  EXPECT_EQ(theme_from_portal(0), std::nullopt);
  EXPECT_EQ(theme_from_gtk(true, "Adwaita"), Theme::Dark);
  // The -dark suffix is enough even when the flag is false.
  EXPECT_EQ(theme_from_gtk(false, "Adwaita-dark"), Theme::Dark);
  EXPECT_EQ(theme_from_gtk(false, "Adwaita"), Theme::Light);
  EXPECT_EQ(theme_from_gtk(false, ""), Theme::Light);
}

TEST(MediaRequests, OnlyTheMicrophoneForTheMainPageAtTheAppOrigin) {
  struct Case {
    std::string_view label, url;
    bool audio, video, display, allowed;
  };
  for (const Case& c : {
           // Sound alone passes; adding video to it refuses the whole request. In localhost@evil
           // the host is evil, since localhost is only user info.
           Case{"main", "folivox-app://localhost/library/voices", true, false, false, true},
           Case{"main", "folivox-app://localhost/", true, true, false, false},
           Case{"main", "folivox-app://localhost/", false, true, false, false},
           Case{"main", "folivox-app://localhost/", false, false, true, false},
           Case{"main", "https://localhost/", true, false, false, false},
           Case{"main", "folivox-app://localhost@evil/", true, false, false, false},
           Case{"other", "folivox-app://localhost/", true, false, false, false},
       }) {
    EXPECT_EQ(allow_media_request(MediaRequest{c.label, c.url, c.audio, c.video, c.display}), c.allowed)
        << c.label << " " << c.url;
  }
}

}  // namespace
}  // namespace folivox::framework::gtk
