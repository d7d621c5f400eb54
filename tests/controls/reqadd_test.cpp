// The driver's own property set through the Stream Class request path: what each item answers,
// which requests reach the camera, what is refused and remembered; then every option per model,
// and records that are too short or name no item.
#include "driver/controls/reqadd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "driver/camera/camera.h"
#include "driver/controls/controls.h"
#include "driver/device/vendor.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

constexpr int kDecoder = 74;  // model 1's decoder: the bus address a switch write returns to

// One property call as a test sends it. set picks a SET or a GET request, id names the item, and
// the three values fill the record's V1 to V3. Values left out stay 0, so a get or a short set
// sends zeros in the rest.
struct Call {
  bool set;
  ULONG id;
  LONG v1 = 0, v2 = 0, v3 = 0;
};

// One request as the camera saw it.
struct Req {
  uint8_t request;
  uint16_t index;
  uint16_t value;
  // The defaulted equality compares all three fields, which lets EXPECT_EQ compare whole request
  // vectors in a single check.
  bool operator==(const Req&) const = default;
};

// Prints one request per line, with its position in decimal and the request, index and value in
// hex, so a failed comparison shows both sequences readably. std::dec puts the stream back to
// decimal before the next position is printed.
std::string Describe(const std::vector<Req>& list) {
  std::ostringstream s;
  for (size_t i = 0; i < list.size(); ++i)
    s << i << ": req 0x" << std::hex << int(list[i].request) << " index 0x" << list[i].index
      << " value 0x" << list[i].value << std::dec << "\n";
  return s.str();
}

// A request that points the bridge at a bus address. The index is always 0 and the value carries
// the address, as in Bridge(0x6C).
Req Bridge(int address) {
  return {kReqWriteBridge, 0, static_cast<uint16_t>(address)};
}
// In these builders, a name with 16 sends the wide register-number request and one with 8 the
// narrow one, while a trailing W picks the request that carries a 16-bit value. Reads leave the
// value at 0.
Req W8(int r, int v) {
  return {kReqWriteReg8, static_cast<uint16_t>(r), static_cast<uint16_t>(v)};
}
Req R8(int r) {
  return {kReqReadReg8, static_cast<uint16_t>(r), 0};
}
Req W8W(int r, int v) {
  return {kReqWriteReg16, static_cast<uint16_t>(r), static_cast<uint16_t>(v)};
}
Req R8W(int r) {
  return {kReqReadReg16, static_cast<uint16_t>(r), 0};
}
Req W16(int r, int v) {
  return {kReqWriteWideReg8, static_cast<uint16_t>(r), static_cast<uint16_t>(v)};
}
Req R16(int r) {
  return {kReqReadWideReg8, static_cast<uint16_t>(r), 0};
}
Req W16W(int r, int v) {
  return {kReqWriteWideReg16, static_cast<uint16_t>(r), static_cast<uint16_t>(v)};
}
Req R16W(int r) {
  return {kReqReadWideReg16, static_cast<uint16_t>(r), 0};
}

// Brings up a simulated camera for one model. It applies the model's profile, starts the device
// and then clears the log, so a test sees only the requests it causes itself.
struct Camera : Rig {
  explicit Camera(int model) {
    simcam::ApplyProfile(camera, model);
    // This is EXPECT rather than ASSERT, so a failed start is reported and the case still runs.
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
    camera.clearLog();
  }

  // The sensor's bus address as the driver stored it in its context, cut to 8 bits.
  uint8_t sensor() { return static_cast<uint8_t>(ctx()->SensorAddress); }
  simcam::BusDevice& bus(uint8_t address) {
    simcam::BusDevice* d = camera.device(address);
    // Adds a device at an address that has none yet, so prepare steps can seed registers before
    // the driver has used that address.
    return d != nullptr ? *d : camera.addDevice(address);
  }

  // Builds a full ReqAddRecord with the REQADD set, the item id and the get or set flag, then
  // passes it through the device's property path. reply and returned are optional copies of the
  // value buffer and the byte count.
  NTSTATUS send(const Call& c, ReqAddRecord* reply = nullptr, uint32_t* returned = nullptr) {
    ReqAddRecord r{};
    r.Property = {PROPSETID_VIDCAP_REQADD, c.id, c.set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
    r.V1 = c.v1;
    r.V2 = c.v2;
    r.V3 = c.v3;
    // The value buffer starts as a copy of the input, so a set sees the same values in both
    // buffers. A get overwrites this copy, and the copy is what reply receives.
    ReqAddRecord data = r;
    uint32_t bytes = 0;
    const NTSTATUS status = device.property(&r, sizeof(r), &data, sizeof(data), &bytes);
    if (reply != nullptr) *reply = data;
    if (returned != nullptr) *returned = bytes;
    return status;
  }

  // Reduces each camera log entry to the three fields that Req compares.
  std::vector<Req> seen() {
    std::vector<Req> out;
    for (const simcam::Request& r : camera.log()) out.push_back({r.request, r.index, r.value});
    return out;
  }
};

struct Case {
  const char* what;
  int model;
  std::vector<Call> before;              // sent first; their requests are not checked
  // Only prepare steps that seed simulated registers or context fields are used here, so the log
  // cleared afterwards holds nothing from them.
  std::function<void(Camera&)> prepare;  // registers and fields the last call starts from
  Call call;
  // The status expected from the last call; the status of each before call is only required to be
  // a success.
  NTSTATUS status;
  std::vector<Req> requests;    // exactly what the camera sees
  LONG v1 = 0, v2 = 0, v3 = 0;  // the reply of a get
  // Checks driver context fields after the last call, for items whose effect is stored rather than
  // sent.
  std::function<void(const CamDeviceContext*)> after;
};

void RunCase(const Case& c) {
  // Every case runs inside a single test, so this tags any failure with the model and the case's
  // description.
  SCOPED_TRACE(testing::Message() << "model " << c.model << ": " << c.what);
  Camera cam(c.model);
  for (const Call& b : c.before) EXPECT_TRUE(NT_SUCCESS(cam.send(b)));
  if (c.prepare) c.prepare(cam);
  // Clears the requests of the before calls, so only the last call's requests are compared.
  cam.camera.clearLog();
  ReqAddRecord reply{};
  // Starts at 99 rather than 0, so a handler that never writes the count fails whichever
  // byte-count check applies.
  uint32_t returned = 99;
  EXPECT_EQ(cam.send(c.call, &reply, &returned), c.status);
  const std::vector<Req> seen = cam.seen();
  EXPECT_EQ(seen, c.requests) << "expected\n" << Describe(c.requests) << "got\n" << Describe(seen);
  if (!c.call.set && NT_SUCCESS(c.status)) {
    // A successful get must report the whole 40-byte record.
    EXPECT_EQ(returned, 40u);
    EXPECT_EQ(reply.V1, c.v1);
    EXPECT_EQ(reply.V2, c.v2);
    EXPECT_EQ(reply.V3, c.v3);
  } else {
    // A successful set also reports 40 bytes, and any failure must report 0.
    EXPECT_EQ(returned, NT_SUCCESS(c.status) ? 40u : 0u);
  }
  if (c.after) c.after(cam.ctx());
}

TEST(ReqAddRequests, ItemsAnswerRefuseAndRemember) {
  // Worked numbers from the rows below. After a select of another value, an option get still
  // returns the stored option, and a V3 of 0x12345 comes back as 0x2345, its low 16 bits. A
  // refused code of 300 leaves ExtendedValues[0] at the 200 set earlier. Model 27's register get
  // goes to device 0x60 and then back to 0x6C.
  const Case cases[] = {
      {"the model", 9, {}, {}, {false, KSPROPERTY_REQADD_MODEL}, STATUS_SUCCESS, {}, 9, 0, 0},
      {"status asks the bridge for its status byte",
       9,
       {},
       [](Camera& c) { c.camera.setBridgeStatus(0x5A); },
       {false, KSPROPERTY_REQADD_STATUS},
       STATUS_SUCCESS,
       {{kReqBridgeStatus, 9, 0}},
       0x60,
       0x5A,
       0},
      {"status of model 14 sends nothing",
       14,
       {},
       [](Camera& c) { c.camera.setBridgeStatus(0x5A); },
       {false, KSPROPERTY_REQADD_STATUS},
       STATUS_SUCCESS,
       {},
       0xBA,
       0,
       0},
      {"a register selected by device code 0x2260 reads 2 bytes with 0x43 and reselects",
       27,
       {{true, KSPROPERTY_REQADD_REGISTER_SELECT, 0x2260, 0x3040}},
       [](Camera& c) { c.bus(0x60).wide16[0x3040] = 0xBEEF; },
       {false, KSPROPERTY_REQADD_REGISTER},
       STATUS_SUCCESS,
       {Bridge(0x60), R16W(0x3040), Bridge(0x6C)},
       0x2260,
       0x3040,
       0xBEEF},
      {"a register write with a 16-bit number and 8-bit value",
       27,
       {},
       {},
       {true, KSPROPERTY_REQADD_REGISTER, 0x216C, 0x3818, 0x41},
       STATUS_SUCCESS,
       {Bridge(0x6C), W16(0x3818, 0x41), Bridge(0x6C)}},
      {"a register write with a value over 16 bits is refused",
       9,
       {},
       {},
       {true, KSPROPERTY_REQADD_REGISTER, 0x21, 0x10, 70000},
       STATUS_INVALID_PARAMETER,
       {}},
      {"a negative register number fails the unsigned test",
       9,
       {},
       {},
       {true, KSPROPERTY_REQADD_REGISTER_SELECT, 0x21, -1},
       STATUS_INVALID_PARAMETER,
       {}},
      {"the vendor command: output command, then mode command",
       9,
       {},
       {},
       {true, KSPROPERTY_REQADD_VENDOR_COMMAND, 0x1234, 0x0042},
       STATUS_SUCCESS,
       {{kReqBridgeOutput, 0x16, 0x1234}, {kReqBridgeMode, 6, 0x0042}}},
      {"mirror with V2 = 2 is off: both bits cleared",
       27,
       {},
       [](Camera& c) {
         // Setting every bit makes the cleared bits visible: 0xFF becomes 0xBF (bit 6) here and
         // 0xEF (bit 4) on 0x3621.
         c.bus(c.sensor()).wide8[0x3818] = 0xFF;
         c.bus(c.sensor()).wide8[0x3621] = 0xFF;
       },
       {true, KSPROPERTY_REQADD_OPTION, REQADD_MIRROR, 2},
       STATUS_SUCCESS,
       {R16(0x3818), W16(0x3818, 0xBF), R16(0x3621), W16(0x3621, 0xEF)},
       0,
       0,
       0,
       [](auto* ctx) { EXPECT_EQ(ctx->Mirror, 2); }},
      {"an option get after an option select reads that option's values",
       9,
       {{true, KSPROPERTY_REQADD_OPTION, REQADD_AGAIN, 1, 0x12345},
        {true, KSPROPERTY_REQADD_OPTION_SELECT, REQADD_AGAIN, 0, 7}},
       {},
       {false, KSPROPERTY_REQADD_OPTION},
       STATUS_SUCCESS,
       {},
       REQADD_AGAIN,
       1,
       0x2345},
      {"an option code over 255 is refused and the selection stays",
       9,
       {{true, KSPROPERTY_REQADD_OPTION, 200, 5, 6}},
       {},
       {true, KSPROPERTY_REQADD_OPTION, 300, 1, 1},
       STATUS_INVALID_PARAMETER,
       {},
       0,
       0,
       0,
       [](auto* ctx) { EXPECT_EQ(ctx->ExtendedValues[0], 200); }},
      {"an unknown option code is only remembered",
       9,
       {{true, KSPROPERTY_REQADD_OPTION, 200, 5, 6}},
       {},
       {false, KSPROPERTY_REQADD_OPTION},
       STATUS_SUCCESS,
       {},
       200,
       5,
       6},
      {"option select takes 0..255 only",
       9,
       {},
       {},
       {true, KSPROPERTY_REQADD_OPTION_SELECT, 3, 256},
       STATUS_INVALID_PARAMETER,
       {}},
      {"the switch is model 1's",
       2,
       {},
       {},
       {true, KSPROPERTY_REQADD_SWITCH, 1},
       STATUS_NOT_SUPPORTED,
       {}},
      {"the channel is model 1's",
       14,
       {},
       {},
       {true, KSPROPERTY_REQADD_CHANNEL, 1},
       STATUS_NOT_SUPPORTED,
       {}},
      {"switch position 2 writes 0x40 to the switch device",
       1,
       {},
       {},
       {true, KSPROPERTY_REQADD_SWITCH, 2},
       STATUS_SUCCESS,
       {Bridge(0x88), W8(0x00, 0x40), Bridge(kDecoder)},
       0,
       0,
       0,
       [](auto* ctx) { EXPECT_EQ(ctx->SwitchPosition, 2); }},
      {"switch position 4 is refused",
       1,
       {},
       {},
       {true, KSPROPERTY_REQADD_SWITCH, 4},
       STATUS_INVALID_PARAMETER,
       {}},
      {"channel 1 keeps the register's upper bits and restarts the quad view's frame",
       1,
       {},
       [](Camera& c) {
         // The low two bits of 0xA7 are 3. The expected write 0xA5 keeps the 0xA4 above them and
         // puts channel 1 in their place.
         c.bus(c.sensor()).reg8[0x02] = 0xA7;
         // Set to 1 so that the check afterwards shows the channel change reset it.
         c.ctx()->FrameComplete = 1;
       },
       {true, KSPROPERTY_REQADD_CHANNEL, 1, 0x1111},
       STATUS_SUCCESS,
       {R8(0x02), W8(0x02, 0xA5)},
       0,
       0,
       0,
       [](auto* ctx) {
         // The call's V2 ends up as the decoder bridge value.
         EXPECT_EQ(ctx->DecoderBridge, 0x1111u);
         EXPECT_EQ(ctx->InputChannel, 1);
         EXPECT_EQ(ctx->FrameComplete, 0u);
       }},
      {"a channel get returns the channel and its companion",
       1,
       {{true, KSPROPERTY_REQADD_CHANNEL, 3, 0x1111}},
       {},
       {false, KSPROPERTY_REQADD_CHANNEL},
       STATUS_SUCCESS,
       {},
       3,
       0x1111,
       0},
      {"the select items have no get",
       9,
       {},
       {},
       {false, KSPROPERTY_REQADD_REGISTER_SELECT},
       STATUS_NOT_SUPPORTED,
       {}},
      {"nor has the vendor command",
       9,
       {},
       {},
       {false, KSPROPERTY_REQADD_VENDOR_COMMAND},
       STATUS_NOT_SUPPORTED,
       {}},
      {"nor the option select",
       9,
       {},
       {},
       {false, KSPROPERTY_REQADD_OPTION_SELECT},
       STATUS_NOT_SUPPORTED,
       {}},
  };
  // Each case builds a fresh Camera, so no register or context field carries over from one row to
  // the next.
  for (const Case& c : cases) RunCase(c);
}

// Each option's stored field and camera writes, per model.
struct OptionCase {
  const char* what;
  int model;
  ULONG code;
  // These become the record's V2 and V3, while V1 carries the option code.
  LONG v2, v3;
  std::function<void(Camera&)> prepare;
  std::vector<Req> requests;
  std::function<void(const CamDeviceContext*)> after;
};

TEST(ApplyOption, EveryOptionPerModel) {
  // The registers are copied: an initializer list's array ends with the full expression.
  auto hold8 = [](std::initializer_list<std::pair<int, int>> list) {
    return [regs = std::vector<std::pair<int, int>>(list)](Camera& c) {
      // Each pair is a register and a value for the sensor's 8-bit register map, and both are
      // narrowed to 8 bits.
      for (auto [r, v] : regs)
        c.bus(c.sensor()).reg8[static_cast<uint8_t>(r)] = static_cast<uint8_t>(v);
    };
  };
  // Worked numbers from the rows below. Noise 5 on model 10 writes 5 + 64 = 69, and noise 40
  // writes 40 + 72 = 112. On model 14, noise 0x33 replaces the low byte of 0x1477 to give 0x1433.
  // Model 9's gain on turns 0x01 into 0x31, 0x00 into 0x80 and 0x01 into 0x09. Its gain off turns
  // 0xFF into 0xCF, 0x7F and 0xF3. An interpolation value of 0x10005 is stored as 5.
  const OptionCase cases[] = {
      {"interpolation is stored only",
       9,
       REQADD_INTERPOLATION,
       0x10005,
       0,
       {},
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->Inerpolation, 5); }},
      {"noise 0 on model 10", 10, REQADD_NOISE, 0, 0, {}, {W8(0x63, 0)}, {}},
      {"noise 5 on model 10 adds 64",
       10,
       REQADD_NOISE,
       5,
       0,
       {},
       {W8(0x63, 69)},
       [](auto* ctx) { EXPECT_EQ(ctx->DeNoise, 5); }},
      {"noise 40 on model 10 adds 72", 10, REQADD_NOISE, 40, 0, {}, {W8(0x63, 112)}, {}},
      {"noise on model 14 replaces the low byte of 0x36 on page 1",
       14,
       REQADD_NOISE,
       0x33,
       0,
       [](Camera& c) { c.bus(c.sensor()).reg16[0x36] = 0x1477; },
       {W8W(0xF0, 1), R8W(0x36), W8W(0x36, 0x1433)},
       {}},
      {"noise on model 9 writes nothing", 9, REQADD_NOISE, 3, 0, {}, {}, {}},
      {"analogue gain on model 4 sets bit 7 of 0x38",
       4,
       REQADD_AGAIN,
       1,
       9,
       hold8({{0x38, 0x01}}),
       {R8(0x38), W8(0x38, 0x81)},
       [](auto* ctx) {
         // V2 lands in AGain and V3 in AGainExtra. The register write sets only bit 7, so 0x01
         // becomes 0x81.
         EXPECT_EQ(ctx->Settings.AGain, 1u);
         EXPECT_EQ(ctx->Settings.AGainExtra, 9);
       }},
      {"analogue gain on model 6", 6, REQADD_AGAIN, 1, 0, {}, {W8(0x45, 0xC0)}, {}},
      {"analogue gain on model 9, on",
       9,
       REQADD_AGAIN,
       1,
       0,
       hold8({{0x0C, 0x01}, {0x38, 0x00}, {0x3A, 0x01}}),
       {R8(0x0C), W8(0x0C, 0x31), R8(0x38), W8(0x38, 0x80), R8(0x3A), W8(0x3A, 0x09)},
       {}},
      {"analogue gain on model 9, off (2 is not on)",
       9,
       REQADD_AGAIN,
       2,
       0,
       hold8({{0x0C, 0xFF}, {0x38, 0xFF}, {0x3A, 0xFF}}),
       {R8(0x0C), W8(0x0C, 0xCF), R8(0x38), W8(0x38, 0x7F), R8(0x3A), W8(0x3A, 0xF3)},
       {}},
      {"analogue gain on model 10's alternative part goes to the second device",
       10,
       REQADD_AGAIN,
       3,
       0,
       [](Camera& c) {
         // With SensorVariant at 2, the gain goes to device 0xBC, and the bridge is then pointed
         // back at 0x60.
         c.ctx()->SensorVariant = 2;
         c.bus(0xBC).reg16[0x06] = 0x0000;
       },
       {Bridge(0xBC), R8W(0x06), W8W(0x06, 0x04), Bridge(0x60)},
       {}},
      {"analogue gain on model 10 rides on the bridge mode command",
       10,
       REQADD_AGAIN,
       1,
       0,
       [](Camera& c) { c.ctx()->SensorShadow = 0x41; },
       {{kReqBridgeMode, 6, 0x49}},
       [](auto* ctx) { EXPECT_EQ(ctx->SensorShadow, 0x49); }},
      {"analogue gain on model 24: V3 into bits 4-5, the value into bit 8",
       24,
       REQADD_AGAIN,
       1,
       2,
       [](Camera& c) {
         // Starting from all ones, V3 = 2 (binary 10) puts 1 in bit 5 and 0 in bit 4, giving
         // 0xFFEF.
         c.bus(c.sensor()).wide16[0x30B0] = 0xFFFF;
         // Starting from zero, only V2's bit lands, at bit 8, giving 0x0100.
         c.bus(c.sensor()).wide16[0x3EE4] = 0x0000;
       },
       {R16W(0x30B0), W16W(0x30B0, 0xFFEF), R16W(0x3EE4), W16W(0x3EE4, 0x0100)},
       {}},
      {"snapshot on model 3",
       3,
       REQADD_SNAPSHOT,
       1,
       0,
       hold8({{0x0C, 0x10}}),
       {R8(0x0C), W8(0x0C, 0x11)},
       [](auto* ctx) { EXPECT_EQ(ctx->Settings.SnapShot, 1); }},
      {"slave mode off on model 9",
       9,
       REQADD_SLAVEMODE,
       0,
       0,
       hold8({{0x12, 0xFF}}),
       {R8(0x12), W8(0x12, 0xF7)},
       {}},
      {"snapshot on model 27 is stored only", 27, REQADD_SNAPSHOT, 1, 0, {}, {}, {}},
      {"JPEG quality on model 14 through the microcontroller; nothing waits to drop",
       14,
       REQADD_JPEGQUALITY,
       40,
       0,
       [](Camera& c) {
         // The page register reads 0 first, and the expected sequence writes that 0 back after the
         // quality write.
         c.bus(c.sensor()).reg16[0xF0] = 0;
         // Set to 5 so that the check afterwards shows the count zeroed.
         c.ctx()->DropCount = 5;
       },
       {R8W(0xF0), W8W(0xF0, 1), W8W(0xC6, 0xA90C), W8W(0xC8, 40 | 0x80), W8W(0xF0, 0)},
       [](auto* ctx) {
         // The quality is stored as 40, while the write sends 40 | 0x80, which is 0xA8.
         EXPECT_EQ(ctx->JPEGQuality, 40);
         EXPECT_EQ(ctx->DropCount, 0);
       }},
      {"frames to cancel are stored only",
       1,
       REQADD_CANCELFRAME,
       9,
       0,
       {},
       {},
       [](auto* ctx) { EXPECT_EQ(ctx->CancelFrame, 9); }},
      {"mirror on model 10",
       10,
       REQADD_MIRROR,
       1,
       0,
       hold8({{0x04, 0x00}}),
       {R8(0x04), W8(0x04, 0x80)},
       {}},
      {"mirror on model 21 clears bit 6 and the frame offset",
       21,
       REQADD_MIRROR,
       1,
       0,
       [](Camera& c) {
         // All ones make the cleared bit 6 show as 0xBF.
         c.bus(c.sensor()).wide8[0x30F8] = 0xFF;
         // Set to 1 so that mirror on visibly clears it.
         c.ctx()->FrameOffset = 1;
       },
       {R16(0x30F8), W16(0x30F8, 0xBF)},
       [](auto* ctx) { EXPECT_EQ(ctx->FrameOffset, 0); }},
      {"mirror off on model 21 sets them",
       21,
       REQADD_MIRROR,
       0,
       0,
       [](Camera& c) { c.bus(c.sensor()).wide8[0x30F8] = 0x00; },
       {R16(0x30F8), W16(0x30F8, 0x40)},
       [](auto* ctx) { EXPECT_EQ(ctx->FrameOffset, 1); }},
      {"mirror on model 24",
       24,
       REQADD_MIRROR,
       1,
       0,
       [](Camera& c) { c.bus(c.sensor()).wide16[0x3040] = 0x0001; },
       {R16W(0x3040), W16W(0x3040, 0x4001)},
       {}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << ": " << c.what);
    // A new camera per row, as in RunCase, so rows stay independent.
    Camera cam(c.model);
    if (c.prepare) c.prepare(cam);
    cam.camera.clearLog();
    uint32_t returned = 0;
    ReqAddRecord reply{};
    // Every option row is a set that must succeed.
    EXPECT_EQ(cam.send({true, KSPROPERTY_REQADD_OPTION, static_cast<LONG>(c.code), c.v2, c.v3},
                       &reply, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 40u);
    const std::vector<Req> seen = cam.seen();
    EXPECT_EQ(seen, c.requests) << "expected\n"
                                << Describe(c.requests) << "got\n"
                                << Describe(seen);
    if (c.after) c.after(cam.ctx());
  }
}

TEST(ApplyOption, ReinitializationRunsWhatARestoreRuns) {
  // The same camera brought to the same mode twice: once through the option, once by the
  // operations a restore runs. Both must send the same requests.
  auto streaming = [](Camera& cam) {
    // Takes the first data range of stream 0, intersects it into a format, opens the stream with
    // the format size that the intersection returned, and pauses it. This leaves Width, Height and
    // BitCount in the context for ProgramVideoMode to reuse.
    const auto ranges = cam.device.dataRanges(0);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    ASSERT_EQ(cam.device.dataIntersection(0, ranges[0].data(), ranges[0].size(), &format,
                                          sizeof(format), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(cam.device.openStream(0, &format, returned), STATUS_SUCCESS);
    ASSERT_EQ(cam.device.setState(0, KSSTATE_PAUSE), STATUS_SUCCESS);
  };
  // Two cameras of the same model keep two separate logs, so the two paths can be compared side by
  // side.
  Camera viaOption(9), direct(9);
  streaming(viaOption);
  streaming(direct);
  // Clears the streaming requests from both logs, so only the reinitialization is compared.
  viaOption.camera.clearLog();
  direct.camera.clearLog();
  EXPECT_EQ(viaOption.send({true, KSPROPERTY_REQADD_OPTION, REQADD_REINIT}), STATUS_SUCCESS);
  {
    // The driver functions below are called directly, inside a Scope on that device.
    usermode::CameraDevice::Scope scope(&direct.device);
    CamDeviceContext* ctx = direct.ctx();
    // The same order as the comparison needs: detection first, then the init program, then the
    // current mode.
    DetectCamera(ctx);
    RunInitProgram(ctx);
    ProgramVideoMode(ctx, ctx->Width, ctx->Height, ctx->BitCount);
  }
  const std::vector<Req> seen = viaOption.seen();
  // More than 20 requests rules out a match where both sides sent nothing.
  EXPECT_GT(seen.size(), 20u);
  EXPECT_EQ(seen, direct.seen());
  // Detection must still find model 9 after the reinitialization.
  EXPECT_EQ(viaOption.ctx()->Model, 9u);
}

TEST(ReqAddRequests, ShortRecordsAndUnknownIdsTouchNothingOutside) {
  Camera cam(9);
  // Through the request path: the table's minimum sizes turn short buffers away.
  ReqAddRecord r{};
  r.Property = {PROPSETID_VIDCAP_REQADD, KSPROPERTY_REQADD_MODEL, KSPROPERTY_TYPE_GET};
  uint32_t returned = 0;
  // 39 bytes is one byte short of the 40-byte record.
  auto shortData = std::make_unique<uint8_t[]>(39);
  EXPECT_EQ(cam.device.property(&r, sizeof(r), shortData.get(), 39, &returned),
            STATUS_BUFFER_TOO_SMALL);
  // An input of 30 bytes is too short for the header the table requires.
  EXPECT_EQ(cam.device.property(&r, 30, &r, sizeof(r), &returned), STATUS_BUFFER_TOO_SMALL);
  r.Property.Id = 9;
  // Through the table, an unknown id is NOT_FOUND, whereas the handler itself answers
  // NOT_SUPPORTED for the same id further down.
  EXPECT_EQ(cam.device.property(&r, sizeof(r), &r, sizeof(r), &returned), STATUS_NOT_FOUND);

  // The handler itself, given what the table would have stopped: a 39-byte value buffer on the
  // heap (any access past it is caught by the address sanitizer) and ids it does not serve.
  KSPROPERTY header{PROPSETID_VIDCAP_REQADD, KSPROPERTY_REQADD_OPTION, KSPROPERTY_TYPE_SET};
  STREAM_PROPERTY_DESCRIPTOR d{};
  d.Property = &header;
  d.PropertyInfo = shortData.get();
  d.PropertyInputSize = sizeof(header);
  d.PropertyOutputSize = 39;
  HW_STREAM_REQUEST_BLOCK srb{};
  srb.CommandData.PropertyInfo = &d;
  usermode::CameraDevice::Scope scope(&cam.device);
  // Both a get and a set must refuse the 39-byte buffer.
  for (BOOLEAN isSet : {BOOLEAN(0), BOOLEAN(1)}) {
    // Set to 99 each time, so the handler has to zero the count itself.
    srb.ActualBytesTransferred = 99;
    HandleReqAddRequest(isSet, cam.ctx(), &srb);
    EXPECT_EQ(srb.Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(srb.ActualBytesTransferred, 0u);
  }
  // A null buffer that claims 40 bytes is refused too.
  d.PropertyInfo = nullptr;
  d.PropertyOutputSize = 40;
  HandleReqAddRequest(0, cam.ctx(), &srb);
  EXPECT_EQ(srb.Status, STATUS_BUFFER_TOO_SMALL);

  // A whole record, so only the id decides the outcome in the loop below.
  ReqAddRecord whole{};
  d.PropertyInfo = &whole;
  for (ULONG id : {9u, 100u, 0xFFFFFFFFu}) {
    header.Id = id;
    for (BOOLEAN isSet : {BOOLEAN(0), BOOLEAN(1)}) {
      HandleReqAddRequest(isSet, cam.ctx(), &srb);
      EXPECT_EQ(srb.Status, STATUS_NOT_SUPPORTED) << id;
      EXPECT_EQ(srb.ActualBytesTransferred, 0u);
    }
  }
  // The model and the status are read-only.
  header.Id = KSPROPERTY_REQADD_MODEL;
  HandleReqAddRequest(1, cam.ctx(), &srb);
  EXPECT_EQ(srb.Status, STATUS_NOT_SUPPORTED);
  // Every call in this test was refused, so none of them reached the camera.
  EXPECT_TRUE(cam.seen().empty());
}

}  // namespace
