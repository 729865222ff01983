// What the catalogue's command files share: the managed AppState, or
// APP_STATE_UNAVAILABLE before setup has built it.
#pragma once

#include <expected>
#include <memory>

#include "commands/catalogue/catalogue.h"
#include "lib/app_state.h"

namespace folivox::commands {

std::expected<std::shared_ptr<lib::AppState>, NativeError> app_state(const CommandContext& context);

// The files of the list, each adding its area's commands.
void register_session_commands(CommandTable& table);
void register_logout_commands(CommandTable& table);
void register_desktop_auth_commands(CommandTable& table);
void register_external_file_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_update_check_commands(CommandTable& table);
void register_update_install_commands(CommandTable& table);
void register_storage_commands(CommandTable& table);

}  // namespace folivox::commands
