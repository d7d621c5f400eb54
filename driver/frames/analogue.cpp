#include "driver/frames/analogue.h"

#include <cstring>

#include "driver/frames/analogue_avx2.h"
#include "driver/frames/pixel.h"
#include "driver/frames/row_kernels.h"
#include "driver/frames/tone.h"

// What is kept between raw frames. The upper field waits in FieldBuffer for its partner, with
// a record after it saying how much of it arrived; the lower field is read in place from the
// raw frame, which is all a picture needs of it. A field longer than kFieldBytes is kept only to
// that length: no listed size reads further. The quad picture is composed in RawBuffer; the
// record names the size it was composed for, and a new size starts from a black picture, so no
// quadrant ever shows what an earlier user of the buffer left there.

namespace vidrel {

namespace {

constexpr uint64_t kKeptMagic = 0x6B65707446696C64;  // marks a record this code wrote
constexpr uint8_t kBlackUyvy[4] = {0x80, 0x10, 0x80, 0x10};
constexpr uint8_t kBlueUyvy[4] = {0xD7, 0x23, 0x71, 0x23};
constexpr uint8_t kBlueBgr[3] = {0xC5, 0x00, 0x00};
constexpr uint32_t kQuadWidth = 1440;

struct Kept {
  uint64_t Magic;
  uint32_t UpperLength;  // bytes of the kept upper field
  uint32_t QuadWidth;    // size the quad picture in RawBuffer was composed for (0: none)
  uint32_t QuadHeight;
};

// The record is copied in and out (it lies at an arbitrary place in a byte buffer).
Kept LoadKept(const AnalogueBuffers& b) {
  Kept k;
  memcpy(&k, b.Fields + kFieldBytes, sizeof(k));
  if (k.Magic != kKeptMagic) k = Kept{kKeptMagic, 0, 0, 0};
  return k;
}

void StoreKept(const AnalogueBuffers& b, const Kept& k) {
  memcpy(b.Fields + kFieldBytes, &k, sizeof(k));
}

bool IsUpper(const uint8_t* raw, uint32_t n) {
  if (n < 4) return false;
  const uint32_t v = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
  return v == kFieldMarker;
}

void KeepUpper(const AnalogueBuffers& b, const uint8_t* raw, uint32_t n) {
  const uint32_t kept = n < kFieldBytes ? n : kFieldBytes;
  memcpy(b.Fields, raw, kept);
  Kept k = LoadKept(b);
  k.UpperLength = kept;
  StoreKept(b, k);
}

struct Field {
  const uint8_t* data;
  uint32_t length;
  // Line k, or null when the field does not hold all of it.
  const uint8_t* Line(uint64_t k) const {
    return (k + 1) * kFieldLineBytes <= length ? data + k * kFieldLineBytes : nullptr;
  }
};

Field Upper(const AnalogueBuffers& b) {
  return {b.Fields, LoadKept(b).UpperLength};
}
Field Lower(const uint8_t* raw, uint32_t n) {
  return {raw, n < kFieldBytes ? n : kFieldBytes};
}

bool BuffersFit(const AnalogueBuffers& b) {
  return b.Fields != nullptr && b.FieldsLength >= AnalogueFieldsSize();
}

void CopyLineOrBlack(const uint8_t* line, uint8_t* out, size_t bytes) {
  if (line != nullptr) {
    memcpy(out, line, bytes);
  } else {
    rows::FillPattern(out, bytes, kBlackUyvy, 4);
  }
}

// ---- Slot 8 ----------------------------------------------------------------------------------

NTSTATUS QuadView(const AnalogueParams& p, const AnalogueBuffers& b, const Field& lower,
                  uint8_t* frame, uint32_t m, uint32_t* bytesReturned) {
  const uint32_t c = 2;
  const uint64_t rowBytes = uint64_t{kQuadWidth} * c;
  const uint64_t q = (kQuadWidth / 2) * c;
  const int64_t h = (static_cast<int64_t>(p.Height) - 2) / 2;  // height 2 and up
  const uint64_t limit = b.WorkLength;
  uint8_t* picture = b.Work;

  Kept kept = LoadKept(b);
  if (kept.QuadWidth != p.Width || kept.QuadHeight != p.Height) {
    const uint64_t used = 2 * static_cast<uint64_t>(h + 4) * rowBytes;
    uint64_t clear = used > m ? used : m;
    if (clear > limit) clear = limit;
    rows::FillPattern(picture, clear, kBlackUyvy, 4);
    kept.QuadWidth = p.Width;
    kept.QuadHeight = p.Height;
    StoreKept(b, kept);
  }

  const uint32_t input = p.InputIndex & 3;
  const uint64_t start =
      ((input & 2) != 0 ? static_cast<uint64_t>(h + 4) * rowBytes : 0) + ((input & 1) != 0 ? q : 0);
  // Row i of the quadrant, when it lies inside RawBuffer (the lower quadrants reach below a
  // picture of the listed heights; what lies past the buffer is not composed at all).
  auto row = [&](uint64_t i) -> uint8_t* {
    const uint64_t at = start + i * rowBytes;
    return at + q <= limit ? picture + at : nullptr;
  };
  if (!p.VideoValid) {
    for (uint64_t i = 0; i < static_cast<uint64_t>(h + 4); ++i)
      if (uint8_t* r = row(i)) rows::FillPattern(r, q, kBlueUyvy, 4);
  } else {
    const uint8_t edge[2] = {lower.data[0], lower.length > 1 ? lower.data[1] : uint8_t{0}};
    const uint64_t lines = (p.Height - 2) / 4;
    const Field upper = Upper(b);
    auto fill = [&](uint64_t i) {
      if (uint8_t* r = row(i)) rows::FillPattern(r, q, edge, 2);
    };
    fill(0), fill(1);
    for (uint64_t k = 0; k < lines; ++k) {
      if (uint8_t* r = row(2 + 2 * k)) CopyLineOrBlack(upper.Line(k), r, kFieldLineBytes);
      if (uint8_t* r = row(3 + 2 * k)) CopyLineOrBlack(lower.Line(k), r, kFieldLineBytes);
    }
    fill(2 + 2 * lines), fill(3 + 2 * lines);
  }

  const uint64_t copied = m < limit ? m : limit;
  memcpy(frame, picture, copied);
  memset(frame + copied, 0, m - copied);
  *bytesReturned = m;
  return STATUS_SUCCESS;
}

// ---- Slot 9 ----------------------------------------------------------------------------------

struct YuvTables {
  int16_t blueU[256], greenU[256], greenV[256], redV[256];
};

constexpr YuvTables MakeYuvTables() {
  YuvTables t{};
  for (int v = 0; v < 256; ++v) {
    t.blueU[v] = static_cast<int16_t>((453 * (v - 128)) >> 8);
    t.greenU[v] = static_cast<int16_t>((88 * (v - 128)) >> 8);
    t.greenV[v] = static_cast<int16_t>((182 * (v - 128)) >> 8);
    t.redV[v] = static_cast<int16_t>((358 * (v - 128)) >> 8);
  }
  return t;
}
constexpr YuvTables kYuv = MakeYuvTables();

#if VIDREL_SSE2
// Eight adjacent groups (sixteen pixels) of 3-byte pixels; `nextU` is the U of the group after
// them. The table terms are split so each product fits 16 bits: 453u = 256u + 197u and
// 358v = 256v + 102v, and the floor of the sum over 256 is u plus the floor of the rest.
inline void YuvGroups8(const uint8_t* grp, int nextU, uint8_t* out) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grp));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grp + 16));
  const __m128i byte = _mm_set1_epi32(0xFF);
  auto field = [&](int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(b, shift), byte));
  };
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i uRaw = field(0);
  const __m128i u = _mm_sub_epi16(uRaw, k128);
  const __m128i y0 = field(8);
  const __m128i v = _mm_sub_epi16(field(16), k128);
  const __m128i y1 = field(24);
  const __m128i u2 = _mm_sub_epi16(_mm_insert_epi16(_mm_srli_si128(uRaw, 2), nextU, 7), k128);
  auto times = [](__m128i x, int k) {
    return _mm_srai_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(static_cast<int16_t>(k))), 8);
  };
  const __m128i blue1 = _mm_add_epi16(u, times(u, 197)), blue2 = _mm_add_epi16(u2, times(u2, 197));
  const __m128i red = _mm_add_epi16(v, times(v, 102));
  const __m128i greenV = times(v, 182);
  const __m128i green1 = _mm_add_epi16(greenV, times(u, 88));
  const __m128i green2 = _mm_add_epi16(greenV, times(u2, 88));
  // Pixels in order: first and second of each group.
  auto inOrder = [](__m128i first, __m128i second) {
    return _mm_packus_epi16(_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second));
  };
  StoreBgr16(out, inOrder(_mm_add_epi16(y0, blue1), _mm_add_epi16(y1, blue2)),
             inOrder(_mm_sub_epi16(y0, green1), _mm_sub_epi16(y1, green2)),
             inOrder(_mm_add_epi16(y0, red), _mm_add_epi16(y1, red)));
}
#endif

// `pairs` pixel pairs of one line into `out` (c bytes a pixel): the group of pair g starts at
// first + g * stride, and the U of the pair's second pixel is the byte after the group (its own
// U for the line's last group when the groups are adjacent).
void YuvLineToBgr(const uint8_t* line, uint32_t first, uint32_t stride, uint32_t pairs, uint32_t c,
                  bool vbmi, uint8_t* out) {
  if (line == nullptr) {
    for (uint32_t i = 0; i < 2 * pairs; ++i) memset(out + static_cast<size_t>(i) * c, 0, 3);
    return;
  }
  uint32_t g = 0;
#if VIDREL_SSE2
  if (stride == 4 && c == 3) {
    if (vbmi) {
      for (; g + 32 < pairs; g += 32)
        analogue_avx2::YuvGroups32(line + first + 4 * g, line[first + 4 * (g + 32)],
                                   out + 6 * static_cast<size_t>(g));
    }
    for (; g + 8 < pairs; g += 8)
      YuvGroups8(line + first + 4 * g, line[first + 4 * (g + 8)], out + 6 * static_cast<size_t>(g));
  }
#else
  (void)vbmi;
#endif
  for (; g < pairs; ++g) {
    const uint8_t* grp = line + first + static_cast<size_t>(g) * stride;
    const int u = grp[0], y0 = grp[1], v = grp[2], y1 = grp[3];
    const bool lastAdjacent = stride == 4 && g + 1 == pairs;
    const int u2 = lastAdjacent ? u : grp[4];
    uint8_t* o = out + static_cast<size_t>(2 * g) * c;
    o[0] = Clamp8(y0 + kYuv.blueU[u]);
    o[1] = Clamp8(y0 - kYuv.greenV[v] - kYuv.greenU[u]);
    o[2] = Clamp8(y0 + kYuv.redV[v]);
    o += c;
    o[0] = Clamp8(y1 + kYuv.blueU[u2]);
    o[1] = Clamp8(y1 - kYuv.greenV[v] - kYuv.greenU[u2]);
    o[2] = Clamp8(y1 + kYuv.redV[v]);
  }
}

}  // namespace

size_t AnalogueFieldsSize() {
  return kFieldBytes + sizeof(Kept);
}

NTSTATUS ConvertAnalogueYuv(const AnalogueParams& p, const AnalogueBuffers& b, const uint8_t* raw,
                            uint32_t rawLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* frameComplete, uint32_t* bytesReturned) {
  const uint32_t w = p.Width, h = p.Height, n = rawLength, m = frameLength;
  if (raw == nullptr || n == 0 || frame == nullptr || p.BytesPerPixel != 2) return STATUS_CANCELLED;
  if (m < uint64_t{w} * h * 2 || !BuffersFit(b)) return STATUS_CANCELLED;
  const bool quad = w == kQuadWidth;
  if (quad && (h < 2 || b.Work == nullptr)) return STATUS_CANCELLED;
  if (IsUpper(raw, n)) {
    KeepUpper(b, raw, n);
    *frameComplete = 0;
    if (!quad) *bytesReturned = 0;
    return STATUS_CANCELLED;
  }
  const Field lower = Lower(raw, n);
  *frameComplete = 1;
  if (quad) {
    if (p.DropCount != 0) return STATUS_CANCELLED;  // the new input is still settling
    return QuadView(p, b, lower, frame, m, bytesReturned);
  }
  *bytesReturned = m;
  if (!p.VideoValid) {
    rows::FillPattern(frame, m, kBlueUyvy, 4);
    return STATUS_SUCCESS;
  }
  const Field upper = Upper(b);
  if (w == 720 && (h == 576 || h == 480 || h == 625)) {
    for (uint32_t k = 0; k < h / 2; ++k) {
      uint8_t* out = frame + static_cast<size_t>(k) * 2 * kFieldLineBytes;
      CopyLineOrBlack(upper.Line(k), out, kFieldLineBytes);
      CopyLineOrBlack(lower.Line(k), out + kFieldLineBytes, kFieldLineBytes);
    }
    if (h % 2 != 0)
      CopyLineOrBlack(nullptr, frame + static_cast<size_t>(h - 1) * kFieldLineBytes,
                      kFieldLineBytes);
    return STATUS_SUCCESS;
  }
  if (w == 720 && (h == 288 || h == 240)) {
    const size_t picture = size_t{w} * h * 2;
    const size_t copied = lower.length < picture ? lower.length : picture;
    // Black from the pixel pair the field ends in, then the field over it.
    const size_t black = copied & ~size_t{3};
    rows::FillPattern(frame + black, picture - black, kBlackUyvy, 4);
    memcpy(frame, lower.data, copied);
    return STATUS_SUCCESS;
  }
  if (w == 352 && (h == 288 || h == 240)) {
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* line = lower.Line(y);
      uint8_t* out = frame + static_cast<size_t>(y) * w * 2;
      if (line == nullptr) {
        rows::FillPattern(out, size_t{w} * 2, kBlackUyvy, 4);
        continue;
      }
      for (uint32_t g = 0; g < w / 2; ++g) memcpy(out + 4 * g, line + 20 + 8 * g, 4);
    }
    return STATUS_SUCCESS;
  }
  return STATUS_CANCELLED;
}

NTSTATUS ConvertAnalogueRgb(const AnalogueParams& p, const AnalogueBuffers& b, const uint8_t* raw,
                            uint32_t rawLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* bytesReturned) {
  const uint32_t w = p.Width, h = p.Height, c = p.BytesPerPixel, n = rawLength, m = frameLength;
  if (raw == nullptr || n == 0 || frame == nullptr || c < 3) return STATUS_CANCELLED;
  if (m < uint64_t{w} * h * c || !BuffersFit(b)) return STATUS_CANCELLED;
  if (IsUpper(raw, n)) {
    KeepUpper(b, raw, n);
    return STATUS_CANCELLED;
  }
  const Field lower = Lower(raw, n);
  *bytesReturned = m;
  if (!p.VideoValid) {
    for (uint64_t i = 0; i + 3 <= m; i += c) memcpy(frame + i, kBlueBgr, 3);
    return STATUS_SUCCESS;
  }
  const size_t stride = size_t{w} * c;
  const bool vbmi = !p.BaselineOnly && rows::Vbmi();
  // Picture line y is memory row h - 1 - y.
  auto row = [&](uint32_t y) { return frame + (h - 1 - y) * stride; };
  if (w == 720 && (h == 240 || h == 288)) {
    for (uint32_t y = 0; y < h; ++y) YuvLineToBgr(lower.Line(y), 0, 4, w / 2, c, vbmi, row(y));
    return STATUS_SUCCESS;
  }
  if (w == 720 && (h == 480 || h == 576)) {
    const Field upper = Upper(b);
    for (uint32_t k = 0; k < h / 2; ++k) {
      YuvLineToBgr(upper.Line(k), 0, 4, w / 2, c, vbmi, row(2 * k));
      YuvLineToBgr(lower.Line(k), 0, 4, w / 2, c, vbmi, row(2 * k + 1));
    }
    return STATUS_SUCCESS;
  }
  if (w == 352 && (h == 240 || h == 288)) {
    for (uint32_t y = 0; y < h; ++y) YuvLineToBgr(lower.Line(y), 20, 8, w / 2, c, vbmi, row(y));
    return STATUS_SUCCESS;
  }
  return STATUS_CANCELLED;
}

NTSTATUS ConvertAnalogueWideGrey(const AnalogueParams& p, const AnalogueBuffers& b,
                                 const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                                 uint32_t frameLength, uint32_t* bytesReturned) {
  const uint32_t w = p.Width, h = p.Height, c = p.BytesPerPixel, n = rawLength, m = frameLength;
  if (raw == nullptr || n == 0 || frame == nullptr || c < 3) return STATUS_CANCELLED;
  if (m < uint64_t{w} * h * c || !BuffersFit(b)) return STATUS_CANCELLED;
  if (b.Work == nullptr || b.WorkLength < 6 * size_t{kFieldLineBytes}) return STATUS_CANCELLED;
  if (IsUpper(raw, n)) {
    KeepUpper(b, raw, n);
    return STATUS_CANCELLED;
  }
  const Field lower = Lower(raw, n);
  *bytesReturned = m;
  if (!p.VideoValid && p.DecoderBridge != kDecoderBridgeKeepComposing) {
    for (uint64_t i = 0; i + 3 <= m; i += c) memcpy(frame + i, kBlueBgr, 3);
    return STATUS_SUCCESS;
  }
  if (w != 1440 && w != 1428) return STATUS_CANCELLED;

  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(Clamp(v + int64_t{p.Brightness}));
  const uint8_t* lut = p.Brightness == 0 ? nullptr : table;
  const Field upper = Upper(b);
  const size_t e = size_t{w} * c;
  const uint32_t lines = h / 4;
  // Rows are counted from the end of the frame buffer; what lies before the first of them is
  // not reached by the line doubling.
  memset(frame, 0, m - lines * 4 * e);
  // Rows of grey values: white above the first line, black for lines the fields lack, the
  // toned upper line, two toned lower lines (this one and the one before), their mean.
  uint8_t* white = b.Work;
  uint8_t* black = white + kFieldLineBytes;
  uint8_t* upperRow = black + kFieldLineBytes;
  uint8_t* lowerRows[2] = {upperRow + kFieldLineBytes, upperRow + 2 * kFieldLineBytes};
  uint8_t* mean = upperRow + 3 * kFieldLineBytes;
  memset(white, 255, w);
  memset(black, 0, w);
  const bool avx2 = !p.BaselineOnly && rows::Avx2();
  // A field line through the tone table; with plain brightness the line itself.
  auto toned = [&](const uint8_t* line, uint8_t* out) -> const uint8_t* {
    if (line == nullptr) return black;
    if (lut == nullptr) return line;
    rows::Lut(line, w, lut, avx2, out);
    return out;
  };
  auto put = [&](uint32_t fromEnd, const uint8_t* values) {
    rows::ExpandGrey(values, w, c, avx2, frame + m - (fromEnd + 1) * e);
  };
  auto average = [&](const uint8_t* a, const uint8_t* bb) {
    uint32_t x = 0;
#if VIDREL_SSE2
    // The floor of the mean: pavgb rounds up, so take off the rounding bit.
    const __m128i one = _mm_set1_epi8(1);
    for (; x + 16 <= w; x += 16) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bb + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mean + x),
                       _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(_mm_xor_si128(u, v), one)));
    }
#endif
    for (; x < w; ++x) mean[x] = static_cast<uint8_t>((a[x] + bb[x]) >> 1);
    return mean;
  };
  auto putMean = [&](uint32_t fromEnd, const uint8_t* a, const uint8_t* bb) {
    uint8_t* out = frame + m - (fromEnd + 1) * e;
    if (!rows::ExpandMean(a, bb, w, c, avx2, out))
      rows::ExpandGrey(average(a, bb), w, c, avx2, out);
  };
  // Lines last to first, so the rows are written in memory order.
  for (uint32_t k = lines; k-- > 0;) {
    const uint8_t* mid = toned(upper.Line(k), upperRow);
    const uint8_t* cur = toned(lower.Line(k), lowerRows[0]);
    put(4 * k + 3, cur);
    putMean(4 * k + 2, cur, mid);
    put(4 * k + 1, mid);
    const uint8_t* prev = k == 0 ? white : toned(lower.Line(k - 1), lowerRows[1]);
    putMean(4 * k, prev, mid);
  }
  return STATUS_SUCCESS;
}

}  // namespace vidrel
