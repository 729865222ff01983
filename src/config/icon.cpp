#include "config/config.h"

namespace folivox::config {
namespace {

// A green leaf on a transparent ground with a light midrib, drawn at compile
// time so that the pixels live in read-only data.
constexpr std::array<std::uint8_t, 16 * 16 * 4> draw_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Twice the pixel centre, so that the geometry stays in integers.
      int cx = 2 * x + 1 - 16;
      int cy = 2 * y + 1 - 16;
      // The leaf is the overlap of two discs whose centres lie off the
      // anti-diagonal, which gives two pointed tips (top right, bottom left).
      int ax = cx + 9, ay = cy + 9;
      int bx = cx - 9, by = cy - 9;
      bool inside = ax * ax + ay * ay <= 22 * 22 && bx * bx + by * by <= 22 * 22;
      bool rib = inside && (cx + cy >= -1 && cx + cy <= 1);
      std::size_t at = static_cast<std::size_t>((y * 16 + x) * 4);
      if (rib) {
        pixels[at] = 0xD8, pixels[at + 1] = 0xF0, pixels[at + 2] = 0xE0, pixels[at + 3] = 0xFF;
      } else if (inside) {
        pixels[at] = 0x2F, pixels[at + 1] = 0x7D, pixels[at + 2] = 0x5B, pixels[at + 3] = 0xFF;
      }
    }
  }
  return pixels;
}

}  // namespace

constexpr std::array<std::uint8_t, 16 * 16 * 4> kDefaultWindowIcon = draw_icon();

}  // namespace folivox::config
