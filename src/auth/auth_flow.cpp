/*
 * Keeps the current thread's sign-in flow and stage, and stamps them on log lines. run_stage picks
 * an id while the outer context is still in place, installs its own, and logs start and finish
 * before the outer one returns.
 */
#include "auth/auth.h"
#include "base/random.h"

namespace folivox::auth {
namespace {

// Work handed to another thread starts without this context; it has to be set there again.
thread_local std::optional<AuthFlowContext> flow_context;

}  // namespace

// The reference follows later changes on this thread; copy the value to keep it.
const std::optional<AuthFlowContext>& current_flow_context() { return flow_context; }

std::optional<AuthFlowContext> set_flow_context(std::optional<AuthFlowContext> context) {
  return std::exchange(flow_context, std::move(context));
}

void log_auth(std::string_view event, nlohmann::json metadata, std::optional<diagnostics::LogLevel> level) {
  if (!metadata.is_object()) metadata = nlohmann::json::object();
  if (flow_context) {
    metadata["authFlowId"] = flow_context->auth_flow_id;
    metadata["stage"] = flow_context->stage;
  }
  // An explicit level wins; a missing or non-string status counts as info.
  if (!level) {
    const auto status = metadata.find("status");
    const bool failed = status != metadata.end() && *status == "failed";
    level = failed ? diagnostics::LogLevel::error : diagnostics::LogLevel::info;
  }
  diagnostics::log_event(*level, "auth", event, std::nullopt, std::move(metadata));
}

namespace detail {

std::string choose_flow_id(std::optional<std::string> given) {
  if (given) return std::move(*given);
  // A nested stage thus shares its outer stage's id.
  if (flow_context) return flow_context->auth_flow_id;
  return base::new_uuid_v4().value_or(std::string());
}

void log_stage_started() { log_auth("auth.stage", {{"status", "started"}}); }

void log_stage_finished(std::chrono::steady_clock::time_point started, const NativeError* failure) {
  // Whole milliseconds, rounded down: 1.9 ms is logged as 1.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (failure == nullptr) {
    log_auth("auth.stage", {{"status", "succeeded"}, {"elapsedMs", elapsed}});
  } else {
    log_auth("auth.stage",
             {{"status", "failed"}, {"errorCode", failure->code}, {"retryable", failure->retryable}, {"elapsedMs", elapsed}});
  }
}

}  // namespace detail
}  // namespace folivox::auth
