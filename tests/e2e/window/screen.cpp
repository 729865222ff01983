/*
 * Reads the root window's pixels through Xlib and injects pointer and key events through XTest,
 * all on the one connection that open() makes and the destructor closes. Requests that change the
 * display are followed by XSync, so the server has handled them when the call returns; the program
 * under test may still need time to react. A Screenshot is a plain copy and stays usable without
 * the connection.
 */
#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <thread>

#include <utility>

namespace folivox::window_tests {
namespace {
Display* dpy(void* display) { return static_cast<Display*>(display); }
}  // namespace

// Outside the shot the answer is 0xFFFFFFFF, which no captured pixel equals because capture()
// keeps 24 bits; code that compares only those bits sees white. With left = 100 and width = 50, x
// may run from 100 to 149.
std::uint32_t Screenshot::at(int x, int y) const {
  x -= left;
  y -= top;
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
  return pixels[static_cast<std::size_t>(y) * width + x];
}

bool Screenshot::save_png(const std::string& path) const {
  if (width <= 0 || height <= 0) return false;
  std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = (pixels[i] >> 16) & 0xFF;
    rgb[i * 3 + 1] = (pixels[i] >> 8) & 0xFF;
    rgb[i * 3 + 2] = pixels[i] & 0xFF;
  }
  // The pixbuf borrows rgb and is given no function to free it, so the vector has to outlive the
  // image.
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
  if (error) g_error_free(error);
  g_object_unref(image);
  return saved;
}

std::unique_ptr<Screen> Screen::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<Screen>(new Screen(display));
}

Screen::~Screen() {
  if (display_) XCloseDisplay(dpy(display_));
}

Screenshot Screen::capture() const {
  XWindowAttributes attributes{};
  XGetWindowAttributes(dpy(display_), DefaultRootWindow(dpy(display_)), &attributes);
  return capture(0, 0, attributes.width, attributes.height);
}

Screenshot Screen::capture(int left, int top, int width, int height) const {
  Display* display = dpy(display_);
  Screenshot shot;
  XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, width, height, AllPlanes, ZPixmap);
  // The empty shot has zero size, so at() treats every point as outside and save_png() returns
  // false.
  if (!image) return shot;
  shot.width = width;
  shot.height = height;
  shot.left = left;
  shot.top = top;
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      shot.pixels[static_cast<std::size_t>(y) * shot.width + x] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return shot;
}

unsigned long Screen::cover(int x, int y, int width, int height, std::uint32_t rgb) {
  Display* display = dpy(display_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  // The server paints this background itself, so the window needs no drawing code or event loop.
  attributes.background_pixel = rgb;
  Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

void Screen::remove(unsigned long window) {
  XDestroyWindow(dpy(display_), window);
  XSync(dpy(display_), False);
}

void Screen::move_pointer(int x, int y) {
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XSync(dpy(display_), False);
}

void Screen::button(bool pressed) {
  XTestFakeButtonEvent(dpy(display_), 1, pressed ? True : False, CurrentTime);
  XSync(dpy(display_), False);
}

void Screen::wheel(bool down) {
  // X reports a wheel notch as a press and release of button 5 (down) or 4 (up).
  const unsigned int notch = down ? 5 : 4;
  XTestFakeButtonEvent(dpy(display_), notch, True, CurrentTime);
  XTestFakeButtonEvent(dpy(display_), notch, False, CurrentTime);
  XSync(dpy(display_), False);
}

void Screen::glide(int from_x, int from_y, int to_x, int to_y, int steps) {
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing keeps the integer steps even and ends exactly on the target:
    // 1750 to 1700 in 10 steps gives 1745, 1740 and so on to 1700. The starting point itself is
    // never sent.
    move_pointer(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void Screen::press_return_under_pointer() { press_key_under_pointer(XK_Return); }

void Screen::press_key_under_pointer(unsigned long keysym) {
  Display* display = dpy(display_);
  Window root = DefaultRootWindow(display), root_back = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask);
  // Over the bare root there is no child, and the focus stays where it was.
  if (child) XSetInputFocus(display, child, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  // XSync covers only the server; the pause lets the client notice its new focus before the key
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A keycode carries no modifiers, so a keysym that needs Shift would arrive as its unshifted
  // key.
  KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
}

}  // namespace folivox::window_tests
