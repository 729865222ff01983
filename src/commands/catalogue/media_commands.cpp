#include "commands/catalogue/access.h"

namespace folivox::commands {

void register_media_commands(CommandTable&) {}

}  // namespace folivox::commands
