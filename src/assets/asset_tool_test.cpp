/*
 * Runs the asset table tool as a separate process and checks its exit status, its error text and
 * the files it writes, then tests the inline script finder by direct calls. Each tool test works
 * in a temporary folder, where run_tool also puts the captured stderr. Bad input is expected to
 * give status 1 and an incomplete command line status 2.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inline_scripts.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of environ to the program; run_tool hands it on so that the tool
// sees the same environment.
extern char** environ;

namespace folivox::asset_table {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The status stays -1 when the tool could not be started or was ended by a signal, which no
// expected exit code equals.
struct ToolRun {
  int status = -1;
  std::string err;
};

ToolRun run_tool(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv_text = {FOLIVOX_ASSET_TOOL};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not grow or change from here until the tool has
  // been spawned.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const fs::path err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // A file, unlike a pipe, cannot fill up and block the tool while this process waits. O_TRUNC
  // drops the message of an earlier run in the same scratch folder.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ToolRun run;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  // A signal can interrupt the wait before the tool has ended; any other error ends the loop.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = slurp(err_path);
  return run;
}

// Two output folders are used so that a path or other detail of one run that got into the files
// would show up as a difference.
TEST(AssetToolTest, TwoBuildsOfOneFolderAreIdentical) {
  testing::TempDir temp;
  const fs::path a = temp.path() / "a", b = temp.path() / "b";
  ASSERT_EQ(run_tool({"--input", FOLIVOX_ASSET_FIXTURE_DIR, "--output-dir", a.string(), "--name", "fixture"},
                     temp.path()).status, 0);
  ASSERT_EQ(run_tool({"--input", FOLIVOX_ASSET_FIXTURE_DIR, "--output-dir", b.string(), "--name", "fixture"},
                     temp.path()).status, 0);
  const fs::path built = FOLIVOX_ASSET_FIXTURE_BUILD;
  for (const char* file : {"fixture.bin", "fixture.cpp"}) {
    std::string first = slurp(a / file);
    ASSERT_FALSE(first.empty()) << file;
    EXPECT_EQ(first, slurp(b / file)) << file;
    EXPECT_EQ(first, slurp(built / file)) << file;  // the build's own copy
  }
  std::string index = slurp(a / "fixture.cpp");
  EXPECT_THAT(index, HasSubstr(".incbin \"fixture.bin\""));
  EXPECT_EQ(index.find(FOLIVOX_ASSET_FIXTURE_DIR), std::string::npos);  // no absolute paths
  for (const auto& entry : fs::directory_iterator(a)) EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST(AssetToolTest, MissingFolderFailsWithAClearMessage) {
  testing::TempDir temp;
  const fs::path missing = temp.path() / "dist";
  ToolRun run = run_tool({"--input", missing.string(), "--output-dir", (temp.path() / "out").string(), "--name", "t"},
                     temp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("front-end folder " + missing.string() + " does not exist"));
  EXPECT_THAT(run.err, HasSubstr("FOLIVOX_ASSET_DIR"));
  // The input must be checked before anything is written: not even the output folder may appear.
  EXPECT_FALSE(fs::exists(temp.path() / "out"));

  // The temporary stream is closed at the end of this statement, so the file exists with its
  // contents before the tool starts.
  std::ofstream(temp.path() / "file") << "x";
  run = run_tool({"--input", (temp.path() / "file").string(), "--output-dir", temp.path().string(), "--name", "t"},
                 temp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("is not a folder"));

  run = run_tool({"--input", FOLIVOX_ASSET_FIXTURE_DIR, "--output-dir", temp.path().string(), "--name", "bad-name"},
                 temp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("not an identifier"));

  // An option without its value is a usage error, hence status 2 and not 1.
  run = run_tool({"--input"}, temp.path());
  EXPECT_EQ(run.status, 2);
}

TEST(InlineScriptsTest, FindsBodiesOfInlineScriptsOnly) {
  struct Case {
    std::string_view html;
    std::vector<std::string_view> bodies;
  };
  // An empty script yields no body, while one holding a single space yields " ". Tag names match
  // in either case but must be whole, so "scripts" and "scriptx" do not count, and scripts inside
  // HTML comments are skipped.
  const Case cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=module>b()</Script >", {"b()"}},
      {"<script src=x.js></script><script>c()</script>", {"c()"}},
      {"<script data-x='a > src'>d()</script>", {"d()"}},        // '>' and "src" inside a value
      {"<script SRC=\"y.js\">ignored</script>", {}},            // a src element is never hashed
      {"<script></script><script> </script>", {" "}},
      {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
      {"<scripts>g()</scripts><scriptx>", {}},
      {"<script>h()", {"h()"}},                                 // unterminated: to the end
      {"<script", {}},
      {"<p>no scripts</p>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> found = inline_script_bodies(c.html);
    EXPECT_EQ(found, c.bodies) << c.html;
  }
}

}  // namespace
}  // namespace folivox::asset_table
