// ApplyControl per camera family: a request on a started camera whose registers hold known
// values, and what comes of it: the status, the stored fields and derived values, and the
// exact requests the simulated camera saw, with their times on the virtual clock.
#include <functional>

#include "driver/controls/controls.h"
#include "driver/pipeline/frame_pipeline.h"
#include "tests/programs/program_support.h"

namespace {

using namespace programs_test;
using K = ControlKind;

// Control flags. 1 sets a control's auto flag and 2 clears it; the model 14 test shows that other
// values leave the flag as it is.
constexpr LONG kAuto = 1, kManual = 2;

// One request as the camera saw it: request code, index, value, time in 100-ns units from the
// first request of the control.
struct Seen {
  uint8_t request;
  uint16_t index;
  uint16_t value;
  // Defaults to 0. Since operator== includes ticks, a case that lists no times is compared against
  // a log with all times zeroed.
  int64_t ticks = 0;
  bool operator==(const Seen&) const = default;
};

// The requests of the notations the handlers use.
Seen W8(uint16_t r, int v) {
  return {kReqWriteReg8, r, static_cast<uint16_t>(v)};
}
Seen R8(uint16_t r) {
  return {kReqReadReg8, r, 0};
}
Seen W8W(uint16_t r, int v) {
  return {kReqWriteReg16, r, static_cast<uint16_t>(v)};
}
Seen R8W(uint16_t r) {
  return {kReqReadReg16, r, 0};
}
Seen W16(uint16_t r, int v) {
  return {kReqWriteWideReg8, r, static_cast<uint16_t>(v)};
}
Seen R16(uint16_t r) {
  return {kReqReadWideReg8, r, 0};
}
Seen W16W(uint16_t r, int v) {
  return {kReqWriteWideReg16, r, static_cast<uint16_t>(v)};
}
Seen R16W(uint16_t r) {
  return {kReqReadWideReg16, r, 0};
}
// Selecting a bus device is a bridge write of its address to index 0.
Seen Select(int address) {
  return {kReqWriteBridge, 0, static_cast<uint16_t>(address)};
}
// The control-pair request carries the first word c in value and the second word p in index. These
// are the words SensorShadow and SensorShadowIndex follow in the family A cases.
Seen Pair(int c, int p) {
  return {kReqBridgeMode, static_cast<uint16_t>(p), static_cast<uint16_t>(c)};
}

// gtest uses PrintTo to show a Seen in failure messages.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "req 0x" << std::hex << int(s.request) << " index 0x" << s.index << " value 0x" << s.value
      << std::dec << " at " << s.ticks;
}

// One numbered line per request. Both lists are printed this way when a case's requests differ.
std::string Describe(const std::vector<Seen>& list) {
  std::ostringstream s;
  for (size_t i = 0; i < list.size(); ++i)
    s << i << ": req 0x" << std::hex << int(list[i].request) << " index 0x" << list[i].index
      << " value 0x" << list[i].value << std::dec << " at " << list[i].ticks << "\n";
  return s.str();
}

// A register value the camera holds before the request: which file, register, value.
enum class File { k8, k8W, k16, k16W };
struct Held {
  File file;
  uint16_t reg;
  uint16_t value;
};

// One control request and its expected outcome, run by RunCase on a freshly started rig.
struct Case {
  const char* what;
  int model;
  K kind;
  LONG value;
  LONG flags;
  std::function<void(CamDeviceContext*)> before;  // context fields the request starts from
  // Register values seeded on the sensor after before has run, overwriting whatever start left
  // there.
  std::vector<Held> held;
  NTSTATUS status;
  std::vector<Seen> seen;  // exact requests; times only where a case waits
  // Checks on the context after the request.
  std::function<void(const CamDeviceContext*)> after;
};

// Seeds the device at the context's SensorAddress, so the address detection chose decides where
// held values land. The 8-bit files keep only the low byte of each value.
void Seed(Rig& rig, const std::vector<Held>& held) {
  simcam::BusDevice* d = rig.camera.device(static_cast<uint8_t>(rig.ctx()->SensorAddress));
  ASSERT_NE(d, nullptr);
  for (const Held& h : held) {
    switch (h.file) {
      case File::k8:
        d->reg8[static_cast<uint8_t>(h.reg)] = static_cast<uint8_t>(h.value);
        break;
      case File::k8W:
        d->reg16[static_cast<uint8_t>(h.reg)] = h.value;
        break;
      case File::k16:
        d->wide8[h.reg] = static_cast<uint8_t>(h.value);
        break;
      case File::k16W:
        d->wide16[h.reg] = h.value;
        break;
    }
  }
}

// Converts every logged request. With withTimes, each time is relative to the first request, so
// the first is always 0; without it, all times are 0.
std::vector<Seen> SeenSince(const std::vector<simcam::Request>& log, bool withTimes) {
  std::vector<Seen> out;
  const int64_t start = log.empty() ? 0 : log.front().time;
  for (const simcam::Request& r : log)
    out.push_back({r.request, r.index, r.value, withTimes ? r.time - start : 0});
  return out;
}

// A case lists times only where it waits, so any nonzero tick switches on the timed comparison.
bool HasTimes(const std::vector<Seen>& seen) {
  for (const Seen& s : seen)
    if (s.ticks != 0) return true;
  return false;
}

// The order matters: start the model, adjust the context, seed the registers, then call
// ApplyControl. This way the seeded values are the ones its read-modify-writes see.
void RunCase(const Case& c) {
  SCOPED_TRACE(testing::Message() << "model " << c.model << ": " << c.what);
  Rig rig;
  StartAs(rig, c.model);
  CamDeviceContext* ctx = rig.ctx();
  if (c.before) c.before(ctx);
  Seed(rig, c.held);
  NTSTATUS status;
  {
    // ApplyControl is called only while a CameraDevice::Scope for the rig's device is alive. The
    // scope closes before the checks run.
    usermode::CameraDevice::Scope scope(&rig.device);
    status = ApplyControl(c.kind, ctx, c.value, c.flags);
  }
  EXPECT_EQ(status, c.status);
  const auto seen = SeenSince(rig.camera.log(), HasTimes(c.seen));
  EXPECT_EQ(seen, c.seen) << "expected\n" << Describe(c.seen) << "got\n" << Describe(seen);
  if (c.after) c.after(ctx);
}

// Everything ControlSettings holds, to show a request changed nothing.
void ExpectUnchanged(const CamDeviceContext* ctx, const ControlSettings& before) {
  EXPECT_EQ(memcmp(&ctx->Settings, &before, sizeof(before)), 0) << "stored settings changed";
}

TEST(ApplyControl, FamilyC) {
  // In register 0x13, bit 2 goes with gain (manual 0xFF becomes 0xFB, automatic 0x00 becomes
  // 0x04), bit 0 with exposure (0x01 becomes 0x00) and bit 1 with white balance (0x02 becomes
  // 0x00).
  const Case cases[] = {
      {"manual gain 40 expands to 56 with the high bits cleared",
       9,
       K::Gain,
       40,
       kManual,
       {},
       {{File::k8, 0x13, 0xFF}, {File::k8, 0x45, 0xC5}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0xFB), W8(0x00, 56), R8(0x45), W8(0x45, 0x05)},
       [](auto* ctx) {
         // Model 9 writes 40 as 56 and clears the top bits of 0x45 (0xC5 becomes 0x05); model 4
         // also writes 56, as 40 + 16. Gain stores the requested 40.
         EXPECT_EQ(ctx->Settings.Gain, 40);
         // In the exposure case below, 0x1ABCD gives 0x04 = (0xFF & ~3) | 1 = 0xFD, 0x10 =
         // (0x1ABCD >> 3) & 0xFF = 0x79 and 0x45 = 0xC0 | ((0x1ABCD >> 11) & 0x3F) = 0xF5. White
         // balance -5 is code 128 - 5 = 123.
         EXPECT_EQ(ctx->Settings.GainFlag, 0);
       }},
      {"manual gain 40 on a sensor without expansion is 40 + 16",
       4,
       K::Gain,
       40,
       kManual,
       {},
       {{File::k8, 0x13, 0x07}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0x03), W8(0x00, 56)},
       {}},
      {"automatic gain only sets the auto bit",
       4,
       K::Gain,
       300,
       kAuto,
       {},
       {{File::k8, 0x13, 0x00}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0x04)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.GainFlag, 1); }},
      {"manual exposure spreads over 0x04, 0x10 and 0x45",
       9,
       K::Exposure,
       0x1ABCD,
       kManual,
       {},
       {{File::k8, 0x13, 0x01}, {File::k8, 0x04, 0xFF}, {File::k8, 0x45, 0xC0}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0x00), R8(0x04), W8(0x04, 0xFD), W8(0x10, 0x79), R8(0x45),
        W8(0x45, 0xF5)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.ExposureFlag, 0); }},
      {"manual white balance writes the balance code",
       3,
       K::WhiteBalance,
       -5,
       kManual,
       {},
       {{File::k8, 0x13, 0x02}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0x00), W8(0x01, 123)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.WhiteBalanceFlag, 0); }},
      {"hue is written only under manual white balance",
       3,
       K::Hue,
       5,
       kManual,
       [](auto* ctx) { ctx->Settings.WhiteBalanceFlag = 1; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Hue, 5); }},
      {"pan is refused while zoom is 0",
       4,
       K::Pan,
       100,
       kManual,
       [](auto* ctx) { ctx->Settings.Zoom = 0; },
       {},
       STATUS_INVALID_PARAMETER,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Pan, 0); }},
      {"a second pan while frames drop succeeds and changes nothing",
       3,
       K::Pan,
       100,
       kManual,
       [](auto* ctx) {
         // Zoom 1 lets pan through. With DropCount already at 2, this pan returns success without
         // writing or storing anything.
         ctx->Settings.Zoom = 1;
         ctx->Settings.Pan = 7;
         ctx->DropCount = 2;
       },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Settings.Pan, 7);
         EXPECT_EQ(ctx->DropCount, 2);
       }},
      {"pan on a plain sensor writes 0x39 and drops two frames",
       3,
       K::Pan,
       300,
       kManual,
       [](auto* ctx) { ctx->Settings.Zoom = 1; },
       {},
       STATUS_SUCCESS,
       {W8(0x39, 300)},
       [](auto* ctx) {
         // On model 3 the pan goes straight to 0x39, and two frames are set to drop.
         EXPECT_EQ(ctx->Settings.Pan, 300);
         EXPECT_EQ(ctx->DropCount, 2);
       }},
      {"model 6 at width 256, pan 200: zoom step 1 and offset 134",
       6,
       K::Pan,
       200,
       kManual,
       [](auto* ctx) {
         // At 256 wide, model 6 turns 200 into step 1 in 0x39 and keeps 134 as the converter's
         // offset. Register 0x0C gets bit 0 set around the write (0x10 becomes 0x11) and is then
         // written back to 0x10.
         ctx->Settings.Zoom = 1;
         ctx->Width = 256;
       },
       {{File::k8, 0x0C, 0x10}},
       STATUS_SUCCESS,
       {R8(0x0C), W8(0x0C, 0x11), W8(0x39, 1), R8(0x0C), W8(0x0C, 0x10)},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Converter.PanOffset, 134);
         EXPECT_EQ(ctx->Settings.Pan, 200);
       }},
      {"model 6 at width 1024 moves the window",
       6,
       K::Pan,
       200,
       kManual,
       [](auto* ctx) {
         // At 1024 wide the window registers move instead, with no 0x0C access. 0x17 takes hs >> 3
         // = 32, 0x18 takes he >> 3 = 96, and 0x32 packs the low three bits, he's (6) above hs's
         // (6).
         ctx->Settings.Zoom = 1;
         ctx->Width = 1024;
       },
       {},
       STATUS_SUCCESS,
       // q = 2, r = 8: hs = 262, he = 774.
       {W8(0x39, 2), W8(0x18, 96), W8(0x17, 32), W8(0x32, (6 << 3) | 6)},
       [](auto* ctx) { EXPECT_EQ(ctx->Converter.PanOffset, 0); }},
      {"model 9 at width 640, pan 500: zoom step 2 and offset 176",
       9,
       K::Pan,
       500,
       kManual,
       [](auto* ctx) {
         // For model 9 at 640 wide, 500 becomes step 2 with offset 176, and 100 becomes step 0
         // with offset 100, so the offset is what the step leaves of the pan.
         ctx->Settings.Zoom = 1;
         ctx->Width = 640;
       },
       {},
       STATUS_SUCCESS,
       {R8(0x0C), W8(0x0C, 0x01), W8(0x39, 2), R8(0x0C), W8(0x0C, 0x00)},
       [](auto* ctx) { EXPECT_EQ(ctx->Converter.PanOffset, 176); }},
      {"model 9 at width 640, pan below every step: step 0, offset v",
       9,
       K::Pan,
       100,
       kManual,
       [](auto* ctx) {
         ctx->Settings.Zoom = 1;
         ctx->Width = 640;
       },
       {},
       STATUS_SUCCESS,
       {R8(0x0C), W8(0x0C, 0x01), W8(0x39, 0), R8(0x0C), W8(0x0C, 0x00)},
       [](auto* ctx) { EXPECT_EQ(ctx->Converter.PanOffset, 100); }},
      {"model 6 at a width without pan stores 0",
       6,
       K::Pan,
       50,
       kManual,
       [](auto* ctx) {
         // At 2048 wide model 6 has no pan. 0x39 gets 0 and Pan stores 0, but the two-frame drop
         // is still set.
         ctx->Settings.Zoom = 1;
         ctx->Width = 2048;
       },
       {},
       STATUS_SUCCESS,
       {W8(0x39, 0)},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Settings.Pan, 0);
         EXPECT_EQ(ctx->DropCount, 2);
       }},
      {"model 9 at 2136 x 1602 pans its window without dropping frames",
       9,
       K::Pan,
       300,
       kManual,
       [](auto* ctx) {
         // At 2136 × 1602 the pan is held at 248, and the window takes hs 390 and he 1458. 390 >>
         // 3 = 48 goes to 0x17 and 1458 >> 3 = 182 to 0x18, while 0x32 = (1458 & 7) << 3 | (390 &
         // 7).
         ctx->Settings.Zoom = 1;
         ctx->Width = 2136;
         ctx->Height = 1602;
         ctx->DropCount = 1;
       },
       {},
       STATUS_SUCCESS,
       // v' = 248: hs = 390, he = 1458.
       {W8(0x17, 48), W8(0x18, 182), W8(0x32, (2 << 3) | 6)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Pan, 248); }},
      {"model 9 tilt at 1602 rows is held by the window clamp",
       9,
       K::Tilt,
       200,
       kManual,
       [](auto* ctx) { ctx->Height = 1602; },
       {},
       STATUS_SUCCESS,
       {W8(0x19, 45), W8(0x1A, 245), W8(0x03, 0x4E)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Tilt, 174); }},
      {"model 6 tilt at width 512 is clamped to 511 in the registers",
       6,
       K::Tilt,
       700,
       kManual,
       [](auto* ctx) { ctx->Width = 512; },
       {},
       STATUS_SUCCESS,
       {W8(0x4A, 255), W8(0x4B, 1)},
       [](auto* ctx) {
         // Tilt stores 700 while the registers get 511: the low byte 255 goes to 0x4A and the
         // ninth bit to 0x4B. DropCount becomes 3.
         EXPECT_EQ(ctx->Settings.Tilt, 700);
         EXPECT_EQ(ctx->DropCount, 3);
       }},
      {"model 10 refuses zoom", 10, K::Zoom, 1, kManual, {}, {}, STATUS_INVALID_PARAMETER, {}, {}},
      {"model 10 refuses pan",
       10,
       K::Pan,
       1,
       kManual,
       [](auto* ctx) { ctx->Settings.Zoom = 1; },
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"model 10 refuses tilt", 10, K::Tilt, 1, kManual, {}, {}, STATUS_INVALID_PARAMETER, {}, {}},
      {"model 10 refuses line time",
       10,
       K::TLine,
       1,
       kManual,
       {},
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"model 10 gamma through the bridge's control word",
       10,
       K::Gamma,
       2,
       kManual,
       [](auto* ctx) {
         // With variant 0, gamma goes out as a control-pair request rather than a register write.
         // SensorShadow then holds the word sent, 0x24.
         ctx->SensorVariant = 0;
         ctx->SensorShadow = 0x1234;
       },
       {},
       STATUS_SUCCESS,
       {Pair(0x24, 6)},
       [](auto* ctx) { EXPECT_EQ(ctx->SensorShadow, 0x24); }},
      {"zoom on a sensor without one stores 0",
       4,
       K::Zoom,
       2,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Zoom, 0); }},
      {"zoom on model 9 sets the zoom register and clears the pan step",
       9,
       K::Zoom,
       2,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x16, 8), W8(0x39, 0)},
       {}},
      {"backlight 3 on model 6 from its table",
       6,
       K::BacklightCompensation,
       3,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x0F, 0x43), W8(0x35, 0xE0), W8(0x44, 0xC0), W8(0x50, 0x04)},
       {}},
      {"backlight 2 on model 3 sets bit 6 of 0x0F and 0x38",
       3,
       K::BacklightCompensation,
       2,
       kManual,
       {},
       {{File::k8, 0x0F, 0x01}, {File::k8, 0x38, 0x80}},
       STATUS_SUCCESS,
       {R8(0x0F), W8(0x0F, 0x41), R8(0x38), W8(0x38, 0xC0)},
       {}},
      {"line time keeps the low nibble of 0x2A",
       5,
       K::TLine,
       0xABC,
       kManual,
       {},
       {{File::k8, 0x2A, 0x3F}},
       STATUS_SUCCESS,
       {W8(0x2B, 0xBC), R8(0x2A), W8(0x2A, 0xAF)},
       {}},
      {"backlight above 4095 is refused",
       5,
       K::BacklightCompensation,
       4096,
       kManual,
       {},
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"focus level goes to 0x24 with its 16-bit value",
       8,
       K::LevelAE,
       0x1234,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x24, 0x1234)},
       {}},
  };
  // Each case gets a fresh rig in RunCase. In the line-time case, 0xABC puts 0xBC in 0x2B and 0xA
  // in the high nibble of 0x2A, keeping its low nibble: 0x3F becomes 0xAF.
  for (const Case& c : cases) RunCase(c);
}

TEST(ApplyControl, FamiliesAWithTheControlPairBAndL) {
  const Case cases[] = {
      {"manual exposure 12 puts code 19 in the control word",
       0,
       K::Exposure,
       12,
       kManual,
       [](auto* ctx) {
         // Exposure code 19 (0x13) replaces the bits below the top three: (0x4A & 0xE0) | 0x13 =
         // 0x53. Automatic exposure puts 0x0F there instead: 0xE0 becomes 0xEF.
         ctx->SensorShadow = 0x4A;
         ctx->SensorShadowIndex = 0;
       },
       {},
       STATUS_SUCCESS,
       {Pair(0x53, 0)},
       [](auto* ctx) {
         // The shadow holds the last word sent. In the model 17 gain case, 0x4A gains bit 5
         // (0x6A), then 255 - 300 = -45 goes to device 0x18 as 0xFFD3, and device 25 is selected
         // again.
         EXPECT_EQ(ctx->SensorShadow, 0x53);
         EXPECT_EQ(ctx->Settings.ExposureFlag, 0);
       }},
      {"automatic exposure puts 0x0F in the control word",
       7,
       K::Exposure,
       12,
       kAuto,
       [](auto* ctx) { ctx->SensorShadow = 0xE0; },
       {},
       STATUS_SUCCESS,
       {Pair(0xEF, 0)},
       {}},
      {"manual gain: control word, then 255 - v on device 0x18",
       17,
       K::Gain,
       300,
       kManual,
       [](auto* ctx) { ctx->SensorShadow = 0x4A; },
       {},
       STATUS_SUCCESS,
       {Pair(0x6A, 0), Select(0x18), W8(0x11, 0xFFD3), Select(25)},
       {}},
      {"zoom 2 sets bit 7 of both words",
       0,
       K::Zoom,
       2,
       kManual,
       [](auto* ctx) {
         // Zoom 2 sets bit 7 of both words: 0x4A becomes 0xCA and 0x01 becomes 0x81. In the gamma
         // case below, 200 is stored as 127, and bit 6 is already set in 0x4A, so the word sent is
         // unchanged.
         ctx->SensorShadow = 0x4A;
         ctx->SensorShadowIndex = 0x01;
       },
       {},
       STATUS_SUCCESS,
       {Pair(0xCA, 0x81)},
       {}},
      {"zoom 3 is refused", 0, K::Zoom, 3, kManual, {}, {}, STATUS_INVALID_PARAMETER, {}, {}},
      {"gamma 200 is clamped and sets bit 6",
       0,
       K::Gamma,
       200,
       kManual,
       [](auto* ctx) { ctx->SensorShadow = 0x4A; },
       {},
       STATUS_SUCCESS,
       {Pair(0x4A, 0)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Gamma, 127); }},
      {"white balance out of range still takes the auto flag",
       0,
       K::WhiteBalance,
       2000,
       kManual,
       [](auto* ctx) {
         // The auto flag still follows flags 2 even though 2000 is refused, so WhiteBalance keeps
         // 9 while the flag ends at 0.
         ctx->Settings.WhiteBalanceFlag = 1;
         ctx->Settings.WhiteBalance = 9;
       },
       {},
       STATUS_INVALID_PARAMETER,
       {},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Settings.WhiteBalanceFlag, 0);
         EXPECT_EQ(ctx->Settings.WhiteBalance, 9);
       }},
      {"hue is not served", 0, K::Hue, 0, kManual, {}, {}, STATUS_NOT_SUPPORTED, {}, {}},
      {"B: brightness writes v - 128 as a 16-bit value",
       1,
       K::Brightness,
       -10,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x0A, 0xFF76)},
       {}},
      {"B: sharpness 4 keeps bits 0xBC of 0x09",
       1,
       K::Sharpness,
       4,
       kManual,
       {},
       {{File::k8, 0x09, 0xFF}},
       STATUS_SUCCESS,
       {R8(0x09), W8(0x09, 0xFF)},
       {}},
      {"B: sharpness 9 acts as code 1",
       1,
       K::Sharpness,
       9,
       kManual,
       {},
       {{File::k8, 0x09, 0xFF}},
       STATUS_SUCCESS,
       {R8(0x09), W8(0x09, 0xBD)},
       {}},
      {"B: manual gain 300 sets the range and manual bits and both gains",
       1,
       K::Gain,
       300,
       kManual,
       {},
       {{File::k8, 0x03, 0xF0}},
       STATUS_SUCCESS,
       {R8(0x03), W8(0x03, 0xF7), W8(0x04, 44), W8(0x05, 44)},
       {}},
      {"B: colour off sets bit 7 of 0x09",
       1,
       K::ColorEnable,
       0,
       kManual,
       {},
       {{File::k8, 0x09, 0x01}},
       STATUS_SUCCESS,
       {R8(0x09), W8(0x09, 0x81)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.ColorEnable, 0); }},
      {"B: saturation above 127 is refused",
       1,
       K::Saturation,
       128,
       kManual,
       {},
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"L: positive brightness is bridge output 0x80",
       2,
       K::Brightness,
       5,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {{kReqBridgeOutput, 0, 0x80}},
       {}},
      {"L: manual white balance clears bit 2 and writes m(v)",
       2,
       K::WhiteBalance,
       -3,
       kManual,
       {},
       {{File::k8, 0x12, 0x0F}},
       STATUS_SUCCESS,
       {R8(0x12), W8(0x12, 0x0B), W8(0x01, 0x83)},
       {}},
      {"L: gamma 10 turns the curve on and writes 2v",
       2,
       K::Gamma,
       10,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x14, 4), W8(0x62, 20)},
       {}},
      {"L: manual contrast is the sensor's gain",
       2,
       K::Contrast,
       40,
       kManual,
       {},
       {{File::k8, 0x13, 0x01}},
       STATUS_SUCCESS,
       {R8(0x13), W8(0x13, 0x00), W8(0x00, 40)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.GainFlag, 0); }},
  };
  // In family B, brightness -10 becomes -10 - 128 = -138, logged as 0xFF76, and gain 300 sets bits
  // 0 to 2 of 0x03 (0xF0 becomes 0xF7) and writes 300 & 0xFF = 44 to both gains. In family L,
  // gamma 10 writes 2 × 10 = 20 to 0x62.
  for (const Case& c : cases) RunCase(c);
}

TEST(ApplyControl, StoreOnlyFamiliesAndModels) {
  const Case cases[] = {
      {"D: pan needs zoom", 22, K::Pan, 100, kManual, {}, {}, STATUS_INVALID_PARAMETER, {}, {}},
      {"D: pan is held at 248 and clears the offset",
       22,
       K::Pan,
       300,
       kManual,
       [](auto* ctx) {
         // A stored offset of 9 shows that the pan clears it; 300 is held at 248.
         ctx->Settings.Zoom = 1;
         ctx->Converter.PanOffset = 9;
       },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Settings.Pan, 248);
         EXPECT_EQ(ctx->Converter.PanOffset, 0);
       }},
      {"D: a negative pan is refused",
       23,
       K::Pan,
       -1,
       kManual,
       [](auto* ctx) { ctx->Settings.Zoom = 1; },
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"D: tilt after the window clamp",
       23,
       K::Tilt,
       500,
       kManual,
       [](auto* ctx) { ctx->Height = 1080; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Tilt, 435); }},
      {"21: a picture taller than the window range keeps tilt at 0",
       21,
       K::Tilt,
       10,
       kManual,
       [](auto* ctx) { ctx->Height = 2448; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Tilt, 0); }},
      {"D: automatic white balance sets the flag",
       22,
       K::WhiteBalance,
       10,
       kAuto,
       [](auto* ctx) { ctx->Settings.WhiteBalanceFlag = 0; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.WhiteBalanceFlag, 1); }},
      {"D: hue leaves the white balance flag",
       22,
       K::Hue,
       10,
       kAuto,
       [](auto* ctx) { ctx->Settings.WhiteBalanceFlag = 0; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         // Hue is stored, but the white balance flag stays 0 even though the flags were kAuto.
         EXPECT_EQ(ctx->Settings.WhiteBalanceFlag, 0);
         EXPECT_EQ(ctx->Settings.Hue, 10);
       }},
      {"I: exposure 0 is refused",
       19,
       K::Exposure,
       0,
       kManual,
       {},
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"I: gain is stored and the flag stays",
       20,
       K::Gain,
       127,
       kManual,
       [](auto* ctx) { ctx->Settings.GainFlag = 1; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         // GainFlag stays 1 under manual flags, so these models store gain without touching the
         // flag.
         EXPECT_EQ(ctx->Settings.Gain, 127);
         EXPECT_EQ(ctx->Settings.GainFlag, 1);
       }},
      {"I: backlight is not served",
       19,
       K::BacklightCompensation,
       0,
       kManual,
       {},
       {},
       STATUS_NOT_SUPPORTED,
       {},
       {}},
      {"sharpness 128: T = 8, K1 = 2304",
       22,
       K::Sharpness,
       128,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         // Sharpness changes only the converter, so no request is sent. 128 and 129 give different
         // coefficient pairs.
         EXPECT_EQ(ctx->Converter.K0, 512);
         EXPECT_EQ(ctx->Converter.K1, 2304);
       }},
      {"sharpness 129 wraps: T = 65543, K1 = 256",
       19,
       K::Sharpness,
       129,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Converter.K0, 0);
         EXPECT_EQ(ctx->Converter.K1, 256);
       }},
      {"saturation 0 is grey",
       23,
       K::Saturation,
       0,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) {
         // Saturation 0 sets M to 0 and leaves the three weights at 77, 150 and 29.
         EXPECT_EQ(ctx->Converter.M, 0);
         EXPECT_EQ(ctx->Converter.c77, 77);
         EXPECT_EQ(ctx->Converter.c150, 150);
         EXPECT_EQ(ctx->Converter.c29, 29);
       }},
  };
  for (const Case& c : cases) RunCase(c);

  // The models without a handler take every set and keep every value.
  for (int model : {16, 18, 25, 26}) {
    // Models 16, 18, 25 and 26 accept every kind with 99999 and manual flags, keep all settings
    // byte for byte, and send no request.
    Rig rig;
    StartAs(rig, model);
    CamDeviceContext* ctx = rig.ctx();
    // A nonzero value, so an overwrite with a default would show.
    ctx->Settings.Brightness = 33;
    const ControlSettings before = ctx->Settings;
    usermode::CameraDevice::Scope scope(&rig.device);
    // Kinds start at 1, so kind 0 is not sent. The scope stays open for the whole loop.
    for (ULONG k = 1; k < kControlKindCount; ++k)
      EXPECT_EQ(ApplyControl(static_cast<K>(k), ctx, 99999, kManual), STATUS_SUCCESS) << model;
    ExpectUnchanged(ctx, before);
    EXPECT_TRUE(rig.camera.log().empty()) << model;
  }
}

TEST(ApplyControl, SixteenBitRegisterModels) {
  // Model 27's register 0x3503 takes bit 1 for manual gain (0x00 becomes 0x02) and bit 0 for
  // manual exposure (0x02 becomes 0x03). Gain 300 is held at 0x1FF, split as 0xFF and 1. Exposure
  // 0x1ABCD shifted left by 3 is 0xD5E68, written low byte first as 0x68, 0x5E, 0x0D. LevelAE 64
  // with LoopAE 10 puts 64 + 10 = 74 in 0x3A1B.
  const Case cases[] = {
      {"27: manual gain 40 is code 0x3B",
       27,
       K::Gain,
       40,
       kManual,
       {},
       {{File::k16, 0x3503, 0x00}},
       STATUS_SUCCESS,
       {R16(0x3503), W16(0x3503, 0x02), W16(0x350B, 0x3B), W16(0x350A, 0)},
       {}},
      {"27: gain 82 and above is 0x1FF",
       27,
       K::Gain,
       300,
       kManual,
       {},
       {{File::k16, 0x3503, 0x03}},
       STATUS_SUCCESS,
       {R16(0x3503), W16(0x3503, 0x03), W16(0x350B, 0xFF), W16(0x350A, 1)},
       {}},
      {"27: LevelAE 64 with LoopAE 10",
       27,
       K::LevelAE,
       64,
       kManual,
       [](auto* ctx) { ctx->Settings.LoopAE = 10; },
       {},
       STATUS_SUCCESS,
       {W16(0x3A0F, 64), W16(0x3A10, 56), W16(0x3A1B, 74), W16(0x3A1E, 46)},
       {}},
      {"27: manual exposure in three registers",
       27,
       K::Exposure,
       0x1ABCD,
       kManual,
       {},
       {{File::k16, 0x3503, 0x02}},
       STATUS_SUCCESS,
       {R16(0x3503), W16(0x3503, 0x03), W16(0x3502, 0x68), W16(0x3501, 0x5E), W16(0x3500, 0x0D)},
       {}},
      {"27: colour word carries the green gain",
       27,
       K::ColorEnable,
       0x2301,
       kManual,
       [](auto* ctx) { ctx->Settings.WhiteBalanceFlag = 0; },
       {},
       STATUS_SUCCESS,
       {W16(0x3402, 4), W16(0x3403, 0x23)},
       [](auto* ctx) {
         // 0x2301 gives colour enable from its low byte, 1, and green gain 0x23 from its high
         // byte; the green gain is also written to 0x3403.
         EXPECT_EQ(ctx->Settings.ColorEnable, 1);
         EXPECT_EQ(ctx->Settings.GainGreen, 0x23);
       }},
      {"27: pan is stored as on the other digital pans",
       27,
       K::Pan,
       1000,
       kManual,
       [](auto* ctx) { ctx->Settings.Zoom = 1; },
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.Pan, 248); }},
      {"13: gain 100 with white balance 50 clamps blue to 127",
       13,
       K::Gain,
       100,
       kManual,
       [](auto* ctx) {
         // Gain 100 plus white balance 50 is 150, held at 127 for 0x2C. Gain plus hue -30 gives 70
         // for 0x2D, and 0x2B and 0x2E both take the gain itself.
         ctx->Settings.WhiteBalance = 50;
         ctx->Settings.Hue = -30;
       },
       {},
       STATUS_SUCCESS,
       {W8W(0x2B, 100), W8W(0x2E, 100), W8W(0x2C, 127), W8W(0x2D, 70)},
       {}},
      {"13: automatic gain writes nothing",
       13,
       K::Gain,
       100,
       kAuto,
       {},
       {},
       STATUS_SUCCESS,
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.GainFlag, 1); }},
      {"13: zoom on",
       13,
       K::Zoom,
       3,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W8(0x16, 8), W8(0x1B, 1)},
       {}},
      {"15: gain 64 is refused",
       15,
       K::Gain,
       64,
       kManual,
       {},
       {},
       STATUS_INVALID_PARAMETER,
       {},
       {}},
      {"15: manual gain keeps the high bits of each colour gain",
       15,
       K::Gain,
       10,
       kManual,
       {},
       {{File::k8W, 0x2B, 0x1234}, {File::k8W, 0x2C, 0xFFFF}, {File::k8W, 0x2D, 0x0040}},
       STATUS_SUCCESS,
       {R8W(0x2B), W8W(0x2B, 0x120A), W8W(0x2E, 0x120A), R8W(0x2C), W8W(0x2C, 0xFFCA), R8W(0x2D),
        W8W(0x2D, 0x004A)},
       {}},
      {"15: manual exposure clears the second device's auto exposure first",
       15,
       K::Exposure,
       300,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {Select(0xBC), W8W(0x00, 0), Select(186), W8W(0x09, 300)},
       {}},
      {"15: gamma 200 goes to device 0xBC clamped",
       15,
       K::Gamma,
       200,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {Select(0xBC), W8W(0x06, 127), Select(186)},
       {}},
      {"21: backlight 4080 only clears bit 4",
       21,
       K::BacklightCompensation,
       4080,
       kManual,
       {},
       {{File::k16, 0x3334, 0xFF}},
       STATUS_SUCCESS,
       {R16(0x3334), W16(0x3334, 0xEF)},
       {}},
      {"21: backlight 0x9AB into twelve registers",
       21,
       K::BacklightCompensation,
       0x9AB,
       kManual,
       {},
       {{File::k16, 0x3334, 0x00}},
       STATUS_SUCCESS,
       {R16(0x3334), W16(0x3334, 0x10), W16(0x3336, 0xAB), W16(0x3337, 0xAB), W16(0x3338, 0xAB),
        W16(0x3339, 0xAB), W16(0x333A, 0xAB), W16(0x333B, 0xAB), W16(0x333C, 0xAB),
        W16(0x333D, 0xAB), W16(0x333E, 0x99), W16(0x333F, 0x99), W16(0x3340, 0x99),
        W16(0x3341, 0x99)},
       {}},
      {"21: manual white balance",
       21,
       K::WhiteBalance,
       100,
       kManual,
       {},
       {{File::k16, 0x3320, 0x00}, {File::k16, 0x3327, 0xA5}},
       STATUS_SUCCESS,
       // w = 612: 76 and low nibble 4.
       {R16(0x3320), W16(0x3320, 0x40), W16(0x3326, 76), R16(0x3327), W16(0x3327, 0xA4)},
       {}},
      {"21: manual gain expands",
       21,
       K::Gain,
       70,
       kManual,
       {},
       {{File::k16, 0x3013, 0x05}},
       STATUS_SUCCESS,
       {R16(0x3013), W16(0x3013, 0x01), W16(0x3000, 0xF6)},
       {}},
      {"24: line time adds to the mode's line length",
       24,
       K::TLine,
       100,
       kManual,
       {},
       {},
       STATUS_SUCCESS,
       {W16W(0x300C, 1750)},
       {}},
      {"24: automatic gain keeps the manual value",
       24,
       K::Gain,
       500,
       kAuto,
       [](auto* ctx) {
         // Automatic gain sets bit 4 of 0x3100 (0 becomes 0x10) and keeps the stored manual 32.
         ctx->Settings.Gain = 32;
         ctx->Settings.GainFlag = 0;
       },
       {{File::k16W, 0x3100, 0x0000}},
       STATUS_SUCCESS,
       {R16W(0x3100), W16W(0x3100, 0x0010)},
       [](auto* ctx) {
         EXPECT_EQ(ctx->Settings.Gain, 32);
         EXPECT_EQ(ctx->Settings.GainFlag, 1);
       }},
      {"24: manual gain with the colour gains by full register number",
       24,
       K::Gain,
       20,
       kManual,
       [](auto* ctx) {
         // Manual gain clears bit 4 (0x11 becomes 0x01). 20 + 5 = 25 goes to 0x3058, and 20 + 200
         // is held at 127 for 0x305A.
         ctx->Settings.WhiteBalance = 5;
         ctx->Settings.Hue = 200;
       },
       {{File::k16W, 0x3100, 0x0011}},
       STATUS_SUCCESS,
       {R16W(0x3100),
        W16W(0x3100, 0x0001),
        W16W(0x305E, 20),
        {kReqWriteReg16, 0x3058, 25},
        {kReqWriteReg16, 0x305A, 127}},
       {}},
  };
  // Model 15 replaces only the low six bits of each colour gain: 0x1234 becomes 0x120A and 0xFFFF
  // becomes 0xFFCA. Model 21's white balance 100 has w = 612 = 0x264: 612 >> 3 = 76 goes to
  // 0x3326, and 612 & 0xF = 4 replaces the low nibble of 0xA5. Model 24's 1750 is 100 plus a line
  // length of 1650.
  for (const Case& c : cases) RunCase(c);
}

// Model 14's requests only validate; ProgramModel14 follows each of them.
TEST(ApplyControl, Model14ProgramsTheCameraAfterEveryRequest) {
  // One request, with the status the validation must return.
  struct M14 {
    K kind;
    LONG value;
    NTSTATUS status;
  };
  Rig rig;
  StartAs(rig, 14);
  CamDeviceContext* ctx = rig.ctx();
  // Every setting is given a known value so that the whole programmed sequence below can be
  // compared exactly.
  ControlSettings& s = ctx->Settings;
  s.Gamma = 0;
  s.Contrast = 0;
  s.Brightness = 0;
  s.ExposureFlag = 1;
  s.WhiteBalanceFlag = 0;
  s.Sharpness = 12;
  s.Exposure = 0x12345;
  s.Gain = 40;
  s.TLine = 10;
  s.WhiteBalance = 1020;
  s.Hue = -100;
  s.Pan = 157;
  s.Tilt = 80;
  s.LevelAE = 75;
  s.LoopAE = 16;
  simcam::BusDevice* sensor = rig.camera.device(static_cast<uint8_t>(ctx->SensorAddress));
  // The sharpness code replaces the high byte and the low byte 0x77 stays: sharpness 12 gives code
  // 20, so 0xAB77 becomes 0x1477.
  sensor->reg16[0x36] = 0xAB77;
  // Page 0 to start with. Each variable write reads the page, sets it to 1 and restores it.
  sensor->reg16[0xF0] = 0;
  // Each call starts from an empty log, so the checks after it see only that request's traffic.
  auto apply = [&](const M14& m) {
    rig.camera.clearLog();
    usermode::CameraDevice::Scope scope(&rig.device);
    EXPECT_EQ(ApplyControl(m.kind, ctx, m.value, kManual), m.status);
  };
  // Reads point i of tone table 0 or 1 from the sensor's variable store. Table 0 starts at offset
  // 69 and table 1 at 88, and the address is masked to 15 bits.
  auto tone = [&](int table, int i) {
    return sensor->mcuVars[McuVarAddress(8, 7, (table == 0 ? 69 : 88) + i) & 0x7FFF];
  };

  // Brightness 10 on curve 0 with contrast 0: every point + 10, the last held at 255.
  constexpr int kCurve0[19] = {0,   2,   3,   11,  27,  44,  60,  76,  92, 109,
                               125, 141, 157, 174, 190, 206, 222, 239, 255};
  // Curve 0 with contrast 0: each point gets 10 added, and 255 + 10 is held at 255.
  apply({K::Brightness, 10, STATUS_SUCCESS});
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(tone(0, i), std::min(kCurve0[i] + 10, 255)) << i;
    EXPECT_EQ(tone(1, i), std::min(kCurve0[i] + 10, 255)) << i;
  }
  // The pending curve flag is cleared once the curve has been written.
  EXPECT_EQ(ctx->ToneCurvePending, 0u);
  EXPECT_EQ(ctx->CancelFrame, 0);
  const auto withCurve = rig.camera.log();
  // 19 points twice and three commits, five requests each, then the 30 ms wait.
  ASSERT_GT(withCurve.size(), 205u);
  EXPECT_EQ(withCurve[205].time - withCurve[204].time, 30 * usermode::kMillisecond);

  // A second identical request leaves the curve alone but programs the rest, exactly.
  apply({K::Brightness, 10, STATUS_SUCCESS});
  // One variable write: the page is read, set to 1 and restored.
  auto mcu = [](int width, int driver, int offset, int value, int page) {
    return std::vector<Seen>{R8W(0xF0), W8W(0xF0, 1),
                             W8W(0xC6, McuVarAddress(width, driver, offset)), W8W(0xC8, value),
                             W8W(0xF0, page)};
  };
  std::vector<Seen> expected;
  auto add = [&](std::vector<Seen> part) {
    expected.insert(expected.end(), part.begin(), part.end());
  };
  add(mcu(8, 1, 5, 1, 1));  // the last request left page 1
  add(mcu(8, 1, 2, 15, 1));
  add(mcu(8, 1, 5, 3, 1));
  // Exposure goes to page-0 register 0x09 as its low 16 bits: 0x12345 becomes 0x2345.
  add({W8W(0xF0, 0), W8W(0x09, 0x2345)});
  add({W8W(0xF0, 0), W8W(0x2F, 40), W8W(0xF0, 1), W8W(0x6B, 10), W8W(0x6C, 10), W8W(0x6D, 1023),
       W8W(0x6A, 0)});
  add({W8W(0xF0, 1), R8W(0x36), W8W(0x36, 0x1477)});  // sharpness 12 -> 20 in the high byte
  // Pan 157 and tilt 80 each go as one variable write, with the 26/192 write before and after the
  // tilt. LevelAE 75 and LoopAE 16 end the sequence.
  add(mcu(16, 2, 47, 157, 1));
  add(mcu(8, 2, 26, 192, 1));
  add(mcu(8, 2, 22, 80, 1));
  add(mcu(8, 2, 26, 192, 1));
  add(mcu(8, 2, 6, 75, 1));
  add(mcu(8, 2, 7, 16, 1));
  const auto got = SeenSince(rig.camera.log(), false);
  EXPECT_EQ(got, expected) << "expected\n" << Describe(expected) << "got\n" << Describe(got);
  const auto log = rig.camera.log();
  // 15 + 2 + 7 + 3 + 30 = 57 requests, the same count as the expected list.
  ASSERT_EQ(log.size(), 57u);
  EXPECT_EQ(log[15].time - log[14].time, 30 * usermode::kMillisecond);  // after the third block
  EXPECT_EQ(log[32].time - log[31].time, 1000);  // 0.1 ms around the window move
  EXPECT_EQ(log[42].time - log[41].time, 1000);

  // Contrast 64 on curve 1: point 9 (143) becomes 150.
  s.Brightness = 0;
  s.Gamma = 1;
  apply({K::Contrast, 64, STATUS_SUCCESS});
  EXPECT_EQ(tone(0, 9), 150);
  EXPECT_EQ(tone(1, 9), 150);

  // A refused request still programs the camera; its status is the validation's.
  apply({K::Sharpness, 36, STATUS_INVALID_PARAMETER});
  // A refused sharpness is not stored, so 12 remains.
  EXPECT_EQ(s.Sharpness, 12);
  EXPECT_FALSE(rig.camera.log().empty());
  apply({K::BacklightCompensation, 1, STATUS_NOT_SUPPORTED});
  EXPECT_FALSE(rig.camera.log().empty());

  // Gamma above 3 takes the steepest curve.
  apply({K::Gamma, 9, STATUS_SUCCESS});
  EXPECT_EQ(tone(0, 9), 207);  // curve 3's 181, with contrast 64
  EXPECT_EQ(tone(0, 1), 0);
  EXPECT_EQ(tone(0, 18), 255);

  // Flags 1 sets an auto flag, 2 clears it, anything else leaves it.
  apply({K::Exposure, 100, STATUS_SUCCESS});
  EXPECT_EQ(s.ExposureFlag, 0);
  {
    usermode::CameraDevice::Scope scope(&rig.device);
    EXPECT_EQ(ApplyControl(K::Exposure, ctx, 100, 7), STATUS_SUCCESS);
    EXPECT_EQ(s.ExposureFlag, 0);
    EXPECT_EQ(ApplyControl(K::Exposure, ctx, 100, 1), STATUS_SUCCESS);
    EXPECT_EQ(s.ExposureFlag, 1);
    // ... a set flag too: other flags neither set nor clear it.
    EXPECT_EQ(ApplyControl(K::Exposure, ctx, 100, 0), STATUS_SUCCESS);
    EXPECT_EQ(s.ExposureFlag, 1);
    // Gain with flags 1 sets GainFlag and flags 4 leaves it set; manual flags 2 then clear it.
    EXPECT_EQ(ApplyControl(K::Gain, ctx, 50, 1), STATUS_SUCCESS);
    EXPECT_EQ(ApplyControl(K::Gain, ctx, 50, 4), STATUS_SUCCESS);
    EXPECT_EQ(s.GainFlag, 1);
    EXPECT_EQ(ApplyControl(K::Gain, ctx, 50, kManual), STATUS_SUCCESS);
    EXPECT_EQ(s.GainFlag, 0);
  }
}

// Model 10's second sensor variant keeps its gamma on the second bus device.
TEST(ApplyControl, Model10GammaOnTheSecondDevice) {
  Rig rig;
  StartAs(rig, 10);
  CamDeviceContext* ctx = rig.ctx();
  // Variant 2 sends gamma to the second bus device at 0xBC as a 16-bit read-modify-write, then
  // selects the sensor again.
  ctx->SensorVariant = 2;
  // Device 0xBC exists only for this test, holding 0x12FD in register 0x06.
  rig.camera.addDevice(0xBC).reg16[0x06] = 0x12FD;
  {
    usermode::CameraDevice::Scope scope(&rig.device);
    EXPECT_EQ(ApplyControl(K::Gamma, ctx, 6, kManual), STATUS_SUCCESS);
  }
  const std::vector<Seen> expected = {Select(0xBC), R8W(0x06), W8W(0x06, 0xFE),
                                      Select(ctx->SensorAddress)};
  EXPECT_EQ(SeenSince(rig.camera.log(), false), expected);
  EXPECT_EQ(ctx->Settings.Gamma, 6);
}

TEST(ApplyControl, StatusIsTheLastRequestsAndTheConverterIsChosenAgain) {
  Rig rig;
  StartAs(rig, 4);
  CamDeviceContext* ctx = rig.ctx();
  // One scope is open around every ApplyControl call in this test.
  usermode::CameraDevice::Scope scope(&rig.device);
  // The read of a read-modify-write fails: the write after it decides the status, and the
  // value is stored.
  rig.camera.failMatching([](const simcam::Request& r) { return r.request == kReqReadReg8; });
  // The read fails but the write after it succeeds, so ApplyControl returns success.
  EXPECT_EQ(ApplyControl(K::Gain, ctx, 5, kManual), STATUS_SUCCESS);
  EXPECT_EQ(ctx->Settings.Gain, 5);
  // The last write fails: its status comes back, the value is stored all the same.
  rig.camera.failMatching([](const simcam::Request& r) { return r.index == 0x00; },
                          STATUS_DEVICE_NOT_CONNECTED);
  // Only requests to index 0 fail, and they fail with the chosen status.
  EXPECT_EQ(ApplyControl(K::Gain, ctx, 6, kManual), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ctx->Settings.Gain, 6);
  // An empty filter lets every request through again.
  rig.camera.failMatching({});

  // Colour off chooses the grey converter; a refused request re-chooses as well.
  ctx->Settings.Gamma = 0;
  // A marker value, so that a re-choice of the converter shows.
  ctx->ConverterIndex = 99;
  EXPECT_EQ(ApplyControl(K::Saturation, ctx, 1000, kManual), STATUS_INVALID_PARAMETER);
  // Even the refused saturation leaves ConverterIndex equal to ChooseConverter(ctx).
  EXPECT_EQ(ctx->ConverterIndex, ChooseConverter(ctx));
  EXPECT_EQ(ApplyControl(K::ColorEnable, ctx, 0, kManual), STATUS_SUCCESS);
  const USHORT grey = ctx->ConverterIndex;
  // A nonzero colour value turns colour on, is stored as 1, and moves the index off the grey
  // converter.
  EXPECT_EQ(ApplyControl(K::ColorEnable, ctx, 5, kManual), STATUS_SUCCESS);
  EXPECT_NE(ctx->ConverterIndex, grey);
  EXPECT_EQ(ctx->Settings.ColorEnable, 1);
}

}  // namespace
