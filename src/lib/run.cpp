/*
 * Assembles the application from settings, hooks and a backend, runs it, and turns the outcome
 * into an exit code. main_entry() reads the settings, takes the secrets out of the environment,
 * picks the backend and calls run(). That makes the hooks, has assemble() wire them into a
 * builder, generates the context and then builds and runs the app. The options are shared with the
 * setup callback, and one runtime serves both hooks and commands, so lifetimes and declaration
 * order matter here.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "framework/headless.h"
#include "lib/lib.h"
#include "lib/signals.h"
#include "library/library.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::lib {
namespace {

// Answers page requests for covers from the store in AppState, converting between the framework's
// request and response types and the library's.
framework::SchemeResponse serve_cover_request(framework::AppHandle& app, const framework::SchemeRequest& request) {
  auto state = app.state<AppState>();
  if (!state || !state->storage) {
    // Only before setup has built the store; no page is loaded then.
    std::string text = "Local storage is not ready.";
    // no-store keeps this temporary answer out of caches, so a later request for the same cover
    // can succeed.
    return {503,
            {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
            std::vector<std::uint8_t>(text.begin(), text.end())};
  }
  library::CoverRequest cover{request.method, request.uri, request.headers};
  library::CoverResponse response = library::serve_cover(*state->storage, cover);
  return {response.status, std::move(response.headers), std::move(response.body)};
}

std::string current_dir() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles: 4096, 8192 and so on. The largest size
    // tried is 2 MiB, since the limit is checked before doubling. Other errors, such as a deleted
    // directory, give an empty string at once.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

framework::Builder assemble(std::shared_ptr<const SetupOptions> options, runtime::Runtime& runtime) {
  const Hooks& hooks = options->hooks;
  framework::Builder builder;
  // The script is rendered with this builder's own invoke key, so it belongs to this builder and
  // cannot be prepared ahead of it.
  builder.transport_script(
      framework::render_transport_script(framework::command_transport_script(), builder.invoke_key()));
  builder.register_uri_scheme(std::string(library::kCoverScheme), serve_cover_request);
  // The callback holds its own shared_ptr, so the options stay alive for setup whenever the
  // framework calls it.
  builder.setup([options](framework::AppHandle& app) { return setup(app, *options); });
  // The hook is copied into the callback, which therefore does not depend on the local reference.
  // run() may pass a default Hooks{}, hence the test before the call.
  builder.on_webview_event([handler = hooks.handle_webview_drag_drop](framework::AppHandle& app,
                                                                      framework::Webview& webview,
                                                                      const framework::WebviewEvent& event) {
    if (handler) handler(app, webview, event);
  });
  builder.on_menu_event([handler = hooks.on_menu_event](framework::AppHandle& app, std::string_view id) {
    if (handler) handler(app, id);
  });
  // First: a second process hands over here, before anything else starts.
  builder.plugin(std::make_unique<framework::SingleInstancePlugin>(hooks.on_second_instance));
  builder.plugin(std::make_unique<framework::DeepLinkPlugin>());
  builder.plugin(std::make_unique<framework::DialogPlugin>());
  builder.plugin(std::make_unique<framework::OpenerPlugin>(true));
  builder.plugin(std::make_unique<framework::UpdaterPlugin>());

  auto table = std::make_shared<commands::CommandTable>();
  // Commands are registered before the table moves into the dispatcher; afterwards `table` is
  // empty. The dispatcher itself ends with this function, and only its handler goes on into the
  // builder.
  if (hooks.register_commands) hooks.register_commands(*table);
  commands::Dispatcher dispatcher(std::move(table), runtime);
  builder.command_handler(dispatcher.handler());
  return builder;
}

int run(const Settings& settings, std::unique_ptr<framework::Backend> backend, const assets::AssetTable& assets,
        const HookFactory& make_hooks) {
  // Declared first so that it outlives the application it serves.
  runtime::Runtime runtime;
  auto options = std::make_shared<SetupOptions>();
  options->settings = settings;
  options->hooks = make_hooks ? make_hooks(runtime, settings) : Hooks{};
  const Hooks& hooks = options->hooks;
  framework::Builder builder = assemble(options, runtime);

  // The service itself, its storage and its static host: the page shows
  // pictures and plays sound from no other origin.
  config::ContextInputs inputs{settings.updater_public_key, {}};
  // Keeps the first occurrence of each origin and skips empty ones. With the "test" environment
  // both presets have the same base, which is then listed once; an unset static host adds nothing.
  auto add = [&](const std::string& origin) {
    auto& list = inputs.media_origins;
    if (!origin.empty() && std::find(list.begin(), list.end(), origin) == list.end()) list.push_back(origin);
  };
  for (const auto& preset : settings.region.presets) add(preset.base);
  for (const auto& origin : settings.object_storage_origins) add(origin);
  add(settings.static_host);
  auto context = generate_context_on_thread(assets, std::move(inputs));
  if (!context) {
    std::fprintf(stderr, "folivox: %s\n", context.error().c_str());
    return framework::kFatalExitCode;
  }

  // main_entry() has already removed the secrets from the process environment, so a restarted
  // program could not inherit them. They are handed over here instead.
  context->restart_environment = secret_settings(settings);
  auto app = builder.build(std::move(*context), std::move(backend));
  if (!app) {
    if (app.error().exit_code == 0) return 0;  // handed over to the running instance
    framework::report_fatal("failed to build Folivox desktop application: " + app.error().message);
    return app.error().exit_code;
  }

  int code = 0;
  {
    // The block destroys the watcher as soon as the event loop returns, while the app whose handle
    // it was given still exists.
    ExitSignalWatcher watcher(app->handle());
    code = app->run(hooks.on_run_event);
  }
  return code;
}

int main_entry(int argc, char** argv, const assets::AssetTable& assets, const HookFactory& make_hooks) {
  // Failure here is reported but not fatal: the program still runs, and a signal then has its
  // default action.
  if (!install_exit_signal_handlers()) std::perror("folivox: exit signals keep their default action");

  auto settings = read_settings(process_environment());
  if (!settings) {
    std::fprintf(stderr, "folivox: %s\n", settings.error().c_str());
    return framework::kFatalExitCode;
  }
  // Read once: the web engine's processes and the programs this one starts
  // inherit its environment.
  unset_secret_settings();

  std::unique_ptr<framework::Backend> backend;
  if (settings->backend == BackendKind::kGtk) {
    backend = framework::make_gtk_backend();
  } else {
    framework::headless::Options headless;
    // The arguments include argv[0]. Only the backend is kept from what make_headless returns.
    headless.args.assign(argv, argv + argc);
    headless.current_dir = current_dir();
    headless.fake_clock = false;
    backend = framework::headless::make_headless(std::move(headless)).backend;
  }
  return run(*settings, std::move(backend), assets, make_hooks);
}

}  // namespace folivox::lib
