/*
 * Signs the account out and lets the web view ask about or acknowledge a pending logout. The
 * logout itself runs as a task and reports through two callbacks, which turn its progress into app
 * events; the other two commands answer directly. All of them work on the auth service of the
 * shared AppState.
 */
#include "auth/logout.h"
#include "commands/catalogue/access.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::commands {
namespace {

struct LogoutArguments {
  std::optional<std::string> operation_id;
  bool session_expired = false;
};

LogoutArguments read_logout_arguments(Arguments& args) {
  LogoutArguments read;
  read.operation_id = args.optional_text("operationId");
  // A call without the flag counts as an ordinary sign-out, not as an expired session.
  read.session_expired = args.optional_boolean("sessionExpired").value_or(false);
  return read;
}

}  // namespace

void register_logout_commands(CommandTable& table) {
  // Not gated: a reader must be able to sign out while an update is required.
  table.add_task(
      "logout_account", read_logout_arguments,
      [](CommandContext& context, LogoutArguments args) -> std::expected<SessionView, NativeError> {
        auto state = app_state(context);
        if (!state) return std::unexpected(state.error());
        // Copied so that each callback holds its own handle and none refers back to the context.
        const framework::AppHandle app = context.app;
        // The session event carries null, so a listener has to fetch the session itself; the auth
        // event carries the new view.
        auth::LogoutEvents events{
            [app] { emit_event(app, storage::kApiSessionChangedEvent, Json(nullptr)); },
            [app](const SessionView& view) { auth::emit_auth_state(app, view); },
        };
        return auth::logout_account(*(*state)->auth, *context.runtime, events, std::move(args.operation_id),
                                    args.session_expired);
      },
      retryable_native_error(auth::kAuthLogoutFailed, auth::kLogoutTaskLostMessage));
  table.add_sync("acknowledge_logout", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<void, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   return auth::acknowledge_logout(*(*state)->auth);
                 });
  table.add_sync("get_pending_logout", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<nlohmann::json, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   return auth::get_pending_logout(*(*state)->auth);
                 });
}

}  // namespace folivox::commands
