// The program with the reader check site (its own built front end plus the
// page driver) in place of its front end, and one command of its own:
// fixture_mode tells the driver which run the test asked for.
#include <cstdlib>

#include "assets/assets.h"
#include "commands/commands.h"
#include "lib/lib.h"

namespace folivox::assets {
const AssetTable& window_reader_check();
}

int main(int argc, char** argv) {
  auto hooks = [](folivox::runtime::Runtime& runtime, const folivox::lib::Settings& settings) {
    folivox::lib::Hooks hooks = folivox::lib::default_hooks(runtime, settings);
    hooks.register_commands = [program = std::move(hooks.register_commands)](folivox::commands::CommandTable& table) {
      program(table);
      // FOLIVOX_FIXTURE_MODE, or null.
      table.add_sync("fixture_mode", folivox::commands::no_arguments,
                     [](folivox::commands::CommandContext&, folivox::commands::NoArguments) {
                       const char* mode = std::getenv("FOLIVOX_FIXTURE_MODE");
                       return mode && *mode ? folivox::commands::Json(mode) : folivox::commands::Json(nullptr);
                     });
    };
    return hooks;
  };
  return folivox::lib::main_entry(argc, argv, folivox::assets::window_reader_check(), hooks);
}
