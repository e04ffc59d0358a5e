// The default window icon, drawn at start-up from a few shapes rather than stored as a picture: at 32 x 32 pixels
// the emblem is a handful of rectangles, circles and arcs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "shell/app_context.h"

namespace kestrane::shell {
namespace {

struct Rgb {
  unsigned char r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kSteel{96, 108, 122};
constexpr Rgb kBolt{58, 64, 72};
constexpr Rgb kWave{33, 118, 204};
constexpr Rgb kFrame{44, 52, 64};
constexpr Rgb kScreen{226, 236, 244};
constexpr Rgb kBar{46, 170, 74};
constexpr Rgb kBadge{232, 84, 36};

class Canvas {
 public:
  explicit Canvas(Rgb background) : rgba_(static_cast<std::size_t>(WindowIcon::kSize) * WindowIcon::kSize * 4) {
    for (int y = 0; y < WindowIcon::kSize; ++y) {
      for (int x = 0; x < WindowIcon::kSize; ++x) set(x, y, background);
    }
  }

  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= WindowIcon::kSize || y >= WindowIcon::kSize) return;
    const std::size_t i = (static_cast<std::size_t>(y) * WindowIcon::kSize + static_cast<std::size_t>(x)) * 4;
    rgba_[i] = c.r;
    rgba_[i + 1] = c.g;
    rgba_[i + 2] = c.b;
    rgba_[i + 3] = 255;
  }

  void rect(int x0, int y0, int x1, int y1, Rgb c) {  // inclusive corners
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
  }

  void disc(double cx, double cy, double r, Rgb c) {
    for (int y = 0; y < WindowIcon::kSize; ++y) {
      for (int x = 0; x < WindowIcon::kSize; ++x) {
        if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) set(x, y, c);
      }
    }
  }

  // A ring segment around (cx, cy) opening to the right, between the angles -span and +span (radians).
  void arc(double cx, double cy, double r, double span, Rgb c) {
    for (int y = 0; y < WindowIcon::kSize; ++y) {
      for (int x = 0; x < WindowIcon::kSize; ++x) {
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        const double d = std::hypot(dx, dy);
        if (std::abs(d - r) <= 0.6 && std::abs(std::atan2(dy, dx)) <= span) set(x, y, c);
      }
    }
  }

  // A 3 x 5 glyph given as five rows of three bits.
  void glyph(int x0, int y0, const std::array<std::uint8_t, 5>& rows, Rgb c) {
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x) {
        if (rows[y] & (4 >> x)) rect(x0 + 2 * x, y0 + 2 * y, x0 + 2 * x + 1, y0 + 2 * y + 1, c);
      }
    }
  }

  std::vector<unsigned char> take() { return std::move(rgba_); }

 private:
  std::vector<unsigned char> rgba_;
};

}  // namespace

WindowIcon default_window_icon() {
  Canvas canvas(kWhite);
  // Wrench: an open head around a hexagonal bolt, its handle running down to the left.
  canvas.disc(7.5, 8.5, 6.0, kSteel);
  canvas.rect(6, 2, 9, 6, kWhite);  // the jaw opening
  canvas.disc(7.5, 9.5, 2.6, kBolt);
  for (int i = 0; i < 6; ++i) canvas.rect(3 - i / 2, 13 + i, 5 - i / 2, 14 + i, kSteel);
  // Radio waves from the bolt towards the monitor.
  canvas.arc(8.0, 9.0, 8.0, 0.55, kWave);
  canvas.arc(8.0, 9.0, 10.5, 0.5, kWave);
  // Monitor with a green bar chart, on a small stand.
  canvas.rect(19, 2, 31, 13, kFrame);
  canvas.rect(20, 3, 30, 12, kScreen);
  canvas.rect(21, 9, 22, 11, kBar);
  canvas.rect(24, 6, 25, 11, kBar);
  canvas.rect(27, 4, 28, 11, kBar);
  canvas.rect(24, 14, 26, 15, kFrame);
  // The red-orange badge with "RF".
  canvas.rect(8, 19, 29, 31, kBadge);
  canvas.glyph(11, 20, {0b110, 0b101, 0b110, 0b101, 0b101}, kWhite);  // R
  canvas.glyph(19, 20, {0b111, 0b100, 0b110, 0b100, 0b100}, kWhite);  // F
  return WindowIcon{canvas.take()};
}

}  // namespace kestrane::shell
