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
  const size_t stride = static_cast<size_t>(width) * bytesPerPixel;
  for (uint32_t r = 0; r < height; ++r) {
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
