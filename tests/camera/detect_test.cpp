// Camera identification on the simulated camera: every model profile is found as its model with
// its catalogue entry, and the probe order, fall-through and common ending hold request by request.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "driver/formats/catalogue.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

// Values of a request's type byte: operator<< prints kIn as "in" and anything else as "out", and
// the lambdas of the no-answer test build their expected requests with them.
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

// The state detection must leave for one model, checked after a successful start on that model's
// simulated profile.
struct Expected {
  // Profile number given to ApplyProfile, and the value expected in the context's Model.
  int model;
  std::vector<int> rows;  // the list for OsClass 3 (version 10, the rig's default)
  // Expected FrameRateStride. The groups field after it is 2 only for models 1 and 14 in this
  // table, 1 for the rest.
  int stride;
  int groups;
  // Entries in FrameRateTable, counting entry 0, whose interval must be 0.
  int tableLength;
  int64_t firstInterval;  // entry 1 of the table
  // 1 for models 0, 7, 11, 12, 16, 17 and 25. These are also the ones checked for SensorShadow 74
  // with index 0, and all of them sit at address 25.
  int decoderBridge;
  // Bus address that detection records as SensorAddress.
  int sensorAddress;
  uint32_t endingReadLength;  // bytes the common ending's read of bridge register 15 asks for
};

// Built once as a function-local static. Entry n holds model n for n from 0 to 27, so the table
// order matches the profile numbers.
const std::vector<Expected>& AllModels() {
  static const std::vector<Expected> models = {
      {0, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {1, {50, 54, 56, 51, 55, 57, 50, 27, 33, 38, 28, 36, 39, 27}, 3, 2, 13, 400000, 0, 74, 1},
      {2, {41, 29}, 3, 1, 5, 333333, 0, 66, 1},
      {3, {29, 40, 16}, 4, 1, 13, 666666, 0, 96, 1},
      {4, {14, 25}, 4, 1, 7, 8000000, 0, 96, 1},
      {5, {11, 20, 23, 34, 35, 42}, 5, 1, 25, 5988023, 0, 96, 1},
      {6, {11, 20, 23, 34, 35, 42}, 5, 1, 25, 5988023, 0, 96, 1},
      {7, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {8, {29, 40, 16}, 4, 1, 13, 666666, 0, 96, 1},
      {9, {8, 9, 18, 22, 29, 31, 41}, 5, 1, 29, 14925373, 0, 96, 1},
      {10, {19, 6, 5, 8, 13, 17, 24}, 5, 1, 29, 3478260, 0, 96, 1},
      {11, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {12, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {13, {11, 14, 16, 20, 25, 29, 13, 19}, 5, 1, 33, 6666666, 0, 186, 2},
      {14,
       {49, 58, 53, 47, 46, 44, 43, 63, 65, 64, 62, 61, 60, 59, 63},
       5,
       2,
       29,
       1333333,
       0,
       186,
       2},
      {15, {8, 7, 11, 14, 16, 20, 25, 29, 13, 19}, 5, 1, 41, 7490636, 0, 186, 2},
      {16, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {17, {30, 37}, 3, 1, 5, 400000, 1, 25, 2},
      {18, {45, 52, 16, 29}, 4, 1, 13, 666666, 0, 236, 1},
      {19, {1, 12}, 5, 1, 9, 11428571, 0, 32, 2},
      {20, {16}, 5, 1, 5, 1333333, 0, 186, 2},
      {21, {25, 4, 5, 11, 14, 16, 20, 29, 13, 19}, 5, 1, 41, 2490039, 0, 108, 1},
      {22, {8, 7, 11, 14, 16, 20, 25, 29, 13, 19}, 5, 1, 41, 7490636, 0, 120, 2},
      {23, {8, 7, 11, 14, 16, 20, 25, 29, 13, 19}, 5, 1, 41, 7490636, 0, 109, 2},
      {24, {29, 18, 19, 21, 25, 29}, 7, 1, 31, 666666, 0, 32, 2},
      {25, {26, 32}, 3, 1, 5, 400000, 1, 25, 2},
      {26, {41, 29, 48}, 3, 1, 13, 400000, 0, 185, 1},
      {27, {29, 13, 15, 18, 19, 25, 29}, 5, 1, 25, 1000000, 0, 108, 1},
  };
  return models;
}

// Turns a stream's format pointers back into catalogue row numbers by comparing each pointer's
// address with every row's DataRange. A pointer equal to no row gives 0, so an unexpected entry
// shows up as a 0 in the list instead of being skipped. For example, a first pointer equal to
// &CatalogueRange(26).DataRange puts 26 first.
std::vector<int> Rows(const HW_STREAM_INFORMATION& info) {
  std::vector<int> rows;
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    int row = 0;
    // Catalogue rows are numbered from 1 to kDataRangeCount inclusive.
    for (ULONG r = 1; r <= kDataRangeCount; ++r)
      if (info.StreamFormatsArray[i] == &CatalogueRange(r).DataRange) row = static_cast<int>(r);
    rows.push_back(row);
  }
  return rows;
}

// The common ending's read of bridge register 15: the last read of bridge register 15 that
// detection issues.
const simcam::Request* EndingRead(const std::vector<simcam::Request>& log) {
  // Stays null when no read of bridge register 15 was logged. Later matches overwrite earlier
  // ones.
  const simcam::Request* found = nullptr;
  for (const simcam::Request& r : log)
    if (r.request == 0x0B && r.index == 15) found = &r;
  return found;
}

TEST(DetectCamera, EveryProfileIsFoundAsItsModelWithItsCatalogueEntry) {
  for (const Expected& e : AllModels()) {
    SCOPED_TRACE(testing::Message() << "model " << e.model);
    // A fresh rig for each model, so no log, register or context state carries over between
    // models.
    Rig rig;
    simcam::ApplyProfile(rig.camera, e.model);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const CamDeviceContext& ctx = *rig.ctx();

    EXPECT_EQ(ctx.Model, ULONG(e.model));
    // Every stream entry in StreamInfo must carry the same row list.
    for (const HW_STREAM_INFORMATION& info : ctx.StreamInfo) EXPECT_EQ(Rows(info), e.rows);
    EXPECT_EQ(ctx.FrameRateStride, e.stride);
    EXPECT_EQ(ctx.FormatGroups, e.groups);
    // ASSERT ends this model's checks before the table is indexed, if detection left it null.
    ASSERT_NE(ctx.FrameRateTable, nullptr);
    EXPECT_EQ(ctx.FrameRateTableLength, e.tableLength);
    // Entry 0 must have interval 0. Entry 1 holds the model's first interval, e.g. 400000 for
    // model 0.
    EXPECT_EQ(ctx.FrameRateTable[0].FrameInterval, 0);
    EXPECT_EQ(ctx.FrameRateTable[1].FrameInterval, e.firstInterval);
    // Every entry, the first included, must have alternate setting 0.
    for (USHORT i = 0; i < ctx.FrameRateTableLength; ++i)
      EXPECT_EQ(ctx.FrameRateTable[i].AlternateSetting, 0);
    EXPECT_EQ(ctx.DecoderBridge, ULONG(e.decoderBridge));
    EXPECT_EQ(ctx.SensorAddress, e.sensorAddress);

    // What the client sees is the same list.
    const auto ranges = rig.device.dataRanges(0);
    // Stops on a length mismatch so the loop below can index e.rows safely.
    ASSERT_EQ(ranges.size(), e.rows.size());
    for (size_t i = 0; i < ranges.size(); ++i)
      EXPECT_EQ(memcmp(ranges[i].data(), &CatalogueRange(e.rows[i]), sizeof(KS_DATARANGE_VIDEO)), 0)
          << "position " << i;

    // Only model 1 gets these extra checks: its frame-handling fields and the decoder write made
    // during detection.
    if (e.model == 1) {
      EXPECT_EQ(ctx.DropCount, 0);
      EXPECT_EQ(ctx.CancelFrame, 3);
      EXPECT_EQ(ctx.InputPoll, 0);
      EXPECT_EQ(ctx.InputIndex, 0);
      // Detection tells the decoder 0x9B in register 8 (the initialization program that follows
      // writes it again).
      bool told = false;
      for (const simcam::Request& r : rig.camera.log())
        told = told || (r.request == 0x02 && r.index == 8 && r.value == 0x9B);
      EXPECT_TRUE(told);
    }
    // For bridge-decoder models, detection must seed the shadow pair as 74 and 0.
    if (e.decoderBridge == 1) {
      EXPECT_EQ(ctx.SensorShadow, 74);
      EXPECT_EQ(ctx.SensorShadowIndex, 0);
    }

    // The log is copied, so the pointer EndingRead returns stays valid for the checks below.
    const auto log = rig.camera.log();
    const simcam::Request* ending = EndingRead(log);
    ASSERT_NE(ending, nullptr);
    // The ending's read length differs by model: 2 for models such as 0, 13 and 20, and 1 for
    // others such as 1 and 2.
    EXPECT_EQ(ending->length, e.endingReadLength);
    // After the common ending, bridge register 2 holds 1 and register 15 holds 21, the last two
    // writes of detection.
    EXPECT_EQ(rig.camera.bridgeRegister(2), 1);
    EXPECT_EQ(rig.camera.bridgeRegister(15), 21);
  }
}

// Detection picks some lists by the OS major version the rig reports. Only the leading rows are
// compared, since that is where the versions differ.
TEST(DetectCamera, ListsThatDependOnTheOsFollowTheReportedVersion) {
  struct Case {
    int model;
    uint32_t osMajor;
    std::vector<int> firstRows;
  };
  // For example, model 9 starts with rows 8, 9 on versions 5 and 10 but with 3, 7 on versions 4
  // and 6. Model 19 starts with 1, 12 on both versions it is run on.
  const Case cases[] = {
      {9, 5, {8, 9}},      {9, 6, {3, 7}},   {9, 10, {8, 9}},   {9, 4, {3, 7}},   {10, 10, {19, 6}},
      {10, 5, {19, 7, 9}}, {10, 6, {19, 3}}, {10, 11, {19, 3}}, {15, 10, {8, 7}}, {15, 5, {3, 7}},
      {15, 6, {3, 10}},    {15, 0, {3, 10}}, {22, 5, {3, 7}},   {23, 6, {3, 10}}, {21, 10, {25, 4}},
      {21, 5, {25, 2}},    {21, 6, {25, 2}}, {21, 4, {25, 2}},  {19, 5, {1, 12}}, {19, 6, {1, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " on version " << c.osMajor);
    usermode::DeviceOptions options;
    options.osMajorVersion = c.osMajor;
    Rig rig(options);
    simcam::ApplyProfile(rig.camera, c.model);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const std::vector<int> rows = Rows(rig.ctx()->StreamInfo[0]);
    // Guards the prefix slice below against a list shorter than the expected prefix.
    ASSERT_GE(rows.size(), c.firstRows.size());
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + c.firstRows.size()), c.firstRows);
  }
}

// A camera set up device by device.
struct Dev {
  // Address the device answers at on the bus. The three lists below seed its reg8, reg16 and wide8
  // files.
  uint8_t address;
  // 8-bit register numbers with 8-bit values.
  std::vector<std::pair<uint8_t, uint8_t>> reg8;
  // 8-bit register numbers with 16-bit values.
  std::vector<std::pair<uint8_t, uint16_t>> reg16;
  // 16-bit register numbers, such as 0x300A, with 8-bit values.
  std::vector<std::pair<uint16_t, uint8_t>> wide8;
};

// Each case builds the camera device by device and sets the bridge identifier. The first probe
// that recognises a device decides the model, and a value no probe knows lets detection go on to
// the next probe.
TEST(DetectCamera, FirstMatchWinsAndUnknownValuesFallThrough) {
  struct Case {
    const char* what;
    std::vector<Dev> devices;
    // Identifier the bridge reports. For a device at 25 the case labels name its high byte, so
    // 0x1100 is identifier 17, and 0x2A00, past the model range, falls back to model 7.
    uint16_t bridgeId;
    int model;
    std::vector<int> rows;
  };
  // In the first case the decoder at 74 answers the first probe, so the later devices never
  // decide. With 0x96/0x77 at 96 and nothing else, no probe matches and the result is model 20
  // with the single row 16.
  const Case cases[] = {
      {"decoder at 74 wins over later devices",
       {{74, {{0x00, 0x11}}, {}, {}},
        {96, {{0x0A, 0x96}, {0x0B, 0xB1}}, {}, {}},
        {186, {}, {{0x00, 0x1621}}, {}}},
       0x0300,
       1,
       {50, 54, 56, 51, 55, 57, 50, 27, 33, 38, 28, 36, 39, 27}},
      {"0x96 with an unknown version is not model 4",
       {{96, {{0x0A, 0x96}, {0x0B, 0x77}}, {}, {}}},
       0,
       20,
       {16}},
      {"0x96/0x77 goes on to the bridge decoder",
       {{96, {{0x0A, 0x96}, {0x0B, 0x77}}, {}, {}}, {25, {{0x00, 0x20}}, {}, {}}},
       0x0701,
       7,
       {26, 32}},
      {"identifier 17 takes the 492-pixel list",
       {{25, {{0x00, 0x20}}, {}, {}}},
       0x1100,
       17,
       {30, 37}},
      {"identifier 1 is model 1 with the family's list",
       {{25, {{0x00, 0x20}}, {}, {}}},
       0x0100,
       1,
       {26, 32}},
      {"identifier 14 is model 14 with the family's list",
       {{25, {{0x00, 0x20}}, {}, {}}},
       0x0E00,
       14,
       {26, 32}},
      {"identifier past the model range is the family's generic model",
       {{25, {{0x00, 0x20}}, {}, {}}},
       0x2A00,
       7,
       {26, 32}},
      {"0x1519 at 186 is found by the page-0 probe",
       {{186, {}, {{0x00, 0x1519}}, {}}},
       0,
       14,
       {49, 58, 53, 47, 46, 44, 43, 63, 65, 64, 62, 61, 60, 59, 63}},
      {"0x1519 at 144",
       {{144, {}, {{0x00, 0x1519}}, {}}},
       0,
       14,
       {49, 58, 53, 47, 46, 44, 43, 63, 65, 64, 62, 61, 60, 59, 63}},
      {"0x129E at 144", {{144, {}, {{0x00, 0x129E}}, {}}}, 0, 20, {16}},
      {"revision low bits are ignored",
       {{108, {}, {}, {{0x300A, 0x88}, {0x300B, 0x1F}}}},
       0,
       21,
       {25, 4, 5, 11, 14, 16, 20, 29, 13, 19}},
      {"revision high bits count", {{108, {}, {}, {{0x300A, 0x27}, {0x300B, 0x20}}}}, 0, 20, {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    for (const Dev& d : c.devices) {
      // Each listed device is added at its address, with its registers seeded before start runs
      // detection.
      simcam::BusDevice& device = rig.camera.addDevice(d.address);
      for (auto [r, v] : d.reg8) device.reg8[r] = v;
      for (auto [r, v] : d.reg16) device.reg16[r] = v;
      for (auto [r, v] : d.wide8) device.wide8[r] = v;
    }
    rig.camera.setBridgeId(c.bridgeId);
    // Where detection falls back to model 20 its initialization finds no sensor and fails the
    // start; detection's result stands either way.
    rig.device.start();
    EXPECT_EQ(rig.ctx()->Model, ULONG(c.model));
    EXPECT_EQ(Rows(rig.ctx()->StreamInfo[0]), c.rows);
    // The family's two-row list is never split into halves.
    if (c.devices.size() == 1 && c.devices[0].address == 25) {
      EXPECT_EQ(rig.ctx()->FormatGroups, 1);
    }
  }
}

// Profile 1 puts a decoder at 74, which the first probe finds. The device added at 185 holds the
// registers the second probe reads, yet it must receive no request, because probing ends at the
// first match.
TEST(DetectCamera, FirstMatchStopsProbing) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 1);
  rig.camera.addDevice(185).reg8 = {{0x80, 0x51}, {0x81, 0x46}};
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  for (const simcam::Request& r : rig.camera.log())
    EXPECT_NE(r.busAddress, 185) << "request " << int(r.request) << " reached a later probe";
}

// One logged request, reduced to the fields the expected sequence compares. The defaulted
// operator== compares them member by member; time is not among them.
struct Req {
  uint8_t type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint32_t length;

  bool operator==(const Req&) const = default;
};

// Lets gtest print a mismatching Req in ASSERT_EQ, with request, value and index in hex and length
// in decimal.
std::ostream& operator<<(std::ostream& os, const Req& r) {
  return os << (r.type == kIn ? "in " : "out ") << std::hex << "0x" << int(r.request) << " value 0x"
            << r.value << " index 0x" << r.index << std::dec << " length " << r.length;
}

// With no device answering, every probe runs in order, then the common ending runs. Detection
// settles on model 20 at address 72, the last probed address.
TEST(DetectCamera, WithNothingAnsweringEveryProbeIsIssuedAndTheModelIs20) {
  // A bridge write carries the register number in index and the value in value, with length 0.
  auto bridgeWrite = [](uint16_t reg, uint16_t v) { return Req{kOut, 0x0A, v, reg, 0}; };
  // A bridge read asks for n bytes of the register, one by default.
  auto bridgeRead = [](uint16_t reg, uint32_t n = 1) { return Req{kIn, 0x0B, 0, reg, n}; };
  // Selecting a device writes its address to bridge register 0 and reads register 0 back.
  auto select = [&](uint16_t a) { return std::vector<Req>{bridgeWrite(0, a), bridgeRead(0)}; };
  // The reset sequence stops after the read-back when nobody echoes the address.
  auto reset = [&](uint16_t a) {
    // Bridge register 15 is written 1, 3, 1 before the address is selected.
    return std::vector<Req>{bridgeWrite(15, 1), bridgeWrite(15, 3), bridgeWrite(15, 1),
                            bridgeWrite(0, a), bridgeRead(0)};
  };
  // Request codes by notation: 0x03 reads one byte and 0x23 two bytes by 8-bit register number,
  // and 0x22 writes a 16-bit value. 0x33 and 0x43 read one and two bytes by 16-bit register
  // number.
  auto r8 = [](uint16_t reg) { return Req{kIn, 0x03, 0, reg, 1}; };
  auto r16 = [](uint16_t reg) { return Req{kIn, 0x23, 0, reg, 2}; };
  auto w16 = [](uint16_t reg, uint16_t v) { return Req{kOut, 0x22, v, reg, 0}; };
  auto rw8 = [](uint16_t reg) { return Req{kIn, 0x33, 0, reg, 1}; };
  auto rw16 = [](uint16_t reg) { return Req{kIn, 0x43, 0, reg, 2}; };

  std::vector<Req> expected;
  // Appends the given request groups to expected, in order.
  auto add = [&](std::initializer_list<std::vector<Req>> parts) {
    for (const auto& p : parts) expected.insert(expected.end(), p.begin(), p.end());
  };
  add({reset(74), {r8(0x00)}});                                        // 1
  add({select(185), {r8(0x80), r8(0x81)}});                            // 2
  add({select(66), {r8(0x2F)}});                                       // 3
  add({select(236), {r8(0x00), r8(0x01)}});                            // 4
  add({select(96), {r8(0x0A), r8(0x0B)}});                             // 5
  add({select(25), {r8(0x00)}});                                       // 6
  add({select(186), {r16(0x00)}});                                     // 7
  // Probe 8 stays on device 186 without selecting it again. It writes 0 to register 0xF0 and
  // repeats the read of register 0.
  add({{w16(0xF0, 0), r16(0x00)}});                                    // 8
  add({select(144), {w16(0xF0, 0), r16(0x00)}});                       // 9
  add({select(32), {rw16(0x3000)}});                                   // 10
  // Device 108 is reset and then selected a second time before its two reads.
  add({reset(108), select(108), {rw8(0x300A), rw8(0x300B)}});          // 11
  add({select(120), {rw16(0x300A)}});                                  // 12
  add({select(109), {rw16(0x300A)}});                                  // 13
  // Probe 14 only resets and selects 72 and reads nothing; its address is the one left as
  // SensorAddress.
  add({reset(72), select(72)});                                        // 14
  // For model 20 the ending reads two bytes of register 15, matching endingReadLength 2 in the
  // model table.
  add({{bridgeRead(15, 2), bridgeWrite(2, 1), bridgeWrite(15, 21)}});  // common ending

  Rig rig;
  // Nothing answers, so the fallback model's initialization fails the start.
  EXPECT_EQ(rig.device.start(), STATUS_DEVICE_DATA_ERROR);
  const auto log = rig.camera.log();
  // Only the first expected.size() requests are compared, because the fallback model's
  // initialization logs more after them.
  ASSERT_GE(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Req got{log[i].requestType, log[i].request, log[i].value, log[i].index, log[i].length};
    ASSERT_EQ(got, expected[i]) << "request " << i;
  }
  // The bridge is released 2 ms after register 2 is written.
  const size_t last = expected.size() - 1;
  // Times are in 100-ns units, so the 20000 ticks between the last two requests of the ending are
  // 2 ms.
  EXPECT_EQ(log[last].time - log[last - 1].time, 20000);

  EXPECT_EQ(rig.ctx()->Model, 20u);
  EXPECT_EQ(rig.ctx()->SensorAddress, 72);
  EXPECT_EQ(Rows(rig.ctx()->StreamInfo[0]), std::vector<int>{16});
}

// Model 13's bridge requests are logged at bus address 186. Failing one request of the ending must
// stop the ending there, while start still succeeds and keeps model 13.
TEST(DetectCamera, CommonEndingStopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    uint8_t failReg;  // bridge register whose request fails
    uint8_t failRequest;
    size_t releaseRequests;  // writes of bridge register 2 sent
  };
  const Case cases[] = {
      {"read of register 15 fails", 15, 0x0B, 0},
      {"write of register 2 fails", 2, 0x0A, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    simcam::ApplyProfile(rig.camera, 13);
    // The filter keeps its own copy of the case's values.
    const Case cc = c;
    rig.camera.failMatching([cc](const simcam::Request& r) {
      // Only the request with the failing code on register failReg at address 186 fails; every
      // other request goes through.
      return r.request == cc.failRequest && r.index == cc.failReg && r.busAddress == 186;
    });
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    EXPECT_EQ(rig.ctx()->Model, 13u);  // the identification stays
    size_t release = 0;
    size_t run21 = 0;
    for (const simcam::Request& r : rig.camera.log()) {
      // Counts only bridge writes at address 186.
      if (r.busAddress != 186 || r.request != 0x0A) continue;
      if (r.index == 2) ++release;
      if (r.index == 15 && r.value == 21) ++run21;
    }
    EXPECT_EQ(release, c.releaseRequests);
    // Neither failure lets the final write of 21 to register 15 through.
    EXPECT_EQ(run21, 0u);
  }
}

// Restoring D0 after D3 runs detection again on whatever the camera holds at that point. Here
// profile 1 replaces profile 20, so model 1, its two format groups and its 14-row list come back,
// and Inerpolation goes from 5 to 0.
TEST(DetectCamera, RestoringPowerDetectsAgain) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 20);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  ASSERT_EQ(rig.ctx()->Model, 20u);
  // A non-default value, so that the new detection's reset of it can be seen.
  rig.ctx()->Inerpolation = 5;
  simcam::ApplyProfile(rig.camera, 1);  // a decoder appears at 74 and wins
  rig.device.setPowerState(PowerDeviceD3);
  rig.device.setPowerState(PowerDeviceD0);
  EXPECT_EQ(rig.ctx()->Model, 1u);
  EXPECT_EQ(rig.ctx()->Inerpolation, 0);
  EXPECT_EQ(rig.ctx()->FormatGroups, 2);
  EXPECT_EQ(Rows(rig.ctx()->StreamInfo[1]).size(), 14u);
}

TEST(DetectCamera, AProgrammedModeDoesNotHideTheSensorOnRestore) {
  // Models 22 and 23 write the picture height to register 0x300A, where the sensor keeps its
  // read-only identification: detection after a power cycle still finds the model.
  for (const int model : {22, 23}) {
    Rig rig;
    simcam::ApplyProfile(rig.camera, model);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const auto ranges = rig.device.dataRanges(0);
    ASSERT_FALSE(ranges.empty());
    // The first range is intersected into a format, which is then opened, paused and stopped
    // before the power cycle.
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    ASSERT_EQ(rig.device.dataIntersection(0, ranges[0].data(), ranges[0].size(), &format,
                                          sizeof(format), &returned),
              STATUS_SUCCESS);
    // returned, the size dataIntersection reported, is passed as the format length.
    ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setState(0, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setPowerState(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setPowerState(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(rig.ctx()->Model, ULONG(model));
  }
}

}  // namespace
