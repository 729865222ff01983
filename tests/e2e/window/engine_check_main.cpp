// The program with the engine check site (the built front end whose index is
// the engine check page) in place of its own front end.
#include "assets/assets.h"
#include "lib/lib.h"

namespace folivox::assets {
const AssetTable& window_engine_check();
}

int main(int argc, char** argv) {
  return folivox::lib::main_entry(argc, argv, folivox::assets::window_engine_check());
}
