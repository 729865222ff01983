#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_storage_commands(CommandTable&) {}

}  // namespace folivox::commands
