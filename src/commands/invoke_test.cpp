// Runs the folivox-invoke tool as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun invoke(const std::string& args) {
  ToolRun run;
  std::string command = std::string(FOLIVOX_INVOKE_PATH) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(InvokeTool, AnswersFromMainAndRefusesOtherLabels) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {R"(invoke_echo '{"value":"hello"}')", 0, "\"hello\"\n"},
      {R"(--label main invoke_echo '{"value":"x \"q\""}')", 0, "\"x \\\"q\\\"\"\n"},
      {R"(--label other invoke_echo '{"value":"hello"}')", 1, "App commands are only available to the main window\n"},
      {R"(--label Main nope)", 1, "App commands are only available to the main window\n"},
      {R"(nope)", 1, "Command nope not found\n"},
      {R"(invoke_echo)", 1,
       "invalid args `value` for command `invoke_echo`: command invoke_echo missing required key value\n"},
      {R"(invoke_echo '{"value":1}')", 1,
       "invalid args `value` for command `invoke_echo`: invalid type: integer `1`, expected a string\n"},
      {R"(invoke_fail)", 1, "{\"code\":\"INVOKE_TEST_FAILED\",\"message\":\"The test command failed.\",\"retryable\":false}\n"},
      {R"(invoke_bytes '{"value":"abc"}')", 0, "[97,98,99]\n"},
      {R"(--origin https://example.com invoke_echo '{"value":"hello"}')", 1, "Command invoke_echo not allowed by ACL\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = invoke(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

TEST(InvokeTool, UsageErrors) {
  EXPECT_EQ(invoke("").status, 2);
  EXPECT_EQ(invoke("invoke_echo '{not json'").status, 2);
  EXPECT_EQ(invoke("invoke_echo '{}' extra").status, 2);
  // About as deep as one command-line argument can hold.
  EXPECT_EQ(invoke("invoke_echo '" + std::string(65'000, '[') + std::string(65'000, ']') + "'").status, 2);
}

}  // namespace
