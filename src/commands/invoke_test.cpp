// Runs the folivox-invoke tool as a separate process, with the real setup in
// temporary XDG directories.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace {

// The result of one run. The status stays -1 when the pipe could not be opened or the process did
// not exit normally, so it can't be mistaken for one of the tool's own statuses 0, 1 and 2.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Each call of invoke starts a new process, but all runs of one Tool share the directories under
// root_. What a later run knows of an earlier one therefore went through the disk, and a test that
// needs a fresh start makes a new Tool.
class Tool {
 public:
  Tool() {
    for (const char* dir : {"data", "state", "run"}) std::filesystem::create_directories(root_.path() / dir);
  }
  std::filesystem::path data_dir() const { return root_.path() / "data" / folivox::storage::kApplicationId; }
  std::filesystem::path log_dir() const { return root_.path() / "state" / folivox::storage::kApplicationId / "logs"; }
  // Every log line of every run so far.
  std::string log_text() const {
    std::string text;
    std::error_code error;
    // With the error code, a log directory that does not exist yet gives an empty text instead of
    // an exception.
    for (const auto& file : std::filesystem::directory_iterator(
             log_dir(), error)) {
      std::ifstream in(file.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  // What the runs wrote to standard error, unless they showed it in `out`.
  std::filesystem::path stderr_file() const { return root_.path() / "stderr.log"; }
  // Extra NAME='value' settings for every run.
  std::string settings;
  std::string program = FOLIVOX_INVOKE_PATH;
  const std::filesystem::path& root() const { return root_.path(); }

  // Runs the tool through the shell and blocks until its output ends. The arguments go into the
  // command line as they are, so the caller must put JSON in single quotes, and a text with a
  // single quote inside would break the command.
  ToolRun invoke(const std::string& args, bool with_errors = false) const {
    ToolRun run;
    // The -u options drop service settings inherited from the developer's environment, and
    // `settings` comes after them so that a test can set the same names again. The bus address
    // names a socket under the temporary root, which keeps the runs off the real session bus.
    // Standard error is appended, not overwritten, so the file collects every run made without
    // with_errors.
    std::string command = "env -u FOLIVOX_SERVICE_BASE -u FOLIVOX_SERVICE_MARKET " + settings + " XDG_DATA_HOME='" +
                          (root_.path() / "data").string() + "' XDG_STATE_HOME='" + (root_.path() / "state").string() +
                          "' XDG_RUNTIME_DIR='" + (root_.path() / "run").string() + "' DBUS_SESSION_BUS_ADDRESS='unix:path=" +
                          (root_.path() / "no-bus").string() + "' '" + program + "' " +
                          args + (with_errors ? " 2>&1" : " 2>>'" + stderr_file().string() + "'");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    int raw = ::pclose(pipe);
    // pclose gives a wait status, not an exit code. A process ended by a signal has no exit code
    // and is reported as -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
  }

 private:
  folivox::testing::TempDir root_;
};

// The fake as the service, trusted through its test CA.
std::string service_settings(const folivox::testing::FakeService& service) {
  // The values are quoted because this text becomes part of a shell command line.
  return "FOLIVOX_SERVICE_BASE='" + service.base_url() + "' FOLIVOX_EXTRA_CA_FILE='" + service.ca_file().string() + "'";
}

TEST(InvokeTool, AnswersFromMainAndRefusesWhatTheGateRefuses) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  };
  // The expected texts also fix the order of the checks. An unknown command from the label "Main"
  // gets the main-window refusal, not "not found", so the label is checked first, and with its
  // case. A foreign origin is refused with the ACL text even for a command that exists.
  const Case cases[] = {
      {R"(get_network_settings '{}')", 0,
       "{\"ignoreSystemProxy\":false,\"effectiveIgnoreSystemProxy\":false,\"supported\":true,\"unsupportedReason\":null}\n"},
      {R"(--label other get_network_settings)", 1, "App commands are only available to the main window\n"},
      {R"(--label Main nope)", 1, "App commands are only available to the main window\n"},
      {R"(nope)", 1, "Command nope not found\n"},
      {R"(set_network_settings)", 1,
       "invalid args `ignoreSystemProxy` for command `set_network_settings`: command set_network_settings missing "
       "required key ignoreSystemProxy\n"},
      {R"(set_network_settings '{"ignoreSystemProxy":1}')", 1,
       "invalid args `ignoreSystemProxy` for command `set_network_settings`: invalid type: integer `1`, expected a "
       "boolean\n"},
      {R"(--origin https://example.com get_network_settings)", 1, "Command get_network_settings not allowed by ACL\n"},
  };
  Tool tool;
  for (const auto& c : cases) {
    ToolRun run = tool.invoke(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

TEST(InvokeTool, TheFrontEndsLogBatchesReachTheLogFiles) {
  const std::string entry =
      R"({"timestamp":"2026-01-01T00:00:00.000Z","level":"info","source":"frontend","module":"app","event":"EVENT","metadata":{}})";
  auto batch = [&](const std::string& event) {
    std::string text = entry;
    // The search is case-sensitive, so it skips the key "event" and finds the five-letter
    // placeholder EVENT, which is the value.
    text.replace(text.find("EVENT"), 5, event);
    return "append_diagnostic_logs '{\"entries\":[" + text + "],\"dropped\":2}'";
  };
  Tool tool;
  EXPECT_EQ(tool.invoke(batch("app.page_probe")).out, "null\n");
  ToolRun refused = tool.invoke(batch("bad name"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, R"({"code":"LOG_INVALID_ENTRY","message":"Diagnostic logging operation failed.","retryable":false})"
                         "\n");
  // A number where the list of entries belongs must fail the command, not count as an empty batch.
  EXPECT_EQ(tool.invoke(R"(append_diagnostic_logs '{"entries":3}')").status, 1);
  ToolRun status = tool.invoke("get_diagnostic_log_status");
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.out.starts_with(R"({"sessionId":")")) << status.out;
  // The accepted batch reported two dropped entries, yet frontendDropped is 0 here: this status
  // comes from a new process, which did not receive that batch.
  EXPECT_TRUE(status.out.ends_with(R"("dropped":0,"frontendDropped":0,"error":null,"enabled":true})"
                                   "\n"))
      << status.out;

  std::string logs;
  // Without an error code this throws when the directory is missing, which fails the test, as the
  // accepted batch must have created it.
  for (const auto& file : std::filesystem::directory_iterator(tool.log_dir())) {
    std::ifstream in(file.path());
    logs.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logs.find(R"("source":"frontend","module":"app","event":"app.page_probe")"), std::string::npos);
  // A refused entry must not reach the files even as part of an error line.
  EXPECT_EQ(logs.find("bad name"), std::string::npos);
}

TEST(InvokeTool, ThePreferenceTakesEffectInTheNextProcessAndABadOneStopsTheStart) {
  Tool tool;
  // The answer shows the saved preference as true but the effective one still as false, because
  // the running process keeps the value it started with. The next process reports true for both.
  EXPECT_EQ(tool.invoke(R"(set_network_settings '{"ignoreSystemProxy":true}')").out,
            "{\"ignoreSystemProxy\":true,\"effectiveIgnoreSystemProxy\":false,\"supported\":true,\"unsupportedReason\":null}\n");
  EXPECT_EQ(tool.invoke("get_network_settings").out,
            "{\"ignoreSystemProxy\":true,\"effectiveIgnoreSystemProxy\":true,\"supported\":true,\"unsupportedReason\":null}\n");

  {
    // Writes to the store directly, past the checks of the command. The block closes the store
    // again before the next process opens it.
    folivox::storage::StorageState state(tool.data_dir());
    ASSERT_TRUE(folivox::storage::set_app_setting(state, "network.ignoreSystemProxy", "true").has_value());
  }
  // A bad stored preference stops the start itself.
  ToolRun bad = tool.invoke("get_network_settings", true);
  // Status 1 without any answer: the command itself is valid, but the program never gets far
  // enough to receive it.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("Invalid network preference."), std::string::npos) << bad.out;
}

TEST(InvokeTool, TheRegionAndTheFirstSignInStateOfAGuest) {
  Tool tool;
  // The region line goes to standard error, so both streams are captured and the checks search the
  // text instead of comparing it whole.
  ToolRun region = tool.invoke("get_service_region '{}'", true);
  EXPECT_EQ(region.status, 0);
  EXPECT_NE(region.out.find("[service-region] market=global environment=production region=GLOBAL source=preset\n"),
            std::string::npos)
      << region.out;
  EXPECT_NE(region.out.find(R"("region":"GLOBAL")"), std::string::npos) << region.out;

  ToolRun auth = tool.invoke("get_auth_state '{}'");
  EXPECT_EQ(auth.status, 0);
  EXPECT_TRUE(auth.out.starts_with(R"({"status":"idle","profile":{)")) << auth.out;
  // The log files are read after the process has ended, so both the start and the end of the
  // restore must be in them by then.
  std::string log = tool.log_text();
  for (const char* line : {R"("stage":"session_restore","status":"started")",
                           R"("stage":"session_restore","status":"succeeded")"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Every text of the issued tokens, authorization codes included.
void collect_texts(const nlohmann::json& value, std::vector<std::string>& out) {
  // Shorter texts are left out because a common word could occur in the logs by chance and fail
  // the search without any leak.
  if (value.is_string() && value.get_ref<const std::string&>().size() >= 16) out.push_back(value.get<std::string>());
  // Iterating over an object yields its values, so key names are not collected.
  if (value.is_structured()) {
    for (const auto& item : value) collect_texts(item, out);
  }
}

// Walks a guest through sign-in, request contexts, logout and its acknowledgement, each step in a
// process of its own. The state must survive on disk between them, and at the end everything
// written is searched for the tokens the fake service issued.
TEST(InvokeTool, AGuestGetsContextsAndLogsOutWithoutATokenInTheLogs) {
  auto service = folivox::testing::FakeService::start();
  ASSERT_TRUE(service.has_value()) << service.error();
  Tool tool;
  tool.settings = service_settings(*service) + " FOLIVOX_GUEST_SIGNING_KEY='" + service->guest_key() + "'";

  ToolRun guest = tool.invoke("ensure_desktop_guest '{}'");
  ASSERT_EQ(guest.status, 0) << guest.out;
  auto view = nlohmann::json::parse(guest.out);
  EXPECT_EQ(view["status"], "idle");
  EXPECT_TRUE(view["error"].is_null());
  const std::string profile = view["profile"]["id"];

  // Left open after "generation": so that each call can add its number and the closing brace and
  // quote. With "0}'" the argument becomes '{"profileId":"...","generation":0}'.
  const std::string context_args = "get_webview_request_context '{\"profileId\":\"" + profile + "\",\"generation\":";
  // Done twice because each round is a new process; the request count below shows that neither had
  // to sign in again.
  for (int i = 0; i < 2; ++i) {
    auto context = nlohmann::json::parse(tool.invoke(context_args + "0}'").out);
    EXPECT_EQ(context["account"], false);
    EXPECT_TRUE(context["baseUrl"].get<std::string>().ends_with("/"));
  }
  // The session is at generation 0, so a page that asks with 1 is refused and gets no context.
  EXPECT_EQ(tool.invoke(context_args + "1}'").out,
            "{\"code\":\"API_SESSION_CHANGED\",\"message\":\"The API session changed.\",\"retryable\":false}\n");
  auto requests = service->requests();
  ASSERT_TRUE(requests.has_value());
  // Checked before the logout, so the one request is the guest sign-in of the first command.
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0]["path"], "/api/guests/login");

  EXPECT_EQ(tool.invoke("logout_account '{}'").status, 0);
  // The logout stays pending for later processes until a page acknowledges it; after that the
  // answer is null.
  auto pending = nlohmann::json::parse(tool.invoke("get_pending_logout '{}'").out);
  EXPECT_EQ(pending["nativeCleared"], true);
  EXPECT_EQ(pending["reason"], "logout");
  EXPECT_EQ(tool.invoke("acknowledge_logout '{}'").status, 0);
  EXPECT_EQ(tool.invoke("get_pending_logout '{}'").out, "null\n");

  auto issued = service->request("GET", "/__fake/tokens");
  ASSERT_TRUE(issued.has_value());
  std::vector<std::string> tokens;
  collect_texts(nlohmann::json::parse(issued->body), tokens);
  // With an empty list the search below would pass without checking anything.
  ASSERT_FALSE(tokens.empty());
  // The runs here did not merge standard error into their output, so this file holds all of it.
  std::ifstream errors(tool.stderr_file());
  const std::string written = tool.log_text() + std::string(std::istreambuf_iterator<char>(errors), {});
  // Only the first six characters are shown on a failure, to keep the whole token out of the test
  // output.
  for (const std::string& token : tokens) EXPECT_EQ(written.find(token), std::string::npos) << token.substr(0, 6);
}

TEST(InvokeTool, SeveralCommandsShareOneProcessAndPrintTheirEvents) {
  auto service = folivox::testing::FakeService::start();
  ASSERT_TRUE(service.has_value()) << service.error();
  Tool tool;
  tool.settings = service_settings(*service) + " FOLIVOX_GUEST_SIGNING_KEY='" + service->guest_key() + "'";

  // The unknown command stands in the middle on purpose: the one after it must still run, while
  // the exit status becomes 1 for the whole run.
  ToolRun run = tool.invoke("--events ensure_desktop_guest '{}' get_auth_state nope get_network_settings");
  EXPECT_EQ(run.status, 1) << run.out;
  std::vector<std::string> lines;
  // Splits at line ends. A last piece without a line end is not counted, so each answer must end
  // its line.
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  // One event and four answers. The event comes first because events are printed before the answer
  // they preceded.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const std::string event_prefix = "event folivox://auth-state-changed ";
  ASSERT_TRUE(lines[0].starts_with(event_prefix)) << lines[0];
  auto announced = nlohmann::json::parse(lines[0].substr(event_prefix.size()));
  auto guest = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(announced, guest);
  // The second command sees the first one's session: one process, one state.
  EXPECT_EQ(nlohmann::json::parse(lines[2])["profile"], guest["profile"]);
  EXPECT_EQ(lines[3], "Command nope not found");
  EXPECT_TRUE(lines[4].starts_with(R"({"ignoreSystemProxy":false,)")) << lines[4];
  auto requests = service->requests();
  ASSERT_TRUE(requests.has_value());
  // Four commands in one process, but only the guest sign-in goes to the service.
  EXPECT_EQ(requests->size(), 1u);
}

TEST(InvokeTool, TheUpdatePreparationAndInstallCommandsAnswer) {
  Tool tool;
  // Preparing twice in one process must succeed both times, so a repeated request from the page
  // does no harm.
  ToolRun prepared = tool.invoke("prepare_for_update '{}' prepare_for_update '{}'", true);
  EXPECT_EQ(prepared.status, 0) << prepared.out;
  EXPECT_NE(prepared.out.find("[pc-update] operation=prepare_for_update status=started\n"), std::string::npos)
      << prepared.out;
  EXPECT_NE(prepared.out.find("null\nnull\n"), std::string::npos) << prepared.out;

  // A new process that has not checked for an update has nothing to install, and the failed
  // attempt is still logged.
  ToolRun install = tool.invoke("install_update");
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.out,
            "{\"code\":\"UPDATE_NOT_AVAILABLE\",\"message\":\"No update is available.\",\"retryable\":false}\n");
  EXPECT_NE(tool.log_text().find(R"("event":"update.install_update")"), std::string::npos);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of the tool installs the fake's release: the copy is then the
// package, and the restart ends the run without starting it.
TEST(InvokeTool, AnUpdateGoesFromTheCheckToTheReplacedProgram) {
  auto service = folivox::testing::FakeService::start();
  ASSERT_TRUE(service.has_value()) << service.error();
  Tool tool;
  tool.settings = service_settings(*service) + " FOLIVOX_UPDATE_PUBLIC_KEY='" + service->update_public_key() + "'";
  // Asks the tool itself whether the command exists, since a build without it answers with exactly
  // this text.
  if (tool.invoke("download_update").out == "Command download_update not found\n") {
    GTEST_SKIP() << "the update check and download are not in this build";
  }
  const std::filesystem::path package = FOLIVOX_UPDATE_PACKAGE_PATH;
  const nlohmann::json release = {{"version", "1.2.0"}, {"packageFile", package.string()}};
  auto posted = service->request("POST", "/__fake/release", release.dump());
  ASSERT_TRUE(posted.has_value()) << posted.error();
  ASSERT_EQ(posted->status, 200) << posted->body;

  // The install overwrites the program that is running. Working on a copy keeps the built tool
  // intact for the other tests.
  const std::filesystem::path copy = tool.root() / "bin" / "folivox-invoke";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(FOLIVOX_INVOKE_PATH, copy);
  tool.program = copy.string();
  // Four commands but only three answers: the install restarts the program and gets none. The
  // status is still 0, because a restart does not count as a failure.
  ToolRun run = tool.invoke("check_update '{}' download_update '{}' prepare_for_update '{}' install_update '{}'");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string first_line = run.out.substr(0, run.out.find('\n'));
  EXPECT_NE(first_line.find(R"("packageState":"missing")"), std::string::npos) << run.out;
  // Skips the first line and its line end. What is left must be the null answers of the download
  // and the preparation, with nothing printed for the install.
  EXPECT_EQ(run.out.substr(first_line.size() + 1), "null\nnull\n") << run.out;

  // The copy must now hold the bytes of the package and be executable, or the restart could not
  // start it.
  EXPECT_EQ(file_text(copy), file_text(package));
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  // The program must be the only file in its directory, so no temporary or backup file of the
  // replacement is left behind.
  EXPECT_EQ(std::vector<std::string>{"folivox-invoke"},
            [&] {
              std::vector<std::string> names;
              for (const auto& entry : std::filesystem::directory_iterator(copy.parent_path()))
                names.push_back(entry.path().filename().string());
              return names;
            }());
  const std::string errors = file_text(tool.stderr_file());
  EXPECT_NE(errors.find("[pc-update] install_complete version=1.2.0 restart=true\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("folivox-invoke: the program restarted during install_update;"), std::string::npos) << errors;
}

TEST(InvokeTool, TheDiagnosticsCommandsAnswer) {
  Tool tool;
  // A ZIP archive, as byte values.
  EXPECT_TRUE(tool.invoke("prepare_feedback_diagnostic_logs").out.starts_with("[80,75,3,4,"));
  // The headless save dialog is cancelled.
  EXPECT_EQ(tool.invoke("export_diagnostic_logs").out, "null\n");
  EXPECT_EQ(tool.invoke("open_diagnostic_log_directory").out, "null\n");
}

// Status 2 means that the command line was refused before the program was started, unlike status 1
// for a failed command or start.
TEST(InvokeTool, UsageErrors) {
  Tool tool;
  EXPECT_EQ(tool.invoke("").status, 2);
  // The leading '{' makes this a JSON argument, so it fails in the parser instead of being taken
  // for a command name.
  EXPECT_EQ(tool.invoke("get_network_settings '{not json'").status, 2);
  // A command takes one record at most, and the second has no command of its own.
  EXPECT_EQ(tool.invoke("get_network_settings '{}' '{}'").status, 2);
  EXPECT_EQ(tool.invoke("'{}' get_network_settings").status, 2);
  // Options apply to the whole run, so one after the first command is refused.
  EXPECT_EQ(tool.invoke("get_network_settings --events").status, 2);
  // About as deep as one command-line argument can hold.
  EXPECT_EQ(tool.invoke("get_network_settings '" + std::string(65'000, '[') + std::string(65'000, ']') + "'").status, 2);
}

}  // namespace
