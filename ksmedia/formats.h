// A camera's capture formats as media frameworks name them: the pixel layout, the picture size,
// the row order and the frame rates the camera really runs, read from the capture pin's data
// ranges and the driver's frame-rate list; and a negotiation that opens the pin for one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/ks.h"
#include "ks/client.h"

namespace ksmedia {

enum class Pixel {
  kBgr,   // 24-bit RGB as a DIB holds it: blue, green, red bytes
  kUyvy,
  kYuy2,
  kGrey,  // 8-bit luma
  kMjpg,  // one JPEG picture per frame
};

// A frame rate as a fraction of frames per second, and the camera's interval it stands for.
struct Rate {
  int num = 0;
  int den = 1;
  int64_t interval = 0;  // 100-ns units, as the camera's table has it
};

// The rate an interval stands for: the simplest fraction within 1/10000 of 10^7 / interval with
// a denominator of at most 1001, so that 333333 reads 30/1 and 952380 reads 21/2.
Rate RateOf(int64_t interval);

struct Format {
  uint32_t rangeIndex = 0;  // the data range, as the pin lists it
  KS_DATARANGE_VIDEO range{};
  Pixel pixel = Pixel::kBgr;
  std::string name;  // "RGB24", "UYVY", "MJPG": the name the camera's tools show
  int width = 0;
  int height = 0;          // positive
  bool bottomUp = false;   // the driver's rows start at the bottom (RGB formats)
  uint32_t stride = 0;     // bytes per row in the driver's buffer; 0 for compressed formats
  uint32_t imageSize = 0;  // the buffer a frame needs
  std::vector<Rate> rates;  // the rates the camera runs this format at, fastest first
  Rate defaultRate;         // the one it runs when asked for the range's default interval
};

// The formats of `stream`, in the pin's order, ranges of kinds no framework names left out.
// Each format's rates come from a data intersection and the driver's frame-rate list, so this
// costs two requests per range; read it once per camera.
NTSTATUS ReadFormats(ks::Device& device, uint32_t stream, std::vector<Format>& out);

// The frame intervals the driver lists for the format intersected last.
bool FrameIntervals(ks::Device& device, std::vector<int64_t>& out);

// Opens `stream` with `format` at `interval` (one of its rates): data intersection, then the
// pin. `result` is the format the driver chose.
struct Opened {
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t formatLength = 0;
};
NTSTATUS OpenFormat(ks::Device& device, uint32_t stream, const Format& format, int64_t interval,
                    Opened& result);

// A frame of `bytes` bytes as the driver wrote it, into top-down rows of `dstStride` bytes; an
// MJPG frame as its JPEG picture alone. One pass over the picture; returns the bytes written.
size_t CopyPicture(const Format& format, const uint8_t* src, uint32_t bytes, uint8_t* dst,
                   size_t dstStride);

// The length of the JPEG picture at the start of an MJPG frame buffer (the driver hands over the
// whole buffer), up to and including its end-of-image marker: the markers are walked (segment
// lengths, then the entropy-coded data, where 0xFF is stuffed), so bytes that look like the
// marker inside a table are not taken for it. `size` when the buffer holds no whole picture.
size_t JpegLength(const uint8_t* data, size_t size);

// "RGB24", or the four-character code without padding.
std::string FormatName(const KS_BITMAPINFOHEADER& b);
inline double Fps(int64_t interval) {
  return interval > 0 ? 1e7 / static_cast<double>(interval) : 0;
}

}  // namespace ksmedia
