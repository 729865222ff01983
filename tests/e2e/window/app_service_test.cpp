// The program with its own front end against the fake service: the page
// asks the shell for a guest session, then calls the service itself with
// the request context's headers and no cookie or authorization. Started
// twice on one profile: the first start pulls the shelf's snapshot, the
// second only the changes after the cursor the profile database kept, and
// each asks the shell for updates. The service answers no CORS for the
// program's origin: only the web view's allow-list lets the page through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <functional>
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

// One start of the program: what it logged and what the service received
// while it ran, and its output.
struct ProgramRun {
  // Log and requests hold only what this start added, although both starts share one log directory
  // and one service.
  std::vector<Json> log;
  Json requests = Json::array();
  std::string output;
  // The processes the program started ("comm"), each with whether its
  // environment held the guest signing key; read while they ran.
  std::vector<std::pair<std::string, bool>> children;
};

// Linux lists a process's initial environment in /proc as NAME=value entries, each ended by a zero
// byte, hence the delimiter. A process whose file cannot be read gives false.
bool environment_has(long pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    // The length check keeps the index valid, and the '=' check stops a longer variable name with
    // the same beginning from matching.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

// Two starts on one profile against one service, with a book seeded on the
// shelf before each; `cursor` is the shelf sequence the first one found.
struct ServiceRuns {
  // Empty when both starts went through. Each test asserts that first, because otherwise the
  // remaining fields may be unfilled.
  std::string failure;
  std::string cursor;
  ProgramRun first, second;
};

// Looks for an event the page logged, not the shell: the source must be "frontend". `also` gets
// the whole entry, so it can test the metadata.
bool has(const std::vector<Json>& log, const std::string& event, const std::function<bool(const Json&)>& also) {
  return std::any_of(log.begin(), log.end(), [&](const Json& e) {
    return e.value("source", "") == "frontend" && e.value("event", "") == event && also(e);
  });
}

bool succeeded(const Json& e) { return e["metadata"].value("status", "") == "succeeded"; }
bool summary_applied(const Json& e) { return e["metadata"].value("stage", "") == "auth.apply_summary"; }

constexpr const char* kShelf = "/api/bookshelves/books/sync";

// Matches the method and the whole path and keeps the order of arrival, so element 0 is the first
// such request of the start.
std::vector<Json> requests_to(const Json& requests, std::string_view method, const std::string& path) {
  std::vector<Json> out;
  for (const Json& q : requests) {
    if (q.value("method", "") == method && q.value("path", "") == path) out.push_back(q);
  }
  return out;
}

// The part of `all` after its first `seen` items.
template <typename List>
List after(List all, std::size_t seen) {
  // With five items and three seen, the last two remain. The min keeps the range valid if the list
  // is now shorter than before, as when the service could not be asked and an empty array stood
  // in.
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())));
  return all;
}

// Starts the program, waits until `done` holds for what this start logged
// and sent (or kStart has passed), then asks it to quit.
std::expected<ProgramRun, std::string> run_program(
    const ServiceProgram& setup, const fs::path& root,
    const std::function<bool(const std::vector<Json>&, const Json&)>& done) {
  ProgramRun r;
  // Both counts are taken before the program is started, so nothing it logs or sends can fall on
  // the wrong side of the cut.
  const std::size_t seen_log = read_log_dir(setup.logs).size();
  const std::size_t seen_requests = setup.service->requests().value_or(Json::array()).size();
  const fs::path output = root / "app.out";
  // Both starts write to the same path; removing the old file keeps the first start's output out
  // of the second one's failure messages.
  fs::remove(output);
  Process app = spawn({FOLIVOX_APP_PROGRAM}, setup.env, root, output);
  if (app.pid() <= 0) return std::unexpected("the program did not start");
  auto sent = [&] { return after(setup.service->requests().value_or(Json::array()), seen_requests); };
  auto deadline = std::chrono::steady_clock::now() + kStart;
  // Ends early if the program exits by itself. Running out of time is not reported as an error
  // here: the run is returned as it stands, and the tests fail on what is missing from it.
  while (std::chrono::steady_clock::now() < deadline && !app.wait(0ms)) {
    if (done(after(read_log_dir(setup.logs), seen_log), sent())) break;
    std::this_thread::sleep_for(100ms);
  }
  // Has to come before terminate, since the /proc entries disappear with the processes.
  const std::vector<long> tree = process_tree(app.pid());
  // Starts at 1 to leave out the program itself, whose own environment is not what the key check
  // is about.
  for (std::size_t i = 1; i < tree.size(); ++i) {
    r.children.emplace_back(first_line("/proc/" + std::to_string(tree[i]) + "/comm"),
                            environment_has(tree[i], "FOLIVOX_GUEST_SIGNING_KEY"));
  }
  app.terminate();
  (void)app.wait(kStart);
  // Read again after the wait for the exit, so entries written while the program shut down are
  // included.
  r.log = after(read_log_dir(setup.logs), seen_log);
  r.requests = sent();
  r.output = output_tail(output);
  return r;
}

// Puts one book on the fake service's shelf through its test-only route. A reply other than 200
// becomes an error carrying the status and body, so a failed setup explains itself in the test
// output.
std::expected<void, std::string> seed_book(const testing::FakeService& service, const std::string& book_id,
                                           const std::string& title) {
  const Json seed = {{"books", {{{"bookId", book_id}, {"title", title}, {"author", "Fixture"},
                                 {"sourceFileType", "epub"}}}}};
  auto reply = service.request("POST", "/__fake/sync/seed", seed.dump());
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return std::unexpected("seed: " + std::to_string(reply->status) + " " + reply->body);
  return {};
}

// Runs both starts once, on the first call, and hands the same result to all the tests, since
// starting the program is slow. The steps depend on their order: switch CORS off, seed, note the
// sequence, start, seed again, start again.
const ServiceRuns& service_runs() {
  static std::optional<ServiceRuns> runs;
  if (runs) return *runs;
  testing::TempDir dir;
  // Filled in before any step can fail, so a failure is remembered too and later tests report it
  // at once instead of repeating the setup.
  runs.emplace();
  ServiceRuns& r = *runs;
  // Declared after `dir`, so it is destroyed first, while the directory it works in still exists.
  ServiceProgram setup = service_program(dir.path());
  if (!setup.failure.empty()) {
    r.failure = setup.failure;
    return r;
  }
  // Must be done before the first start, or the page's early requests could succeed through CORS
  // and prove nothing about the allow-list.
  if (auto off = setup.service->request("POST", "/__fake/cors", R"({"appOrigin":false})"); !off || off->status != 200) {
    r.failure = "cors switch: " + (off ? off->body : off.error());
    return r;
  }
  if (auto seeded = seed_book(*setup.service, "seed-1", "Seeded Before The First Start"); !seeded) {
    r.failure = seeded.error();
    return r;
  }
  auto state = setup.service->request("GET", "/__fake/sync/state");
  if (!state || state->status != 200) {
    r.failure = "sync state: " + (state ? state->body : state.error());
    return r;
  }
  // Read after the first book is seeded and before the program runs, so it is the sequence the
  // snapshot should carry. It is kept as text because the query values it is compared with are
  // strings.
  r.cursor = std::to_string(Json::parse(state->body).value("seq", 0));

  auto configs_fetched = [](const Json& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const Json& q) {
      return q.value("method", "") == "GET" && q.value("path", "").starts_with("/api/configs");
    });
  };
  // Waits for the check to have succeeded in the page's log, not just for the request, so the
  // program is not stopped in the middle of it.
  auto checked = [](const std::vector<Json>& log) { return has(log, "update.check_update", succeeded); };
  // A change pull comes after the snapshot is stored, so the cursor is.
  auto pulled = [](const Json& sent) { return !requests_to(sent, "GET", std::string(kShelf) + "/changes").empty(); };
  // The conditions arrive in no fixed order, so all of them are checked on each poll. Leaving one
  // out could end the program before the evidence a later test needs exists.
  auto first = run_program(setup, dir.path(), [&](const std::vector<Json>& log, const Json& sent) {
    return configs_fetched(sent) && pulled(sent) && checked(log) && has(log, "auth.ensure_desktop_guest", succeeded) &&
           has(log, "app.startup.frontend_step_completed", summary_applied);
  });
  if (!first) {
    r.failure = first.error();
    return r;
  }
  r.first = std::move(*first);
  // Adds a change while the program is not running, so the shelf has moved on from the noted
  // cursor by the time of the second start.
  if (auto seeded = seed_book(*setup.service, "seed-2", "Seeded Between The Starts"); !seeded) {
    r.failure = seeded.error();
    return r;
  }
  // Waits for less than the first start, because the tests of the second one look only at the
  // change pull and the update check.
  auto second = run_program(setup, dir.path(),
                            [&](const std::vector<Json>& log, const Json& sent) { return pulled(sent) && checked(log); });
  // A second start that fails sets `failure`, which fails the tests of the first start as well.
  if (!second) r.failure = second.error();
  else r.second = std::move(*second);
  return r;
}

// The path is compared whole, so the update check's /api/configs/pc-upgrades is not mistaken for
// this request.
std::optional<Json> configs_request(const Json& requests) {
  for (const Json& q : requests) {
    if (q.value("method", "") == "GET" && q.value("path", "") == "/api/configs") return q;
  }
  return std::nullopt;
}

// Header names are case-insensitive, so each received name is lowered before the comparison;
// `name` itself must be passed in lower case. The first match wins, and an absent header gives
// nullopt, distinct from an empty one.
std::optional<std::string> header(const Json& request, std::string name) {
  for (const Json& pair : request["rawHeaders"]) {
    std::string key = pair[0].get<std::string>();
    // The unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// Needs two separate signs: the shell's guest call succeeded, and the page then applied the
// resulting account summary at startup.
TEST(AppService, TheFrontEndSignsInAsAGuestThroughTheShell) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  const ProgramRun& run = runs.first;
  EXPECT_TRUE(has(run.log, "auth.ensure_desktop_guest", succeeded)) << run.output;
  EXPECT_TRUE(has(run.log, "app.startup.frontend_step_completed", summary_applied)) << run.output;
}

TEST(AppService, ThePageCallsTheServiceWithTheRequestContextsHeaders) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  const ProgramRun& run = runs.first;
  auto request = configs_request(run.requests);
  // Collects the page's entries above or below info level, shown only if the configs request never
  // came, where they are the likeliest explanation.
  std::string frontend;
  for (const Json& e : run.log) {
    if (e.value("source", "") == "frontend" && e.value("level", "") != "info") frontend += e.dump() + "\n";
  }
  ASSERT_TRUE(request) << frontend << run.output;
  EXPECT_TRUE(header(*request, "x-g-token").value_or("").size() > 0);
  // Comparing the optional directly with the text makes a missing header fail as well as a wrong
  // one.
  EXPECT_EQ(header(*request, "x-app-name"), "dorezoriz");
  EXPECT_TRUE(header(*request, "x-folivox-profile"));
  EXPECT_TRUE(header(*request, "x-folivox-generation"));
  EXPECT_FALSE(header(*request, "cookie"));
  EXPECT_FALSE(header(*request, "authorization"));
}

TEST(AppService, ThePageReachesTheServiceThroughTheAllowListWithoutAPreflight) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  // Without a request that arrived, the absence of OPTIONS below would hold for a page that never
  // reached the service.
  ASSERT_TRUE(configs_request(runs.first.requests)) << runs.first.output;
  // A browser sends a preflight as an OPTIONS request, so not one may appear in either start,
  // whatever its path.
  for (const ProgramRun* run : {&runs.first, &runs.second}) {
    for (const Json& q : run->requests) EXPECT_NE(q.value("method", ""), "OPTIONS") << q.value("path", "");
  }
}

TEST(AppService, TheWebEnginesProcessesNeverSeeTheGuestSigningKey) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  // Guards against an empty pass: with no web process in the list, the loop would find no key and
  // prove nothing.
  bool web_process = false;
  for (const auto& [name, has_key] : runs.first.children) {
    // Linux cuts "comm" to 15 characters, so the name of WebKit's web process ends in "Proces"
    // here.
    web_process = web_process || name.starts_with("WebKitWebProces");
    EXPECT_FALSE(has_key) << name;
  }
  EXPECT_TRUE(web_process) << runs.first.children.size() << " children";
}

// One line per request with method, path and query, printed when an expectation about the requests
// fails.
std::string requests_text(const Json& requests) {
  std::string out;
  for (const Json& q : requests) out += q.value("method", "") + " " + q.value("path", "") + " " + q["query"].dump() + "\n";
  return out;
}

// Follows the guest token and the cursor through the whole first pull: the token seen on the
// configs request must be on the snapshot and change requests too.
TEST(AppService, AGuestsFirstStartPullsTheShelfSnapshotWithItsGuestToken) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  const ProgramRun& run = runs.first;
  auto configs = configs_request(run.requests);
  ASSERT_TRUE(configs) << run.output;
  const std::string token = header(*configs, "x-g-token").value_or("");
  ASSERT_FALSE(token.empty());

  const std::string shelf = kShelf;
  auto starts = requests_to(run.requests, "POST", shelf + "/snapshot/start");
  auto pages = requests_to(run.requests, "GET", shelf + "/snapshot/page");
  auto changes = requests_to(run.requests, "GET", shelf + "/changes");
  // Exactly one snapshot may be started, while its pages and the change pulls may take several
  // requests, so those only have to be present.
  ASSERT_EQ(starts.size(), 1u) << requests_text(run.requests);
  ASSERT_FALSE(pages.empty()) << requests_text(run.requests);
  ASSERT_FALSE(changes.empty()) << requests_text(run.requests);
  EXPECT_EQ(pages[0]["query"].value("snapshotCursor", ""), runs.cursor);
  // The changes go on from the snapshot's cursor.
  EXPECT_EQ(changes[0]["query"].value("cursor", ""), runs.cursor);
  // The first request of each kind is enough to show that the token was in place from the
  // beginning of each step.
  for (const auto& q : {starts[0], pages[0], changes[0]}) {
    EXPECT_EQ(header(q, "x-g-token"), token) << q["path"];
    EXPECT_FALSE(header(q, "authorization")) << q["path"];
  }
}

TEST(AppService, TheSecondStartPullsChangesFromTheCursorTheFirstStored) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  const ProgramRun& run = runs.second;
  const std::string shelf = kShelf;
  // A new snapshot here would mean the stored shelf or its cursor was lost between the starts.
  EXPECT_TRUE(requests_to(run.requests, "POST", shelf + "/snapshot/start").empty()) << requests_text(run.requests);
  EXPECT_TRUE(requests_to(run.requests, "GET", shelf + "/snapshot/page").empty());
  auto changes = requests_to(run.requests, "GET", shelf + "/changes");
  ASSERT_FALSE(changes.empty()) << requests_text(run.requests) << run.output;
  // Still the sequence from before the first start, although a book was added since, so the second
  // start asks for exactly what it has not seen.
  EXPECT_EQ(changes[0]["query"].value("cursor", ""), runs.cursor);
  EXPECT_TRUE(header(changes[0], "x-g-token").value_or("").size() > 0);
}

// Checks both ends: the page logged a successful check, and the service received a request for the
// upgrade configuration in that same start.
TEST(AppService, EachStartChecksForUpdatesThroughTheShell) {
  const ServiceRuns& runs = service_runs();
  ASSERT_TRUE(runs.failure.empty()) << runs.failure;
  for (const ProgramRun* run : {&runs.first, &runs.second}) {
    EXPECT_TRUE(has(run->log, "update.check_update", succeeded)) << run->output;
    EXPECT_FALSE(requests_to(run->requests, "GET", "/api/configs/pc-upgrades").empty()) << requests_text(run->requests);
  }
}

#endif  // FOLIVOX_APP_PROGRAM

}  // namespace
}  // namespace folivox::window_tests
