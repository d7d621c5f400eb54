// Video modes: per model, the registers for a picture size (window, skipping, output size) and
// for a rate step (clocks, frame timing), and what the converters need to know about the mode.
// Each model's builder assembles one step list; the executor sends it with the usual status
// rule. The registers that carry the picture size are listed in mode_registers.h.
#include <array>
#include <span>

#include "driver/camera/camera.h"
#include "driver/camera/init_programs.h"
#include "driver/camera/mode_registers.h"
#include "driver/camera/model27_modes.h"
#include "driver/camera/program.h"
#include "driver/device/vendor.h"
#include "driver/formats/catalogue.h"
#include "driver/frames/pixel.h"

namespace {

using namespace mode_registers;

struct Mode {
  ULONG Width;   // magnitudes of the requested size
  ULONG Height;
  USHORT BitCount;
  ULONG Compression;
  ULONG S;       // rate step: 0 is the format's slowest entry
};

using ModeSteps = StepList<72>;

bool Is(const Mode& m, ULONG w, ULONG h) { return m.Width == w && m.Height == h; }

// Picks the rate-step value; steps past a table's end use its last (fastest) entry.
template <typename T, size_t N>
const T& ByStep(const T (&table)[N], ULONG s) {
  return table[s < N ? s : N - 1];
}

// ---- Model 1: analogue video decoder.

void Model1(const Mode& m, ModeSteps& p) {
  const bool sixty = m.Height == 240 || m.Height == 480 || m.Height == 960;
  p.Add(Write8(kModel1Standard, sixty ? kStandard60 : kStandard50));
  // The quad view (wide, not UYVY) lowers the decoder's output levels.
  const bool quad = m.Width > 1000 && m.Compression != kFourCCUYVY;
  const UCHAR a = quad ? 119 : 255;
  const UCHAR b = quad ? 114 : 242;
  for (USHORT r = 65; r <= 85; ++r) p.Add(Write8(r, a));
  p.Add(Write8(86, b)).Add(Write8(87, a));
}

// ---- Models 2 to 10: 8-bit sensors with the window registers of mode_registers.h.

constexpr UCHAR kClock2[] = {2, 1};
constexpr UCHAR kClock3[] = {1, 0, 128};
constexpr UCHAR kClock5[] = {2, 1, 0, 128};
constexpr UCHAR kClock10[] = {66, 65, 64, 128};

// The window fits the registers when the stop positions stay within 11 and 10 bits.
bool WindowFits(const Mode& m) {
  return m.Width > 0 && m.Height > 0 && kOvHStart + m.Width / 2 < 2048 &&
         kOvVStart + m.Height / 2 < 1024;
}

void Model2(const Mode& m, ModeSteps& p) {
  // Bit 5 of 0x14 selects the narrow picture; both sizes set it, so that a return to 320 x 200
  // after 640 x 480 does not keep the wide setting.
  if (Is(m, 640, 480)) p.Add(Modify8(kRegCom9, kCom9Narrow, 0));
  if (Is(m, 320, 200)) p.Add(Modify8(kRegCom9, 0, kCom9Narrow));
  p.Add(Write8(kRegClock, ByStep(kClock2, m.S)));
}

// Models 3 and 8 leave the low vertical bits in 0x03 as initialization wrote them (0x0A).
constexpr bool VrefMatchesInit(int w, int h) { return OvWindowFor(w, h).VrefLow == 0x0A; }
static_assert(VrefMatchesInit(640, 480) && VrefMatchesInit(320, 240) &&
              VrefMatchesInit(1280, 1024));

void Model3(const Mode& m, ModeSteps& p) {
  p.Add(Read8(kRegCom9)).Add(Read8(kRegMode)).Add(Write8(0x2B, 0));
  if (WindowFits(m)) {
    const OvWindow w = OvWindowFor(static_cast<int>(m.Width), static_cast<int>(m.Height));
    const bool sub = m.Width <= 640;  // 640 x 480 and 320 x 240 subsample, 1280 x 1024 does not
    p.Add(Modify8(kRegMode, kModeSubsample, sub ? kModeSubsample : 0));
    p.Add(Write8(kRegHStart, w.HStart)).Add(Write8(kRegHStop, w.HStop));
    p.Add(Write8(kRegVStop, w.VStop)).Add(Write8(kRegVStart, w.VStart));
    p.Add(Modify8(kRegHref, 0x3F, w.HrefLow));
  }
  p.Add(Write8(kRegClock, ByStep(kClock3, m.S)));
}

void Model4(const Mode& m, ModeSteps& p) {
  p.Add(Read8(kRegCom9)).Add(Read8(kRegMode)).Add(Write8(0x2B, 0));
  if (Is(m, 1600, 1200)) p.Add(Modify8(kRegMode, kModeSubsample, 0));
  if (Is(m, 800, 600)) p.Add(Modify8(kRegMode, 0, kModeSubsample));
  p.Add(Write8(kRegClock, ByStep(kClock3, m.S)));
}

// The window of models 5, 6, 9 and 10; `maxSubsampled` is the widest size read subsampled.
void OvWindowWrites(const Mode& m, ModeSteps& p, ULONG maxSubsampled, bool pixelShift) {
  if (!WindowFits(m)) return;
  const OvWindow w = OvWindowFor(static_cast<int>(m.Width), static_cast<int>(m.Height));
  p.Add(Modify8(kRegMode, kModeSubsample, m.Width <= maxSubsampled ? kModeSubsample : 0));
  p.Add(Write8(kRegVStop, w.VStop)).Add(Write8(kRegVStart, w.VStart));
  p.Add(Write8(kRegVref, w.VrefLow)).Add(Write8(kRegHStart, w.HStart));
  p.Add(Write8(kRegHStop, w.HStop)).Add(Write8(kRegHref, 0x80 | w.HrefLow));
  if (pixelShift) p.Add(Write8(0x1B, 0));
}

void Model5(const Mode& m, ModeSteps& p) {
  p.Add(Read8(kRegCom9)).Add(Read8(kRegMode)).Add(Write8(0x2B, 0));
  OvWindowWrites(m, p, 1024, false);
  p.Add(Write8(kRegClock, ByStep(kClock5, m.S)));
}

void Model9(const Mode& m, ModeSteps& p) {
  p.Add(Read8(kRegCom9)).Add(Read8(kRegMode)).Add(Write8(0x2B, 0));
  OvWindowWrites(m, p, 1296, true);
  p.Add(Write8(kRegClock, ByStep(kClock5, m.S)));
}

// Model 10's wide sizes also set dummy pixels and the output timing.
constexpr UCHAR kModel10Wide[][6][2] = {
    {{0x2A, 0x00}, {0x2B, 0x40}, {0x49, 0x0C}, {0x5F, 0x20}, {0x60, 0x08}, {0x61, 0x10}},  // 720
    {{0x2A, 0x10}, {0x2B, 0x20}, {0x49, 0x0E}, {0x5F, 0x30}, {0x60, 0x0C}, {0x61, 0x18}},  // 1080
};

void Model10(const Mode& m, ModeSteps& p) {
  OvWindowWrites(m, p, 1296, true);
  const bool hd = Is(m, 1280, 720);
  if (hd || Is(m, 1920, 1080))
    for (const auto& w : kModel10Wide[hd ? 0 : 1]) p.Add(Write8(w[0], w[1]));
  p.Add(Write8(kRegClock, ByStep(kClock10, m.S)));
}

// ---- Models 13 and 15: window, skip mode, clock.

struct WindowRow {
  USHORT Width, Height;          // picture
  USHORT WindowWidth, WindowHeight;
  USHORT Skip;
};

constexpr WindowRow kModel13Windows[] = {
    {2048, 1536, 2048, 1536, kSkipNone}, {1600, 1200, 1600, 1200, kSkipNone},
    {1280, 1024, 1280, 1024, kSkipNone}, {1024, 768, 2048, 1536, kSkip2},
    {800, 600, 1600, 1200, kSkip2},      {640, 480, 640, 480, kSkipNone},
    {1920, 1080, 1920, 1080, kSkipNone}, {1280, 720, 1280, 720, kSkipNone},
};

constexpr WindowRow kModel15Windows[] = {
    {2592, 1944, 2592, 1944, kSkipNone}, {2136, 1602, 2136, 1602, kSkipNone},
    {1840, 1840, 1840, 1840, kSkipNone}, {2048, 1536, 2048, 1536, kSkipNone},
    {1600, 1200, 1600, 1200, kSkipNone}, {1280, 1024, 1280, 1024, kSkipNone},
    {1024, 768, 2048, 1536, kSkip2},     {800, 600, 1600, 1200, kSkip2},
    {640, 480, 2560, 1920, kSkip4},      {1920, 1080, 1920, 1080, kSkipNone},
    {1280, 720, 2560, 1440, kSkip2},
};

template <size_t N>
const WindowRow* FindWindow(const WindowRow (&rows)[N], const Mode& m) {
  for (const WindowRow& r : rows)
    if (Is(m, r.Width, r.Height)) return &r;
  return nullptr;
}

constexpr UCHAR kModel13Divider[] = {4, 2, 1, 0};

void Model13(const Mode& m, ModeSteps& p) {
  if (const WindowRow* r = FindWindow(kModel13Windows, m)) {
    p.Add(Write16(kRegWindowWidth, r->WindowWidth - 1));
    p.Add(Write16(kRegWindowHeight, r->WindowHeight - 1));
    p.Add(Write16(kRegRowMode, r->Skip)).Add(Write16(kRegColumnMode, r->Skip));
  }
  p.Add(Modify16(0x0A, 0x3F, ByStep(kModel13Divider, m.S)));
}

constexpr USHORT kModel15Pll[] = {0x1004, 0x1803, 0x2003, 0x2803};

void Model15(const Mode& m, ModeSteps& p) {
  const WindowRow* r = FindWindow(kModel15Windows, m);
  if (r != nullptr && !Is(m, 2584, 1454)) {
    p.Add(Write16(kRegWindowWidth, r->WindowWidth - 1));
    p.Add(Write16(kRegWindowHeight, r->WindowHeight - 1));
    p.Add(Write16(kRegColumnStart, Model15ColumnStart(r->WindowWidth)));
    p.Add(Write16(kRegRowStart, Model15RowStart(r->WindowHeight)));
    p.Add(Write16(kRegRowMode, r->Skip)).Add(Write16(kRegColumnMode, r->Skip));
  }
  p.Add(Write16(0x11, ByStep(kModel15Pll, m.S))).Add(Write16(0x12, 4));
}

// ---- Model 14: the sensor's microcontroller switches between a preview configuration (UYVY)
// and a capture configuration (MJPG).

constexpr UCHAR kSeqDriver = 1;
constexpr USHORT kSeqCommand = 3;
constexpr USHORT kSeqMode = 32;
constexpr UCHAR kModeDriver = 7;

Step Command(USHORT v) { return McuVar(8, kSeqDriver, kSeqCommand, v); }
Step SeqMode(USHORT v) { return McuVar(8, kSeqDriver, kSeqMode, v); }
Step ModeVar(USHORT offset, USHORT v) { return McuVar(16, kModeDriver, offset, v); }

// Rate step values: register 0x08 (0: not written), the variables (8, 2, 14) and (8, 2, 23),
// register 0x06.
struct Model14Rate {
  USHORT Reg08;
  UCHAR Var14, Var23;
  USHORT Reg06;
};
struct Model14RateRow {
  USHORT Width, Height;
  Model14Rate Steps[4];
};

constexpr Model14RateRow kModel14PreviewRates[] = {
    {320, 240, {{0, 16, 8, 1302}, {0, 12, 8, 646}, {0, 8, 8, 318}, {0, 4, 4, 20}}},
    {640, 480, {{0, 16, 8, 1302}, {0, 12, 8, 646}, {0, 8, 8, 318}, {0, 4, 4, 20}}},
    {800, 600, {{0, 16, 8, 1180}, {0, 12, 8, 585}, {0, 8, 8, 288}, {0, 4, 4, 20}}},
    {1280, 720, {{0, 24, 8, 2558}, {0, 16, 8, 1256}, {0, 12, 8, 604}, {0, 8, 8, 47}}},
    {1280, 1024, {{760, 24, 8, 2252}, {420, 16, 8, 1103}, {0, 12, 8, 528}, {0, 8, 8, 47}}},
    {1600, 900, {{760, 24, 8, 2376}, {420, 16, 8, 1165}, {0, 12, 8, 559}, {0, 8, 8, 47}}},
    {1500, 1124, {{900, 24, 8, 2128}, {480, 16, 8, 1041}, {0, 12, 8, 497}, {0, 8, 8, 47}}},
};
constexpr Model14RateRow kModel14CaptureRates[] = {
    {320, 240, {{0, 16, 8, 1302}, {0, 12, 8, 646}, {0, 8, 8, 318}, {0, 4, 4, 20}}},
    {640, 480, {{0, 16, 8, 1302}, {0, 12, 8, 646}, {0, 8, 8, 318}, {0, 4, 4, 20}}},
    {800, 600, {{0, 16, 8, 1180}, {0, 12, 8, 585}, {0, 8, 8, 288}, {0, 4, 4, 20}}},
    {1280, 720, {{0, 24, 8, 2558}, {0, 16, 8, 1256}, {0, 12, 8, 604}, {0, 8, 8, 47}}},
    {1280, 1024, {{0, 24, 8, 2252}, {0, 16, 8, 1103}, {0, 12, 8, 528}, {0, 8, 8, 47}}},
    {1600, 900, {{0, 24, 8, 2376}, {0, 16, 8, 1165}, {0, 12, 8, 559}, {0, 8, 8, 47}}},
    {1600, 1200, {{0, 24, 8, 2004}, {0, 16, 8, 979}, {0, 12, 8, 466}, {0, 8, 8, 47}}},
};

// A size outside the list takes the row of its class: 640 x 480 up to 800 wide, else 1280 x 720.
template <size_t N>
const Model14RateRow& Model14RateFor(const Model14RateRow (&rows)[N], const Mode& m) {
  for (const Model14RateRow& r : rows)
    if (Is(m, r.Width, r.Height)) return r;
  return rows[m.Width <= 800 ? 1 : 3];
}

void Model14(const Mode& m, ModeSteps& p) {
  const bool small = m.Width <= 800;
  const USHORT w = static_cast<USHORT>(m.Width);
  const USHORT h = static_cast<USHORT>(m.Height);
  const bool preview = m.BitCount == 16;
  if (preview) {
    p.Add(SeqMode(0)).Add(Command(4)).Add(WaitMs(400));
    p.Add(ModeVar(kModel14Format, kModel14Preview)).Add(WaitMs(100));
    p.Add(Write16(kRegPage, 0)).Add(Write16(0x21, small ? 0x8400 : 0x0400)).Add(WaitMs(10));
    p.Add(ModeVar(39, 0)).Add(ModeVar(41, w)).Add(ModeVar(43, 0)).Add(ModeVar(45, h));
    p.Add(ModeVar(kModel14PreviewWidth, w)).Add(ModeVar(kModel14PreviewHeight, h));
    p.Add(WaitMs(10));
    p.Add(Command(5)).Add(WaitMs(100)).Add(SeqMode(112)).Add(WaitMs(100));
    p.Add(Command(1)).Add(WaitMs(200));
  } else {
    p.Add(SeqMode(0)).Add(Command(1)).Add(WaitMs(300));
    p.Add(ModeVar(kModel14Format, kModel14Capture));
    p.Add(Write16(kRegPage, 0)).Add(Write16(0x20, small ? 0x8300 : 0x0300));
    p.Add(ModeVar(121, small ? 800 : 1600)).Add(ModeVar(123, small ? 60 : 120));
    p.Add(ModeVar(53, 0)).Add(ModeVar(55, w)).Add(ModeVar(57, 0)).Add(ModeVar(59, h));
    p.Add(ModeVar(kModel14CaptureWidth, w)).Add(ModeVar(kModel14CaptureHeight, h));
    p.Add(Command(5)).Add(SeqMode(114)).Add(Command(2));
  }
  const Model14Rate& r =
      ByStep(Model14RateFor(preview ? kModel14PreviewRates : kModel14CaptureRates, m).Steps, m.S);
  if (r.Reg08 != 0) p.Add(Write16(kRegPage, 0)).Add(Write16(0x08, r.Reg08));
  p.Add(McuVar(8, 2, 14, r.Var14)).Add(McuVar(8, 2, 23, r.Var23));
  p.Add(Write16(kRegPage, 0)).Add(Write16(0x06, r.Reg06));
  p.Add(SeqMode(0)).Add(Command(2)).Add(WaitMs(100));
}

// ---- Model 20.

void Model20(const Mode& m, ModeSteps& p) {
  const bool uyvy = m.Compression == kFourCCUYVY;
  p.Add(Write16(kRegPage, 0)).Add(Write16(kModel20Format, uyvy ? kModel20Uyvy : 19));
  p.Add(Write16(0x0A, 273)).Add(Write16(kRegPage, 1)).Add(Write16(0x15, 1));
  p.Add(Write16(0x13, uyvy ? 1920 : 1922)).Add(Write16(0x9B, uyvy ? 512 : 4608));
}

// ---- Model 21: a 3264 x 2448 sensor reading a centred window, binned 2x2 or 4x4 when the
// picture fits that many times.

constexpr USHORT kModel21ArrayWidth = 3264;
constexpr USHORT kModel21ArrayHeight = 2448;
constexpr USHORT kModel21Readout = 0x3022;
constexpr USHORT kModel21WindowUpdate = 0x8000;

struct Model21Class {
  UCHAR Factor;
  USHORT Readout;
  UCHAR Regs8[8];  // 0x3010, 0x30F8, 0x3091, 0x3301, 0x3316, 0x3318, 0x33E5, 0x33E6
};
constexpr USHORT kModel21Regs8[8] = {0x3010, 0x30F8, 0x3091, 0x3301,
                                     0x3316, 0x3318, 0x33E5, 0x33E6};
constexpr Model21Class kModel21Classes[] = {
    {4, 0x0033, {0x1C, 0x4C, 0x33, 0x04, 0x44, 0x73, 0x02, 0x40}},
    {2, 0x0011, {0x18, 0x48, 0x11, 0x06, 0x54, 0x63, 0x01, 0x20}},
    {1, 0x0000, {0x10, 0x40, 0x00, 0x0A, 0x64, 0x43, 0x00, 0x00}},
};

void Model21(const Mode& m, ModeSteps& p) {
  for (const Model21Class& c : kModel21Classes) {
    const ULONG ww = m.Width * c.Factor;
    const ULONG wh = m.Height * c.Factor;
    if (m.Width == 0 || m.Height == 0 || ww > kModel21ArrayWidth || wh > kModel21ArrayHeight)
      continue;
    for (size_t i = 0; i < 8; ++i) p.Add(WriteWide8(kModel21Regs8[i], c.Regs8[i]));
    p.Add(WriteWide16(0x3020, static_cast<USHORT>((kModel21ArrayHeight - wh) / 2 & ~1u)));
    p.Add(WriteWide16(kModel21Readout, c.Readout));
    p.Add(WriteWide16(0x3024, static_cast<USHORT>((kModel21ArrayWidth - ww) / 2 & ~1u)));
    p.Add(WriteWide16(0x3026, static_cast<USHORT>(wh)));
    p.Add(WriteWide16(0x3028, static_cast<USHORT>(ww)));
    p.Add(WriteWide16(0x302A, static_cast<USHORT>(ww / c.Factor + 480)));  // line length
    p.Add(WriteWide16(kModel21Width, static_cast<USHORT>(m.Width)));
    p.Add(WriteWide16(kModel21Height, static_cast<USHORT>(m.Height)));
    p.Add(ModifyWide16(kModel21Readout, 0, kModel21WindowUpdate));
    return;
  }
}

// ---- Models 22 and 23.

void Model22(const Mode& m, ModeSteps& p) {
  p.Add(WriteWide16(kModel22Width, static_cast<USHORT>(m.Width)));
  p.Add(WriteWide16(kModel22Height, static_cast<USHORT>(m.Height)));
}

// ---- Model 24: a centred window on a 1280 x 960 array.

void Model24(const Mode& m, ModeSteps& p) {
  constexpr ULONG kArrayWidth = 1280, kArrayHeight = 960, kFirstColumn = 2, kFirstRow = 4;
  if (m.Width == 0 || m.Height == 0 || m.Width > kArrayWidth || m.Height > kArrayHeight) return;
  const ULONG column = kFirstColumn + (kArrayWidth - m.Width) / 2;
  const ULONG row = kFirstRow + (kArrayHeight - m.Height) / 2;
  p.Add(WriteWide16(kModel24FirstRow, static_cast<USHORT>(row)));
  p.Add(WriteWide16(kModel24FirstColumn, static_cast<USHORT>(column)));
  p.Add(WriteWide16(kModel24LastRow, static_cast<USHORT>(row + m.Height - 1)));
  p.Add(WriteWide16(kModel24LastColumn, static_cast<USHORT>(column + m.Width - 1)));
  p.Add(WriteWide16(0x300A, static_cast<USHORT>(m.Height + 30)));  // frame length
  p.Add(WriteWide16(0x300C, kModel24LineLength));  // line length
  const bool full = m.Width >= 1280;
  p.Add(WriteWide16(0x302A, full ? 6 : 8)).Add(WriteWide16(0x302C, 1));
  p.Add(WriteWide16(0x302E, 2));
}

// ---- Model 27.

void Model27(const Mode& m, ModeSteps& p) {
  size_t row = 0;  // a size outside the list keeps its window and takes 640 x 480's timing
  bool known = false;
  for (size_t i = 0; i < std::size(model27::kSizes); ++i) {
    if (Is(m, model27::kSizes[i].Width, model27::kSizes[i].Height)) {
      row = i;
      known = true;
    }
  }
  if (known) model27::AddSize(p, model27::kSizes[row]);
  p.Add(model27::kTail);
  const model27::Timing& t = ByStep(model27::kRates[row], m.S);
  p.Add(WriteWide8(0x3011, t.Pll)).Add(WriteWide8(0x380E, t.TotalHigh));
  p.Add(WriteWide8(0x380F, t.TotalLow));
}

// ---- The table.

enum class Offset : UCHAR { kZero, kWidth, kMinusOne };
enum class Geometry : UCHAR { kAsRequested, kModel7, kModel17 };

struct ModeEntry {
  void (*Build)(const Mode&, ModeSteps&) = nullptr;
  bool Reinitialize = false;  // the initialization program runs again first
  Offset FrameOffset = Offset::kZero;
  Geometry Size = Geometry::kAsRequested;
  bool SetsVideoValid = false;
  bool ClearsDropCount = false;
};

// Indexed by ModeId; a model's row (device/models.h) names its entry.
constexpr ModeEntry kModes[] = {
    {},                                                                     // kNone
    {Model1},                                                               // kDecoder
    {Model2},                                                               // kSensor44
    {Model3, true},                                                         // kSensor96
    {Model4, true},                                                         // kSensor9641
    {Model5, true},                                                         // kSensor36
    {nullptr, false, Offset::kZero, Geometry::kModel7},                     // kCcd740
    {Model9, true},                                                         // kSensor5611
    {Model10, true},                                                        // kSensor5620
    {Model13, false, Offset::kWidth},                                       // kSensor1621
    {Model14, false, Offset::kWidth, Geometry::kAsRequested, false, true},  // kSensor1519
    {Model15, false, Offset::kWidth},                                       // kSensor1801
    {nullptr, false, Offset::kZero, Geometry::kModel17},                    // kCcd492
    {nullptr, false, Offset::kWidth},                                       // kSensor2C01
    {Model20},                                                              // kSensor129E
    {Model21, true, Offset::kMinusOne},                                     // kSensor8810
    {Model22},                                                              // kSensor5640
    {Model24, false, Offset::kWidth},                                       // kSensor2400
    {Model27, true, Offset::kZero, Geometry::kAsRequested, true},           // kSensor2710
};
static_assert(std::size(kModes) == Index(ModeId::kCount));

const ModeEntry& ModeOf(const CamDeviceContext* ctx) {
  return kModes[Index(ModelOf(ctx->Model).Mode)];
}

using vidrel::Magnitude;

// S = (FrameRateIndex - 1) mod (FrameRateStride - 1). Before any rate has been chosen (a restore
// ahead of the first stream) the index is 0: that is the slowest step, like a stride too small
// to divide by.
ULONG RateStep(const CamDeviceContext* ctx) {
  if (ctx->FrameRateIndex == 0 || ctx->FrameRateStride < 2) return 0;
  return (ctx->FrameRateIndex - 1) % (ctx->FrameRateStride - 1u);
}

}  // namespace

VOID ProgrammedSize(const CamDeviceContext* ctx, LONG* width, LONG* height) {
  *width = ctx->Width;
  *height = ctx->Height;
  switch (ModeOf(ctx).Size) {
    case Geometry::kAsRequested: break;
    case Geometry::kModel7:
      *width = ctx->Width + 1;
      *height = ctx->Height + 3;
      break;
    case Geometry::kModel17:
      *width = ctx->Width - 1;
      *height = ctx->Height + 3;
      break;
  }
}

NTSTATUS ProgramVideoMode(CamDeviceContext* ctx, LONG width, LONG height, USHORT bitCount) {
  ctx->BitCount = bitCount;
  ctx->BytesPerPixel = static_cast<USHORT>(bitCount / 8);
  ctx->FrameOffset = 0;
  ctx->Width = width;
  ctx->Height = height;
  const ModeEntry& entry = ModeOf(ctx);

  switch (entry.Size) {
    case Geometry::kAsRequested: break;
    case Geometry::kModel7:
      ctx->Width = width - 1;
      ctx->Height = height - 3;
      break;
    case Geometry::kModel17:
      ctx->Width = width + 1;
      ctx->Height = height - 3;
      break;
  }

  NTSTATUS status = STATUS_SUCCESS;
  if (entry.Reinitialize) RunInitProgram(ctx);
  if (entry.Build != nullptr) {
    const Mode mode{Magnitude(width), Magnitude(height), bitCount, ctx->Compression,
                    RateStep(ctx)};
    ModeSteps steps;
    entry.Build(mode, steps);
    status = RunProgram(ctx, steps.Steps());
  }

  switch (entry.FrameOffset) {
    case Offset::kZero: break;
    case Offset::kWidth: ctx->FrameOffset = width; break;
    case Offset::kMinusOne: ctx->FrameOffset = -1; break;
  }
  if (entry.SetsVideoValid) ctx->VideoValid = 1;
  if (entry.ClearsDropCount) ctx->DropCount = 0;
  return status;
}
