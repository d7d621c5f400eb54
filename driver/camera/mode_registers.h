// Where each model's picture size lives in the registers the driver writes, and how to read it
// back. The driver encodes with these helpers; a camera (or the simulated one) decodes with them.
// Plain <cstdint> types only, so code outside the driver can include this header.
//
//   Models 2-10 (8-bit registers, WriteReg8):
//     2      register 0x14 bit 5: set 320 x 200, clear 640 x 480
//     4      register 0x12 bit 6: set 800 x 600, clear 1600 x 1200
//     3, 8   window 0x17/0x18 (horizontal start/stop, high bits), 0x19/0x1A (vertical
//     5, 6   start/stop, high bits), 0x32 bits 2..0 / 5..3 and 0x03 bits 1..0 / 3..2 (low bits):
//     9, 10  OvWidth / OvHeight. Models 3 and 8 leave 0x03 as their initialization wrote it.
//   13, 15   register 4 = window width - 1, 3 = window height - 1 (WriteReg16), 0x22/0x23 skip
//            mode; picture = window / SkipFactor. Model 15 at 2584 x 1454 keeps the window of
//            the mode before it; its initialization leaves the 2584 x 1454 window.
//   14       microcontroller variables: 16-bit (7, 114) is kModel14Preview (UYVY, size in (7, 3)
//            and (7, 5)) or kModel14Capture (MJPG, size in (7, 7) and (7, 9)).
//   19       fixed: 0x034C / 0x034E (WriteWideReg16) from the initialization, 3664 x 2748.
//   20       fixed 1280 x 1024; register 0x01 (WriteReg16) is 21 for UYVY, 19 otherwise.
//   21       WriteWideReg16 0x302C = width, 0x302E = height.
//   22, 23   WriteWideReg16 0x3808 = width, 0x300A = height.
//   24       WriteWideReg16 0x3004/0x3008 first/last column, 0x3002/0x3006 first/last row.
//   27       WriteWideReg8 0x3808/0x3809 width high/low, 0x380A/0x380B height high/low.
//   1        register 8: 89 for 60-field standards (heights 240, 480), 25 otherwise.
//   0, 7, 11, 12, 16, 17, 18, 25, 26: nothing in the registers.
#pragma once

#include <cstdint>

namespace mode_registers {

// ---- Models 2 to 10.
constexpr uint8_t kRegVref = 0x03;
constexpr uint8_t kRegClock = 0x11;
constexpr uint8_t kRegMode = 0x12;
constexpr uint8_t kRegCom9 = 0x14;
constexpr uint8_t kRegHStart = 0x17;
constexpr uint8_t kRegHStop = 0x18;
constexpr uint8_t kRegVStart = 0x19;
constexpr uint8_t kRegVStop = 0x1A;
constexpr uint8_t kRegHref = 0x32;
constexpr uint8_t kModeSubsample = 0x40;  // register 0x12 bit 6
constexpr uint8_t kCom9Narrow = 0x20;     // register 0x14 bit 5 (model 2)

// Window positions count in units of two pixels (11 bits across, 10 bits down); the window
// always starts at the same place, so only its length carries the size.
constexpr int kOvHStart = 136;
constexpr int kOvVStart = 6;

struct OvWindow {
  uint8_t HStart, HStop, VStart, VStop;
  uint8_t HrefLow;  // bits 5..0 of 0x32
  uint8_t VrefLow;  // bits 3..0 of 0x03
};

constexpr OvWindow OvWindowFor(int width, int height) {
  const int h0 = kOvHStart, h1 = kOvHStart + width / 2;
  const int v0 = kOvVStart, v1 = kOvVStart + height / 2;
  return {static_cast<uint8_t>(h0 >> 3),
          static_cast<uint8_t>(h1 >> 3),
          static_cast<uint8_t>(v0 >> 2),
          static_cast<uint8_t>(v1 >> 2),
          static_cast<uint8_t>((h1 & 7) << 3 | (h0 & 7)),
          static_cast<uint8_t>((v1 & 3) << 2 | (v0 & 3))};
}

constexpr int OvWidth(uint8_t hstart, uint8_t hstop, uint8_t href) {
  return 2 * ((hstop << 3 | (href >> 3 & 7)) - (hstart << 3 | (href & 7)));
}
constexpr int OvHeight(uint8_t vstart, uint8_t vstop, uint8_t vref) {
  return 2 * ((vstop << 2 | (vref >> 2 & 3)) - (vstart << 2 | (vref & 3)));
}

// ---- Models 13 and 15.
constexpr uint8_t kRegRowStart = 1;
constexpr uint8_t kRegColumnStart = 2;
constexpr uint8_t kRegWindowHeight = 3;  // minus one
constexpr uint8_t kRegWindowWidth = 4;   // minus one
constexpr uint8_t kRegRowMode = 0x22;
constexpr uint8_t kRegColumnMode = 0x23;
constexpr uint16_t kSkipNone = 0, kSkip2 = 17, kSkip4 = 51;
constexpr int SkipFactor(uint16_t mode) { return (mode & 7) + 1; }

// ---- Model 14: 16-bit variables of driver 7 (offsets).
constexpr uint16_t kModel14Format = 114;
constexpr uint16_t kModel14Preview = 545;
constexpr uint16_t kModel14Capture = 513;
constexpr uint16_t kModel14PreviewWidth = 3, kModel14PreviewHeight = 5;
constexpr uint16_t kModel14CaptureWidth = 7, kModel14CaptureHeight = 9;

// ---- Model 20.
constexpr uint8_t kModel20Format = 0x01;
constexpr uint16_t kModel20Uyvy = 21;

// ---- Model 21.
constexpr uint16_t kModel21Width = 0x302C;
constexpr uint16_t kModel21Height = 0x302E;

// ---- Models 22 and 23.
constexpr uint16_t kModel22Width = 0x3808;
constexpr uint16_t kModel22Height = 0x300A;

// ---- Model 24 (inclusive addresses).
constexpr uint16_t kModel24FirstRow = 0x3002;
constexpr uint16_t kModel24FirstColumn = 0x3004;
constexpr uint16_t kModel24LastRow = 0x3006;
constexpr uint16_t kModel24LastColumn = 0x3008;
constexpr uint16_t kModel24LineLength = 1650;  // 0x300C in every mode; TLine adds to it

// ---- Model 27.
constexpr uint16_t kModel27WidthHigh = 0x3808;
constexpr uint16_t kModel27WidthLow = 0x3809;
constexpr uint16_t kModel27HeightHigh = 0x380A;
constexpr uint16_t kModel27HeightLow = 0x380B;

// ---- Model 1.
constexpr uint8_t kModel1Standard = 8;
constexpr uint8_t kStandard60 = 89;
constexpr uint8_t kStandard50 = 25;

}  // namespace mode_registers
