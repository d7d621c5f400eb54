/*
 * Plain, step-by-step reference versions of the grey, subsampled, interlaced CCD and analogue
 * converters, for comparison with the fast code. Each one checks its arguments and returns
 * STATUS_CANCELLED on refusal without writing the frame, then builds the picture in simple integer
 * loops from the shared helpers: Clamp255, Grey, Saturate, kToneCurves and the ToneAdjust
 * functions. ReferenceAnalogue carries state between calls. Keep stores a marked raw buffer as the
 * upper field, and later Yuv, Rgb or WideGrey calls interleave it with the current buffer as the
 * lower field. The 1440-wide Yuv path also keeps a quadrant buffer that is rebuilt when the
 * picture size changes.
 */
#include "tests/frames/converter_reference.h"

#include <algorithm>
#include <cstring>

#include "driver/frames/tone.h"

namespace vidrel::testing {

namespace {

int Clamp255(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

void Grey(uint8_t* o, int v) {
  o[0] = o[1] = o[2] = static_cast<uint8_t>(v);
}

// The saturation step of the Bayer converter on one pixel.
void Saturate(const SaturationCoeffs& s, int b, int g, int r, uint8_t* o) {
  const int M = s.M, wR = s.c77, wG = s.c150, wB = s.c29;
  // M plus a channel's own weight scales that channel, the other two weights add the other
  // channels, and +128 rounds before >> 8. c77 weights red, c150 green and c29 blue. With M 256
  // and zero weights, every output equals its input.
  o[0] = static_cast<uint8_t>(Clamp255((b * (M + wB) + g * wG + r * wR + 128) >> 8));
  o[1] = static_cast<uint8_t>(Clamp255((g * (M + wG) + b * wB + r * wR + 128) >> 8));
  o[2] = static_cast<uint8_t>(Clamp255((r * (M + wR) + b * wB + g * wG + 128) >> 8));
}

bool Fits16(int32_t v) {
  return v >= -32768 && v <= 32767;
}

}  // namespace

// ---- Grey --------------------------------------------------------------------------------------

NTSTATUS ReferenceGrey(const GreyParams& p, const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                       uint32_t frameLength, uint32_t* bytesReturned) {
  const int W = static_cast<int>(p.Width), H = static_cast<int>(p.Height);
  const int bpp = static_cast<int>(p.BytesPerPixel);
  // Refuses empty raw data, a zero dimension and pixels under 3 bytes before any size product is
  // formed.
  if (rawLength == 0 || W == 0 || H == 0 || bpp < 3) return STATUS_CANCELLED;
  // The products are taken in 64 bits, so W x H x bpp cannot wrap.
  if (frameLength < uint64_t(W) * H * bpp) return STATUS_CANCELLED;
  // The driver's choice: a raw frame shorter than the picture is refused.
  if (rawLength < uint64_t(W) * H) return STATUS_CANCELLED;
  const SharpenCoeffs& k = p.Sharpen;
  // With sharpening on, K0 and K1 must fit in int16.
  if (p.Sharpness != 0 && !(Fits16(k.K0) && Fits16(k.K1))) return STATUS_CANCELLED;

  const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
  // The curve is applied first, then brightness and contrast.
  auto tone = [&](int v) { return ToneAdjust(curve[v], p.Brightness, p.Contrast); };
  std::vector<int> buffer(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int s = raw[y * W + x];
      if (p.Sharpness == 0) {
        buffer[y * W + x] = tone(s);
        continue;
      }
      // Adjacent neighbours, counted as the two-away filter counts them.
      int n = 0, count = 0;
      if (y >= 2) n += raw[(y - 1) * W + x], ++count;
      if (y + 2 < H) n += raw[(y + 1) * W + x], ++count;
      if (x >= 2) n += raw[y * W + x - 1], ++count;
      if (x + 2 < W) n += raw[y * W + x + 1], ++count;
      // The centre weight depends on how many neighbours were counted: 4 uses K1, 3 uses K3 and
      // fewer uses K2. For example, at (0, 5) in a wide frame the upper neighbour is not counted,
      // so K3 applies.
      const int kc = count == 4 ? k.K1 : count == 3 ? k.K3 : k.K2;
      // Formed in 64 bits and clamped to 0-255 before indexing the curve, since s x kc alone can
      // be far above 255.
      buffer[y * W + x] = tone(Clamp255((int64_t{s} * kc - int64_t{n} * k.K0) >> 8));
    }
  }
  // Rows 0 to H - 2 are written mirrored, so output column x comes from buffer column W - 1 - x;
  // the border drawn next covers the last row.
  for (int r = 0; r <= H - 2; ++r)
    for (int x = 0; x < W; ++x) Grey(frame + (r * W + x) * bpp, buffer[r * W + W - 1 - x]);
  DrawBlackBorder(frame, p.Width, p.Height, p.BytesPerPixel, 3);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// ---- Subsampled --------------------------------------------------------------------------------

NTSTATUS ReferenceSubsampled(const SubsampledParams& p, const uint8_t* raw, uint32_t rawLength,
                             uint8_t* frame, uint32_t frameLength, uint16_t* dropCount,
                             uint32_t* bytesReturned) {
  // Every refusal, including the one caused by dropCount itself, also takes one off a positive
  // dropCount.
  auto refuse = [&] {
    if (*dropCount > 0) --*dropCount;
    return STATUS_CANCELLED;
  };
  const int W = static_cast<int>(p.Width), H = static_cast<int>(p.Height);
  const int bpp = static_cast<int>(p.BytesPerPixel);
  int s;
  // Only four widths are accepted. Each raw row holds S = W << s samples, so 256 and 320 read 4W
  // per row and 512 and 640 read 2W (for example 1280 for width 320).
  if (W == 256 || W == 320) {
    s = 2;
  } else if (W == 512 || W == 640) {
    s = 1;
  } else {
    return refuse();
  }
  const int S = W << s;
  // A positive dropCount refuses the frame even when every other check would pass.
  if (*dropCount > 0) return refuse();
  if (rawLength == 0 || H == 0 || bpp < 3) return refuse();
  if (frameLength < uint64_t(W) * H * bpp) return refuse();
  if (rawLength < uint64_t(S) * H) return refuse();  // the driver's choice
  const SharpenCoeffs& k = p.Sharpen;
  if (p.Sharpness != 0 && !(Fits16(k.K0) && Fits16(k.K1) && Fits16(k.K2) && Fits16(k.K3)))
    return refuse();

  const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
  // The frame is H rows of S samples; a longer raw frame's excess is not part of it.
  std::vector<int> buffer;
  // Without sharpening, brightness and contrast come first and the curve, if enabled, last. With
  // sharpening the order is reversed below.
  if (p.Sharpness == 0) {
    for (uint32_t i = 0; i < uint32_t(S) * H; ++i) {
      const int t = ToneAdjustBrightnessFirst(raw[i], p.Brightness, p.Contrast);
      buffer.push_back(p.ToneCurve ? curve[t] : t);
    }
  } else {
    buffer.resize(static_cast<size_t>(S) * H);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < S; ++x) {
        int n = 0, count = 0;
        // Samples two away in each direction, counted with the same 4/3/fewer rule as the grey
        // reference.
        if (y >= 2) n += raw[(y - 2) * S + x], ++count;
        if (y + 2 < H) n += raw[(y + 2) * S + x], ++count;
        if (x >= 2) n += raw[y * S + x - 2], ++count;
        if (x + 2 < S) n += raw[y * S + x + 2], ++count;
        const int kc = count == 4 ? k.K1 : count == 3 ? k.K3 : k.K2;
        // When the curve is off, f goes to ToneAdjust unclamped.
        const int f = (raw[y * S + x] * kc - n * k.K0) >> 8;
        buffer[y * S + x] = p.ToneCurve ? ToneAdjust(curve[Clamp255(f)], p.Brightness, p.Contrast)
                                        : ToneAdjust(f, p.Brightness, p.Contrast);
      }
    }
  }
  // The driver's choice: what lies outside the frame's samples reads as 0.
  auto at = [&](int64_t i) { return i >= 0 && i < int64_t(buffer.size()) ? buffer[i] : 0; };

  const bool zoom = p.Zoom == 1;
  int64_t pos = zoom ? int64_t{p.PanOffset} * (1 << s) : 0;
  // Zoom starts at PanOffset x 2^s, takes 2 samples per output pair and skips (s | 1) x W samples
  // after each row. Without zoom, each pair advances 1 + (2^s | 3) samples: 8 for s = 2 and 4 for
  // s = 1. Either way each row consumes S samples; for example, W/2 x 8 = 4W.
  const int advance = zoom ? 2 : 1 + ((1 << s) | 3);
  const int skip = zoom ? (s | 1) * W : 0;
  // Rows 0 to H - 3 are written; the border covers the rest.
  for (int r = 0; r <= H - 3; ++r) {
    for (int j = 0; j < W / 2; ++j, pos += advance) {
      auto P = [&](int i) { return at(pos + i); };
      auto Q = [&](int i) { return at(pos + S + i); };
      // Each pair fills two pixels from the right end of the row leftwards, so the picture is
      // mirrored.
      uint8_t* first = frame + (r * W + W - 1 - 2 * j) * bpp;
      uint8_t* second = frame + (r * W + W - 2 - 2 * j) * bpp;
      // P reads the current raw row and Q the next one. On even rows P(0) gives blue and Q(1) red,
      // and odd rows swap them; green averages the two green samples, and the second pixel reuses
      // the first pixel's red (even rows) or blue (odd rows).
      if (p.ColorEnable == 0) {
        Grey(first, P(0));
        Grey(second, P(1));
      } else if (r % 2 == 0) {
        Saturate(p.Saturation, P(0), (P(1) + Q(0)) / 2, Q(1), first);
        Saturate(p.Saturation, P(2), (P(1) + Q(2)) / 2, Q(1), second);
      } else {
        Saturate(p.Saturation, Q(0), (P(0) + Q(1)) / 2, P(1), first);
        Saturate(p.Saturation, Q(2), (P(2) + Q(1)) / 2, P(1), second);
      }
    }
    pos += skip;
  }
  DrawBlackBorder(frame, p.Width, p.Height, p.BytesPerPixel, 3);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// ---- Interlaced CCD ----------------------------------------------------------------------------

NTSTATUS ReferenceCcd(const CcdParams& p, const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                      uint32_t frameLength, uint32_t* bytesReturned) {
  if (rawLength == 0 || frameLength == 0 || p.BytesPerPixel < 3) return STATUS_CANCELLED;
  struct Row {
    int w, h, aj, nb, d, sa, sb, f, sh, extraRows;
  };
  const Row table[] = {
      {493, 285, -4, 125, 1, 0, 4, 0, 3, 2},
      {739, 285, 0, 327, -1, -5, 1, 3, 4, 3},
      {493, 573, -3, 245, 1, 1, 1, -1, 3, 1},
      {739, 573, 0, 657, -1, -7, -3, 1, 4, 2},
  };
  // Sizes not in the table use this fallback, whose extraRows of -1 also skips the border pass
  // below.
  Row g{0, 0, 0, 6, -1, 0, 4, 0, 3, -1};
  for (const Row& r : table)
    if (r.w == int64_t(p.Width) && r.h == int64_t(p.Height)) g = r;
  const int64_t W = p.Width, H = p.Height, n = rawLength, m = frameLength;
  const int64_t c = p.BytesPerPixel;
  // Rounds toward minus infinity, unlike C++ division: floorDiv(-5, 2) is -3, where -5 / 2 is -2.
  auto floorDiv = [](int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
  };
  const int64_t A0 = 2 * W - g.sa;
  const int64_t B0 = A0 + n / 2 + W / 2 - g.sb;
  int64_t ra, rb, wa, J, E;
  if (H == 573) {
    // Exposure below 9 starts the reads at A0; otherwise the start is taken back from B0.
    ra = p.Exposure < 9 ? A0 : B0 - g.f;
    rb = B0;
    wa = m - 3 * c * W;
    J = 2 * W;
    E = floorDiv(n - 4 * W, 2);
  } else {
    if (p.Exposure < 9) {
      ra = A0;
      rb = A0 + W - g.sb + 2;
    } else {
      rb = B0 + g.sh;
      ra = rb - g.f - W + 2;
    }
    wa = m - c * W;
    J = 3 * W;
    E = floorDiv(n - 4 * W, 4);
  }
  int64_t wb = wa - c * W;
  int64_t k = 0;
  // The driver's choices: the frame buffer starts black; a read outside the raw frame writes a
  // black pixel; a pixel outside the frame buffer is not written.
  memset(frame, 0, frameLength);
  // Writes three grey bytes at byte offset w whatever BytesPerPixel is, and skips a pixel whose
  // three bytes would pass m.
  auto put = [&](int64_t w, int64_t r) {
    if (w < 0 || w + 3 > m) return;
    const int v = r >= 0 && r < n ? ToneAdjustBrightnessFirst(raw[r], p.Brightness, p.Contrast) : 0;
    Grey(frame + w, v);
  };
  // Each step writes one pixel from each of two read streams and moves both write positions back
  // one pixel. Once k reaches W - d, both reads jump forward by J + aj and both writes move back a
  // further W - d pixels.
  for (int64_t step = 0; step < g.nb + E; ++step) {
    put(wa, ra);
    put(wb, rb);
    wa -= c;
    wb -= c;
    if (k < W - g.d) {
      ra -= 1;
      rb -= 1;
    } else {
      ra += J + g.aj;
      rb += J + g.aj;
      wa -= c * (W - g.d);
      wb -= c * (W - g.d);
      k = 0;
    }
    k += 1;
  }
  // The 2-pixel border of the (W - d) x H' picture, as far as the frame buffer holds it.
  if (g.extraRows >= 0) {
    const int64_t L = W - g.d, rows = H + g.extraRows;
    for (int64_t r = 0; r < rows && L > 0; ++r)
      for (int64_t x = 0; x < L; ++x) {
        // Only pixels within 2 of an edge are cleared, and rows are indexed with L, not W, as the
        // row length.
        if (r >= 2 && r + 2 < rows && x >= 2 && x + 2 < L) continue;
        for (int64_t j = 0; j < 3; ++j)
          if ((r * L + x) * c + j < m) frame[(r * L + x) * c + j] = 0;
      }
  }
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// ---- Analogue ----------------------------------------------------------------------------------

namespace {

const uint8_t kBlack[4] = {0x80, 0x10, 0x80, 0x10};
const uint8_t kBlue[4] = {0xD7, 0x23, 0x71, 0x23};

// Byte i of field line k, or -1 when the field does not hold the whole line (the driver's
// choice: such lines come out black).
struct FieldView {
  const uint8_t* data;
  size_t length;
  bool has(int k) const { return size_t(k + 1) * 1440 <= length; }
  int at(int k, int i) const { return data[size_t(k) * 1440 + i]; }
};

void BlackYuv(uint8_t* out, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = kBlack[i % 4];
}

}  // namespace

// A raw buffer starting with these four bytes is taken as the upper field, not as a picture.
bool ReferenceAnalogue::Marked(const uint8_t* raw, uint32_t n) {
  return n >= 4 && raw[0] == 0x00 && raw[1] == 0x80 && raw[2] == 0x47 && raw[3] == 0x02;
}

void ReferenceAnalogue::Keep(const uint8_t* raw, uint32_t n) {
  // Replaces the previous upper field and keeps at most kFieldBytes.
  upper_.assign(raw, raw + std::min<uint32_t>(n, kFieldBytes));
}

NTSTATUS ReferenceAnalogue::Yuv(const AnalogueParams& p, const uint8_t* raw, uint32_t n,
                                uint8_t* frame, uint32_t m, uint32_t* frameComplete,
                                uint32_t* bytesReturned) {
  const int W = int(p.Width), H = int(p.Height);
  // Only 2-byte pixels are accepted here.
  if (n == 0 || p.BytesPerPixel != 2 || m < uint64_t(W) * H * 2) return STATUS_CANCELLED;
  if (W == 1440 && H < 2) return STATUS_CANCELLED;
  if (Marked(raw, n)) {
    Keep(raw, n);
    *frameComplete = 0;
    // Both paths refuse the marked buffer; the 1440-wide path leaves bytesReturned untouched.
    if (W != 1440) *bytesReturned = 0;
    return STATUS_CANCELLED;
  }
  // The current buffer is the lower field, capped at kFieldBytes; the upper field is whatever Keep
  // last stored.
  const FieldView lower{raw, std::min<size_t>(n, kFieldBytes)};
  const FieldView upper{upper_.data(), upper_.size()};
  *frameComplete = 1;
  if (W == 1440) {
    if (p.DropCount != 0) return STATUS_CANCELLED;
    const size_t row = 2880, q = 1440;
    const int h = (H - 2) / 2;
    if (quadWidth_ != p.Width || quadHeight_ != p.Height) {
      // Reset to the first bytes of kBlack only when the size changes, so quadrants written by
      // earlier calls stay. The size is the larger of m and two blocks of h + 4 rows, but never
      // more than workLength_.
      quad_.assign(std::min<size_t>(workLength_, std::max<size_t>(m, 2 * size_t(h + 4) * row)), 0);
      BlackYuv(quad_.data(), quad_.size());
      quadWidth_ = p.Width, quadHeight_ = p.Height;
    }
    size_t start = 0;
    // Inputs 1 and 3 start half a row (1440 bytes) in, and inputs 2 and 3 start h + 4 rows down.
    // For example, H = 576 gives h = 287, so input 2 starts at 291 x 2880.
    switch (p.InputIndex % 4) {
      case 1:
        start = q;
        break;
      case 2:
        start = size_t(h + 4) * row;
        break;
      case 3:
        start = size_t(h + 4) * row + q;
        break;
    }
    auto write = [&](int i, auto byteAt) {  // quadrant row i, when inside RawBuffer
      const size_t at = start + size_t(i) * row;
      // Rows that would end past workLength_ are dropped; otherwise the buffer grows to hold them.
      if (at + q > workLength_) return;
      if (quad_.size() < at + q) quad_.resize(at + q, 0);
      for (size_t b = 0; b < q; ++b) quad_[at + b] = byteAt(b);
    };
    if (!p.VideoValid) {
      for (int i = 0; i < h + 4; ++i) write(i, [](size_t b) { return kBlue[b % 4]; });
    } else {
      const uint8_t e0 = raw[0], e1 = n > 1 ? raw[1] : 0;
      // The first two and last two quadrant rows repeat the first two raw bytes alternately.
      auto edge = [&](size_t b) { return b % 2 == 0 ? e0 : e1; };
      auto line = [&](const FieldView& f, int k) {
        return [&f, k](size_t b) { return f.has(k) ? uint8_t(f.at(k, int(b))) : kBlack[b % 4]; };
      };
      write(0, edge), write(1, edge);
      // K upper/lower line pairs fill rows 2 to 2K + 1. For example, H = 576 gives K = 143.
      const int K = (H - 2) / 4;
      for (int k = 0; k < K; ++k) {
        write(2 + 2 * k, line(upper, k));
        write(3 + 2 * k, line(lower, k));
      }
      write(2 + 2 * K, edge), write(3 + 2 * K, edge);
    }
    // The output is the quadrant buffer's first m bytes, with zero beyond its end.
    for (size_t i = 0; i < m; ++i) frame[i] = i < quad_.size() ? quad_[i] : 0;
    *bytesReturned = m;
    return STATUS_SUCCESS;
  }
  *bytesReturned = m;
  if (!p.VideoValid) {
    for (size_t i = 0; i < m; ++i) frame[i] = kBlue[i % 4];
    return STATUS_SUCCESS;
  }
  auto copyLine = [&](const FieldView& f, int k, uint8_t* out) {
    if (!f.has(k)) return BlackYuv(out, 1440);
    for (int i = 0; i < 1440; ++i) out[i] = uint8_t(f.at(k, i));
  };
  // Field lines interleave at 1440 bytes per picture row: upper line k goes to row 2k and lower
  // line k to row 2k + 1. An odd H leaves the last row for the black fill below.
  if (W == 720 && (H == 576 || H == 480 || H == 625)) {
    for (int k = 0; k < H / 2; ++k) {
      copyLine(upper, k, frame + 2880 * k);
      copyLine(lower, k, frame + 2880 * k + 1440);
    }
    if (H % 2 != 0) BlackYuv(frame + 1440 * (H - 1), 1440);  // the driver's choice
    return STATUS_SUCCESS;
  }
  if (W == 720 && (H == 288 || H == 240)) {
    const size_t picture = size_t(W) * H * 2;
    // Half-height frames copy the lower field as it is, filling with the kBlack pattern past its
    // end.
    for (size_t i = 0; i < picture; ++i) frame[i] = i < lower.length ? raw[i] : kBlack[i % 4];
    return STATUS_SUCCESS;
  }
  if (W == 352 && (H == 288 || H == 240)) {
    for (int y = 0; y < H; ++y) {
      uint8_t* out = frame + y * W * 2;
      if (!lower.has(y)) {
        BlackYuv(out, size_t(W) * 2);
        continue;
      }
      // Takes the 4-byte group at every 8 bytes from byte 20 of each field line, so one group in
      // two is used.
      for (int g = 0; g < W / 2; ++g)
        for (int b = 0; b < 4; ++b) out[4 * g + b] = uint8_t(lower.at(y, 20 + 8 * g + b));
    }
    return STATUS_SUCCESS;
  }
  return STATUS_CANCELLED;
}

NTSTATUS ReferenceAnalogue::Rgb(const AnalogueParams& p, const uint8_t* raw, uint32_t n,
                                uint8_t* frame, uint32_t m, uint32_t* bytesReturned) {
  const int W = int(p.Width), H = int(p.Height), c = int(p.BytesPerPixel);
  if (n == 0 || c < 3 || m < uint64_t(W) * H * c) return STATUS_CANCELLED;
  if (Marked(raw, n)) {
    Keep(raw, n);
    return STATUS_CANCELLED;
  }
  const FieldView lower{raw, std::min<size_t>(n, kFieldBytes)};
  const FieldView upper{upper_.data(), upper_.size()};
  *bytesReturned = m;
  if (!p.VideoValid) {
    // Without valid video, every pixel's first three bytes become 0xC5, 0, 0.
    for (size_t i = 0; i + 3 <= m; i += c) frame[i] = 0xC5, frame[i + 1] = 0, frame[i + 2] = 0;
    return STATUS_SUCCESS;
  }
  // U and V are centred on 128, and each term is a constant over 256 added to Y before clamping to
  // 0-255.
  auto pixel = [&](uint8_t* o, int y, int u, int v) {
    o[0] = uint8_t(Clamp255(y + ((453 * (u - 128)) >> 8)));
    o[1] = uint8_t(Clamp255(y - ((182 * (v - 128)) >> 8) - ((88 * (u - 128)) >> 8)));
    o[2] = uint8_t(Clamp255(y + ((358 * (v - 128)) >> 8)));
  };
  // Picture line `line` (0 at the top) from field line k, groups from byte `first`, `pairs`
  // pixel pairs, `stride` bytes from group to group.
  auto convert = [&](const FieldView& f, int k, int line, int first, int stride, int pairs) {
    uint8_t* row = frame + size_t(H - 1 - line) * W * c;
    for (int g = 0; g < pairs; ++g) {
      uint8_t* o = row + 2 * g * c;
      if (!f.has(k)) {
        Grey(o, 0), Grey(o + c, 0);
        continue;
      }
      const int at = first + g * stride;
      const int U = f.at(k, at), Y0 = f.at(k, at + 1), V = f.at(k, at + 2), Y1 = f.at(k, at + 3);
      // The driver's choice: the line's last group has no following U and reuses its own.
      const int U2 = at + 4 < 1440 ? f.at(k, at + 4) : U;
      pixel(o, Y0, U, V);
      pixel(o + c, Y1, U2, V);
    }
  };
  if (W == 720 && (H == 240 || H == 288)) {
    // 360 four-byte groups per line give 720 pixels, two per group.
    for (int y = 0; y < H; ++y) convert(lower, y, y, 0, 4, 360);
    return STATUS_SUCCESS;
  }
  if (W == 720 && (H == 480 || H == 576)) {
    for (int k = 0; k < H / 2; ++k) {
      convert(upper, k, 2 * k, 0, 4, 360);
      convert(lower, k, 2 * k + 1, 0, 4, 360);
    }
    return STATUS_SUCCESS;
  }
  if (W == 352 && (H == 240 || H == 288)) {
    // 176 groups, 8 bytes apart from byte 20: the same sampling as the 352-wide Yuv path.
    for (int y = 0; y < H; ++y) convert(lower, y, y, 20, 8, 176);
    return STATUS_SUCCESS;
  }
  return STATUS_CANCELLED;
}

NTSTATUS ReferenceAnalogue::WideGrey(const AnalogueParams& p, const uint8_t* raw, uint32_t n,
                                     uint8_t* frame, uint32_t m, uint32_t* bytesReturned) {
  const int W = int(p.Width), H = int(p.Height), c = int(p.BytesPerPixel);
  if (n == 0 || c < 3 || m < uint64_t(W) * H * c) return STATUS_CANCELLED;
  if (Marked(raw, n)) {
    Keep(raw, n);
    return STATUS_CANCELLED;
  }
  const FieldView lower{raw, std::min<size_t>(n, kFieldBytes)};
  const FieldView upper{upper_.data(), upper_.size()};
  *bytesReturned = m;
  // DecoderBridge 0x1111 converts even without valid video.
  if (!p.VideoValid && p.DecoderBridge != 0x1111) {
    for (size_t i = 0; i + 3 <= m; i += c) frame[i] = 0xC5, frame[i + 1] = 0, frame[i + 2] = 0;
    return STATUS_SUCCESS;
  }
  // The width is checked after the no-video fill, so other widths are still filled when video is
  // invalid.
  if (W != 1440 && W != 1428) return STATUS_CANCELLED;
  const size_t e = size_t(W) * c;
  // The driver's choice: rows the doubling does not reach are black.
  memset(frame, 0, m);
  auto g = [&](const FieldView& f, int k, int x) {
    // Brightness is added before clamping.
    return f.has(k) ? Clamp255(int64_t{f.at(k, x)} + p.Brightness) : 0;  // missing lines: black
  };
  // Each k gives four rows, counted back from the end of the buffer at m. From the bottom they are
  // the mean of the previous lower line and the upper line, the upper line, the mean of upper and
  // lower, and the lower line. For k = 0 the previous line counts as 255.
  for (int k = 0; k < H / 4; ++k) {
    for (int x = 0; x < W; ++x) {
      const int A = g(lower, k, x), M = g(upper, k, x), P = k == 0 ? 255 : g(lower, k - 1, x);
      const int values[4] = {(P + M) / 2, M, (A + M) / 2, A};
      for (int j = 0; j < 4; ++j)
        Grey(frame + m - size_t(4 * k + j + 1) * e + size_t(x) * c, values[j]);
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace vidrel::testing
