#include "driver/frames/ccd.h"

#include <cstring>

#include "driver/frames/row_kernels.h"
#include "driver/frames/tone.h"

// How the walk is run.
//
// Step i of a line reads ra - i and rb - i and writes pixels wa - i * c and wb - i * c, with
// wb = wa - W * c throughout; a line change moves the reads on by J + aj and the writes back by
// a further line. Where the two write streams meet inside a line, the pixel wa writes at step i
// is the one wb wrote at step i - W, earlier, so the wa write is the one that stays. A line is
// therefore done as two runs, first wb's then wa's, each a forward table look-up of the raw
// slice it reads (its writes run backwards, so in memory order the samples run forwards) spread
// into grey pixels; the runs are clipped to the frame buffer, and samples outside the raw frame
// come out black.

namespace vidrel {

namespace {

struct CcdGeometry {
  int32_t aj, nb, d, sa, sb, f, sh;
  int32_t borderExtraRows;  // H' - H of the black border; -1: no border
};

CcdGeometry GeometryFor(uint32_t w, uint32_t h) {
  if (w == 493 && h == 285) return {-4, 125, 1, 0, 4, 0, 3, 2};
  if (w == 739 && h == 285) return {0, 327, -1, -5, 1, 3, 4, 3};
  if (w == 493 && h == 573) return {-3, 245, 1, 1, 1, -1, 3, 1};
  if (w == 739 && h == 573) return {0, 657, -1, -7, -3, 1, 4, 2};
  return {0, 6, -1, 0, 4, 0, 3, -1};
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

// The bytes a run wrote: [lo, hi), empty when lo >= hi.
struct Span {
  int64_t lo = 0, hi = 0;
  bool empty() const { return lo >= hi; }
};

// One run of `count` steps from read position `r` and write position `wpos` (both at the run's
// first step, moving backwards).
Span Run(const uint8_t* raw, int64_t n, const uint8_t* lut, int64_t r, int64_t wpos, int64_t count,
         uint32_t c, int64_t m, bool avx2, uint8_t* line, uint8_t* frame) {
  // Steps whose pixel lies inside the frame buffer: wpos - i * c in [0, m - 3].
  if (wpos < 0) return {};
  int64_t lo = 0, hi = count - 1;
  if (wpos > m - 3) lo = (wpos - (m - 3) + c - 1) / c;
  const int64_t lastInside = wpos / c;  // wpos - i * c >= 0
  if (hi > lastInside) hi = lastInside;
  if (lo > hi) return {};
  // In memory order the pixels take the samples r - hi .. r - lo.
  const int64_t first = r - hi;
  const int64_t len = hi - lo + 1;
  auto clamp = [](int64_t v, int64_t a, int64_t b) { return v < a ? a : v > b ? b : v; };
  const int64_t inLo = clamp(-first, 0, len);        // first index inside the raw frame
  const int64_t inHi = clamp(n - first, inLo, len);  // one past the last
  const uint8_t* values = line;
  if (lut == nullptr && inLo == 0 && inHi == len) {
    values = raw + first;  // plain tone, all inside: the samples themselves
  } else {
    memset(line, 0, static_cast<size_t>(inLo));
    if (inHi > inLo)
      rows::Lut(raw + first + inLo, static_cast<uint32_t>(inHi - inLo), lut, avx2, line + inLo);
    memset(line + inHi, 0, static_cast<size_t>(len - inHi));
  }
  rows::ExpandGrey(values, static_cast<uint32_t>(len), c, avx2, frame + (wpos - hi * c));
  return {wpos - hi * c, wpos - lo * c + 3};
}

}  // namespace

size_t CcdWorkSize(const CcdParams& p) {
  return static_cast<size_t>(p.Width) + 2;
}

NTSTATUS ConvertInterlacedCcd(const CcdParams& p, const uint8_t* raw, uint32_t rawLength,
                              uint8_t* work, size_t workLength, uint8_t* frame,
                              uint32_t frameLength, uint32_t* bytesReturned) {
  if (raw == nullptr || rawLength == 0 || frame == nullptr || frameLength == 0)
    return STATUS_CANCELLED;
  if (p.BytesPerPixel < 3 || work == nullptr || workLength < CcdWorkSize(p))
    return STATUS_CANCELLED;
  const int64_t W = p.Width, H = p.Height, n = rawLength, m = frameLength;
  const uint32_t c = p.BytesPerPixel;
  const CcdGeometry g = GeometryFor(p.Width, p.Height);

  uint8_t table[256];
  bool identity = true;
  for (int v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(ToneAdjustBrightnessFirst(v, p.Brightness, p.Contrast));
    identity = identity && table[v] == v;
  }
  const uint8_t* lut = identity ? nullptr : table;

  const int64_t a0 = 2 * W - g.sa;
  const int64_t b0 = a0 + n / 2 + W / 2 - g.sb;
  const bool longExposure = p.Exposure >= 9;
  int64_t ra, rb, wa, jump, extra;
  if (H == 573) {
    ra = longExposure ? b0 - g.f : a0;
    rb = b0;
    wa = m - 3 * c * W;
    jump = 2 * W;
    extra = FloorDiv(n - 4 * W, 2);
  } else {
    if (!longExposure) {
      ra = a0;
      rb = a0 + W - g.sb + 2;
    } else {
      rb = b0 + g.sh;
      ra = rb - g.f - W + 2;
    }
    wa = m - c * W;
    jump = 3 * W;
    extra = FloorDiv(n - 4 * W, 4);
  }
  int64_t wb = wa - c * W;

  // Every byte the walk leaves is cleared: with 3-byte pixels the runs are contiguous, and as
  // the walk moves down the buffer, whatever lies between the lowest byte handled so far
  // (`cleared`) and a line's runs is cleared then; otherwise the buffer is cleared first.
  const bool track = c == 3;
  if (!track) memset(frame, 0, frameLength);
  int64_t cleared = m;  // [cleared, m) is written or cleared
  auto clearBelow = [&](int64_t lo, int64_t hi) {
    if (hi > cleared) hi = cleared;
    if (lo < hi) ClearBytes(frame + lo, static_cast<size_t>(hi - lo));
  };
  const bool avx2 = rows::Avx2();
  const int64_t lineSteps = W - g.d;  // L: pixels of an output row
  int64_t left = g.nb + extra;
  // The first line runs one step longer: its column counter starts at 0, the others at 1.
  int64_t segment = (lineSteps > 0 ? lineSteps : 0) + 1;
  while (left > 0 && (wa >= 0 || wb >= 0)) {
    const int64_t t = segment < left ? segment : left;
    const Span b = Run(raw, n, lut, rb, wb, t, c, m, avx2, work, frame);
    const Span a = Run(raw, n, lut, ra, wa, t, c, m, avx2, work, frame);
    if (track && !(a.empty() && b.empty())) {
      const Span lower = a.empty() ? b : b.empty() ? a : b.lo < a.lo ? b : a;
      const Span upper = a.empty() ? b : b.empty() ? a : b.lo < a.lo ? a : b;
      clearBelow(upper.hi > lower.hi ? upper.hi : lower.hi, m);  // above this line
      clearBelow(lower.hi, upper.lo);                            // between its two runs
      if (lower.lo < cleared) cleared = lower.lo;
    }
    left -= t;
    ra += -(t - 1) + jump + g.aj;
    rb += -(t - 1) + jump + g.aj;
    wa -= c * (t + lineSteps);
    wb -= c * (t + lineSteps);
    segment = lineSteps > 1 ? lineSteps : 1;
  }

  if (track) clearBelow(0, m);
  if (g.borderExtraRows >= 0 && lineSteps > 0) {
    const uint64_t rowsOut = static_cast<uint64_t>(H + g.borderExtraRows);
    if (static_cast<uint64_t>(lineSteps) * rowsOut * c <= static_cast<uint64_t>(m))
      DrawBlackBorder(frame, static_cast<uint32_t>(lineSteps), static_cast<uint32_t>(rowsOut), c,
                      2);
  }
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel
