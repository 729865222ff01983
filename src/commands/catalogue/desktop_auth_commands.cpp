/*
 * Registers the commands that start and cancel a desktop sign-in, and passes the callback link of
 * a sign-in on to the auth code. Each path takes its services from the managed AppState. Starting
 * and the callback both go through a SignInHost, which gives the auth code the app, the runtime,
 * the update gate and the main window.
 */
#include "auth/desktop_auth.h"
#include "commands/catalogue/access.h"
#include "desktop_window/desktop_window.h"
#include "runtime/runtime.h"

namespace folivox::commands {
namespace {

auth::SignInHost sign_in_host(const framework::AppHandle& app, runtime::Runtime* runtime,
                              const std::shared_ptr<lib::AppState>& state) {
  auth::SignInHost host;
  host.app = app;
  host.runtime = runtime;
  // The state outlives the closure: the host lives only as long as its call.
  host.online_allowed = [update = state->update.get()] { return updates::require_online_allowed(*update); };
  host.show_main_window = desktop_window::show_main_window;
  return host;
}

}  // namespace

void run_auth_callback(const framework::AppHandle& app, std::string link, runtime::Runtime& runtime) {
  auto state = app.state<lib::AppState>();
  // Nobody waits for an answer here, so a link that comes without state, auth or update is
  // dropped. The update check also covers the raw pointer that sign_in_host captures.
  if (!state || !state->auth || !state->update) return;
  auth::run_auth_callback(state->auth, sign_in_host(app, &runtime, state), std::move(link));
}

void register_desktop_auth_commands(CommandTable& table) {
  table.add_blocking_task(
      "start_desktop_auth", [](Arguments& args) { return args.optional_text("operationId"); },
      [](CommandContext& context, std::optional<std::string> operation_id) -> std::expected<SessionView, NativeError> {
        auto state = app_state(context);
        if (!state) return std::unexpected(state.error());
        return auth::start_desktop_auth((*state)->auth, sign_in_host(context.app, context.runtime, *state),
                                        std::move(operation_id));
      },
      retryable_native_error(auth::kAuthUnavailable, auth::kStartTaskLostMessage));
  table.add_sync("cancel_desktop_auth", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<SessionView, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   auto view = auth::cancel_desktop_auth(*(*state)->auth);
                   // The view goes out as an event as well as in the answer; a failed cancel
                   // announces nothing.
                   if (view) auth::emit_auth_state(context.app, *view);
                   return view;
                 });
}

}  // namespace folivox::commands
