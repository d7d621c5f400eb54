// Video modes on the simulated camera: the written-out windows and configurations, the context
// outputs, rate steps, and that the registers a camera receives tell it the picture size.
#include <functional>
#include <map>
#include <optional>

#include "driver/camera/mode_registers.h"
#include "driver/core/driver.h"
#include "tests/programs/program_support.h"

namespace {

using namespace programs_test;
namespace mr = mode_registers;

// Holds the status ProgramVideoMode returned and the requests the camera logged during that one
// call.
struct Outcome {
  NTSTATUS status;
  std::vector<simcam::Request> log;
};

// Programs a mode at rate step `s` of the model's stride; the log holds only the mode's requests.
Outcome Program(Rig& rig, LONG w, LONG h, USHORT bits, ULONG compression = 0, ULONG s = 0) {
  // Compression and FrameRateIndex are set on the context before the call, so ProgramVideoMode
  // reads them as inputs rather than taking them as arguments.
  CamDeviceContext* ctx = rig.ctx();
  ctx->Compression = compression;
  ctx->FrameRateIndex = 1 + s;  // the first format's entries: S = index - 1
  rig.camera.clearLog();
  // The scope object lives until Program returns, so it spans the whole ProgramVideoMode call and
  // the log read after it.
  usermode::CameraDevice::Scope scope(&rig.device);
  const NTSTATUS status = ProgramVideoMode(ctx, w, h, bits);
  return {status, rig.camera.log()};
}

TEST(VideoMode, Model13At1024x768ReadsTheFullWindowSkipped) {
  // Indexed by the rate step: step 0 expects divider 4 in register 0x0A and step 3 expects 0, so
  // the writes become 0x8004, 0x8002, 0x8001 and 0x8000.
  const uint16_t dividers[] = {4, 2, 1, 0};
  for (ULONG s = 0; s < 4; ++s) {
    Rig rig;
    StartAs(rig, 13);
    // Presets 0x0A with the high bit and low bits 0x3F, so the expected last write shows 0x8000
    // still set and the divider in place of 0x3F.
    rig.camera.device(186)->reg16[0x0A] = 0x8000 | 0x3F;
    const Outcome run = Program(rig, 1024, 768, 24, 0, s);
    EXPECT_EQ(run.status, STATUS_SUCCESS);
    // 1024 x 768 is read from the full 2047 x 1535 window, with 17 written to both 0x22 and 0x23.
    const std::vector<Write> expected = {
        {kReqWriteReg16, 4, 2047},  {kReqWriteReg16, 3, 1535},
        {kReqWriteReg16, 0x22, 17}, {kReqWriteReg16, 0x23, 17},
        {kReqWriteReg16, 0x0A, uint16_t(0x8000 | dividers[s])},
    };
    EXPECT_EQ(Writes(run.log), expected) << "S " << s;
    // FrameOffset comes out equal to the requested width, 1024, not the 2048 window.
    EXPECT_EQ(rig.ctx()->FrameOffset, 1024);
  }
}

TEST(VideoMode, Model13WindowTable) {
  struct Row {
    LONG w, h;
    uint16_t reg4, reg3, skip;
  };
  // Only 1024 x 768 and 800 x 600 use a window twice their size with skip 17; every other row
  // opens a window of width - 1 by height - 1 with skip 0.
  const Row rows[] = {{2048, 1536, 2047, 1535, 0}, {1600, 1200, 1599, 1199, 0},
                      {1280, 1024, 1279, 1023, 0}, {1024, 768, 2047, 1535, 17},
                      {800, 600, 1599, 1199, 17},  {640, 480, 639, 479, 0},
                      {1920, 1080, 1919, 1079, 0}, {1280, 720, 1279, 719, 0}};
  for (const Row& r : rows) {
    Rig rig;
    StartAs(rig, 13);
    Program(rig, r.w, r.h, 24);
    // Checks the simulated sensor's final register state rather than the log; at() makes a
    // register that was never written fail the test instead of reading a default.
    const simcam::BusDevice& d = *rig.camera.device(186);
    EXPECT_EQ(d.reg16.at(4), r.reg4) << r.w;
    EXPECT_EQ(d.reg16.at(3), r.reg3) << r.w;
    EXPECT_EQ(d.reg16.at(0x22), r.skip) << r.w;
    EXPECT_EQ(d.reg16.at(0x23), r.skip) << r.w;
  }
}

TEST(VideoMode, Model15At2584x1454WritesOnlyItsClock) {
  Rig rig;
  StartAs(rig, 15);
  const Outcome run = Program(rig, 2584, 1454, 24, 0, 2);
  // At step 2 this size sends exactly two requests: first one to register 0x11, whose value is not
  // checked, then a write of 4 to 0x12.
  ASSERT_EQ(run.log.size(), 2u);
  EXPECT_EQ(run.log[0].request, kReqWriteReg16);
  EXPECT_EQ(run.log[0].index, 0x11);
  EXPECT_EQ(Writes(run.log)[1], (Write{kReqWriteReg16, 0x12, 4}));
  EXPECT_EQ(rig.ctx()->FrameOffset, 2584);
}

TEST(VideoMode, Model1VideoStandardByHeightAndOutputLevels) {
  struct Case {
    LONG w, h;
    ULONG compression;
    uint16_t standard, a, b;
  };
  // Heights 288, 576 and 1152 select standard 25 and heights 240, 480 and 960 select 89. Only
  // uncompressed 1440 x 1152 lowers the output levels, to 119 and 114.
  const Case cases[] = {
      {720, 288, kFourCCUYVY, 25, 255, 242}, {720, 240, kFourCCUYVY, 89, 255, 242},
      {720, 576, 0, 25, 255, 242},           {720, 480, 0, 89, 255, 242},
      {352, 240, kFourCCUYVY, 89, 255, 242}, {1440, 1152, 0, 25, 119, 114},
      {1440, 960, kFourCCUYVY, 89, 255, 242},
  };
  for (const Case& c : cases) {
    Rig rig;
    StartAs(rig, 1);
    const Outcome run = Program(rig, c.w, c.h, 16, c.compression);
    std::vector<Write> expected = {{kReqWriteReg8, 8, c.standard}};
    // Registers 65 to 85 inclusive, 21 writes, all take level a; 86 takes b and 87 takes a again.
    for (uint16_t r = 65; r <= 85; ++r) expected.push_back({kReqWriteReg8, r, c.a});
    expected.push_back({kReqWriteReg8, 86, c.b});
    expected.push_back({kReqWriteReg8, 87, c.a});
    EXPECT_EQ(Writes(run.log), expected) << c.w << " x " << c.h;
    // Equal sizes mean that the 24 writes (1 + 21 + 2) are the only requests sent, with no reads
    // or bridge requests.
    EXPECT_EQ(run.log.size(), expected.size());
  }
}

TEST(VideoMode, CcdGeometryAndRawFrameLengths) {
  struct Case {
    int model;
    LONG w, h;
    LONG width, height;
    ULONG rawLength;
  };
  // Models 7 and 17 send nothing, yet store a width and height that differ from the request, and
  // RawFrameLength gives a fixed length for each.
  for (const Case& c : {Case{7, 740, 576, 739, 573, 424926}, Case{17, 492, 576, 493, 573, 282900}}) {
    Rig rig;
    StartAs(rig, c.model);
    const Outcome run = Program(rig, c.w, c.h, 24);
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(rig.ctx()->Width, c.width);
    EXPECT_EQ(rig.ctx()->Height, c.height);
    EXPECT_EQ(RawFrameLength(rig.ctx(), c.w, c.h), c.rawLength);
  }
}

TEST(VideoMode, Model20WritesSevenRegistersWithAUyvyVariant) {
  for (const bool uyvy : {false, true}) {
    Rig rig;
    StartAs(rig, 20);
    const Outcome run = Program(rig, 1280, 1024, uyvy ? 16 : 24, uyvy ? kFourCCUYVY : 0);
    // The UYVY variant changes only 0x01 (21 against 19), 0x13 (1920 against 1922) and 0x9B (512
    // against 4608); the other four writes are the same in both.
    const std::vector<Write> expected = {
        {kReqWriteReg16, 0xF0, 0},    {kReqWriteReg16, 0x01, uint16_t(uyvy ? 21 : 19)},
        {kReqWriteReg16, 0x0A, 273},  {kReqWriteReg16, 0xF0, 1},
        {kReqWriteReg16, 0x15, 1},    {kReqWriteReg16, 0x13, uint16_t(uyvy ? 1920 : 1922)},
        {kReqWriteReg16, 0x9B, uint16_t(uyvy ? 512 : 4608)},
    };
    EXPECT_EQ(Writes(run.log), expected) << "UYVY " << uyvy;
    EXPECT_EQ(run.log.size(), 7u);
  }
}

// Models that ignore the rate step send the same requests at every step (model 27 up to its
// rate registers, the last three writes).
TEST(VideoMode, RateIgnoringModelsWriteTheSameForEveryStep) {
  struct Case {
    int model;
    LONG w, h;
    USHORT bits;
    // Number of trailing writes stripped before comparing, since these writes do depend on the
    // step: 3 for model 27 and 0 for the others.
    size_t rateWrites;
  };
  const Case cases[] = {{20, 1280, 1024, 24, 0}, {21, 800, 600, 24, 0}, {22, 1280, 720, 24, 0},
                        {23, 640, 480, 24, 0},   {24, 960, 720, 24, 0}, {27, 1280, 960, 24, 3}};
  for (const Case& c : cases) {
    std::optional<std::vector<Write>> first;
    for (ULONG s = 0; s < 4; ++s) {
      Rig rig;
      StartAs(rig, c.model);
      const Outcome run = Program(rig, c.w, c.h, c.bits, 0, s);
      std::vector<Write> writes = Writes(run.log);
      // Guarantees that resize shrinks the list and never underflows, and that something remains
      // to compare.
      ASSERT_GT(writes.size(), c.rateWrites);
      writes.resize(writes.size() - c.rateWrites);
      // The writes of step 0 become the reference for steps 1 to 3.
      if (!first) first = writes;
      EXPECT_EQ(writes, *first) << "model " << c.model << " S " << s;
    }
  }
}

TEST(VideoMode, Model27RateTable) {
  struct Row {
    LONG w, h;
    // cells[s] are the values written to wide registers 0x3011, 0x380E and 0x380F at rate step s.
    uint8_t cells[4][3];
  };
  const Row rows[] = {
      {640, 480, {{7, 5, 54}, {7, 3, 26}, {7, 2, 16}, {14, 1, 248}}},
      {800, 600, {{7, 6, 84}, {7, 3, 42}, {9, 2, 168}, {14, 2, 112}}},
      {1280, 720, {{7, 4, 58}, {10, 3, 4}, {12, 2, 255}, {14, 2, 235}}},
      {1280, 960, {{7, 4, 120}, {10, 4, 60}, {12, 3, 244}, {14, 3, 216}}},
      {1440, 1080, {{8, 4, 235}, {10, 4, 160}, {12, 4, 80}, {15, 4, 80}}},
      {1920, 1080, {{8, 4, 136}, {9, 4, 80}, {10, 4, 80}, {11, 4, 80}}},
  };
  for (const Row& r : rows) {
    for (ULONG s = 0; s < 4; ++s) {
      Rig rig;
      StartAs(rig, 27);
      // The clock is read after StartAs, so only the waits of the mode programming are counted.
      const int64_t start = rig.clock.now();
      const Outcome run = Program(rig, r.w, r.h, 24, 0, s);
      const auto writes = Writes(run.log);
      ASSERT_GE(writes.size(), 3u);
      // The rate writes are the last three, after the initialization, size and tail writes.
      const std::vector<Write> rate(writes.end() - 3, writes.end());
      const std::vector<Write> expected = {{kReqWriteWideReg8, 0x3011, r.cells[s][0]},
                                           {kReqWriteWideReg8, 0x380E, r.cells[s][1]},
                                           {kReqWriteWideReg8, 0x380F, r.cells[s][2]}};
      EXPECT_EQ(rate, expected) << r.w << " x " << r.h << " S " << s;
      // Initialization (45 writes), a size list of 27 to 38, the tail (18) and the rate (3).
      EXPECT_GE(writes.size(), 45u + 27 + 18 + 3);
      EXPECT_LE(writes.size(), 45u + 38 + 18 + 3);
      // Every size and step spends exactly 200 ms of virtual time.
      EXPECT_EQ((rig.clock.now() - start) / usermode::kMillisecond, 200);
      EXPECT_EQ(rig.ctx()->VideoValid, 1u);
    }
  }
}

TEST(VideoMode, Model14ConfigurationsAndRateSteps) {
  struct Case {
    LONG w, h;
    USHORT bits;
    ULONG compression;
    ULONG s;
    uint16_t var14, var23, reg06;
  };
  const Case cases[] = {
      {640, 480, 24, kFourCCMJPG, 0, 16, 8, 1302}, {640, 480, 24, kFourCCMJPG, 3, 4, 4, 20},
      {1280, 720, 16, kFourCCUYVY, 0, 24, 8, 2558}, {1280, 720, 16, kFourCCUYVY, 3, 8, 8, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " S " << c.s);
    Rig rig;
    StartAs(rig, 14);
    // Preset to 5 so that the reset to 0 checked at the end is visible.
    rig.ctx()->DropCount = 5;
    const Outcome run = Program(rig, c.w, c.h, c.bits, c.compression, c.s);
    simcam::BusDevice& d = *rig.camera.device(186);
    auto var = [&d](int width, int driver, int offset) {
      // Variable addresses are masked to 15 bits before indexing mcuVars.
      return d.mcuVars[McuVarAddress(width, driver, offset) & 0x7FFF];
    };
    EXPECT_EQ(var(8, 2, 14), c.var14);
    EXPECT_EQ(var(8, 2, 23), c.var23);
    EXPECT_EQ(d.reg16[0x06], c.reg06);
    // A 16-bit format selects the preview variables and a 24-bit one the capture variables.
    const bool preview = c.bits == 16;
    EXPECT_EQ(var(16, 7, 114), preview ? 545 : 513);
    EXPECT_EQ(var(16, 7, preview ? 3 : 7), c.w);
    EXPECT_EQ(var(16, 7, preview ? 5 : 9), c.h);
    // Preview writes 0x21 and capture writes 0x20. Widths up to 800 also set bit 0x8000, so 640
    // gives 0x8300 in capture and 1280 gives 0x0400 in preview.
    EXPECT_EQ(d.reg16[preview ? 0x21 : 0x20], preview ? (c.w <= 800 ? 0x8400 : 0x0400)
                                                      : (c.w <= 800 ? 0x8300 : 0x0300));
    EXPECT_EQ(var(8, 1, 32), 0);  // finally mode 0, command 2
    EXPECT_EQ(var(8, 1, 3), 2);
    EXPECT_EQ(rig.ctx()->FrameOffset, c.w);
    EXPECT_EQ(rig.ctx()->DropCount, 0);
  }
}

TEST(VideoMode, Model14WaitsOnTheVirtualClock) {
  struct Case {
    USHORT bits;
    ULONG compression;
    int64_t ms;
  };
  // Preview: 400 + 100 + 10 + 10 + 100 + 100 + 200; capture: 300; both end with 100.
  for (const Case& c : {Case{16, kFourCCUYVY, 920 + 100}, Case{24, kFourCCMJPG, 300 + 100}}) {
    Rig rig;
    StartAs(rig, 14);
    const int64_t start = rig.clock.now();
    // Both formats are programmed at 800 x 600, so only the format decides the wait: 920 + 100 =
    // 1020 ms for preview and 300 + 100 = 400 ms for capture.
    Program(rig, 800, 600, c.bits, c.compression);
    EXPECT_EQ((rig.clock.now() - start) / usermode::kMillisecond, c.ms);
  }
}

TEST(VideoMode, ASizeOutsideTheListIsStoredWithoutFailing) {
  for (const int model : {3, 13, 15, 24, 27}) {
    Rig rig;
    StartAs(rig, model);
    // 1000 x 500 is not a listed size; the request still succeeds and the context keeps the
    // requested size.
    const Outcome run = Program(rig, 1000, 500, 24);
    EXPECT_EQ(run.status, STATUS_SUCCESS) << model;
    EXPECT_EQ(rig.ctx()->Width, 1000) << model;
    EXPECT_EQ(rig.ctx()->Height, 500) << model;
    EXPECT_FALSE(run.log.empty()) << model;  // the rate part is still applied
  }
}

TEST(VideoMode, LastRequestDecidesTheStatus) {
  Rig rig;
  StartAs(rig, 20);
  // Failures are numbered from the camera's running request count. Plus 3 fails the third of model
  // 20's seven requests, and the status still comes out as success.
  rig.camera.failRequest(rig.camera.requestCount() + 3);
  EXPECT_EQ(Program(rig, 1280, 1024, 24).status, STATUS_SUCCESS);
  // Plus 7 fails the seventh and last request, and only that failure turns into
  // STATUS_DEVICE_DATA_ERROR.
  rig.camera.failRequest(rig.camera.requestCount() + 7);
  const Outcome run = Program(rig, 1280, 1024, 24);
  EXPECT_EQ(run.status, STATUS_DEVICE_DATA_ERROR);
  // All seven requests are still sent.
  EXPECT_EQ(run.log.size(), 7u);
}

// ---- The picture size as the camera can read it back from its registers.

using Decoder = std::function<std::pair<int, int>(simcam::SimCamera&, const CamDeviceContext&)>;

std::pair<int, int> DecodeOv(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  auto& r = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->reg8;
  // Width and height are each rebuilt from a start register, a stop register and a shared high-bit
  // register.
  return {mr::OvWidth(r[mr::kRegHStart], r[mr::kRegHStop], r[mr::kRegHref]),
          mr::OvHeight(r[mr::kRegVStart], r[mr::kRegVStop], r[mr::kRegVref])};
}
std::pair<int, int> DecodeWindow(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  auto& r = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->reg16;
  // The window registers hold size minus one, and the result is divided by the skip factor of the
  // column or row mode. A window of 2048 read with skip 17 stands for 1024.
  return {(r[mr::kRegWindowWidth] + 1) / mr::SkipFactor(r[mr::kRegColumnMode]),
          (r[mr::kRegWindowHeight] + 1) / mr::SkipFactor(r[mr::kRegRowMode])};
}
std::pair<int, int> Decode14(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  auto& v = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->mcuVars;
  auto var = [&v](uint16_t offset) { return v[McuVarAddress(16, 7, offset) & 0x7FFF]; };
  // The format variable chooses whether the preview or the capture pair holds the size.
  const bool preview = var(mr::kModel14Format) == mr::kModel14Preview;
  return {var(preview ? mr::kModel14PreviewWidth : mr::kModel14CaptureWidth),
          var(preview ? mr::kModel14PreviewHeight : mr::kModel14CaptureHeight)};
}
// Returns a decoder that captures the two register addresses, for models whose size sits in two
// 16-bit wide registers.
Decoder Wide16(uint16_t w, uint16_t h) {
  return [w, h](simcam::SimCamera& cam, const CamDeviceContext& ctx) {
    auto& r = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->wide16;
    return std::pair<int, int>{r[w], r[h]};
  };
}
std::pair<int, int> Decode24(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  auto& r = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->wide16;
  // First and last are inclusive, hence + 1.
  return {r[mr::kModel24LastColumn] - r[mr::kModel24FirstColumn] + 1,
          r[mr::kModel24LastRow] - r[mr::kModel24FirstRow] + 1};
}
std::pair<int, int> Decode27(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  auto& r = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->wide8;
  // Each dimension is split into a high byte and a low byte.
  return {r[mr::kModel27WidthHigh] << 8 | r[mr::kModel27WidthLow],
          r[mr::kModel27HeightHigh] << 8 | r[mr::kModel27HeightLow]};
}
std::pair<int, int> Decode2(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  const bool narrow = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->reg8[mr::kRegCom9] &
                      mr::kCom9Narrow;
  // This model has only two sizes, and one bit tells them apart.
  return narrow ? std::pair{320, 200} : std::pair{640, 480};
}
std::pair<int, int> Decode4(simcam::SimCamera& cam, const CamDeviceContext& ctx) {
  const bool sub = cam.device(static_cast<uint8_t>(ctx.SensorAddress))->reg8[mr::kRegMode] &
                   mr::kModeSubsample;
  // The subsample bit halves 1600 x 1200 to 800 x 600.
  return sub ? std::pair{800, 600} : std::pair{1600, 1200};
}

// Every format of every model whose registers carry the size, programmed one after another on
// one camera, decodes to its own size (model 15's 2584 x 1454 only straight after start).
TEST(VideoMode, TheCameraCanReadThePictureSizeFromItsRegisters) {
  const std::pair<int, Decoder> models[] = {
      {2, Decode2},      {3, DecodeOv},     {4, Decode4},      {5, DecodeOv},
      {6, DecodeOv},     {8, DecodeOv},     {9, DecodeOv},     {10, DecodeOv},
      {13, DecodeWindow}, {15, DecodeWindow}, {14, Decode14},
      {21, Wide16(mr::kModel21Width, mr::kModel21Height)},
      // Models 22 and 23 write their height into the sensor's identification register, which
      // ignores writes: only the width can be read back there.
      {24, Decode24},    {27, Decode27},
  };
  // Each model is started under three OS major versions given through the device options.
  for (const int os : {10, 5, 6}) {
    for (const auto& [model, decode] : models) {
      usermode::DeviceOptions options;
      options.osMajorVersion = static_cast<uint32_t>(os);
      Rig rig(options);
      StartAs(rig, model);
      const HW_STREAM_INFORMATION& info = rig.ctx()->StreamInfo[0];
      // Model 15's 2584 x 1454 keeps the window it finds: check it first, straight after start.
      std::vector<const KS_DATARANGE_VIDEO*> ranges;
      for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        const auto* r = reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]);
        const bool keeps = r->VideoInfoHeader.bmiHeader.biWidth == 2584;
        // The 2584-wide format goes to the front, so it is programmed first; the others keep their
        // listed order behind it.
        ranges.insert(keeps ? ranges.begin() : ranges.end(), r);
      }
      for (const KS_DATARANGE_VIDEO* r : ranges) {
        const KS_BITMAPINFOHEADER& b = r->VideoInfoHeader.bmiHeader;
        // Formats are programmed one after another on one started rig, so each decode also shows
        // that registers left by the previous format do not spoil the next.
        Program(rig, b.biWidth, b.biHeight, b.biBitCount, b.biCompression);
        EXPECT_EQ(decode(rig.camera, *rig.ctx()), (std::pair<int, int>{b.biWidth, b.biHeight}))
            << "model " << model << " os " << os << " at " << b.biWidth << " x " << b.biHeight;
      }
    }
  }
}

}  // namespace
