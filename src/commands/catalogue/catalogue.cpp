/*
 * Fills a CommandTable with the commands the page can invoke and holds the bodies for network
 * settings, sign-in state and diagnostics; the other areas add theirs through their own register
 * functions. A registration joins a name, a reader that takes the arguments from the record, and a
 * body that runs with what the reader returned. Bodies look up the state or the diagnostics
 * service on each call, so the table can be filled before either exists.
 */
#include "commands/catalogue/catalogue.h"

#include "commands/catalogue/access.h"

#include "desktop_menu/desktop_menu.h"
#include "desktop_window/desktop_window.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/log_commands.h"
#include "diagnostics/log_error.h"
#include "lib/app_state.h"
#include "network/network.h"

namespace folivox::commands {

std::expected<std::shared_ptr<lib::AppState>, NativeError> app_state(const CommandContext& context) {
  auto state = context.state<lib::AppState>();
  // A state whose storage, auth or update is still null counts as not ready. Callers can therefore
  // dereference these three once the call succeeds, and the shared pointer they get keeps the
  // state alive while they run.
  if (!state || !state->storage || !state->auth || !state->update) {
    return std::unexpected(native_error(kAppStateUnavailable, kAppStateUnavailableMessage));
  }
  return state;
}

namespace {

void register_network_commands(CommandTable& table) {
  table.add_sync("get_network_settings", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<network::NetworkSettings, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   // *state unwraps the expected, the arrow goes through the shared pointer, and
                   // the leading star dereferences the member.
                   return network::get_network_settings(*(*state)->storage, *(*state)->proxy_policy);
                 });
  table.add_sync(
      "set_network_settings", [](Arguments& args) { return args.boolean("ignoreSystemProxy"); },
      [](CommandContext& context, bool ignore) -> std::expected<network::NetworkSettings, NativeError> {
        auto state = app_state(context);
        if (!state) return std::unexpected(state.error());
        auto settings = network::set_network_settings(*(*state)->storage, ignore, *(*state)->proxy_policy);
        // The menu tick follows the settings that came back, not the value asked for, and a failed
        // change leaves it as it was.
        if (settings) desktop_menu::set_network_menu_checked(context.app, settings->ignore_system_proxy);
        return settings;
      });
  table.add_sync("get_service_region", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<region::ServiceRegion, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   return (*state)->region;
                 });
}

void register_auth_commands(CommandTable& table) {
  table.add_sync("get_auth_state", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<SessionView, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   return auth::get_auth_state(*(*state)->auth);
                 });
}

std::expected<std::shared_ptr<diagnostics::DiagnosticsService>, NativeError> log_service(
    const CommandContext& context) {
  // The service is managed on its own, apart from AppState, so the log commands do not depend on
  // app_state and answer their own error code when it is absent.
  auto service = context.state<diagnostics::DiagnosticsService>();
  if (!service) {
    return std::unexpected(native_error(diagnostics::kLogWorkerUnavailable, diagnostics::kLogErrorMessage));
  }
  return service;
}

// A body receives one value from its reader, so the two arguments travel together in this struct.
struct LogBatchArguments {
  diagnostics::FrontendBatch batch;
  std::optional<std::uint64_t> dropped;
};

void register_diagnostics_commands(CommandTable& table) {
  // Looks up no service, so this command has no "unavailable" answer.
  table.add_sync("finish_diagnostic_shutdown", no_arguments,
                 [](CommandContext&, NoArguments) { diagnostics::finish_diagnostic_shutdown(); });
  table.add_sync(
      "append_diagnostic_logs",
      [](Arguments& args) {
        LogBatchArguments out;
        // Separate statements fix the reading order: when both values are bad, the error names
        // "entries". The catalogue test relies on that order.
        out.batch = args.custom<diagnostics::FrontendBatch>("entries", diagnostics::read_log_entries);
        out.dropped = args.optional_u64("dropped");
        return out;
      },
      [](CommandContext& context, LogBatchArguments args) -> std::expected<void, NativeError> {
        auto service = log_service(context);
        if (!service) return std::unexpected(service.error());
        return diagnostics::append_diagnostic_logs(**service, std::move(args.batch), args.dropped);
      });
  // Runs as a blocking task, off the synchronous path. The error passed last is the answer when
  // the task ends without a result of its own.
  table.add_blocking_task(
      "export_diagnostic_logs", no_arguments,
      [](CommandContext& context, NoArguments) -> std::expected<Answer, NativeError> {
        auto service = log_service(context);
        if (!service) return std::unexpected(service.error());
        auto saved = diagnostics::export_diagnostic_logs(context.app, **service);
        if (!saved) return std::unexpected(saved.error());
        // Two layers: the expected has been checked above, and *saved now tests the optional
        // inside it. An empty one is no error and reaches the page as null.
        return *saved ? Answer::value(Json(**saved)) : Answer::null();
      },
      native_error(diagnostics::kLogExportFailed, diagnostics::kLogErrorMessage));
  table.add_blocking_task(
      "prepare_feedback_diagnostic_logs", no_arguments,
      [](CommandContext& context, NoArguments) -> std::expected<Answer, NativeError> {
        auto service = log_service(context);
        if (!service) return std::unexpected(service.error());
        auto bytes = diagnostics::prepare_feedback_diagnostic_logs(**service);
        if (!bytes) return std::unexpected(bytes.error());
        // Handed over as raw bytes, where the export above answers a JSON value.
        return Answer::bytes(std::move(*bytes));
      },
      native_error(diagnostics::kLogExportFailed, diagnostics::kLogErrorMessage));
  table.add_sync("open_diagnostic_log_directory", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<void, NativeError> {
                   auto service = log_service(context);
                   if (!service) return std::unexpected(service.error());
                   return diagnostics::open_diagnostic_log_directory(context.app, **service);
                 });
  table.add_sync("get_diagnostic_log_status", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<Answer, NativeError> {
                   auto service = log_service(context);
                   if (!service) return std::unexpected(service.error());
                   return Answer::value(diagnostics::to_json_value(diagnostics::diagnostics_status(**service)));
                 });
}

}  // namespace

// The catalogue test compares the complete set of names, modes and arguments, so a command added,
// renamed or removed in one of these lists needs the same change in the test's table.
void register_app_commands(CommandTable& table) {
  desktop_window::register_window_commands(table);
  desktop_menu::register_menu_commands(table);
  register_network_commands(table);
  register_auth_commands(table);
  register_session_commands(table);
  register_logout_commands(table);
  register_desktop_auth_commands(table);
  register_external_file_commands(table);
  register_media_commands(table);
  register_update_check_commands(table);
  register_update_install_commands(table);
  register_storage_commands(table);
  register_diagnostics_commands(table);
}

}  // namespace folivox::commands
