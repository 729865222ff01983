// Real-window tests of the page's frames: what a frame can reach of the app
// page and the shell, where frames may navigate, what opens the system
// browser, and the page's calls to an allow-listed origin. One run of the
// fixture host in the "frames" mode, next to a loopback HTTP server that
// stands in for a web-application origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "smoke_support.h"
#include "screen.h"
#include "support/temp_dir.h"

extern char** environ;

namespace folivox::window_tests {
namespace {

constexpr auto kRun = 120s;
// Where the fixture page's #clicked link lies on a 1920 x 1080 screen.
constexpr int kLinkX = 370 + 250, kLinkY = 160 + 620;

// Answers CORS preflights and GET /api; records every request line.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd item{fd_, POLLIN, 0};
      if (::poll(&item, 1, 100) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }
  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd item{client, POLLIN, 0};
      if (::poll(&item, 1, 2000) <= 0) return;
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    std::string cors =
        "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: x-fixture\r\n"
        "Access-Control-Allow-Methods: GET\r\n";
    std::string response;
    if (line.starts_with("OPTIONS ")) {
      response = "HTTP/1.1 204 No Content\r\n" + cors + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      std::string body = line.starts_with("GET /api") ? "from loopback" : "<p>not for frames</p>";
      response = "HTTP/1.1 200 OK\r\n" + cors + "Content-Type: text/html\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

struct FramesRun {
  testing::TempDir dir;
  LoopbackServer server;
  fs::path log = dir.path() / "host.jsonl";
  fs::path output = dir.path() / "host.out";
  fs::path opened = dir.path() / "opened.txt";
  bool ran = false;
  std::optional<Json> reach, cors, clickable;
  std::set<std::string> opened_urls;

  std::map<std::string, std::string> env() const {
    fs::path root = dir.path();
    std::map<std::string, std::string> out = {
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"LANG", "C.UTF-8"},
        {"FOLIVOX_FIXTURE_LOG", log.string()},
        {"FOLIVOX_FIXTURE_MODE", "frames"},
        {"FOLIVOX_FIXTURE_STATE", (root / "state").string()},
        {"FOLIVOX_FIXTURE_IDENTIFIER", "com.corvelle.reader.frames"},
        {"FOLIVOX_FIXTURE_CORS_ORIGIN", server.origin()},
    };
    for (char** item = environ; *item; ++item) {
      std::string text(*item);
      std::string name = text.substr(0, text.find('='));
      if (name == "DISPLAY" || name == "PATH" || name == "XAUTHORITY" || name.rfind("WEBKIT_", 0) == 0 ||
          name.rfind("LIBGL_", 0) == 0 || name == "FOLIVOX_WEBVIEW_CONSOLE") {
        out[name] = text.substr(name.size() + 1);
      }
    }
    return out;
  }

  std::set<std::string> read_opened() const {
    std::set<std::string> urls;
    std::ifstream in(opened);
    for (std::string line; std::getline(in, line);) urls.insert(line);
    return urls;
  }

  std::string host_output() const {
    std::ifstream in(output);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }
};

FramesRun& frames_run() {
  static FramesRun run;
  if (run.ran) return run;
  run.ran = true;
  fs::path root = run.dir.path();
  for (const char* sub : {"home", "data/applications", "config", "runtime", "state", "cache"}) {
    fs::create_directories(root / sub);
  }
  ::chmod((root / "runtime").c_str(), 0700);
  // The system browser is the host itself, writing down what it got.
  std::ofstream(root / "data/applications/fixture-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture Browser\nExec=" << FOLIVOX_WINDOW_HOST
      << " --fixture-open-url " << run.opened.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n"
                                                 "x-scheme-handler/http=fixture-browser.desktop\n"
                                                 "x-scheme-handler/https=fixture-browser.desktop\n";
  auto screen = Screen::open();
  if (!screen) return run;
  Process host = spawn({FOLIVOX_WINDOW_HOST}, run.env(), root, run.output);
  run.reach = wait_entry(run.log, step_is("frame_reach"), kRun, &host);
  run.cors = wait_entry(run.log, step_is("cors"), kRun, &host);
  run.clickable = wait_entry(run.log, step_is("clickable"), kRun, &host);
  if (run.clickable) {
    std::this_thread::sleep_for(500ms);
    screen->move_pointer(kLinkX, kLinkY);
    std::this_thread::sleep_for(200ms);
    screen->button(true);
    screen->button(false);
    screen->move_pointer(10, 10);
    for (int i = 0; i < 100 && !run.read_opened().contains("https://example.invalid/clicked"); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    // Long enough for anything else to have been opened as well.
    std::this_thread::sleep_for(1000ms);
    run.opened_urls = run.read_opened();
  }
  return run;
}

const Json* frame_report(const Json& reach, const std::string& name) {
  for (const auto& frame : reach["detail"]["frames"]) {
    if (frame.value("frame", "") == name) return &frame;
  }
  return nullptr;
}

TEST(RealWindowFrames, FramesOfOtherOriginsNeitherReadThePageNorGetCommandsAnswered) {
  FramesRun& run = frames_run();
  ASSERT_TRUE(run.reach) << run.host_output();
  const Json& reach = *run.reach;
  // The sandboxed frame runs its script, in an origin of its own.
  const Json* sandboxed = frame_report(reach, "sandboxed");
  ASSERT_TRUE(sandboxed) << reach.dump();
  EXPECT_EQ((*sandboxed)["internals"], "blocked") << sandboxed->dump();
  EXPECT_EQ((*sandboxed)["document"], "blocked") << sandboxed->dump();
  EXPECT_EQ((*sandboxed)["posted"], false) << sandboxed->dump();
  // A data: image document may not run at all; where it does, it is just as shut out.
  if (const Json* image = frame_report(reach, "data-image")) {
    EXPECT_EQ((*image)["internals"], "blocked") << image->dump();
    EXPECT_EQ((*image)["document"], "blocked") << image->dump();
  }
  // Nothing a frame of another origin tried reached the shell; the frame at
  // the app's own origin shares the page's objects by design.
  for (const auto& entry : read_log(run.log)) {
    std::string step = entry.value("step", "");
    if (step == "frame_invoked" && entry["detail"].value("frame", "") == "same-origin") continue;
    EXPECT_TRUE(step != "frame_invoked" && step != "frame_posted") << entry.dump();
  }
}

TEST(RealWindowFrames, SubframesNeverLoadAnotherOriginOrAnHtmlDataDocument) {
  FramesRun& run = frames_run();
  ASSERT_TRUE(run.reach) << run.host_output();
  EXPECT_FALSE(frame_report(*run.reach, "cross-origin")) << run.reach->dump();
  EXPECT_FALSE(frame_report(*run.reach, "data-html")) << run.reach->dump();
  // Refused before any request went out: neither the frame that started
  // there nor the same-origin frame that tried to go there.
  for (const auto& request : run.server.requests()) {
    EXPECT_FALSE(request.find("/probe.html") != std::string::npos || request.find("/away") != std::string::npos)
        << request;
  }
  std::string output = run.host_output();
  EXPECT_NE(output.find("refused a navigation to " + run.server.origin()), std::string::npos) << output;
  EXPECT_NE(output.find("refused a navigation to data"), std::string::npos) << output;
}

TEST(RealWindowFrames, OnlyTheTopDocumentMayAskForTheMicrophone) {
  FramesRun& run = frames_run();
  ASSERT_TRUE(run.reach) << run.host_output();
  for (const char* name : {"sandboxed", "same-origin"}) {
    const Json* frame = frame_report(*run.reach, name);
    ASSERT_TRUE(frame) << name << " " << run.reach->dump();
    EXPECT_TRUE((*frame)["media"] == "NotAllowedError" || (*frame)["media"] == "unavailable") << frame->dump();
  }
  // The top document passes the shell's check; the display has no microphone.
  EXPECT_NE((*run.reach)["detail"]["topMedia"], "NotAllowedError") << run.reach->dump();
}

TEST(RealWindowFrames, ThePageCallsAnAllowListedOriginWithACustomHeader) {
  FramesRun& run = frames_run();
  ASSERT_TRUE(run.cors) << run.host_output();
  EXPECT_EQ((*run.cors)["ok"], true) << run.cors->dump();
  EXPECT_EQ((*run.cors)["detail"]["answer"], Json({{"status", 200}, {"body", "from loopback"}}));
  bool fetched = false;
  for (const auto& request : run.server.requests()) fetched = fetched || request.starts_with("GET /api ");
  EXPECT_TRUE(fetched);
}

TEST(RealWindowFrames, OnlyANavigationTheUserClickedOpensTheSystemBrowser) {
  FramesRun& run = frames_run();
  ASSERT_TRUE(run.clickable) << run.host_output();
  EXPECT_EQ((*run.clickable)["detail"]["href"], "folivox-app://localhost/index.html");
  EXPECT_TRUE(run.opened_urls.contains("https://example.invalid/clicked"));
  // Script that runs on from a command answer or a timer opens nothing.
  EXPECT_EQ(run.opened_urls.size(), 1u);
  // The host ran with FOLIVOX_FIXTURE_* settings; the browser gets none of them.
  std::ifstream names(run.opened.string() + ".env");
  ASSERT_TRUE(names.is_open());
  std::string text((std::istreambuf_iterator<char>(names)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace folivox::window_tests
