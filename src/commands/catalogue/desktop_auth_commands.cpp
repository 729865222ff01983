#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_desktop_auth_commands(CommandTable&) {}

}  // namespace folivox::commands
