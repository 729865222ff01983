/*
 * Takes a message from a webview, finds its command in a table and sees that one answer goes back.
 * The window label is checked first; the command then runs on the delivering thread, as a runtime
 * task, or with its body handed to the blocking pool. On each route prepare reads the arguments
 * and run calls the body and sends its outcome. A PendingAnswer travels with the work and gives a
 * fallback when the work throws or is dropped, while the atomic flag in Answerer lets only the
 * first answer through.
 */
#include <atomic>
#include <exception>

#include "commands/commands.h"
#include "runtime/runtime.h"

namespace folivox::commands {
namespace {

// The message's one answer, shared by whoever may still give it.
class Answerer {
 public:
  explicit Answerer(Reply reply) : reply_(std::move(reply)) {}

  bool answered() const { return done_.load(); }

  void send(const Outcome& outcome) {
    if (const Answer* answer = outcome.answer()) {
      if (answer->is_bytes()) {
        if (claim() && reply_.send_bytes) reply_.send_bytes(answer->byte_body());
        return;
      }
      try {
        // The page receives text; what the strict writer refuses must not
        // be patched up on the way.
        (void)answer->json().dump();
      } catch (const nlohmann::json::exception& e) {
        send_error(Json(std::string(e.what())));
        return;
      }
      // The claim comes after the trial dump, so a value that cannot be written leaves the answer
      // free for send_error. For Json("\xff") dump throws and the page gets the exception's text
      // as an error.
      if (claim() && reply_.send) reply_.send(true, answer->json());
    } else if (const NativeError* error = outcome.native_error()) {
      send_error(to_invoke_error(*error));
    } else {
      send_error(string_to_invoke_error(outcome.text_error()->text));
    }
  }

  void send_error(Json value) {
    if (claim() && reply_.send) reply_.send(false, std::move(value));
  }

 private:
  // exchange returns the old flag, so of several threads calling at once only one may reply. The
  // claim is used up even when the matching callback is empty.
  bool claim() { return !done_.exchange(true); }

  Reply reply_;
  std::atomic<bool> done_{false};
};

// Answers the fallback when destroyed unanswered: a task dropped by the
// runtime, or a body that threw.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<Answerer> answerer, Outcome fallback)
      : answerer_(std::move(answerer)), fallback_(std::move(fallback)) {}
  // Moving leaves the source with a null answerer_, so its destructor does nothing and only the
  // last holder gives the fallback.
  PendingAnswer(PendingAnswer&& other) noexcept = default;
  PendingAnswer& operator=(PendingAnswer&&) = delete;
  ~PendingAnswer() {
    if (answerer_ && !answerer_->answered()) answerer_->send(fallback_);
  }

  void send(const Outcome& outcome) { answerer_->send(outcome); }
  void fail() { answerer_->send(fallback_); }

 private:
  std::shared_ptr<Answerer> answerer_;
  Outcome fallback_;
};

Outcome fallback_for(const CommandTable::Entry& entry, const std::string& name) {
  if (entry.lost) return Outcome(*entry.lost);
  return Outcome(TextError{"Command " + name + " stopped unexpectedly"});
}

// Reads the arguments; answers an argument error itself.
std::optional<CommandTable::Body> prepare(const CommandTable::Entry& entry, const CommandMessage& message,
                                          PendingAnswer& pending) {
  Arguments args(message.arguments, message.command);
  std::optional<CommandTable::Body> body;
  try {
    body = entry.prepare(args);
  } catch (...) {
    pending.fail();
    return std::nullopt;
  }
  // An empty body without a recorded argument error still has to be answered, hence the general
  // text.
  if (!body) pending.send(Outcome(TextError{args.ok() ? std::string("invalid args") : args.error()}));
  return body;
}

void run(CommandTable::Body& body, CommandContext& ctx, PendingAnswer& pending) {
  try {
    Outcome outcome = body(ctx);
    pending.send(outcome);
  } catch (...) {
    pending.fail();
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Gives the error for a command whose task throws or is dropped. It takes effect only when passed
// to CommandTable::add as lost; without it fallback_for builds a general text.
std::optional<NativeError> lost_task_error(std::string_view command) {
  if (command == "logout_account") return retryable_native_error("AUTH_LOGOUT_FAILED", "The logout task stopped unexpectedly.");
  if (command == "start_desktop_auth")
    return retryable_native_error("AUTH_UNAVAILABLE", "The authorization task stopped unexpectedly.");
  if (command == "ensure_desktop_guest")
    return retryable_native_error("GUEST_AUTH_UNAVAILABLE", "The desktop guest task stopped unexpectedly.");
  if (command == "get_webview_request_context")
    return retryable_native_error("AUTH_UNAVAILABLE", "Authentication task stopped.");
  if (command == "read_external_file") return native_error("EXTERNAL_FILE_READ", "File read task stopped.");
  // The package transfer runs on the pool, so it needs an answer of its own.
  if (command == "download_update")
    return retryable_native_error("UPDATE_DOWNLOAD_FAILED", "The download task stopped unexpectedly.");
  if (command == "export_diagnostic_logs" || command == "prepare_feedback_diagnostic_logs")
    return native_error("LOG_EXPORT_FAILED", "Diagnostic logging operation failed.");
  return std::nullopt;
}

Answer Answer::value(Json value) {
  Answer a;
  a.value_ = std::move(value);
  return a;
}

Answer Answer::value(const nlohmann::json& value) { return Answer::value(Json(value)); }

Answer Answer::bytes(framework::SharedBytes bytes) {
  Answer a;
  a.value_ = std::move(bytes);
  return a;
}

bool CommandTable::add(std::string name, Mode mode, Prepare prepare, std::optional<NativeError> lost) {
  // emplace keeps an existing entry, so a second registration under the same name returns false
  // and the first stays in force.
  return entries_.emplace(std::move(name), Entry{mode, std::move(prepare), std::move(lost)}).second;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, runtime::Runtime& runtime)
    : table_(std::move(table)), runtime_(runtime) {}

bool Dispatcher::gate(CommandMessage message) const {
  // The label is compared before the lookup, so another window gets the same refusal for known and
  // unknown names.
  if (message.webview_label != framework::kMainLabel) {
    Answerer(std::move(message.reply)).send(Outcome(TextError{std::string(kMainWindowOnly)}));
    return true;
  }
  return dispatch(std::move(message));
}

bool Dispatcher::dispatch(CommandMessage message) const {
  const CommandTable::Entry* entry = table_->find(message.command);
  // Nothing has been sent at this point, so reporting an unknown name is left to the caller.
  if (!entry) return false;

  auto answerer = std::make_shared<Answerer>(std::move(message.reply));
  // Has to come before message is moved into the task, as the fallback text is built from
  // message.command.
  PendingAnswer pending(answerer, fallback_for(*entry, message.command));

  if (entry->mode == Mode::kSync) {
    auto body = prepare(*entry, message, pending);
    if (!body) return true;
    CommandContext ctx{message.app, message.window, message.command, &runtime_};
    run(*body, ctx, pending);
    return true;
  }

  // Handled at once; the arguments are read inside the task. A task the
  // runtime refuses is destroyed here and `pending` answers its fallback.
  runtime_.spawn([table = table_, entry, message = std::move(message), pending = std::move(pending),
                  rt = &runtime_]() mutable {
    // The captured table keeps entry valid while the task waits. The runtime is held by plain
    // pointer and has to outlive the task.
    auto body = prepare(*entry, message, pending);
    if (!body) return;
    CommandContext ctx{std::move(message.app), std::move(message.window), std::move(message.command), rt};
    if (entry->mode == Mode::kTask) {
      run(*body, ctx, pending);
      return;
    }
    // The arguments were already read on the worker, so only the body occupies a pool thread. If
    // the pool drops the closure, the moved pending answers from its destructor.
    rt->spawn_blocking([body = std::move(*body), ctx = std::move(ctx), pending = std::move(pending)]() mutable {
      run(body, ctx, pending);
    });
  });
  return true;
}

}  // namespace folivox::commands
