// folivox::commands: the application command dispatcher.
//
// Contract:
//  - Areas register their commands in a CommandTable by exact name with one
//    of three modes:
//      add_sync           reads the arguments and runs the body on the thread
//                         that delivered the message (the main thread);
//      add_task           reads and runs on a worker of the async runtime;
//      add_blocking_task  reads on a worker, runs the body on the blocking
//                         pool; when the body throws or is dropped unrun the
//                         command answers its own `lost` error.
//    A table refuses a second command of the same name (add_* returns false).
//  - `read` is called with an Arguments reader and returns the command's own
//    argument value; reading stops at the first failure, which is answered
//    as "invalid args `KEY` for command `NAME`: DETAIL" and the body does not
//    run. Asynchronous commands read their arguments inside their task.
//  - `body` gets a CommandContext and the value `read` returned, and returns
//    anything to_outcome() takes: Outcome, Answer, NativeError, TextError,
//    void, a record with an ordered_json conversion, or std::expected of
//    those with NativeError or TextError.
//  - Every message is answered exactly once: gate refusal, argument error or
//    the body's outcome; unknown names are reported not handled and the
//    framework answers "Command NAME not found". A success that cannot be
//    written as JSON text is answered as a string with the writer's message.
//    A body that throws is answered with its lost error, or else the text
//    "Command NAME stopped unexpectedly".
//  - The gate admits only the web view labelled exactly "main"; others get
//    "App commands are only available to the main window", whatever the name.
//  - Dispatcher keeps no state between messages and takes no lock. The
//    Runtime it was given must outlive the application it serves; shutting
//    the runtime down answers every queued task with its fallback.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_values.h"
#include "commands/native_error.h"
#include "framework/framework.h"

namespace folivox::runtime {
class Runtime;
}

namespace folivox::commands {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kMainWindowOnly = "App commands are only available to the main window";
std::string not_found_text(std::string_view name);

// The answer of a blocking-pool command whose work ended without a result;
// none for commands without one here (install_update brings its own).
std::optional<NativeError> lost_task_error(std::string_view command);

// ------------------------------------------------------------------ answers

// A failure answered as a bare JSON string (window and menu commands).
struct TextError {
  std::string text;
};

// The success value of a command.
class Answer {
 public:
  Answer() = default;  // null
  static Answer null() { return Answer(); }
  static Answer value(Json value);
  // A free-form object keeps the sorted key order of the sorted flavour.
  static Answer value(const nlohmann::json& value);
  // A buffer or a mapped file; handing it on shares it, never copies it.
  static Answer bytes(framework::SharedBytes bytes);

  bool is_bytes() const { return std::holds_alternative<framework::SharedBytes>(value_); }
  const Json& json() const { return std::get<Json>(value_); }
  const framework::SharedBytes& byte_body() const { return std::get<framework::SharedBytes>(value_); }

 private:
  std::variant<Json, framework::SharedBytes> value_{Json(nullptr)};
};

class Outcome {
 public:
  Outcome(Answer answer) : value_(std::move(answer)) {}
  Outcome(NativeError error) : value_(std::move(error)) {}
  Outcome(TextError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Answer>(value_); }
  const Answer* answer() const { return std::get_if<Answer>(&value_); }
  const NativeError* native_error() const { return std::get_if<NativeError>(&value_); }
  const TextError* text_error() const { return std::get_if<TextError>(&value_); }

 private:
  std::variant<Answer, NativeError, TextError> value_;
};

namespace detail {
template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename T>
Answer success_of(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Answer>) return std::forward<T>(value);
  else if constexpr (std::is_same_v<V, Json> || std::is_same_v<V, nlohmann::json>) return Answer::value(value);
  else return Answer::value(Json(std::forward<T>(value)));
}
}  // namespace detail

template <typename R>
Outcome to_outcome(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, Outcome>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_same_v<V, NativeError> || std::is_same_v<V, TextError>) {
    return Outcome(std::forward<R>(result));
  } else if constexpr (detail::is_expected<V>::value) {
    if (!result) return Outcome(std::move(result).error());
    if constexpr (std::is_void_v<typename V::value_type>) return Outcome(Answer::null());
    else return Outcome(detail::success_of(std::move(*result)));
  } else {
    return Outcome(detail::success_of(std::forward<R>(result)));
  }
}

// ---------------------------------------------------------------- arguments

// Reads arguments by key from the message's argument record. The first
// failure sticks: later reads return empty values and run nothing.
class Arguments {
 public:
  Arguments(const Json& record, std::string_view command);

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> optional_u64(std::string_view key);
  double f64(std::string_view key);
  std::vector<std::string> text_list(std::string_view key);

  // Any other kind: `convert` returns the value or the reader's description
  // of the mismatch. Required: a missing key fails, a null is handed to
  // `convert` (which should refuse it). Optional: missing or null is none.
  template <typename T, typename Convert>
  T custom(std::string_view key, Convert convert) {
    const Json* v = required(key);
    if (!v) return T{};
    std::expected<T, std::string> r = convert(*v);
    if (!r) return mismatch(key, r.error()), T{};
    return std::move(*r);
  }
  template <typename T, typename Convert>
  std::optional<T> optional_custom(std::string_view key, Convert convert) {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    std::expected<T, std::string> r = convert(*v);
    if (!r) return mismatch(key, r.error()), std::nullopt;
    return std::move(*r);
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  const std::string& command() const { return command_; }

 private:
  const Json* required(std::string_view key);
  const Json* optional(std::string_view key);
  void mismatch(std::string_view key, const std::string& detail);

  const Json& record_;
  std::string command_;
  std::optional<std::string> error_;
};

struct NoArguments {};
inline NoArguments no_arguments(Arguments&) { return {}; }

// ------------------------------------------------------------------ context

// Values the shell supplies to a body.
struct CommandContext {
  framework::AppHandle app;                 // events, managed state, opener
  std::optional<framework::Window> window;  // the calling window
  std::string command;
  runtime::Runtime* runtime = nullptr;

  template <typename T>
  std::shared_ptr<T> state() const {
    return app.template state<T>();
  }
};

// ---------------------------------------------------------------- the table

enum class Mode { kSync, kTask, kBlockingTask };

class CommandTable {
 public:
  using Body = std::move_only_function<Outcome(CommandContext&)>;
  // Reads the arguments; none when reading failed (Arguments holds why).
  using Prepare = std::function<std::optional<Body>(Arguments&)>;

  struct Entry {
    Mode mode = Mode::kSync;
    Prepare prepare;
    std::optional<NativeError> lost;
  };

  template <typename Read, typename Fn>
  bool add_sync(std::string name, Read read, Fn body) {
    return add(std::move(name), Mode::kSync, bind(std::move(read), std::move(body)), std::nullopt);
  }
  template <typename Read, typename Fn>
  bool add_task(std::string name, Read read, Fn body, std::optional<NativeError> lost = std::nullopt) {
    return add(std::move(name), Mode::kTask, bind(std::move(read), std::move(body)), std::move(lost));
  }
  template <typename Read, typename Fn>
  bool add_blocking_task(std::string name, Read read, Fn body, NativeError lost) {
    return add(std::move(name), Mode::kBlockingTask, bind(std::move(read), std::move(body)), std::move(lost));
  }

  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  template <typename Read, typename Fn>
  static Prepare bind(Read read, Fn body) {
    auto shared_body = std::make_shared<Fn>(std::move(body));
    return [read = std::move(read), shared_body](Arguments& args) -> std::optional<Body> {
      auto value = read(args);
      if (!args.ok()) return std::nullopt;
      return Body([shared_body, value = std::move(value)](CommandContext& ctx) mutable -> Outcome {
        using R = std::invoke_result_t<Fn&, CommandContext&, decltype(value)&&>;
        if constexpr (std::is_void_v<R>) {
          (*shared_body)(ctx, std::move(value));
          return Outcome(Answer::null());
        } else {
          return to_outcome((*shared_body)(ctx, std::move(value)));
        }
      });
    };
  }
  bool add(std::string name, Mode mode, Prepare prepare, std::optional<NativeError> lost);

  std::map<std::string, Entry, std::less<>> entries_;
};

// ------------------------------------------------------------- dispatching

// What the framework hands over for one message, reduced to what dispatch
// needs. `reply` takes the one answer: (true, value) for success, (false,
// value) for an error value, or bytes.
struct Reply {
  std::function<void(bool ok, Json value)> send;
  std::function<void(framework::SharedBytes bytes)> send_bytes;
};

struct CommandMessage {
  std::string command;
  Json arguments;
  std::string webview_label;
  framework::AppHandle app;
  std::optional<framework::Window> window;
  Reply reply;
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, runtime::Runtime& runtime);

  // main_window_gate: refuses anything but the web view "main", else
  // dispatches. Returns whether the message was handled.
  bool gate(CommandMessage message) const;
  // Returns false, without answering, for a name that is not registered.
  bool dispatch(CommandMessage message) const;

  // The handler to register with framework::Builder::command_handler.
  framework::CommandHandler handler() const;

 private:
  std::shared_ptr<const CommandTable> table_;
  runtime::Runtime& runtime_;
};

// Takes the invocation's arguments over rather than copying them.
CommandMessage message_from_invocation(const framework::Invocation& invocation);

// Emits an event with a record payload to every listener. A payload that
// cannot be written as JSON text is not emitted; returns whether it was.
bool emit_event(const framework::AppHandle& app, std::string_view event, const Json& payload);

}  // namespace folivox::commands
