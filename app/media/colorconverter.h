// The colour converter the graph puts between a camera that delivers UYVY or MJPG and the
// sample grabber, which takes RGB24 only: blue, green, red, bottom row first, rows padded to
// four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

// Bytes in one RGB24 row of a picture `width` pixels wide.
inline size_t rgb24Stride(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

// UYVY (top-down, studio-range BT.601) to RGB24. `width` must be even; `src` holds
// width * 2 * height bytes, `dst` rgb24Stride(width) * height.
void uyvyToRgb24(const uint8_t* src, int width, int height, uint8_t* dst);
// The same, a pair of pixels at a time through tables: the reference the fast rows must match.
void uyvyToRgb24Reference(const uint8_t* src, int width, int height, uint8_t* dst);

// Motion-JPEG frames to RGB24. Keeps its decoder between frames.
class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  // False when the frame does not decode or is not width x height; `dst` is then left as far
  // as it was written.
  bool decode(const uint8_t* src, size_t length, int width, int height, uint8_t* dst);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace media
