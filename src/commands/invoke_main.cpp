// folivox-invoke [--label LABEL] [--origin ORIGIN] COMMAND [JSON]
//
// Starts the program on the headless backend with its real setup (settings
// from the FOLIVOX_* variables, the XDG directories), delivers one
// invocation of COMMAND with JSON as its argument record from a page of the
// web view LABEL (default "main") loaded from ORIGIN (default the app's own),
// prints the answer, then exits as the program does, answering the exit
// hand-shake as the page would. The answer is the JSON value on success, or
// the error (a NativeError object, or the plain text).
// Exit status 0 for a success, 1 for an error (or a failed start), 2 for a
// usage error.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "commands/commands.h"
#include "framework/headless.h"
#include "json/bounded_json.h"
#include "lib/lib.h"
#include "runtime/runtime.h"

namespace {

namespace fw = folivox::framework;
namespace cmd = folivox::commands;

int usage(const std::string& problem) {
  std::cerr << "folivox-invoke: " << problem << "\n"
            << "usage: folivox-invoke [--label LABEL] [--origin ORIGIN] COMMAND [JSON]\n";
  return 2;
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

  auto settings = folivox::lib::read_settings(folivox::lib::process_environment());
  if (!settings) {
    std::cerr << "folivox-invoke: " << settings.error() << "\n";
    return 1;
  }

  fw::headless::Options options;
  options.args = {argv[0]};
  options.current_dir = current_dir();
  options.fake_clock = false;
  auto headless = fw::headless::make_headless(options);

  // Declared first so that it outlives the application it serves.
  folivox::runtime::Runtime runtime;
  auto setup = std::make_shared<folivox::lib::SetupOptions>();
  setup->settings = *settings;
  setup->hooks = folivox::lib::default_hooks(runtime, *settings);
  fw::RunEventHandler on_run_event = setup->hooks.on_run_event;
  fw::Builder builder = folivox::lib::assemble(setup, runtime);

  auto context = folivox::lib::generate_context_on_thread(folivox::assets::embedded(),
                                                          folivox::config::ContextInputs{settings->updater_public_key});
  if (!context) {
    std::cerr << "folivox-invoke: " << context.error() << "\n";
    return 1;
  }
  auto app = builder.build(std::move(*context), std::move(headless.backend));
  if (!app) {
    std::cerr << "folivox-invoke: " << app.error().message << "\n";
    return 1;
  }

  fw::headless::Answer answer;
  {
    fw::headless::Runner runner(headless.harness, std::move(*app), on_run_event);
    if (label != fw::kMainLabel && !label.empty()) {
      // A second page, so that the message reaches the gate at all.
      fw::WindowConfig other;
      other.label = label;
      other.url = "index.html";
      other.visible = false;
      if (auto made = runner.handle().create_window(other); !made) {
        std::cerr << "folivox-invoke: " << made.error().message << "\n";
      }
    }
    fw::headless::SendOptions send;
    send.webview = label;
    send.url = origin + "/index.html";
    fw::headless::Call call = runner.harness().send(positional[0], payload, send);
    std::optional<fw::headless::Answer> answered;
    while (!(answered = runner.harness().wait_answer(call, std::chrono::milliseconds(20)))) {
      if (auto code = runner.wait_exit(std::chrono::milliseconds(0))) {
        // A failed start ends the program before any answer; it said why.
        std::cerr << "folivox-invoke: the program ended with status " << *code << " before answering\n";
        return 1;
      }
    }
    answer = std::move(*answered);
    // Leave as the program does: the page hands its logs over first.
    runner.handle().request_exit(0);
    if (runner.harness().wait_event("folivox://diagnostic-flush", std::chrono::seconds(5))) {
      (void)runner.harness().call("finish_diagnostic_shutdown");
    }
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
