#include "driver/frames/analogue_avx2.h"

#include <array>

#include "driver/frames/vbmi.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_VBMI_KERNELS 1
#endif

namespace vidrel::analogue_avx2 {

#if VIDREL_HAVE_VBMI_KERNELS
namespace {

// 32 adjacent groups (64 pixels) with AVX-512 VBMI, the arithmetic of YuvGroups8 on 32 16-bit
// lanes: each of U, Y0, V, Y1 and the following group's U is one byte permute of the two
// 64-byte loads into zero-extended lanes (the last group's following U, past the loads, comes
// from `nextU`), and the three channels are interleaved into 192 bytes of BGR by two-source
// permutes that also undo the order the packs leave: first pixels and second pixels packed
// together put group 8L + i's pixels at bytes 16L + i and 16L + 8 + i.
#define VIDREL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
VIDREL_VBMI_WARNINGS_OFF

using Index64 = std::array<uint8_t, 64>;

struct UyvyTables {
  Index64 field[5];      // even bytes: byte 4k + offset (U, Y0, V, Y1, next U) of group k
  Index64 blueGreen[3];  // by output vector: blue, or green (bit 6)
  Index64 red[3];
  uint64_t redMask[3];
};

constexpr UyvyTables MakeUyvyTables() {
  UyvyTables t{};
  for (int f = 0; f < 5; ++f)
    for (int k = 0; k < 32; ++k) t.field[f][2 * k] = static_cast<uint8_t>((4 * k + f) & 127);
  for (int o = 0; o < 192; ++o) {
    const int v = o / 64, i = o % 64, pixel = o / 3, c = o % 3;
    const int g = pixel / 2;
    const int at = 16 * (g / 8) + 8 * (pixel % 2) + g % 8;
    t.blueGreen[v][i] = static_cast<uint8_t>(c == 1 ? 64 + at : at);
    t.red[v][i] = static_cast<uint8_t>(at);
    if (c == 2) t.redMask[v] |= uint64_t{1} << i;
  }
  return t;
}
constexpr UyvyTables kUyvy = MakeUyvyTables();

VIDREL_VBMI void Groups32(const uint8_t* grp, int nextU, uint8_t* out) {
  const __m512i a = _mm512_loadu_si512(grp), b = _mm512_loadu_si512(grp + 64);
  constexpr __mmask64 kEven = 0x5555555555555555;
  __m512i lanes[5];
  for (int f = 0; f < 5; ++f)
    lanes[f] =
        _mm512_maskz_permutex2var_epi8(kEven, a, _mm512_loadu_si512(kUyvy.field[f].data()), b);
  const __m512i k128 = _mm512_set1_epi16(128);
  const __m512i y0 = lanes[1], y1 = lanes[3];
  const __m512i u = _mm512_sub_epi16(lanes[0], k128);
  const __m512i v = _mm512_sub_epi16(lanes[2], k128);
  const __m512i u2 =
      _mm512_sub_epi16(_mm512_mask_mov_epi16(lanes[4], __mmask32{1} << 31,
                                             _mm512_set1_epi16(static_cast<int16_t>(nextU))),
                       k128);
  const __m512i c197 = _mm512_set1_epi16(197), c102 = _mm512_set1_epi16(102);
  const __m512i c182 = _mm512_set1_epi16(182), c88 = _mm512_set1_epi16(88);
  const __m512i blue1 = _mm512_add_epi16(u, _mm512_srai_epi16(_mm512_mullo_epi16(u, c197), 8));
  const __m512i blue2 = _mm512_add_epi16(u2, _mm512_srai_epi16(_mm512_mullo_epi16(u2, c197), 8));
  const __m512i red = _mm512_add_epi16(v, _mm512_srai_epi16(_mm512_mullo_epi16(v, c102), 8));
  const __m512i greenV = _mm512_srai_epi16(_mm512_mullo_epi16(v, c182), 8);
  const __m512i green1 = _mm512_add_epi16(greenV, _mm512_srai_epi16(_mm512_mullo_epi16(u, c88), 8));
  const __m512i green2 =
      _mm512_add_epi16(greenV, _mm512_srai_epi16(_mm512_mullo_epi16(u2, c88), 8));
  const __m512i ch[3] = {
      _mm512_packus_epi16(_mm512_add_epi16(y0, blue1), _mm512_add_epi16(y1, blue2)),
      _mm512_packus_epi16(_mm512_sub_epi16(y0, green1), _mm512_sub_epi16(y1, green2)),
      _mm512_packus_epi16(_mm512_add_epi16(y0, red), _mm512_add_epi16(y1, red))};
  for (int k = 0; k < 3; ++k) {
    __m512i px =
        _mm512_permutex2var_epi8(ch[0], _mm512_loadu_si512(kUyvy.blueGreen[k].data()), ch[1]);
    px = _mm512_mask_permutexvar_epi8(px, kUyvy.redMask[k], _mm512_loadu_si512(kUyvy.red[k].data()),
                                      ch[2]);
    _mm512_storeu_si512(out + 64 * k, px);
  }
}
VIDREL_VBMI_WARNINGS_ON

}  // namespace

void YuvGroups32(const uint8_t* grp, int nextU, uint8_t* out) {
  Groups32(grp, nextU, out);
}
#else
void YuvGroups32(const uint8_t*, int, uint8_t*) {}
#endif

}  // namespace vidrel::analogue_avx2
