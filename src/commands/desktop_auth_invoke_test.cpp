// start_desktop_auth through the folivox-invoke tool, a separate process with
// the real setup in temporary XDG directories, against the fake service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace {

TEST(InvokeDesktopAuth, AGuestStartsSignInWithItsTokenOnTheRequest) {
  auto service = folivox::testing::FakeService::start();
  ASSERT_TRUE(service.has_value()) << service.error();
  folivox::testing::TempDir root;
  // env -u removes an inherited FOLIVOX_SERVICE_MARKET, and the data, state, run and bus paths all
  // lie under root, so the caller's own settings for these do not affect the result. The values
  // stand between single quotes, so none of them may contain one. Discarding stderr leaves only
  // the tool's standard output in the pipe.
  const std::string command =
      "env -u FOLIVOX_SERVICE_MARKET FOLIVOX_SERVICE_BASE='" + service->base_url() + "' FOLIVOX_EXTRA_CA_FILE='" +
      service->ca_file().string() + "' FOLIVOX_GUEST_SIGNING_KEY='" + service->guest_key() + "' XDG_DATA_HOME='" +
      (root.path() / "data").string() + "' XDG_STATE_HOME='" + (root.path() / "state").string() +
      "' XDG_RUNTIME_DIR='" + (root.path() / "run").string() + "' DBUS_SESSION_BUS_ADDRESS='unix:path=" +
      (root.path() / "no-bus").string() + "' " + FOLIVOX_INVOKE_PATH + " start_desktop_auth '{}' 2>/dev/null";
  for (const char* dir : {"data", "state", "run"}) std::filesystem::create_directories(root.path() / dir);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buffer{};
  // Reading to end of file before pclose keeps the child from blocking on a full pipe. A read may
  // return fewer than 4096 bytes, so n gives the length to append.
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find(R"("status":"authorizing")"), std::string::npos) << out;

  auto requests = service->requests();
  ASSERT_TRUE(requests.has_value());
  ASSERT_EQ(requests->size(), 2u) << requests->dump();
  EXPECT_EQ((*requests)[0]["path"], "/api/guests/login");
  const auto& create = (*requests)[1];
  EXPECT_EQ(create["path"], "/api/users/pc-auth/requests");
  EXPECT_TRUE(create["headers"].contains("x-g-token"));
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order they were sent. Plain json would sort them, and since
  // the expected list is alphabetical, the comparison would then pass for any order.
  const auto body = nlohmann::ordered_json::parse(create["body"].get<std::string>());
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"clientId", "codeChallenge", "codeChallengeMethod", "redirectUri", "state"}));
}

}  // namespace
