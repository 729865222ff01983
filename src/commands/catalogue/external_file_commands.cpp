/*
 * Hands files given to the app from outside over to the web view: the pending batches are taken, a
 * file is read by its token, and tokens are released when done with. The three commands share one
 * managed ExternalFiles. A batch once taken is not handed out again, so the caller has to keep the
 * tokens it got.
 */
#include "commands/catalogue/access.h"
#include "external_files/external_files.h"

namespace folivox::commands {
namespace {

namespace files = external_files;

std::expected<std::shared_ptr<files::ExternalFiles>, NativeError> external_files_state(const CommandContext& context) {
  // ExternalFiles is managed on its own, so these commands do not need an AppState.
  auto state = context.state<files::ExternalFiles>();
  if (!state) return std::unexpected(native_error(kAppStateUnavailable, kAppStateUnavailableMessage));
  return state;
}

}  // namespace

void register_external_file_commands(CommandTable& table) {
  table.add_sync("take_pending_open_files", no_arguments,
                 [](CommandContext& context, NoArguments) -> std::expected<Answer, NativeError> {
                   auto state = external_files_state(context);
                   if (!state) return std::unexpected(state.error());
                   return Answer::value(Json(files::take_pending_open_files(**state)));
                 });
  table.add_sync(
      "release_external_files", [](Arguments& args) { return args.text_list("tokens"); },
      [](CommandContext& context, std::vector<std::string> tokens) -> std::expected<void, NativeError> {
        auto state = external_files_state(context);
        if (!state) return std::unexpected(state.error());
        // The answer is success whatever the tokens were: an unknown or already released one is no
        // error.
        files::release_external_files(**state, tokens);
        return {};
      });
  table.add_blocking_task(
      "read_external_file", [](Arguments& args) { return args.text("token"); },
      [](CommandContext& context, std::string token) -> std::expected<Answer, NativeError> {
        auto state = external_files_state(context);
        if (!state) return std::unexpected(state.error());
        auto bytes = files::read_external_file(**state, token);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // The content goes out as raw bytes, not as a JSON value.
        return Answer::bytes(std::move(*bytes));
      },
      *lost_task_error("read_external_file"));
}

}  // namespace folivox::commands
