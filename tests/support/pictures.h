// Reading pictures back in tests: UYVY and JPEG to RGB, mean colours over rectangles, and BMP
// files a reader can open. Pictures here are top-down RGB, row by row.
#pragma once

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "simcam/raw_output.h"
#include "simcam/scene.h"

namespace simcam {
// Readable modes in test messages.
inline void PrintTo(const CameraMode& m, std::ostream* os) {
  *os << m.width << " x " << m.height << " layout " << static_cast<int>(m.layout);
}
}  // namespace simcam

namespace testing_support {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<simcam::Rgb> pixels;  // top row first
  const simcam::Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct MeanColour {
  double r = 0, g = 0, b = 0;
};

inline MeanColour Mean(const Picture& p, const simcam::Rect& r) {
  MeanColour m;
  double n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const simcam::Rgb& c = p.at(x, y);
      m.r += c.r, m.g += c.g, m.b += c.b, n += 1;
    }
  if (n > 0) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// The middle of a rectangle: a quarter of its size off each side, so edges that converters
// and codecs blur stay outside.
inline simcam::Rect Inner(const simcam::Rect& r) {
  return {r.x + r.width / 4, r.y + r.height / 4, std::max(1, r.width / 2),
          std::max(1, r.height / 2)};
}

// RGB24 as DirectShow lays it out: blue, green, red, bottom row first.
inline Picture FromBottomUpBgr(const uint8_t* data, int width, int height) {
  Picture p{width, height, std::vector<simcam::Rgb>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<size_t>(height - 1 - y) * width * 3;
    for (int x = 0; x < width; ++x)
      p.pixels[static_cast<size_t>(y) * width + x] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
  }
  return p;
}

// UYVY, studio-range BT.601, top row first.
inline Picture FromUyvy(const uint8_t* data, int width, int height) {
  Picture p{width, height, std::vector<simcam::Rgb>(static_cast<size_t>(width) * height)};
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      const uint8_t* pair = row + (x & ~1) * 2;
      const int c = (x & 1 ? pair[3] : pair[1]) - 16, d = pair[0] - 128, e = pair[2] - 128;
      p.pixels[static_cast<size_t>(y) * width + x] = {
          clamp((298 * c + 409 * e + 128) >> 8), clamp((298 * c - 100 * d - 208 * e + 128) >> 8),
          clamp((298 * c + 516 * d + 128) >> 8)};
    }
  }
  return p;
}

// A JPEG picture decoded by libjpeg; an empty picture when it does not decode cleanly.
struct JpegReadError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

inline void JpegReadFailed(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegReadError*>(info->err)->jump, 1);
}

inline Picture FromJpeg(const uint8_t* data, size_t length) {
  Picture p;
  jpeg_decompress_struct d{};
  JpegReadError error{};
  d.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegReadFailed;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&d);
    return Picture{};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(length));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  p.width = static_cast<int>(d.output_width);
  p.height = static_cast<int>(d.output_height);
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row =
        reinterpret_cast<JSAMPROW>(&p.pixels[static_cast<size_t>(d.output_scanline) * p.width]);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  const long warnings = error.manager.num_warnings;
  jpeg_destroy_decompress(&d);
  if (warnings != 0) return Picture{};
  return p;
}

// The frame counter the scene draws, read back from the middle of each cell.
inline int ReadCounter(const Picture& p, const simcam::Scene& scene) {
  int value = 0;
  for (int bit = 0; bit < simcam::Scene::kCounterBits; ++bit) {
    const MeanColour m = Mean(p, Inner(scene.counterCell(bit)));
    if ((m.r + m.g + m.b) / 3 > 128) value |= 1 << bit;
  }
  return value;
}

// A 24-bit bottom-up BMP file of `picture`.
inline bool WriteBmp(const std::string& path, const Picture& picture) {
  const uint32_t stride = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(picture.height);
  std::vector<uint8_t> file(54 + imageSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(picture.width));
  put32(22, static_cast<uint32_t>(picture.height));
  file[26] = 1;
  file[28] = 24;
  put32(34, imageSize);
  put32(38, 11811);
  put32(42, 11811);
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* row = &file[54 + static_cast<size_t>(picture.height - 1 - y) * stride];
    for (int x = 0; x < picture.width; ++x) {
      const simcam::Rgb& c = picture.at(x, y);
      row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

}  // namespace testing_support
