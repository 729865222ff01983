// The sign-in service client against the fake service: what goes on the
// wire, how every kind of reply maps, and what reaches the log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "auth/auth.h"
#include "base/text.h"
#include "network/network.h"
#include "storage/storage.h"
#include "support/fake_service_suite.h"
#include "support/log_capture.h"

namespace folivox::auth {
namespace {

using commands::NativeError;
using nlohmann::json;

// One day in milliseconds, the unit of now_ and of the expiry values in the replies, so now_ +
// kDay is an expiry 86,400,000 ms ahead.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Computes HMAC-SHA256 of text under key and writes it as lower-case hex. signed_form() uses it to
// build the guest sign on its own, so the sign in the tests does not depend on the client's code.
std::string hex_hmac(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // HMAC stores the real digest length in size, 32 bytes for SHA-256, so the loop below reads just
  // the filled part of the larger buffer and yields 64 characters.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: a byte 0x4F gives '4' and then 'f'.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// Turns a verifier into its S256 challenge: SHA-256 of the text, then Base64 in the URL alphabet
// without padding. The sign-in test sends this first and the plain verifier later, so the fake can
// match the two.
std::string s256_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // 32 digest bytes encode to 44 characters plus a closing NUL that EVP_EncodeBlock also writes,
  // so the buffer needs at least 45 bytes.
  unsigned char encoded[64] = {};
  // The returned length leaves out the NUL, so the string built from it holds just the 44 encoded
  // characters.
  const int size = EVP_EncodeBlock(encoded, digest, sizeof digest);
  std::string out(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  // Cuts the trailing padding. A 32-byte digest always leaves one '=', so 44 characters become 43.
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}

// Client factory with both limits at 500 ms, handed to HttpAuthApi by the silent-service test so
// that it fails in about half a second and does not wait out the default limits.
std::expected<network::HttpClient, NativeError> quick_client() {
  auto client = network::HttpClient::build(
      network::ClientProfile{std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
  // The factory must report failure as a NativeError, so a failed build is replaced by a test
  // error here.
  if (!client) return std::unexpected(commands::native_error("TEST_CLIENT", "no client"));
  return std::move(*client);
}

// The error a case expects.
struct Expected {
  std::string code;
  std::string message;
  bool retryable = false;
};

// One canned reply and what the client must make of it. The content type comes last because it has
// a default, which lets JSON rows leave it out.
struct ReplyCase {
  std::string label;
  int status;
  std::string body;
  std::optional<Expected> expected;  // none: the record
  std::string type = "application/json";
};

// Fixture that sets a canned reply with answer(), calls the client, and then reads back both what
// the fake recorded and what the log queue holds. The suite shares one fake service and one
// logger, so SetUp() clears both before each test; otherwise counts of requests and log lines
// would include those of an earlier test. Configuration, headers and clock are members, so a test
// changes them before the call that should see them.
class HttpAuthApiTest : public testing::FakeServiceSuite<HttpAuthApiTest> {
 protected:
  // Hides the base's static function of the same name, so it has to call that one itself or the
  // shared service would not be set up.
  static void SetUpTestSuite() {
    FakeServiceSuite::SetUpTestSuite();
    testing::install_queue_logger();
  }
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a fake
    // still holding old rules or requests.
    ASSERT_TRUE(service().reset().has_value());
    (void)testing::take_log_entries();
    config_.api_base = service().base_url();
    config_.market = "cn";
    config_.client_id = std::string(kClientId);
    config_.redirect_uri = std::string(kRedirectUri);
    // The fake's own origin lets its sign-in page through; the second entry is there for the row
    // that expects another listed origin to be accepted.
    config_.allowed_origins = {service().base_url(), "https://web.example.test"};
    // The same key that the fake checks signs with, so a form from
    // signed_form(service().guest_key()) passes its check.
    config_.guest_signing_key = service().guest_key();
  }

  // Builds the login form for the current now_, so a test that moves the clock must do so before
  // calling this. The key is a parameter so that a test can make a well-formed sign with the wrong
  // key.
  GuestLoginForm signed_form(const std::string& key) const {
    GuestLoginForm form{std::to_string(now_), "nonce-4f2a", ""};
    // The signed text is user agent, device id, timestamp and nonce joined without separators, in
    // this order. The first two must come from the same headers_ that go out with the request, or
    // the fake computes another sign.
    form.sign = hex_hmac(key, headers_.user_agent + headers_.device_id + form.timestamp + form.nonce_str);
    return form;
  }

  // Every request to `path` answers `status` with `body` as written.
  void answer(const std::string& path, int status, const std::string& body, const std::string& type = "application/json") {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so the
    // extra braces around the rule are what keep "rules" an array holding one rule.
    ASSERT_TRUE(service()
                    .set_scenario({{"rules",
                                     {{{"method", "POST"},
                                       {"path", path},
                                       {"status", status},
                                       {"headers", {{"content-type", type}}},
                                       {"body", body}}}}})
                    .has_value());
  }

  // Requests the fake has recorded since SetUp() reset it, in order of arrival. If the log can't
  // be read, the test is marked failed and an empty array comes back, so a later check for
  // "nothing sent" can't hide that failure.
  json requests() const {
    auto log = service().requests();
    EXPECT_TRUE(log.has_value());
    return log ? *log : json::array();
  }

  // Compares code, message and retry flag, since callers get all three. The label names the table
  // row in the output, as many rows share these same lines.
  static void expect_error(const std::optional<NativeError>& error, const Expected& expected, const std::string& label) {
    // Returns from this helper alone and so keeps the lines below from reading an empty optional;
    // the calling test or loop goes on with its next case.
    ASSERT_TRUE(error.has_value()) << label << ": succeeded";
    EXPECT_EQ(error->code, expected.code) << label;
    EXPECT_EQ(error->message, expected.message) << label;
    EXPECT_EQ(error->retryable, expected.retryable) << label;
  }

  // Answers each case's reply on `path` and checks what call() makes of it.
  template <typename Call>
  void check_replies(const std::string& path, const std::vector<ReplyCase>& cases, Call call) {
    for (const auto& c : cases) {
      // The rule has to be in place before call() sends its request, so it is set anew for each
      // row.
      answer(path, c.status, c.body, c.type);
      auto result = call();
      if (c.expected) {
        expect_error(error_of(result), *c.expected, c.label);
      } else {
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().message;
      }
    }
  }

  // Reduces any operation's result to its error, whatever record type it carries, so that
  // expect_error() needs just one form.
  template <typename T>
  static std::optional<NativeError> error_of(const std::expected<T, NativeError>& result) {
    // A success becomes an empty optional, which expect_error() reports as "succeeded".
    if (result) return std::nullopt;
    return result.error();
  }

  // The time the client sees, in milliseconds. It is fixed so that rows can test an expiry to the
  // millisecond, for example now_ against now_ + 1.
  std::int64_t now_ = 1'800'000'000'000;
  AuthConfig config_;
  // Both the calls and signed_form() use these headers, and the expected header names and values
  // are derived from them too.
  network::ClientHeaders headers_ = network::build_client_headers(
      "device-5d1c", "CN", network::HeaderSources{"de_DE.UTF-8", "Europe/Berlin", std::nullopt, std::nullopt, "10.0.19045"});
  // The clock reads now_ through this at the time of each call, so a change to now_ takes effect
  // without building a new client.
  HttpAuthApi api_{[this]() -> std::expected<std::int64_t, NativeError> { return now_; }};
};


// A loopback port that nothing listens on any more.
int unused_port() {
  // Gets a port number from the system by binding to it and then closing the socket without ever
  // listening. Returns 0 on any failure, which the caller must rule out before using the number.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // Zeroing leaves sin_port at 0, which asks the system to pick a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // bind() must come first, because the chosen port number exists only after it; getsockname()
  // then writes it into the same address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // The port is stored in network byte order and has to be converted before it can be printed
    // into a URL.
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Lists a recorded request's header names as they arrived, with spelling, order and repeats kept,
// so comparing with expected_names() also catches an extra, missing or doubled header.
std::vector<std::string> header_names(const json& request) {
  std::vector<std::string> names;
  for (const auto& pair : request["rawHeaders"]) {
    const std::string name = pair[0];
    // These two belong to the HTTP transport and not to the list that expected_names() builds, so
    // they are left out whatever their case.
    if (!base::ascii_iequal(name, "Host") && !base::ascii_iequal(name, "Content-Length")) names.push_back(name);
  }
  return names;
}

// The names a request should carry: the client headers in the order the network module gives them,
// then those special to the operation.
std::vector<std::string> expected_names(const network::ClientHeaders& headers, std::vector<std::string> tail) {
  std::vector<std::string> names;
  for (const auto& header : network::client_header_pairs(headers)) names.push_back(header.name);
  names.insert(names.end(), tail.begin(), tail.end());
  return names;
}

// Fetches the value of every token the fake lists on its control route, for the search through the
// log lines.
std::vector<std::string> token_values(const testing::FakeService& service) {
  auto reply = service.request("GET", "/__fake/tokens");
  EXPECT_TRUE(reply && reply->status == 200);
  std::vector<std::string> values;
  // The check above does not stop the function, so this return keeps the parse below from reading
  // a reply that isn't there.
  if (!reply) return values;
  for (const auto& token : json::parse(reply->body)) values.push_back(token["value"]);
  return values;
}

// The whole sign-in course against the fake's own routes: the tokens it
// issues, its rotation and its checks of sign and proof.
TEST_F(HttpAuthApiTest, AFullSignInRunsAgainstTheFakeAndLogsNoToken) {
  now_ = storage::now_millis().value();  // the fake's expiries are real times
  HttpAuthApi& api = api_;
  // Taken after now_ was moved to the real time, as the form's timestamp is printed from now_.
  const GuestLoginForm form = signed_form(service().guest_key());
  auto guest = api.login_guest(config_, headers_, form);
  ASSERT_TRUE(guest.has_value()) << guest.error().code;

  auto renewed = api.refresh_guest(config_, headers_, guest->guest_refresh_token);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().code;
  EXPECT_NE(renewed->guest_token, guest->guest_token);
  // Sends the first refresh token again after it was traded in: rotation must have made it
  // useless, and the client must ask for a new guest login and not for a retry.
  expect_error(error_of(api.refresh_guest(config_, headers_, guest->guest_refresh_token)),
               {"GUEST_REAUTH_REQUIRED", "The guest session is no longer valid.", false}, "used guest refresh token");

  const std::string verifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFG";
  auto request =
      api.create_authorization(config_, headers_, "state-77", s256_challenge(verifier), renewed->guest_token);
  ASSERT_TRUE(request.has_value()) << request.error().code;
  // The slash matters: without it, a base ending in port 443 would also match a URL on port 4430.
  EXPECT_TRUE(request->authorization_url.starts_with(service().base_url() + "/"));

  // The fake's sign-in page hands the code to the redirect URI.
  auto page = service().request("GET", request->authorization_url.substr(service().base_url().size()));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 302);
  std::string code;
  // Reads the code from the fake's control route, standing in for the desktop app that would
  // receive it through the redirect.
  auto tokens = service().request("GET", "/__fake/tokens");
  ASSERT_TRUE(tokens.has_value());
  for (const auto& token : json::parse(tokens->body)) {
    if (token["kind"] == "authorizationCode") code = token["value"];
  }
  ASSERT_FALSE(code.empty());

  // The wrong verifier is tried first and the same code is then exchanged with the right one, so
  // this also shows that a failed proof does not use up the code.
  expect_error(error_of(api.exchange(config_, headers_, code, "another-verifier", renewed->guest_token)),
               {"AUTH_PKCE_FAILED", "The desktop authorization proof was rejected.", false}, "wrong verifier");
  auto account = api.exchange(config_, headers_, code, verifier, renewed->guest_token);
  ASSERT_TRUE(account.has_value()) << account.error().code << " " << account.error().message;
  // The exchange sent a guest token, so a finished migration is the status the client has to see.
  EXPECT_EQ(account->guest_migration_status, "COMPLETED");

  auto rotated = api.refresh_user(config_, headers_, account->refresh_token);
  ASSERT_TRUE(rotated.has_value()) << rotated.error().code;
  expect_error(error_of(api.refresh_user(config_, headers_, account->refresh_token)),
               {"AUTH_REAUTH_REQUIRED", "The desktop session is no longer valid.", false}, "reused refresh token");
  EXPECT_TRUE(api.logout(config_, headers_, rotated->user_token).has_value());

  const json log = requests();
  // The expected requests in order. Paths that appear twice are a good call and its refused
  // partner: entries 1 and 2 are the guest refresh and its replay, 5 and 6 the wrong and right
  // verifier, 7 and 8 the user refresh and its replay.
  const std::vector<std::pair<std::string, std::vector<std::string>>> sent = {
      {"/api/guests/login", expected_names(headers_, {"Content-Type"})},
      {"/api/guests/tokens", expected_names(headers_, {"x-g-refresh-token"})},
      {"/api/guests/tokens", expected_names(headers_, {"x-g-refresh-token"})},
      {"/api/users/pc-auth/requests", expected_names(headers_, {"x-g-token", "Content-Type"})},
      {"/pc-auth/authorize", {}},
      {"/api/users/pc-auth/tokens", expected_names(headers_, {"x-g-token", "Content-Type"})},
      {"/api/users/pc-auth/tokens", expected_names(headers_, {"x-g-token", "Content-Type"})},
      {"/api/users/tokens", expected_names(headers_, {"x-refresh-token"})},
      {"/api/users/tokens", expected_names(headers_, {"x-refresh-token"})},
      {"/api/users/logout", expected_names(headers_, {"x-token"})},
  };
  // Must be fatal, since the loop and the checks after it index log by position.
  ASSERT_EQ(log.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(log[i]["path"], sent[i].first) << i;
    // This one is the test's own page request, not the client's, so it has no client headers to
    // compare.
    if (sent[i].first == "/pc-auth/authorize") continue;
    EXPECT_EQ(log[i]["method"], "POST") << i;
    EXPECT_EQ(header_names(log[i]), sent[i].second) << i;
    for (const auto& header : network::client_header_pairs(headers_)) {
      EXPECT_EQ(log[i]["headers"][header.name], header.value) << i << " " << header.name;
    }
  }
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The values hold only digits, letters and hyphens, so the form body shows them unescaped and
  // can be compared as plain text.
  EXPECT_EQ(log[0]["body"], "timestamp=" + form.timestamp + "&nonceStr=" + form.nonce_str + "&sign=" + form.sign);
  EXPECT_EQ(log[1]["headers"]["x-g-refresh-token"], guest->guest_refresh_token);
  EXPECT_EQ(log[3]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[3]["headers"]["x-g-token"], renewed->guest_token);
  // nlohmann::json sorts object keys, so dump() gives compact text in alphabetical order and the
  // body is compared byte for byte. Client id and redirect URI are written out, so a change to the
  // constants behind config_ shows up here.
  EXPECT_EQ(log[3]["body"], json({{"clientId", "quillo-pc"},
                                   {"codeChallenge", s256_challenge(verifier)},
                                   {"codeChallengeMethod", "S256"},
                                   {"redirectUri", "folivox://auth/callback"},
                                   {"state", "state-77"}})
                                .dump());
  EXPECT_EQ(log[6]["body"], "{\"authorizationCode\":\"" + code + "\",\"clientId\":\"quillo-pc\",\"codeVerifier\":\"" +
                                verifier + "\",\"grantType\":\"authorization_code\",\"redirectUri\":\"folivox://auth/callback\"}");
  // A refresh carries its token in a header alone; the body stays empty.
  EXPECT_EQ(log[7]["body"], "");
  EXPECT_EQ(log[9]["headers"]["x-token"], rotated->user_token);

  const auto lines = testing::take_log_entries();
  // Without any lines the search below would pass without having checked anything.
  ASSERT_FALSE(lines.empty());
  const auto issued = token_values(service());
  // The course yields nine values: two from the guest login, two from its refresh, the
  // authorization code, two from the exchange and two from the user refresh. A shorter list would
  // mean that some go unsearched.
  ASSERT_GE(issued.size(), 9u);
  for (const auto& line : lines) {
    // Searching the whole serialized line covers every field, nested metadata included.
    const std::string text = line.dump();
    for (const auto& token : issued) EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find(verifier), std::string::npos) << text;
    EXPECT_EQ(text.find(form.sign), std::string::npos) << text;
  }
}

// A key of blanks counts as no key and must stop the login before anything is sent. With the real
// key back in place, a sign of the right shape but made with another key is refused by the fake
// and maps to the general rejection.
TEST_F(HttpAuthApiTest, GuestLoginSendsNothingWithoutASigningKeyAndAWrongSignIsRefused) {
  config_.guest_signing_key = "  ";
  // The form is signed correctly, so the blank key in the configuration is the only reason for the
  // error.
  expect_error(error_of(api_.login_guest(config_, headers_, signed_form(service().guest_key()))),
               {"GUEST_AUTH_UNAVAILABLE", "Desktop guest authentication is not configured.", false}, "blank key");
  EXPECT_TRUE(requests().empty());

  config_.guest_signing_key = service().guest_key();
  expect_error(error_of(api_.login_guest(config_, headers_, signed_form(std::string(64, 'a')))),
               {"AUTH_CODE_REJECTED", "The desktop authorization response was rejected.", false}, "wrong sign");
}

TEST_F(HttpAuthApiTest, AnUnusableConfigurationSendsNothing) {
  // Same host and port as the fake with only the scheme changed, so a request sent in spite of the
  // bad base could still reach it; the empty request log at the end shows that none was recorded.
  config_.api_base = "http://127.0.0.1:" + std::to_string(service().port());
  expect_error(error_of(api_.refresh_user(config_, headers_, "r")),
               {"AUTH_UNAVAILABLE", "Desktop sign-in configuration is unavailable.", false}, "plain http base");
  expect_error(error_of(api_.logout(config_, headers_, "t")),
               {"AUTH_UNAVAILABLE", "Desktop sign-in configuration is unavailable.", false}, "logout");
  EXPECT_TRUE(requests().empty());
}

// Builds just the "data" value as text. The callers write the envelope around it by hand, which
// lets them form bodies that a JSON library would not produce.
std::string guest_data(std::int64_t expire, const std::string& token = "g-token") {
  return json({{"guestToken", token}, {"guestRefreshToken", "g-refresh"}, {"guestTokenExpire", expire}}).dump();
}

const Expected kNetwork{"AUTH_NETWORK_FAILED", "The authorization service could not be reached.", true};
// The rejections of enveloped replies share one code and differ in the message: "was rejected"
// becomes "The desktop authorization response was rejected."
Expected response(const std::string& detail) {
  return {"AUTH_CODE_REJECTED", "The desktop authorization response " + detail + ".", false};
}
// Works on a copy, so the same expectation can be used for final and for temporary statuses.
Expected retryable(Expected expected) {
  expected.retryable = true;
  return expected;
}

// Replies no service should send, shared by the operations whose answer is
// an enveloped record: none of them may crash or slip through.
std::vector<ReplyCase> malformed_replies(const std::string& valid_data) {
  // valid_data must be acceptable to the operation, since one row succeeds with it. The rows also
  // fix the order of checks: code 7 with a badly shaped data is "rejected", so the code is judged
  // before the data. The padded 2 MiB body is valid JSON and would otherwise end as "had no data",
  // so "invalid JSON" shows that its size stopped it. The success code is the integer 0 or the
  // text "0"; 0.0, false and "00" are not.
  return {
      {"not JSON", 200, "<html>hello</html>", response("was invalid JSON"), "text/html"},
      {"trailing text", 200, "{\"code\":0,\"data\":" + valid_data + "} trailing", response("was invalid JSON")},
      {"empty body", 200, "", response("was invalid JSON")},
      {"code \"00\"", 200, "{\"code\":\"00\",\"data\":" + valid_data + "}", response("was rejected")},
      {"code false", 200, "{\"code\":false,\"data\":" + valid_data + "}", response("was rejected")},
      {"code 0.0", 200, "{\"code\":0.0,\"data\":" + valid_data + "}", response("was rejected")},
      {"code null", 200, "{\"code\":null,\"data\":" + valid_data + "}", response("was rejected")},
      {"failure code before a bad shape", 200, "{\"code\":7,\"data\":[1]}", response("was rejected")},
      {"no code", 200, "{\"data\":" + valid_data + "}", response("had invalid fields")},
      {"not an object", 200, "[0]", response("had invalid fields")},
      {"data of the wrong type", 200, "{\"code\":0,\"data\":\"x\"}", response("had invalid fields")},
      {"no data", 200, "{\"code\":0}", response("had no data")},
      {"data null", 200, "{\"code\":0,\"data\":null}", response("had no data")},
      {"text code \"0\" succeeds", 200, "{\"code\":\"0\",\"data\":" + valid_data + "}", std::nullopt},
      {"2 MiB body", 200, "{\"code\":0,\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", response("was invalid JSON")},
      {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']'), response("was invalid JSON")},
      // Answered, so not unreachable; a busy or failing service may be asked again.
      {"service busy", 429, "{\"code\":429}", retryable(response("was rejected"))},
      {"internal error", 500, "{\"code\":500}", retryable(response("was rejected"))},
      {"gateway down", 503, "<html>503</html>", retryable(response("was rejected")), "text/html"},
      {"refused", 400, "{\"code\":100001}", response("was rejected")},
      {"refused with success code", 403, "{\"code\":0,\"data\":" + valid_data + "}", response("was rejected")},
  };
}

TEST_F(HttpAuthApiTest, GuestLoginReplies) {
  const std::int64_t later = now_ + kDay;
  auto cases = malformed_replies(guest_data(later));
  // The expiry must be a JSON integer, so 1e3 is refused for its form before its value counts. It
  // must also lie after the clock: an expiry equal to now_ is rejected and now_ + 1 is accepted.
  cases.insert(cases.end(), {
      {"expire as text", 200, "{\"code\":0,\"data\":" + json({{"guestToken", "g"}, {"guestRefreshToken", "r"}, {"guestTokenExpire", std::to_string(later)}}).dump() + "}", response("had invalid fields")},
      {"expire 1e3", 200, "{\"code\":0,\"data\":{\"guestToken\":\"g\",\"guestRefreshToken\":\"r\",\"guestTokenExpire\":1e3}}", response("had invalid fields")},
      {"blank token", 200, "{\"code\":0,\"data\":" + guest_data(later, " ") + "}", Expected{"GUEST_AUTH_REJECTED", "The desktop guest response was invalid.", false}},
      {"expired now", 200, "{\"code\":0,\"data\":" + guest_data(now_) + "}", Expected{"GUEST_AUTH_REJECTED", "The desktop guest response was invalid.", false}},
      {"valid", 200, "{\"code\":0,\"data\":" + guest_data(now_ + 1) + "}", std::nullopt},
  });
  check_replies("/api/guests/login", cases,
                [&] { return api_.login_guest(config_, headers_, signed_form(service().guest_key())); });
}

// The "data" value of an authorization reply; the id has a default because just one row needs a
// blank one.
std::string authorization_data(const std::string& url, std::int64_t expires, const std::string& id = "req-1") {
  return json({{"requestId", id}, {"authorizationUrl", url}, {"expiresAt", expires}}).dump();
}

TEST_F(HttpAuthApiTest, CreateAuthorizationReplies) {
  const std::string own = service().base_url() + "/pc-auth/authorize?requestId=req-1";
  const std::int64_t later = now_ + 600'000;
  const Expected unavailable{"AUTH_UNAVAILABLE", "Desktop sign-in configuration is unavailable.", false};
  const Expected invalid = response("was invalid");
  auto wrapped = [](const std::string& data) { return "{\"code\":0,\"data\":" + data + "}"; };
  auto cases = malformed_replies(authorization_data(own, later));
  // A URL that is not https or not on a listed origin is treated as a configuration problem, while
  // a blank id or an expiry equal to now_ makes the response itself invalid. The plain http row
  // points at the fake's own host and port, so the scheme alone decides.
  cases.insert(cases.end(), {
      {"plain http", 200, wrapped(authorization_data("http://127.0.0.1:" + std::to_string(service().port()) + "/a", later)), unavailable},
      {"foreign origin", 200, wrapped(authorization_data("https://evil.example.test/a", later)), unavailable},
      {"not a URL", 200, wrapped(authorization_data("::", later)), unavailable},
      {"allowed web origin", 200, wrapped(authorization_data("https://web.example.test/sign-in", later)), std::nullopt},
      {"blank request id", 200, wrapped(authorization_data(own, later, "")), invalid},
      {"expired", 200, wrapped(authorization_data(own, now_)), invalid},
      {"expiry as text", 200, wrapped(json({{"requestId", "r"}, {"authorizationUrl", own}, {"expiresAt", "1"}}).dump()), response("had invalid fields")},
  });
  // One row list serves all replies, and no guest token is passed, which the header check after it
  // relies on.
  check_replies("/api/users/pc-auth/requests", cases,
                [&] { return api_.create_authorization(config_, headers_, "s", "c", std::nullopt); });
  // No guest token: no x-g-token header.
  EXPECT_EQ(header_names(requests().back()), expected_names(headers_, {"Content-Type"}));
}

// The defaults form a record that is valid for an exchange without a guest token, so a row changes
// just the field it is about.
std::string account_data(std::int64_t expire, const std::string& migration = "NOT_REQUIRED",
                         const std::string& user_id = "user-1", std::optional<std::string> nickname = std::nullopt) {
  json data = {{"userToken", "u-token"}, {"refreshToken", "u-refresh"}, {"userTokenExpire", expire},
               {"userId", user_id}, {"guestMigrationStatus", migration}};
  // Left out entirely unless given, so the other rows also show that a record without a nickname
  // is accepted.
  if (nickname) data["nickname"] = *nickname;
  return data.dump();
}

TEST_F(HttpAuthApiTest, ExchangeReplies) {
  const std::int64_t later = now_ + kDay;
  const Expected token_invalid{"AUTH_CODE_REJECTED", "The desktop token response was invalid.", false};
  const Expected proof{"AUTH_PKCE_FAILED", "The desktop authorization proof was rejected.", false};
  const Expected code_rejected{"AUTH_CODE_REJECTED", "The desktop authorization code was rejected.", false};
  const Expected migration{"GUEST_MIGRATION_FAILED", "Guest data has not finished migrating.", true};
  auto wrapped = [](const std::string& data) { return "{\"code\":0,\"data\":" + data + "}"; };
  auto cases = malformed_replies(account_data(later));
  // Refused statuses read the body without an envelope.
  std::erase_if(cases, [](const ReplyCase& c) { return c.status != 200; });
  // On a refused status the proof code is searched for in the text: an underscore before it is
  // allowed, a letter is not. It wins over a temporary status, so a 503 with it is not retryable.
  // The lifetime must be at least 1000 ms and at most 366 days, both ends included. The smallest
  // 64-bit value checks that a difference from now_ is not allowed to overflow. Text limits are
  // 256 bytes, inclusive.
  cases.insert(cases.end(), {
      {"proof refused", 400, "{\"code\":\"PC_PKCE_VERIFY_FAILED\"}", proof},
      {"proof code inside text", 400, "{\"code\":\"E_AUTH_PKCE_FAILED\"}", proof},
      {"proof code glued to a letter", 400, "{\"code\":\"XPC_PKCE_VERIFY_FAILED\"}", code_rejected},
      {"proof code before a temporary status", 503, "{\"code\":\"AUTH_PKCE_FAILED\"}", proof},
      {"busy", 429, "{\"code\":1}", retryable(code_rejected)},
      {"down with HTML", 502, "<html></html>", retryable(code_rejected), "text/html"},
      {"code refused", 400, "{\"code\":\"AUTH_CODE_INVALID\"}", code_rejected},
      {"refused with HTML", 401, "<html></html>", code_rejected, "text/html"},
      {"refused, 2 MiB", 400, "{\"code\":\"AUTH_PKCE_FAILED\",\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", code_rejected},
      {"migration done, no guest sent", 200, wrapped(account_data(later, "COMPLETED")), migration},
      {"no migration status", 200, wrapped(json({{"userToken", "u"}, {"refreshToken", "r"}, {"userTokenExpire", later}, {"userId", "i"}}).dump()), migration},
      {"expires 367 days ahead", 200, wrapped(account_data(now_ + 367 * kDay)), token_invalid},
      {"expires 366 days ahead", 200, wrapped(account_data(now_ + 366 * kDay)), std::nullopt},
      {"expired", 200, wrapped(account_data(now_ - 1000)), token_invalid},
      {"under a second left", 200, wrapped(account_data(now_ + 999)), token_invalid},
      {"one second left", 200, wrapped(account_data(now_ + 1000)), std::nullopt},
      {"farthest past", 200, wrapped(account_data(std::numeric_limits<std::int64_t>::min())), token_invalid},
      {"blank user id", 200, wrapped(account_data(later, "NOT_REQUIRED", " ")), token_invalid},
      {"user id of 257 bytes", 200, wrapped(account_data(later, "NOT_REQUIRED", std::string(257, 'u'))), token_invalid},
      {"user id of 256 bytes", 200, wrapped(account_data(later, "NOT_REQUIRED", std::string(256, 'u'))), std::nullopt},
      {"nickname of 257 bytes", 200, wrapped(account_data(later, "NOT_REQUIRED", "u", std::string(257, 'n'))), token_invalid},
      {"empty user token", 200, wrapped(json({{"userToken", ""}, {"refreshToken", "r"}, {"userTokenExpire", later}, {"userId", "i"}, {"guestMigrationStatus", "NOT_REQUIRED"}}).dump()), token_invalid},
  });
  // No guest token is sent here, so NOT_REQUIRED is the status that passes, and COMPLETED or a
  // missing status is a migration error.
  check_replies("/api/users/pc-auth/tokens", cases,
                [&] { return api_.exchange(config_, headers_, "code-1", "verifier-1", std::nullopt); });

  // With a guest token sent, the rule turns round: NOT_REQUIRED, fine in the rows above, now fails
  // and COMPLETED passes.
  answer("/api/users/pc-auth/tokens", 200, wrapped(account_data(later, "NOT_REQUIRED")));
  expect_error(error_of(api_.exchange(config_, headers_, "code-1", "verifier-1", "guest-token")), migration,
               "guest sent, migration not required");
  answer("/api/users/pc-auth/tokens", 200, wrapped(account_data(later, "COMPLETED")));
  EXPECT_TRUE(api_.exchange(config_, headers_, "code-1", "verifier-1", "guest-token").has_value());
}

// One reply with two outcomes, because a code that ends a user session means nothing special to
// the guest refresh, and the other way round.
struct RenewalCase {
  std::string label;
  int status;
  std::string body;
  Expected user;
  Expected guest;
  std::string type = "application/json";
};

TEST_F(HttpAuthApiTest, RenewalReplies) {
  const std::string temporary = "The token refresh service is temporarily unavailable.";
  const std::string invalid = "The token refresh response was invalid.";
  const std::string refused = "The token refresh request was rejected.";
  const Expected user_reauth{"AUTH_REAUTH_REQUIRED", "The desktop session is no longer valid.", false};
  const Expected guest_reauth{"GUEST_REAUTH_REQUIRED", "The guest session is no longer valid.", false};
  const Expected user_failed{"AUTH_REFRESH_FAILED", temporary, true};
  const Expected guest_failed{"GUEST_REFRESH_FAILED", temporary, true};
  const Expected user_invalid{"AUTH_REFRESH_REJECTED", invalid, false};
  const Expected guest_invalid{"GUEST_REFRESH_REJECTED", invalid, false};
  const Expected user_refused{"AUTH_REFRESH_REJECTED", refused, false};
  const Expected guest_refused{"GUEST_REFRESH_REJECTED", refused, false};
  const std::string big = "{\"code\":0,\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  // The rows fix an order of checks. A session code for the operation comes first, even on a 503
  // or a 200; then a temporary status, whatever the body; then an unreadable body, so HTML on a
  // 401 is "invalid"; then any other refusal. A numeric code must stand alone: 1200001 and 2000010
  // do not count as 200001, but ERR_200001 does, and the search goes on past a false match to a
  // later code.
  const std::vector<RenewalCase> cases = {
      {"session code as number", 401, "{\"code\":200001}", user_reauth, guest_refused},
      {"session code as text", 401, "{\"code\":\"200001\"}", user_reauth, guest_refused},
      {"session code inside text", 401, "{\"code\":\"ERR_200001\"}", user_reauth, guest_refused},
      {"digit before the code", 401, "{\"code\":1200001}", user_refused, guest_refused},
      {"digit after the code", 401, "{\"code\":2000010}", user_refused, guest_refused},
      {"a later whole code", 401, "{\"code\":\"1200001 TOKEN_DEVICE_MISMATCH\"}", user_reauth, guest_refused},
      {"reuse", 401, "{\"code\":\"REFRESH_TOKEN_REUSED\"}", user_reauth, guest_refused},
      {"guest session code", 401, "{\"code\":200009}", user_refused, guest_reauth},
      {"guest code as text", 400, "{\"code\":\"INVALID_GUEST_REFRESH_TOKEN\"}", user_refused, guest_reauth},
      {"session code on a 200", 200, "{\"code\":200035}", user_reauth, guest_refused},
      {"session code beats a temporary status", 503, "{\"code\":200036}", user_reauth, guest_failed},
      {"HTML 503", 503, "<html><body>Service Unavailable</body></html>", user_failed, guest_failed, "text/html"},
      {"busy", 429, "{\"code\":42900}", user_failed, guest_failed},
      {"2 MiB at 500", 500, big, user_failed, guest_failed},
      {"2 MiB at 200", 200, big, user_invalid, guest_invalid},
      {"HTML 401", 401, "<html></html>", user_invalid, guest_invalid, "text/html"},
      {"cut-off JSON", 200, "{\"code\":0", user_invalid, guest_invalid},
      {"trailing text", 200, "{\"code\":0} x", user_invalid, guest_invalid},
      {"deep nesting", 200, std::string(100000, '['), user_invalid, guest_invalid},
      {"no code", 200, "{\"data\":null}", user_invalid, guest_invalid},
      {"data of the wrong shape", 200, "{\"code\":0,\"data\":{\"userToken\":1}}", user_invalid, guest_invalid},
      {"success without data", 200, "{\"code\":0}", user_invalid, guest_invalid},
      {"code \"00\"", 200, "{\"code\":\"00\"}", user_refused, guest_refused},
      {"code false", 200, "{\"code\":false}", user_refused, guest_refused},
      {"code 0.0", 200, "{\"code\":0.0}", user_refused, guest_refused},
      {"other refusal", 403, "{\"code\":1}", user_refused, guest_refused},
      {"success on a refused status", 400, "{\"code\":0}", user_refused, guest_refused},
  };
  // Each reply is played to both operations on their own paths, and the prefix in the label tells
  // which of the two failed.
  for (const auto& c : cases) {
    answer("/api/users/tokens", c.status, c.body, c.type);
    expect_error(error_of(api_.refresh_user(config_, headers_, "r")), c.user, "user: " + c.label);
    answer("/api/guests/tokens", c.status, c.body, c.type);
    expect_error(error_of(api_.refresh_guest(config_, headers_, "g")), c.guest, "guest: " + c.label);
  }

  // Records come back unchecked: an expiry long past is the caller's concern.
  answer("/api/users/tokens", 200,
         "{\"code\":\"0\",\"data\":" +
             json({{"userToken", "u"}, {"refreshToken", "r"}, {"userTokenExpire", 5}}).dump() + "}");
  auto user = api_.refresh_user(config_, headers_, "r");
  ASSERT_TRUE(user.has_value());
  // The value 5 lies far before now_, yet it comes back unchanged, unlike in a login or an
  // exchange, where an expired record is refused.
  EXPECT_EQ(user->user_token_expire, 5);
  answer("/api/guests/tokens", 200, "{\"code\":0,\"data\":" + guest_data(5) + "}");
  EXPECT_TRUE(api_.refresh_guest(config_, headers_, "g").has_value());
}

// Logout needs just a success status and a success code, so any data or none is accepted. Both
// failures share a code and are retryable; the message tells a refusal from an answer that could
// not be read.
TEST_F(HttpAuthApiTest, LogoutReplies) {
  const Expected not_revoked{"AUTH_LOGOUT_FAILED", "The server session could not be revoked.", true};
  const Expected invalid{"AUTH_LOGOUT_FAILED", "The server logout response was invalid.", true};
  const std::vector<ReplyCase> cases = {
      {"code as text", 200, "{\"code\":\"0\"}", std::nullopt},
      {"code with data", 200, "{\"code\":0,\"data\":{\"any\":[1]}}", std::nullopt},
      {"failure code", 200, "{\"code\":200001}", not_revoked},
      {"code \"00\"", 200, "{\"code\":\"00\"}", not_revoked},
      {"refused status", 401, "{\"code\":0}", not_revoked},
      {"HTML 503", 503, "<html></html>", not_revoked, "text/html"},
      {"not JSON", 200, "ok", invalid},
      {"no code", 200, "{}", invalid},
      {"2 MiB", 200, "{\"code\":0,\"pad\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}", invalid},
  };
  check_replies("/api/users/logout", cases, [&] { return api_.logout(config_, headers_, "t"); });
}

// A refused connection must map to the retryable network error for both operations, and the log
// must show it as something other than a timeout.
TEST_F(HttpAuthApiTest, NoServiceListeningIsARetryableNetworkFailure) {
  const int closed_port = unused_port();
  ASSERT_GT(closed_port, 0);
  // The https scheme is needed to get past the configuration check, which would otherwise stop the
  // call before it tries to connect.
  config_.api_base = "https://127.0.0.1:" + std::to_string(closed_port);
  (void)testing::take_log_entries();
  expect_error(error_of(api_.refresh_guest(config_, headers_, "g")), kNetwork, "refresh_guest");
  expect_error(error_of(api_.logout(config_, headers_, "t")), kNetwork, "logout");

  const auto completed = testing::take_log_entries("auth.http.completed");
  ASSERT_EQ(completed.size(), 1u);  // none for logout
  // A default json value is null: no reply came, so there is no status to log.
  EXPECT_EQ(completed[0]["metadata"]["httpStatus"], json());
  EXPECT_EQ(completed[0]["metadata"]["timeout"], false);
}

TEST_F(HttpAuthApiTest, ASilentServiceTimesOut) {
  // The rule takes the request and sends no reply, so the client's own time limit is what ends the
  // call.
  ASSERT_TRUE(service().set_scenario({{"rules", {{{"path", "/api/users/tokens"}, {"silent", true}}}}}).has_value());
  // A separate client, as the fixture's api_ keeps its default limits; it shares the same clock
  // through now_.
  HttpAuthApi api([this]() -> std::expected<std::int64_t, NativeError> { return now_; }, {quick_client, quick_client});
  // The caller gets the same error as for a refused connection; the timeout flag in the log is
  // what tells the two apart.
  expect_error(error_of(api.refresh_user(config_, headers_, "r")), kNetwork, "silent");

  const auto completed = testing::take_log_entries("auth.http.completed");
  ASSERT_EQ(completed.size(), 1u);
  const json& metadata = completed[0]["metadata"];
  EXPECT_EQ(metadata["status"], "failed");
  EXPECT_EQ(metadata["timeout"], true);
  EXPECT_EQ(metadata["httpStatus"], json());
  // Shows that the client really waited; the bound is below the 500 ms limit to leave room for
  // timer differences.
  EXPECT_GE(metadata["elapsedMs"].get<std::int64_t>(), 400);
}

// A failed refresh must log four lines in a fixed order under one flow id, without the token. A
// logout inside a running flow must then log two lines under that flow's id and leave its stage as
// it was.
TEST_F(HttpAuthApiTest, EachOperationLogsItsStageAndOutcome) {
  answer("/api/users/tokens", 401, "{\"code\":\"200001\"}");
  (void)api_.refresh_user(config_, headers_, "secret-refresh");
  auto lines = testing::take_log_entries();
  std::vector<std::string> events;
  for (const auto& line : lines) {
    events.push_back(line["event"]);
    EXPECT_EQ(line["module"], "auth");
    EXPECT_EQ(line["metadata"]["stage"], "http_refresh_user");
    // No flow is running yet, so the id can't be known in advance; comparing with the first line
    // shows that all lines share one.
    EXPECT_EQ(line["metadata"]["authFlowId"], lines[0]["metadata"]["authFlowId"]);
    EXPECT_EQ(line.dump().find("secret-refresh"), std::string::npos);
  }
  ASSERT_EQ(events, (std::vector<std::string>{"auth.stage", "auth.http.completed", "auth.http.parsed", "auth.stage"}));
  EXPECT_EQ(lines[0]["metadata"]["status"], "started");
  // A 401 counts as failed even though the exchange itself completed, so the status number is
  // logged and timeout stays false.
  EXPECT_EQ(lines[1]["metadata"]["status"], "failed");
  EXPECT_EQ(lines[1]["metadata"]["httpStatus"], 401);
  EXPECT_EQ(lines[1]["metadata"]["timeout"], false);
  EXPECT_TRUE(lines[1]["metadata"]["elapsedMs"].is_number_integer());
  EXPECT_EQ(lines[2]["metadata"]["status"], "failed");
  EXPECT_EQ(lines[2]["metadata"]["errorCode"], "AUTH_REAUTH_REQUIRED");
  EXPECT_EQ(lines[3]["metadata"]["status"], "failed");
  EXPECT_EQ(lines[3]["metadata"]["errorCode"], "AUTH_REAUTH_REQUIRED");
  EXPECT_EQ(lines[3]["metadata"]["retryable"], false);

  // A running flow keeps its id; the stage is put back afterwards.
  StageScope flow(AuthFlowContext{"flow-1", "guest_login"});
  answer("/api/users/logout", 200, "{\"code\":0}");
  ASSERT_TRUE(api_.logout(config_, headers_, "t").has_value());
  lines = testing::take_log_entries();
  // Just the start and the end of the stage: logout adds no line for the HTTP exchange or the
  // parsing.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line["event"], "auth.stage");
    EXPECT_EQ(line["metadata"]["authFlowId"], "flow-1");
    EXPECT_EQ(line["metadata"]["stage"], "http_logout");
  }
  EXPECT_EQ(lines[1]["metadata"]["status"], "succeeded");
  // Read while flow is still in scope: the logout has put back the stage it replaced with
  // http_logout.
  EXPECT_EQ(current_flow_context()->stage, "guest_login");
}

}  // namespace
}  // namespace folivox::auth
