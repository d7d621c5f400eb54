// Data intersection and format check against detected models. Caller buffers are heap blocks of
// exactly the size under test, so the sanitizer build catches any read or write outside them.
#include "driver/formats/negotiation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/core/driver.h"
#include "driver/formats/catalogue.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;
using testing_support::VideoFormat;

// Sentinel stored in FrameRateBase before each test, so a test can tell whether the intersection
// wrote a base; no case expects 77.
constexpr ULONG kUnchangedBase = 77;

// Each Detected builds a fresh Rig, loads the simulated camera profile for the model number and
// starts the device, which builds the data ranges from that profile. The sentinel is written after
// start, so it replaces whatever base start left behind.
struct Detected {
  explicit Detected(int model) {
    simcam::ApplyProfile(rig.camera, model);
    EXPECT_EQ(rig.device.start(), STATUS_SUCCESS);
    rig.ctx()->FrameRateBase = kUnchangedBase;
  }
  // The range at `position` of the capture pin's list, as the client reads it.
  KS_DATARANGE_VIDEO Range(size_t position) {
    // These are pin 0's ranges as byte blocks, and each copy takes sizeof(r) bytes. A position
    // past the end fails the test and yields an all-zero range.
    const auto ranges = rig.device.dataRanges(0);
    KS_DATARANGE_VIDEO r{};
    EXPECT_LT(position, ranges.size());
    if (position < ranges.size()) memcpy(&r, ranges[position].data(), sizeof(r));
    return r;
  }
  Rig rig;
};

// status and actual hold the call's return value and ActualBytesTransferred; out is the caller's
// output block.
struct Answer {
  NTSTATUS status;
  ULONG actual;
  std::vector<uint8_t> out;

  // Only meaningful when out holds a whole KS_DATAFORMAT_VIDEOINFOHEADER; tests read it only after
  // a success with a buffer of at least 152 bytes.
  const KS_DATAFORMAT_VIDEOINFOHEADER& Format() const {
    return *reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(out.data());
  }
};

// Calls the intersection with the range in a block of exactly `rangeBytes` bytes and an output
// block of exactly `outSize` bytes (none when 0).
Answer Intersect(CamDeviceContext* ctx, const void* range, size_t rangeBytes, ULONG outSize,
                 ULONG stream = 0) {
  // The range is copied into a vector of exactly rangeBytes, so a shrunken FormatSize is backed by
  // a block that really is that short.
  std::vector<uint8_t> in(static_cast<const uint8_t*>(range),
                          static_cast<const uint8_t*>(range) + rangeBytes);
  // The output is pre-filled with 0xAB so tests can see which bytes the driver wrote.
  Answer a{STATUS_SUCCESS, 0, std::vector<uint8_t>(outSize, 0xAB)};
  STREAM_DATA_INTERSECT_INFO info{};
  info.StreamNumber = stream;
  info.DataRange = reinterpret_cast<KSDATARANGE*>(in.data());
  // An outSize of 0 passes a null buffer, which the buffer-size test shows is answered as a size
  // query.
  info.DataFormatBuffer = outSize != 0 ? a.out.data() : nullptr;
  info.SizeOfDataFormatBuffer = outSize;
  HW_STREAM_REQUEST_BLOCK srb{};
  srb.Command = SRB_GET_DATA_INTERSECTION;
  srb.CommandData.IntersectInfo = &info;
  // Cleared so that the reported count comes only from this call.
  srb.ActualBytesTransferred = 0;
  a.status = IntersectDataRange(ctx, &srb);
  a.actual = srb.ActualBytesTransferred;
  return a;
}

Answer Intersect(CamDeviceContext* ctx, const KS_DATARANGE_VIDEO& range, ULONG outSize = 152) {
  return Intersect(ctx, &range, sizeof(range), outSize);
}

// Intersects each model's own range at a list position and checks the FrameRateBase the driver
// records. Per the case notes, a repeated format takes the base of its first occurrence.
TEST(IntersectDataRange, FirstMatchGivesTheFrameRateBaseOfItsGroup) {
  struct Case {
    int model;
    size_t position;  // of the caller's range in the model's list
    ULONG base;
  };
  const Case cases[] = {
      {1, 7, 1},                 // RGB24 720 x 576 shares the entries of UYVY 720 x 576
      {1, 13, 1},                // its repeat answers as position 7
      {1, 6, 1},                 // the UYVY repeat answers as position 0
      {1, 3, 7},    {1, 10, 7},  // UYVY and RGB24 720 x 480: k = 3
      {14, 13, 25},              // MJPG 1600 x 1200 pairs with UYVY 1500 x 1124
      {14, 14, 1},               // MJPG 800 x 600 repeated at the end answers as position 7
      {14, 6, 25},  {4, 1, 4},  {24, 5, 1}, {24, 4, 25}, {27, 6, 1}, {26, 2, 5}, {20, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " position " << c.position);
    Detected d(c.model);
    const KS_DATARANGE_VIDEO range = d.Range(c.position);
    const Answer a = Intersect(d.rig.ctx(), range);
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    // A success reports 152 bytes written.
    EXPECT_EQ(a.actual, 152u);
    EXPECT_EQ(d.rig.ctx()->FrameRateBase, c.base);

    // The answer is the caller's range cut to a video-info format.
    const KS_DATAFORMAT_VIDEOINFOHEADER& f = a.Format();
    EXPECT_EQ(f.DataFormat.FormatSize, 152u);
    // The 48 bytes cover the three consecutive 16-byte GUIDs from MajorFormat through Specifier.
    EXPECT_EQ(memcmp(&f.DataFormat.MajorFormat, &range.DataRange.MajorFormat, 48), 0);
    // The video-info header comes back unchanged because the caller's range already lies inside
    // the model's list.
    EXPECT_EQ(memcmp(&f.VideoInfoHeader, &range.VideoInfoHeader, sizeof(KS_VIDEOINFOHEADER)), 0);
  }
}

// Intervals inside the range, both bounds included, keep the caller's dwBitRate. An interval
// outside it is moved to the nearer bound, and the bit rate is replaced with the rate for that
// bound.
TEST(IntersectDataRange, AverageTimePerFrameIsClampedWithTheBitRate) {
  struct Case {
    LONGLONG interval;
    LONGLONG expectedInterval;
    DWORD expectedBitRate;
  };
  // A distinctive caller rate shows whether the driver kept dwBitRate or overwrote it.
  constexpr DWORD kCallerRate = 12345;
  const Case cases[] = {
      {10000000, 10000000, kCallerRate},        // one second: inside the range
      {80000, 80000, kCallerRate},              // the minimum itself
      {10000000000, 10000000000, kCallerRate},  // the maximum itself
      {10000, 80000, 921600000},                // too fast: minimum, fastest bit rate
      {20000000000, 10000000000, 7040},         // too slow: maximum, slowest bit rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval);
    Detected d(2);
    // For 640 × 480 at 24 bits one frame is 921,600 bytes.
    KS_DATARANGE_VIDEO range = d.Range(1);  // row 29, RGB24 640 x 480
    range.VideoInfoHeader.AvgTimePerFrame = c.interval;
    range.VideoInfoHeader.dwBitRate = kCallerRate;
    const Answer a = Intersect(d.rig.ctx(), range);
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.Format().VideoInfoHeader.AvgTimePerFrame, c.expectedInterval);
    EXPECT_EQ(a.Format().VideoInfoHeader.dwBitRate, c.expectedBitRate);
  }
}

// The negative height is returned as given. biSizeImage and SampleSize are recomputed from its
// magnitude, 640 × 480 × 24 / 8 = 921,600, replacing the caller's 7 and 9.
TEST(IntersectDataRange, BottomUpRequestGetsAPositiveImageSize) {
  Detected d(2);
  KS_DATARANGE_VIDEO range = d.Range(1);
  range.VideoInfoHeader.bmiHeader.biHeight = -480;
  range.VideoInfoHeader.bmiHeader.biSizeImage = 7;  // the caller's sizes are not trusted
  range.DataRange.SampleSize = 9;
  const Answer a = Intersect(d.rig.ctx(), range);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  const KS_DATAFORMAT_VIDEOINFOHEADER& f = a.Format();
  EXPECT_EQ(f.VideoInfoHeader.bmiHeader.biHeight, -480);
  EXPECT_EQ(f.VideoInfoHeader.bmiHeader.biSizeImage, 921600u);
  EXPECT_EQ(f.DataFormat.SampleSize, 921600u);
}

// A null buffer of size 0 gets STATUS_BUFFER_OVERFLOW with the needed 152 reported. A buffer that
// is too small gets STATUS_BUFFER_TOO_SMALL with 0 reported. Any buffer of 152 or more gets the
// 152-byte format.
TEST(IntersectDataRange, OutputBufferSizeProtocol) {
  struct Case {
    ULONG size;
    NTSTATUS status;
    ULONG actual;
  };
  const Case cases[] = {
      {0, STATUS_BUFFER_OVERFLOW, 152},
      {151, STATUS_BUFFER_TOO_SMALL, 0},
      {152, STATUS_SUCCESS, 152},
      {400, STATUS_SUCCESS, 152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer of " << c.size);
    Detected d(20);
    const Answer a = Intersect(d.rig.ctx(), d.Range(0), c.size);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.actual, c.actual);
    // Only a successful intersection records a base, 1 for model 20's single range; the failures
    // leave the sentinel.
    EXPECT_EQ(d.rig.ctx()->FrameRateBase, c.status == STATUS_SUCCESS ? 1u : kUnchangedBase);
    // Bytes past the reported count must still be 0xAB. For size 0 the vector is empty and the
    // loop does nothing; for 151 every byte is checked.
    for (size_t i = c.actual; i < a.out.size(); ++i) ASSERT_EQ(a.out[i], 0xAB) << "byte " << i;
  }
}

// Each case alters model 20's only range; where FormatSize shrinks, the block given is exactly
// that size. A range that merely does not match gives STATUS_NOT_FOUND. A biSize that does not fit
// the range, or is too small to reach biSizeImage, gives STATUS_INVALID_PARAMETER.
TEST(IntersectDataRange, MalformedOrForeignRangesAreRefusedWithoutSideEffects) {
  struct Case {
    const char* what;
    std::function<void(KS_DATARANGE_VIDEO&)> change;
    size_t rangeBytes;  // bytes the caller's block holds
    NTSTATUS status;
  };
  auto none = [](KS_DATARANGE_VIDEO&) {};
  const Case cases[] = {
      {"short range", [](KS_DATARANGE_VIDEO& r) { r.DataRange.FormatSize = 64; }, 64,
       STATUS_NOT_FOUND},
      {"range one byte short", [](KS_DATARANGE_VIDEO& r) { r.DataRange.FormatSize = 295; }, 295,
       STATUS_NOT_FOUND},
      {"wrong specifier",
       [](KS_DATARANGE_VIDEO& r) { r.DataRange.Specifier = KSDATAFORMAT_TYPE_WILDCARD; }, 296,
       STATUS_NOT_FOUND},
      {"wrong subtype",
       [](KS_DATARANGE_VIDEO& r) { r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_UYVY; }, 296,
       STATUS_NOT_FOUND},
      {"other width", [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biWidth = 1288; },
       296, STATUS_NOT_FOUND},
      {"other bit count",
       [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biBitCount = 32; }, 296,
       STATUS_NOT_FOUND},
      {"variable-size samples", [](KS_DATARANGE_VIDEO& r) { r.bFixedSizeSamples = 0; }, 296,
       STATUS_NOT_FOUND},
      {"other config caps", [](KS_DATARANGE_VIDEO& r) { r.ConfigCaps.CropAlignX = 2; }, 296,
       STATUS_NOT_FOUND},
      {"bitmap header past the range",
       [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biSize = 41; }, 296,
       STATUS_INVALID_PARAMETER},
      {"bitmap header size that overflows",
       [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biSize = 0xFFFFFFD0; }, 296,
       STATUS_INVALID_PARAMETER},
      {"largest bitmap header size",
       [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biSize = 0xFFFFFFFF; }, 296,
       STATUS_INVALID_PARAMETER},
      {"bitmap header too short to hold the image size",
       [](KS_DATARANGE_VIDEO& r) { r.VideoInfoHeader.bmiHeader.biSize = 0; }, 296,
       STATUS_INVALID_PARAMETER},
      {"the caller's own defaults still match",
       [](KS_DATARANGE_VIDEO& r) {
         // None of these four fields decides the match: the range differs from the driver's in
         // each of them yet is still accepted.
         r.DataRange.Flags = 1;
         r.DataRange.SampleSize = 1;
         r.VideoInfoHeader.AvgTimePerFrame = 400000;
         r.VideoInfoHeader.bmiHeader.biXPelsPerMeter = 0;
       },
       296, STATUS_SUCCESS},
      {"no change", none, 296, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detected d(20);  // one format: RGB24 1280 x 1024
    KS_DATARANGE_VIDEO range = d.Range(0);
    c.change(range);
    // The range block holds exactly rangeBytes, and the output block is always 152 bytes.
    const Answer a = Intersect(d.rig.ctx(), &range, c.rangeBytes, 152);
    EXPECT_EQ(a.status, c.status);
    // On a refusal, both the sentinel base and the whole 0xAB output must survive.
    if (c.status != STATUS_SUCCESS) {
      EXPECT_EQ(d.rig.ctx()->FrameRateBase, kUnchangedBase);
      for (uint8_t byte : a.out) ASSERT_EQ(byte, 0xAB);
    }
  }
}

TEST(IntersectDataRange, RefusesBadRequestParameters) {
  Detected d(20);
  const KS_DATARANGE_VIDEO range = d.Range(0);
  // Stream 2 is refused. Stream 1 takes the same range and, because it succeeds, writes
  // FrameRateBase.
  EXPECT_EQ(Intersect(d.rig.ctx(), &range, sizeof(range), 152, 2).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Intersect(d.rig.ctx(), &range, sizeof(range), 152, 1).status, STATUS_SUCCESS);

  STREAM_DATA_INTERSECT_INFO info{};
  HW_STREAM_REQUEST_BLOCK srb{};
  // Command stays zero in this block, and the zeroed info's null DataRange must be refused.
  srb.CommandData.IntersectInfo = &info;
  EXPECT_EQ(IntersectDataRange(d.rig.ctx(), &srb), STATUS_INVALID_PARAMETER);  // no range

  std::vector<uint8_t> in(reinterpret_cast<const uint8_t*>(&range),
                          reinterpret_cast<const uint8_t*>(&range) + sizeof(range));
  info.DataRange = reinterpret_cast<KSDATARANGE*>(in.data());
  // A nonzero size with a null buffer is not a size query and is refused.
  info.SizeOfDataFormatBuffer = 152;  // but no buffer
  EXPECT_EQ(IntersectDataRange(d.rig.ctx(), &srb), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(d.rig.ctx()->FrameRateBase, 1u);  // from the stream-1 request above
}

// Goes through the device's own entry points: a null buffer of size 0 asks for the needed size,
// then a full-size buffer receives the format.
TEST(IntersectDataRange, ThroughTheDeviceAsAClientAsksIt) {
  Detected d(14);
  const auto ranges = d.rig.device.dataRanges(0);
  // Model 14 lists 15 ranges; position 13 is the MJPG 1600 × 1200 range, whose base is 25 as in
  // the first test's cases.
  ASSERT_EQ(ranges.size(), 15u);
  uint32_t bytes = 0;
  EXPECT_EQ(d.rig.device.dataIntersection(0, ranges[13].data(), 296, nullptr, 0, &bytes),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(bytes, 152u);
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  EXPECT_EQ(
      d.rig.device.dataIntersection(0, ranges[13].data(), 296, &format, sizeof(format), &bytes),
      STATUS_SUCCESS);
  EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biCompression, kFourCCMJPG);
  EXPECT_EQ(d.rig.ctx()->FrameRateBase, 25u);
}

// A format in a block of exactly `bytes` bytes.
bool Check(const CamDeviceContext* ctx, const KS_DATAFORMAT_VIDEOINFOHEADER& f, size_t bytes,
           ULONG stream = 0) {
  // The block holds exactly `bytes` bytes. A shorter block gets a truncated copy, and a longer one
  // is zero past the struct, so a FormatSize above 152 is backed by real memory.
  std::vector<uint8_t> block(bytes);
  memcpy(block.data(), &f, std::min(bytes, sizeof(f)));
  return CheckVideoFormat(ctx, reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(block.data()),
                          stream);
}

// Model 24 lists only RGB24 sizes. A format fits when its size and subtype are listed and its
// image size is exact. Its sample size may exceed the image but not fall below it, and its header
// must fit inside FormatSize. The interval and the height's sign are not checked.
TEST(CheckVideoFormat, AcceptsOnlyFormatsOfThePinsList) {
  struct Case {
    const char* what;
    KS_DATAFORMAT_VIDEOINFOHEADER format;
    std::function<void(KS_DATAFORMAT_VIDEOINFOHEADER&)> change;
    size_t bytes;
    ULONG stream;
    bool fits;
  };
  auto none = [](KS_DATAFORMAT_VIDEOINFOHEADER&) {};
  // Arguments as used here: width, height, bit count, compression code (0 for RGB24) and frame
  // interval.
  const auto vga = VideoFormat(640, 480, 24, 0, 333333);
  const Case cases[] = {
      {"640 x 480 RGB24", vga, none, 152, 0, true},
      {"on the still pin", vga, none, 152, 1, true},
      {"800 x 600 RGB24", VideoFormat(800, 600, 24, 0, 333333), none, 152, 0, true},
      {"bottom-up", VideoFormat(640, -480, 24, 0, 333333), none, 152, 0, true},
      {"any interval", VideoFormat(640, 480, 24, 0, 1), none, 152, 0, true},
      {"larger sample size", vga, [](auto& f) { f.DataFormat.SampleSize += 10; }, 152, 0, true},
      {"size not in the list", VideoFormat(320, 240, 24, 0, 333333), none, 152, 0, false},
      {"subtype not in the list", VideoFormat(640, 480, 16, kFourCCUYVY, 333333), none, 152, 0,
       false},
      {"image size off by one", vga, [](auto& f) { f.VideoInfoHeader.bmiHeader.biSizeImage -= 1; },
       152, 0, false},
      {"sample size below the image", vga, [](auto& f) { f.DataFormat.SampleSize -= 1; }, 152, 0,
       false},
      {"wrong specifier", vga, [](auto& f) { f.DataFormat.Specifier = KSDATAFORMAT_TYPE_WILDCARD; },
       152, 0, false},
      {"format shorter than a video-info format", vga,
       [](auto& f) { f.DataFormat.FormatSize = 151; }, 151, 0, false},
      {"bare data format", vga, [](auto& f) { f.DataFormat.FormatSize = 64; }, 64, 0, false},
      {"bitmap header past the format", vga,
       [](auto& f) { f.VideoInfoHeader.bmiHeader.biSize = 41; }, 152, 0, false},
      {"bitmap header size that overflows", vga,
       [](auto& f) { f.VideoInfoHeader.bmiHeader.biSize = 0xFFFFFFFF; }, 152, 0, false},
      {"longer format holding a longer header", vga,
       [](auto& f) {
         f.DataFormat.FormatSize = 212;
         f.VideoInfoHeader.bmiHeader.biSize = 100;
       },
       212, 0, true},
      {"stream 2", vga, none, 152, 2, false},
  };
  Detected d(24);  // RGB24 640 x 480, 1280 x 960, 1280 x 720, 960 x 720, 800 x 600, 640 x 480
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KS_DATAFORMAT_VIDEOINFOHEADER f = c.format;
    c.change(f);
    EXPECT_EQ(Check(d.rig.ctx(), f, c.bytes, c.stream), c.fits);
  }
  // A null format is refused rather than dereferenced.
  EXPECT_FALSE(CheckVideoFormat(d.rig.ctx(), nullptr, 0));
}

TEST(CheckVideoFormat, RepeatedRowsAreAcceptedAndTheBandwidthSearchStaysInTheTable) {
  Detected d(14);
  // MJPG 800 x 600 is both position 7 and position 14.
  EXPECT_TRUE(Check(d.rig.ctx(), VideoFormat(800, 600, 24, kFourCCMJPG, 666666), 152));

  // Had the repeat been given its own k = 7, its entries would start past the table's end.
  CamDeviceContext* ctx = d.rig.ctx();
  ctx->FrameRateBase = 4 * 7 + 1;
  ASSERT_EQ(ctx->FrameRateTableLength, 29);
  auto format = VideoFormat(800, 600, 24, kFourCCMJPG, 666666);
  ULONG rawLength = 1;
  // The base is 29 and the table holds 29 entries, so CamAllocateBandwidthEx must return
  // STATUS_INVALID_PARAMETER instead of reading entries.
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &rawLength, &format, 0), STATUS_INVALID_PARAMETER);
}

// A format off the list is refused with STATUS_INVALID_PARAMETER when opening the stream. On an
// open stream, proposing or setting it gives STATUS_NO_MATCH. 1280 × 721 is one line off a listed
// size.
TEST(CheckVideoFormat, GuardsOpeningAndSettingTheFormat) {
  Detected d(24);
  auto good = VideoFormat(1280, 720, 24, 0, 333333);
  auto bad = VideoFormat(1280, 721, 24, 0, 333333);
  EXPECT_EQ(d.rig.device.openStream(0, &bad, sizeof(bad)), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(d.rig.device.openStream(0, &good, sizeof(good)), STATUS_SUCCESS);
  EXPECT_EQ(d.rig.device.proposeFormat(0, &bad, sizeof(bad)), STATUS_NO_MATCH);
  EXPECT_EQ(d.rig.device.setFormat(0, &bad, sizeof(bad)), STATUS_NO_MATCH);
  EXPECT_EQ(d.rig.device.proposeFormat(0, &good, sizeof(good)), STATUS_SUCCESS);
}

}  // namespace
