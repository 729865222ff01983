#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_external_file_commands(CommandTable&) {}

}  // namespace folivox::commands
