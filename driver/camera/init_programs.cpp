// Initialization programs: the register list that brings each model into a known state after
// detection. One table row per model; one executor (program.cpp) runs the lists.
#include <array>
#include <span>

#include "driver/camera/camera.h"
#include "driver/camera/init_programs.h"
#include "driver/camera/program.h"
#include "driver/device/vendor.h"
#include "driver/formats/catalogue.h"

namespace {

// Views a std::array of steps as a span over all N entries without copying, so the lists built by
// Join can fill the Steps field of a table row.
template <size_t N>
constexpr std::span<const Step> Span(const std::array<Step, N>& a) {
  return {a.data(), N};
}

// Concatenates step lists into one array of exactly their total length.
template <size_t... N>
constexpr auto Join(const std::array<Step, N>&... parts) {
  // The result holds exactly the sum of the parts' lengths; for model 3 that is 14 + 7 + 10 = 31
  // steps. Value-initialising it keeps the array fully initialised for constant evaluation before
  // the copies fill it.
  std::array<Step, (N + ...)> out{};
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
  return out;
}

// Turns (register, value) pairs into Write8 steps in the same order, with N taken from the pair
// count, so a group written as data becomes a step list at compile time.
template <size_t N>
constexpr std::array<Step, N> Writes8(const UCHAR (&pairs)[N][2]) {
  std::array<Step, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = Write8(pairs[i][0], pairs[i][1]);
  return out;
}

// The same conversion for registers with 16-bit addresses and 8-bit values, through WriteWide8.
template <size_t N>
constexpr std::array<Step, N> WritesWide8(const USHORT (&pairs)[N][2]) {
  std::array<Step, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = WriteWide8(pairs[i][0], pairs[i][1]);
  return out;
}

// ---- Model 1: the analogue video decoder.

constexpr auto kModel1 = [] {
  // Capacity and final count are both 95: 17 head writes, 12 cleared (19 to 30), 32 cleared (32 to
  // 63), one at 64, 21 set to 255 (65 to 85), 6 tail writes, 4 cleared (92 to 95), register 8, and
  // the mode command.
  StepList<95> p;
  constexpr UCHAR kHead[][2] = {{1, 8},   {2, 192}, {3, 51},  {4, 0},   {5, 0},  {6, 233},
                                {7, 13},  {9, 1},   {10, 128}, {11, 71}, {12, 64}, {13, 0},
                                {14, 1},  {15, 42}, {16, 8},  {17, 12}, {18, 185}};
  for (const auto& w : kHead) p.Add(Write8(w[0], w[1]));
  // Register 31 falls between this range and the next and is not written.
  for (USHORT r = 19; r <= 30; ++r) p.Add(Write8(r, 0));
  for (USHORT r = 32; r <= 63; ++r) p.Add(Write8(r, 0));
  p.Add(Write8(64, 2));
  for (USHORT r = 65; r <= 85; ++r) p.Add(Write8(r, 255));
  constexpr UCHAR kTail[][2] = {{86, 242}, {87, 255}, {88, 0}, {89, 84}, {90, 7}, {91, 131}};
  for (const auto& w : kTail) p.Add(Write8(w[0], w[1]));
  for (USHORT r = 92; r <= 95; ++r) p.Add(Write8(r, 0));
  // Register 8 is left out of the head and written after every other register; 25 is the value
  // mode_registers gives it for standards other than the 60-field ones.
  p.Add(Write8(8, 25));
  p.Add(ModeCommand(1, 6));  // the decoder's output path on the bridge
  return p;
}();
// Checks the loop arithmetic: changing a range bound changes the count and stops compilation here.
static_assert(kModel1.Count() == 95);

// ---- Models 2 to 10: sensors with 8-bit registers, built from shared groups of settings.

// Reset, clock, output format and a default window.
constexpr UCHAR kOvCore[][2] = {
    {0x12, 0x80},  // soft reset
    {0x11, 0x01}, {0x6B, 0x4A}, {0x3B, 0x0A},                // clock divider, PLL, night mode off
    {0x0C, 0x00}, {0x3E, 0x00}, {0x3A, 0x04}, {0x40, 0xC0},  // raw Bayer, full output range
    {0x17, 0x13}, {0x18, 0x01}, {0x32, 0xB6}, {0x19, 0x02}, {0x1A, 0x7A}, {0x03, 0x0A},
};
// Sensor gamma: slope, then fifteen curve points.
constexpr UCHAR kOvGamma[][2] = {
    {0x7A, 0x20}, {0x7B, 0x10}, {0x7C, 0x1E}, {0x7D, 0x35}, {0x7E, 0x5A}, {0x7F, 0x69},
    {0x80, 0x76}, {0x81, 0x80}, {0x82, 0x88}, {0x83, 0x8F}, {0x84, 0x96}, {0x85, 0xA3},
    {0x86, 0xAF}, {0x87, 0xC4}, {0x88, 0xD7}, {0x89, 0xE8},
};
// Automatic gain and exposure: off while set up, then on.
constexpr UCHAR kOvAgcAec[][2] = {
    {0x13, 0xE0}, {0x00, 0x00}, {0x10, 0x00}, {0x0D, 0x40}, {0x14, 0x18}, {0xA5, 0x05},
    {0xAB, 0x07}, {0x24, 0x95}, {0x25, 0x33}, {0x26, 0xE3}, {0x9F, 0x78}, {0xA0, 0x68},
    {0xA1, 0x03}, {0xA6, 0xD8}, {0xA7, 0xD8}, {0xA8, 0xF0}, {0xA9, 0x90}, {0xAA, 0x94},
    {0x13, 0xE5},
};
constexpr UCHAR kOvMatrix[][2] = {
    {0x4F, 0x80}, {0x50, 0x80}, {0x51, 0x00}, {0x52, 0x22},
    {0x53, 0x5E}, {0x54, 0x80}, {0x58, 0x9E},
};
// Model 2's tail repeats the first five of these writes but ends with register 0x14 in place of
// 0x41, so model 2 joins its tail instead of this group.
constexpr UCHAR kOvEdge[][2] = {
    {0x3F, 0x00}, {0x75, 0x05}, {0x76, 0xE1}, {0x4C, 0x00}, {0x77, 0x01}, {0x41, 0x08},
};
// kOvCore also writes 0x3B, as 0x0A; models 4, 9 and 10 join this group after kCore, so their
// lists leave 0x3B at 0x02.
constexpr UCHAR kOvBanding[][2] = {{0x9D, 0x4C}, {0x9E, 0x3F}, {0x3B, 0x02}, {0x3C, 0x68}};
constexpr UCHAR kOvAwb[][2] = {
    {0x43, 0x0A}, {0x44, 0xF0}, {0x45, 0x34}, {0x46, 0x58}, {0x47, 0x28},
    {0x48, 0x3A}, {0x59, 0x88}, {0x5A, 0x88}, {0x5B, 0x44}, {0x5C, 0x67},
};
constexpr UCHAR kOvAnalog[][2] = {
    {0x0E, 0x61}, {0x0F, 0x4B}, {0x16, 0x02}, {0x1E, 0x07}, {0x21, 0x02},
    {0x22, 0x91}, {0x29, 0x07}, {0x33, 0x0B}, {0x35, 0x0B},
};
constexpr UCHAR kOvBlackLevel[][2] = {
    {0xB0, 0x84}, {0xB1, 0x0C}, {0xB2, 0x0E}, {0xB3, 0x82}, {0xB8, 0x0A},
};
// Model 2: edge settings, then register 0x14 with bit 5 set (the narrow picture) until a mode
// says otherwise.
constexpr UCHAR kModel2Tail[][2] = {
    {0x3F, 0x00}, {0x75, 0x05}, {0x76, 0xE1}, {0x4C, 0x00}, {0x77, 0x01}, {0x14, 0x38},
};
// Fourteen writes appended last in model 10; the assertion on kModel10's final element checks that
// they stay at the end.
constexpr UCHAR kModel10Tail[][2] = {
    {0x4D, 0x40}, {0x4E, 0x20}, {0x69, 0x00}, {0x74, 0x10}, {0x8D, 0x4F},
    {0x8E, 0x00}, {0x8F, 0x00}, {0x90, 0x00}, {0x91, 0x00}, {0x96, 0x00},
    {0x9A, 0x80}, {0xC8, 0xF0}, {0xC9, 0x60}, {0xCB, 0x09},
};

// Each group becomes a std::array of Write8 steps, the parts Join combines, so editing a group
// changes every model that joins it.
constexpr auto kCore = Writes8(kOvCore);
constexpr auto kGamma = Writes8(kOvGamma);
constexpr auto kAgc = Writes8(kOvAgcAec);
constexpr auto kMatrix = Writes8(kOvMatrix);
constexpr auto kEdge = Writes8(kOvEdge);
constexpr auto kBanding = Writes8(kOvBanding);
constexpr auto kAwb = Writes8(kOvAwb);
constexpr auto kAnalog = Writes8(kOvAnalog);
constexpr auto kBlack = Writes8(kOvBlackLevel);

// kOvAgcAec leaves register 0x14 at 0x18, and the tail then rewrites it to 0x38, which is 0x18
// with bit 5 (0x20) added.
constexpr auto kModel2 = Join(kCore, kGamma, kAgc, Writes8(kModel2Tail));
constexpr auto kModel3 = Join(kCore, kMatrix, kAwb);
constexpr auto kModel4 = Join(kCore, kGamma, kAgc, kBanding);
constexpr auto kModel5 = Join(kCore, kAgc, kAwb, kMatrix, kBlack);
constexpr auto kModel6 = Join(kCore, kGamma, kAgc, kAwb, kMatrix, kAnalog);
constexpr auto kModel8 = Join(kCore, kAgc, kAwb, kEdge);
constexpr auto kModel9 = Join(kCore, kGamma, kAgc, kMatrix, kEdge, kAnalog, kBanding);
constexpr auto kModel10 = Join(kCore, kGamma, kAgc, kAwb, kMatrix, kEdge, kAnalog, kBlack,
                               kBanding, Writes8(kModel10Tail));
// Sizes are sums of group lengths: core 14, gamma 16, gain and exposure 19, matrix 7, edge 6,
// banding 4, white balance 10, analogue 9, black level 5. Model 10 joins all nine (90) plus its
// 14-write tail, giving 104.
static_assert(kModel2.size() == 55 && kModel3.size() == 31 && kModel4.size() == 53 &&
              kModel5.size() == 55 && kModel6.size() == 75 && kModel8.size() == 49 &&
              kModel9.size() == 75 && kModel10.size() == 104);
static_assert(kModel10.back().Reg == 0xCB && kModel10.back().Value == 9);

// Model 10's start-up: a second device at bus address 188 is woken and configured, and the
// sensor must then echo register 17.
constexpr UCHAR kModel10Companion = 188;
// Runs at the start of every start-up round. It ends with the companion still selected;
// Model10Startup then writes the sensor's address to the bridge before the echo test.
constexpr Step kModel10Wake[] = {
    SelectDevice(kModel10Companion),
    Write16(0, 8),  WaitMs(10), Write16(0, 12), WaitMs(10), Write16(0, 36),
    SelectDevice(kModel10Companion),
    Modify16(0, 0x20, 0),  // bit 5 low, then high again from the same value read
    WaitMs(10),
    WriteLatch16(0, 0, 0x20),
    Write16(7, 240), Write16(8, 255), Write16(9, 127),
};
// Register 10 is read as a 16-bit value; only 0x45 there marks SensorVariant 2.
constexpr USHORT kModel10VariantReg = 10;
constexpr USHORT kModel10Variant = 0x45;
constexpr USHORT kModel10EchoReg = 17;
// Written to register 17 and expected back unchanged; any other read-back counts as a failed
// round.
constexpr UCHAR kModel10Echo = 66;

// Clears register 9 once, then repeats the companion wake and the echo test for up to
// kModel10StartupTries rounds. A round succeeds when register 17 reads back 66; after ten failed
// rounds the result is STATUS_IO_TIMEOUT. Statuses of the individual reads and writes are not
// checked, only the echoed value.
NTSTATUS Model10Startup(CamDeviceContext* ctx) {
  WriteReg8(ctx, 9, 0);
  for (ULONG attempt = 0; attempt < kModel10StartupTries; ++attempt) {
    RunProgram(ctx, kModel10Wake);
    // Starts at 0, which never equals 0x45, so a read that leaves it unset does not mark the
    // variant.
    USHORT variant = 0;
    ReadReg16(ctx, kModel10VariantReg, &variant);
    // Only ever set here, never cleared: a match in any round keeps variant 2 for the rest of
    // start-up.
    if (variant == kModel10Variant) ctx->SensorVariant = 2;
    WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(ctx->SensorAddress));
    WriteReg8(ctx, kModel10EchoReg, kModel10Echo);
    // Zero is not the expected 66, so a value the read leaves unset fails the round.
    UCHAR echo = 0;
    ReadReg8(ctx, kModel10EchoReg, &echo);
    if (echo == kModel10Echo) return STATUS_SUCCESS;
  }
  return STATUS_IO_TIMEOUT;
}

// ---- Models 13 to 20: sensors with 16-bit register values.

constexpr Step kModel13[] = {Write16(0x0A, 0x8000), Write16(0x49, 0)};

// Register 0xF0 is written before each group of plain writes. Microcontroller variable (7, 114) is
// set to 545, which mode_registers names kModel14Preview, so initialization leaves the UYVY
// preview format. Register 0x65 gets 0xA000 near the end, then 0x2000 after 200 ms.
constexpr Step kModel14[] = {
    Write16(0xF0, 0), Write16(0x65, 0xA000), Write16(0xF0, 1), Write16(0xC3, 0x0501),
    Write16(0xF0, 0), Write16(0x0D, 33), Write16(0x0D, 0),
    WaitMs(250),
    Write16(0xF0, 2), Write16(0x1E, 128), Write16(0x1E, 128), Write16(0x1E, 0x8080),
    Write16(0x1E, 512), Write16(0xF0, 0), Write16(0x2F, 32), Write16(0x2B, 32),
    Write16(0xF0, 1), Write16(0x08, 504),
    McuVar(8, 2, 6, 28), McuVar(8, 7, 68, 132), McuVar(16, 7, 114, 545),
    WaitMs(150),
    McuVar(16, 7, 116, 258), McuVar(8, 7, 118, 1), McuVar(16, 7, 119, 1285),
    McuVar(16, 7, 121, 1600), McuVar(16, 7, 123, 120),
    WaitMs(150),
    McuVar(8, 9, 6, 0), McuVar(8, 9, 7, 148), McuVar(8, 9, 12, 148),
    WaitMs(150),
    McuVar(8, 3, 83, 4), McuVar(8, 2, 14, 8), McuVar(8, 2, 23, 8), McuVar(16, 2, 20, 384),
    McuVar(8, 2, 22, 128),
    Write16(0xF0, 0), Write16(0x06, 47), Write16(0x08, 20), Write16(0xF0, 0),
    Write16(0x20, 0x0303), Write16(0x67, 0x0501), Write16(0x66, 0x3403), Write16(0x65, 0xA000),
    WaitMs(200),
    Write16(0x65, 0x2000),
    McuVar(8, 1, 3, 5), McuVar(8, 1, 32, 2),
};

// Model 15: the sensor comes up with the 2584 x 1454 window (the one mode that programs no
// window of its own), then its companion at 188 is set up.
constexpr Step kModel15[] = {
    Write16(0x0A, 0x8000), Write16(0x49, 0),
    Write16(0x10, 0x0051),                     // PLL powered
    Write16(4, 2584 - 1), Write16(3, 1454 - 1),
    Write16(2, Model15ColumnStart(2584)), Write16(1, Model15RowStart(1454)),
    Write16(0x22, 0), Write16(0x23, 0),
    SelectDevice(188),
    Write16(0x00, 0x0001), Write16(0x01, 0x0000), Write16(0x02, 0x0020), Write16(0x03, 0x0080),
    Write16(0x04, 0x0000), Write16(0x05, 0x0010), Write16(0x06, 0x0003),
    Reselect(),
};

// Four 8-bit writes; mode_registers lists model 18 among those whose picture size is in no
// register.
constexpr Step kModel18[] = {Write8(0x20, 68), Write8(0x4D, 2), Write8(0x4E, 64), Write8(0xD5, 0)};

// The first step is a read-modify-write of 0x301A that, by its flag, ends the list if the read
// fails. Registers 0x0300 to 0x030A are written twice, and the later values (0x0300 = 2, 0x0302 =
// 2, 0x0304 = 2, 0x0306 = 32) are what remain. 0x034C and 0x034E set the 3664 x 2748 picture that
// mode_registers treats as fixed.
constexpr Step kModel19[] = {
    ModifyWide16(0x301A, 0, 1, /*endIfReadFails=*/true),
    WaitMs(250),
    WriteWide16(0x301A, 0x90DC), WriteWide16(0x3EDC, 0xD7E4), WriteWide16(0x3178, 0),
    WriteWide16(0x3178, 0), WriteWide16(0x0400, 2), WriteWide16(0x306E, 0x9080),
    WriteWide16(0x0300, 4), WriteWide16(0x0302, 1), WriteWide16(0x0304, 1),
    WriteWide16(0x0306, 53), WriteWide16(0x0308, 8), WriteWide16(0x030A, 1),
    WriteWide16(0x3016, 289), WriteWide16(0x3016, 289), WriteWide16(0x3004, 112),
    WriteWide16(0x3008, 3775), WriteWide16(0x3002, 8), WriteWide16(0x3006, 2755),
    WriteWide16(0x3040, 577), WriteWide16(0x3040, 577), WriteWide16(0x3040, 577),
    WriteWide16(0x3040, 577), WriteWide16(0x3040, 577), WriteWide16(0x3040, 577),
    WriteWide16(0x3040, 577), WriteWide16(0x3170, 113), WriteWide16(0x0400, 0),
    WriteWide16(0x0404, 16), WriteWide16(0x034C, 3664), WriteWide16(0x034E, 2748),
    WriteWide16(0x0342, 3776), WriteWide16(0x0340, 2892), WriteWide16(0x3010, 72),
    WriteWide16(0x020A, 12308), WriteWide16(0x3018, 0), WriteWide16(0x0202, 706),
    WriteWide16(0x30D4, 0xB080), WriteWide16(0x301A, 0x90DE), WriteWide16(0x301A, 0x10DC),
    WriteWide16(0x305A, 4193), WriteWide16(0x3056, 4161), WriteWide16(0x305C, 4161),
    WriteWide16(0x3058, 4178), WriteWide16(0x0202, 998), WriteWide16(0x0304, 2),
    WriteWide16(0x0306, 32), WriteWide16(0x0302, 2), WriteWide16(0x030A, 1),
    WriteWide16(0x0300, 2), WriteWide16(0x0308, 8),
    WaitMs(250),
    WriteWide16(0x301A, 220), WriteWide16(0x3012, 2048),
};

// mode_registers gives this model a fixed 1280 x 1024 picture, so only these three settings are
// made here.
constexpr Step kModel20[] = {Write16(0xF0, 1), Write16(0x13, 0x780), Write16(0x1D, 0)};
// Two fixed settings; width and height go to 0x302C and 0x302E, which the mode writes.
constexpr Step kModel21[] = {WriteWide8(0x3071, 96), WriteWide8(0x30F8, 64)};

// Model 22: reset, clocks and the horizontal start.
constexpr USHORT kModel22Regs[][2] = {
    {0x3103, 0x11}, {0x3008, 0x82}, {0x3008, 0x42}, {0x3103, 0x03}, {0x3017, 0xFF},
    {0x3018, 0xFF}, {0x3034, 0x1A}, {0x3037, 0x13}, {0x3108, 0x01}, {0x3801, 240},
};
// Ten WriteWide8 steps in pair order; 0x3008 is written 0x82 then 0x42, so the order of the pairs
// matters.
constexpr auto kModel22 = WritesWide8(kModel22Regs);

// Sets 0x3017 and 0x3018, which model 22 sets to 0xFF, to 127 and 255.
constexpr Step kModel23[] = {WriteWide8(0x3017, 127), WriteWide8(0x3018, 255)};

// ---- Model 24: a sensor with a sequencer program.

constexpr USHORT kModel24Sequencer[] = {
    0x3227, 0x0655, 0x0656, 0x024D, 0x0A06, 0x20EF, 0x030E, 0x3056,
    0x28E3, 0x0AFF, 0x0282, 0x05A7, 0x0A26, 0x1011, 0x06A1, 0x0F23,
    0x0A31, 0x074E, 0x2891, 0x088C, 0x062F, 0x284E, 0x04A6, 0x2865,
    0x04F3, 0x3084, 0x3073, 0x072B, 0x0485, 0x0F75, 0x1169, 0x0ACE,
    0x02F0, 0x10A6, 0x085E, 0x18AE, 0x07BE, 0x011D, 0x20A0, 0x20E5,
    0x0213, 0x02A7, 0x18C0, 0x28D1, 0x1171, 0x0A9B, 0x1096, 0x04AC,
    0x0208, 0x0807, 0x18CC, 0x1195, 0x08E6, 0x11BE, 0x0F04, 0x1109,
    0x28EC, 0x0256, 0x0740, 0x306D, 0x2044, 0x0518, 0x032A, 0x0178,
    0x00FA, 0x015D, 0x0F9E, 0x035D, 0x0348, 0x3028, 0x30FE, 0x309C,
    0x08E8, 0x20C1, 0x184F, 0x0F29, 0x064E, 0x0543, 0x0000,
};
// All 79 words go, one step each, to register 0x3086 after 0x3088 is set to 0x8000; the count
// catches a dropped or duplicated word.
static_assert(std::size(kModel24Sequencer) == 79);

constexpr USHORT kModel24Analog[][2] = {  // ends with 0x30E8
    {0x3ED6, 0x00FD}, {0x3ED8, 0x0FFF}, {0x3EDA, 0x0003}, {0x3EDC, 0xF87A}, {0x3EDE, 0xE075},
    {0x3EE0, 0x077C}, {0x3EE2, 0xA4EB}, {0x3EE4, 0xD208}, {0x3EE6, 0x2400}, {0x30B0, 0x1300},
    {0x30BA, 0x0008}, {0x30E8, 0x8000},
};
constexpr USHORT kModel24Column[][2] = {  // ends with 0x30D4
    {0x3180, 0x8089}, {0x3E98, 0x0000}, {0x3EC6, 0x0000}, {0x3ECC, 0xC5D8},
    {0x3056, 0x0080}, {0x30D4, 0xE007},
};
// The row and column registers are inclusive: rows 4 to 963 give 963 - 4 + 1 = 960, columns 2 to
// 1281 give 1280. 0x300C gets 1650, the kModel24LineLength value.
constexpr USHORT kModel24Window[][2] = {  // 0x3044 to 0x300C: 1280 x 960, 45 fps line timing
    {0x3044, 0x0400}, {0x3012, 0x0100}, {0x3032, 0x0000}, {0x3002, 4},    {0x3004, 2},
    {0x3006, 963},    {0x3008, 1281},   {0x300A, 990},    {0x300C, 1650},
};
constexpr USHORT kModel24Exposure[][2] = {  // 0x3100 to 0x311E: automatic exposure
    {0x3100, 0x001B}, {0x3102, 0x0500}, {0x3104, 0x0200}, {0x3106, 0x0201},
    {0x3112, 0x029F}, {0x3114, 0x008C}, {0x311C, 0x03E8}, {0x311E, 0x0002},
};

// Built at compile time in a fixed order: reset, sequencer load, analogue and column settings, two
// changes of bit 2 of 0x301A with 550 ms each, the window, then exposure. Capacity 132 leaves room
// above the 129 steps used.
constexpr auto kModel24 = [] {
  StepList<132> p;
  // Takes the two-column arrays through a span so each group is appended as WriteWide16 steps in
  // its own order.
  auto writes = [&p](std::span<const USHORT[2]> list) {
    for (const auto& w : list) p.Add(WriteWide16(w[0], w[1]));
  };
  constexpr USHORT kBit2 = 1 << 2;
  // Add returns the list, so calls chain; the 150 ms wait follows both 0x301A writes.
  p.Add(WriteWide16(0x301A, 1)).Add(WriteWide16(0x301A, 0x10D8)).Add(WaitMs(150));
  p.Add(WriteWide16(0x31E0, 3)).Add(WriteWide16(0x3088, 0x8000));
  for (USHORT word : kModel24Sequencer) p.Add(WriteWide16(0x3086, word));
  writes(kModel24Analog);
  p.Add(WaitMs(250));
  writes(kModel24Column);
  // Bit 2 of 0x301A is changed one way here and back on the next line, each change followed by 550
  // ms.
  p.Add(ModifyWide16(0x301A, 0, kBit2)).Add(WaitMs(550));
  p.Add(ModifyWide16(0x301A, kBit2, 0)).Add(WaitMs(550));
  writes(kModel24Window);
  // Rewrites the whole 0x301A value, so the next modify starts from 0x10D8 whatever the earlier
  // changes left.
  p.Add(WriteWide16(0x301A, 0x10D8)).Add(WriteWide16(0x31D0, 1));
  // The 0x3064 mask is 1 << 7 | 1 << 8 = 0x180, since shifts bind tighter than |.
  p.Add(ModifyWide16(0x301A, 0, kBit2)).Add(ModifyWide16(0x3064, 0, 1 << 7 | 1 << 8));
  writes(kModel24Exposure);
  p.Add(ModifyWide16(0x301A, 0, kBit2));
  return p;
}();
// 2 + 2 + 79 + 12 + 6 + 1 + 1 + 9 + 2 + 2 + 8 + 1 = 125 writes, plus waits of 150, 250, 550 and
// 550 ms.
static_assert(kModel24.Count() == 125 + 4);  // 125 writes and 4 waits

constexpr Step kModel26[] = {Write8(0x34, 17), Write8(0x36, 160)};

// ---- Model 27: reset (the sensor needs 100 ms after it), then analogue and timing settings.
constexpr USHORT kModel27Regs[][2] = {
    {0x3103, 0x93}, {0x3008, 218},
    {0x3017, 0x7F}, {0x3018, 0xFC}, {0x3706, 0x61}, {0x3712, 0x0C}, {0x3630, 0x6D},
    {0x3801, 0xB4}, {0x3621, 0x04}, {0x3604, 0x60}, {0x3603, 0xA7}, {0x3631, 0x26},
    {0x3600, 0x04}, {0x3620, 0x37}, {0x3623, 0x00}, {0x3702, 0x9E}, {0x3703, 0x5C},
    {0x3704, 0x40}, {0x370D, 0x0F}, {0x3713, 0x9F}, {0x3714, 0x4C}, {0x3710, 0x9E},
    {0x3605, 0x05}, {0x3606, 0x3F}, {0x302D, 0x90}, {0x370B, 0x40}, {0x3716, 0x31},
    {0x3707, 0x52}, {0x5181, 0x20}, {0x518F, 0x00}, {0x4301, 0xFF}, {0x4303, 0x00},
    {0x3A00, 0x78}, {0x300F, 0x88}, {0x3011, 0x28}, {0x3A1A, 0x06}, {0x3A18, 0x00},
    {0x3A19, 0x7A}, {0x3A13, 0x54}, {0x382E, 0x0F}, {0x381A, 0x1A}, {0x401D, 0x02},
    {0x5688, 0x03}, {0x5684, 0x07}, {0x5685, 0xA0},
};
// 45 writes plus one wait after the second pair (0x3008 = 218); capacity is exactly 46.
constexpr auto kModel27 = [] {
  StepList<46> p;
  for (size_t i = 0; i < std::size(kModel27Regs); ++i) {
    p.Add(WriteWide8(kModel27Regs[i][0], kModel27Regs[i][1]));
    // Index 1 is the second pair, so the 100 ms wait sits between the reset write and every
    // setting after it.
    if (i == 1) p.Add(WaitMs(100));
  }
  return p;
}();
static_assert(kModel27.Count() == 45 + 1);

// ---- The table.

enum class Result : UCHAR { kLastRequest, kSuccess };

// A table row: the steps, an optional start-up function, two context flags and how the result is
// reported; fields a row's initializer leaves out take these defaults.
struct InitProgram {
  std::span<const Step> Steps;
  NTSTATUS (*Startup)(CamDeviceContext*) = nullptr;  // runs first; a failure ends the program
  // When true, RunInitProgram sets ctx->FrameComplete to 0 before start-up or any step runs.
  bool ClearsFrameComplete = false;
  // When true, ctx->SensorShadow is set to 1, also before start-up.
  bool SetsSensorShadow = false;
  // kLastRequest returns RunProgram's status; kSuccess returns STATUS_SUCCESS whatever that status
  // was.
  Result Reports = Result::kLastRequest;
};

// Indexed by InitProgramId; a model's row (device/models.h) names its program.
constexpr InitProgram kPrograms[] = {
    {},                                                           // kNone
    {kModel1.Steps(), nullptr, true, true},                       // kDecoder
    {Span(kModel2)},                                              // kSensor44
    {Span(kModel3)},                                              // kSensor96C2
    {Span(kModel4)},                                              // kSensor9641
    {Span(kModel5)},                                              // kSensor3610
    {Span(kModel6)},                                              // kSensor3620
    {Span(kModel8)},                                              // kSensor96B1
    {Span(kModel9)},                                              // kSensor5611
    {Span(kModel10), Model10Startup},                             // kSensor5620
    {kModel13},                                                   // kSensor1621
    {kModel14},                                                   // kSensor1519
    {kModel15},                                                   // kSensor1801
    {kModel18},                                                   // kSensor3130
    {kModel19},                                                   // kSensor2C01
    {kModel20},                                                   // kSensor129E
    {kModel21},                                                   // kSensor8810
    {Span(kModel22)},                                             // kSensor5640
    {kModel23},                                                   // kSensor5650
    {kModel24.Steps(), nullptr, false, false, Result::kSuccess},  // kSensor2400
    {kModel26, nullptr, true},                                    // kSensor5146
    {kModel27.Steps(), nullptr, false, false, Result::kSuccess},  // kSensor2710
};
// Only the count is checked: each row must still sit at the position of its InitProgramId, which
// this assertion cannot see.
static_assert(std::size(kPrograms) == Index(InitProgramId::kCount));

}  // namespace

// Looks up the row named by the model's Init id, applies its flags, runs the start-up function if
// there is one and stops on its failure, then runs the steps. The kNone row has an empty span, no
// flags and no start-up.
NTSTATUS RunInitProgram(CamDeviceContext* ctx) {
  const InitProgram& program = kPrograms[Index(ModelOf(ctx->Model).Init)];
  // The flags are applied before start-up, so they hold even when start-up fails.
  if (program.ClearsFrameComplete) ctx->FrameComplete = 0;
  if (program.SetsSensorShadow) ctx->SensorShadow = 1;
  if (program.Startup != nullptr) {
    const NTSTATUS status = program.Startup(ctx);
    if (!NT_SUCCESS(status)) return status;
  }
  const NTSTATUS status = RunProgram(ctx, program.Steps);
  // The rows for models 24 and 27 report success even when a step failed; every other row passes
  // RunProgram's status through.
  return program.Reports == Result::kSuccess ? STATUS_SUCCESS : status;
}
