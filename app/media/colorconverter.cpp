#include "media/colorconverter.h"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <vector>

namespace media {

namespace {

// Fixed-point BT.601 terms, one table per term, so that a pixel is a few loads and adds; the
// clamp is a table too, indexed by the sum scaled down by 256 with an offset for negatives.
struct YuvTables {
  std::array<int32_t, 256> y, rv, gu, gv, bu;
  std::array<uint8_t, 1024> clamp;  // index = (sum >> 8) + 384
  YuvTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
    for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<uint8_t>(std::clamp(i - 384, 0, 255));
  }
};

const YuvTables& tables() {
  static const YuvTables t;
  return t;
}

}  // namespace

void uyvyToRgb24(const uint8_t* src, int width, int height, uint8_t* dst) {
  const YuvTables& t = tables();
  const uint8_t* clamp = t.clamp.data() + 384;
  const size_t stride = rgb24Stride(width);
  const int pairs = width / 2;
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<size_t>(row) * width * 2;
    uint8_t* d = dst + static_cast<size_t>(height - 1 - row) * stride;
    for (int i = 0; i < pairs; ++i, s += 4, d += 6) {
      const int u = s[0], v = s[2];
      const int r = t.rv[v], g = t.gu[u] + t.gv[v], b = t.bu[u];
      const int y0 = t.y[s[1]], y1 = t.y[s[3]];
      d[0] = clamp[(y0 + b) >> 8];
      d[1] = clamp[(y0 + g) >> 8];
      d[2] = clamp[(y0 + r) >> 8];
      d[3] = clamp[(y1 + b) >> 8];
      d[4] = clamp[(y1 + g) >> 8];
      d[5] = clamp[(y1 + r) >> 8];
    }
  }
}

struct MjpegDecoder::State {
  struct Error {
    jpeg_error_mgr manager;
    jmp_buf jump;
  };
  jpeg_decompress_struct info{};
  Error error{};
  std::vector<JSAMPROW> rows;

  static void fail(j_common_ptr info) { longjmp(reinterpret_cast<Error*>(info->err)->jump, 1); }
  static void quiet(j_common_ptr, int) {}
};

MjpegDecoder::MjpegDecoder() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.info.err = jpeg_std_error(&s.error.manager);
  s.error.manager.error_exit = State::fail;
  s.error.manager.emit_message = State::quiet;
  jpeg_create_decompress(&s.info);
}

MjpegDecoder::~MjpegDecoder() {
  jpeg_destroy_decompress(&state_->info);
}

bool MjpegDecoder::decode(const uint8_t* src, size_t length, int width, int height, uint8_t* dst) {
  State& s = *state_;
  if (length == 0 || width <= 0 || height <= 0) return false;
  if (setjmp(s.error.jump) != 0) {
    jpeg_abort_decompress(&s.info);
    return false;
  }
  jpeg_mem_src(&s.info, src, static_cast<unsigned long>(length));
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&s.info);
    return false;
  }
  s.info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&s.info);
  if (static_cast<int>(s.info.output_width) != width ||
      static_cast<int>(s.info.output_height) != height) {
    jpeg_abort_decompress(&s.info);
    return false;
  }
  // Rows go straight to their place, bottom row first.
  const size_t stride = rgb24Stride(width);
  s.rows.resize(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) s.rows[y] = dst + static_cast<size_t>(height - 1 - y) * stride;
  while (s.info.output_scanline < s.info.output_height) {
    const JDIMENSION at = s.info.output_scanline;
    jpeg_read_scanlines(&s.info, s.rows.data() + at, s.info.output_height - at);
  }
  jpeg_finish_decompress(&s.info);
  return true;
}

}  // namespace media
