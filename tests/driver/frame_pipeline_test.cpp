// Frame start, converter choice, the raw-frame hand-off and the pass-through converters, and one
// Bayer frame end to end through the simulated camera.
#include "driver/pipeline/frame_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/device/vendor.h"
#include "driver/frames/coefficients.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;
using testing_support::VideoFormat;

// ---------------------------------------------------------------------------------------------
// Frame start (model 1's video decoder).

struct Sent {
  // One logged request cut down to the fields these tests compare; the defaulted operator== lets
  // EXPECT_EQ compare whole vectors of them.
  uint8_t request;
  uint16_t value, index;
  uint32_t length;
  bool operator==(const Sent&) const = default;
};

// Copies the camera's request log from position `from` onward. A test takes the log size before a
// call and passes it here, so it sees only what that call sent.
std::vector<Sent> SentSince(const simcam::SimCamera& camera, size_t from = 0) {
  std::vector<Sent> out;
  const auto log = camera.log();
  for (size_t i = from; i < log.size(); ++i)
    out.push_back({log[i].request, log[i].value, log[i].index, log[i].length});
  return out;
}

// Prints each request as {request, value, index, length} for failure messages, since gtest has no
// printer for Sent.
std::string Describe(const std::vector<Sent>& sent) {
  std::string s;
  for (const Sent& r : sent)
    s += "{" + std::to_string(r.request) + ", " + std::to_string(r.value) + ", " +
         std::to_string(r.index) + ", " + std::to_string(r.length) + "} ";
  return s;
}

struct Decoder : Rig {
  // Model-1 context with a decoder at the camera's selected address. Status 0x00 reads as no
  // signal, and the input register starts at 0xA4, so the expected input writes are 0xA4 plus the
  // chosen input.
  Decoder(LONG width, USHORT bytesPerPixel) {
    simcam::BusDevice& dev = camera.addDevice(camera.selectedAddress());
    dev.reg8[kDecoderRegStatus] = 0x00;  // no signal
    dev.reg8[kDecoderRegInput] = 0xA4;
    CamDeviceContext* c = ctx();
    c->Model = 1;
    c->Width = width;
    c->Height = 576;
    c->BytesPerPixel = bytesPerPixel;
    c->BitCount = static_cast<USHORT>(bytesPerPixel * 8);
    // A CancelFrame of 3 gives the DropCount of 6 that the tests expect after each input switch.
    c->CancelFrame = 3;
  }
  simcam::BusDevice& decoder() { return *camera.device(camera.selectedAddress()); }
  // Runs the extended frame-start callback inside a Scope for this rig's device, with no other
  // arguments.
  void frameStart() {
    usermode::CameraDevice::Scope scope(&device);
    CamNewVideoFrameEx(ctx(), nullptr, 0, nullptr);
  }
};

// A frame start reads two bytes of status. A switch then also reads one byte of input and writes
// the new input value with no data stage.
constexpr Sent kStatusRead{kReqReadReg8, 0, kDecoderRegStatus, 2};
constexpr Sent kInputRead{kReqReadReg8, 0, kDecoderRegInput, 1};
Sent InputWrite(uint16_t v) {
  return {kReqWriteReg8, v, kDecoderRegInput, 0};
}

TEST(FrameStart, QuadViewWithoutSignalStepsThroughTheInputs) {
  // 1440 pixels of 2 bytes is the quad-view UYVY layout that the converter table also names.
  Decoder rig(1440, 2);
  // Each switch sets DropCount to 2 x CancelFrame = 6, so the input changes every 7th start.
  const USHORT expectedInput[] = {1, 2, 3, 0};
  // Trace: start 0 switches and sets DropCount to 6. Starts 1 to 6 only read status and count it
  // down to 0. The next start 0 switches again.
  for (int input = 0; input < 4; ++input) {
    for (int start = 0; start < 7; ++start) {
      const size_t before = rig.camera.log().size();
      rig.frameStart();
      const std::vector<Sent> sent = SentSince(rig.camera, before);
      if (start == 0) {
        const std::vector<Sent> expected = {
            kStatusRead, kInputRead,
            InputWrite(static_cast<uint16_t>(0xA4 + expectedInput[input]))};
        EXPECT_EQ(sent, expected) << "switch " << input << ": " << Describe(sent);
        EXPECT_EQ(rig.ctx()->DropCount, 6);
      } else {
        EXPECT_EQ(sent, std::vector<Sent>{kStatusRead}) << Describe(sent);
        EXPECT_EQ(rig.ctx()->DropCount, 6 - start);
      }
      EXPECT_EQ(rig.ctx()->InputIndex, expectedInput[input]);
      EXPECT_EQ(rig.ctx()->VideoValid, 0u);
      // The camera's register now holds the input the driver selected (the sim echoes writes).
      rig.decoder().reg8[kDecoderRegInput] = 0xA4;
    }
  }
}

TEST(FrameStart, QuadViewWithSignal) {
  struct Case {
    const char* what;
    uint8_t status;
    ULONG frameComplete;
    bool fail;
    USHORT input;  // InputIndex after one frame start from 2
    ULONG videoValid;
  } cases[] = {
      {"signal, picture incomplete: only VideoValid changes", 0x80, 0, false, 2, 1},
      {"signal, picture complete: next input", 0xC1, 1, false, 3, 1},
      {"bit 7 clear is no signal", 0x7F, 0, false, 3, 0},
      {"failed status read reads as no signal", 0x80, 0, true, 3, 0},
  };
  for (const Case& c : cases) {
    Decoder rig(1440, 2);
    rig.decoder().reg8[kDecoderRegStatus] = c.status;
    rig.ctx()->InputIndex = 2;
    // VideoValid starts at the opposite of its expected value, so each case shows the driver
    // setting it.
    rig.ctx()->VideoValid = 1 - c.videoValid;
    rig.ctx()->FrameComplete = c.frameComplete;
    // Requests with index 0x1F fail in this case. The driver then advances the input and clears
    // VideoValid, as it does with no signal.
    if (c.fail) rig.camera.failMatching([](const simcam::Request& r) { return r.index == 0x1F; });
    rig.frameStart();
    EXPECT_EQ(rig.ctx()->InputIndex, c.input) << c.what;
    EXPECT_EQ(rig.ctx()->VideoValid, c.videoValid) << c.what;
    // InputIndex staying at 2 means no switch and no drop count. A switch sets DropCount to 2 x
    // CancelFrame = 6.
    EXPECT_EQ(rig.ctx()->DropCount, c.input == 2 ? 0 : 6) << c.what;
  }
}

TEST(FrameStart, OtherFormatsPollTheDecoderEvery21stStart) {
  // A 720-wide picture is not the quad view, so the driver only polls the decoder and never
  // switches inputs.
  Decoder rig(720, 2);
  std::vector<int> polls;
  for (int start = 1; start <= 43; ++start) {
    // Signal for starts 1 to 19 and none after. Only the polls at starts 1 and 22 read it, so
    // VideoValid is 1 up to start 21 and 0 from start 22.
    rig.decoder().reg8[kDecoderRegStatus] = start < 20 ? 0x80 : 0x00;
    const size_t before = rig.camera.log().size();
    rig.frameStart();
    const std::vector<Sent> sent = SentSince(rig.camera, before);
    if (!sent.empty()) {
      EXPECT_EQ(sent, std::vector<Sent>{kStatusRead}) << Describe(sent);
      polls.push_back(start);
    }
    EXPECT_EQ(rig.ctx()->VideoValid, start < 22 ? 1u : 0u) << "start " << start;
  }
  EXPECT_EQ(polls, (std::vector<int>{1, 22, 43}));
  // The input never changes outside the quad view.
  EXPECT_EQ(rig.ctx()->InputIndex, 0);
}

TEST(FrameStart, OtherModelsDoNothing) {
  Decoder rig(1440, 2);
  rig.ctx()->Model = 3;
  rig.frameStart();
  CamNewVideoFrame(rig.ctx(), nullptr);  // the first-version callback never does anything
  // Model 1 again, to show that the first-version callback ignores even the model whose Ex
  // callback polls the decoder.
  rig.ctx()->Model = 1;
  CamNewVideoFrame(rig.ctx(), nullptr);
  EXPECT_TRUE(rig.camera.log().empty());
  EXPECT_EQ(rig.ctx()->InputIndex, 0);
  EXPECT_EQ(rig.ctx()->DropCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Converter choice.

TEST(ChooseConverter, FollowsModelFormatAndColourSettings) {
  // An RGB picture carries compression 0. kOther is a FourCC that model 14's pass-through does not
  // accept.
  constexpr ULONG kRgb = 0, kUyvy = kFourCCUYVY, kMjpg = kFourCCMJPG;
  constexpr ULONG kOther = MakeFourCC('Y', 'U', 'Y', '2');
  struct Case {
    ULONG model;
    LONG width;
    USHORT bits;
    ULONG compression;
    LONG colour, gamma;
    USHORT expected;
  } cases[] = {
      {0, 640, 24, kRgb, 1, 2, 12},
      // Model 1: wide grey unless the wide format is the quad view's UYVY.
      {1, 1440, 24, kRgb, 1, 0, 10},
      {1, 1440, 16, kUyvy, 1, 0, 8},
      {1, 720, 16, kUyvy, 1, 0, 8},
      {1, 720, 24, kRgb, 0, 0, 9},
      {1, 720, 32, kRgb, 1, 0, kNoConverter},
      // Colour or grey, with the curve-less variant for models 2, 15, 18.
      {2, 640, 24, kRgb, 1, 3, 2},
      {15, 640, 24, kRgb, 0, 3, 4},
      {18, 640, 24, kRgb, 1, 1, 2},
      {18, 640, 16, kUyvy, 1, 1, 13},  // the camera's UYVY passes through
      {18, 640, 16, kUyvy, 0, 0, 13},
      {3, 640, 24, kRgb, 1, 0, 2},
      {27, 640, 24, kRgb, 1, 100, 3},  // any non-zero Gamma
      {22, 640, 24, kRgb, 0, 1, 5},
      {19, -640, 24, kRgb, 0, 0, 4},
      // Subsampled widths.
      {5, 256, 24, kRgb, 1, 0, 6},
      {6, 512, 24, kRgb, 0, 4, 7},
      {6, 640, 24, kRgb, 1, 4, 3},
      {9, 640, 24, kRgb, 1, 0, 6},
      {9, 320, 24, kRgb, 0, 2, 7},
      {9, 1280, 24, kRgb, 1, 2, 3},
      {10, 640, 24, kRgb, 1, 3, 6},
      {10, 1280, 24, kRgb, 0, 3, 4},
      {10, 1280, 24, kRgb, 1, 0, 2},
      // Interlaced CCD.
      {7, 640, 24, kRgb, 1, 0, 11},
      {17, 640, 16, kUyvy, 1, 0, 14},
      // Camera-formatted pictures.
      {14, 640, 24, kMjpg, 1, 0, 13},
      {14, 640, 16, kUyvy, 1, 0, 13},
      {14, 640, 24, kRgb, 1, 0, 13},
      {14, 640, 16, kOther, 1, 0, kNoConverter},
      {20, 640, 24, kMjpg, 0, 1, 13},
      {26, 640, 24, kRgb, 0, 1, 13},
      // Always grey.
      {24, 1280, 24, kRgb, 1, 0, 4},
      {24, 1280, 24, kRgb, 1, 1, 5},
      // Model numbers no camera has.
      {11, 640, 24, kRgb, 1, 0, kNoConverter},
      {12, 640, 24, kRgb, 1, 0, kNoConverter},
      {16, 640, 24, kRgb, 1, 0, kNoConverter},
      {25, 640, 24, kRgb, 1, 0, kNoConverter},
  };
  // Each case gets a fresh zeroed context with a fixed height of 480, and BytesPerPixel follows
  // the bit count: 24 bits gives 3.
  for (const Case& c : cases) {
    CamDeviceContext ctx{};
    ctx.Model = c.model;
    ctx.Width = c.width;
    ctx.Height = 480;
    ctx.BitCount = c.bits;
    ctx.BytesPerPixel = static_cast<USHORT>(c.bits / 8);
    ctx.Compression = c.compression;
    ctx.Settings.ColorEnable = c.colour;
    ctx.Settings.Gamma = c.gamma;
    EXPECT_EQ(ChooseConverter(&ctx), c.expected)
        << "model " << c.model << " width " << c.width << " bits " << c.bits << " colour "
        << c.colour << " gamma " << c.gamma;
  }
}

// ---------------------------------------------------------------------------------------------
// Hand-off and pass-through converters.

struct Buffers {
  // `returned` starts at 0xDEAD, so a refused hand-off can be seen to leave it untouched.
  std::vector<uint8_t> raw, frame;
  ULONG returned = 0xDEAD;
};

// Extended hand-off with no stream or callback objects. rawLength is passed again after the
// returned-length pointer.
NTSTATUS HandOffEx(CamDeviceContext* ctx, Buffers& b, ULONG rawLength, ULONG frameLength) {
  return CamProcessRawVideoFrameEx(nullptr, ctx, nullptr, b.frame.data(), frameLength, b.raw.data(),
                                   rawLength, 0, &b.returned, rawLength, 0);
}

// First-version hand-off: the same arguments without the two trailing ones.
NTSTATUS HandOffV1(CamDeviceContext* ctx, Buffers& b, ULONG rawLength, ULONG frameLength) {
  return CamProcessRawVideoFrame(nullptr, ctx, nullptr, b.frame.data(), frameLength, b.raw.data(),
                                 rawLength, 0, &b.returned);
}

TEST(HandOff, RefusesEmptyFramesAndModel27WithoutSignal) {
  struct Case {
    const char* what;
    bool v1;
    ULONG model, videoValid;
    USHORT index;
    ULONG rawLength, frameLength;
    NTSTATUS expected;
  } cases[] = {
      {"empty raw frame", false, 3, 1, 14, 0, 48, STATUS_CANCELLED},
      {"empty frame buffer", false, 3, 1, 14, 48, 0, STATUS_CANCELLED},
      {"v1, model 27 without signal", true, 27, 0, 14, 48, 48, STATUS_CANCELLED},
      {"v1, model 27 with signal", true, 27, 1, 14, 48, 48, STATUS_SUCCESS},
      {"v1, other model without signal", true, 3, 0, 14, 48, 48, STATUS_SUCCESS},
      {"v2, model 27 without signal", false, 27, 0, 14, 48, 48, STATUS_SUCCESS},
      {"no converter", false, 3, 1, kNoConverter, 48, 48, STATUS_CANCELLED},
      {"slot out of range", false, 3, 1, kConverterSlots, 48, 48, STATUS_CANCELLED},
  };
  for (const Case& c : cases) {
    CamDeviceContext ctx{};
    ctx.Model = c.model;
    ctx.VideoValid = c.videoValid;
    ctx.ConverterIndex = c.index;
    // Raw bytes are 9 and frame bytes 0, so any write into the frame shows.
    Buffers b{std::vector<uint8_t>(48, 9), std::vector<uint8_t>(48, 0)};
    // Picks the entry point for the case, since model 27 is refused without a signal only through
    // the first version.
    const NTSTATUS status = (c.v1 ? HandOffV1 : HandOffEx)(&ctx, b, c.rawLength, c.frameLength);
    EXPECT_EQ(status, c.expected) << c.what;
    // A refusal must write nothing: the frame stays all zero and the returned length stays 0xDEAD.
    if (status != STATUS_SUCCESS) {
      EXPECT_EQ(b.returned, 0xDEADu) << c.what;
      EXPECT_EQ(b.frame, std::vector<uint8_t>(48, 0)) << c.what;
    }
  }
}

TEST(PassThrough, CopiesWithinTheFrameBuffer) {
  // A 4 x 2 picture of 3-byte pixels: 24 bytes. The frame vector is exactly `frameLength` long,
  // so the sanitizer sees any write past it.
  struct Case {
    const char* what;
    USHORT index;
    ULONG rawLength, frameLength;
    USHORT cancelFrame;
    NTSTATUS expected;
    // `copied` is how many leading frame bytes must match the raw frame. `returned` is the length
    // the converter must report: converter 12 and 13 report the frame length, 14 the raw length.
    size_t copied;
    ULONG returned;
  } cases[] = {
      {"12: shorter raw frame", 12, 10, 24, 0, STATUS_SUCCESS, 10, 24},
      {"12: longer raw frame is clipped", 12, 40, 24, 0, STATUS_SUCCESS, 24, 24},
      {"12: small frame buffer is fine", 12, 40, 8, 0, STATUS_SUCCESS, 8, 8},
      {"13: copies the raw length, reports the frame length", 13, 10, 24, 0, STATUS_SUCCESS, 10,
       24},
      {"13: held back while controls reprogram the camera", 13, 10, 24, 1, STATUS_CANCELLED, 0, 0},
      {"13: frame buffer below W x H x 3", 13, 10, 23, 0, STATUS_CANCELLED, 0, 0},
      {"13: raw frame longer than the frame buffer", 13, 25, 24, 0, STATUS_CANCELLED, 0, 0},
      {"14: reports the raw length", 14, 10, 24, 0, STATUS_SUCCESS, 10, 10},
      {"14: raw frame longer than the frame buffer", 14, 25, 24, 0, STATUS_CANCELLED, 0, 0},
  };
  for (const Case& c : cases) {
    CamDeviceContext ctx{};
    ctx.Model = 14;
    ctx.Width = 4;
    // The negative height still yields the 24-byte W x H x 3 size. Converter 13 refuses a 23-byte
    // buffer and accepts 24.
    ctx.Height = -2;
    ctx.BytesPerPixel = 3;
    ctx.CancelFrame = c.cancelFrame;
    ctx.ConverterIndex = c.index;
    // Raw bytes are numbered 1, 2, 3… and the frame is filled with 0xEE, so copied and untouched
    // bytes are told apart.
    Buffers b{std::vector<uint8_t>(c.rawLength), std::vector<uint8_t>(c.frameLength, 0xEE)};
    for (size_t i = 0; i < b.raw.size(); ++i) b.raw[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(HandOffEx(&ctx, b, c.rawLength, c.frameLength), c.expected) << c.what;
    // Refused cases are checked only by status here; the hand-off test covers their untouched
    // buffers.
    if (c.expected != STATUS_SUCCESS) continue;
    EXPECT_EQ(b.returned, c.returned) << c.what;
    // ASSERT ends the test at the first wrong byte, so a broken copy is reported once, not byte by
    // byte.
    for (size_t i = 0; i < b.frame.size(); ++i)
      ASSERT_EQ(b.frame[i], i < c.copied ? i + 1 : 0xEE) << c.what << " byte " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// A Bayer frame end to end: camera, library, hand-off, converter, client buffer.

constexpr FrameRateEntry kTable[] = {{0, 0}, {0, 333333}};

// After a pan or tilt the colour and grey converters drop the settling frames and count them
// down, so the next pan or tilt is taken.
TEST(HandOff, FullFrameConvertersDropSettlingFrames) {
  // Slots 2 to 5 each start with two settling frames.
  for (USHORT index : {2, 3, 4, 5}) {
    CamDeviceContext ctx{};
    ctx.Model = 6;
    ctx.ConverterIndex = index;
    ctx.DropCount = 2;
    // The work buffers are there; the settling frames never reach them.
    std::vector<uint8_t> work(64);
    // Both work pointers share one 64-byte vector; the refusal must come from the drop count
    // alone.
    ctx.RawBuffer = work.data();
    ctx.FieldBuffer = work.data();
    // The first hand-off leaves 1 and the second 0. Both are cancelled and leave the frame buffer
    // zero.
    for (USHORT left : {1, 0}) {
      Buffers b{std::vector<uint8_t>(48, 9), std::vector<uint8_t>(48, 0)};
      EXPECT_EQ(HandOffEx(&ctx, b, 48, 48), STATUS_CANCELLED) << "slot " << index;
      EXPECT_EQ(ctx.DropCount, left) << "slot " << index;
      EXPECT_EQ(b.frame, std::vector<uint8_t>(48, 0)) << "slot " << index;
    }
  }
}

TEST(BayerEndToEnd, ColourFrameThroughTheRig) {
  Rig rig;
  // Profile 3 sets up the simulated camera before the driver starts against it.
  simcam::ApplyProfile(rig.camera, 3);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  // The second table entry holds 333333, the same interval as the camera's frame timing and the
  // stream format below.
  ctx->FrameRateTable = kTable;
  ctx->FrameRateTableLength = 2;
  ctx->FrameRateStride = 2;
  ctx->FrameRateBase = 1;

  constexpr uint32_t kW = 640, kH = 480;
  // A flat colour in the sensor's mosaic, laid out from the mode's start offset: blue 40,
  // green 120, red 200.
  rig.camera.setFrameInterval(333333);
  // Captures ctx so that each generated frame reads the driver's current FrameOffset.
  rig.camera.setFrameGenerator([ctx](uint8_t* buffer, uint32_t length, uint64_t) {
    // Fills at most one 640 x 480 sensor frame and returns the byte count it wrote.
    const uint32_t n = length < kW * kH ? length : kW * kH;
    for (uint32_t i = 0; i < n; ++i) {
      // 2 * kW is two whole rows, so adding it changes neither row nor column parity.
      const int64_t at = int64_t{i} - ctx->FrameOffset + 2 * kW;  // kept positive, same phase
      const int64_t y = at / kW, x = at % kW;
      // Green where row and column parity differ, blue on even rows, red on odd rows. For example,
      // at 0 is (0, 0), giving 40; at kW + 1 is (1, 1), giving 200.
      buffer[i] = (y % 2) != (x % 2) ? 120 : (y % 2) == 0 ? 40 : 200;
    }
    return n;
  });
  // 640 x 480 at 24 bits with the same 333333 interval, opened as stream 0 and set running.
  auto format = VideoFormat(kW, kH, 24, 0, 333333);
  ASSERT_EQ(rig.device.openStream(0, &format, sizeof(format)), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);

  // Plain settings, as control requests would leave them (the converter is chosen again).
  ControlSettings& s = ctx->Settings;
  s.ColorEnable = 1;
  s.Gamma = 0;
  s.Brightness = s.Contrast = s.Sharpness = 0;
  // SaturationCoefficients(48) fills the converter's M and c-terms. The exact 40/120/200 expected
  // below means these must leave the flat colour unchanged.
  const vidrel::SaturationCoeffs neutral = vidrel::SaturationCoefficients(48);
  ctx->Converter.M = neutral.M;
  ctx->Converter.c77 = neutral.c77;
  ctx->Converter.c150 = neutral.c150;
  ctx->Converter.c29 = neutral.c29;
  // With colour on and Gamma 0 this camera must land on slot 2, the row the converter table lists
  // for model 3.
  ctx->ConverterIndex = ChooseConverter(ctx);
  ASSERT_EQ(ctx->ConverterIndex, 2);

  // 0x5A marks any byte the read leaves unwritten.
  std::vector<uint8_t> frame(kW * kH * 3, 0x5A);
  usermode::FrameInfo info;
  ASSERT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_SUCCESS);
  EXPECT_EQ(info.bytesUsed, frame.size());
  size_t wrong = 0;
  for (uint32_t r = 0; r < kH; ++r) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* px = &frame[(size_t{r} * kW + x) * 3];
      // The outer three rows and columns must come out black. Inside, each pixel must hold blue,
      // green, red in that byte order.
      const bool border = r < 3 || r >= kH - 3 || x < 3 || x >= kW - 3;
      const uint8_t want[3] = {static_cast<uint8_t>(border ? 0 : 40),
                               static_cast<uint8_t>(border ? 0 : 120),
                               static_cast<uint8_t>(border ? 0 : 200)};
      // Every wrong pixel is counted, but only the first five are reported.
      if (memcmp(px, want, 3) != 0 && wrong++ < 5)
        ADD_FAILURE() << "row " << r << " column " << x << ": " << int{px[0]} << " " << int{px[1]}
                      << " " << int{px[2]};
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Settling frames after a window move are dropped; the picture comes back after them.
  ctx->DropCount = 2;
  // The read still succeeds and leaves DropCount at 0, so both settling frames are counted off
  // during one read.
  ASSERT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_SUCCESS);
  EXPECT_EQ(ctx->DropCount, 0);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
}

}  // namespace
