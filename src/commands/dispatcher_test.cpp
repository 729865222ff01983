/*
 * Drives the dispatcher through gate with a small table of commands and compares each answer as
 * text. The fixture registers bodies that return values, bytes, errors or nothing, or that throw,
 * in the sync, task and blocking modes. Its call helper builds a message whose reply feeds a
 * Recorder, waits for the answer and checks that no second one follows. The recorded text begins
 * with ok, err or bytes. Some bodies also note their thread or how often they ran, which the tests
 * read once the answer has arrived. One test shuts the runtime down to see that refused tasks are
 * still answered.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "commands/records.h"
#include "runtime/runtime.h"

namespace folivox::commands {
namespace {

// Collects the answers of one message.
class Recorder {
 public:
  // The callbacks hold a plain pointer to this Recorder, so it has to stay alive until the answer
  // has come. Bytes are listed as a JSON array of numbers: {1, 2, 255} is recorded as "bytes
  // [1,2,255]".
  Reply reply() {
    return Reply{[this](bool ok, Json value) { record(ok ? "ok" : "err", value.dump(), false); },
                 [this](framework::SharedBytes bytes) {
                   record("bytes", Json(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).dump(), true);
                 }};
  }
  // Waits for the first answer.
  std::string wait() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an answer recorded before the wait began. After ten seconds
    // without one a placeholder text is returned, so a lost answer fails the comparison instead of
    // hanging the test.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !answers_.empty(); });
    return answers_.empty() ? "<none>" : answers_.front();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(answers_.size());
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  void record(const std::string& kind, const std::string& text, bool) {
    std::lock_guard lock(mutex_);
    answers_.push_back(kind + " " + text);
    thread_ = std::this_thread::get_id();
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> answers_;
  std::thread::id thread_;
};

struct ListArgs {
  std::optional<std::string> search;
  bool recent;
  std::uint32_t offset;
  std::uint32_t limit;
};

// Reading goes on after a failed key, and the first error is the one reported. For {"limit":20}
// both recent and offset are missing, and the answer names recent because it is read earlier.
ListArgs read_list(Arguments& a) {
  ListArgs out;
  out.search = a.optional_text("search");
  out.recent = a.boolean("recent");
  out.offset = a.u32("offset");
  out.limit = a.u32("limit");
  return out;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : runtime_({.workers = 2, .max_blocking_threads = 4}) {
    auto table = std::make_shared<CommandTable>();
    table->add_sync("list_books", read_list, [this](CommandContext&, ListArgs a) {
      // Counts body runs, so a test can show that a refused message never got as far as the body.
      ++runs_;
      body_thread_ = std::this_thread::get_id();
      return Json{{"search", a.search ? Json(*a.search) : Json(nullptr)}, {"offset", a.offset}, {"limit", a.limit}};
    });
    table->add_sync(
        "create_account_profile",
        [](Arguments& a) { return std::make_pair(a.text("accountId"), a.optional_text("displayName")); },
        [](CommandContext&, std::pair<std::string, std::optional<std::string>> a) {
          return Json{{"accountId", a.first}, {"displayName", a.second ? Json(*a.second) : Json(nullptr)}};
        });
    table->add_sync(
        "append_diagnostic_logs",
        [](Arguments& a) {
          auto entries = a.custom<Json>("entries", [](const Json& v) -> std::expected<Json, std::string> {
            if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
            return v;
          });
          // Only the number of entries is passed on. A missing or null dropped counts as 0.
          return std::make_pair(entries.size(), a.optional_u64("dropped").value_or(0));
        },
        [](CommandContext&, std::pair<std::size_t, std::uint64_t> a) {
          return Json{{"entries", a.first}, {"dropped", a.second}};
        });
    table->add_sync(
        "kinds",
        [](Arguments& a) {
          Json out;
          out["b"] = a.optional_boolean("b") ? Json(true) : Json(nullptr);
          out["u64"] = a.u64("u64");
          out["f"] = a.f64("f");
          out["list"] = a.text_list("list");
          return out;
        },
        [](CommandContext&, Json a) { return a; });
    table->add_sync("fails", no_arguments, [](CommandContext&, NoArguments) -> std::expected<Profile, NativeError> {
      return std::unexpected(native_error("BOOK_NOT_FOUND", "Book \"x\" not found.\n"));
    });
    table->add_sync("window_text", no_arguments,
                    [](CommandContext&, NoArguments) { return TextError{"Main window required"}; });
    table->add_sync("nothing", no_arguments, [](CommandContext&, NoArguments) {});
    table->add_sync("record", no_arguments, [](CommandContext&, NoArguments) { return BookPage{}; });
    // A lone 0xff byte is not valid UTF-8. Building the Json accepts it and only dump throws, so
    // this reaches the check in Answerer::send.
    table->add_sync("bad_utf8", no_arguments, [](CommandContext&, NoArguments) { return Json("\xff"); });
    // Registered without a lost error, so the answer is the general "stopped unexpectedly" text.
    table->add_sync("throws", no_arguments,
                    [](CommandContext&, NoArguments) -> Outcome { throw std::runtime_error("boom"); });
    table->add_task(
        "check_update", [](Arguments& a) { return a.optional_text("language").value_or("en"); },
        [this](CommandContext& ctx, std::string language) {
          task_on_worker_ = ctx.runtime->on_worker_thread();
          return Json(language);
        });
    table->add_task("task_throws", no_arguments,
                    [](CommandContext&, NoArguments) -> Outcome { throw std::runtime_error("boom"); });
    table->add_blocking_task(
        "read_external_file", [](Arguments& a) { return a.text("token"); },
        [this](CommandContext& ctx, std::string token) -> Outcome {
          blocking_on_pool_ = ctx.runtime->on_blocking_thread();
          // The token "panic" picks the throwing path; any other token gives the three bytes.
          if (token == "panic") throw std::runtime_error("boom");
          return Answer::bytes({1, 2, 255});
        },
        *lost_task_error("read_external_file"));
    // A second registration of a name must be refused and change nothing: AnswerForms still gets
    // null from this command, not 1.
    EXPECT_FALSE(table->add_sync("nothing", no_arguments, [](CommandContext&, NoArguments) { return 1; }));
    table_ = table;
    dispatcher_.emplace(table, runtime_);
  }

  // Sends one message; returns (handled, answer).
  std::pair<bool, std::string> call(std::string name, const char* args = "{}", std::string label = "main") {
    Recorder rec;
    CommandMessage m;
    m.command = std::move(name);
    m.arguments = Json::parse(args);
    m.webview_label = std::move(label);
    m.reply = rec.reply();
    bool handled = dispatcher_->gate(std::move(m));
    // A message that gate does not handle must stay unanswered, so a reply found here becomes a
    // text that fails the caller's comparison.
    if (!handled) return {false, rec.count() ? "answered!" : ""};
    std::string answer = rec.wait();
    // A second answer from another thread could come just after the first, so the count is taken
    // after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rec.count(), 1) << "answered more than once";
    return {true, answer};
  }

  // Declared before dispatcher_, which refers to it, so that it is built earlier and destroyed
  // later.
  runtime::Runtime runtime_;
  std::shared_ptr<CommandTable> table_;
  std::optional<Dispatcher> dispatcher_;
  std::atomic<int> runs_{0};
  std::thread::id body_thread_;
  // Atomic because task bodies set these off the test thread. body_thread_ can be plain, as
  // list_books runs on the thread that calls gate.
  std::atomic<bool> task_on_worker_{false};
  std::atomic<bool> blocking_on_pool_{false};
};

TEST_F(DispatcherTest, GateAdmitsOnlyMain) {
  const std::string refusal = R"(err "App commands are only available to the main window")";
  // Near misses of "main" in case, spacing and length, since the label has to match exactly.
  for (const char* label : {"Main", " main", "main ", "", "other", "mainx", "MAIN"}) {
    EXPECT_EQ(call("list_books", R"({"recent":true,"offset":0,"limit":1})", label), std::make_pair(true, refusal))
        << label;
    // An unknown command gets the same refusal, which shows that the label is checked before the
    // table.
    EXPECT_EQ(call("nope", "{}", label), std::make_pair(true, refusal)) << label;
  }
  EXPECT_EQ(runs_, 0);
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Lookup is by exact name, without trimming, case folding or prefix matching.
  for (const char* name : {"nope", "List_books", "list_books ", "list_book", " list_books", ""}) {
    EXPECT_EQ(call(name), std::make_pair(false, std::string())) << name;
  }
  // The name goes into the text as given, so its trailing space leaves two spaces before "not".
  EXPECT_EQ(not_found_text("list_books "), "Command list_books  not found");
}

TEST_F(DispatcherTest, ArgumentErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Several values sit just past a type's limit. 4294967296 is 2^32, one more than a u32 holds.
  // 18446744073709551616 is 2^64, too large for the parser's integers, so it arrives as a double
  // and is reported as floating point. An array or null in place of an object counts as having no
  // keys, so the first required key, recent, is reported missing.
  const Case cases[] = {
      {"list_books", R"({"recent":false,"offset":-1,"limit":20})",
       R"(err "invalid args `offset` for command `list_books`: invalid value: integer `-1`, expected u32")"},
      {"list_books", R"({"recent":false,"offset":1.5,"limit":20})",
       R"(err "invalid args `offset` for command `list_books`: invalid type: floating point `1.5`, expected u32")"},
      {"list_books", R"({"recent":false,"offset":"10","limit":20})",
       R"(err "invalid args `offset` for command `list_books`: invalid type: string \"10\", expected u32")"},
      {"list_books", R"({"recent":false,"offset":4294967296,"limit":20})",
       R"(err "invalid args `offset` for command `list_books`: invalid value: integer `4294967296`, expected u32")"},
      {"list_books", R"({"limit":20})",
       R"(err "invalid args `recent` for command `list_books`: command list_books missing required key recent")"},
      {"list_books", R"({"recent":null,"offset":0,"limit":20})",
       R"(err "invalid args `recent` for command `list_books`: invalid type: null, expected a boolean")"},
      {"list_books", R"({"recent":1,"offset":0,"limit":20})",
       R"(err "invalid args `recent` for command `list_books`: invalid type: integer `1`, expected a boolean")"},
      {"list_books", R"({"search":5,"recent":true,"offset":0,"limit":20})",
       R"(err "invalid args `search` for command `list_books`: invalid type: integer `5`, expected a string")"},
      {"list_books", "[true,0,20]",
       R"(err "invalid args `recent` for command `list_books`: command list_books missing required key recent")"},
      {"list_books", "null",
       R"(err "invalid args `recent` for command `list_books`: command list_books missing required key recent")"},
      {"create_account_profile", R"({"accountId":"a","displayName":5})",
       R"(err "invalid args `displayName` for command `create_account_profile`: invalid type: integer `5`, expected a string")"},
      {"append_diagnostic_logs", R"({"entries":[],"dropped":-1})",
       R"(err "invalid args `dropped` for command `append_diagnostic_logs`: invalid value: integer `-1`, expected u64")"},
      {"append_diagnostic_logs", R"({"entries":{}})",
       R"(err "invalid args `entries` for command `append_diagnostic_logs`: invalid type: map, expected a sequence")"},
      {"kinds", R"({"b":0,"u64":1,"f":1,"list":[]})",
       R"(err "invalid args `b` for command `kinds`: invalid type: integer `0`, expected a boolean")"},
      {"kinds", R"({"u64":18446744073709551616,"f":1,"list":[]})",
       R"(err "invalid args `u64` for command `kinds`: invalid type: floating point `1.8446744073709552e+19`, expected u64")"},
      {"kinds", R"({"u64":1,"f":"1","list":[]})",
       R"(err "invalid args `f` for command `kinds`: invalid type: string \"1\", expected f64")"},
      {"kinds", R"({"u64":1,"f":1,"list":["a",2]})",
       R"(err "invalid args `list` for command `kinds`: invalid type: integer `2`, expected a string")"},
      {"check_update", R"({"language":7})",
       R"(err "invalid args `language` for command `check_update`: invalid type: integer `7`, expected a string")"},
      {"read_external_file", "{}",
       R"(err "invalid args `token` for command `read_external_file`: command read_external_file missing required key token")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args), std::make_pair(true, std::string(c.answer))) << c.name << " " << c.args;
  }
  // runs_ counts list_books alone; none of its refused calls may have reached the body.
  EXPECT_EQ(runs_, 0);
}

TEST_F(DispatcherTest, AcceptedArguments) {
  // Unknown keys such as extra are ignored, and an absent search reads the same as null.
  EXPECT_EQ(call("list_books", R"({"recent":false,"offset":0,"limit":20,"extra":{"x":1}})").second,
            R"(ok {"search":null,"offset":0,"limit":20})");
  // 4294967295 is 2^32 - 1, the largest u32.
  EXPECT_EQ(call("list_books", R"({"search":null,"recent":false,"offset":4294967295,"limit":0})").second,
            R"(ok {"search":null,"offset":4294967295,"limit":0})");
  EXPECT_EQ(call("create_account_profile", R"({"accountId":"a","displayName":null})").second,
            R"(ok {"accountId":"a","displayName":null})");
  EXPECT_EQ(call("create_account_profile", R"({"accountId":"a"})").second, R"(ok {"accountId":"a","displayName":null})");
  EXPECT_EQ(call("append_diagnostic_logs", R"({"entries":[{},{}]})").second, R"(ok {"entries":2,"dropped":0})");
  EXPECT_EQ(call("append_diagnostic_logs", R"({"entries":[],"dropped":null})").second, R"(ok {"entries":0,"dropped":0})");
  // 18446744073709551615 is 2^64 - 1, the largest u64, and must come back digit for digit. The
  // integer 3 is read as a double, so it is written as 3.0.
  EXPECT_EQ(call("kinds", R"({"b":true,"u64":18446744073709551615,"f":3,"list":["x"]})").second,
            R"(ok {"b":true,"u64":18446744073709551615,"f":3.0,"list":["x"]})");
  EXPECT_EQ(runs_, 2);
}

TEST_F(DispatcherTest, AnswerForms) {
  EXPECT_EQ(call("fails").second,
            R"(err {"code":"BOOK_NOT_FOUND","message":"Book \"x\" not found.\n","retryable":false})");
  EXPECT_EQ(call("window_text").second, R"(err "Main window required")");
  EXPECT_EQ(call("nothing").second, "ok null");
  EXPECT_EQ(call("record").second, R"(ok {"items":[],"total":0})");
  // Only the start and one phrase of the text are checked, because the rest is the JSON library's
  // own wording.
  auto bad = call("bad_utf8").second;
  EXPECT_TRUE(bad.starts_with("err \"")) << bad;
  EXPECT_NE(bad.find("invalid UTF-8"), std::string::npos) << bad;
  EXPECT_EQ(call("throws").second, R"(err "Command throws stopped unexpectedly")");
  EXPECT_EQ(call("read_external_file", R"({"token":"t"})").second, "bytes [1,2,255]");
}

TEST_F(DispatcherTest, SyncRunsOnTheDeliveringThreadBeforeReturning) {
  Recorder rec;
  CommandMessage m{"list_books", Json::parse(R"({"recent":true,"offset":1,"limit":2})"), "main", {}, {}, rec.reply()};
  // Uses gate directly instead of call, whose wait would hide an answer that came late.
  ASSERT_TRUE(dispatcher_->gate(std::move(m)));
  EXPECT_EQ(rec.count(), 1);  // answered before dispatch returned
  EXPECT_EQ(body_thread_, std::this_thread::get_id());
  EXPECT_EQ(rec.thread(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, TasksRunOnTheRuntime) {
  EXPECT_EQ(call("check_update").second, R"(ok "en")");
  // The body sets the flag before it returns and call waits for the answer, so the flag is settled
  // here.
  EXPECT_TRUE(task_on_worker_);
  EXPECT_EQ(call("check_update", R"({"language":"de"})").second, R"(ok "de")");
  EXPECT_EQ(call("read_external_file", R"({"token":"t"})").second, "bytes [1,2,255]");
  EXPECT_TRUE(blocking_on_pool_);

  // An argument error of a task is answered from the task, after the
  // dispatcher has reported the message handled.
  Recorder rec;
  CommandMessage m{"check_update", Json::parse(R"({"language":1})"), "main", {}, {}, rec.reply()};
  ASSERT_TRUE(dispatcher_->gate(std::move(m)));
  // Without this wait thread() could still return the default id, which also differs from the
  // current thread, and the check below would prove nothing.
  rec.wait();
  EXPECT_NE(rec.thread(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, LostTasksAnswerTheirOwnError) {
  // The token "panic" makes the body throw on the pool; run catches it and sends the lost error
  // given at registration.
  EXPECT_EQ(call("read_external_file", R"({"token":"panic"})").second,
            R"(err {"code":"EXTERNAL_FILE_READ","message":"File read task stopped.","retryable":false})");
  EXPECT_EQ(call("task_throws").second, R"(err "Command task_throws stopped unexpectedly")");
  // A runtime that no longer takes tasks drops them; each still answers once.
  runtime_.shutdown();
  // This token would normally give bytes. Here the body does not run, and the answer comes from
  // the PendingAnswer destroyed with the dropped closure.
  EXPECT_EQ(call("read_external_file", R"({"token":"t"})").second,
            R"(err {"code":"EXTERNAL_FILE_READ","message":"File read task stopped.","retryable":false})");
  EXPECT_EQ(call("check_update").second, R"(err "Command check_update stopped unexpectedly")");
}

// Repeats codes, texts and retryable flags as literals, so that an accidental edit in
// lost_task_error fails here.
TEST(LostTaskErrors, Table) {
  struct Case {
    const char* command;
    const char* code;
    const char* message;
    bool retryable;
  };
  const Case cases[] = {
      {"logout_account", "AUTH_LOGOUT_FAILED", "The logout task stopped unexpectedly.", true},
      {"start_desktop_auth", "AUTH_UNAVAILABLE", "The authorization task stopped unexpectedly.", true},
      {"ensure_desktop_guest", "GUEST_AUTH_UNAVAILABLE", "The desktop guest task stopped unexpectedly.", true},
      {"get_webview_request_context", "AUTH_UNAVAILABLE", "Authentication task stopped.", true},
      {"read_external_file", "EXTERNAL_FILE_READ", "File read task stopped.", false},
      {"export_diagnostic_logs", "LOG_EXPORT_FAILED", "Diagnostic logging operation failed.", false},
      {"prepare_feedback_diagnostic_logs", "LOG_EXPORT_FAILED", "Diagnostic logging operation failed.", false},
  };
  for (const auto& c : cases) {
    auto e = lost_task_error(c.command);
    ASSERT_TRUE(e) << c.command;
    EXPECT_EQ(*e, (NativeError{c.code, c.message, c.retryable})) << c.command;
  }
  EXPECT_FALSE(lost_task_error("install_update"));
  EXPECT_FALSE(lost_task_error("list_books"));
}

}  // namespace
}  // namespace folivox::commands

namespace folivox::commands {
namespace {

TEST_F(DispatcherTest, HostileArgumentRecordsGetOneRefusalEach) {
  // The first four records are not objects. Then come 5000 nested arrays, a string of 100000
  // characters and an object, each in place of a boolean. In the last four recent is valid, so the
  // refusal has to come from offset or limit.
  std::vector<std::string> records = {
      "[]", "\"text\"", "0", "true", "{\"recent\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
      "{\"recent\":\"" + std::string(100000, 'x') + "\"}", "{\"recent\":{\"recent\":true}}",
      "{\"recent\":true,\"offset\":1e308}", "{\"recent\":true,\"offset\":-0.0}",
      "{\"recent\":true,\"offset\":\"\\u0000\"}", "{\"recent\":true,\"offset\":0,\"limit\":-9223372036854775808}",
  };
  for (const auto& record : records) {
    auto [handled, answer] = call("list_books", record.c_str());
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answer.starts_with("err \"invalid args `")) << answer.substr(0, 200);
    EXPECT_LT(answer.size(), 400u) << "error text quotes the whole value";
  }
  EXPECT_EQ(runs_, 0);
}

}  // namespace
}  // namespace folivox::commands
