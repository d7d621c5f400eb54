// The grey, subsampled, interlaced-CCD and analogue converters against their plain references
// on random frames and settings (buffers sized exactly, so the sanitizer sees any overrun, and
// run over two different frame-buffer fills, so a byte the converter leaves alone shows), plus
// the worked cases their behaviour is known by.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/frames/analogue.h"
#include "driver/frames/ccd.h"
#include "driver/frames/grey.h"
#include "driver/frames/row_kernels.h"
#include "driver/frames/subsampled.h"
#include "driver/frames/tone.h"
#include "tests/frames/converter_reference.h"

namespace vidrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Half noise, half smooth ramps with a little noise, so the clamps and flat areas both occur.
Bytes Random(std::mt19937& rng, size_t n) {
  // Smooth frames start at a random base and rise by one every 5 bytes, plus 0 to 7 of noise,
  // wrapping at 256. Noise frames take bits 24 to 31 of the xorshift state for each byte.
  Bytes b(n);
  const bool smooth = rng() & 1;
  const uint32_t base = rng() & 0xFF;
  // The seed is built from two 32-bit draws, and the OR with 1 keeps it nonzero, since a xorshift
  // state of zero stays zero forever and would give a constant frame.
  uint64_t x = (uint64_t{rng()} << 32 | rng()) | 1;  // xorshift: fields are large
  for (size_t i = 0; i < n; ++i) {
    // This is one xorshift64 step with shifts 13, 7 and 17, advanced once per byte before the byte
    // is taken.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The cast wraps the ramp. For example, base 250 at i = 30 gives 250 + 6 + (x & 7), which is
    // 256 to 263, and that stores as 0 to 7.
    b[i] = smooth ? static_cast<uint8_t>(base + i / 5 + (x & 7)) : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

struct Outcome {
  NTSTATUS status = STATUS_SUCCESS;
  // The count starts at 0xFFFFFFFF so that a count the converter never wrote shows up in a failure
  // message as 4294967295 and not as a plausible zero.
  uint32_t returned = 0xFFFFFFFF;
  Bytes frame;
  bool operator==(const Outcome&) const = default;
};

// Runs `convert(frame, &returned)` on a frame of `length` bytes filled with `fill`.
template <typename F>
Outcome RunOn(uint32_t length, uint8_t fill, F convert) {
  // The frame is filled before the call, so any byte the converter does not write keeps `fill`. A
  // second run with another fill can then expose it.
  Outcome r;
  r.frame.assign(length, fill);
  // `convert` receives the frame's own storage and the count to set, and its status is kept
  // alongside the bytes it wrote.
  r.status = convert(r.frame.data(), &r.returned);
  return r;
}

// Byte for byte, naming the first difference.
void ExpectSameBytes(const Bytes& got, const Bytes& want, const std::string& what) {
  // The sizes are checked first so that both memcmp and the index walk below stay inside both
  // vectors. ASSERT_ returns from this void function on a mismatch.
  ASSERT_EQ(got.size(), want.size()) << what;
  // When memcmp reports a difference, the walk below stops at it before leaving the vectors. So
  // the reported byte is always the first one that differs.
  if (memcmp(got.data(), want.data(), got.size()) == 0) return;
  size_t i = 0;
  while (got[i] == want[i]) ++i;
  FAIL() << what << " at byte " << i << ": got " << int{got[i]} << ", want " << int{want[i]};
}

// Which kernels a comparison runs: the widest the processor has; at most AVX2, so that where the
// processor also runs AVX-512 VBMI the AVX2 bodies are compared too; and the baseline ones.
enum class Kernels { kWidest, kAvx2, kBaseline };
// Each comparison loop below runs once for every entry, holding a fresh KernelChoice for each.
constexpr Kernels kEveryKernel[] = {Kernels::kWidest, Kernels::kAvx2, Kernels::kBaseline};

// Holds the converters to the chosen kernels while it lives (the baseline ones through every
// converter's own switch, `baseline()`, as well).
class KernelChoice {
 public:
  // The widest choice sets the ceiling at VBMI, so the converters use whatever they find the
  // processor runs up to that. The AVX2 and baseline choices cap it lower.
  explicit KernelChoice(Kernels k) : kernels_(k) {
    rows::LimitKernels(k == Kernels::kWidest ? rows::TableKernel::kVbmi
                       : k == Kernels::kAvx2 ? rows::TableKernel::kAvx2
                                             : rows::TableKernel::kBaseline);
  }
  // Destruction puts the ceiling back at VBMI, so a later test is not left held to narrower
  // kernels.
  ~KernelChoice() { rows::LimitKernels(rows::TableKernel::kVbmi); }
  // Copying is deleted because a copy's destructor would lift the ceiling while the original still
  // meant to hold it.
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;
  // The result is copied into each converter's BaselineOnly setting, so the baseline run also goes
  // through the converter's own switch.
  bool baseline() const { return kernels_ == Kernels::kBaseline; }
  std::string name() const {
    // The suffix is appended to failure messages. It is empty for the widest kernels, so those
    // messages name only the size and settings.
    return kernels_ == Kernels::kWidest ? "" : kernels_ == Kernels::kAvx2 ? " avx2" : " baseline";
  }

 private:
  Kernels kernels_;
};

// The fast converter equals the reference, and a successful frame does not depend on what the
// frame buffer held before (only the first three bytes of a wider pixel are the picture's).
template <typename Fast, typename Ref>
void ExpectSame(uint32_t length, Fast fast, Ref ref, const std::string& what,
                uint32_t bytesPerPixel = 3) {
  // The fast converter and the reference both start from a 0xC3 fill, so bytes either one skips
  // compare equal only if both skip them.
  const Outcome a = RunOn(length, 0xC3, fast);
  const Outcome b = RunOn(length, 0xC3, ref);
  // When the statuses agree but are not success, the frame contents are not compared, because a
  // refused frame's bytes are not part of the contract checked here.
  ASSERT_EQ(a.status, b.status) << what;
  if (a.status != STATUS_SUCCESS) return;
  ASSERT_EQ(a.returned, b.returned) << what;
  ExpectSameBytes(a.frame, b.frame, what);
  // The third run fills with 0x3C, the bitwise complement of 0xC3. Any byte the fast converter
  // leaves untouched therefore differs from run a in every bit.
  Outcome c = RunOn(length, 0x3C, fast);
  if (bytesPerPixel > 3) {  // only the first three bytes of a wider pixel are the picture's
    // With 4-byte pixels this copies bytes 3, 7, 11 and so on from run a, so the padding byte of
    // each pixel is not counted as a difference.
    for (size_t i = 3; i < c.frame.size(); i += bytesPerPixel) c.frame[i] = a.frame[i];
  }
  ExpectSameBytes(a.frame, c.frame, what + ": a byte keeps what the frame buffer held");
}

// ---- Grey --------------------------------------------------------------------------------------

GreyParams GreyOf(uint32_t w, uint32_t h, int32_t sharp, int32_t gamma, int32_t b, int32_t c) {
  // BytesPerPixel is left at the structure's default, and callers set it when they need another
  // width.
  GreyParams p;
  p.Width = w, p.Height = h, p.Sharpness = sharp, p.Gamma = gamma, p.Brightness = b;
  // The filter weights are derived from `sharp` here, so Sharpness and Sharpen agree unless a test
  // overwrites Sharpen afterwards.
  p.Contrast = c, p.Sharpen = SharpnessCoefficients(sharp);
  return p;
}

TEST(GreyBayer, MatchesReferenceOnRandomFrames) {
  // A fixed seed makes every random frame, and so any failure, reproducible.
  std::mt19937 rng(4);
  const struct {
    uint32_t w, h;
  } sizes[] = {{8, 8}, {13, 9}, {40, 11}, {67, 10}, {640, 12}, {6, 5}};
  for (auto sz : sizes)
    for (int32_t sharp : {0, 48, 80, 128, 200})
      for (int32_t gamma : {0, 2, 5})
        for (auto bc : {std::pair{0, 0}, std::pair{30, -40}, std::pair{-70, 128}})
          for (uint32_t bpp : {3u, 4u})
            for (Kernels kernels : kEveryKernel) {
              // The choice is made inside the innermost loop, so each combination runs under its
              // own ceiling, which is restored when the iteration ends.
              const KernelChoice choice(kernels);
              GreyParams p = GreyOf(sz.w, sz.h, sharp, gamma, bc.first, bc.second);
              p.BytesPerPixel = bpp;
              p.BaselineOnly = choice.baseline();
              // The raw frame holds w * h samples plus 0, 1 or 2 spare rows, so the converters are
              // also checked on raw frames longer than the picture.
              const Bytes raw = Random(rng, size_t{sz.w} * sz.h + (rng() % 3) * sz.w);
              // The work buffer is exactly GreyWorkSize bytes, so any use beyond it lands outside
              // the allocation, where the sanitizer sees it.
              Bytes work(GreyWorkSize(p));
              // For example, 640 x 12 with 4-byte pixels gives 30720 bytes.
              const uint32_t length = sz.w * sz.h * bpp;
              ExpectSame(
                  length,
                  [&](uint8_t* f, uint32_t* r) {
                    return ConvertGreyBayer(p, raw.data(), uint32_t(raw.size()), work.data(),
                                            work.size(), f, length, r);
                  },
                  [&](uint8_t* f, uint32_t* r) {
                    return testing::ReferenceGrey(p, raw.data(), uint32_t(raw.size()), f, length,
                                                  r);
                  },
                  std::to_string(sz.w) + "x" + std::to_string(sz.h) + " sharp " +
                      std::to_string(sharp) + " gamma " + std::to_string(gamma) + choice.name(),
                  bpp);
            }
}

// Filter weights no Sharpness gives, at and past the limits of the converter's 16-bit form
// (centre weight 256 + 4 * k0 with -2048 <= k0 < 2048) and with other centre weights.
TEST(GreyBayer, MatchesReferenceWithAnyFilterWeights) {
  // A separate seed keeps these frames independent of the other grey test.
  std::mt19937 rng(9);
  const struct {
    int32_t k1, k0;
  } weights[] = {{256 + 4 * 2047, 2047},
                 {256 - 4 * 2048, -2048},
                 {256 + 4 * 2048, 2048},
                 {256 - 4 * 2049, -2049},
                 {256 + 4 * 7, 7},
                 {256 - 4 * 300, -300},
                 {257 + 4 * 300, 300},
                 {255, 0},
                 {32767, 1}};
  for (auto k : weights)
    for (Kernels kernels : kEveryKernel) {
      const KernelChoice choice(kernels);
      GreyParams p = GreyOf(200, 9, 80, 0, 0, 0);
      // The weights are overwritten after GreyOf, so Sharpness 80 no longer describes them. Only
      // the reference's plain arithmetic decides the expected bytes.
      p.Sharpen.K1 = k.k1, p.Sharpen.K0 = k.k0;
      p.BaselineOnly = choice.baseline();
      Bytes raw = Random(rng, 200 * 9);
      // Every seventh sample is forced to an extreme, and since i steps by 7 the parity
      // alternates: i = 0 gives 0, i = 7 gives 255, i = 14 gives 0. This drives the filtered value
      // to both ends.
      for (size_t i = 0; i < raw.size(); i += 7) raw[i] = i % 2 ? 255 : 0;  // extremes
      Bytes work(GreyWorkSize(p));
      // The frame is 200 x 9 with the default 3-byte pixels, so ExpectSame's padding step is not
      // needed here.
      const uint32_t length = 200 * 9 * 3;
      ExpectSame(
          length,
          [&](uint8_t* f, uint32_t* r) {
            return ConvertGreyBayer(p, raw.data(), uint32_t(raw.size()), work.data(), work.size(),
                                    f, length, r);
          },
          [&](uint8_t* f, uint32_t* r) {
            return testing::ReferenceGrey(p, raw.data(), uint32_t(raw.size()), f, length, r);
          },
          "k1 " + std::to_string(k.k1) + " k0 " + std::to_string(k.k0) + choice.name());
    }
}

TEST(GreyBayer, PlainSettingsCopyTheSamplesMirroredInsideTheBorder) {
  const uint32_t w = 8, h = 7;
  Bytes raw(w * h);
  // Each sample is distinct, from 10 up to 65, so a pixel taken from the wrong place shows.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(10 + i);
  const GreyParams p = GreyOf(w, h, 0, 0, 0, 0);
  // The frame starts at 0xAA, so the loop below also proves that every byte, border included, is
  // written.
  Bytes work(GreyWorkSize(p)), frame(w * h * 3, 0xAA);
  uint32_t returned = 0;
  ASSERT_EQ(ConvertGreyBayer(p, raw.data(), uint32_t(raw.size()), work.data(), work.size(),
                             frame.data(), uint32_t(frame.size()), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, frame.size());
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) {
      // The border is three pixels wide on every side. At 8 x 7 that leaves only row 3, pixels 3
      // and 4, inside it.
      const bool border = r < 3 || r >= h - 3 || x < 3 || x >= w - 3;
      // Inside the border, pixel x shows sample w - 1 - x of the same row. For example, row 3,
      // pixel 3 takes raw[3 * 8 + 4] = raw[28], which is 38.
      const uint8_t want = border ? 0 : raw[r * w + (w - 1 - x)];
      // All three channels of a pixel must carry the same grey value.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(frame[(r * w + x) * 3 + c], want) << r << "," << x;
    }
}

TEST(GreyBayer, RefusesWhatItCannotConvert) {
  const GreyParams ok = GreyOf(16, 8, 0, 0, 0, 0);
  GreyParams narrowPixels = ok;
  narrowPixels.BytesPerPixel = 2;
  const struct {
    const char* what;
    GreyParams p;
    uint32_t raw, frame;
  } cases[] = {
      {"empty raw frame", ok, 0, 16 * 8 * 3},
      {"raw frame shorter than the picture", ok, 16 * 8 - 1, 16 * 8 * 3},
      {"frame buffer too short", ok, 16 * 8, 16 * 8 * 3 - 1},
      {"two-byte pixels", narrowPixels, 16 * 8, 16 * 8 * 3},
  };
  for (const auto& c : cases) {
    // Both buffers are one byte longer than the lengths passed. Even the empty case then hands
    // over a real pointer, and the spare frame byte is covered by the check below.
    Bytes raw(c.raw + 1, 7), work(GreyWorkSize(c.p)), frame(c.frame + 1, 0x55);
    uint32_t returned = 99;
    EXPECT_EQ(ConvertGreyBayer(c.p, raw.data(), c.raw, work.data(), work.size(), frame.data(),
                               c.frame, &returned),
              STATUS_CANCELLED)
        << c.what;
    // A refused frame must leave the whole buffer at 0x55, including the byte past the length
    // passed.
    EXPECT_EQ(frame, Bytes(c.frame + 1, 0x55)) << c.what;
  }
}

// ---- Subsampled --------------------------------------------------------------------------------

SubsampledParams SubOf(uint32_t w, uint32_t h, bool curve) {
  SubsampledParams p;
  p.Width = w, p.Height = h, p.ToneCurve = curve;
  return p;
}

// The work buffer is sized exactly, and the frame length follows p's own BytesPerPixel. The drop
// count is shared with the caller, so calls in sequence see it change.
Outcome Subsample(const SubsampledParams& p, const Bytes& raw, uint16_t* drop,
                  uint8_t fill = 0xC3) {
  Bytes work(SubsampledWorkSize(p));
  const uint32_t length = p.Width * p.Height * p.BytesPerPixel;
  return RunOn(length, fill, [&](uint8_t* f, uint32_t* r) {
    return ConvertSubsampled(p, raw.data(), uint32_t(raw.size()), work.data(), work.size(), f,
                             length, drop, r);
  });
}

TEST(Subsampled, MatchesReferenceOnRandomFramesAndWalks) {
  std::mt19937 rng(6);
  for (uint32_t w : {256u, 320u, 512u, 640u})
    for (bool curve : {false, true})
      for (int32_t sharp : {0, 80, 200})
        for (int32_t colour : {0, 1})
          for (int32_t saturation : {48, 96})
            // Zoom off, and on with pan offsets inside the row, past its end, before the frame;
            // every choice of kernels.
            for (int32_t pan : {-1, 0, 137, 2000, -5000})
              for (Kernels kernels : kEveryKernel) {
                const KernelChoice choice(kernels);
                // The height is drawn from 6 to 11 rows.
                SubsampledParams p = SubOf(w, 6 + rng() % 6, curve);
                p.Sharpness = sharp;
                p.Sharpen = SharpnessCoefficients(sharp);
                p.ColorEnable = colour;
                p.Saturation = SaturationCoefficients(saturation);
                p.Gamma = static_cast<int32_t>(rng() % 7);
                p.Brightness = static_cast<int32_t>(rng() % 81) - 40;
                p.Contrast = static_cast<int32_t>(rng() % 121) - 60;
                // For saturation 48 with zoom off or pan 0, the tone settings are cleared, so the
                // untoned path is compared as well.
                if (saturation == 48 && pan <= 0) p.Brightness = p.Contrast = p.Gamma = 0;  // plain
                // Pan -1 stands for zoom off. Every other value turns zoom on with that PanOffset,
                // including 0, offsets past the row's end and a negative one.
                p.Zoom = pan == -1 ? 0 : 1;
                p.PanOffset = pan;
                p.BaselineOnly = choice.baseline();
                // This is the number of raw samples per output pixel: 4 for widths 256 and 320, 2
                // for the wider ones. So 320 gives 1280 samples per row, and up to 49 spare bytes
                // follow the picture.
                const uint32_t s = w == 256 || w == 320 ? 4 : 2;
                const Bytes raw = Random(rng, size_t{w} * s * p.Height + rng() % 50);
                Bytes work(SubsampledWorkSize(p));
                const uint32_t length = w * p.Height * 3;
                // Each side has its own drop counter starting at zero, so neither refuses a frame
                // and one side's count cannot change what the other sees.
                uint16_t dropA = 0, dropB = 0;
                ExpectSame(
                    length,
                    [&](uint8_t* f, uint32_t* r) {
                      return ConvertSubsampled(p, raw.data(), uint32_t(raw.size()), work.data(),
                                               work.size(), f, length, &dropA, r);
                    },
                    [&](uint8_t* f, uint32_t* r) {
                      return testing::ReferenceSubsampled(p, raw.data(), uint32_t(raw.size()), f,
                                                          length, &dropB, r);
                    },
                    "width " + std::to_string(w) + " sharp " + std::to_string(sharp) + " colour " +
                        std::to_string(colour) + " pan " + std::to_string(pan) + choice.name());
              }
}

// Grey output shows the first sample of each pair: a row of samples x / 8 tells where the pairs
// start, written from the row's last pixel backwards.
TEST(Subsampled, PairsStartEveryFourSamplesOrEveryTwoWhenZoomed) {
  // With 1280 samples per 640-pixel row, there are two samples per pixel.
  const uint32_t w = 640, h = 8, s = 1280;
  Bytes raw(size_t{s} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < s; ++x) raw[y * s + x] = static_cast<uint8_t>(x / 8);
  for (int32_t zoom : {0, 1}) {
    SubsampledParams p = SubOf(w, h, false);
    p.ColorEnable = 0;
    p.Zoom = zoom;
    uint16_t drop = 0;
    const Outcome run = Subsample(p, raw, &drop);
    ASSERT_EQ(run.status, STATUS_SUCCESS);
    // Row 4 sits away from the top and bottom rows.
    const uint32_t r = 4;
    // Pairs near both ends of the row are skipped.
    for (uint32_t j = 2; j < w / 2 - 2; ++j) {
      // For example, pair 10 starts at column 40, which holds 5, when zoom is off, and at column
      // 20, which holds 2, when zoom is on.
      const uint32_t column = zoom == 1 ? 2 * j : 4 * j;  // where pair j starts
      // Pair j fills two output pixels counted back from the row's end. The first channel of pixel
      // w - 1 - 2j holds its first sample.
      ASSERT_EQ(run.frame[(r * w + w - 1 - 2 * j) * 3], column / 8)
          << "zoom " << zoom << " pair " << j;
    }
  }
}

TEST(Subsampled, DropCountRefusesThatManyFramesFirst) {
  const SubsampledParams p = SubOf(320, 8, true);
  const Bytes raw(1280 * 8, 90);
  // A drop count of 2 means the first two frames are refused, each refusal lowering the count by
  // one, and the third converts.
  uint16_t drop = 2;
  EXPECT_EQ(Subsample(p, raw, &drop).status, STATUS_CANCELLED);
  EXPECT_EQ(drop, 1);
  EXPECT_EQ(Subsample(p, raw, &drop).status, STATUS_CANCELLED);
  EXPECT_EQ(drop, 0);
  EXPECT_EQ(Subsample(p, raw, &drop).status, STATUS_SUCCESS);
  // An empty raw frame is refused on its own account, and the count is checked to stay at zero and
  // not wrap.
  EXPECT_EQ(Subsample(p, Bytes{}, &drop).status, STATUS_CANCELLED);
  EXPECT_EQ(drop, 0);
}

// Without the filter brightness comes before contrast; with it, after (a filtered 100 with the
// neutral filter weights).
TEST(Subsampled, BrightnessFirstWithoutTheFilterContrastFirstWithIt) {
  const struct {
    int32_t sharpness;
    uint8_t want;
  } cases[] = {{0, 116}, {1, 106}};
  for (const auto& c : cases) {
    SubsampledParams p = SubOf(512, 8, false);
    p.ColorEnable = 0;
    p.Brightness = 20;
    p.Contrast = 64;
    p.Sharpness = c.sharpness;  // weights left neutral: the filtered sample is the sample
    uint16_t drop = 0;
    // A flat raw frame of 100 at 512 wide gives 1024 samples per row. The filter then sees no
    // edges.
    const Outcome run = Subsample(p, Bytes(1024 * 8, 100), &drop);
    ASSERT_EQ(run.status, STATUS_SUCCESS);
    // This reads the first channel of pixel 100 in row 4.
    EXPECT_EQ(run.frame[(4 * 512 + 100) * 3], c.want) << "sharpness " << c.sharpness;
  }
}

// ---- Interlaced CCD ----------------------------------------------------------------------------

TEST(InterlacedCcd, MatchesReferenceAtEverySizeAndRawLength) {
  std::mt19937 rng(11);
  const struct {
    uint32_t w, h, outW, outH;
  } sizes[] = {{739, 573, 740, 576}, {739, 285, 740, 288}, {493, 573, 492, 576},
               {493, 285, 492, 288}, {40, 20, 41, 23},     {7, 3, 8, 6}};
  for (auto sz : sizes)
    for (int32_t exposure : {0, 8, 9, 500})
      for (int lengthCase = 0; lengthCase < 5; ++lengthCase)
        for (Kernels kernels : kEveryKernel) {
          const KernelChoice choice(kernels);
          CcdParams p;
          // BytesPerPixel is left at the default until the line below sets it.
          p.Width = sz.w, p.Height = sz.h, p.Exposure = exposure;
          // The last case has 4-byte pixels: the walk leaves a byte between them.
          p.BytesPerPixel = lengthCase == 4 ? 4 : 3;
          p.Brightness = static_cast<int32_t>(rng() % 61) - 30;
          p.Contrast = static_cast<int32_t>(rng() % 61) - 30;
          // With exposure 8 the tone settings are cleared, so one exposure per size runs the
          // untoned path.
          if (exposure == 8) p.Brightness = p.Contrast = 0;  // the plain tone
          // The camera's length, shorter, longer, and tiny.
          const uint32_t natural = sz.outW == 740 ? sz.w * 575 + 1 : sz.w * 574 - 82;
          // The fifth case repeats the natural length so that only the pixel width changes.
          const uint32_t lengths[] = {natural, natural / 3, natural + 5000, 17, natural};
          const Bytes raw = Random(rng, lengths[lengthCase]);
          // In the longer-raw case the frame buffer also gets 10 spare bytes, so the returned
          // count must agree when the buffer is longer than the picture.
          const uint32_t frameLength =
              sz.outW * sz.outH * p.BytesPerPixel + (lengthCase == 2 ? 10 : 0);
          Bytes work(CcdWorkSize(p));
          ExpectSame(
              frameLength,
              [&](uint8_t* f, uint32_t* r) {
                return ConvertInterlacedCcd(p, raw.data(), uint32_t(raw.size()), work.data(),
                                            work.size(), f, frameLength, r);
              },
              [&](uint8_t* f, uint32_t* r) {
                return testing::ReferenceCcd(p, raw.data(), uint32_t(raw.size()), f, frameLength,
                                             r);
              },
              std::to_string(sz.w) + "x" + std::to_string(sz.h) + " exposure " +
                  std::to_string(exposure) + " raw " + std::to_string(raw.size()) + " bpp " +
                  std::to_string(p.BytesPerPixel) + choice.name());
        }
}

// Short exposures weave both fields; long ones read two lines of the second field.
TEST(InterlacedCcd, ExposureChoosesTheFieldsRead) {
  // This is the natural raw length for 739 wide, 424926 bytes.
  const uint32_t w = 739, h = 573, n = w * 575 + 1;
  Bytes raw(n, 50);
  // From byte n / 2 = 212463 onward every sample is 200, the rest 50, so each output pixel shows
  // which half it came from.
  std::fill(raw.begin() + n / 2, raw.end(), 200);  // the second field
  for (int32_t exposure : {5, 500}) {
    CcdParams p;
    p.Width = w, p.Height = h, p.Exposure = exposure;
    // 739 x 573 is expected to come out as 740 x 576 with 3-byte pixels.
    Bytes work(CcdWorkSize(p)), frame(740 * 576 * 3);
    uint32_t returned = 0;
    ASSERT_EQ(ConvertInterlacedCcd(p, raw.data(), n, work.data(), work.size(), frame.data(),
                                   uint32_t(frame.size()), &returned),
              STATUS_SUCCESS);
    // Two adjacent rows in the middle of the picture, away from the border.
    const uint8_t* upperRow = &frame[(300 * 740 + 370) * 3];
    const uint8_t* lowerRow = &frame[(301 * 740 + 370) * 3];
    // With exposure 5 adjacent rows come from different fields, so one must be 50 and the other
    // 200, in either order.
    if (exposure == 5) {
      EXPECT_NE(upperRow[0], lowerRow[0]);
      EXPECT_TRUE((upperRow[0] == 50 && lowerRow[0] == 200) ||
                  (upperRow[0] == 200 && lowerRow[0] == 50));
    } else {
      // With exposure 500 both rows come from the second half, 200.
      EXPECT_EQ(upperRow[0], 200);
      EXPECT_EQ(lowerRow[0], 200);
    }
  }
}

// A frame buffer shorter than the bordered picture still gets the part of the border it holds,
// and nothing is written past its end.
TEST(InterlacedCcd, ShortFrameBufferKeepsTheBorderItHolds) {
  const struct {
    uint32_t w, h, pictureW, pictureH;  // (W - d) x H'
  } sizes[] = {
      {493, 285, 492, 287}, {739, 285, 740, 288}, {493, 573, 492, 574}, {739, 573, 740, 575}};
  for (auto sz : sizes)
    for (uint32_t c : {3u, 4u}) {
      CcdParams p;
      p.Width = sz.w, p.Height = sz.h, p.BytesPerPixel = c;
      // For example, 492 pixels at 3 bytes give 1476 bytes per row.
      const uint32_t rowBytes = sz.pictureW * c;
      // Five and a half rows short: the cut falls inside a row.
      const uint32_t m = rowBytes * sz.pictureH - rowBytes * 11 / 2;
      const Bytes raw(sz.w * 575, 90);
      // The frame has 64 bytes beyond the length passed, set to 0xAB. Any write past m shows
      // there.
      Bytes work(CcdWorkSize(p)), frame(m + 64, 0xAB);
      uint32_t returned = 0;
      ASSERT_EQ(ConvertInterlacedCcd(p, raw.data(), uint32_t(raw.size()), work.data(), work.size(),
                                     frame.data(), m, &returned),
                STATUS_SUCCESS);
      const std::string what =
          std::to_string(sz.w) + "x" + std::to_string(sz.h) + " bpp " + std::to_string(c);
      // Every byte from m on must still be 0xAB.
      for (uint32_t i = m; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0xAB) << what << " byte " << i;
      for (uint32_t r = 0; r < sz.pictureH; ++r)
        for (uint32_t x = 0; x < sz.pictureW; ++x) {
          // The border is two pixels wide on every side.
          const bool onBorder = r < 2 || r + 2 >= sz.pictureH || x < 2 || x + 2 >= sz.pictureW;
          const size_t at = size_t{r} * rowBytes + size_t{x} * c;
          // Interior pixels and pixels starting at or beyond m are not checked.
          if (!onBorder || at >= m) continue;
          // Only the first three bytes of a pixel must be zero. The walk stops at m, so a pixel
          // cut by the end is checked only up to it.
          for (uint32_t j = 0; j < 3 && at + j < m; ++j)
            ASSERT_EQ(frame[at + j], 0) << what << " row " << r << " pixel " << x;
        }
    }
}

// ---- Analogue ----------------------------------------------------------------------------------

constexpr uint8_t kMarker[4] = {0x00, 0x80, 0x47, 0x02};

Bytes Field(std::mt19937& rng, uint32_t length, bool upper) {
  Bytes f = Random(rng, length);
  // An upper field is recognised by the four marker bytes at its start, so they are written over
  // the random bytes.
  if (upper && length >= 4) memcpy(f.data(), kMarker, 4);
  // A lower field that happens to start with the marker gets its first byte changed to 1, so it is
  // not taken for an upper field.
  if (!upper && length >= 4 && memcmp(f.data(), kMarker, 4) == 0) f[0] = 1;
  return f;
}

// The driver's buffers for the analogue converters, the quad picture bounded small enough that
// the lower quadrants of the tallest picture run past it.
struct AnalogueRig {
  // The distinct fills 0x5A and 0xA5 make stale bytes in either buffer recognisable in the output.
  Bytes work = Bytes(4 << 20, 0x5A);
  Bytes fields = Bytes(AnalogueFieldsSize(), 0xA5);
  // Buffers are built from the rig's vectors on each call. Those vectors outlive the calls, so
  // whatever the converter keeps between fields survives from one call to the next.
  AnalogueBuffers buffers() { return {work.data(), work.size(), fields.data(), fields.size()}; }
};

enum class Slot { kYuv, kRgb, kWideGrey };

// A random run of fields through the fast converter and the reference side by side.
void ExpectSameSequence(Slot slot, uint32_t w, uint32_t h, uint32_t bpp, Kernels kernels,
                        uint32_t seed) {
  // The kernel choice is held for the whole run of ten fields.
  const KernelChoice choice(kernels);
  std::mt19937 rng(seed);
  AnalogueRig rig;
  // The reference is given the same work size as the fast converter, so both bound the quad
  // picture alike.
  testing::ReferenceAnalogue ref(rig.work.size());
  const uint32_t m = w * h * bpp;
  // Both frame-complete flags start at the same value, so the comparison also catches one side
  // setting it and the other not.
  uint32_t completeA = 7, completeB = 7;
  for (int i = 0; i < 10; ++i) {
    AnalogueParams p;
    p.Width = w, p.Height = h, p.BytesPerPixel = bpp;
    // One field in five comes without valid video.
    p.VideoValid = rng() % 5 != 0;
    p.InputIndex = rng() % 4;
    // One field in four asks to drop a frame.
    p.DropCount = rng() % 4 == 0 ? 1 : 0;
    // Every third field keeps brightness at zero.
    p.Brightness = i % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 101) - 50;
    p.DecoderBridge = rng() % 2 ? kDecoderBridgeKeepComposing : 0;
    p.BaselineOnly = choice.baseline();
    // The first two lengths are 720-pixel, 2-byte fields of 288 and 240 lines (414720 and 345600
    // bytes). The others are a different size, a partial length of 100 lines of 1440 bytes plus 7,
    // a length shorter than the marker, and an oversize one.
    const uint32_t lengths[] = {414720, 345600, 342720, 1440 * 100 + 7, 3, 500000};
    // Even fields are marked upper three times in four and odd ones only once in four. Runs
    // therefore mix orderly alternation with repeated or missing fields.
    const Bytes raw = Field(rng, lengths[rng() % 6], i % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0);
    const std::string what = std::to_string(w) + "x" + std::to_string(h) + " field " +
                             std::to_string(i) + " of " + std::to_string(raw.size()) + " bytes" +
                             choice.name();
    auto fast = [&](uint8_t* f, uint32_t* r) {
      const uint32_t n = uint32_t(raw.size());
      switch (slot) {
        case Slot::kYuv:
          return ConvertAnalogueYuv(p, rig.buffers(), raw.data(), n, f, m, &completeA, r);
        case Slot::kRgb:
          return ConvertAnalogueRgb(p, rig.buffers(), raw.data(), n, f, m, r);
        default:
          return ConvertAnalogueWideGrey(p, rig.buffers(), raw.data(), n, f, m, r);
      }
    };
    auto reference = [&](uint8_t* f, uint32_t* r) {
      const uint32_t n = uint32_t(raw.size());
      switch (slot) {
        case Slot::kYuv:
          return ref.Yuv(p, raw.data(), n, f, m, &completeB, r);
        case Slot::kRgb:
          return ref.Rgb(p, raw.data(), n, f, m, r);
        default:
          return ref.WideGrey(p, raw.data(), n, f, m, r);
      }
    };
    // Each side runs once per field, unlike ExpectSame's double run, because a second run would
    // feed the same field to the kept state again.
    const Outcome a = RunOn(m, 0xC3, fast);
    const Outcome b = RunOn(m, 0xC3, reference);
    ASSERT_EQ(a.status, b.status) << what;
    // The completion flags must agree even when the field is refused.
    ASSERT_EQ(completeA, completeB) << what;
    // After a refusal the sequence continues, so a refusal that leaves the kept state different
    // still shows in later fields.
    if (a.status != STATUS_SUCCESS) continue;
    ASSERT_EQ(a.returned, b.returned) << what;
    ExpectSameBytes(a.frame, b.frame, what);
  }
}

TEST(Analogue, MatchesReferenceOnRandomFieldSequences) {
  const struct {
    Slot slot;
    uint32_t w, h, bpp;
    Kernels kernels = Kernels::kWidest;
  } cases[] = {
      {Slot::kYuv, 720, 576, 2},
      {Slot::kYuv, 720, 480, 2},
      {Slot::kYuv, 720, 625, 2},
      {Slot::kYuv, 720, 288, 2},
      {Slot::kYuv, 720, 240, 2},
      {Slot::kYuv, 352, 288, 2},
      {Slot::kYuv, 352, 240, 2},
      {Slot::kYuv, 1440, 1152, 2},
      {Slot::kYuv, 1440, 960, 2},
      {Slot::kYuv, 640, 480, 2},
      {Slot::kRgb, 720, 576, 3},
      {Slot::kRgb, 720, 480, 3},
      {Slot::kRgb, 720, 288, 3},
      {Slot::kRgb, 720, 240, 3},
      {Slot::kRgb, 352, 288, 3},
      {Slot::kRgb, 352, 240, 3},
      {Slot::kRgb, 720, 625, 3},
      {Slot::kRgb, 720, 576, 3, Kernels::kAvx2},
      {Slot::kRgb, 720, 576, 3, Kernels::kBaseline},
      {Slot::kWideGrey, 1440, 1152, 3},
      {Slot::kWideGrey, 1428, 960, 3},
      {Slot::kWideGrey, 1440, 962, 3},
      {Slot::kWideGrey, 720, 576, 3},
      {Slot::kWideGrey, 1440, 1152, 3, Kernels::kAvx2},
      {Slot::kWideGrey, 1440, 1152, 3, Kernels::kBaseline},
  };
  // Each case gets its own seed, so the field runs differ from case to case yet repeat from run to
  // run.
  uint32_t seed = 1;
  for (const auto& c : cases) ExpectSameSequence(c.slot, c.w, c.h, c.bpp, c.kernels, seed++);
}

struct FieldPair {
  Bytes upper, lower;
};

FieldPair Fields(uint32_t length, uint8_t upperValue, uint8_t lowerValue) {
  // Each field is a flat fill, so every output byte tells which field it came from.
  FieldPair f{Bytes(length, upperValue), Bytes(length, lowerValue)};
  memcpy(f.upper.data(), kMarker, 4);
  for (size_t i = 0; i < length; i += 1440) f.upper[i + 8] = f.lower[i + 8] = uint8_t(i / 1440);
  return f;
}

TEST(Analogue, WeaveTakesTheUpperFieldFirstAndShowsBlueWithoutSignal) {
  AnalogueRig rig;
  AnalogueParams p;
  p.Width = 720, p.Height = 576;
  // 414720 bytes is 288 lines of 1440, that is, 720 two-byte pixels each.
  const FieldPair f = Fields(414720, 0x40, 0x90);
  Bytes frame(720 * 576 * 2);
  uint32_t complete = 0, returned = 0;
  // An upper field alone is refused, because the frame waits for its lower field.
  EXPECT_EQ(ConvertAnalogueYuv(p, rig.buffers(), f.upper.data(), 414720, frame.data(),
                               uint32_t(frame.size()), &complete, &returned),
            STATUS_CANCELLED);
  ASSERT_EQ(ConvertAnalogueYuv(p, rig.buffers(), f.lower.data(), 414720, frame.data(),
                               uint32_t(frame.size()), &complete, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(0, memcmp(&frame[0], f.upper.data(), 1440)) << "line 0 is upper line 0";
  EXPECT_EQ(0, memcmp(&frame[1440], f.lower.data(), 1440)) << "line 1 is lower line 0";
  EXPECT_EQ(0, memcmp(&frame[2880 * 5 + 1440], &f.lower[1440 * 5], 1440));

  // Without valid video the same lower field now gives the no-signal picture.
  p.VideoValid = false;
  ASSERT_EQ(ConvertAnalogueYuv(p, rig.buffers(), f.lower.data(), 414720, frame.data(),
                               uint32_t(frame.size()), &complete, &returned),
            STATUS_SUCCESS);
  // Every 4-byte group of the frame must equal the same four-byte pattern.
  for (size_t i = 0; i < frame.size(); i += 4)
    ASSERT_EQ((std::vector<uint8_t>(&frame[i], &frame[i + 4])),
              (std::vector<uint8_t>{0xD7, 0x23, 0x71, 0x23}));
}

TEST(Analogue, QuadViewChangesOnlyTheCurrentInputsQuadrant) {
  AnalogueRig rig;
  AnalogueParams p;
  // This is a quad picture of 1440 x 1152, made of four quadrants, with 2-byte pixels.
  p.Width = 1440, p.Height = 1152;
  const uint32_t m = 1440 * 1152 * 2;
  Bytes frame(m), before;
  uint32_t complete = 0, returned = 0;
  // Each show feeds the marked field and then the lower one. Only the lower call's status is
  // returned, since the upper one alone is refused.
  auto show = [&](const FieldPair& f) {
    ConvertAnalogueYuv(p, rig.buffers(), f.upper.data(), 414720, frame.data(), m, &complete,
                       &returned);
    return ConvertAnalogueYuv(p, rig.buffers(), f.lower.data(), 414720, frame.data(), m, &complete,
                              &returned);
  };
  // Each input shows once with its own fill values, so each quadrant ends up different.
  for (uint32_t input = 0; input < 4; ++input) {
    p.InputIndex = input;
    ASSERT_EQ(show(Fields(414720, uint8_t(0x20 + input), uint8_t(0x60 + input))), STATUS_SUCCESS);
  }
  before = frame;
  p.InputIndex = 3;
  // Input 3 is shown again with new values.
  ASSERT_EQ(show(Fields(414720, 0xE0, 0xF0)), STATUS_SUCCESS);
  const uint32_t top = 579;  // the lower quadrants start h + 4 rows down
  for (uint32_t y = 0; y < 1152; ++y)
    for (uint32_t half = 0; half < 2; ++half) {
      // Sample 100 of each row's left half is at byte 100, and of its right half at byte 1540.
      const size_t at = y * 2880 + half * 1440 + 100;
      // Input 3 is the lower-right quadrant, and only it may change.
      const bool current = y >= top && half == 1;
      if (current) {
        ASSERT_NE(frame[at], before[at]) << "row " << y;
      } else {
        ASSERT_EQ(frame[at], before[at]) << "row " << y << " half " << half;
      }
    }
  // With DropCount set, the pair is refused.
  p.DropCount = 1;
  EXPECT_EQ(show(Fields(414720, 1, 2)), STATUS_CANCELLED) << "the input is still settling";
  // The completion flag keeps the value the previous pair left.
  EXPECT_EQ(complete, 1u);
}

TEST(Analogue, RgbFromUyvy) {
  const struct {
    uint8_t u, y0, v, y1;
    uint8_t b, g, r;
  } cases[] = {
      {128, 100, 128, 100, 100, 100, 100},  // grey stays grey
      {255, 100, 128, 100, 255, 57, 100},   // blue 100 + 224 clamps
  };
  for (const auto& c : cases) {
    AnalogueRig rig;
    AnalogueParams p;
    p.Width = 720, p.Height = 288, p.BytesPerPixel = 3;
    // The field holds 720 x 288 pixels as repeating U, Y0, V, Y1 groups.
    Bytes field(414720);
    for (size_t i = 0; i < field.size(); i += 4)
      field[i] = c.u, field[i + 1] = c.y0, field[i + 2] = c.v, field[i + 3] = c.y1;
    Bytes frame(720 * 288 * 3);
    uint32_t returned = 0;
    ASSERT_EQ(ConvertAnalogueRgb(p, rig.buffers(), field.data(), 414720, frame.data(),
                                 uint32_t(frame.size()), &returned),
              STATUS_SUCCESS);
    // The output pixel's bytes are blue, green, red in that order.
    EXPECT_EQ(frame[0], c.b);
    EXPECT_EQ(frame[1], c.g);
    EXPECT_EQ(frame[2], c.r);
  }
}

TEST(Analogue, WideGreyTopRowAveragesWithWhiteAndTheOverrideKeepsComposing) {
  AnalogueRig rig;
  AnalogueParams p;
  p.Width = 1440, p.Height = 1152, p.BytesPerPixel = 3;
  // Video is marked invalid, yet the bridge setting below keeps the composed picture coming.
  p.VideoValid = false;
  p.DecoderBridge = kDecoderBridgeKeepComposing;
  const FieldPair f = Fields(414720, 100, 40);
  const uint32_t m = 1440 * 1152 * 3;
  Bytes frame(m);
  uint32_t returned = 0;
  ConvertAnalogueWideGrey(p, rig.buffers(), f.upper.data(), 414720, frame.data(), m, &returned);
  ASSERT_EQ(
      ConvertAnalogueWideGrey(p, rig.buffers(), f.lower.data(), 414720, frame.data(), m, &returned),
      STATUS_SUCCESS);
  // This points at the frame's last row, which the expectations below treat as the picture's top,
  // with earlier rows lower down.
  const uint8_t* top = &frame[m - 1440 * 3];
  // (255 + 100) / 2 is 177.
  EXPECT_EQ(top[3 * 200], (255 + 100) / 2);
  EXPECT_EQ(top[-1440 * 3 + 3 * 200], 100) << "then the upper line";
  // (100 + 40) / 2 is 70.
  EXPECT_EQ(top[-2 * 1440 * 3 + 3 * 200], (100 + 40) / 2);
  EXPECT_EQ(top[-3 * 1440 * 3 + 3 * 200], 40);

  // With the bridge cleared and video still invalid, the no-signal fill replaces the picture, and
  // its first pixel starts with 0xC5, 0.
  p.DecoderBridge = 0;
  ASSERT_EQ(
      ConvertAnalogueWideGrey(p, rig.buffers(), f.lower.data(), 414720, frame.data(), m, &returned),
      STATUS_SUCCESS);
  EXPECT_EQ(top[0], 0xC5);
  EXPECT_EQ(top[1], 0);
}

}  // namespace
}  // namespace vidrel

namespace vidrel {
namespace {

// Every converter on sizes and raw lengths it was not made for, with buffers of exactly the
// lengths it is handed: whatever it answers, it reads and writes only inside them (the sanitizer
// build runs this).
TEST(AllConverters, StayInsideTheirBuffersAtAnySize) {
  std::mt19937 rng(3);
  // One rig serves every size, so state one size leaves behind is carried into the next.
  AnalogueRig rig;  // what one size leaves kept must not trouble the next
  const uint32_t sizes[][2] = {{1, 1},   {2, 7},    {7, 2},    {9, 9},    {33, 5},
                               {256, 3}, {320, 13}, {512, 1},  {640, 7},  {720, 2},
                               {739, 5}, {493, 9},  {1440, 6}, {1428, 5}, {352, 3}};
  for (const auto& sz : sizes) {
    const uint32_t w = sz[0], h = sz[1];
    // The raw lengths range from 1 byte up to past four bytes per pixel, plus one full 720-wide
    // field of 414720 bytes.
    for (uint32_t rawLength : {1u, 5u, w * h / 2 + 1, w * h, w * h * 4 + 3, 414720u}) {
      // The frame lengths cover 2-byte pixels, 3-byte pixels, and 3-byte pixels with 5 spare
      // bytes.
      for (uint32_t frameLength : {w * h * 2, w * h * 3, w * h * 3 + 5}) {
        const Bytes raw = Random(rng, rawLength);
        Bytes frame(frameLength), work(1 << 20);
        uint32_t returned = 0, complete = 0;
        uint16_t drop = 0;

        // Every converter writes into the same exactly sized frame. Statuses are ignored, since
        // only where each one reads and writes is under test.
        GreyParams grey = GreyOf(w, h, 80, 2, 0, 0);
        Bytes greyWork(GreyWorkSize(grey));
        ConvertGreyBayer(grey, raw.data(), rawLength, greyWork.data(), greyWork.size(),
                         frame.data(), frameLength, &returned);

        SubsampledParams sub = SubOf(w, h, true);
        sub.Sharpness = 80, sub.Sharpen = SharpnessCoefficients(80);
        // The pan is drawn from -1000 to 999, so it falls both before and past the row.
        sub.Zoom = 1, sub.PanOffset = static_cast<int32_t>(rng() % 2000) - 1000;
        Bytes subWork(SubsampledWorkSize(sub));
        ConvertSubsampled(sub, raw.data(), rawLength, subWork.data(), subWork.size(), frame.data(),
                          frameLength, &drop, &returned);

        // A short and a long exposure take both field-reading paths.
        for (int32_t exposure : {0, 100}) {
          CcdParams ccd;
          ccd.Width = w, ccd.Height = h, ccd.Exposure = exposure;
          Bytes ccdWork(CcdWorkSize(ccd));
          ConvertInterlacedCcd(ccd, raw.data(), rawLength, ccdWork.data(), ccdWork.size(),
                               frame.data(), frameLength, &returned);
        }

        AnalogueParams a;
        a.Width = w, a.Height = h, a.InputIndex = rng() % 4;
        for (uint32_t bpp : {2u, 3u}) {
          a.BytesPerPixel = bpp;
          Bytes upper = raw;
          // A copy marked as an upper field lets each raw frame exercise both the upper and the
          // lower handling.
          if (upper.size() >= 4) memcpy(upper.data(), kMarker, 4);
          // Each analogue converter sees the marked copy and then the unmarked raw frame, in that
          // order.
          for (const Bytes* field : {static_cast<const Bytes*>(&upper), &raw}) {
            const uint32_t n = static_cast<uint32_t>(field->size());
            ConvertAnalogueYuv(a, rig.buffers(), field->data(), n, frame.data(), frameLength,
                               &complete, &returned);
            ConvertAnalogueRgb(a, rig.buffers(), field->data(), n, frame.data(), frameLength,
                               &returned);
            ConvertAnalogueWideGrey(a, rig.buffers(), field->data(), n, frame.data(), frameLength,
                                    &returned);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vidrel
