// The whole catalogue against its table: names, modes, argument keys and
// kinds in reading order, lost-task answers and audited operations; then the
// storage commands whose command layer decides something of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "auth/token_test_support.h"
#include "commands/catalogue/access.h"
#include "commands/catalogue/command_app_test_support.h"
#include "network/os_version.h"
#include "storage/storage_test_support.h"

namespace folivox::commands {
namespace {

using nlohmann::json;

// ------------------------------------------------------------------ the table

enum class Kind { kText, kOptText, kBool, kOptBool, kU32, kU64, kOptU64, kF64, kTextList, kLogEntries };
// kPool: a task that hands its work to the blocking pool; it answers its own
// error when that work ends without a result.
enum class Run { kSync, kTask, kPool };

// One expected argument: its key in the record and the kind of value its reader takes.
struct Arg {
  std::string_view key;
  Kind kind;
};

// What one command should look like once registered. The order of args matters: it is the order in
// which the command must read them.
struct Row {
  std::string_view name;
  Run run;
  std::vector<Arg> args;
};

// GoogleTest prints a parameter through this operator; without it a failing row would show up as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const std::vector<Row>& table_rows() {
  using enum Kind;
  // A function-local static is built on first use, so the rows are ready when the test suite below
  // is instantiated during static initialization.
  static const std::vector<Row> rows = {
      {"list_books", Run::kSync, {{"search", kOptText}, {"recent", kBool}, {"offset", kU32}, {"limit", kU32}}},
      {"rename_book", Run::kSync, {{"localBookId", kText}, {"title", kText}}},
      {"delete_book", Run::kSync, {{"localBookId", kText}}},
      {"check_update", Run::kTask, {{"operationId", kOptText}, {"language", kOptText}}},
      {"list_profiles", Run::kSync, {}},
      {"switch_profile", Run::kSync, {{"profileId", kText}}},
      {"get_auth_state", Run::kSync, {}},
      {"logout_account", Run::kPool, {{"operationId", kOptText}, {"sessionExpired", kOptBool}}},
      {"install_update", Run::kPool, {{"operationId", kOptText}}},
      {"get_api_session", Run::kSync, {}},
      // Runs its whole transfer on the pool so that no async worker waits on it.
      {"download_update", Run::kPool, {{"operationId", kOptText}}},
      {"desktop_ui_ready", Run::kSync, {{"generation", kU32}}},
      {"mark_book_opened", Run::kSync, {{"localBookId", kText}}},
      {"initialize_storage", Run::kSync, {{"operationId", kOptText}}},
      {"get_service_region", Run::kSync, {}},
      {"start_desktop_auth", Run::kPool, {{"operationId", kOptText}}},
      {"get_pending_logout", Run::kSync, {}},
      {"acknowledge_logout", Run::kSync, {}},
      {"read_external_file", Run::kPool, {{"token", kText}}},
      {"prepare_for_update", Run::kSync, {{"operationId", kOptText}}},
      {"update_now_playing", Run::kSync, {{"bookKey", kText}, {"title", kText}, {"active", kBool}, {"playing", kBool}}},
      {"get_current_profile", Run::kSync, {}},
      {"cancel_desktop_auth", Run::kSync, {}},
      {"desktop_window_state", Run::kSync, {}},
      {"update_menu_subtitle", Run::kSync, {{"enabled", kBool}, {"paused", kBool}, {"text", kText}, {"rate", kF64}}},
      {"get_network_settings", Run::kSync, {}},
      {"set_network_settings", Run::kSync, {{"ignoreSystemProxy", kBool}}},
      {"get_telemetry_device", Run::kSync, {}},
      {"get_storage_space", Run::kSync, {}},
      {"ensure_desktop_guest", Run::kPool, {{"operationId", kOptText}}},
      {"desktop_menu_language", Run::kSync, {{"language", kText}}},
      {"desktop_startup_ready", Run::kSync, {}},
      {"open_service_profiles", Run::kSync, {}},
      {"append_diagnostic_logs", Run::kSync, {{"entries", kLogEntries}, {"dropped", kOptU64}}},
      {"export_diagnostic_logs", Run::kPool, {}},
      {"create_account_profile", Run::kSync, {{"accountId", kText}, {"displayName", kOptText}}},
      {"delete_local_book_copy", Run::kSync, {{"localBookId", kText}}},
      {"release_external_files", Run::kSync, {{"tokens", kTextList}}},
      {"highlight_menu_subtitle", Run::kSync, {{"text", kText}, {"start", kU64}, {"length", kU64}}},
      {"take_pending_open_files", Run::kSync, {}},
      {"desktop_reader_expansion", Run::kSync, {{"left", kF64}, {"right", kF64}}},
      {"get_diagnostic_log_status", Run::kSync, {}},
      {"finish_diagnostic_shutdown", Run::kSync, {}},
      {"get_webview_request_context",
       Run::kPool,
       {{"profileId", kText}, {"generation", kU64}, {"rejectedVersion", kOptText}, {"invalidate", kOptBool}}},
      {"open_diagnostic_log_directory", Run::kSync, {}},
      {"prepare_feedback_diagnostic_logs", Run::kPool, {}},
  };
  return rows;
}

// These kinds must accept a missing key and a null. A new optional kind has to be added here, or
// the argument test will expect an error for it.
bool optional_kind(Kind kind) { return kind == Kind::kOptText || kind == Kind::kOptBool || kind == Kind::kOptU64; }

// A value the kind takes and its neighbours refuse where they can (a u64
// beyond u32, a fraction for a float), and one the kind refuses.
Json accepted(Kind kind) {
  // The values are picked to expose a mix-up of kinds: 1 << 32 is 4294967296, one more than a u32
  // can hold, so a u64 key read as u32 fails, and 1.5 fails in an integer reader.
  switch (kind) {
    case Kind::kText:
    case Kind::kOptText: return "a";
    case Kind::kBool:
    case Kind::kOptBool: return true;
    case Kind::kU32: return 7;
    case Kind::kU64:
    case Kind::kOptU64: return std::uint64_t{1} << 32;
    case Kind::kF64: return 1.5;
    case Kind::kTextList: return Json::array({"a"});
    case Kind::kLogEntries: return Json::array();
  }
  // Reached only for a value outside the enum, since the switch returns for each kind.
  return nullptr;
}

// The counterpart of accepted: the 1 << 32 that a u64 takes is what a u32 must refuse, so a u32
// key read as u64 is noticed. The text list is a real array holding a number, which gets past the
// array check and has to be refused at the item.
Json refused(Kind kind) {
  switch (kind) {
    case Kind::kText:
    case Kind::kOptText: return 3;
    case Kind::kBool:
    case Kind::kOptBool:
    case Kind::kF64:
    case Kind::kLogEntries: return "x";
    case Kind::kU32: return std::uint64_t{1} << 32;
    case Kind::kU64:
    case Kind::kOptU64: return -1;
    case Kind::kTextList: return Json::array({3});
  }
  return nullptr;
}

// The argument error of reading `record`; none when the arguments were read.
// Reading builds the body but never runs it.
std::optional<std::string> read_error(const CommandTable::Entry& entry, std::string_view name, const Json& record) {
  Arguments args(record, name);
  if (entry.prepare(args)) return std::nullopt;
  // The placeholder covers a reader that refuses without storing an error, so the test shows a
  // readable mismatch instead of asking for an error that is not there.
  return args.ok() ? std::string("(no error text)") : args.error();
}

// The opening that Arguments::required and Arguments::mismatch share; what follows it depends on
// the failure.
std::string error_prefix(std::string_view key, std::string_view name) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: ";
}

const CommandTable& catalogue() {
  // Built once and never deleted, so the entry pointers the row tests take from it stay good until
  // the process ends.
  static const CommandTable* table = [] {
    auto* made = new CommandTable();
    register_app_commands(*made);
    return made;
  }();
  return *table;
}

// The lost-task answers of the table; install_update's message is its own.
std::optional<NativeError> expected_lost(std::string_view name) {
  // The message is left empty because the row test compares only the code and the retry flag for
  // this command.
  if (name == "install_update") return native_error("UPDATE_INSTALL_FAILED", "");
  if (name == "download_update")
    return retryable_native_error("UPDATE_DOWNLOAD_FAILED", "The download task stopped unexpectedly.");
  if (name == "logout_account") return retryable_native_error("AUTH_LOGOUT_FAILED", "The logout task stopped unexpectedly.");
  if (name == "start_desktop_auth")
    return retryable_native_error("AUTH_UNAVAILABLE", "The authorization task stopped unexpectedly.");
  if (name == "ensure_desktop_guest")
    return retryable_native_error("GUEST_AUTH_UNAVAILABLE", "The desktop guest task stopped unexpectedly.");
  if (name == "get_webview_request_context") return retryable_native_error("AUTH_UNAVAILABLE", "Authentication task stopped.");
  if (name == "read_external_file") return native_error("EXTERNAL_FILE_READ", "File read task stopped.");
  if (name == "export_diagnostic_logs" || name == "prepare_feedback_diagnostic_logs")
    return native_error("LOG_EXPORT_FAILED", "Diagnostic logging operation failed.");
  // None means that the command must have no lost-task answer. The names handled above are the
  // nine kPool rows; check_update, the one kTask row, ends here together with the synchronous
  // commands.
  return std::nullopt;
}

TEST(CatalogueTableTest, HoldsExactlyTheTablesCommands) {
  std::set<std::string> expected;
  for (const Row& row : table_rows()) expected.insert(std::string(row.name));
  // The set drops duplicates, so a size of 46 also shows that no name stands in the table twice.
  ASSERT_EQ(expected.size(), 46u);
  const std::vector<std::string> names = catalogue().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  // The remaining ten rows are nine kPool and one kTask. The count catches a row whose run mode
  // was changed by mistake.
  EXPECT_EQ(std::ranges::count(table_rows(), Run::kSync, &Row::run), 36);
}

// Each row becomes a test of its own, so a failure names the command it belongs to.
class CatalogueRowTest : public ::testing::TestWithParam<Row> {};

TEST_P(CatalogueRowTest, IsRegisteredAsTheTableSays) {
  const Row& row = GetParam();
  const CommandTable::Entry* entry = catalogue().find(row.name);
  ASSERT_NE(entry, nullptr) << "not registered";

  // kSync and kTask demand the exact mode, while kPool accepts whatever is not synchronous.
  switch (row.run) {
    case Run::kSync: EXPECT_EQ(entry->mode, Mode::kSync); break;
    case Run::kTask: EXPECT_EQ(entry->mode, Mode::kTask); break;
    // logout_account awaits the pool inside its task, between its events.
    case Run::kPool: EXPECT_NE(entry->mode, Mode::kSync); break;
  }

  const std::optional<NativeError> lost = expected_lost(row.name);
  // Both must be present or both absent. The assertion ends the test on a difference, which is
  // what allows the dereferences below.
  ASSERT_EQ(entry->lost.has_value(), lost.has_value());
  if (lost) {
    EXPECT_EQ(entry->lost->code, lost->code);
    EXPECT_EQ(entry->lost->retryable, lost->retryable);
    if (row.name != "install_update") {
      EXPECT_EQ(entry->lost->message, lost->message);
      // The lookup by name must give the same answer as the one stored in the entry.
      EXPECT_EQ(lost_task_error(row.name), entry->lost);
    }
  } else {
    EXPECT_EQ(lost_task_error(row.name), std::nullopt);
  }
}

TEST_P(CatalogueRowTest, ReadsItsArgumentsInTableOrder) {
  const Row& row = GetParam();
  const CommandTable::Entry* entry = catalogue().find(row.name);
  ASSERT_NE(entry, nullptr) << "not registered";

  // Builds a record in which the arguments before refused_from are good and the rest are bad. For
  // list_books, record_with(2) has a good "search" and "recent" but puts 4294967296 in "offset"
  // and "limit", so the error must name "offset"; a reader that took "limit" first would name that
  // one. Passing the number of arguments makes every value good.
  auto record_with = [&](std::size_t refused_from) {
    Json record = Json::object();
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      record[std::string(row.args[i].key)] = i < refused_from ? accepted(row.args[i].kind) : refused(row.args[i].kind);
    }
    return record;
  };
  EXPECT_EQ(read_error(*entry, row.name, record_with(row.args.size())), std::nullopt);

  for (std::size_t i = 0; i < row.args.size(); ++i) {
    const Arg& arg = row.args[i];
    SCOPED_TRACE(std::string(arg.key));
    // Every later value is refused too: the first key named is the first read.
    auto error = read_error(*entry, row.name, record_with(i));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(error_prefix(arg.key, row.name))) << *error;

    // From here the other arguments are good, so an error can come only from the key that is
    // removed or set to null.
    Json missing = record_with(row.args.size());
    missing.erase(std::string(arg.key));
    Json null = record_with(row.args.size());
    null[std::string(arg.key)] = nullptr;
    if (optional_kind(arg.kind)) {
      EXPECT_EQ(read_error(*entry, row.name, missing), std::nullopt);
      EXPECT_EQ(read_error(*entry, row.name, null), std::nullopt);
    } else {
      // The missing-key text is compared whole, as Arguments::required composes it. For null the
      // wording belongs to the converter, so the test below only asks that there is an error.
      EXPECT_EQ(read_error(*entry, row.name, missing),
                error_prefix(arg.key, row.name) + "command " + std::string(row.name) + " missing required key " +
                    std::string(arg.key));
      EXPECT_NE(read_error(*entry, row.name, null), std::nullopt);
    }
  }
}

// The generator turns the command into the test's name. GoogleTest allows letters, digits and
// underscores there, which is what the command names consist of.
INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueRowTest, ::testing::ValuesIn(table_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ------------------------------------------------------- through the shell

// A loopback port with nobody listening: a request there fails at once.
int closed_loopback_port() {
  // Port 0 lets the kernel choose a free port, and getsockname then tells which one it took. The
  // socket is bound but never listens, and closing it gives the port back. If either call fails
  // the answer is 0.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Runs the real catalogue in the headless shell over the storage and auth service of the base
// fixture. A test calls start first, then invokes commands by name on the harness it returns.
class CatalogueTest : public auth::test::TokenTest {
 protected:
  static void SetUpTestSuite() { (void)network::proxy_policy().set(true); }

  framework::headless::Harness& start(std::string base = "") {
    // With no base given, the service address is a closed port, so commands that need the service
    // fail quickly and without an outside network.
    if (base.empty()) base = "https://127.0.0.1:" + std::to_string(closed_loopback_port());
    auto state = std::make_shared<lib::AppState>();
    state->storage = storage_;
    state->region = {"production", "GLOBAL", base, "preset", {}};
    state_ = state;
    // The auth service belongs to the fixture, so the deleter does nothing; an ordinary shared
    // pointer would delete an object it does not own.
    state->auth = std::shared_ptr<auth::AuthService>(&auth(), [](auth::AuthService*) {});
    // app_state wants storage, auth and update to be set; leaving one out would make the commands
    // answer APP_STATE_UNAVAILABLE.
    state->update = std::make_unique<updates::UpdateState>(false);
    auto table = std::make_shared<CommandTable>();
    register_app_commands(*table);
    // The local pointer is moved away here, while state_ keeps a second one so that tests can look
    // at the state behind the harness.
    return test::run_commands(runner_, std::move(table), std::move(state), runtime_);
  }

  std::size_t api_session_events() {
    // Reads through runner_, so it can be called only after start.
    return std::ranges::count(runner_->harness().events(), std::string(storage::kApiSessionChangedEvent),
                              &framework::headless::EmittedEvent::name);
  }

  // The statuses logged for `event`, each entry checked for module and id.
  std::vector<std::string> audited(std::string_view event, std::string_view module,
                                   const std::optional<std::string>& operation_id) {
    std::vector<std::string> statuses;
    std::set<std::string> ids;
    for (const json& entry : folivox::testing::take_log_entries(event)) {
      EXPECT_EQ(entry["module"], module);
      // An entry with no id counts as "(none)", so a line that lost its id differs from its
      // partner and breaks the size check below.
      ids.insert(entry.value("operationId", std::string("(none)")));
      statuses.push_back(entry["metadata"]["status"]);
    }
    // One id for all the lines. It also fails when nothing was logged, because the set is then
    // empty.
    EXPECT_EQ(ids.size(), 1u);
    if (operation_id && !ids.empty()) {
      EXPECT_EQ(*ids.begin(), *operation_id);
    }
    return statuses;
  }

  // Members are destroyed in reverse order: the runner goes first, then the state, and the runtime
  // they were started with goes last.
  runtime::Runtime runtime_{{.workers = 2}};
  std::shared_ptr<lib::AppState> state_;
  std::optional<framework::headless::Runner> runner_;
};

// A command that logs its operation, with the module and event name its entries must carry.
struct AuditedRow {
  std::string_view command;
  std::string_view module;
  std::string_view event;
};

std::ostream& operator<<(std::ostream& out, const AuditedRow& row) { return out << row.command; }

// CatalogueTest already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring a second one.
class AuditedCommandTest : public CatalogueTest, public ::testing::WithParamInterface<AuditedRow> {};

// Each one against a store that works and a service that answers nothing:
// the outcome may be either, the operation is logged around it.
TEST_P(AuditedCommandTest, LogsItsOperationUnderThePagesId) {
  const AuditedRow& row = GetParam();
  auto& harness = start();
  const std::string id = "6f1c2f5e-8d1a-4c55-9a43-0f6d2b1e7a10";
  auto answer = harness.call(row.command, {{"operationId", id}});
  // These two assertions rule out a call that got no answer and a name the table does not know, so
  // the log checks below concern a command that really ran.
  ASSERT_NE(answer.value, Json("no answer"));
  ASSERT_NE(answer.value, Json(not_found_text(row.command)));
  auto statuses = audited(row.event, row.module, id);
  ASSERT_EQ(statuses.size(), 2u) << answer.value.dump();
  EXPECT_EQ(statuses[0], "started");
  // The closing status has to agree with the answer, so the test holds whether or not the command
  // could succeed without a service.
  EXPECT_EQ(statuses[1], answer.ok ? "succeeded" : "failed") << answer.value.dump();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AuditedCommandTest,
                         ::testing::Values(AuditedRow{"initialize_storage", "app", "app.initialize_storage"},
                                           AuditedRow{"prepare_for_update", "update", "update.prepare_for_update"},
                                           AuditedRow{"check_update", "update", "update.check_update"},
                                           AuditedRow{"download_update", "update", "update.download_update"},
                                           AuditedRow{"install_update", "update", "update.install_update"},
                                           AuditedRow{"ensure_desktop_guest", "auth", "auth.ensure_desktop_guest"},
                                           AuditedRow{"start_desktop_auth", "auth", "auth.start_desktop_auth"},
                                           AuditedRow{"logout_account", "auth", "auth.logout_account"}),
                         [](const ::testing::TestParamInfo<AuditedRow>& info) {
                           return std::string(info.param.command);
                         });

TEST_F(CatalogueTest, InitializeStorageIsAuditedWithTheGivenIdOrAFreshOne) {
  auto& harness = start();
  const std::string id = "0b7a3c1e-1111-4222-8333-444455556666";
  auto answer = harness.call("initialize_storage", {{"operationId", id}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["currentProfile"]["id"], current().id);
  // Taking the entries also removes them, which is why the calls below can each expect exactly two
  // new ones.
  EXPECT_EQ(audited("app.initialize_storage", "app", id), (std::vector<std::string>{"started", "succeeded"}));

  // No id from the page: none of the page's, the guard's own for both lines.
  std::set<std::string> fresh;
  // An explicit null and a record without the key must behave alike.
  for (const Json& args : {Json{{"operationId", nullptr}}, Json::object()}) {
    ASSERT_TRUE(harness.call("initialize_storage", args).ok);
    auto entries = folivox::testing::take_log_entries("app.initialize_storage");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["operationId"], entries[1]["operationId"]);
    EXPECT_NE(entries[0]["operationId"], id);
    fresh.insert(entries[0].value("operationId", std::string()));
  }
  // Each call made an id of its own. Had neither logged one, the set would hold a single empty
  // string.
  EXPECT_EQ(fresh.size(), 2u);

  // An argument error logs nothing.
  auto refused = harness.call("initialize_storage", {{"operationId", 3}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(folivox::testing::take_log_entries("app.initialize_storage").empty());
}

TEST_F(CatalogueTest, SwitchProfileRaisesTheGenerationAroundASuccessOnly) {
  // Created before the shell starts, so that the switch further down has a second profile to go
  // to.
  auto account = storage::create_account_profile(*storage_, "acct-2", "Bo");
  ASSERT_TRUE(account);
  auto& harness = start();

  // Unknown profile: one raise and one event, both in place when the answer comes.
  auto missing = harness.call("switch_profile", {{"profileId", "0b7a3c1e-1111-4222-8333-444455556666"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "PROFILE_NOT_FOUND");
  // The failed switch still counts once: the generation goes from 0 to 1, with one event.
  EXPECT_EQ(api_session_events(), 1u);
  EXPECT_EQ(state_->auth->generation.load(), 1u);

  auto switched = harness.call("switch_profile", {{"profileId", account->id}});
  ASSERT_TRUE(switched.ok) << switched.value.dump();
  EXPECT_EQ(switched.value["currentProfile"]["id"], account->id);
  // The successful switch adds two to each, from 1 to 3. A change that raised only once on success
  // would leave 2 here.
  EXPECT_EQ(api_session_events(), 3u);
  EXPECT_EQ(state_->auth->generation.load(), 3u);
  for (const auto& event : harness.events()) EXPECT_EQ(event.payload, Json(nullptr));

  auto session = harness.call("get_api_session");
  // The session reports the same generation of 3 and names the account's id as its database.
  EXPECT_EQ(session.value, (Json{{"database", "acct-2"}, {"generation", 3}, {"profileId", account->id}}));
}

TEST_F(CatalogueTest, TelemetryDeviceKeysComeInByteOrder) {
  auto& harness = start();
  auto answer = harness.call("get_telemetry_device");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  std::vector<std::string> keys;
  // Collected in the order the object yields them, so the comparison below checks the order as
  // well as the names.
  for (const auto& [key, value] : answer.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"arch", "deviceId", "osType", "osVersion", "version"}));
  // Comparing the dumped text covers the values and the key order at once.
  EXPECT_EQ(answer.value.dump(),
            Json({{"arch", "x86_64"},
                  {"deviceId", storage::read_device_id(*storage_).value()},
                  {"osType", "windows"},
                  {"osVersion", network::os_version_text()},
                  {"version", "1.1.0"}})
                .dump());
}

TEST_F(CatalogueTest, ServiceProfilesOpenOnlyOnTheServicesHttpsOrigin) {
  // The base is the configured service address; opened is the URL the shell should be asked to
  // open, or none when the command must refuse.
  struct Case {
    std::string base;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test/library/profiles"},
      {"https://api.example.test:8443", "https://api.example.test:8443/library/profiles"},
      {"http://api.example.test", std::nullopt},
      {"file:///etc", std::nullopt},
      {"https://user@api.example.test", std::nullopt},
      {"https://api.example.test?x=", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // A new start for each case, so opened_urls holds only what this case opened.
    auto& harness = start(c.base);
    auto answer = harness.call("open_service_profiles");
    if (c.opened) {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, Json(nullptr));
      EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{*c.opened});
    } else {
      EXPECT_FALSE(answer.ok);
      // This command's errors are plain strings, not objects with a code.
      EXPECT_TRUE(answer.value.is_string()) << answer.value.dump();
      EXPECT_TRUE(harness.opened_urls().empty());
    }
  }

  auto& harness = start("https://api.example.test");
  // Makes the shell's open_url fail with this text, which the command must pass on unchanged.
  harness.fail("", "open_url", "no browser here");
  auto failed = harness.call("open_service_profiles");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("no browser here"));
}

TEST_F(CatalogueTest, ListBooksTreatsANullSearchAsNone) {
  const auto library = storage::profile_paths(*storage_, current().id)->library_db;
  // Two books straight in the library database, with titles that one search word can tell apart.
  for (const auto& [id, title] : {std::pair{"0b7a3c1e-1111-4222-8333-000000000001", "Moby Dick"},
                                  std::pair{"0b7a3c1e-1111-4222-8333-000000000002", "Emma"}}) {
    storage::test::exec(library,
                        std::string("INSERT INTO books (local_book_id, title, format, original_extension, sha256, md5, "
                                    "byte_length, download_status, file_sync_policy, created_at, modified_at) "
                                    "VALUES ('") +
                            id + "', '" + title + "', 'epub', 'epub', '" + std::string(64, id[35]) + "', '" +
                            std::string(32, id[35]) + "', 10, 'local', 'auto', 1, 1)");
  }
  auto& harness = start();
  // Has no "search" key, so it stands for the absent case; the copies below add a null or a text.
  const Json page = {{"recent", false}, {"offset", 0}, {"limit", 10}};
  auto titles = [&](Json args) {
    auto answer = harness.call("list_books", args);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    // A set, because the order of the books is not what this test checks.
    std::set<std::string> out;
    for (const Json& item : answer.value["items"]) out.insert(item["title"]);
    return out;
  };
  Json null_search = page;
  null_search["search"] = nullptr;
  Json moby = page;
  moby["search"] = "moby";
  EXPECT_EQ(titles(page), (std::set<std::string>{"Emma", "Moby Dick"}));
  EXPECT_EQ(titles(null_search), (std::set<std::string>{"Emma", "Moby Dick"}));
  // The lower-case "moby" finds "Moby Dick", so the search ignores case here.
  EXPECT_EQ(titles(moby), (std::set<std::string>{"Moby Dick"}));

  // 0 is a valid u32, so the argument reader takes it and the refusal comes from the command's
  // body, as an error with a code and not as an "invalid args" text.
  Json out_of_range = page;
  out_of_range["limit"] = 0;
  EXPECT_EQ(harness.call("list_books", out_of_range).value["code"], "LIBRARY_PAGE_INVALID");
}

}  // namespace
}  // namespace folivox::commands
