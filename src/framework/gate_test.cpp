// The receiving side of page messages: key, gate, allow-list, answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "framework/core.h"
#include "framework/test_support.h"
#include "support/temp_dir.h"

namespace folivox::framework {
namespace {

using headless::SendOptions;
using ::testing::HasSubstr;

// Drives the core through the headless harness as a page would, from an incoming message to the
// script that answers it. GateTest sends calls with varying keys, origins, frames and web views
// and checks who is refused, with which text, and that refused calls do not reach the command
// handler. AnswerTest installs its own handlers to check what happens after a call is let in:
// single answers, worker threads, reloads and byte results. Both rely on wait_idle() or on a later
// answered call before they assert that something did not happen.
class GateTest : public testing::HeadlessTest {
 protected:
  // An app whose command handler records calls and answers "echo" with its
  // arguments; other names are unknown.
  void start_echo(headless::Options options = {}) {
    Builder builder;
    builder.command_handler([this](Invocation invocation) {
      {
        std::lock_guard lock(mutex);
        // Recorded before the name is looked at, so handler_calls() counts unknown commands too.
        seen.push_back(invocation);
      }
      // False tells the framework that the command is unknown, which the page sees as "Command ...
      // not found".
      if (invocation.command() != "echo") return false;
      invocation.resolve(invocation.arguments());
      return true;
    });
    // These plugins are registered so that a refused dialog or updater operation is refused by the
    // allow-list and not for want of its plugin.
    builder.plugin(std::make_unique<OpenerPlugin>(true));
    builder.plugin(std::make_unique<DialogPlugin>());
    builder.plugin(std::make_unique<UpdaterPlugin>());
    builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
      // Gives the tests a second web view of the same app, one that holds none of the main
      // window's grants.
      WindowConfig other;
      other.label = "other";
      if (auto made = app.create_window(other); !made) return std::unexpected(made.error().message);
      return {};
    });
    start(std::move(builder), headless::test_context(), std::move(options));
  }

  std::size_t handler_calls() {
    std::lock_guard lock(mutex);
    return seen.size();
  }

  std::mutex mutex;
  std::vector<Invocation> seen;
};

TEST_F(GateTest, ApplicationCommandFromTheMainPageReachesTheHandler) {
  start_echo();
  auto answer = harness.call("echo", {{"a", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json({{"a", 1}}));
  ASSERT_EQ(handler_calls(), 1u);
  // Read without the mutex: the call has been answered, so the handler has already stored its
  // entry.
  const Invocation& call = seen.front();
  EXPECT_EQ(call.webview_label(), "main");
  EXPECT_EQ(call.window_label(), "main");
  EXPECT_EQ(call.url(), "folivox-app://localhost/index.html");
  EXPECT_EQ(call.origin(), "folivox-app://localhost");
  EXPECT_EQ(call.options().value("ipcProtocolBlocked", false), true);
  ASSERT_TRUE(call.window().has_value());
  EXPECT_EQ(call.window()->label(), "main");
  // The answer is a script that calls the page's callback by id, with the echoed arguments written
  // as a literal.
  EXPECT_THAT(answer.script, HasSubstr("runCallback(" + std::to_string(answer.callback_id) + ",{\"a\":1})"));
}

TEST_F(GateTest, WrongOrMissingKeyIsRefusedBeforeAnything) {
  start_echo();
  SendOptions wrong;
  // Changing just the first character keeps the length, so the refusal comes from the content of
  // the key.
  wrong.key = std::string(harness.invoke_key()).replace(0, 1, "#");
  // An application command and a framework operation get the same text, which shows that the key
  // is checked ahead of the allow-list.
  for (const std::string& cmd : {std::string("echo"), std::string(op::kAppVersion)}) {
    auto answer = harness.call(cmd, {}, wrong);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Invalid invoke key");
  }
  SendOptions empty;
  empty.key = "";
  EXPECT_EQ(harness.call("echo", {}, empty).value, "Invalid invoke key");
  EXPECT_EQ(handler_calls(), 0u);
}

TEST_F(GateTest, MalformedMessagesWithoutIdsAreDropped) {
  start_echo();
  // Text that is not JSON, a body that is not an object, a missing error id and a negative
  // callback id. None gives a usable pair of ids, so there is nowhere to send a refusal.
  for (std::string body : {"not json", "[1,2]", R"({"cmd":"echo","callback":1})",
                           R"({"cmd":"echo","callback":-1,"error":2})"}) {
    PageMessage message;
    message.url = "folivox-app://localhost/";
    message.body = body;
    harness.post_message(message);
  }
  // Without this wait, an empty answer list could just mean that the messages were still queued.
  harness.wait_idle();
  EXPECT_TRUE(harness.answers().empty());
  EXPECT_EQ(handler_calls(), 0u);
}

TEST_F(GateTest, RefusedMessagesAreAnsweredAndTheAppGoesOn) {
  start_echo();
  const std::string key = harness.invoke_key();
  // 200,000 bytes in all, well under the limit of 4,194,304, so it is the nesting that gets it
  // refused and not the size.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* what;
    std::string payload;  // raw text, or the whole body for "ids"-less cases
    std::string key;
    std::optional<std::string> refusal;  // none: dropped unanswered
  };
  // The deep payload with a wrong key expects the key refusal, so the key outranks the nesting
  // error. The large payload alone is 4,194,306 bytes with its quotes, two over the limit.
  const Case cases[] = {
      {"too deep", deep, key, "Invalid invoke message: nesting too deep"},
      {"too deep, wrong key", deep, "#" + key.substr(1), "Invalid invoke key"},
      {"too large", "\"" + std::string(detail::kMaxPageMessageBytes, 'x') + "\"", key,
       "Invalid invoke message: too large"},
      // The key after a syntax error cannot be trusted, so it is not there.
      {"broken", "[1,}", key, "Invalid invoke key"},
      {"too deep, no ids", "", key, std::nullopt},
  };
  // Each case takes two ids, callback then error: 9000 and 9001, 9002 and 9003, up to 9009 for the
  // fifth.
  std::uint64_t next_id = 9000;
  std::vector<std::pair<headless::Call, const Case*>> sent;
  for (const auto& c : cases) {
    headless::Call call{next_id, next_id + 1};
    next_id += 2;
    PageMessage message;
    message.webview_label = "main";
    message.url = "folivox-app://localhost/index.html";
    message.top_frame = true;
    // Assembled as text because some payloads are not valid JSON. A case without an expected
    // refusal gets a body with neither ids nor key, and uses the deep text directly.
    message.body = c.refusal ? R"({"cmd":"echo","callback":)" + std::to_string(call.callback) + R"(,"error":)" +
                                   std::to_string(call.error) + R"(,"payload":)" + c.payload +
                                   R"(,"options":{},"__FOLIVOX_INVOKE_KEY__":")" + c.key + "\"}"
                             : R"({"cmd":"echo","payload":)" + deep + "}";
    harness.post_message(std::move(message));
    sent.emplace_back(call, &c);
  }
  // Messages are handled in order: once this is answered, so are the others.
  auto after = harness.call("echo", {{"a", 1}});
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.value, Json({{"a", 1}}));
  for (const auto& [call, c] : sent) {
    SCOPED_TRACE(c->what);
    // No waiting is needed: the echo sent afterwards has been answered, so a missing answer here
    // is final.
    auto answer = harness.wait_answer(call, std::chrono::milliseconds(0));
    ASSERT_EQ(answer.has_value(), c->refusal.has_value());
    if (!answer) continue;
    EXPECT_FALSE(answer->ok);
    // Refusals arrive at the error id, even though the message itself could not be used.
    EXPECT_EQ(answer->callback_id, call.error);
    EXPECT_EQ(answer->value, *c->refusal);
    EXPECT_EQ(harness.answer_count(call), 1u);
  }
  // The one call is the closing echo; none of the refused messages got through.
  EXPECT_EQ(handler_calls(), 1u);
}

TEST_F(GateTest, OnlyTheTopDocumentAtTheAppOriginMayInvoke) {
  start_echo();
  struct Case {
    const char* what;
    SendOptions options;
  };
  SendOptions subframe;
  subframe.top_frame = false;
  // Any number other than the top frame's would do; the last line of the test looks for it again.
  subframe.frame_id = 7;
  SendOptions remote;
  remote.url = "https://evil.example/index.html";
  SendOptions lookalike;
  // Begins with the same text as the app origin but names another host, so only a comparison of
  // the whole origin refuses it.
  lookalike.url = "folivox-app://localhost.evil.example/";
  for (const auto& c : {Case{"subframe", subframe}, Case{"remote", remote}, Case{"lookalike", lookalike}}) {
    auto answer = harness.call("echo", {}, c.options);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, "Command echo not allowed by ACL") << c.what;
    // A framework operation is refused in the same way, so the frame and origin rule covers both
    // kinds of call.
    auto operation = harness.call(op::kAppVersion, {}, c.options);
    EXPECT_EQ(operation.value, "Command app:version not allowed by ACL") << c.what;
  }
  // A web view that does not exist has nobody to answer.
  SendOptions unknown;
  unknown.webview = "nowhere";
  auto lost = harness.send("echo", {}, unknown);
  harness.wait_idle();
  // The message had valid ids but no web view to run a script in, so it ends without an answer.
  EXPECT_EQ(harness.answer_count(lost), 0u);
  EXPECT_EQ(handler_calls(), 0u);
  // The refusal goes back to the frame that asked.
  auto answer = harness.call("echo", {}, subframe);
  EXPECT_EQ(answer.frame_id, 7u);
}

TEST_F(GateTest, AnotherWebViewOfTheAppReachesTheHandlerWhichOwnsTheLabelCheck) {
  start_echo();
  SendOptions other;
  other.webview = "other";
  // The page is at the app origin, so the command passes; which labels may use a command is left
  // to the handler.
  EXPECT_TRUE(harness.call("echo", {}, other).ok);
  ASSERT_EQ(handler_calls(), 1u);
  EXPECT_EQ(seen.front().webview_label(), "other");
  // ...but none of the framework's operations.
  EXPECT_EQ(harness.call(op::kAppVersion, {}, other).value, "Command app:version not allowed by ACL");
}

TEST_F(GateTest, UnknownApplicationCommandIsNotFound) {
  start_echo();
  auto answer = harness.call("no_such_command");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command no_such_command not found");
}

TEST_F(GateTest, EveryGrantedOperationAnswersForTheMainWindow) {
  start_echo();
  struct Case {
    std::string_view op;
    Json payload;
    Json expected;
  };
  // The order matters: unlisten uses event id 1, which the listen before it returned as the first
  // id, and close comes last because the others need the window.
  const Case cases[] = {
      {op::kAppVersion, Json::object(), "1.1.0"},
      {op::kEventListen, {{"event", "folivox://x"}, {"target", {{"kind", "Any"}}}, {"handler", 5}}, 1},
      {op::kEventUnlisten, {{"event", "folivox://x"}, {"eventId", 1}}, nullptr},
      {op::kOpenerOpenUrl, {{"url", "https://example.com/"}}, nullptr},
      {op::kWebviewSetZoom, {{"label", "main"}, {"value", 1.25}}, nullptr},
      {op::kWindowIsFocused, {{"label", "main"}}, true},
      {op::kWindowIsFullscreen, {{"label", "main"}}, false},
      {op::kWindowIsMaximized, {{"label", "main"}}, false},
      {op::kWindowMinimize, {{"label", "main"}}, nullptr},
      {op::kWindowSetFullscreen, {{"label", "main"}, {"value", true}}, nullptr},
      {op::kWindowSetTheme, {{"label", "main"}, {"value", "dark"}}, nullptr},
      {op::kWindowStartDragging, {{"label", "main"}}, nullptr},
      {op::kWindowToggleMaximize, {{"label", "main"}}, nullptr},
      {op::kWindowClose, {{"label", "main"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = harness.call(c.op, c.payload);
    EXPECT_TRUE(answer.ok) << c.op << ": " << answer.value.dump();
    // Operations with nothing to report answer null, which is still a success.
    EXPECT_EQ(answer.value, c.expected) << c.op;
  }
  // Lets the remaining work finish before the window's recorded state is read.
  harness.wait_idle();
  auto main = harness.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_DOUBLE_EQ(main->zoom, 1.25);
  EXPECT_TRUE(main->minimized);
  EXPECT_TRUE(main->fullscreen);
  EXPECT_TRUE(main->maximized);
  EXPECT_EQ(main->theme, Theme::Dark);
  EXPECT_TRUE(main->closed);
  EXPECT_EQ(harness.opened_urls(), std::vector<std::string>{"https://example.com/"});
  // Dragging leaves no lasting flag on the window, so the log of operations is checked instead.
  EXPECT_THAT(main->ops, ::testing::Contains("start_dragging"));
}

TEST_F(GateTest, OperationsOutsideTheListAreRefused) {
  start_echo();
  // Mixes names of registered plugins, window and event operations, and one that exists nowhere.
  // All get the same text, so the page cannot tell an unknown operation from one that is not
  // granted.
  for (std::string_view name : {"event:emit", "event:emit_to", "window:inner_size", "window:show",
                                "window:create", "dialog:message", "dialog:save", "updater:check",
                                "deep-link:get_current", "opener:open_path", "app:name", "menu:new",
                                "nonsense:thing"}) {
    auto answer = harness.call(name, {{"label", "main"}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "Command " + std::string(name) + " not allowed by ACL");
  }
  // Names with a colon do not fall through to the application's handler when they are refused.
  EXPECT_EQ(handler_calls(), 0u);
}

TEST_F(GateTest, GrantedOperationsAreRefusedToOtherWindowsAndRemotePages) {
  start_echo();
  SendOptions other;
  other.webview = "other";
  SendOptions remote;
  remote.url = "https://example.com/";
  for (const auto& options : {other, remote}) {
    // Walks the real grant list, so a grant added later is covered here without a change to the
    // test.
    for (const auto& grant : main_window_authority().grants) {
      // Carries both a label and an address, so that window and opener operations alike have the
      // arguments they look for and the refusal comes from the allow-list.
      auto answer = harness.call(grant.operation, {{"label", "main"}, {"url", "https://example.com/"}}, options);
      EXPECT_EQ(answer.value, "Command " + grant.operation + " not allowed by ACL") << options.webview;
    }
  }
  // A refused open must also have no effect; the error text alone would not show that.
  EXPECT_TRUE(harness.opened_urls().empty());
}

TEST_F(GateTest, UrlOpeningIsLimitedToHttpAndHttps) {
  start_echo();
  for (std::string url : {"https://example.com/a?b=c", "http://example.com"}) {
    EXPECT_TRUE(harness.call(op::kOpenerOpenUrl, {{"url", url}}).ok) << url;
  }
  // The scheme is matched as written, so the upper-case form is refused along with the other
  // schemes and the empty address.
  for (std::string url : {"mailto:someone@example.com", "tel:+123", "file:///etc/passwd", "javascript:alert(1)",
                          "HTTPS://example.com", ""}) {
    auto answer = harness.call(op::kOpenerOpenUrl, {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.value, "Not allowed to open url " + url);
  }
  // Exactly the two accepted addresses, in order: a refused one did not reach the system.
  EXPECT_EQ(harness.opened_urls(), (std::vector<std::string>{"https://example.com/a?b=c", "http://example.com"}));
  // Makes the next open fail in the backend, to show that its text reaches the page unchanged.
  harness.fail("", "open_url", "no browser");
  EXPECT_EQ(harness.call(op::kOpenerOpenUrl, {{"url", "https://example.com/"}}).value, "no browser");
}

TEST_F(GateTest, WindowOperationFailuresAreAnsweredWithTheirText) {
  start_echo();
  harness.fail("main", "minimize", "cannot minimise");
  auto answer = harness.call(op::kWindowMinimize, {{"label", "main"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "cannot minimise");
  // The grant covers the operation, but the label in the payload names no window, so the error
  // comes from the lookup and not from the allow-list.
  EXPECT_EQ(harness.call(op::kWindowClose, {{"label", "gone"}}).value, "window not found");
  EXPECT_EQ(harness.call(op::kWindowSetTheme, {{"label", "main"}, {"value", "purple"}}).value, "invalid theme");
}

// --------------------------------------------------------------- answers

class AnswerTest : public testing::HeadlessTest {
 protected:
  // Uses no plugins and no setup, so the handler under test is the only thing that answers.
  void start_with(CommandHandler handler) {
    Builder builder;
    builder.command_handler(std::move(handler));
    start(std::move(builder));
  }
};

TEST_F(AnswerTest, AnInvocationIsAnsweredExactlyOnce) {
  std::atomic<int> accepted = 0;
  start_with([&](Invocation invocation) {
    // Each attempt adds its boolean result: 1 for the first, then 0 three times, so the sum at the
    // end is 1.
    accepted += invocation.resolve(1);
    accepted += invocation.resolve(2);
    accepted += invocation.reject("late");
    Invocation copy = invocation;
    // A copy shares the answered flag with the original, and the byte path obeys the same flag.
    accepted += copy.resolve_bytes({1});
    return false;  // "not found" must not add a second answer either
  });
  auto call = harness.send("anything");
  harness.wait_idle();
  EXPECT_EQ(harness.answer_count(call), 1u);
  auto answer = harness.wait_answer(call);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, 1);
  EXPECT_EQ(accepted.load(), 1);
}

TEST_F(AnswerTest, AnswersFromWorkersRunInThePageOnTheMainThread) {
  std::vector<std::thread> workers;
  std::mutex mutex;
  start_with([&](Invocation invocation) {
    std::lock_guard lock(mutex);
    // The worker's own copy of the invocation keeps the call alive after the handler has returned.
    // The rejection is posted to the main thread and runs there.
    workers.emplace_back([invocation] { invocation.reject(Json{{"code", "X"}}); });
    return true;
  });
  auto answer = harness.call("slow");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json({{"code", "X"}}));
  EXPECT_EQ(answer.callback_id % 2, 1u);  // the error id of the call
  std::lock_guard lock(mutex);
  // A std::thread that is still joinable when destroyed ends the process, so the workers are
  // joined before the vector goes.
  for (auto& worker : workers) worker.join();
}

TEST_F(AnswerTest, AnswersAreWrittenAsSafeJsonLiterals) {
  start_with([](Invocation invocation) {
    // Holds a closing script tag and the raw character U+2028, two things that to_script_literal()
    // must escape.
    invocation.resolve(Json{{"x", "</script>\u2028"}});
    return true;
  });
  auto answer = harness.call("x");
  EXPECT_THAT(answer.script, HasSubstr(R"({"x":"<\/script>\u2028"})"));
  auto main = harness.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->evaluated_scripts.back(), answer.script);
}

TEST_F(AnswerTest, AnAnswerForADocumentThatHasGoneIsDropped) {
  std::mutex mutex;
  std::optional<Invocation> held;
  start_with([&](Invocation invocation) {
    std::lock_guard lock(mutex);
    // Kept past the handler's return, so that the test can answer after the page has changed.
    held = invocation;
    return true;
  });
  auto call = harness.send("wait");
  // Makes sure that the handler has stored the invocation before the page moves on.
  harness.wait_idle();
  // The address is the app's own, yet the load still begins a new document and raises the document
  // number.
  harness.navigate("main", "folivox-app://localhost/index.html");
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(held.has_value());
    // Still true, because the invocation had not been answered before; the drop happens later, at
    // delivery.
    EXPECT_TRUE(held->resolve(1));
  }
  harness.wait_idle();
  EXPECT_EQ(harness.answer_count(call), 0u);
}

TEST_F(AnswerTest, ByteResultsTravelOnTheBinaryPathAndAreFetchedOnce) {
  start_with([](Invocation invocation) {
    // The values 0 and 255 are there to show that the bytes are not treated as text.
    invocation.resolve_bytes({1, 2, 3, 0, 255});
    return true;
  });
  auto answer = harness.call("read_external_file");
  ASSERT_TRUE(answer.ok);
  ASSERT_TRUE(answer.bytes.has_value());
  EXPECT_EQ(*answer.bytes, (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
  EXPECT_TRUE(answer.bytes_url.starts_with("folivox-app://localhost/__folivox/bytes/"));
  EXPECT_THAT(answer.script, HasSubstr("runBytesCallback("));
  EXPECT_THAT(answer.script, HasSubstr(answer.bytes_url));

  SchemeRequest elsewhere;
  elsewhere.uri = answer.bytes_url;
  elsewhere.webview_label = "intruder";
  // A token belongs to the web view that made the call. This failed attempt must not use up the
  // entry, since the fetch below still succeeds.
  EXPECT_EQ(harness.fetch(elsewhere).status, 404);

  SchemeRequest request;
  request.uri = answer.bytes_url;
  request.webview_label = "main";
  auto response = harness.fetch(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(std::vector<std::uint8_t>(response.body.begin(), response.body.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
  EXPECT_EQ(response.header("content-type"), "application/octet-stream");
  // The first fetch removed the entry, so the same address now finds nothing.
  EXPECT_EQ(harness.fetch(request).status, 404);
}

// A mapped file is handed to the scheme response as it lies, not copied.
TEST_F(AnswerTest, AMappedFileReachesTheResponseWithoutACopy) {
  folivox::testing::TempDir dir;
  std::string path = (dir.path() / "book.bin").string();
  std::ofstream(path, std::ios::binary) << std::string(10000, 'b') << "end";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 10,000 letters and the three of "end" make 10,003 bytes. A mapping stays valid after its
  // descriptor is closed, so the file can be closed next.
  auto mapped = SharedBytes::map(fd, 10003);
  ::close(fd);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message;
  start_with([mapped = *mapped](Invocation invocation) {
    invocation.resolve_bytes(mapped);
    return true;
  });
  auto answer = harness.call("read_external_file");
  SchemeRequest request;
  request.uri = answer.bytes_url;
  auto response = harness.fetch(request);
  ASSERT_EQ(response.status, 200);
  // Equal addresses prove that the response points into the mapping; equal contents would not rule
  // out a copy.
  EXPECT_EQ(response.body.data(), mapped->data());
  EXPECT_EQ(std::string(response.body.end() - 3, response.body.end()), "end");
  EXPECT_TRUE(SharedBytes::map(-1, 1).error().message.starts_with("cannot map the file"));
  // A length of 0 succeeds even with a bad descriptor and gives an empty result.
  EXPECT_TRUE(SharedBytes::map(-1, 0).value().empty());
}

TEST_F(AnswerTest, UnfetchedBytesAreDroppedWhenThePageReloads) {
  start_with([](Invocation invocation) {
    invocation.resolve_bytes(std::vector<std::uint8_t>(16, 7));
    return true;
  });
  auto answer = harness.call("read_external_file");
  // The load drops the web view's pending bytes, so the token is unknown even to the label that
  // owned it.
  harness.navigate("main", "folivox-app://localhost/");
  SchemeRequest request;
  request.uri = answer.bytes_url;
  request.webview_label = "main";
  EXPECT_EQ(harness.fetch(request).status, 404);
}

TEST_F(AnswerTest, AHandlerThatThrowsStillAnswers) {
  // The argument does not exist, so at() throws inside the handler; the framework has to catch it
  // and still answer the page.
  start_with([](Invocation invocation) -> bool {
    (void)invocation.arguments().at("missing").get<int>();
    return true;
  });
  auto answer = harness.call("boom");
  EXPECT_FALSE(answer.ok);
  // Only the type is checked, as the exact text comes from the exception.
  EXPECT_TRUE(answer.value.is_string());
}

}  // namespace
}  // namespace folivox::framework
