// folivox-invoke [--label LABEL] [--origin ORIGIN] [--events] COMMAND [JSON] [COMMAND [JSON]]...
//
// Starts the program on the headless backend with its real setup (settings
// from the FOLIVOX_* variables, the XDG directories), delivers the
// invocations one after the other, each COMMAND with the JSON after it as its
// argument record (an argument that begins with '{' or '['), from a page of
// the web view LABEL (default "main") loaded from ORIGIN (default the app's
// own), and prints each answer on a line of its own. Then it exits as the
// program does, answering the exit hand-shake as the page would. An answer is
// the JSON value on success, or the error (a NativeError object, or the plain
// text). With --events, each event emitted before an answer is printed on a
// line before it: "event NAME PAYLOAD".
// A command that restarts the program (an installed update) gets no answer,
// as in the program: the loop ends at once. The tool then says so on
// standard error, sends nothing more and does not start the new program.
// Exit status 0 when every command succeeded, 1 when one failed (or the
// start failed), 2 for a usage error.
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
            << "usage: folivox-invoke [--label LABEL] [--origin ORIGIN] [--events] COMMAND [JSON] "
               "[COMMAND [JSON]]...\n";
  return 2;
}

std::string current_dir() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

struct Invocation {
  std::string command;
  cmd::Json payload = cmd::Json::object();
  bool has_payload = false;
};

bool is_json_argument(const std::string& arg) { return arg.starts_with('{') || arg.starts_with('['); }

std::string answer_line(const fw::headless::Answer& answer) {
  if (answer.bytes) return cmd::Json(*answer.bytes).dump();
  if (!answer.ok && answer.value.is_string()) return answer.value.get<std::string>();
  return answer.value.dump(-1, ' ', false, cmd::Json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  std::string label(fw::kMainLabel);
  std::string origin(fw::kAppOrigin);
  bool print_events = false;
  std::vector<Invocation> invocations;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--label" || arg == "--origin") && i + 1 < argc && invocations.empty()) {
      (arg == "--label" ? label : origin) = argv[++i];
    } else if (arg == "--events" && invocations.empty()) {
      print_events = true;
    } else if (arg.starts_with("--")) {
      return usage(invocations.empty() ? "unknown option " + arg : "options go before the first command: " + arg);
    } else if (is_json_argument(arg)) {
      if (invocations.empty() || invocations.back().has_payload) return usage("a JSON argument without its command");
      auto parsed = folivox::bounded_json::parse<cmd::Json>(arg);
      if (!parsed) {
        return usage("cannot read the JSON argument: " + std::string(folivox::bounded_json::describe(parsed.error())));
      }
      invocations.back().payload = std::move(*parsed);
      invocations.back().has_payload = true;
    } else {
      invocations.push_back(Invocation{std::move(arg)});
    }
  }
  if (invocations.empty()) return usage("expected COMMAND and at most one JSON argument after it");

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
                                                          folivox::config::ContextInputs{settings->updater_public_key, {}});
  if (!context) {
    std::cerr << "folivox-invoke: " << context.error() << "\n";
    return 1;
  }
  auto app = builder.build(std::move(*context), std::move(headless.backend));
  if (!app) {
    std::cerr << "folivox-invoke: " << app.error().message << "\n";
    return 1;
  }

  bool all_ok = true;
  std::optional<std::string> restarted_during;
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
    std::size_t events_shown = 0;
    auto show_events = [&] {
      if (!print_events) return;
      auto events = runner.harness().events();
      for (; events_shown < events.size(); ++events_shown) {
        const auto& event = events[events_shown];
        std::cout << "event " << event.name << " "
                  << event.payload.dump(-1, ' ', false, cmd::Json::error_handler_t::replace) << "\n";
      }
    };
    for (const Invocation& invocation : invocations) {
      fw::headless::Call call = runner.harness().send(invocation.command, invocation.payload, send);
      std::optional<fw::headless::Answer> answered;
      while (!(answered = runner.harness().wait_answer(call, std::chrono::milliseconds(20)))) {
        if (auto code = runner.wait_exit(std::chrono::milliseconds(0))) {
          if (*code == fw::kRestartExitCode) break;
          // A failed start ends the program before any answer; it said why.
          std::cerr << "folivox-invoke: the program ended with status " << *code << " before answering\n";
          return 1;
        }
      }
      show_events();
      if (!answered) {
        restarted_during = invocation.command;
        break;
      }
      std::cout << answer_line(*answered) << "\n";
      all_ok = all_ok && answered->ok;
    }
    std::cout.flush();
    if (!restarted_during) {
      // Leave as the program does: the page hands its logs over first.
      runner.handle().request_exit(0);
      if (runner.harness().wait_event("folivox://diagnostic-flush", std::chrono::seconds(5))) {
        (void)runner.harness().call("finish_diagnostic_shutdown");
      }
    }
    runner.join();
  }
  // Lets a command still running after a restart finish its own lines.
  runtime.shutdown();
  if (restarted_during) {
    std::cerr << "folivox-invoke: the program restarted during " << *restarted_during
              << "; the later commands were not sent and the new program was not started\n";
  }
  return all_ok ? 0 : 1;
}
