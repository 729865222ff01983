// folivox-screenshot OUT.png: saves the whole X screen (DISPLAY) as a PNG.
#include <cstdio>

#include "screen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: folivox-screenshot OUT.png\n");
    return 2;
  }
  auto screen = folivox::window_tests::Screen::open();
  if (!screen) {
    std::fprintf(stderr, "folivox-screenshot: cannot open the display\n");
    return 1;
  }
  if (!screen->capture().save_png(argv[1])) {
    std::fprintf(stderr, "folivox-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
