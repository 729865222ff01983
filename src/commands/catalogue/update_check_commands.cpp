/*
 * Runs the check for a new release and its download as commands, each wrapped in a logged
 * operation. The wrapper looks up the application state, builds an UpdateContext from it and
 * passes that to the update code, which reports back through events. A check runs on an async
 * worker and hands blocking work to the pool, while a download already occupies a pool thread and
 * does its work there.
 */
#include <future>

#include "commands/catalogue/access.h"
#include "diagnostics/diagnostics.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::commands {
namespace {

struct CheckArguments {
  std::optional<std::string> operation_id;
  std::string language;
};

CheckArguments read_check_arguments(Arguments& args) {
  CheckArguments read;
  read.operation_id = args.optional_text("operationId");
  // A missing language and an explicit null both become "en".
  read.language = args.optional_text("language").value_or("en");
  return read;
}

std::optional<std::string> read_operation_id(Arguments& args) { return args.optional_text("operationId"); }

// Without a runtime the runner is empty. Otherwise it blocks its caller until the work is done and
// tells whether it ran.
updates::BlockingRunner blocking_pool(runtime::Runtime* runtime) {
  if (runtime == nullptr) return {};
  return [runtime](std::move_only_function<void()> work) {
    std::promise<void> done;
    // Must be taken before the promise is moved into the task.
    auto finished = done.get_future();
    (void)runtime->spawn_blocking([work = std::move(work), done = std::move(done)]() mutable {
      work();
      done.set_value();
    });
    try {
      // A task dropped unrun destroys its promise unset, which makes get() throw a future_error
      // instead of waiting forever.
      finished.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  };
}

updates::UpdateContext update_context(CommandContext& context, lib::AppState& state, updates::BlockingRunner runner) {
  const framework::AppHandle app = context.app;
  const framework::Context& config = app.context();
  // A state without a store gives an empty path. The session callback raises the generation before
  // it emits, so a listener that reacts to the event already finds the new count.
  updates::UpdateContext out{*state.update,
                             state.storage ? state.storage->root() : std::filesystem::path(),
                             state.region.base,
                             config.version,
                             config.updater.public_key,
                             [app, auth = state.auth] {
                               if (auth) auth->generation.fetch_add(1);
                               emit_event(app, storage::kApiSessionChangedEvent, Json(nullptr));
                             },
                             std::move(runner)};
  // With no policy, or one that holds no value, the system proxy stays in use.
  out.ignore_system_proxy = state.proxy_policy != nullptr && state.proxy_policy->get().value_or(false);
  out.progress = [app](const UpdateProgress& progress) {
    emit_event(app, updates::kDownloadProgressEvent, Json(progress));
  };
  return out;
}

template <typename Run>
auto audited(CommandContext& context, std::string event, const std::optional<std::string>& operation_id,
             updates::BlockingRunner runner, Run run) {
  auto operation = diagnostics::start_operation("update", std::move(event), operation_id);
  // Called on the spot so that both exits, missing state and finished run, reach the single finish
  // below. The state lives inside it, and so outlasts the run that uses it.
  auto result = [&]() -> std::invoke_result_t<Run&, updates::UpdateContext&> {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    updates::UpdateContext update = update_context(context, **state, std::move(runner));
    return run(update);
  }();
  operation.finish(result);
  return result;
}

}  // namespace

void register_update_check_commands(CommandTable& table) {
  table.add_task("check_update", read_check_arguments, [](CommandContext& context, CheckArguments args) {
    return audited(context, "update.check_update", args.operation_id, blocking_pool(context.runtime),
                   [&](updates::UpdateContext& update) { return updates::check_update(update, args.language); });
  });
  // On the blocking pool as a whole: the transfer may take minutes.
  table.add_blocking_task(
      "download_update", read_operation_id,
      [](CommandContext& context, std::optional<std::string> operation_id) {
        // Queuing a second pool job and waiting for it would tie up two pool threads for one
        // transfer.
        return audited(context, "update.download_update", operation_id, updates::run_in_this_thread,
                       [](updates::UpdateContext& update) { return updates::download_update(update); });
      },
      *lost_task_error("download_update"));
}

}  // namespace folivox::commands
