#include "driver/frames/tone.h"

#include <cstring>

namespace vidrel {

namespace {

void ClearPixels(uint8_t* p, uint32_t count, uint32_t bytesPerPixel) {
  if (bytesPerPixel == 3) {
    ClearBytes(p, static_cast<size_t>(count) * 3);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, p += bytesPerPixel) p[0] = p[1] = p[2] = 0;
}

}  // namespace

void DrawBlackBorder(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t b) {
  DrawBlackBorderRows(frame, width, height, bytesPerPixel, b, 0, height);
}

void DrawBlackBorderRows(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                         uint32_t b, uint32_t rowBegin, uint32_t rowEnd) {
  const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
  if (rowEnd > height) rowEnd = height;
  if (bytesPerPixel == 3 && 2 * b < width) {
    // The usual case, inline. A row's last b pixels and the next row's first b are adjacent and
    // cleared together: every store counts where the converters write at the memory's pace.
    const size_t side = 3 * static_cast<size_t>(b);
    auto middle = [&](uint32_t r) { return r >= b && r + b < height; };
    for (uint32_t r = rowBegin; r < rowEnd; ++r) {
      uint8_t* row = frame + r * stride;
      if (!middle(r)) {
        ClearBytes(row, stride);
        continue;
      }
      if (r > rowBegin && middle(r - 1)) {
        ClearBytes(row - side, 2 * side);  // with the row before's last pixels
      } else {
        ClearBytes(row, side);
      }
      if (r + 1 == rowEnd || !middle(r + 1)) ClearBytes(row + stride - side, side);
    }
    return;
  }
  for (uint32_t r = rowBegin; r < rowEnd; ++r) {
    uint8_t* row = frame + r * stride;
    if (r < b || r + b >= height || 2 * b >= width) {
      ClearPixels(row, width, bytesPerPixel);
    } else {
      ClearPixels(row, b, bytesPerPixel);
      ClearPixels(row + static_cast<size_t>(width - b) * bytesPerPixel, b, bytesPerPixel);
    }
  }
}

}  // namespace vidrel
