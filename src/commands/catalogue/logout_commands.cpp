#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_logout_commands(CommandTable& table) { (void)table; }

}  // namespace folivox::commands
