#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_update_install_commands(CommandTable&) {}

}  // namespace folivox::commands
