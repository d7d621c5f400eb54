/*
 * Lays out the test scene from the picture size and renders it. The constructor derives the band
 * split, counter strip and square size, then paints the never-changing bars and gradient into
 * static_ once. at() puts the counter bits and the square over that static pixel, and render()
 * copies static_ and repaints only the rectangles from movingRects() through at(). shapeRect()
 * alone places the square, so at(), movingRects() and render() always agree on it.
 */
#include "simcam/scene.h"

#include <algorithm>

namespace simcam {

namespace {

// 75% bars (191) with a full white, in the usual order.
constexpr std::array<Rgb, Scene::kBars> kBarColours = {{
    {255, 255, 255},
    {191, 191, 0},
    {0, 191, 191},
    {0, 191, 0},
    {191, 0, 191},
    {191, 0, 0},
    {0, 0, 191},
    {0, 0, 0},
}};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Clears bit 0, rounding a non-negative value down to even: 13 gives 12, 16 stays 16.
int Even(int v) {
  return v & ~1;
}

}  // namespace

// Sizes below 1 become 1, so the divisions by width_ and height_ below never see zero. For
// 640x480: barsBottom_ is 300, band 180, cell_ 16, the counter strip lies at (16, 322) and is
// 256x45, and the square is 60.
Scene::Scene(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  barsBottom_ = height_ * 5 / 8;
  const int band = height_ - barsBottom_;
  cell_ = std::max(6, Even(width_ / 40));
  counter_ = {cell_, barsBottom_ + std::max(1, band / 8), cell_ * kCounterBits,
              std::max(2, band / 4)};
  shapeSize_ = std::max(2, Even(band / 3));

  static_.resize(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    Rgb* row = &static_[static_cast<size_t>(y) * width_];
    if (y < barsBottom_) {
      // x < width_ keeps x * kBars / width_ below kBars, so every column maps to a bar.
      for (int x = 0; x < width_; ++x) row[x] = kBarColours[x * kBars / width_];
    } else {
      for (int x = 0; x < width_; ++x) {
        const auto v = static_cast<uint8_t>(width_ > 1 ? x * 255 / (width_ - 1) : 0);
        row[x] = {v, v, v};
      }
    }
  }
}

Rgb Scene::barColour(int bar) {
  return kBarColours[static_cast<size_t>(bar)];
}

Rect Scene::barRect(int bar) const {
  // Column x belongs to bar x * kBars / width: bar b starts at ceil(b * width / kBars).
  auto start = [&](int b) { return (b * width_ + kBars - 1) / kBars; };
  return {start(bar), 0, start(bar + 1) - start(bar), barsBottom_};
}

Rect Scene::counterCell(int bit) const {
  return {counter_.x + (kCounterBits - 1 - bit) * cell_, counter_.y, cell_, counter_.height};
}

Rect Scene::shapeRect(uint64_t frame) const {
  const int band = height_ - barsBottom_;
  const int travel = std::max(1, width_ - shapeSize_);
  const uint64_t step = static_cast<uint64_t>(std::max(2, Even(width_ / 64)));
  // A triangle wave over 2 * travel: the square runs right, then back left. With a width of 640
  // and a 60 square, travel is 580 and step 10; frame 70 gives 700, which is folded to 2 * 580 -
  // 700 = 460.
  int pos = static_cast<int>(frame * step % (2 * static_cast<uint64_t>(travel)));
  if (pos > travel) pos = 2 * travel - pos;
  const int y = height_ - shapeSize_ - std::max(1, band / 8);
  return {pos, y, std::min(shapeSize_, width_), shapeSize_};
}

std::array<Rect, 2> Scene::movingRects(uint64_t frame) const {
  auto clip = [&](Rect r) {
    r.width = std::max(0, std::min(r.width, width_ - r.x));
    r.height = std::max(0, std::min(r.height, height_ - r.y));
    return r;
  };
  return {clip(counter_), clip(shapeRect(frame))};
}

Rgb Scene::at(int x, int y, uint64_t frame) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  if (counter_.contains(x, y)) {
    const int bit = kCounterBits - 1 - (x - counter_.x) / cell_;
    return (counterValue(frame) >> bit & 1) != 0 ? kWhite : kBlack;
  }
  if (shapeRect(frame).contains(x, y)) return kShapeColour;
  return static_[static_cast<size_t>(y) * width_ + x];
}

void Scene::render(uint64_t frame, std::vector<Rgb>& out) const {
  out = static_;
  for (const Rect& r : movingRects(frame)) {
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        out[static_cast<size_t>(y) * width_ + x] = at(x, y, frame);
  }
}

}  // namespace simcam
