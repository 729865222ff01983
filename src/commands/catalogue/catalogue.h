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

// One sign-in callback task for `link`; nothing before setup has built the
// state.
void run_auth_callback(const framework::AppHandle& app, std::string link, runtime::Runtime& runtime);

}  // namespace folivox::commands
