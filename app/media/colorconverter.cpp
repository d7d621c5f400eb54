#include "media/colorconverter.h"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on

#include <immintrin.h>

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

// One row, pixel pair by pair; x0 is the first pixel (even).
void uyvyRowScalar(const uint8_t* s, uint8_t* d, int x0, int width) {
  const YuvTables& t = tables();
  const uint8_t* clamp = t.clamp.data() + 384;
  s += static_cast<size_t>(x0) * 2;
  d += static_cast<size_t>(x0) * 3;
  for (int x = x0; x + 1 < width; x += 2, s += 4, d += 6) {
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

// Eight pixels a step with the same integer sums as the tables: 32-bit multiply-adds of
// (term, term) pairs, an arithmetic shift and two saturating packs (the clamp); pshufb spreads
// the chroma over its two pixels and interleaves the result into blue, green, red.
__attribute__((target("ssse3"))) int uyvyRowSsse3(const uint8_t* s, uint8_t* d, int width) {
  const __m128i takeY =
      _mm_setr_epi8(1, -128, 3, -128, 5, -128, 7, -128, 9, -128, 11, -128, 13, -128, 15, -128);
  const __m128i takeU =
      _mm_setr_epi8(0, -128, 0, -128, 4, -128, 4, -128, 8, -128, 8, -128, 12, -128, 12, -128);
  const __m128i takeV =
      _mm_setr_epi8(2, -128, 2, -128, 6, -128, 6, -128, 10, -128, 10, -128, 14, -128, 14, -128);
  const __m128i y16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  const __m128i kR = _mm_setr_epi16(298, 409, 298, 409, 298, 409, 298, 409);       // y, v
  const __m128i kG1 = _mm_setr_epi16(298, -100, 298, -100, 298, -100, 298, -100);  // y, u
  const __m128i kG2 = _mm_setr_epi16(-208, 128, -208, 128, -208, 128, -208, 128);  // v, 1
  const __m128i kB = _mm_setr_epi16(298, 516, 298, 516, 298, 516, 298, 516);       // y, u
  const __m128i round = _mm_set1_epi32(128);
  // Blue and green interleaved (bg) and red, into 24 bytes of blue, green, red.
  const __m128i out0bg =
      _mm_setr_epi8(0, 1, -128, 2, 3, -128, 4, 5, -128, 6, 7, -128, 8, 9, -128, 10);
  const __m128i out0r = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3,
                                      -128, -128, 4, -128);
  const __m128i out1bg = _mm_setr_epi8(11, -128, 12, 13, -128, 14, 15, -128, -128, -128, -128, -128,
                                       -128, -128, -128, -128);
  const __m128i out1r = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128,
                                      -128, -128, -128, -128);
  int x = 0;
  for (; x + 8 <= width; x += 8, s += 16, d += 24) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i y = _mm_sub_epi16(_mm_shuffle_epi8(in, takeY), y16);
    const __m128i u = _mm_sub_epi16(_mm_shuffle_epi8(in, takeU), c128);
    const __m128i v = _mm_sub_epi16(_mm_shuffle_epi8(in, takeV), c128);
    auto sum = [&](__m128i a, __m128i ka, __m128i b, __m128i kb, bool second) {
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(y, a), ka);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(y, a), ka);
      if (second) {
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(b, one), kb));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(b, one), kb));
      } else {
        lo = _mm_add_epi32(lo, round);
        hi = _mm_add_epi32(hi, round);
      }
      return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    };
    const __m128i r = sum(v, kR, v, kR, false);
    const __m128i g = sum(u, kG1, v, kG2, true);
    const __m128i b = sum(u, kB, u, kB, false);
    const __m128i r8 = _mm_packus_epi16(r, r);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(bg, out0bg), _mm_shuffle_epi8(r8, out0r));
    const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(bg, out1bg), _mm_shuffle_epi8(r8, out1r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), out1);
  }
  return x;
}

}  // namespace

void uyvyToRgb24Reference(const uint8_t* src, int width, int height, uint8_t* dst) {
  const size_t stride = rgb24Stride(width);
  for (int row = 0; row < height; ++row)
    uyvyRowScalar(src + static_cast<size_t>(row) * width * 2,
                  dst + static_cast<size_t>(height - 1 - row) * stride, 0, width);
}

void uyvyToRgb24(const uint8_t* src, int width, int height, uint8_t* dst) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  const size_t stride = rgb24Stride(width);
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<size_t>(row) * width * 2;
    uint8_t* d = dst + static_cast<size_t>(height - 1 - row) * stride;
    const int done = ssse3 ? uyvyRowSsse3(s, d, width) : 0;
    uyvyRowScalar(s, d, done, width);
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
  s.error.manager.num_warnings = 0;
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
  // A damaged frame (libjpeg warns and fills what is missing) is not shown.
  const bool clean = s.error.manager.num_warnings == 0;
  s.error.manager.num_warnings = 0;
  return clean;
}

}  // namespace media
