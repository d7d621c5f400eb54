// The table look-up kernels, each one the processor runs, against a plain loop: forwards and
// backwards, at lengths around their block sizes, on an exactly sized output.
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

}  // namespace
}  // namespace vidrel::rows
