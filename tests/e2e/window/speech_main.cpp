// The program with the test bundle (the front end built with the test
// hosts and the throw-away speech identity) in place of its own front end,
// so that read-aloud reaches the fake service's speech instances.
#include "assets/assets.h"
#include "lib/lib.h"

namespace folivox::assets {
const AssetTable& window_test_bundle();
}

int main(int argc, char** argv) {
  return folivox::lib::main_entry(argc, argv, folivox::assets::window_test_bundle());
}
