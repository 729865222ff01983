// The X display the real-window tests run on: screenshots of the whole
// screen, a plain window to cover things with, and pointer input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace folivox::window_tests {

struct Screenshot {
  int width = 0;
  int height = 0;
  int left = 0, top = 0;  // where a part of the screen starts; at() takes screen coordinates
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
  std::uint32_t at(int x, int y) const;
  // PNG through gdk-pixbuf; false when it cannot be written.
  bool save_png(const std::string& path) const;
};

class Screen {
 public:
  // The display named by DISPLAY; none when it cannot be opened.
  static std::unique_ptr<Screen> open();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();

  Screenshot capture() const;
  // One box of the screen, quicker to take than the whole.
  Screenshot capture(int left, int top, int width, int height) const;

  // An unmanaged window of one colour, above everything mapped before it.
  unsigned long cover(int x, int y, int width, int height, std::uint32_t rgb);
  void remove(unsigned long window);

  // Pointer input as the X server's test extension makes it.
  void move_pointer(int x, int y);
  void button(bool pressed);  // the main button
  // One notch of the wheel under the pointer, down or up.
  void wheel(bool down);
  // Moves in small steps, the way a hand does; each step is delivered.
  void glide(int from_x, int from_y, int to_x, int to_y, int steps);
  // Gives the keyboard to the top window under the pointer (there is no
  // window manager to do it) and presses and releases Return there.
  void press_return_under_pointer();
  // The same for any key, named by its X keysym.
  void press_key_under_pointer(unsigned long keysym);

 private:
  explicit Screen(void* display) : display_(display) {}
  void* display_;  // Display*
};

}  // namespace folivox::window_tests
