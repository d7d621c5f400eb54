// The test scene the simulated camera films: deterministic, moving, cheap to render.
//
//   +--------------------------------------------+
//   | 8 vertical colour bars                     |  top 5/8 of the picture: 75% bars with a
//   |  white yellow cyan green magenta red blue  |  full white, never changing
//   |  black                                     |
//   +--------------------------------------------+
//   | [][][][][][][][][][][][][][][][]            |  frame counter: 16 cells, most significant
//   | grey gradient, black (left) to white  ###  |  bit first, white = 1; a square that moves
//   +--------------------------------------------+  along the bottom, one step per frame
//
// The static part (bars and gradient) is rendered once per size; a frame only redraws the
// rectangles of the moving parts, which movingRects() names, so output formats can keep their
// own rendering of the static part and patch those rectangles (the way libcamera's virtual
// pipeline generators keep a pre-rendered pattern and move it).
//
// Coordinates are picture coordinates: x to the right, y downwards, (0, 0) top left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace simcam {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool empty() const { return width <= 0 || height <= 0; }
};

class Scene {
 public:
  static constexpr int kBars = 8;
  static constexpr int kCounterBits = 16;
  static constexpr Rgb kShapeColour{255, 128, 0};

  Scene(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // The colour of pixel (x, y) in frame `frame`; coordinates outside the picture are clamped
  // to its edge.
  Rgb at(int x, int y, uint64_t frame) const;
  // The static part of row y (bars or gradient), width() pixels.
  const Rgb* staticRow(int y) const { return &static_[static_cast<size_t>(y) * width_]; }

  // The whole picture of frame `frame`, row by row, top row first.
  void render(uint64_t frame, std::vector<Rgb>& out) const;

  // Where the parts that change from frame to frame lie: the counter strip and the square.
  std::array<Rect, 2> movingRects(uint64_t frame) const;

  // Sampling helpers for tests and tools.
  static Rgb barColour(int bar);
  Rect barRect(int bar) const;      // the whole bar
  Rect counterCell(int bit) const;  // bit 0 is the least significant, drawn rightmost
  Rect shapeRect(uint64_t frame) const;
  static uint16_t counterValue(uint64_t frame) { return static_cast<uint16_t>(frame); }

 private:
  int width_;
  int height_;
  int barsBottom_;  // first row of the gradient band
  int cell_;        // counter cell width
  Rect counter_;    // the counter strip
  int shapeSize_;
  std::vector<Rgb> static_;
};

}  // namespace simcam
