#include <cstdio>

int main() {
  std::puts("Folivox 1.1.0: the shell has no start-up sequence or window yet; nothing to show.");
  return 0;
}
