// The only place that touches framework::Invocation, so the dispatcher
// itself can be exercised without a running application.
#include "commands/commands.h"

namespace folivox::commands {

framework::CommandHandler Dispatcher::handler() const {
  // The handler holds its own copy of the dispatcher, which shares the table but only refers to
  // the runtime, so the runtime has to outlive the handler.
  return [dispatcher = *this](framework::Invocation invocation) {
    return dispatcher.gate(message_from_invocation(invocation));
  };
}

CommandMessage message_from_invocation(const framework::Invocation& invocation) {
  CommandMessage message;
  message.command = invocation.command();
  message.arguments = invocation.take_arguments();
  message.webview_label = invocation.webview_label();
  message.app = invocation.app();
  message.window = invocation.window();
  // Both callbacks keep a copy of the invocation, since a task may answer after this function has
  // returned.
  message.reply.send = [invocation](bool ok, Json value) {
    if (ok) invocation.resolve(std::move(value));
    else invocation.reject(std::move(value));
  };
  message.reply.send_bytes = [invocation](framework::SharedBytes bytes) {
    invocation.resolve_bytes(std::move(bytes));
  };
  return message;
}

// Returns false without emitting when dump refuses the payload, for example a string with invalid
// UTF-8.
bool emit_event(const framework::AppHandle& app, std::string_view event, const Json& payload) {
  try {
    (void)payload.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return app.emit(event, payload).has_value();
}

}  // namespace folivox::commands
