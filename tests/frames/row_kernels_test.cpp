// The table look-up kernels, each one the processor runs, against a plain loop: forwards and
// backwards, at lengths around their block sizes, on an exactly sized output. The grey spreading
// kernels, upwards and downwards, at every alignment of the output.
#include "driver/frames/row_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vidrel::rows {
namespace {

TEST(TableKernels, EveryKernelMatchesAPlainLookUp) {
  std::mt19937 rng(9);
  std::vector<uint8_t> lut(256);
  for (auto& v : lut) v = static_cast<uint8_t>(rng());
  for (TableKernel kernel : {TableKernel::kBaseline, TableKernel::kAvx2, TableKernel::kVbmi}) {
    if (!TableKernelRuns(kernel)) continue;
    for (uint32_t count : {0u, 1u, 7u, 31u, 32u, 63u, 64u, 65u, 129u, 3664u}) {
      std::vector<uint8_t> src(count);
      for (auto& v : src) v = static_cast<uint8_t>(rng());
      for (bool reverse : {false, true}) {
        std::vector<uint8_t> out(count);
        LutWith(kernel, src.data(), count, lut.data(), reverse, out.data());
        for (uint32_t i = 0; i < count; ++i)
          ASSERT_EQ(out[i], lut[src[reverse ? count - 1 - i : i]])
              << "kernel " << static_cast<int>(kernel) << " count " << count
              << (reverse ? " backwards" : "") << " at " << i;
      }
    }
  }
}

// The wide kernels align their stores on the output and mask the partial steps at both ends:
// every output alignment, lengths around a step, and nothing written outside the pixels.
TEST(GreyKernels, SpreadEveryValueOverItsPixelAtAnyAlignment) {
  std::mt19937 rng(4);
  for (TableKernel widest : {TableKernel::kBaseline, TableKernel::kAvx2, TableKernel::kVbmi}) {
    if (!TableKernelRuns(widest)) continue;
    LimitKernels(widest);
    for (uint32_t count : {0u, 1u, 2u, 21u, 22u, 63u, 64u, 65u, 127u, 128u, 129u, 739u}) {
      std::vector<uint8_t> v(count + 1);  // never empty: the kernels get a real row
      for (auto& x : v) x = static_cast<uint8_t>(rng());
      for (uint32_t shift = 0; shift < 64; ++shift)
        for (bool down : {false, true}) {
          constexpr uint8_t kGuard = 0xA5;
          std::vector<uint8_t> out(3 * count + 192, kGuard);
          uint8_t* o = out.data() + 64 + shift;
          if (down) ExpandGreyDown(v.data(), count, 3, widest != TableKernel::kBaseline, o);
          else ExpandGrey(v.data(), count, 3, widest != TableKernel::kBaseline, o);
          for (size_t i = 0; i < out.size(); ++i) {
            const ptrdiff_t at = out.data() + i - o;
            const uint8_t want = at >= 0 && at < 3 * ptrdiff_t(count) ? v[at / 3] : kGuard;
            ASSERT_EQ(out[i], want) << "kernel " << static_cast<int>(widest) << " count " << count
                                    << " shift " << shift << (down ? " down" : "") << " at " << at;
          }
        }
    }
  }
  LimitKernels(TableKernel::kVbmi);
}

}  // namespace
}  // namespace vidrel::rows
