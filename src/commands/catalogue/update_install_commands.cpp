/*
 * Ends the session before an update and then replaces the program file. The first command shuts
 * the store down on the main thread. The second runs on an async worker and gives the update code
 * its steps as callbacks: replace the file on the blocking pool, flush the logs, restart, or mark
 * the session as running again. The update code decides which of them run.
 */
#include <exception>
#include <future>

#include "commands/catalogue/access.h"
#include "diagnostics/diagnostics.h"
#include "runtime/runtime.h"
#include "storage/storage.h"

namespace folivox::commands {
namespace {

std::optional<std::string> read_operation_id(Arguments& args) { return args.optional_text("operationId"); }

// The replacement of the program file, on the blocking pool; a task that
// throws or is dropped unrun counts as died.
updates::InstallTaskOutcome install_on_blocking_pool(runtime::Runtime& runtime,
                                                      std::shared_ptr<const std::vector<std::uint8_t>> package) {
  std::promise<std::expected<void, NativeError>> promise;
  // Taken before the promise moves into the task, since it cannot be reached afterwards.
  auto future = promise.get_future();
  (void)runtime.spawn_blocking([promise = std::move(promise), package = std::move(package)]() mutable {
    try {
      promise.set_value(updates::replace_program_file(framework::program_file(), *package));
    } catch (...) {
      // Carries the exception over to the waiting thread, where get() throws it again.
      promise.set_exception(std::current_exception());
    }
  });
  try {
    // Blocks the calling worker until the task ends. An error from the replacement itself comes
    // back as a normal value; only a lost or throwing task reaches the handlers below.
    return future.get();
  } catch (const std::future_error&) {
    // This handler must come before the one for std::exception, its base class, or a dropped task
    // would answer with the library's text instead of the lost message.
    return std::unexpected(updates::InstallTaskDied{std::string(updates::kInstallTaskLostMessage)});
  } catch (const std::exception& e) {
    return std::unexpected(updates::InstallTaskDied{e.what()});
  } catch (...) {
    return std::unexpected(updates::InstallTaskDied{std::string(updates::kInstallTaskLostMessage)});
  }
}

}  // namespace

void register_update_install_commands(CommandTable& table) {
  table.add_sync("prepare_for_update", read_operation_id,
                 [](CommandContext& context, std::optional<std::string> operation_id) -> std::expected<void, NativeError> {
                   auto state = app_state(context);
                   if (!state) return std::unexpected(state.error());
                   auto storage = (*state)->storage;
                   return updates::prepare_for_update(operation_id,
                                                      [&] { return storage::prepare_storage_shutdown(*storage); });
                 });
  table.add_task(
      "install_update", read_operation_id,
      [](CommandContext& context, std::optional<std::string> operation_id) -> std::expected<void, NativeError> {
        auto state = app_state(context);
        if (!state) return std::unexpected(state.error());
        // The command needs a runtime: the pointer is dereferenced directly, as the replacement
        // has no other thread to run on.
        runtime::Runtime& runtime = *context.runtime;
        const framework::AppHandle app = context.app;
        auto storage = (*state)->storage;
        // The callbacks own their app handle and store, but only refer to the runtime, which must
        // outlive the application anyway. A failure to mark the session is ignored and leaves the
        // command's answer as it is.
        updates::InstallSteps steps(
            [&runtime](const updates::ReleaseHandle&, std::shared_ptr<const std::vector<std::uint8_t>> package) {
              return install_on_blocking_pool(runtime, std::move(package));
            },
            [] { diagnostics::flush_logs_if_enabled(); }, [app] { app.restart(); },
            [storage] { (void)storage::mark_session_running(*storage); });
        return updates::install_update(*(*state)->update, operation_id, steps);
      },
      native_error(updates::kUpdateInstallFailed, updates::kInstallTaskLostMessage));
}

}  // namespace folivox::commands
