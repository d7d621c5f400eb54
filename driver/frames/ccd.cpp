#include "driver/frames/ccd.h"

#include <algorithm>
#include <cstring>

#include "driver/frames/row_kernels.h"
#include "driver/frames/tone.h"

// How the walk is run.
//
// Step i of a line reads ra - i and rb - i and writes pixels wa - i * c and wb - i * c, with
// wb = wa - W * c throughout; a line change moves the reads on by J + aj and the writes back by
// a further line. Where the two write streams meet inside a line, the pixel wa writes at step i
// is the one wb wrote at step i - W, earlier, so the wa write is the one that stays. A line is
// therefore two runs, wa's whole and wb's up to the first pixel of wa's, each a forward table
// look-up of the raw slice it reads (its writes run backwards, so in memory order the samples
// run forwards) spread into grey pixels; the runs are clipped to the frame buffer, and samples
// outside the raw frame come out black.
//
// The lines are done in the opposite order, up the buffer; as a later line's write is the one
// that stays where two lines meet, each line writes only above the first pixel of the line after
// it (the one pixel they share when d = 1). Each run is spread from its last pixel down, wa's
// first: the reads then run down each field without a break, and only the writes turn back at
// each line. (Measured: read streams that turn back at every line cost up to a quarter more than
// ones that do not on this machine, writes that do a few hundredths.)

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

// The steps i in [lo, hi] of a run that write at or above byte `floor` (>= 0) and below byte
// `top` (at most the frame buffer's end): wpos - i * c in [floor, top - 3]. Empty when lo > hi.
struct Steps {
  int64_t lo = 0, hi = -1;
  bool empty() const { return lo > hi; }
};

Steps Clip(int64_t wpos, int64_t count, int64_t floor, uint32_t c, int64_t top) {
  if (wpos < floor) return {};
  // Pixels are almost always 3 bytes: a division by the constant is a multiplication.
  auto steps = [c](int64_t bytes) { return c == 3 ? bytes / 3 : bytes / c; };
  Steps s{0, count - 1};
  if (wpos > top - 3) s.lo = steps(wpos - (top - 3) + c - 1);
  const int64_t lastInside = steps(wpos - floor);
  if (s.hi > lastInside) s.hi = lastInside;
  return s;
}

// The bytes the steps s of a run from `wpos` write.
Span SpanOf(int64_t wpos, Steps s, uint32_t c) {
  if (s.empty()) return {};
  return {wpos - s.hi * c, wpos - s.lo * c + 3};
}

// One run of steps s from read position `r` and write position `wpos` (both at the run's first
// step, moving backwards): in memory order the pixels take the samples r - s.hi .. r - s.lo,
// through the table, black outside the raw frame. The pixels are written from the last down.
void Run(const uint8_t* raw, int64_t n, const uint8_t* lut, int64_t r, int64_t wpos, Steps s,
         uint32_t c, bool avx2, uint8_t* line, uint8_t* frame) {
  if (s.empty()) return;
  const int64_t first = r - s.hi;
  const int64_t len = s.hi - s.lo + 1;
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
  rows::ExpandGreyDown(values, static_cast<uint32_t>(len), c, avx2, frame + (wpos - s.hi * c));
}

// The 2-pixel border of rows [fromRow, rows) of an L-pixel-wide picture, only the bytes below
// `end`: the first three bytes of each border pixel, as the whole-row drawing writes them.
void ClearBorderInside(uint8_t* frame, int64_t end, int64_t L, int64_t rows, uint32_t c,
                       int64_t fromRow) {
  for (int64_t r = fromRow; r < rows && r * L * c < end; ++r) {
    for (int64_t x = 0; x < L; ++x) {
      if (r >= 2 && r + 2 < rows && x >= 2 && x + 2 < L) x = L - 2;  // the middle of the row
      const int64_t at = (r * L + x) * c;
      for (int64_t j = 0; j < 3 && at + j < end; ++j) frame[at + j] = 0;
    }
  }
}

}  // namespace

size_t CcdWorkSize(const CcdParams& p) {
  return static_cast<size_t>(p.Width) + 2;  // a run of up to W + 2 steps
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
  // The walk's lines: line k is a run of `t` steps from ra (writing at wa and below) and one
  // from rb (writing at wb = wa - W * c and below).
  const int64_t lineSteps = W - g.d;  // L: pixels of an output row
  const int64_t total = g.nb + extra;  // steps of the whole walk
  // The first line runs one step longer: its column counter starts at 0, the others at 1.
  const int64_t firstSteps = (lineSteps > 0 ? lineSteps : 0) + 1;
  const int64_t steps = lineSteps > 1 ? lineSteps : 1;
  const int64_t t0 = firstSteps < total ? firstSteps : total;
  struct Line {
    int64_t ra, rb, wa, t;
  };
  auto lineAt = [&](int64_t k) -> Line {
    if (k == 0) return {ra, rb, wa, t0};
    const int64_t left = total - t0 - (k - 1) * steps;
    const int64_t dr = (-(t0 - 1) + jump + g.aj) + (k - 1) * (-(steps - 1) + jump + g.aj);
    const int64_t dw = c * (t0 + lineSteps) + (k - 1) * c * (steps + lineSteps);
    return {ra + dr, rb + dr, wa - dw, left < steps ? left : steps};
  };
  // Lines the walk runs: while steps are left and a line starts inside the buffer (wa >= wb).
  int64_t lines = 0;
  while (true) {
    const int64_t left = lines == 0 ? total : total - t0 - (lines - 1) * steps;
    if (left <= 0 || lineAt(lines).wa < 0) break;
    ++lines;
  }

  const bool avx2 = rows::Avx2();
  // The black border of the picture's rows: the top and bottom two rows, two pixels at each end
  // of the others, over the walk's output. A frame buffer shorter than the picture gets the
  // part of the border it holds.
  const int64_t borderRows =
      g.borderExtraRows >= 0 && lineSteps > 0 ? H + g.borderExtraRows : 0;
  const bool border = borderRows > 0;
  const int64_t rowBytes = lineSteps * c;
  // The line before line k (k >= 1) of the walk, from line k: the walk's step undone.
  auto lineBefore = [&](const Line& l, int64_t k) -> Line {
    const int64_t t = k == 1 ? t0 : steps;
    const int64_t dr = -(t - 1) + jump + g.aj;
    return {l.ra - dr, l.rb - dr, l.wa + c * (t + lineSteps), t};
  };

  // Every byte the walk leaves is cleared: with 3-byte pixels the runs are contiguous, and as
  // the lines move up the buffer, the gaps below a line's runs and between them are cleared just
  // before the line is written; otherwise the buffer is cleared first.
  const bool track = c == 3;
  if (!track) memset(frame, 0, frameLength);
  int64_t handled = 0;  // [0, handled) is written or cleared; nothing above it is final yet
  auto clearTo = [&](int64_t hi) {
    if (handled < hi) ClearBytes(frame + handled, static_cast<size_t>(hi - handled));
  };
  // A gap is mostly one pixel. Bytes stored one by one into the lines the runs are writing cost
  // as much as a tenth of the whole walk, so a short gap is cleared with one 16-byte store; what
  // it clears past the gap is not final (above `handled`) and written later.
  auto clearGap = [&](int64_t lo, int64_t hi) {
    if (lo >= hi) return;
    if (hi - lo <= 16 && lo + 16 <= m) {
      static constexpr uint8_t kZero[16] = {};
      memcpy(frame + lo, kZero, 16);
    } else {
      ClearBytes(frame + lo, static_cast<size_t>(hi - lo));
    }
  };
  // The border is drawn over the rows below the last line's first pixel, which the lines still
  // to come never reach, while they are still in the caches: a few rows at a time.
  constexpr int64_t kBorderBatch = 8;
  int64_t borderTo = 0;  // rows [0, borderTo) are done
  auto drawBorderBelow = [&](int64_t final, int64_t atLeast) {
    if (!border) return;
    const int64_t row = std::min(borderRows, final / rowBytes);
    if (row - borderTo < atLeast || row <= borderTo) return;
    if (c == 3 && lineSteps > 4) {
      // Row by row up the picture, each row's first two pixels with the last two of the row
      // before: two stores a row. The rows come in order from row 0, so a row's last pixels can
      // wait for the next row's call; DrawBlackBorderRows, which draws only the rows it is
      // asked for, cannot leave them, and measured 6-7 % slower here (every store counts where
      // the writes go at the memory's pace).
      constexpr size_t kSide = 2 * 3;  // two 3-byte pixels
      for (int64_t r = borderTo; r < row; ++r) {
        uint8_t* start = frame + r * rowBytes;
        if (r == 0) {
          ClearBytes(start, static_cast<size_t>(rowBytes));
        } else if (r < 2 || r >= borderRows - 2) {
          ClearBytes(start - kSide, static_cast<size_t>(rowBytes) + kSide);
        } else {
          ClearBytes(start - kSide, 2 * kSide);
        }
      }
    } else {
      DrawBlackBorderRows(frame, static_cast<uint32_t>(lineSteps),
                          static_cast<uint32_t>(borderRows), c, 2,
                          static_cast<uint32_t>(borderTo), static_cast<uint32_t>(row));
    }
    borderTo = row;
  };

  int64_t floor = 0;  // the byte the line below leaves to this one
  Line l = lines > 0 ? lineAt(lines - 1) : Line{};
  for (int64_t k = lines - 1; k >= 0; --k) {
    const int64_t wb = l.wa - c * W;
    const Steps sa = Clip(l.wa, l.t, floor, c, m);
    const Span a = SpanOf(l.wa, sa, c);
    // Where the runs meet, wa's pixel is the one that stays: wb's run ends below wa's.
    const Steps sb = Clip(wb, l.t, floor, c, a.empty() ? m : a.lo);
    const Span b = SpanOf(wb, sb, c);
    if (track && !(a.empty() && b.empty())) {
      clearGap(handled, b.empty() ? a.lo : b.lo);  // below this line
      if (!a.empty() && !b.empty()) clearGap(b.hi, a.lo);  // between its two runs
      handled = a.empty() ? b.hi : a.hi;
    }
    Run(raw, n, lut, l.ra, l.wa, sa, c, avx2, work, frame);
    Run(raw, n, lut, l.rb, wb, sb, c, avx2, work, frame);
    floor = l.wa + c;
    drawBorderBelow(floor, kBorderBatch);
    if (k > 0) l = lineBefore(l, k);
  }
  if (track) clearTo(m);
  drawBorderBelow(m, 0);
  // A picture longer than the buffer: the rows drawn above are whole, and the row the buffer
  // ends in is cleared byte by byte up to the end. The last whole row's end is cleared again,
  // as the row-by-row drawing leaves it to the row after.
  if (border && borderTo < borderRows)
    ClearBorderInside(frame, m, lineSteps, borderRows, c, borderTo > 0 ? borderTo - 1 : 0);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel
