#include "driver/frames/bayer.h"

#include <cstring>

#include "driver/frames/bayer_avx2.h"
#include "driver/frames/pixel.h"
#include "driver/frames/tone.h"

// Kernel helpers written as lambdas must fold into their loops; GCC does not always see that
// they pay.
#if defined(__GNUC__)
#define VIDREL_INLINE __attribute__((always_inline))
#else
#define VIDREL_INLINE
#endif

// How the converter is organised.
//
// Output pixel (r, x) comes from source sample (r, W - 1 - x). In output coordinates green sits at
// (even, even) and (odd, odd), blue at (even, odd), red at (odd, even). Call P the placed samples
// (tone-adjusted, mirrored) and Gf the green plane: P at green sites, and at blue and red sites
// the mean of the horizontal or vertical green pair, whichever direction has the smaller
// same-colour gradient (a tie goes horizontal). With D = P - Gf (zero at green sites) the blue
// and red rules of every site are one separable [1 2 1] x [1 2 1] / 4 filter over D restricted
// to that colour's sites: blue = clamp(Gf + (K * Db) >> 2), red = clamp(Gf + (K * Dr) >> 2).
// At a site of the colour itself this gives back P; elsewhere it is exactly the halving of two
// differences or the quarter of four, floors included. So each output row needs only Gf and D of
// rows r - 1 .. r + 1, and those need P of rows r - 3 .. r + 3: the frame is converted in one
// pass over the rows with small rings of P, Gf and D rows kept in the work buffer. With
// sharpening on, the pre-filtered rows are made into a ring of their own just ahead of the rows
// that place them, so the filtered frame never goes through memory either.
//
// The row kernels here use SSE2, which every x86-64 has; where the processor runs AVX2 the
// wider kernels of bayer_avx2.cpp take the bulk of each row and these finish it. Both sets are
// checked against the reference in the tests. The saturation step, blue and red, and the store
// into the frame buffer are one fused pass per output row.
//
// The 3-pixel black border holds every pixel whose value would need samples outside the picture,
// and the saturation step keeps black black, so only the interior (rows 3 .. H - 4, columns
// 3 .. W - 4) is computed; Gf and D are formed for rows and columns 2 .. H - 3 and 2 .. W - 3,
// which is everything the interior reads. For an odd height this also covers the blue sites of
// row H - 3 (the last even row that is read), so odd heights stay fully defined.

namespace vidrel {

namespace {

constexpr uint32_t kBorder = 3;
constexpr size_t kAlign = 64;
// Frames from this size on are written with streaming stores: they do not stay in the caches
// anyway, and skipping the read-for-ownership of every line saves a third of the traffic.
constexpr uint64_t kStreamingFrameBytes = 8u << 20;
constexpr uint32_t kFilteredRows = 3;  // a source row straddles at most two filtered rows
constexpr uint32_t kPlacedRows = 5;    // P ring: rows q - 2 .. q + 2 of the green row q
constexpr uint32_t kDiffRows = 3;      // Gf and D rings: rows r - 1 .. r + 1 of the output row r

size_t AlignUp(size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

size_t RowWorkSize(uint32_t w) {
  const size_t row8 = AlignUp(w);
  const size_t row16 = AlignUp(static_cast<size_t>(w) * 2);
  // zero row, partial source row, two site masks, filtered ring, P ring, Gf ring, D ring.
  return row8 * (2 + 2 + kFilteredRows + kPlacedRows + kDiffRows) + row16 * kDiffRows;
}

// ---------------------------------------------------------------------------------------------
// Pre-filter: clamp((s * Kc - N * K0) >> 8), N the sum of the same-colour neighbours two samples
// away inside the picture, Kc chosen by how many there are. Missing neighbours read from a zero
// row or are skipped, so N is the plain sum of the present ones.

struct FilterWeights {
  int32_t k0;
  int32_t kc[5];  // centre weight by neighbour count (0 and 1 only on pictures under 4 x 4)
};

inline uint8_t FilterSample(int s, int n, int kc, int k0) {
  return Clamp8((s * kc - n * k0) >> 8);
}

void FilterRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int vertical, uint32_t w,
               const FilterWeights& fw, bool avx2, uint8_t* out) {
  const int k0 = fw.k0;
  // Columns with both horizontal neighbours: the vectorised body.
  if (w >= 5) {
    const int16_t kc = static_cast<int16_t>(fw.kc[2 + vertical]);
    const int16_t k0s = static_cast<int16_t>(k0);
    uint32_t x = 2;
    if (avx2) x = bayer_avx2::FilterBody(up, mid, down, w, kc, k0s, out);
#if VIDREL_SSE2
    // (s, N) pairs times (Kc, -K0) in one multiply-add; both weights fit 16 bits (checked).
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(-k0s)) << 16) | static_cast<uint16_t>(kc)));
    for (; x + 8 <= w - 2; x += 8) {
      auto load8 = [&](const uint8_t* q) VIDREL_INLINE {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
      };
      const __m128i n = _mm_add_epi16(_mm_add_epi16(load8(up + x), load8(down + x)),
                                      _mm_add_epi16(load8(mid + x - 2), load8(mid + x + 2)));
      const __m128i sv = load8(mid + x);
      const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sv, n), weights), 8);
      const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sv, n), weights), 8);
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), v);
    }
#endif
    for (; x < w - 2; ++x) {
      const int16_t n = static_cast<int16_t>(up[x] + down[x] + mid[x - 2] + mid[x + 2]);
      const int32_t v =
          static_cast<int32_t>(static_cast<int16_t>(mid[x]) * kc) - static_cast<int32_t>(n * k0s);
      out[x] = Clamp8(v >> 8);
    }
  }
  // The two first and two last columns (all columns on very narrow pictures).
  for (uint32_t x = 0; x < w; ++x) {
    if (x == 2 && w >= 5) x = w - 2;
    int n = up[x] + down[x];
    int count = vertical;
    if (x >= 2) n += mid[x - 2], ++count;
    if (x + 2 < w) n += mid[x + 2], ++count;
    out[x] = FilterSample(mid[x], n, fw.kc[count], k0);
  }
}

// Filtered row y of the raw frame.
void FilterOne(const uint8_t* raw, uint32_t w, uint32_t h, uint32_t y, const FilterWeights& fw,
               const uint8_t* zeroRow, bool avx2, uint8_t* out) {
  const uint8_t* mid = raw + static_cast<size_t>(y) * w;
  const bool hasUp = y >= 2;
  const bool hasDown = y + 2 < h;
  FilterRow(hasUp ? mid - 2 * static_cast<size_t>(w) : zeroRow, mid,
            hasDown ? mid + 2 * static_cast<size_t>(w) : zeroRow, hasUp + hasDown, w, fw, avx2,
            out);
}

// ---------------------------------------------------------------------------------------------
// Placement: P[x] = lut[s[W - 1 - x]], with the table of the output column's colour.

template <bool kIdentity>
void PlaceRow(const uint8_t* src, uint32_t w, const uint8_t* lutEven, const uint8_t* lutOdd,
              bool avx2, uint8_t* p) {
  // p[x] = s[W - 1 - x]: eight samples per step, read as one word (byte j of v is sample
  // w - 8 - x + j, so p[x + i] is byte 7 - i).
  uint32_t x = 0;
  if (!kIdentity && avx2) x = bayer_avx2::PlaceBody(src, w, lutEven, lutOdd, p);
  for (; x + 8 <= w; x += 8) {
    uint64_t v;
    memcpy(&v, src + w - 8 - x, 8);
    if constexpr (kIdentity) {
      v = __builtin_bswap64(v);
    } else {
      auto at = [v](int byte) { return static_cast<uint32_t>(v >> (8 * byte)) & 0xFF; };
      const uint64_t lo = lutEven[at(7)] | lutOdd[at(6)] << 8 | lutEven[at(5)] << 16 |
                          static_cast<uint32_t>(lutOdd[at(4)]) << 24;
      const uint64_t hi = lutEven[at(3)] | lutOdd[at(2)] << 8 | lutEven[at(1)] << 16 |
                          static_cast<uint32_t>(lutOdd[at(0)]) << 24;
      v = lo | hi << 32;
    }
    memcpy(p + x, &v, 8);
  }
  for (; x < w; x += 2) {  // w is even
    p[x] = lutEven[src[w - 1 - x]];
    p[x + 1] = lutOdd[src[w - 2 - x]];
  }
}

// ---------------------------------------------------------------------------------------------
// Green plane and colour differences of row q over columns 2 .. W - 3. `site` is 0xFF at the
// row's blue or red sites and 0 at its green sites.

void GreenRow(const uint8_t* pm2, const uint8_t* pm1, const uint8_t* p0, const uint8_t* pp1,
              const uint8_t* pp2, const uint8_t* site, uint32_t w, bool avx2, uint8_t* gf,
              int16_t* d) {
  uint32_t x = avx2 ? bayer_avx2::GreenBody(pm2, pm1, p0, pp1, pp2, site, w, gf, d) : 2;
#if VIDREL_SSE2
  // Sixteen samples per step in bytes: the floor of a mean is pavgb minus the rounding bit,
  // |a - b| the sum of the two saturated differences.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  auto mean = [&](__m128i a, __m128i b) VIDREL_INLINE {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
  };
  auto absdiff = [](__m128i a, __m128i b) VIDREL_INLINE {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  };
  for (; x + 16 <= w - 2; x += 16) {
    const __m128i c = load(p0 + x);
    const __m128i h = absdiff(mean(load(p0 + x - 2), load(p0 + x + 2)), c);
    const __m128i v = absdiff(mean(load(pm2 + x), load(pp2 + x)), c);
    const __m128i gh = mean(load(p0 + x - 1), load(p0 + x + 1));
    const __m128i gv = mean(load(pm1 + x), load(pp1 + x));
    const __m128i horizontal = _mm_cmpeq_epi8(_mm_min_epu8(h, v), h);  // h <= v
    const __m128i g = _mm_or_si128(_mm_and_si128(horizontal, gh), _mm_andnot_si128(horizontal, gv));
    const __m128i m = load(site + x);
    const __m128i green = _mm_or_si128(_mm_and_si128(m, g), _mm_andnot_si128(m, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gf + x), green);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                     _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(green, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8),
                     _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(green, zero)));
  }
#endif
  for (; x < w - 2; ++x) {
    const int16_t c = p0[x];
    int16_t h = static_cast<int16_t>(((p0[x - 2] + p0[x + 2]) >> 1) - c);
    int16_t v = static_cast<int16_t>(((pm2[x] + pp2[x]) >> 1) - c);
    h = h < 0 ? static_cast<int16_t>(-h) : h;
    v = v < 0 ? static_cast<int16_t>(-v) : v;
    const uint8_t gh = static_cast<uint8_t>((p0[x - 1] + p0[x + 1]) >> 1);
    const uint8_t gv = static_cast<uint8_t>((pm1[x] + pp1[x]) >> 1);
    const uint8_t g = h <= v ? gh : gv;
    const uint8_t green = static_cast<uint8_t>((g & site[x]) | (p0[x] & ~site[x]));
    gf[x] = green;
    d[x] = static_cast<int16_t>(c - green);
  }
}

// ---------------------------------------------------------------------------------------------
// Saturation step. Every output channel c is clamp((c * M + L + 128) >> 8) with the shared
// L = b * c29 + g * c150 + rd * c77, which the vector path splits so that it runs in 16 bits:
// with T = L + 128 = 256 * Th + Tl (0 <= Tl < 256) and M = 256 * Mh + Ml (0 <= Ml < 256),
//   (c * M + T) >> 8 = c * Mh + Th + ((c * Ml + Tl) >> 8),
// where c * Ml + Tl <= 65280 fits an unsigned 16-bit lane. SaturationFits16 checks that Th and
// the sum stay inside signed 16 bits for every input, which holds for all coefficients that
// SaturationCoefficients yields.

bool SaturationFits16(const SaturationCoeffs& s) {
  if (s.M < 0) return false;
  int64_t lo = 0, hi = 0;
  for (int32_t w : {int32_t{s.c77}, int32_t{s.c150}, int32_t{s.c29}}) (w < 0 ? lo : hi) += 255 * w;
  const int64_t thLo = (lo + 128) >> 8, thHi = (hi + 128) >> 8;
  const int64_t mh = s.M >> 8;
  return thLo >= -30000 && thHi + 255 * mh + 255 <= 30000;
}

inline void SaturatePixel(int32_t bv, int32_t gv, int32_t rv, const SaturationCoeffs& s,
                          uint8_t* o) {
  const int32_t m = s.M;
  const int32_t l = bv * s.c29 + gv * s.c150 + rv * s.c77 + 128;
  o[0] = Clamp8((bv * m + l) >> 8);
  o[1] = Clamp8((gv * m + l) >> 8);
  o[2] = Clamp8((rv * m + l) >> 8);
}

#if VIDREL_SSE2
inline __m128i Pair16(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}
#endif

// ---------------------------------------------------------------------------------------------
// Output row r, fused: blue and red from the colour differences, the saturation step and the
// interleaved store, over columns 3 .. W - 4, then the row's border pixels. `same` is the colour
// whose sites lie in row r (blue in even rows, red in odd rows, kOdd); the other colour's
// differences come from rows r - 1 and r + 1. kSimd: 3-byte pixels and saturation weights that
// pass SaturationFits16.

template <bool kOdd, bool kSaturate, bool kSimd>
void OutputRow(const int16_t* dm, const int16_t* d0, const int16_t* dp, const uint8_t* gf,
               uint32_t w, uint32_t bpp, const SaturationCoeffs& s, bool avx2, bool stream,
               uint8_t* out) {
  uint32_t x = kBorder;
#if VIDREL_SSE2
  if constexpr (kSimd) {
    if (avx2) x = bayer_avx2::OutputBody(dm, d0, dp, gf, w, kOdd, kSaturate, stream, s, out);
    const __m128i zero = _mm_setzero_si128();
    const __m128i max8 = _mm_set1_epi16(255);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i wBg = Pair16(s.c29, s.c150), wR1 = Pair16(s.c77, 128);
    const __m128i mh = _mm_set1_epi16(static_cast<int16_t>(s.M >> 8));
    const __m128i ml = _mm_set1_epi16(static_cast<int16_t>(s.M & 255));
    const __m128i low8 = _mm_set1_epi32(255);
    auto load = [](const int16_t* q) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    // Eight pixels: blue, green and red as clamped 16-bit lanes, saturated when asked.
    auto half = [&](uint32_t i, __m128i g, __m128i* ob, __m128i* og, __m128i* orr) VIDREL_INLINE {
      const __m128i hs =
          _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(load(d0 + i - 1), load(d0 + i + 1)),
                                       _mm_slli_epi16(load(d0 + i), 1)),
                         1);
      const __m128i sl = _mm_add_epi16(load(dm + i - 1), load(dp + i - 1));
      const __m128i sc = _mm_add_epi16(load(dm + i), load(dp + i));
      const __m128i sr = _mm_add_epi16(load(dm + i + 1), load(dp + i + 1));
      const __m128i ho =
          _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sl, sr), _mm_slli_epi16(sc, 1)), 2);
      const __m128i cs = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(g, hs), zero), max8);
      const __m128i co = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(g, ho), zero), max8);
      const __m128i b = kOdd ? co : cs;
      const __m128i r = kOdd ? cs : co;
      if constexpr (kSaturate) {
        const __m128i tLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), wBg),
                                          _mm_madd_epi16(_mm_unpacklo_epi16(r, ones), wR1));
        const __m128i tHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), wBg),
                                          _mm_madd_epi16(_mm_unpackhi_epi16(r, ones), wR1));
        const __m128i th = _mm_packs_epi32(_mm_srai_epi32(tLo, 8), _mm_srai_epi32(tHi, 8));
        const __m128i tl = _mm_packs_epi32(_mm_and_si128(tLo, low8), _mm_and_si128(tHi, low8));
        auto channel = [&](__m128i c) VIDREL_INLINE {
          const __m128i frac = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(c, ml), tl), 8);
          return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, mh), th), frac);
        };
        *ob = channel(b);
        *og = channel(g);
        *orr = channel(r);
      } else {
        *ob = b;
        *og = g;
        *orr = r;
      }
    };
    for (; x + 18 <= w - kBorder; x += 16) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gf + x));
      __m128i b0, g0, r0, b1, g1, r1;
      half(x, _mm_unpacklo_epi8(g, zero), &b0, &g0, &r0);
      half(x + 8, _mm_unpackhi_epi8(g, zero), &b1, &g1, &r1);
      StoreBgr16(out + static_cast<size_t>(x) * 3, _mm_packus_epi16(b0, b1),
                 _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1));
    }
  }
#endif
  for (; x < w - kBorder; ++x) {
    const int32_t g = gf[x];
    const int32_t same = Clamp8(g + ((d0[x - 1] + 2 * d0[x] + d0[x + 1]) >> 1));
    const int32_t other =
        Clamp8(g + ((dm[x - 1] + dp[x - 1] + 2 * (dm[x] + dp[x]) + dm[x + 1] + dp[x + 1]) >> 2));
    const int32_t b = kOdd ? other : same;
    const int32_t r = kOdd ? same : other;
    uint8_t* o = out + static_cast<size_t>(x) * bpp;
    if constexpr (kSaturate) {
      SaturatePixel(b, g, r, s, o);
    } else {
      o[0] = static_cast<uint8_t>(b);
      o[1] = static_cast<uint8_t>(g);
      o[2] = static_cast<uint8_t>(r);
    }
  }
  for (uint32_t i = 0; i < kBorder; ++i) {
    uint8_t* o = out + static_cast<size_t>(i) * bpp;
    o[0] = o[1] = o[2] = 0;
    o = out + static_cast<size_t>(w - 1 - i) * bpp;
    o[0] = o[1] = o[2] = 0;
  }
}

// ---------------------------------------------------------------------------------------------

struct Work {
  bool avx2;    // the processor runs the AVX2 row kernels
  bool stream;  // the picture is larger than the caches: write it around them
  uint8_t* zeroRow;
  uint8_t* partial;
  uint8_t* site[2];  // indexed by row parity
  uint8_t* filtered[kFilteredRows];
  uint8_t* placed[kPlacedRows];
  uint8_t* green[kDiffRows];
  int16_t* diff[kDiffRows];
};

// The rows the interpolation reads: the raw frame in place, or, with sharpening on, the
// filtered frame, whose rows are made on demand into a small ring just before they are read
// (rows are asked for in order), so the filtered frame never goes through memory.
struct Source {
  const uint8_t* raw;
  int64_t rawLength;
  uint32_t w, h;
  const FilterWeights* filter;  // null: sharpening off
  uint32_t made;                // filtered rows made so far
};

const uint8_t* FilteredRow(Source& src, const Work& wk, uint32_t y) {
  for (; src.made <= y; ++src.made) {
    FilterOne(src.raw, src.w, src.h, src.made, *src.filter, wk.zeroRow, wk.avx2,
              wk.filtered[src.made % kFilteredRows]);
  }
  return wk.filtered[y % kFilteredRows];
}

// Source row y: the W samples at origin + y * W, of which only those inside the current frame
// are read (the raw frame's length, or its W x H filtered samples). Rows that stick out, or
// straddle two filtered rows, are assembled in `partial`; samples outside read as 0.
const uint8_t* SourceRow(Source& src, const Work& wk, int64_t start) {
  const uint32_t w = src.w;
  uint8_t* partial = wk.partial;
  if (src.filter == nullptr) {
    if (start >= 0 && start + w <= src.rawLength) return src.raw + start;
    memset(partial, 0, w);
    const int64_t lo = start > 0 ? start : 0;
    const int64_t hi = start + w < src.rawLength ? start + w : src.rawLength;
    if (lo < hi) memcpy(partial + (lo - start), src.raw + lo, static_cast<size_t>(hi - lo));
    return partial;
  }
  const int64_t first = start >= 0 ? start / w : -((-start + w - 1) / w);  // floor
  const uint32_t skip = static_cast<uint32_t>(start - first * w);
  const bool firstIn = first >= 0 && first < src.h;
  const bool nextIn = first + 1 >= 0 && first + 1 < src.h;
  if (skip == 0 && firstIn) return FilteredRow(src, wk, static_cast<uint32_t>(first));
  memset(partial, 0, w);
  if (firstIn) memcpy(partial, FilteredRow(src, wk, static_cast<uint32_t>(first)) + skip, w - skip);
  if (skip != 0 && nextIn) {
    memcpy(partial + (w - skip), FilteredRow(src, wk, static_cast<uint32_t>(first + 1)), skip);
  }
  return partial;
}

template <bool kIdentity, bool kSaturate, bool kSimd>
void Interpolate(const BayerParams& p, Source& src, const Work& wk, const uint8_t (&lut)[3][256],
                 uint8_t* frame) {
  const uint32_t w = p.Width, h = p.Height, bpp = p.BytesPerPixel;
  const size_t stride = static_cast<size_t>(w) * bpp;
  // Tables by output row parity and column parity: green/blue in even rows, red/green in odd.
  enum { kGreen, kBlue, kRed };
  // Without white-balance offsets the three tables are one, and the row kernels look up once.
  const bool oneTable =
      memcmp(lut[kGreen], lut[kBlue], 256) == 0 && memcmp(lut[kGreen], lut[kRed], 256) == 0;
  const uint8_t* blue = oneTable ? lut[kGreen] : lut[kBlue];
  const uint8_t* red = oneTable ? lut[kGreen] : lut[kRed];
  const uint8_t* rowLut[2][2] = {{lut[kGreen], blue}, {red, lut[kGreen]}};

  auto place = [&](uint32_t y) {
    const int64_t start = p.FrameOffset + static_cast<int64_t>(y) * w;
    const uint8_t* s = SourceRow(src, wk, start);
    PlaceRow<kIdentity>(s, w, rowLut[y & 1][0], rowLut[y & 1][1], wk.avx2,
                        wk.placed[y % kPlacedRows]);
  };
  auto placed = [&](uint32_t y) { return wk.placed[y % kPlacedRows]; };

  for (uint32_t y = 0; y < 4; ++y) place(y);
  for (uint32_t q = 2; q + 2 < h; ++q) {
    place(q + 2);
    GreenRow(placed(q - 2), placed(q - 1), placed(q), placed(q + 1), placed(q + 2), wk.site[q & 1],
             w, wk.avx2, wk.green[q % kDiffRows], wk.diff[q % kDiffRows]);
    if (q < 4) continue;
    const uint32_t r = q - 1;
    const int16_t* dm = wk.diff[(r - 1) % kDiffRows];
    const int16_t* d0 = wk.diff[r % kDiffRows];
    const int16_t* dp = wk.diff[(r + 1) % kDiffRows];
    const uint8_t* gf = wk.green[r % kDiffRows];
    if (r & 1) {
      OutputRow<true, kSaturate, kSimd>(dm, d0, dp, gf, w, bpp, p.Saturation, wk.avx2, wk.stream,
                                        frame + r * stride);
    } else {
      OutputRow<false, kSaturate, kSimd>(dm, d0, dp, gf, w, bpp, p.Saturation, wk.avx2, wk.stream,
                                         frame + r * stride);
    }
  }
}

bool Fits16(int32_t v) {
  return v >= -32768 && v <= 32767;
}

}  // namespace

size_t BayerWorkSize(const BayerParams& p) {
  return kAlign + RowWorkSize(p.Width);
}

NTSTATUS ConvertBayerColour(const BayerParams& p, const uint8_t* raw, uint32_t rawLength,
                            uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* bytesReturned) {
  const uint32_t w = p.Width, h = p.Height;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (raw == nullptr || rawLength == 0 || frame == nullptr || work == nullptr) {
    return STATUS_CANCELLED;
  }
  if (w == 0 || h == 0 || (w & 1) != 0 || p.BytesPerPixel < 3) return STATUS_CANCELLED;
  if (frameLength < pixels * p.BytesPerPixel || rawLength < pixels) return STATUS_CANCELLED;
  if (workLength < BayerWorkSize(p)) return STATUS_CANCELLED;
  const SharpenCoeffs& k = p.Sharpen;
  if (p.Sharpness != 0 && !(Fits16(k.K0) && Fits16(k.K1) && Fits16(k.K2) && Fits16(k.K3))) {
    return STATUS_CANCELLED;
  }

  if (w < 2 * kBorder + 2 || h < 2 * kBorder + 1) {
    DrawBlackBorder(frame, w, h, p.BytesPerPixel, kBorder);
    *bytesReturned = frameLength;
    return STATUS_SUCCESS;
  }

  // Carve the work buffer.
  uint8_t* cursor = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work) + kAlign - 1) &
                                               ~static_cast<uintptr_t>(kAlign - 1));
  auto take = [&](size_t n) {
    uint8_t* block = cursor;
    cursor += AlignUp(n);
    return block;
  };
  Work wk;
  wk.avx2 = !p.BaselineOnly && bayer_avx2::Available();
  wk.stream = static_cast<uint64_t>(frameLength) >= kStreamingFrameBytes;
  wk.zeroRow = take(w);
  wk.partial = take(w);
  wk.site[0] = take(w);
  wk.site[1] = take(w);
  for (auto& row : wk.filtered) row = take(w);
  for (auto& row : wk.placed) row = take(w);
  for (auto& row : wk.green) row = take(w);
  for (auto& row : wk.diff) row = reinterpret_cast<int16_t*>(take(static_cast<size_t>(w) * 2));
  memset(wk.zeroRow, 0, w);
  for (uint32_t x = 0; x < w; ++x) {
    wk.site[0][x] = (x & 1) ? 0xFF : 0;  // even rows: blue at odd columns
    wk.site[1][x] = (x & 1) ? 0 : 0xFF;  // odd rows: red at even columns
  }

  // Stage 1: the pre-filter (row by row, as the interpolation asks), or the raw frame in place.
  const FilterWeights fw = {k.K0, {k.K2, k.K2, k.K2, k.K3, k.K1}};
  Source src = {raw, rawLength, w, h, p.Sharpness != 0 ? &fw : nullptr, 0};

  // Tone tables by channel; models 2 and 10 use the identity curve whatever Gamma says.
  const ToneCurve& curve = kToneCurves[p.IdentityCurve ? 0 : ToneCurveIndex(p.Gamma)];
  const int32_t offsets[3] = {p.WhiteBalanceOffsets ? p.GainGreen : 0,
                              p.WhiteBalanceOffsets ? p.WhiteBalance : 0,
                              p.WhiteBalanceOffsets ? p.Hue : 0};
  uint8_t lut[3][256];
  bool identity = true;
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      lut[c][v] = static_cast<uint8_t>(ToneAdjust(curve[v], p.Brightness, p.Contrast, offsets[c]));
      identity = identity && lut[c][v] == v;
    }
  }

  // Stage 2: placement, interpolation and saturation, row by row; then the border rows.
  const bool saturate = !IsNeutral(p.Saturation);
  const SaturationCoeffs& sc = p.Saturation;
  const bool simd = p.BytesPerPixel == 3 && (!saturate || SaturationFits16(sc));
  using Kernel =
      void (*)(const BayerParams&, Source&, const Work&, const uint8_t(&)[3][256], uint8_t*);
  // [identity][saturate][simd]
  static constexpr Kernel kKernels[2][2][2] = {
      {{Interpolate<false, false, false>, Interpolate<false, false, true>},
       {Interpolate<false, true, false>, Interpolate<false, true, true>}},
      {{Interpolate<true, false, false>, Interpolate<true, false, true>},
       {Interpolate<true, true, false>, Interpolate<true, true, true>}},
  };
  kKernels[identity][saturate][simd](p, src, wk, lut, frame);
  const size_t stride = static_cast<size_t>(w) * p.BytesPerPixel;
  DrawBlackBorder(frame, w, kBorder, p.BytesPerPixel, kBorder);
  DrawBlackBorder(frame + (h - kBorder) * stride, w, kBorder, p.BytesPerPixel, kBorder);

  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel
