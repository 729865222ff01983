// The hand-over commands and the media commands through the dispatcher on
// the headless backend, fed by drops on the main web view.
#include <gmock/gmock.h>

#include <fstream>

#include "commands/catalogue/access.h"
#include "desktop_window/desktop_window.h"
#include "external_files/external_files.h"
#include "framework/headless.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace folivox::commands {
namespace {

namespace headless = framework::headless;

// Starts a fresh app for each test, with the hand-over and media commands over an empty
// ExternalFiles. Drops come in through the real web view handler, so a test covers the whole way
// from the drop to the command's answer. start() has to run before files_events(), which reads the
// events from the runner.
class HandOverCommandsTest : public ::testing::Test {
 protected:
  headless::Harness& start() {
    auto table = std::make_shared<CommandTable>();
    register_external_file_commands(*table);
    register_media_commands(*table);
    auto made = headless::make_headless();
    framework::Builder builder;
    builder.setup([](framework::AppHandle& app) -> std::expected<void, std::string> {
      // No AppState is managed: neither group of commands asks for one.
      app.manage(std::make_shared<external_files::ExternalFiles>());
      return {};
    });
    // This handler turns a drop into a pending batch and an event; the commands alone would find
    // nothing to take.
    builder.on_webview_event(desktop_window::on_webview_drag_drop);
    builder.command_handler(Dispatcher(table, runtime_).handler());
    auto app = builder.build(headless::test_context(), std::move(made.backend));
    EXPECT_TRUE(app);
    runner_.emplace(made.harness, std::move(*app));
    return runner_->harness();
  }

  // Counts the announcements so far. The payload has to be null: the event carries no files, and
  // the web view gets them by calling take_pending_open_files.
  std::size_t files_events() {
    std::size_t count = 0;
    for (const auto& event : runner_->harness().events()) {
      if (event.name == external_files::kExternalFilesEvent) {
        EXPECT_TRUE(event.payload.is_null());
        ++count;
      }
    }
    return count;
  }

  // Declared before runner_, so it is destroyed after the app whose dispatcher was built on it.
  runtime::Runtime runtime_{{.workers = 2}};
  std::optional<headless::Runner> runner_;
};

// The whole error object a command answers with; the errors compared here are all non-retryable.
Json error(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}, {"retryable", false}};
}

TEST_F(HandOverCommandsTest, ADropIsTakenReadAndReleasedByToken) {
  folivox::testing::TempDir dir;
  const auto& d = dir.path();
  std::ofstream(d / "A Tale.EPUB") << "tale";
  std::ofstream(d / "cover.jpg") << "jpeg";
  // A folder with a book's extension: its name passes as a book, so only the check for a regular
  // file can refuse it.
  std::filesystem::create_directory(d / "shelf.epub");
  auto& harness = start();

  harness.drop_files("main", {});
  // One drop of three paths makes one batch of three files. Nothing is filtered at this point; the
  // picture and the folder are refused only when they are read.
  harness.drop_files("main", {(d / "A Tale.EPUB").string(), (d / "cover.jpg").string(), (d / "shelf.epub").string()});
  harness.wait_idle();
  EXPECT_EQ(files_events(), 2u);  // the empty drop is announced too

  auto taken = harness.call("take_pending_open_files");
  ASSERT_TRUE(taken.ok) << taken.value.dump();
  // Two drops were announced but one batch is waiting: the empty drop leaves nothing to take.
  ASSERT_EQ(taken.value.size(), 1u);
  const Json& batch = taken.value[0];
  EXPECT_EQ(batch["source"], "drop");
  ASSERT_EQ(batch["files"].size(), 3u);
  std::vector<std::string> names, tokens;
  for (const auto& file : batch["files"]) {
    EXPECT_EQ(file.size(), 2u);  // token and name: never a path
    names.push_back(file["name"]);
    tokens.push_back(file["token"]);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("A Tale.EPUB", "cover.jpg", "shelf.epub"));
  // Taking empties the queue, so a second call answers an empty array.
  EXPECT_EQ(harness.call("take_pending_open_files").value, Json::array());

  // The upper-case extension is accepted, and reading does not use up the token: the later refusal
  // comes from the release.
  auto book = harness.call("read_external_file", {{"token", tokens[0]}});
  ASSERT_TRUE(book.ok) << book.value.dump();
  EXPECT_EQ(book.bytes, (std::vector<std::uint8_t>{'t', 'a', 'l', 'e'}));
  EXPECT_EQ(harness.call("read_external_file", {{"token", tokens[1]}}).value,
            error("EXTERNAL_FILE_FORMAT", "Unsupported book format."));
  EXPECT_EQ(harness.call("read_external_file", {{"token", tokens[2]}}).value,
            error("EXTERNAL_FILE_NOT_REGULAR", "Only regular files can be imported."));

  // The unknown token does not fail the call or keep the known one from being released.
  auto released = harness.call("release_external_files", {{"tokens", {tokens[0], "unknown"}}});
  EXPECT_TRUE(released.ok);
  EXPECT_TRUE(released.value.is_null());
  // The file is still on disk; it is the released token that no longer opens it.
  EXPECT_EQ(harness.call("read_external_file", {{"token", tokens[0]}}).value,
            error("EXTERNAL_FILE_DENIED", "File authorization has expired."));
  EXPECT_TRUE(harness.call("release_external_files", {{"tokens", {tokens[0]}}}).ok);
}

// Arguments are refused before the command runs, with a string as the answer instead of the code
// and message object that a failed command gives.
TEST_F(HandOverCommandsTest, ArgumentErrorsArePlainText) {
  auto& harness = start();
  struct Case {
    std::string command;
    Json arguments;
    std::string prefix;
  };
  // The cases are a missing token, a number for a text, a text for a list, and a list whose second
  // entry holds a NUL. The explicit length 2 keeps that NUL in the string; without it the entry
  // would be a plain "t".
  const std::vector<Case> cases = {
      {"read_external_file", Json::object(), "invalid args `token` for command `read_external_file`: "},
      {"read_external_file", {{"token", 7}}, "invalid args `token` for command `read_external_file`: "},
      {"release_external_files", {{"tokens", "t"}}, "invalid args `tokens` for command `release_external_files`: "},
      {"release_external_files", {{"tokens", {"t1", std::string("t\0", 2)}}},
       "invalid args `tokens` for command `release_external_files`: invalid value: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto answer = harness.call(c.command, c.arguments);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    // Only the start is compared; the rest of the message is left open.
    EXPECT_THAT(answer.value.get<std::string>(), ::testing::StartsWith(c.prefix));
  }
}

TEST_F(HandOverCommandsTest, MediaCommandsCheckTheirArgumentsAndDoNothing) {
  auto& harness = start();
  struct Case {
    std::string command;
    Json arguments;
    std::string refused;  // empty: answered null
  };
  // The rate is accepted as 1 and as 1.5 but refused as the text "1", and a start of -1 is refused
  // because it is read as unsigned. The title is built with length 6 so that the NUL after its
  // first letter is kept.
  const std::vector<Case> cases = {
      {"update_now_playing", {{"bookKey", "b1"}, {"title", "A Tale"}, {"active", true}, {"playing", false}}, ""},
      {"update_menu_subtitle", {{"enabled", false}, {"paused", true}, {"text", ""}, {"rate", 1}}, ""},
      {"update_menu_subtitle", {{"enabled", true}, {"paused", false}, {"text", "Hi"}, {"rate", 1.5}}, ""},
      {"highlight_menu_subtitle", {{"text", "Hi there"}, {"start", 3}, {"length", 5}}, ""},
      {"update_menu_subtitle",
       {{"enabled", true}, {"paused", false}, {"text", "Hi"}, {"rate", "1"}},
       "invalid args `rate` for command `update_menu_subtitle`: "},
      // Read in order: the first bad one is named.
      {"update_now_playing", {{"title", 3}}, "invalid args `bookKey` for command `update_now_playing`: "},
      {"highlight_menu_subtitle", {{"text", "x"}, {"start", -1}, {"length", 1}},
       "invalid args `start` for command `highlight_menu_subtitle`: "},
      {"update_now_playing",
       {{"bookKey", "b1"}, {"title", std::string("A\0Tale", 6)}, {"active", true}, {"playing", false}},
       "invalid args `title` for command `update_now_playing`: invalid value: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    auto answer = harness.call(c.command, c.arguments);
    if (c.refused.empty()) {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_TRUE(answer.value.is_null());
    } else {
      EXPECT_FALSE(answer.ok);
      ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
      EXPECT_THAT(answer.value.get<std::string>(), ::testing::StartsWith(c.refused));
    }
  }
  // Events may still be on their way when the last call returns, so the check for none waits
  // first.
  harness.wait_idle();
  EXPECT_THAT(harness.events(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace folivox::commands
