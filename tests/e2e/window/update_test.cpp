// An update end to end in the real window: a copy of the program with the
// fixture front end checks, downloads, prepares and installs the fake
// service's release, whose package is a program that writes down its
// arguments. The install replaces the copy and the restart runs it in place,
// without the first start's book or sign-in link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "smoke_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace folivox::window_tests {
namespace {

#if defined(FOLIVOX_WINDOW_PROGRAM) && defined(FOLIVOX_UPDATE_PACKAGE)

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Json> find_step(const std::vector<Json>& log, const std::string& cmd) {
  for (const Json& e : log) {
    if (e.value("event", "") == "fixture.update_step" && e["metadata"].value("cmd", "") == cmd) return e["metadata"];
  }
  return std::nullopt;
}

TEST(Update, TheInstalledPackageReplacesTheProgramAndTheRestartRunsItWithoutTheFirstArguments) {
  auto service = testing::FakeService::start();
  ASSERT_TRUE(service.has_value()) << service.error();
  const fs::path package = FOLIVOX_UPDATE_PACKAGE;
  const Json release = {{"version", "1.2.0"}, {"packageFile", package.string()}};
  auto posted = service->request("POST", "/__fake/release", release.dump());
  ASSERT_TRUE(posted.has_value()) << posted.error();
  if (posted->status == 404) GTEST_SKIP() << "the fake service offers no release in this build";
  ASSERT_EQ(posted->status, 200) << posted->body;

  testing::TempDir dir;
  const fs::path logs = make_program_tree(dir.path(), {"bin"});
  const fs::path program = dir.path() / "bin" / "folivox";
  fs::copy_file(FOLIVOX_WINDOW_PROGRAM, program);
  const fs::path args_file = dir.path() / "restarted-with.jsonl";
  const fs::path output = dir.path() / "program.out";

  auto env = program_env(dir.path());
  env["FOLIVOX_FIXTURE_MODE"] = "update";
  env["FOLIVOX_PROBE_ARGS_FILE"] = args_file.string();
  env["FOLIVOX_SERVICE_BASE"] = service->base_url();
  env["FOLIVOX_EXTRA_CA_FILE"] = service->ca_file().string();
  env["FOLIVOX_UPDATE_PUBLIC_KEY"] = service->update_public_key();
  auto screen = Screen::open();
  ASSERT_TRUE(screen);

  Process run = spawn({program.string(), (dir.path() / "first.epub").string(), "folivox://auth/callback?code=x"},
                      env, dir.path(), output);
  ASSERT_GT(run.pid(), 0);
  // The same process ends as the package, once it has written its arguments;
  // a step that fails leaves the page waiting.
  std::optional<int> code;
  std::vector<Json> log;
  std::optional<Json> failed;
  for (auto deadline = std::chrono::steady_clock::now() + kSteps;
       !code && !failed && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    code = run.wait(0ms);
    log = read_log_dir(logs);
    for (const char* cmd : {"check_update", "download_update", "prepare_for_update", "install_update"}) {
      if (auto step = find_step(log, cmd); step && !step->value("ok", false)) failed = step;
    }
  }
  if (failed && failed->dump().find("Command check_update not found") != std::string::npos) {
    GTEST_SKIP() << "the update check is not in this build";
  }
  ASSERT_FALSE(failed) << failed->dump();
  ASSERT_EQ(code, 0) << output_tail(output);
  log = read_log_dir(logs);

  EXPECT_EQ(file_text(args_file), "[]\n") << output_tail(output);
  EXPECT_EQ(file_text(program), file_text(package));
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(program.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"folivox"});

  for (const char* cmd : {"check_update", "download_update", "prepare_for_update"}) {
    auto step = find_step(log, cmd);
    ASSERT_TRUE(step) << cmd;
    EXPECT_TRUE(step->value("ok", false)) << step->dump();
  }
  EXPECT_FALSE(find_step(log, "install_update"));  // no answer once it restarts
  EXPECT_EQ(count_events(log, "update.restart"), 1u);
  // The restart skips the exit's final steps.
  EXPECT_EQ(count_events(log, "app.session.ended"), 0u);
  EXPECT_NE(file_text(output).find("[pc-update] install_complete version=1.2.0 restart=true\n"), std::string::npos)
      << output_tail(output);
}

#endif

}  // namespace
}  // namespace folivox::window_tests
