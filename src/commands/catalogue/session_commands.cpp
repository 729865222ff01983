#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_session_commands(CommandTable& table) { (void)table; }

}  // namespace folivox::commands
