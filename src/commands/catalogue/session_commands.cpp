/*
 * Gives the web view a guest session, the request context for a profile and the current API
 * session. The first two pass the update gate before they touch the auth service, run as blocking
 * tasks and announce changes as events. Reading the API session has no gate and changes nothing,
 * so it also answers while an update is required.
 */
#include "commands/catalogue/access.h"
#include "storage/storage.h"

namespace folivox::commands {
namespace {

struct ContextRequest {
  std::string profile_id;
  std::uint64_t generation = 0;
  std::optional<std::string> rejected_version;
  bool invalidate = false;
};

ContextRequest read_context_request(Arguments& args) {
  ContextRequest request;
  request.profile_id = args.text("profileId");
  request.generation = args.u64("generation");
  request.rejected_version = args.optional_text("rejectedVersion");
  // A missing flag means the caller does not ask for invalidation.
  request.invalidate = args.optional_boolean("invalidate").value_or(false);
  return request;
}

std::optional<std::string> read_operation_id(Arguments& args) { return args.optional_text("operationId"); }

std::expected<SessionView, NativeError> ensure_desktop_guest(CommandContext& context,
                                                             const std::optional<std::string>& operation_id) {
  // Started before the state and the gate are checked, so a refused call is recorded too.
  auto operation = diagnostics::start_operation("auth", "auth.ensure_desktop_guest", operation_id);
  // Wrapped in a lambda so that each early return still passes through operation.finish below.
  auto result = [&]() -> std::expected<SessionView, NativeError> {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    if (auto allowed = updates::require_online_allowed(*(*state)->update); !allowed) {
      return std::unexpected(allowed.error());
    }
    auto view = auth::ensure_guest_session(*(*state)->auth);
    if (view) auth::emit_auth_state(context.app, *view);
    return view;
  }();
  operation.finish(result);
  return result;
}

// Building a context can change the session on the way, for example by refreshing a token. The
// state is therefore captured before and after, and only a difference is announced.
std::expected<auth::WebviewRequestContext, NativeError> get_webview_request_context(CommandContext& context,
                                                                                     const ContextRequest& request) {
  auto state = app_state(context);
  if (!state) return std::unexpected(state.error());
  if (auto allowed = updates::require_online_allowed(*(*state)->update); !allowed) {
    return std::unexpected(allowed.error());
  }
  auth::AuthService& service = *(*state)->auth;
  auto view_before = auth::restore_session(service);
  auto session_before = storage::get_api_session(*(*state)->storage, service.generation);

  // The result is not checked yet: a build that fails may have changed the session already, and
  // listeners still have to hear of it.
  auto result = auth::build_request_context(service, request.profile_id, request.generation, request.rejected_version,
                                            request.invalidate);

  auto view_after = auth::restore_session(service);
  // The generation is read again, so a build that moved it is compared with its new value.
  auto session_after = storage::get_api_session(*(*state)->storage, service.generation);
  // If the earlier view could not be read, the later one is announced, since it cannot be shown to
  // be the same.
  if (view_after && (!view_before || *view_before != *view_after)) auth::emit_auth_state(context.app, *view_after);
  // Here both reads must have succeeded: without two sessions to compare, nothing is announced.
  if (session_before && session_after && *session_before != *session_after) {
    emit_event(context.app, storage::kApiSessionChangedEvent, Json(nullptr));
  }
  return result;
}

}  // namespace

void register_session_commands(CommandTable& table) {
  table.add_blocking_task(
      "ensure_desktop_guest", read_operation_id,
      [](CommandContext& context, std::optional<std::string> operation_id) {
        return ensure_desktop_guest(context, operation_id);
      },
      *lost_task_error("ensure_desktop_guest"));
  table.add_blocking_task(
      "get_webview_request_context", read_context_request,
      [](CommandContext& context, ContextRequest request) { return get_webview_request_context(context, request); },
      *lost_task_error("get_webview_request_context"));
  table.add_sync("get_api_session", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<nlohmann::json, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   auto session = storage::get_api_session(*(*state)->storage, (*state)->auth->generation);
                   // A storage error is passed on as the command's own error.
                   if (!session) return std::unexpected(std::move(session.error()));
                   return nlohmann::json(*session);
                 });
}

}  // namespace folivox::commands
