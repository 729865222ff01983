// folivox-invoke [--label LABEL] [--origin ORIGIN] COMMAND [JSON]
//
// Delivers one invocation of COMMAND, with JSON as its argument record, from
// a page of the web view LABEL (default "main") loaded from ORIGIN (default
// the app's own), on the headless backend, and prints the answer: the JSON
// value on success, or the error (a NativeError object, or the plain text).
// Exit status 0 for a success, 1 for an error, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "framework/headless.h"
#include "json/bounded_json.h"
#include "runtime/runtime.h"

namespace {

namespace fw = folivox::framework;
namespace cmd = folivox::commands;

int usage(const std::string& problem) {
  std::cerr << "folivox-invoke: " << problem << "\n"
            << "usage: folivox-invoke [--label LABEL] [--origin ORIGIN] COMMAND [JSON]\n";
  return 2;
}

// Commands that exist only in this tool, to try the dispatcher's paths.
void add_tool_commands(cmd::CommandTable& table) {
  auto read_value = [](cmd::Arguments& a) { return a.text("value"); };
  table.add_sync("invoke_echo", read_value, [](cmd::CommandContext&, std::string value) { return cmd::Json(value); });
  table.add_sync("invoke_fail", cmd::no_arguments, [](cmd::CommandContext&, cmd::NoArguments) {
    return cmd::native_error("INVOKE_TEST_FAILED", "The test command failed.");
  });
  table.add_blocking_task(
      "invoke_bytes", read_value,
      [](cmd::CommandContext&, std::string value) {
        return cmd::Answer::bytes(std::vector<std::uint8_t>(value.begin(), value.end()));
      },
      cmd::native_error("INVOKE_TEST_LOST", "The test task stopped."));
}

std::string current_dir() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  std::string label(fw::kMainLabel);
  std::string origin(fw::kAppOrigin);
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--label" || arg == "--origin") && i + 1 < argc) {
      (arg == "--label" ? label : origin) = argv[++i];
    } else if (arg.starts_with("--") && positional.empty()) {
      return usage("unknown option " + arg);
    } else {
      positional.push_back(std::move(arg));
    }
  }
  if (positional.empty() || positional.size() > 2) return usage("expected COMMAND and at most one JSON argument");

  cmd::Json payload = cmd::Json::object();
  if (positional.size() == 2) {
    auto parsed = folivox::bounded_json::parse<cmd::Json>(positional[1]);
    if (!parsed) return usage("cannot read the JSON argument: " + std::string(folivox::bounded_json::describe(parsed.error())));
    payload = std::move(*parsed);
  }

  fw::headless::Options options;
  options.args = {argv[0]};
  options.current_dir = current_dir();
  options.fake_clock = false;
  auto headless = fw::headless::make_headless(options);

  folivox::runtime::Runtime runtime;
  auto table = std::make_shared<cmd::CommandTable>();
  add_tool_commands(*table);
  cmd::Dispatcher dispatcher(table, runtime);

  fw::Context context = fw::headless::test_context();
  if (label != fw::kMainLabel && !label.empty()) {
    // A second page, so that the message reaches the gate at all.
    fw::WindowConfig other = context.windows.front();
    other.label = label;
    other.visible = false;
    context.windows.push_back(other);
  }

  fw::Builder builder;
  builder.command_handler(dispatcher.handler());
  auto app = builder.build(std::move(context), std::move(headless.backend));
  if (!app) {
    std::cerr << "folivox-invoke: " << app.error().message << "\n";
    return 1;
  }

  fw::headless::Answer answer;
  {
    fw::headless::Runner runner(headless.harness, std::move(*app));
    fw::headless::SendOptions send;
    send.webview = label;
    send.url = origin + "/index.html";
    answer = runner.harness().call(positional[0], payload, send);
    runner.handle().request_exit(0);
    runner.join();
  }
  runtime.shutdown();

  if (answer.bytes) {
    std::cout << cmd::Json(*answer.bytes).dump() << "\n";
  } else if (!answer.ok && answer.value.is_string()) {
    std::cout << answer.value.get<std::string>() << "\n";
  } else {
    std::cout << answer.value.dump(-1, ' ', false, cmd::Json::error_handler_t::replace) << "\n";
  }
  return answer.ok ? 0 : 1;
}
