#include "lib/lib.h"

namespace folivox::lib {

Hooks default_hooks() {
  Hooks hooks;
  // Until the exit hand-shake is wired every exit request goes through.
  hooks.on_run_event = [](framework::AppHandle&, framework::RunEvent&) {};
  return hooks;
}

}  // namespace folivox::lib
