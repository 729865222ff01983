// The application's command catalogue: every command the page can invoke,
// registered from one list. The bodies find the shell's state through the
// managed AppState; before setup has built it they answer
// APP_STATE_UNAVAILABLE.
#pragma once

#include "commands/commands.h"

namespace folivox::commands {

inline constexpr std::string_view kAppStateUnavailable = "APP_STATE_UNAVAILABLE";
inline constexpr std::string_view kAppStateUnavailableMessage = "The application state is not ready.";

void register_app_commands(CommandTable& table);

}  // namespace folivox::commands
