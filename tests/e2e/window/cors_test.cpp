// Real-window test of the web view's CORS allow-list against the fake
// service with its CORS answers for the app origin switched off: the page
// fetches, with a header that needs a preflight, from a speech endpoint's
// https origin (on the list, with a port) and from the service's other host
// name (not on the list). One run of the fixture host in the "cors" mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "smoke_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

constexpr auto kRun = 120s;

struct CorsRun {
  testing::TempDir dir;
  std::optional<testing::FakeService> service;
  std::string failure;
  std::vector<Json> fetches;  // the page's reports, in its order
  Json requests = Json::array();
  std::string output;

  std::string listed() const { return "https://localhost:" + std::to_string(service->port()) + "/api/configs?from=speech"; }
  std::string unlisted() const {
    return "https://127.0.0.1:" + std::to_string(service->port()) + "/api/configs?from=unlisted";
  }
};

// One run of the fixture host in the "cors" mode; `setup` names the page's
// fetches and adds settings to the host's environment.
void run_cors(CorsRun& r, const std::function<void(CorsRun&, std::map<std::string, std::string>&)>& setup) {
  auto service = testing::FakeService::start();
  if (!service) {
    r.failure = "fake service: " + service.error();
    return;
  }
  r.service.emplace(std::move(*service));
  if (auto off = r.service->request("POST", "/__fake/cors", R"({"appOrigin":false})"); !off || off->status != 200) {
    r.failure = "cors switch: " + (off ? off->body : off.error());
    return;
  }
  auto screen = Screen::open();
  if (!screen) {
    r.failure = "no X display";
    return;
  }
  const fs::path root = r.dir.path();
  make_program_tree(root);
  const fs::path log = root / "host.jsonl";
  const fs::path output = root / "host.out";
  auto env = program_env(root);
  env.erase("FOLIVOX_BACKEND");
  env["FOLIVOX_FIXTURE_LOG"] = log.string();
  env["FOLIVOX_FIXTURE_MODE"] = "cors";
  env["FOLIVOX_FIXTURE_STATE"] = (root / "state").string();
  env["FOLIVOX_FIXTURE_IDENTIFIER"] = "com.corvelle.reader.cors";
  setup(r, env);
  env["FOLIVOX_FIXTURE_TRUSTED_CERT"] = (r.service->ca_file().parent_path() / "server.pem").string();
  env["FOLIVOX_FIXTURE_TRUSTED_HOSTS"] = "localhost 127.0.0.1";
  Process host = spawn({FOLIVOX_WINDOW_HOST}, env, root, output);
  if (!wait_entry(log, step_is("cors_done"), kRun, &host)) r.failure = "the page never finished its fetches";
  for (const auto& entry : read_log(log)) {
    if (entry.value("step", "") == "cors_fetch") r.fetches.push_back(entry);
  }
  r.requests = r.service->requests().value_or(Json::array());
  host.terminate();
  (void)host.wait(kStart);
  r.output = output_tail(output);
}

CorsRun& cors_run() {
  static std::optional<CorsRun> run;
  if (run) return *run;
  run_cors(run.emplace(), [](CorsRun& r, std::map<std::string, std::string>& env) {
    env["FOLIVOX_FIXTURE_SPEECH_ENDPOINT"] = "wss://localhost:" + std::to_string(r.service->port()) + "/tts/ws";
    env["FOLIVOX_FIXTURE_FETCHES"] = r.listed() + " " + r.unlisted();
  });
  return *run;
}

// The methods of the requests that asked for `from`.
std::vector<std::string> requests_from(const Json& requests, std::string_view from) {
  std::vector<std::string> out;
  for (const Json& q : requests) {
    if (q["query"].value("from", "") == from) out.push_back(q.value("method", ""));
  }
  return out;
}

TEST(RealWindowCors, AnAllowListedSpeechOriginWithAPortIsReachedWithoutAPreflight) {
  CorsRun& run = cors_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  ASSERT_EQ(run.fetches.size(), 2u) << run.output;
  const Json& listed = run.fetches[0];
  EXPECT_EQ(listed["detail"]["url"], run.listed());
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["detail"]["answer"].value("status", 0), 200) << listed.dump();
  EXPECT_EQ(requests_from(run.requests, "speech"), (std::vector<std::string>{"GET"}));
}

TEST(RealWindowCors, AnOriginOffTheListIsRefusedAtItsPreflight) {
  CorsRun& run = cors_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  ASSERT_EQ(run.fetches.size(), 2u) << run.output;
  const Json& unlisted = run.fetches[1];
  EXPECT_EQ(unlisted["detail"]["url"], run.unlisted());
  EXPECT_EQ(unlisted["ok"], false) << unlisted.dump();
  // The preflight reached the service, so its certificate was trusted; the
  // request itself never went out.
  EXPECT_EQ(requests_from(run.requests, "unlisted"), (std::vector<std::string>{"OPTIONS"}));
}

}  // namespace
}  // namespace folivox::window_tests

namespace folivox::window_tests {
namespace {

// The reader's static-file host and web-font origin, each with a port, set
// through the program's settings: the page reaches both.
TEST(RealWindowCors, TheStaticHostAndTheWebFontOriginOfTheSettingsAreOnTheList) {
  CorsRun run;
  const auto origin = [&](const char* host) { return std::string("https://") + host + ":" + std::to_string(run.service->port()); };
  run_cors(run, [&](CorsRun& r, std::map<std::string, std::string>& env) {
    env["FOLIVOX_STATIC_HOST"] = origin("localhost");
    env["FOLIVOX_WEB_FONT_ORIGINS"] = origin("127.0.0.1");
    env["FOLIVOX_FIXTURE_FETCHES"] = origin("localhost") + "/api/configs?from=static " + origin("127.0.0.1") + "/api/configs?from=webfont";
    (void)r;
  });
  ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.output;
  ASSERT_EQ(run.fetches.size(), 2u) << run.output;
  for (const Json& fetch : run.fetches) EXPECT_EQ(fetch["ok"], true) << fetch.dump();
  EXPECT_EQ(requests_from(run.requests, "static"), (std::vector<std::string>{"GET"}));
  EXPECT_EQ(requests_from(run.requests, "webfont"), (std::vector<std::string>{"GET"}));
}

}  // namespace
}  // namespace folivox::window_tests
