// Device property requests as a client sends them through the user-mode Stream Class: the
// property table and its basic-support answers, gets and sets of the controls, the VideoControl
// items, and requests whose buffers or ids are wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/controls/controls.h"
#include "driver/controls/reqadd.h"
#include "driver/device/vendor.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

// Each Camera loads the simulated profile for its model number and starts the device, so the
// property table and the controls are live before any request. Nothing is streaming until open()
// and a run state are requested.
struct Camera : Rig {
  explicit Camera(int model, usermode::DeviceOptions options = {}) : Rig(std::move(options)) {
    simcam::ApplyProfile(camera, model);
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
  }

  // Sends one control set. Flags defaults to 2, the value these tests pass for manual; 1 is passed
  // where automatic is meant.
  NTSTATUS set(const GUID& set, ULONG id, LONG value, ULONG flags = 2) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = {set, id, KSPROPERTY_TYPE_SET};
    r.Value = value;
    r.Flags = flags;
    // The reply buffer is a copy of the request, so the reply already carries the value and flags
    // being set.
    KSPROPERTY_VIDEOPROCAMP_S data = r;
    // Starts at 99 so the check below shows the driver wrote the count itself: 40 on success and 0
    // on any refusal.
    uint32_t returned = 99;
    const NTSTATUS status = device.property(&r, sizeof(r), &data, sizeof(data), &returned);
    EXPECT_EQ(returned, NT_SUCCESS(status) ? 40u : 0u);
    return status;
  }

  // A get must succeed and fill exactly 40 bytes; the caller reads Value, Flags and Capabilities
  // from the returned copy.
  KSPROPERTY_VIDEOPROCAMP_S get(const GUID& set, ULONG id) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = {set, id, KSPROPERTY_TYPE_GET};
    KSPROPERTY_VIDEOPROCAMP_S data{};
    uint32_t returned = 0;
    EXPECT_EQ(device.property(&r, sizeof(r), &data, sizeof(data), &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 40u);
    return data;
  }

  // Negotiates the capture pin's first format and opens the pin.
  void open() {
    // Only the first range of pin 0 is used, so the stream opens in whatever format the profile
    // lists first. The pin stays stopped until a caller sets KSSTATE_RUN.
    const auto ranges = device.dataRanges(0);
    ASSERT_FALSE(ranges.empty());
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    ASSERT_EQ(device.dataIntersection(0, ranges[0].data(), ranges[0].size(), &format,
                                      sizeof(format), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(device.openStream(0, &format, returned), STATUS_SUCCESS);
  }
};

// References to the two control sets, which most of the tests below address.
const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
const GUID& kCamera = PROPSETID_VIDCAP_CAMERACONTROL;

TEST(PropertyTable, FourSetsAndWhatBasicSupportAnnounces) {
  Camera cam(27);
  uint32_t count = 0;
  // The table lists the sets in a fixed order: extension options, ProcAmp, CameraControl,
  // VideoControl. They hold 9, 10, 7 and 4 items.
  const KSPROPERTY_SET* sets = cam.device.propertySets(&count);
  ASSERT_EQ(count, 4u);
  const GUID* guids[] = {&PROPSETID_VIDCAP_REQADD, &kProcAmp, &kCamera,
                         &PROPSETID_VIDCAP_VIDEOCONTROL};
  const ULONG items[] = {9, 10, 7, 4};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(*sets[i].Set, *guids[i]) << i;
    EXPECT_EQ(sets[i].PropertiesCount, items[i]) << i;
  }
  // Items appear in table order, not id order. For example, ProcAmp lists id 0 first, then 4 and
  // 3.
  const ULONG procAmpOrder[] = {0, 4, 3, 1, 7, 2, 5, 6, 8, 9};
  const ULONG cameraOrder[] = {4, 5, 3, 0, 2, 1, 6};
  for (ULONG i = 0; i < 10; ++i) EXPECT_EQ(sets[1].PropertyItem[i].PropertyId, procAmpOrder[i]);
  for (ULONG i = 0; i < 7; ++i) EXPECT_EQ(sets[2].PropertyItem[i].PropertyId, cameraOrder[i]);

  // Every control announces one stepped range and one default, as a client reads them.
  struct Announced {
    const GUID* set;
    ULONG id;
    LONG min, max, def;
  };
  const Announced announced[] = {
      {&kProcAmp, 0, -767, 768, 0},  {&kProcAmp, 4, 0, 255, 72},
      {&kProcAmp, 3, 0, 255, 96},    {&kProcAmp, 1, -127, 768, 0},
      {&kProcAmp, 7, -511, 1535, 0}, {&kProcAmp, 2, -511, 1535, 0},
      {&kProcAmp, 5, 0, 127, 2},     {&kProcAmp, 6, -32767, 32768, 1},
      {&kProcAmp, 8, 0, 4095, 0},    {&kProcAmp, 9, 0, 511, 0},
      {&kCamera, 4, 0, 131071, 500}, {&kCamera, 5, 0, 4095, 0},
      {&kCamera, 3, 0, 3, 0},        {&kCamera, 0, 0, 2047, 0},
      {&kCamera, 2, 0, 65535, 20},   {&kCamera, 1, 0, 2047, 0},
      {&kCamera, 6, 0, 65535, 88},   {&PROPSETID_VIDCAP_REQADD, 7, 0, 255, 0},
  };
  // Every control's basic-support reply has one layout of 92 bytes. It holds a 40-byte
  // description, a 16-byte ranges header at offset 40, the 16-byte stepped range at 56, a 16-byte
  // values header at 72 and the 4-byte default at 88.
  for (const Announced& a : announced) {
    SCOPED_TRACE(testing::Message() << "id " << a.id);
    KSPROPERTY basic{*a.set, a.id, KSPROPERTY_TYPE_BASICSUPPORT};
    uint32_t returned = 0;
    // A size probe with no buffer must fail with BUFFER_OVERFLOW and still report the 92 bytes
    // needed. The second call then fills a buffer of exactly that size.
    ASSERT_EQ(cam.device.property(&basic, sizeof(basic), nullptr, 0, &returned),
              STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(returned, 40u + 16 + 16 + 16 + 4);
    std::vector<uint8_t> answer(returned);
    ASSERT_EQ(cam.device.property(&basic, sizeof(basic), answer.data(), returned, &returned),
              STATUS_SUCCESS);
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, answer.data(), sizeof(d));
    EXPECT_EQ(d.AccessFlags,
              KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(d.PropTypeSet.Id, 3u);
    EXPECT_EQ(d.MembersListCount, 2u);
    KSPROPERTY_MEMBERSHEADER h;
    memcpy(&h, answer.data() + 40, sizeof(h));
    EXPECT_EQ(h.MembersFlags, KSPROPERTY_MEMBER_RANGES);
    EXPECT_EQ(h.MembersSize, 16u);
    EXPECT_EQ(h.MembersCount, 1u);
    KSPROPERTY_STEPPING_LONG range;
    memcpy(&range, answer.data() + 56, sizeof(range));
    EXPECT_EQ(range.SteppingDelta, 1u);
    EXPECT_EQ(range.Bounds.SignedMinimum, a.min);
    EXPECT_EQ(range.Bounds.SignedMaximum, a.max);
    memcpy(&h, answer.data() + 72, sizeof(h));
    EXPECT_EQ(h.MembersFlags, KSPROPERTY_MEMBER_VALUES);
    EXPECT_EQ(h.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
    EXPECT_EQ(h.MembersSize, 4u);
    EXPECT_EQ(h.MembersCount, 4u);
    LONG def;
    memcpy(&def, answer.data() + 88, sizeof(def));
    EXPECT_EQ(def, a.def);
  }
}

TEST(ControlProperties, GetsReportFlagsCapabilitiesAndWidenedValues) {
  Camera cam(27);
  CamDeviceContext* ctx = cam.ctx();

  // Exposure 70000 reports its low 16 bits and stays whole in the settings.
  ASSERT_EQ(cam.set(kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE, 70000), STATUS_SUCCESS);
  // 70000 is 0x11170. The get reports only the low 16 bits, 0x1170 = 4464, while the settings keep
  // the whole 70000.
  auto r = cam.get(kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE);
  EXPECT_EQ(r.Value, 4464);
  EXPECT_EQ(r.Flags, 2u);
  EXPECT_EQ(r.Capabilities, 1u);
  EXPECT_EQ(ctx->Settings.Exposure, 70000);

  // Model 27 reports its green gain with the colour bit.
  ASSERT_EQ(cam.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, 0x2301), STATUS_SUCCESS);
  // On model 27 the whole value 0x2301 comes back, not only bit 0.
  EXPECT_EQ(cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE).Value, 0x2301);

  EXPECT_EQ(cam.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 100), STATUS_SUCCESS);
  r = cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_SHARPNESS);
  EXPECT_EQ(r.Value, 100);
  EXPECT_EQ(r.Flags, 2u);
  EXPECT_EQ(r.Capabilities, 1u);

  // Flag 1 is an automatic set. The get echoes that flag, while a control never set, like hue
  // below, reports flag 2 with capabilities 2.
  ASSERT_EQ(cam.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, -20, 1), STATUS_SUCCESS);
  r = cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE);
  EXPECT_EQ(r.Value, -20);
  EXPECT_EQ(r.Flags, 1u);
  EXPECT_EQ(r.Capabilities, 1u);
  r = cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE);
  EXPECT_EQ(r.Flags, 2u);
  EXPECT_EQ(r.Capabilities, 2u);

  // Signed controls sign-extend their low 16 bits; unsigned ones zero-extend them.
  ctx->Settings.Brightness = 0x1FFFF;
  // 0x1FFFF keeps 0xFFFF as its low 16 bits. Brightness sign-extends that to -1, while gain below
  // zero-extends the same bits to 65535.
  EXPECT_EQ(cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).Value, -1);
  ctx->Settings.Gain = -1;
  EXPECT_EQ(cam.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN).Value, 0xFFFF);

  // A refused set reports no bytes and leaves the value.
  EXPECT_EQ(cam.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, 256), STATUS_INVALID_PARAMETER);
  // Pan 5 lies inside pan's announced range of 0 to 2047, yet the set is refused.
  EXPECT_EQ(cam.set(kCamera, KSPROPERTY_CAMERACONTROL_PAN, 5), STATUS_INVALID_PARAMETER);

  // Other models report the colour bit alone.
  Camera other(13);
  ASSERT_EQ(other.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, 0x2301), STATUS_SUCCESS);
  // Model 13 reduces the same 0x2301 to 1.
  EXPECT_EQ(other.get(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE).Value, 1);
}

TEST(ControlProperties, Model15ReadsItsExposureBackBeforeAGet) {
  Camera cam(15);
  CamDeviceContext* ctx = cam.ctx();
  // The stored exposure has high part 0x5 and low part 0x0007. The flag is 1, so the get reports
  // flags 1.
  ctx->Settings.Exposure = 0x50007;
  ctx->Settings.ExposureFlag = 1;
  cam.camera.device(static_cast<uint8_t>(ctx->SensorAddress))->reg16[9] = 0x1234;
  // Clearing the log leaves only the traffic the get itself causes.
  cam.camera.clearLog();
  const auto r = cam.get(kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE);
  EXPECT_EQ(r.Value, 0x1234);
  EXPECT_EQ(r.Flags, 1u);
  // The 16-bit value read from sensor register 9 replaces only the low half: 0x50007 becomes
  // 0x51234.
  EXPECT_EQ(ctx->Settings.Exposure, 0x51234);
  const auto log = cam.camera.log();
  // Exactly one transfer is allowed: a two-byte read of register 9, with no writes.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, kReqReadReg16);
  EXPECT_EQ(log[0].index, 9);
  EXPECT_EQ(log[0].length, 2u);
}

TEST(VideoControl, CapsModeAndFrameRates) {
  Camera cam(27);
  CamDeviceContext* ctx = cam.ctx();
  const GUID& set = PROPSETID_VIDCAP_VIDEOCONTROL;
  uint32_t returned = 0;

  KSPROPERTY_VIDEOCONTROL_CAPS_S caps{
      {set, KSPROPERTY_VIDEOCONTROL_CAPS, KSPROPERTY_TYPE_GET}, 0, 0};
  KSPROPERTY_VIDEOCONTROL_CAPS_S capsOut{};
  // Caps are refused for stream index 0 and answered for index 1.
  EXPECT_EQ(cam.device.property(&caps, sizeof(caps), &capsOut, sizeof(capsOut), &returned),
            STATUS_NOT_SUPPORTED);
  caps.StreamIndex = 1;
  // Filling the reply with 0xEE shows which fields the driver writes. StreamIndex comes back 0
  // rather than 0xEEEEEEEE because the whole reply is zeroed before it is filled.
  memset(&capsOut, 0xEE, sizeof(capsOut));
  ASSERT_EQ(cam.device.property(&caps, sizeof(caps), &capsOut, sizeof(capsOut), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 32u);
  EXPECT_EQ(capsOut.VideoControlCaps, 0x0Cu);
  EXPECT_EQ(capsOut.StreamIndex, 0u);  // the reply is cleared first

  for (ULONG pin : {0u, 1u}) {
    KSPROPERTY_VIDEOCONTROL_MODE_S mode{
        {set, KSPROPERTY_VIDEOCONTROL_MODE, KSPROPERTY_TYPE_GET}, pin, 0};
    KSPROPERTY_VIDEOCONTROL_MODE_S out{};
    ASSERT_EQ(cam.device.property(&mode, sizeof(mode), &out, sizeof(out), &returned),
              STATUS_SUCCESS);
    // Both pins report the same mode as the caps, 0x0C.
    EXPECT_EQ(out.Mode, 0x0C);
    // A set is taken and changes nothing.
    const ControlSettings before = ctx->Settings;
    mode.Property.Flags = KSPROPERTY_TYPE_SET;
    mode.Mode = 3;
    out = mode;
    EXPECT_EQ(cam.device.property(&mode, sizeof(mode), &out, sizeof(out), &returned),
              STATUS_SUCCESS);
    // The whole settings block is compared byte for byte, so a set of mode 3 must leave every
    // control untouched even though it succeeds.
    EXPECT_EQ(memcmp(&before, &ctx->Settings, sizeof(before)), 0);
  }

  // The current format's frame intervals: size 0 asks for the size, too little is refused.
  cam.open();
  // FrameRateStride is the entry count for the current format. The reply carries one fewer
  // interval than that count.
  const ULONG n = ctx->FrameRateStride;
  ASSERT_GE(n, 2u);
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S rates{};
  rates.Property = {set, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(cam.device.property(&rates, sizeof(rates), nullptr, 0, &returned),
            STATUS_BUFFER_OVERFLOW);
  // The reply is an 8-byte KSMULTIPLE_ITEM header followed by n-1 intervals of 8 bytes, so 8*n
  // bytes in all. For example, n = 4 gives 32 bytes, with Size 24 and Count 3.
  EXPECT_EQ(returned, 8 * n);
  // The buffer is 16 bytes longer than needed and filled with 0xEE, so any write past 8*n shows at
  // buffer[8*n].
  std::vector<uint8_t> buffer(8 * n + 16, 0xEE);
  EXPECT_EQ(cam.device.property(&rates, sizeof(rates), buffer.data(), 8 * n - 1, &returned),
            STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(cam.device.property(&rates, sizeof(rates), buffer.data(), buffer.size(), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 8 * n);
  KSMULTIPLE_ITEM item;
  memcpy(&item, buffer.data(), sizeof(item));
  EXPECT_EQ(item.Size, 8 * n - 8);
  EXPECT_EQ(item.Count, n - 1);
  for (ULONG i = 0; i < n - 1; ++i) {
    LONGLONG interval;
    memcpy(&interval, buffer.data() + 8 + 8 * i, 8);
    // The intervals are copied from FrameRateTable in order, starting at FrameRateBase.
    EXPECT_EQ(interval, ctx->FrameRateTable[ctx->FrameRateBase + i].FrameInterval) << i;
  }
  EXPECT_EQ(buffer[8 * n], 0xEE);  // nothing past the reply

  // The actual rate: the still pin never, the capture pin once the stream is open.
  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S actual{};
  actual.Property = {set, KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, KSPROPERTY_TYPE_GET};
  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S actualOut{};
  ASSERT_EQ(cam.device.property(&actual, sizeof(actual), &actualOut, sizeof(actualOut), &returned),
            STATUS_SUCCESS);
  // The reply to the actual-rate get is 56 bytes long.
  EXPECT_EQ(returned, 56u);
  EXPECT_EQ(actualOut.CurrentActualFrameRate,
            ctx->FrameRateTable[ctx->FrameRateIndex].FrameInterval);
  // The maximum equals the current interval when RateReduced is set; otherwise it is the fixed
  // 2000000.
  EXPECT_EQ(actualOut.CurrentMaxAvailableFrameRate,
            ctx->RateReduced ? actualOut.CurrentActualFrameRate : 2000000);
  actual.StreamIndex = 1;
  EXPECT_EQ(cam.device.property(&actual, sizeof(actual), &actualOut, sizeof(actualOut), &returned),
            STATUS_NOT_SUPPORTED);

  // A second camera that never opened its stream refuses the actual rate even for pin 0.
  Camera closed(27);
  actual.StreamIndex = 0;
  EXPECT_EQ(
      closed.device.property(&actual, sizeof(actual), &actualOut, sizeof(actualOut), &returned),
      STATUS_NOT_SUPPORTED);
}

// Requests whose buffers are short or long, and sets and ids the driver does not serve. The
// buffers are heap blocks of exactly the size passed, so the sanitizer sees any stray access.
TEST(ControlProperties, WrongBuffersSetsAndIds) {
  Camera cam(27);
  uint32_t returned = 0;
  KSPROPERTY_VIDEOPROCAMP_S get{};
  get.Property = {kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET};

  // A 39-byte heap block is one byte short of the 40-byte reply, so any write past it is a stray
  // access the sanitizer reports.
  auto shortReply = std::make_unique<uint8_t[]>(39);
  EXPECT_EQ(cam.device.property(&get, sizeof(get), shortReply.get(), 39, &returned),
            STATUS_BUFFER_TOO_SMALL);
  // An input of only 24 bytes is also refused as too small.
  EXPECT_EQ(cam.device.property(&get, 24, shortReply.get(), 39, &returned),
            STATUS_BUFFER_TOO_SMALL);

  // A long reply buffer gets the 40 bytes and nothing more.
  std::vector<uint8_t> longReply(100, 0xEE);
  ASSERT_EQ(cam.device.property(&get, sizeof(get), longReply.data(), longReply.size(), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 40u);
  for (size_t i = 40; i < longReply.size(); ++i) EXPECT_EQ(longReply[i], 0xEE) << i;

  // Unknown sets and ids never reach the driver through the table.
  KSPROPERTY_VIDEOPROCAMP_S unknown = get;
  unknown.Property.Id = KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER;
  // Digital multiplier is absent from the ProcAmp table, and the dropped-frames set is absent
  // entirely. Both are rejected by the lookup with NOT_FOUND, before the driver sees them.
  EXPECT_EQ(cam.device.property(&unknown, sizeof(unknown), longReply.data(), 40, &returned),
            STATUS_NOT_FOUND);
  unknown.Property.Set = PROPSETID_VIDCAP_DROPPEDFRAMES;
  unknown.Property.Id = 0;
  EXPECT_EQ(cam.device.property(&unknown, sizeof(unknown), longReply.data(), 40, &returned),
            STATUS_NOT_FOUND);
  // Gets of items the table marks get-only refuse a set.
  KSPROPERTY_VIDEOCONTROL_CAPS_S caps{};
  caps.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS,
                   KSPROPERTY_TYPE_SET};
  // Caps are get-only in the table, so a set is rejected there with NOT_SUPPORTED.
  EXPECT_EQ(cam.device.property(&caps, sizeof(caps), longReply.data(), 32, &returned),
            STATUS_NOT_SUPPORTED);

  // The dispatch itself, as a request that bypassed the table would reach it.
  struct Direct {
    GUID set;
    ULONG id;
    BOOLEAN isSet;
    ULONG outputSize;
    NTSTATUS status;
  };
  // Each row gives the status the dispatch must return on its own. Unserved ids or sets, and sets
  // of get-only items, give NOT_SUPPORTED; replies shorter than the item needs give
  // BUFFER_TOO_SMALL. For example, a 31-byte buffer is one byte short of the 32-byte mode reply.
  const Direct direct[] = {
      {kProcAmp, KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER, false, 40, STATUS_NOT_SUPPORTED},
      {kProcAmp, KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER, true, 40, STATUS_NOT_SUPPORTED},
      {kCamera, 7, false, 40, STATUS_NOT_SUPPORTED},
      {PROPSETID_VIDCAP_DROPPEDFRAMES, 0, false, 40, STATUS_NOT_SUPPORTED},
      {PROPSETID_VIDCAP_VIDEOCONTROL, 4, false, 40, STATUS_NOT_SUPPORTED},
      {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, true, 40,
       STATUS_NOT_SUPPORTED},
      {kProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN, false, 12, STATUS_BUFFER_TOO_SMALL},
      {kProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN, true, 12, STATUS_BUFFER_TOO_SMALL},
      {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, false, 31,
       STATUS_BUFFER_TOO_SMALL},
  };
  for (const Direct& d : direct) {
    SCOPED_TRACE(testing::Message() << "id " << d.id << " set " << int(d.isSet));
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property = {d.set, d.id, d.isSet ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
    auto reply = std::make_unique<uint8_t[]>(d.outputSize);
    memset(reply.get(), 0xEE, d.outputSize);
    // The descriptor passes the reply block with exactly d.outputSize bytes, so any overrun lands
    // outside the heap allocation.
    STREAM_PROPERTY_DESCRIPTOR descriptor{&request.Property, 0, reply.get(), sizeof(request),
                                          d.outputSize};
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &descriptor;
    // Starting at 77 shows that the dispatch resets the transferred count to 0 on every failure.
    srb.ActualBytesTransferred = 77;
    {
      // The Scope is held only for the direct call into the dispatch.
      usermode::CameraDevice::Scope scope(&cam.device);
      HandleDevicePropertyRequest(d.isSet, cam.ctx(), &srb);
    }
    EXPECT_EQ(srb.Status, d.status);
    EXPECT_EQ(srb.ActualBytesTransferred, 0u);
  }
}

// A control or option set while no capture runs is stored at once: capture start loads the stored
// settings over the live values, so otherwise the set would be undone there and never saved.
// Values nobody set still come from the key; sets during a capture wait for its stop.
usermode::RegistryValue Dword(uint32_t v) {
  // Packs the value little-endian as registry data. For example, 33 becomes the bytes 33, 0, 0, 0.
  return {REG_DWORD,
          {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
           static_cast<uint8_t>(v >> 24)}};
}

// Sends one extension option as a set. V1 carries the option code and V2 its value, and the reply
// buffer is a copy of the request.
NTSTATUS SetOption(Camera& cam, LONG code, LONG value) {
  ReqAddRecord r{};
  r.Property = {PROPSETID_VIDCAP_REQADD, KSPROPERTY_REQADD_OPTION, KSPROPERTY_TYPE_SET};
  r.V1 = code;
  r.V2 = value;
  ReqAddRecord data = r;
  uint32_t returned = 0;
  return cam.device.property(&r, sizeof(r), &data, sizeof(data), &returned);
}

TEST(ControlProperties, ASetWhileIdleSurvivesTheNextCaptureStartAndARestart) {
  struct Case {
    const char* what;
    // Values written to the Settings key before the idle set, standing for what an earlier run
    // stored.
    std::vector<std::pair<const char*, uint32_t>> stored;  // in the key before the set
    std::function<void(Camera&)> set;                      // while idle
    std::function<void(Camera&)> check;                    // once capture has started
  };
  const Case cases[] = {
      {"a value set while idle",
       {},
       [](Camera& c) {
         EXPECT_EQ(c.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 10), STATUS_SUCCESS);
       },
       [](Camera& c) { EXPECT_EQ(c.ctx()->Settings.Brightness, 10); }},
      {"a value set to what the idle field holds replaces the stored one",
       {{"Brightness", 5}},
       [](Camera& c) {
         EXPECT_EQ(c.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0), STATUS_SUCCESS);
       },
       [](Camera& c) { EXPECT_EQ(c.ctx()->Settings.Brightness, 0); }},
      {"a manual exposure keeps its flag over a stored automatic one",
       {{"Exposure", 700}, {"ExposureFlag", 1}},
       [](Camera& c) {
         EXPECT_EQ(c.set(kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE, 100, 2), STATUS_SUCCESS);
       },
       [](Camera& c) {
         EXPECT_EQ(c.ctx()->Settings.Exposure, 100);
         // After a manual set, ExposureFlag reads 0 once capture starts, overriding the stored 1.
         // The model-15 test shows flag 1 reporting as automatic.
         EXPECT_EQ(c.ctx()->Settings.ExposureFlag, 0);
       }},
      {"an option",
       {},
       [](Camera& c) { EXPECT_EQ(SetOption(c, REQADD_MIRROR, 1), STATUS_SUCCESS); },
       [](Camera& c) { EXPECT_EQ(c.ctx()->Mirror, 1); }},
      {"a refused set stores nothing; values nobody set load as before",
       {{"Saturation", 50}, {"Contrast", 7}},
       [](Camera& c) {
         EXPECT_EQ(c.set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, 256),
                   STATUS_INVALID_PARAMETER);
       },
       [](Camera& c) {
         EXPECT_EQ(c.ctx()->Settings.Saturation, 50);
         EXPECT_EQ(c.ctx()->Settings.Contrast, 7);
       }},
  };
  // The file name includes the process id, so parallel test processes never share a registry file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vidrel-idle-set-" + std::to_string(getpid()) + ".reg"))
                               .string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs twice. In the restart run, a new Camera reopens the same file after the set,
    // so the check passes only if the set reached the file.
    for (const bool restart : {false, true}) {
      SCOPED_TRACE(restart ? "after a restart" : "same run");
      // The file is deleted before every run, so nothing stored by an earlier case or run carries
      // over.
      std::filesystem::remove(path);
      usermode::DeviceOptions options;
      options.registryPath = path;
      auto cam = std::make_unique<Camera>(27, options);
      // The key is seeded before the set, so the set competes with stored values just as it would
      // after an earlier session.
      for (const auto& [name, value] : c.stored)
        cam->device.registry().set("Settings", name, Dword(value));
      c.set(*cam);
      if (restart) cam = std::make_unique<Camera>(27, options);
      cam->open();
      ASSERT_EQ(cam->device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
      c.check(*cam);
      // A set during the capture is stored by the capture's stop, not at once.
      ASSERT_EQ(cam->set(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, 33), STATUS_SUCCESS);
      const auto hue = cam->device.registry().get("Settings", "Hue");
      // A missing value also passes, since only the stop may write 33.
      EXPECT_TRUE(!hue || hue->data != Dword(33).data);
      ASSERT_EQ(cam->device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
      // The stop writes the hue set during capture. This lookup expects the value to be present.
      EXPECT_EQ(cam->device.registry().get("Settings", "Hue")->data, Dword(33).data);
    }
  }
  // The last run's file is removed so no temporary registry is left behind.
  std::filesystem::remove(path);
}

}  // namespace
