// The program itself, with the program fixture in place of the front end and
// one command of the fixture's own: fixture_take_external_files takes the
// external-files queue, answers its batches to the page and, when
// FOLIVOX_FIXTURE_QUEUE names a file, appends them there with their paths as
// one JSON line for the test to read; fixture_mode tells the page which run
// the test asked for.
#include <cstdlib>
#include <fstream>

#include "assets/assets.h"
#include "commands/commands.h"
#include "external_files/external_files.h"
#include "lib/lib.h"

namespace folivox::assets {
const AssetTable& window_program_fixture();
}

namespace {

using folivox::commands::Json;
namespace external_files = folivox::external_files;

Json take_external_files(folivox::commands::CommandContext& context, folivox::commands::NoArguments) {
  auto files = context.state<external_files::ExternalFiles>();
  if (!files) return Json::array();
  Json batches = Json::array();
  Json recorded = Json::array();
  {
    std::lock_guard lock(files->mutex);
    for (const auto& batch : files->queue) {
      batches.push_back(batch);
      Json paths = Json::array();
      for (const auto& file : batch.files) paths.push_back(files->tokens.at(file.token).string());
      recorded.push_back({{"source", batch.source}, {"paths", paths}});
    }
    files->queue.clear();
  }
  if (const char* queue = std::getenv("FOLIVOX_FIXTURE_QUEUE"); queue && *queue) {
    std::ofstream(queue, std::ios::app) << Json{{"batches", recorded}}.dump() << "\n";
  }
  return batches;
}

}  // namespace

int main(int argc, char** argv) {
  auto hooks = [](folivox::runtime::Runtime& runtime, const folivox::lib::Settings& settings) {
    folivox::lib::Hooks hooks = folivox::lib::default_hooks(runtime, settings);
    hooks.register_commands = [program = std::move(hooks.register_commands)](folivox::commands::CommandTable& table) {
      program(table);
      table.add_sync("fixture_take_external_files", folivox::commands::no_arguments, take_external_files);
      // Which run the page starts: FOLIVOX_FIXTURE_MODE, or null.
      table.add_sync("fixture_mode", folivox::commands::no_arguments,
                     [](folivox::commands::CommandContext&, folivox::commands::NoArguments) {
                       const char* mode = std::getenv("FOLIVOX_FIXTURE_MODE");
                       return mode && *mode ? Json(mode) : Json(nullptr);
                     });
    };
    return hooks;
  };
  return folivox::lib::main_entry(argc, argv, folivox::assets::window_program_fixture(), hooks);
}
