// The program with its own front end against the fake service: the page
// asks the shell for a guest session, then calls the service itself with
// the request context's headers and no cookie or authorization.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smoke_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#ifdef FOLIVOX_APP_PROGRAM

struct ServiceRun {
  std::string failure;
  std::vector<Json> log;
  Json requests = Json::array();
  std::string output;
};

bool has(const std::vector<Json>& log, const std::string& event, const std::function<bool(const Json&)>& also) {
  return std::any_of(log.begin(), log.end(), [&](const Json& e) {
    return e.value("source", "") == "frontend" && e.value("event", "") == event && also(e);
  });
}

bool guest_ensured(const Json& e) { return e["metadata"].value("status", "") == "succeeded"; }
bool summary_applied(const Json& e) { return e["metadata"].value("stage", "") == "auth.apply_summary"; }

const ServiceRun& service_run() {
  static std::optional<ServiceRun> run;
  if (run) return *run;
  run.emplace();
  ServiceRun& r = *run;
  auto service = testing::FakeService::start();
  if (!service) {
    r.failure = "fake service: " + service.error();
    return r;
  }
  auto screen = Screen::open();
  if (!screen) {
    r.failure = "no X display";
    return r;
  }
  testing::TempDir dir;
  const fs::path logs = make_program_tree(dir.path());
  auto env = program_env(dir.path());
  use_fake_service(env, *service);
  const fs::path output = dir.path() / "app.out";
  Process app = spawn({FOLIVOX_APP_PROGRAM}, env, dir.path(), output);
  if (app.pid() <= 0) {
    r.failure = "the program did not start";
    return r;
  }
  auto configs_fetched = [&] {
    auto log = service->requests();
    if (!log) return false;
    return std::any_of(log->begin(), log->end(), [](const Json& q) {
      return q.value("method", "") == "GET" && q.value("path", "").starts_with("/api/configs");
    });
  };
  auto deadline = std::chrono::steady_clock::now() + kStart;
  while (std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    auto log = read_log_dir(logs);
    if (configs_fetched() && has(log, "auth.ensure_desktop_guest", guest_ensured) &&
        has(log, "app.startup.frontend_step_completed", summary_applied)) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ::kill(app.pid(), SIGTERM);
  (void)app.wait(kStart);
  r.log = read_log_dir(logs);
  if (auto requests = service->requests()) r.requests = *requests;
  r.output = output_tail(output);
  return r;
}

std::optional<Json> configs_request(const Json& requests) {
  for (const Json& q : requests) {
    if (q.value("method", "") == "GET" && q.value("path", "") == "/api/configs") return q;
  }
  return std::nullopt;
}

std::optional<std::string> header(const Json& request, std::string name) {
  for (const Json& pair : request["rawHeaders"]) {
    std::string key = pair[0].get<std::string>();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

TEST(AppService, TheFrontEndSignsInAsAGuestThroughTheShell) {
  const ServiceRun& run = service_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(has(run.log, "auth.ensure_desktop_guest", guest_ensured)) << run.output;
  EXPECT_TRUE(has(run.log, "app.startup.frontend_step_completed", summary_applied)) << run.output;
}

TEST(AppService, ThePageCallsTheServiceWithTheRequestContextsHeaders) {
  const ServiceRun& run = service_run();
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  auto request = configs_request(run.requests);
  std::string frontend;
  for (const Json& e : run.log) {
    if (e.value("source", "") == "frontend" && e.value("level", "") != "info") frontend += e.dump() + "\n";
  }
  ASSERT_TRUE(request) << frontend << run.output;
  EXPECT_TRUE(header(*request, "x-g-token").value_or("").size() > 0);
  EXPECT_EQ(header(*request, "x-app-name"), "dorezoriz");
  EXPECT_TRUE(header(*request, "x-folivox-profile"));
  EXPECT_TRUE(header(*request, "x-folivox-generation"));
  EXPECT_FALSE(header(*request, "cookie"));
  EXPECT_FALSE(header(*request, "authorization"));
}

#endif  // FOLIVOX_APP_PROGRAM

}  // namespace
}  // namespace folivox::window_tests
