// The vendor-command channel: each operation sends exactly the requests the bridge expects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/device/vendor.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

// `type` is the USB bmRequestType of the logged request.
struct Sent {
  uint8_t type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint32_t length;
};

// Hex form of each request, printed for both the expected and the actual lists on a mismatch.
std::string Describe(const std::vector<Sent>& sent) {
  std::string s;
  char buf[64];
  for (const Sent& r : sent) {
    snprintf(buf, sizeof(buf), "{%02X %02X v=%04X i=%04X n=%u} ", r.type, r.request, r.value,
             r.index, r.length);
    s += buf;
  }
  return s;
}

// All requests logged since the rig was built.
std::vector<Sent> Sent_(const simcam::SimCamera& camera) {
  std::vector<Sent> out;
  for (const simcam::Request& r : camera.log())
    out.push_back({r.requestType, r.request, r.value, r.index, r.length});
  return out;
}

// Field-by-field equality, used through EXPECT_TRUE so that Describe can print both lists on a
// mismatch.
bool operator==(const Sent& a, const Sent& b) {
  return a.type == b.type && a.request == b.request && a.value == b.value && a.index == b.index &&
         a.length == b.length;
}

// USB vendor requests: 0x40 goes from host to device, and 0xC0 from device to host.
constexpr uint8_t O = 0x40;
constexpr uint8_t I = 0xC0;

struct Case {
  const char* name;
  std::function<NTSTATUS(CamDeviceContext*)> op;
  std::vector<Sent> expected;
};

TEST(VendorChannel, EachOperationSendsItsRequests) {
  // MCU access reads page register 0xF0, writes 1 there, and puts the address word in 0xC6. It
  // moves the value through 0xC8, then writes back the page it read, which is 0 in these cases.
  const std::vector<Case> cases = {
      {"WriteBridgeReg", [](auto* c) { return WriteBridgeReg(c, 15, 31); }, {{O, 0x0A, 31, 15, 0}}},
      {"ReadBridgeReg", [](auto* c) { UCHAR v; return ReadBridgeReg(c, 15, &v); },
       {{I, 0x0B, 0, 15, 1}}},
      {"ReadBridgeReg 2 bytes", [](auto* c) { UCHAR v; return ReadBridgeReg(c, 15, &v, 2); },
       {{I, 0x0B, 0, 15, 2}}},
      {"WriteReg8", [](auto* c) { return WriteReg8(c, 0x12, 0x80); }, {{O, 0x02, 0x80, 0x12, 0}}},
      {"ReadReg8", [](auto* c) { UCHAR v; return ReadReg8(c, 0x0A, &v); }, {{I, 0x03, 0, 0x0A, 1}}},
      {"WriteReg16", [](auto* c) { return WriteReg16(c, 0xF0, 0x1234); },
       {{O, 0x22, 0x1234, 0xF0, 0}}},
      {"ReadReg16", [](auto* c) { USHORT v; return ReadReg16(c, 0, &v); }, {{I, 0x23, 0, 0, 2}}},
      {"WriteWideReg8", [](auto* c) { return WriteWideReg8(c, 0x3008, 218); },
       {{O, 0x32, 218, 0x3008, 0}}},
      {"ReadWideReg8", [](auto* c) { UCHAR v; return ReadWideReg8(c, 0x300A, &v); },
       {{I, 0x33, 0, 0x300A, 1}}},
      {"WriteWideReg16", [](auto* c) { return WriteWideReg16(c, 0x301A, 0x10DC); },
       {{O, 0x42, 0x10DC, 0x301A, 0}}},
      {"ReadWideReg16", [](auto* c) { USHORT v; return ReadWideReg16(c, 0x3000, &v); },
       {{I, 0x43, 0, 0x3000, 2}}},
      {"ReadBridgeId", [](auto* c) { USHORT v; return ReadBridgeId(c, &v); }, {{I, 0x81, 0, 0, 2}}},
      {"BridgeModeCommand", [](auto* c) { return BridgeModeCommand(c, 1, 6); },
       {{O, 0x06, 1, 6, 0}}},
      {"ReadBridgeStatus", [](auto* c) { UCHAR v; return ReadBridgeStatus(c, &v); },
       {{I, 0x09, 0, 9, 1}}},
      {"BridgeOutputCommand", [](auto* c) { return BridgeOutputCommand(c, 5, 22); },
       {{O, 0x16, 5, 22, 0}}},
      {"SelectSensor", [](auto* c) { return SelectSensor(c, 186); },
       {{O, 0x0A, 186, 0, 0}, {I, 0x0B, 0, 0, 1}}},
      {"WriteMcuVar 8-bit", [](auto* c) { return WriteMcuVar(c, 8, 7, 68, 132); },
       {{I, 0x23, 0, 0xF0, 2},
        {O, 0x22, 1, 0xF0, 0},
        {O, 0x22, 0xA744, 0xC6, 0},
        {O, 0x22, 132, 0xC8, 0},
        {O, 0x22, 0, 0xF0, 0}}},
      {"WriteMcuVar physical", [](auto* c) { return WriteMcuVar(c, 16, 255, 0x1234, 7); },
       {{I, 0x23, 0, 0xF0, 2},
        {O, 0x22, 1, 0xF0, 0},
        {O, 0x22, 0x1234, 0xC6, 0},
        {O, 0x22, 7, 0xC8, 0},
        {O, 0x22, 0, 0xF0, 0}}},
      {"ReadMcuVar", [](auto* c) { USHORT v; return ReadMcuVar(c, 16, 2, 20, &v); },
       {{I, 0x23, 0, 0xF0, 2},
        {O, 0x22, 1, 0xF0, 0},
        {O, 0x22, 0x2214, 0xC6, 0},
        {I, 0x23, 0, 0xC8, 2},
        {O, 0x22, 0, 0xF0, 0}}},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Bridge register 0 is the one SelectSensor writes. Setting it to 74 points sensor requests at
    // the answering device.
    rig.camera.addDevice(74);
    rig.camera.setBridgeRegister(0, 74);
    EXPECT_EQ(c.op(rig.ctx()), STATUS_SUCCESS) << c.name;
    const std::vector<Sent> sent = Sent_(rig.camera);
    EXPECT_TRUE(sent == c.expected) << c.name << "\n  expected " << Describe(c.expected)
                                    << "\n  got      " << Describe(sent);
  }
}

TEST(VendorChannel, McuAddressWord) {
  // The expected words are 0x8000 for 8-bit width, plus 0x2000 + id × 256 unless id is 255, plus
  // the offset. For example, 0x8000 + 0x2000 + 0x0700 + 0x44 = 0xA744.
  EXPECT_EQ(McuVarAddress(8, 7, 68), 0xA744);
  EXPECT_EQ(McuVarAddress(16, 255, 0x1234), 0x1234);
  EXPECT_EQ(McuVarAddress(8, 255, 0x1234), 0x9234);
  EXPECT_EQ(McuVarAddress(16, 255, 0xFFFF), 0xFFFF);
  EXPECT_EQ(McuVarAddress(8, 0xE0, 0xFF), 0x80FF);  // the sum wraps at 16 bits
}

TEST(VendorChannel, AnswersAreLittleEndianAndFailedReadsAreZero) {
  Rig rig;
  simcam::BusDevice& dev = rig.camera.addDevice(186);
  dev.reg16[0] = 0x1621;
  rig.camera.setBridgeRegister(0, 186);
  USHORT v = 0xFFFF;
  ASSERT_EQ(ReadReg16(rig.ctx(), 0, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 0x1621);
  // The answer 0x1621 arrives as bytes 0x21 then 0x16.
  EXPECT_EQ(rig.camera.log().back().data, (std::vector<uint8_t>{0x21, 0x16}));

  dev.answering = false;
  v = 0xFFFF;
  // A device that stops answering fails the read and sets the value to 0, not leaving 0xFFFF.
  EXPECT_FALSE(NT_SUCCESS(ReadReg16(rig.ctx(), 0, &v)));
  EXPECT_EQ(v, 0);
}

TEST(VendorChannel, McuVariablesRoundTripAndPageIsRestored) {
  Rig rig;
  simcam::BusDevice& dev = rig.camera.addDevice(186);
  dev.hasMcu = true;
  // Page 2 before the calls. Both operations must put it back after using page 1.
  dev.reg16[0xF0] = 2;
  rig.camera.setBridgeRegister(0, 186);
  ASSERT_EQ(WriteMcuVar(rig.ctx(), 16, 7, 114, 545), STATUS_SUCCESS);
  USHORT v = 0;
  ASSERT_EQ(ReadMcuVar(rig.ctx(), 16, 7, 114, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 545);
  EXPECT_EQ(dev.reg16[0xF0], 2);
}

TEST(VendorChannel, ResetBridgeReleasesAnEchoingDevice) {
  Rig rig;
  rig.camera.addDevice(74);
  rig.ctx()->SensorAddress = 74;
  {
    usermode::CameraDevice::Scope scope(&rig.device);  // delays on the rig's virtual clock
    ASSERT_EQ(ResetBridge(rig.ctx()), STATUS_SUCCESS);
  }
  // Bridge register 15 gets 1, 3, then 1. Sensor 74 is selected and read back, then register 2
  // gets 1 and register 15 gets 21.
  const std::vector<Sent> expected = {{O, 0x0A, 1, 15, 0},  {O, 0x0A, 3, 15, 0},
                                      {O, 0x0A, 1, 15, 0},  {O, 0x0A, 74, 0, 0},
                                      {I, 0x0B, 0, 0, 1},   {O, 0x0A, 1, 2, 0},
                                      {O, 0x0A, 21, 15, 0}};
  EXPECT_TRUE(Sent_(rig.camera) == expected) << Describe(Sent_(rig.camera));
  // 100 ms after the first reset write, and 100 ms before the release.
  const auto log = rig.camera.log();
  EXPECT_EQ(log[1].time - log[0].time, 100 * usermode::kMillisecond);
  EXPECT_EQ(log[6].time - log[5].time, 100 * usermode::kMillisecond);
  // Together these show that requests 1 to 5 take no virtual time; only the two 100 ms delays
  // advance the clock.
  EXPECT_EQ(log[6].time - log[1].time, 100 * usermode::kMillisecond);
}

TEST(VendorChannel, ResetBridgeWithSilentSensorStopsAfterTheEcho) {
  Rig rig;
  // No device was added, so the read-back of register 0 finds no sensor. The sequence ends there
  // but still returns success.
  rig.ctx()->SensorAddress = 74;
  usermode::CameraDevice::Scope scope(&rig.device);
  ASSERT_EQ(ResetBridge(rig.ctx()), STATUS_SUCCESS);
  const std::vector<Sent> expected = {{O, 0x0A, 1, 15, 0}, {O, 0x0A, 3, 15, 0},
                                      {O, 0x0A, 1, 15, 0}, {O, 0x0A, 74, 0, 0},
                                      {I, 0x0B, 0, 0, 1}};
  EXPECT_TRUE(Sent_(rig.camera) == expected) << Describe(Sent_(rig.camera));
}

TEST(VendorChannel, ResetBridgeAndSelectStopAtTheFirstFailure) {
  Rig rig;
  rig.camera.addDevice(74);
  rig.ctx()->SensorAddress = 74;
  usermode::CameraDevice::Scope scope(&rig.device);
  // The log holds exactly two requests, so nothing is sent after the failing one.
  rig.camera.failRequest(2, STATUS_IO_TIMEOUT);
  EXPECT_EQ(ResetBridge(rig.ctx()), STATUS_IO_TIMEOUT);
  EXPECT_EQ(rig.camera.log().size(), 2u);

  rig.camera.clearLog();
  rig.camera.failMatching([](const simcam::Request& r) { return r.request == 0x0A; });
  // SelectSensor's first write fails, it sends nothing more, and the stored SensorAddress keeps
  // its old value.
  EXPECT_EQ(SelectSensor(rig.ctx(), 96), STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(rig.camera.log().size(), 1u);
  EXPECT_EQ(rig.ctx()->SensorAddress, 74);  // a failed select changes nothing
}

}  // namespace
