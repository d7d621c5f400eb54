// The simulated camera as the bus sees it: register files, microcontroller variables, the
// request log with times, faults and paced raw frames.
#include <gtest/gtest.h>

#include <vector>

#include "simcam/simcam.h"

namespace {

using usermode::kRequestTypeVendorIn;
using usermode::kRequestTypeVendorOut;

struct Bus {
  // The clock is declared before the camera, so it is already constructed when its address is
  // handed to the camera.
  Bus() : camera(&clock) {}
  NTSTATUS out(uint8_t request, uint16_t value, uint16_t index) {
    uint32_t n = 0;
    return camera.controlRequest(kRequestTypeVendorOut, request, value, index, nullptr, &n);
  }
  // The buffer starts zeroed, so a one-byte read leaves the high byte 0. The reply is put together
  // little-endian into `value`.
  NTSTATUS in(uint8_t request, uint16_t index, uint32_t length, uint16_t* value) {
    uint8_t data[2] = {0, 0};
    uint32_t n = length;
    const NTSTATUS s = camera.controlRequest(kRequestTypeVendorIn, request, 0, index, data, &n);
    *value = static_cast<uint16_t>(data[0] | data[1] << 8);
    return s;
  }
  usermode::VirtualClock clock;
  simcam::SimCamera camera;
};

TEST(SimCamera, EachAccessWidthHasItsOwnRegisterFile) {
  Bus bus;
  bus.camera.addDevice(32);
  // The 0x0A request takes the bus address in `value`. Every register access below goes to the
  // device at that address.
  ASSERT_EQ(bus.out(0x0A, 32, 0), STATUS_SUCCESS);  // select address 32
  struct Case {
    uint8_t write, read;
    uint16_t reg, value;
    uint32_t length;
  };
  // Each case pairs a write request with its read request at one register and width. All writes
  // happen before any read, so if two widths shared storage, the later write would spoil the
  // earlier read-back.
  const Case cases[] = {
      {0x02, 0x03, 0x12, 0xAB, 1},
      {0x22, 0x23, 0x12, 0x1234, 2},
      {0x32, 0x33, 0x3012, 0xCD, 1},
      {0x42, 0x43, 0x3012, 0xBEEF, 2},
  };
  for (const Case& c : cases) ASSERT_EQ(bus.out(c.write, c.value, c.reg), STATUS_SUCCESS);
  for (const Case& c : cases) {
    uint16_t v = 0;
    ASSERT_EQ(bus.in(c.read, c.reg, c.length, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, c.value) << std::hex << int(c.read);
  }
  // An 8-bit write keeps only the low byte.
  ASSERT_EQ(bus.out(0x02, 0x1FF, 0x13), STATUS_SUCCESS);
  uint16_t v = 0;
  bus.in(0x03, 0x13, 1, &v);
  EXPECT_EQ(v, 0xFF);
}

// Request 0x0B reads back the selected address only when a device there answers. An address with
// no device, or a device with `answering` cleared, fails register accesses with
// STATUS_DEVICE_DATA_ERROR.
TEST(SimCamera, BusAddressEchoesOnlyWhereADeviceAnswers) {
  Bus bus;
  simcam::BusDevice& dev = bus.camera.addDevice(74);
  uint16_t v = 0;
  bus.out(0x0A, 74, 0);
  bus.in(0x0B, 0, 1, &v);
  EXPECT_EQ(v, 74);
  bus.out(0x0A, 96, 0);
  bus.in(0x0B, 0, 1, &v);
  EXPECT_NE(v, 96);
  EXPECT_EQ(bus.in(0x03, 0, 1, &v), STATUS_DEVICE_DATA_ERROR);

  bus.out(0x0A, 74, 0);
  dev.answering = false;
  bus.in(0x0B, 0, 1, &v);
  EXPECT_NE(v, 74);
  EXPECT_EQ(bus.out(0x02, 1, 1), STATUS_DEVICE_DATA_ERROR);
}

// Only a device with `hasMcu` set maps 0xC6 and 0xC8 to variables, and only while the page
// register 0xF0 holds 1.
TEST(SimCamera, McuVariablesBehindThePageRegister) {
  Bus bus;
  bus.camera.addDevice(186).hasMcu = true;
  bus.out(0x0A, 186, 0);
  bus.out(0x22, 1, 0xF0);       // page 1
  bus.out(0x22, 0xA744, 0xC6);  // 8-bit variable of driver 7, offset 68
  bus.out(0x22, 0x1234, 0xC8);
  // This differs from the first 0xC6 write only in its top bit. Reading back 0x34 shows the 8-bit
  // variable kept just the low byte of 0x1234.
  bus.out(0x22, 0x2744, 0xC6);  // the same variable read 16 bits wide
  uint16_t v = 0;
  bus.in(0x23, 0xC8, 2, &v);
  EXPECT_EQ(v, 0x34);
  bus.out(0x22, 0, 0xF0);  // page 0: 0xC8 is a plain register again
  bus.in(0x23, 0xC8, 2, &v);
  EXPECT_EQ(v, 0x1234);
}

// Each request is logged with the clock time when it was made, and read data is logged in wire
// order. The third request is stamped 7 + 5 = 12.
TEST(SimCamera, IdentityStatusAndLog) {
  Bus bus;
  bus.camera.setBridgeId(0x1120);
  bus.camera.setBridgeStatus(0x5A);
  uint16_t v = 0;
  bus.clock.advance(7);
  ASSERT_EQ(bus.in(0x81, 0, 2, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 0x1120);
  bus.in(0x09, 9, 1, &v);
  EXPECT_EQ(v, 0x5A);
  bus.clock.advance(5);
  bus.out(0x06, 1, 6);
  const auto log = bus.camera.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].time, 7);
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x20, 0x11}));
  EXPECT_EQ(log[2].time, 12);
  EXPECT_EQ(log[2].requestType, kRequestTypeVendorOut);
  EXPECT_EQ(log[2].value, 1);
  EXPECT_EQ(log[2].index, 6);
  EXPECT_EQ(bus.camera.requestCount(), 3u);
}

// `failRequest(2, …)` fails only the second request counted, once. The select counts as the first
// request, and the retry succeeds.
TEST(SimCamera, Faults) {
  Bus bus;
  bus.camera.addDevice(1);
  bus.camera.failRequest(2, STATUS_IO_TIMEOUT);
  EXPECT_EQ(bus.out(0x0A, 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(bus.out(0x02, 5, 5), STATUS_IO_TIMEOUT);
  EXPECT_EQ(bus.out(0x02, 5, 5), STATUS_SUCCESS);

  // A matching rule holds for every request until it is cleared with nullptr. A failed read
  // returns no bytes and logs empty data.
  bus.camera.failMatching([](const simcam::Request& r) { return r.index == 0x44; },
                          STATUS_NOT_SUPPORTED);
  EXPECT_EQ(bus.out(0x02, 5, 0x44), STATUS_NOT_SUPPORTED);
  uint16_t v = 0xFFFF;
  EXPECT_EQ(bus.in(0x03, 0x44, 1, &v), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(v, 0);  // a failed read answers nothing
  EXPECT_TRUE(bus.camera.log().back().data.empty());
  bus.camera.failMatching(nullptr);
  EXPECT_EQ(bus.out(0x02, 5, 0x44), STATUS_SUCCESS);

  uint16_t packet = 0;
  // A refused alternate setting fails, while other settings still succeed and report their packet
  // size.
  bus.camera.refuseAlternateSetting(2);
  EXPECT_EQ(bus.camera.selectAlternateSetting(2, &packet), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(bus.camera.selectAlternateSetting(1, &packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, 512);

  // While unplugged, both control requests and frame reads fail with STATUS_DEVICE_NOT_CONNECTED
  // until `plug` is called.
  bus.camera.unplug();
  EXPECT_EQ(bus.out(0x0A, 1, 0), STATUS_DEVICE_NOT_CONNECTED);
  uint8_t frame[4];
  uint32_t got = 0;
  EXPECT_EQ(bus.camera.readRawFrame(frame, 4, &got), STATUS_DEVICE_NOT_CONNECTED);
  bus.camera.plug();
  EXPECT_EQ(bus.out(0x0A, 1, 0), STATUS_SUCCESS);
}

TEST(SimCamera, FramesComeOneIntervalApartOnlyWhileStreaming) {
  Bus bus;
  bus.camera.setFrameInterval(400000);
  std::vector<uint8_t> frame(16);
  uint32_t got = 0;
  // Before streaming starts, a frame read fails with STATUS_IO_TIMEOUT.
  EXPECT_EQ(bus.camera.readRawFrame(frame.data(), frame.size(), &got), STATUS_IO_TIMEOUT);
  bus.out(0x0A, 31, 15);  // start streaming
  const int64_t start = bus.clock.now();
  // The generator fills every byte with the frame index and reports half the buffer, so `got` is
  // 16 / 2 = 8.
  bus.camera.setFrameGenerator([](uint8_t* b, uint32_t n, uint64_t i) {
    for (uint32_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(i);
    return n / 2;
  });
  ASSERT_EQ(bus.camera.readRawFrame(frame.data(), frame.size(), &got), STATUS_SUCCESS);
  ASSERT_EQ(bus.camera.readRawFrame(frame.data(), frame.size(), &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 8u);
  // After two reads, the second frame is index 1, and the virtual clock has moved 2 × 400000.
  EXPECT_EQ(frame[0], 1);
  EXPECT_EQ(bus.clock.now() - start, 800000);
  EXPECT_EQ(bus.camera.framesDelivered(), 2u);
}

}  // namespace
