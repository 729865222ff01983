/*
 * Checks the HTTP client end to end against a fake service on the local machine, and in one case
 * against a bare listening socket. A typical test scripts the service's answers, sends through a
 * freshly built client, then checks both the returned result and the service's own log of what
 * reached it. The fake service is started once per test suite, shared through a static pointer and
 * reset before each of the suite's tests, so log counts start from nothing. The extra trust set
 * and the proxy environment variables belong to the whole process; a client takes its trust when
 * it is built, so trust has to be set before building. The last two tests need no service: they
 * check CA file errors and the ready-made profiles.
 */
#include "network/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Fixture around one shared service. A derived fixture is a suite of its own to gtest, so it runs
// the same set-up and tear-down again and gets a new service; this works with the single static
// pointer because one suite is torn down before the next is set up.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::FakeService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = new testing::FakeService(std::move(*started));
    // Has to come before any client is built: a client keeps the trust set that was in force at
    // its construction, and without this file it would reject the service's certificate.
    ASSERT_TRUE(set_extra_trust(service_->ca_file()).has_value());
  }
  static void TearDownTestSuite() {
    (void)set_extra_trust({});
    delete service_;
    // Back to null so that, if a later suite fails to start its service, SetUp stops on the null
    // check instead of using a deleted object.
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    // Tests compare exact request counts and index the log from 0, so nothing may be left over
    // from the test before.
    ASSERT_TRUE(service_->reset().has_value());
  }

  // Wraps an array of rules, each naming a path and the answer for it, in the object the service
  // takes. A fatal assertion here returns only from this helper: the test is marked failed, but
  // its body carries on.
  static void scenario(const json& rules) { ASSERT_TRUE(service_->set_scenario({{"rules", rules}}).has_value()); }
  // On failure this records a test failure and returns an empty array, so a check such as
  // log().empty() cannot turn an unreachable log into a passing test.
  static json log() {
    auto requests = service_->requests();
    EXPECT_TRUE(requests.has_value()) << requests.error();
    return requests.value_or(json::array());
  }
  static HttpClient client(ClientProfile profile = kRegionProfile) {
    // The proxy is switched off explicitly, so proxy variables in the environment of the test run
    // cannot divert these requests.
    auto built = HttpClient::build(profile, true);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
  static HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = service_->base_url() + path;
    return request;
  }
  // The sent header names, as they arrived, without the two libcurl adds.
  static std::vector<std::string> sent_names(const json& entry) {
    std::vector<std::string> names;
    // rawHeaders holds name and value pairs with their order and letter case kept; the headers
    // object used elsewhere is looked up by lower-case name and could show neither.
    for (const auto& pair : entry["rawHeaders"]) {
      const std::string name = pair[0];
      if (name != "Host" && name != "Content-Length") names.push_back(name);
    }
    return names;
  }

  static testing::FakeService* service_;
};

testing::FakeService* HttpClientTest::service_ = nullptr;

TEST_F(HttpClientTest, HeadersGoOutInTheCallersOrderAndNothingElse) {
  HttpRequest request = get("/echo");
  request.method = "POST";
  request.headers = {{"x-b", "2"}, {"X-A", "1"}, {"x-empty", ""}, {"x-device-id", "abc"}};
  // Long enough for libcurl to want "Expect: 100-continue".
  set_json_body(request, {{"text", std::string(4096, 'a')}, {"n", 1}});
  auto reply = client().send(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;

  const json requests = log();
  ASSERT_EQ(requests.size(), 1u);
  // The whole list is compared, so a header added by libcurl, such as Accept or Expect, would fail
  // here. The content type comes from its own request field and follows the caller's four headers.
  EXPECT_EQ(sent_names(requests[0]), (std::vector<std::string>{"x-b", "X-A", "x-empty", "x-device-id", "Content-Type"}));
  // An empty value is a special case in libcurl: a header line that ends at the colon removes the
  // header instead of sending it empty, so x-empty must be handed over in another form to arrive
  // at all.
  EXPECT_EQ(requests[0]["headers"]["x-empty"], "");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(requests[0]["body"], request.body);
  // The line above compares bytes; this one compares parsed values, where the order of the members
  // does not matter.
  EXPECT_EQ(json::parse(request.body), (json{{"text", std::string(4096, 'a')}, {"n", 1}}));
}

TEST_F(HttpClientTest, FormAndEmptyBodiesArriveAsSent) {
  HttpRequest form = get("/form");
  form.method = "POST";
  // Covers the encoding rules: a blank becomes %20 and not a plus, & and = inside a value become
  // %26 and %3D so they cannot split fields, and the two UTF-8 bytes of the u-umlaut become
  // %C3%BC. The characters ~-._ stay as they are, and an empty value keeps its name and equals
  // sign.
  set_form_body(form, {{"grant type", "a&b=c"}, {"name", "Z\xc3\xbcrich ~-._"}, {"empty", ""}});
  EXPECT_EQ(form.body, "grant%20type=a%26b%3Dc&name=Z%C3%BCrich%20~-._&empty=");
  ASSERT_TRUE(client().send(form).has_value());

  HttpRequest bare = get("/bare");
  bare.method = "POST";
  ASSERT_TRUE(client().send(bare).has_value());
  HttpRequest put = get("/put");
  put.method = "PUT";
  put.body = "raw";
  put.content_type = "text/plain";
  ASSERT_TRUE(client().send(put).has_value());

  const json requests = log();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["body"], form.body);
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], "");
  // libcurl labels a POST as form data by default, so an empty content_type has to suppress that
  // header actively.
  EXPECT_FALSE(requests[1]["headers"].contains("content-type"));
  EXPECT_EQ(requests[2]["method"], "PUT");
  EXPECT_EQ(requests[2]["body"], "raw");
  EXPECT_EQ(requests[2]["headers"]["content-type"], "text/plain");
}

TEST_F(HttpClientTest, EveryStatusIsAResponseAndRedirectsAreNotFollowed) {
  scenario({{{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/target"}, {"x-one", "1"}}}},
            {{"path", "/busy"}, {"status", 503}, {"body", {{"code", "BUSY"}}}}});
  // The sign-in profile leaves max_redirects at 0, so the 302 itself must come back. The count of
  // two requests below shows that /target was never asked for.
  auto moved = client(kSignInProfile).send(get("/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(moved->status, 302);
  EXPECT_NE(std::find(moved->headers.begin(), moved->headers.end(), Header{"Location", "/target"}), moved->headers.end());
  EXPECT_NE(std::find(moved->headers.begin(), moved->headers.end(), Header{"x-one", "1"}), moved->headers.end());
  auto busy = client().send(get("/busy"));
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  // The scenario gives this body as a JSON object; the service sends it as compact text.
  EXPECT_EQ(busy->body, R"({"code":"BUSY"})");

  const json requests = log();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/moved");
}

TEST_F(HttpClientTest, AllowedRedirectsGoToHttpsOnlyAndKeepTheLastHeaders) {
  const std::string http_target = "http://127.0.0.1:" + std::to_string(service_->port()) + "/plain";
  scenario({{{"path", "/hop"}, {"status", 301}, {"headers", {{"Location", "/final"}, {"x-hop", "1"}}}},
            {{"path", "/final"}, {"status", 200}, {"headers", {{"x-final", "1"}}}, {"body", "done"}},
            {{"path", "/downgrade"}, {"status", 302}, {"headers", {{"Location", http_target}}}}});
  ClientProfile following = kRegionProfile;
  // One redirect is enough for /hop to reach /final, so the limit of 2 is not what ends either
  // send.
  following.max_redirects = 2;
  auto reply = client(following).send(get("/hop"));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "done");
  auto header_named = [&](std::string_view name) {
    return std::any_of(reply->headers.begin(), reply->headers.end(), [&](const Header& h) { return h.name == name; });
  };
  EXPECT_TRUE(header_named("x-final"));
  // The headers of the redirect answer must be dropped when the next response begins; otherwise
  // x-hop would show up beside x-final.
  EXPECT_FALSE(header_named("x-hop"));

  auto downgraded = client(following).send(get("/downgrade"));
  ASSERT_FALSE(downgraded.has_value());
  // The requested URL is acceptable and only the redirect target is not, so this fails during the
  // transfer and is not kInvalidRequest.
  EXPECT_EQ(downgraded.error().kind, HttpErrorKind::kTransport);
  EXPECT_EQ(log().size(), 3u);  // /hop, /final, /downgrade; never /plain
}

TEST_F(HttpClientTest, BodyOverTheCapKeepsStatusAndHeaders) {
  scenario({{{"path", "/big"}, {"status", 201}, {"headers", {{"x-kept", "yes"}}}, {"body", std::string(5000, 'b')}}});
  ClientProfile capped = kRegionProfile;
  // One byte below the 5000-byte body, to pin the edge: 5000 is over a cap of 4999, while the same
  // body fits a cap of exactly 5000 below.
  capped.body_cap = 4999;
  auto reply = client(capped).send(get("/big"));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 201);
  EXPECT_TRUE(reply->body_too_large());
  EXPECT_NE(std::find(reply->headers.begin(), reply->headers.end(), Header{"x-kept", "yes"}), reply->headers.end());

  capped.body_cap = 5000;
  auto fits = client(capped).send(get("/big"));
  ASSERT_TRUE(fits.has_value());
  ASSERT_FALSE(fits->body_too_large());
  EXPECT_EQ(fits->body, std::string(5000, 'b'));
}

TEST_F(HttpClientTest, BrokenHeaderLinesAndBadRequestsAreRefusedUnsent) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  auto with_header = [&](std::string name, std::string value) {
    HttpRequest request = get("/x");
    // A good header goes first, so the check has to look beyond the first entry, and the empty log
    // at the end shows that nothing was sent for its sake either.
    request.headers = {{"x-ok", "1"}, {std::move(name), std::move(value)}};
    return request;
  };
  HttpRequest content_type = get("/x");
  // If this were copied into the request as it stands, the text after the line break would become
  // a header of its own.
  content_type.content_type = "text/plain\r\nx-evil: 1";
  HttpRequest method = get("/x");
  method.method = "GET /y HTTP/1.1\r\n";
  HttpRequest ftp = get("/x");
  ftp.url = "ftp://127.0.0.1/x";
  HttpRequest garbage = get("/x");
  garbage.url = "not a url";
  const Case cases[] = {
      {"CR LF in a value", with_header("x-a", "1\r\nx-evil: 1")},
      {"LF in a value", with_header("x-a", "1\nx-evil: 1")},
      {"NUL in a value", with_header("x-a", std::string("1\0x", 3))},
      {"LF in a name", with_header("x-a\nx-evil", "1")},
      {"colon in a name", with_header("x-a: 2", "1")},
      {"empty name", with_header("", "1")},
      {"CR LF in the content type", content_type},
      {"blank in the method", method},
      {"not http(s)", ftp},
      {"not a URL", garbage},
  };
  for (const Case& c : cases) {
    auto reply = client().send(c.request);
    ASSERT_FALSE(reply.has_value()) << c.what;
    EXPECT_EQ(reply.error().kind, HttpErrorKind::kInvalidRequest) << c.what;
  }
  // The refusals must happen before anything goes out, so after all the cases the service has seen
  // no request.
  EXPECT_TRUE(log().empty());
}

TEST_F(HttpClientTest, CancelStopsASend) {
  scenario({{{"path", "/silent"}, {"silent", true}}});
  CancelFlag cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel.cancel();
  });
  // This profile allows 30 seconds, far more than the 300 ms before the cancel, so the
  // cancellation ends the send and not a time-out.
  auto reply = client(kSignInProfile).send(get("/silent"), &cancel);
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, HttpErrorKind::kCancelled);
}

class HttpClientTimeoutTest : public HttpClientTest {
 protected:
  // Sends to a route that never answers and checks the time-out came no
  // sooner than the profile says.
  static void expect_timeout(const ClientProfile& profile, std::chrono::milliseconds at_least) {
    scenario({{{"path", "/silent"}, {"silent", true}}});
    // Taken before the client is built, on a steady clock that changes to the system time do not
    // affect. Only a lower bound is checked, so a slow machine does not fail the test.
    const auto started = Clock::now();
    auto reply = client(profile).send(get("/silent"));
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpErrorKind::kTimeout) << reply.error().text;
    EXPECT_TRUE(reply.error().timed_out());
    EXPECT_GE(elapsed, at_least);
  }
};

TEST_F(HttpClientTimeoutTest, RegionProfileGivesUpAfterThreeSeconds) { expect_timeout(kRegionProfile, 3s); }
// The service accepts the connection and then stays silent, so the 3-second connect limit is
// already met and the 5-second limit on the whole request is the one that fires.
TEST_F(HttpClientTimeoutTest, LogoutProfileGivesUpAfterFiveSeconds) { expect_timeout(kLogoutProfile, 5s); }
// Waits the real 30 seconds; the profile's 10-second connect limit does not apply once the
// connection stands.
TEST_F(HttpClientTimeoutTest, SignInProfileGivesUpAfterThirtySeconds) { expect_timeout(kSignInProfile, 30s); }

TEST(HttpClientConnect, ConnectTimeOutCoversAStalledHandshake) {
  // The kernel completes the TCP handshake for a listener that never
  // accepts; the TLS handshake then stalls inside the connect phase.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  // The port stays 0 from the zeroed address, so the kernel picks a free one; getsockname then
  // writes the chosen port back into address for the URL.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  ClientProfile profile;
  // The whole-request limit stays at 0, meaning none, so only the connect limit can produce this
  // time-out.
  profile.connect_timeout = 400ms;
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  const auto started = Clock::now();
  auto reply = HttpClient::build(profile, true)->send(request);
  const auto elapsed = Clock::now() - started;
  // The listener has to stay open until send returns; closed earlier, the connection would be
  // refused and reported as a transport failure, not a time-out.
  close(listener);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, HttpErrorKind::kTimeout) << reply.error().text;
  EXPECT_GE(elapsed, 400ms);
}

// Sets environment variables for one scope and puts the old values back.
class EnvGuard {
 public:
  // Sets the variable, or removes it when value is empty of content (nullopt). emplace keeps an
  // entry that is already there, so setting the same name twice still restores the value from
  // before the first call. The old text is copied before the variable changes, since getenv's
  // pointer may not outlive that.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that did not exist before is removed, because one set to an empty string is
        // not the same as an absent one.
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(HttpClientTest, SystemProxyIsUsedUnlessIgnored) {
  EnvGuard env;
  env.set("https_proxy", "http://127.0.0.1:" + std::to_string(service_->proxy_port()));
  env.set("HTTPS_PROXY", std::nullopt);
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);

  auto proxied = HttpClient::build(kRegionProfile, false)->send(get("/server/config/region"));
  ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
  EXPECT_EQ(proxied->status, 200);
  // The fallback of -1 matches neither expected count, so a failed query cannot pass as 0
  // connections in the direct case below.
  EXPECT_EQ(service_->proxy_connections().value_or(-1), 1);

  ASSERT_TRUE(service_->reset().has_value());
  // The proxy variable is still set here, so a direct connection shows that the client's own
  // choice overrides the environment.
  auto direct = HttpClient::build(kRegionProfile, true)->send(get("/server/config/region"));
  ASSERT_TRUE(direct.has_value()) << direct.error().text;
  EXPECT_EQ(direct->status, 200);
  EXPECT_EQ(json::parse(*direct->body)["data"]["region"]["base"], service_->base_url());
  EXPECT_EQ(service_->proxy_connections().value_or(-1), 0);
}

TEST_F(HttpClientTest, TrustComesFromTheExtraCaFileOnTopOfTheBundle) {
  ASSERT_TRUE(set_extra_trust({}).has_value());
  auto untrusting = HttpClient::build(kRegionProfile, true);
  // Set before either client sends, which shows that trust is fixed at build time: the first
  // client must still refuse the service. It also puts back the trust that the suite's other tests
  // rely on.
  ASSERT_TRUE(set_extra_trust(service_->ca_file()).has_value());
  auto trusting = HttpClient::build(kRegionProfile, true);

  auto refused = untrusting->send(get("/server/config/region"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::kTransport);
  EXPECT_FALSE(refused.error().text.empty());
  auto accepted = trusting->send(get("/server/config/region"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
  EXPECT_EQ(accepted->status, 200);
  // The name check still applies: the server's certificate has no such name.
  HttpRequest wrong_name = get("/server/config/region");
  wrong_name.url = "https://127.0.0.2:" + std::to_string(service_->port()) + "/";
  auto mismatch = trusting->send(wrong_name);
  ASSERT_FALSE(mismatch.has_value());
}

TEST(ExtraCaFile, SaysWhatIsWrong) {
  testing::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is used.
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  const auto not_pem = write("not.pem", "hello\n");
  // Has the PEM markers but no certificate between them, so finding the markers is not enough: it
  // must be reported like the plain text file.
  const auto broken = write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  struct Case {
    std::filesystem::path path;
    const char* says;
  };
  const Case cases[] = {
      {dir.path() / "missing.pem", "does not exist"},
      {dir.path(), "not a regular file"},
      {not_pem, "no PEM certificate"},
      {broken, "no PEM certificate"},
  };
  for (const Case& c : cases) {
    auto checked = check_extra_ca_file(c.path);
    ASSERT_FALSE(checked.has_value()) << c.path;
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << checked.error();
    // Setting the trust must refuse the same files as the check does.
    EXPECT_FALSE(set_extra_trust(c.path).has_value());
  }
}

TEST(ServiceClients, BuildTheirProfiles) {
  auto sign_in = auth_http_client();
  auto logout = logout_http_client();
  auto region = build_http_client();
  ASSERT_TRUE(sign_in && logout && region);
  auto same = [](const ClientProfile& a, const ClientProfile& b) {
    return a.connect_timeout == b.connect_timeout && a.total_timeout == b.total_timeout &&
           a.max_redirects == b.max_redirects && a.body_cap == b.body_cap;
  };
  EXPECT_TRUE(same(sign_in->profile(), kSignInProfile));
  EXPECT_TRUE(same(logout->profile(), kLogoutProfile));
  EXPECT_TRUE(same(region->profile(), kRegionProfile));
  // The comparisons above use the profile constants themselves and would still pass if a constant
  // changed; these lines pin the actual numbers.
  EXPECT_EQ(kSignInProfile.connect_timeout, 10s);
  EXPECT_EQ(kSignInProfile.total_timeout, 30s);
  EXPECT_EQ(kLogoutProfile.connect_timeout, 3s);
  EXPECT_EQ(kLogoutProfile.total_timeout, 5s);
  EXPECT_EQ(kRegionProfile.connect_timeout, std::nullopt);
  EXPECT_EQ(kRegionProfile.total_timeout, 3s);
  // The policy is unset in this process: the system proxy applies.
  EXPECT_FALSE(sign_in->ignores_system_proxy());
}

}  // namespace
}  // namespace folivox::network
