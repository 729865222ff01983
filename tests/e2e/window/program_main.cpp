// The program itself, with the program fixture in place of the front end.
#include "assets/assets.h"
#include "lib/lib.h"

namespace folivox::assets {
const AssetTable& window_program_fixture();
}

int main(int argc, char** argv) {
  return folivox::lib::main_entry(argc, argv, folivox::assets::window_program_fixture());
}
