// The window commands in the dispatcher's table.
#include "commands/commands.h"
#include "desktop_window/desktop_window.h"

namespace folivox::desktop_window {
namespace {

using commands::CommandContext;
using commands::NoArguments;
using commands::Outcome;
using commands::TextError;

// Turns a window function's result into the dispatcher's outcome: an error becomes its text, an
// empty success becomes null and a value becomes JSON with its fields in order.
template <class T>
Outcome text_outcome(TextResult<T> result) {
  if (!result) return TextError{std::move(result.error())};
  // Chosen at compile time because a void result has no value to dereference in the other branch.
  if constexpr (std::is_void_v<T>) {
    return commands::Answer::null();
  } else {
    return commands::Answer::value(nlohmann::ordered_json(*result));
  }
}

// A call without a window gets an empty handle, which the main-window check in the called
// functions refuses like a foreign window.
framework::Window calling_window(const CommandContext& context) {
  return context.window.value_or(framework::Window());
}

}  // namespace

void register_window_commands(commands::CommandTable& table) {
  table.add_sync(
      "desktop_ui_ready", [](commands::Arguments& args) { return args.u32("generation"); },
      [](CommandContext& context, std::uint32_t generation) {
        return text_outcome(desktop_ui_ready(context.app, calling_window(context), generation));
      });
  table.add_sync("desktop_window_state", commands::no_arguments, [](CommandContext& context, NoArguments) {
    return text_outcome(desktop_window_state(context.app, calling_window(context)));
  });
  table.add_sync("desktop_startup_ready", commands::no_arguments, [](CommandContext& context, NoArguments) {
    return text_outcome(desktop_startup_ready(context.app, calling_window(context)));
  });
  // The first function reads the arguments and the second does the work. The reader hands over a
  // single value, so both extents travel as a pair, left first.
  table.add_sync(
      "desktop_reader_expansion",
      [](commands::Arguments& args) {
        const double left = args.f64("left");
        return std::pair{left, args.f64("right")};
      },
      [](CommandContext& context, std::pair<double, double> extents) {
        return text_outcome(
            desktop_reader_expansion(context.app, calling_window(context), extents.first, extents.second));
      });
}

}  // namespace folivox::desktop_window
