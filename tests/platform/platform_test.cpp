// The user-mode platform on its own: a small stand-in minidriver exercises the Stream Class
// request path (basic support from the property table, size checks), and the kernel services
// (registry key store, pool, delays, OS version) are checked directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/platform/usermode/camera_device.h"
#include "driver/platform/usermode/pool.h"
#include "simcam/simcam.h"

namespace {

// ---- A stand-in minidriver with one property set: item 0 get/set with a range and a default,
// item 1 get only without values.
struct FakeContext {
  // The last value a set stored; a get copies it back into the caller's record.
  LONG value;
  // Counts every request block that reaches FakeAdapter, so a test can show that a request never
  // got to the minidriver.
  ULONG requests;
};

// The property set this minidriver serves; a request with any other GUID, such as the zero GUID in
// the cases below, names no set.
constexpr GUID kSet = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// A stepping range of 1 with bounds -10 to 10, which the basic-support test reads back from the
// description.
constexpr KSPROPERTY_STEPPING_LONG kRange = {1, 0, {-10, 10}};
constexpr LONG kDefault = 3;
// Two member lists, a range and then a default value, which the platform lays out one after the
// other in a basic-support answer.
constexpr KSPROPERTY_MEMBERSLIST kMembers[] = {
    {{KSPROPERTY_MEMBER_RANGES, sizeof(kRange), 1, 0}, &kRange},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), sizeof(LONG), KSPROPERTY_MEMBER_FLAG_DEFAULT},
     &kDefault},
};
// The values description of item 0, carrying the two member lists above.
constexpr KSPROPERTY_VALUES kValues = {{KSPROPTYPESETID_General, 3, 0}, 2, kMembers};
// Item 0 supports get and set, needs 40-byte request and data buffers and has values; item 1
// supports get only, with minimums of 24 and 8 and no values.
constexpr KSPROPERTY_ITEM kItems[] = {
    {0, 1, 40, 40, 1, &kValues, 0, nullptr, nullptr, 4},
    {1, 1, 24, 8, 0, nullptr, 0, nullptr, nullptr, 0},
};
// One set with two items and no fast I/O; FakeAdapter hands this table over in
// SRB_GET_STREAM_INFO.
constexpr KSPROPERTY_SET kSets[] = {{&kSet, 2, kItems, 0, nullptr}};

// Every callback in the USBCAMD tables is FakeInit or FakeConfigure, and each returns success, so
// start() succeeds with no real camera behaviour behind it.
NTSTATUS NTAPI FakeInit(PDEVICE_OBJECT, PVOID) {
  return STATUS_SUCCESS;
}
NTSTATUS NTAPI FakeConfigure(PDEVICE_OBJECT, PVOID, USBD_INTERFACE_INFORMATION*,
                             USB_CONFIGURATION_DESCRIPTOR*, ULONG, USBCAMD_Pipe_Config_Descriptor*,
                             USB_DEVICE_DESCRIPTOR*) {
  return STATUS_SUCCESS;
}
const USBCAMD_DEVICE_DATA kFakeData = {0, FakeInit, FakeInit};
const USBCAMD_DEVICE_DATA2 kFakeData2 = {0, FakeInit, FakeInit, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, FakeConfigure, FakeInit, FakeInit};

// The first USBCAMD_AdapterReceivePacket call, with no device data, is used only to get the device
// context; the switch then decides whether this adapter answers the request itself.
VOID NTAPI FakeAdapter(PHW_STREAM_REQUEST_BLOCK srb) {
  auto* ctx = static_cast<FakeContext*>(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, 0));
  ++ctx->requests;
  switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE:
      // Registers the version-200 device data with USBCAMD before the request is passed on at the
      // end.
      USBCAMD_InitializeNewInterface(ctx, const_cast<USBCAMD_DEVICE_DATA2*>(&kFakeData2),
                                     USBCAMD_VERSION_200, 0);
      break;
    case SRB_GET_STREAM_INFO:
      // Publishes one stream and the single property set; from this table the platform checks
      // sizes and answers basic support without calling the minidriver.
      srb->CommandData.StreamBuffer->StreamHeader.NumberOfStreams = 1;
      srb->CommandData.StreamBuffer->StreamHeader.NumDevPropArrayEntries = 1;
      srb->CommandData.StreamBuffer->StreamHeader.DevicePropertiesArray = kSets;
      break;
    case SRB_GET_DEVICE_PROPERTY:
    case SRB_SET_DEVICE_PROPERTY: {
      // Whatever the item id, the property buffer is treated as a VIDEOPROCAMP record: a set
      // stores its Value and a get writes the stored one.
      STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
      auto* record = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(p->PropertyInfo);
      if (srb->Command == SRB_SET_DEVICE_PROPERTY) {
        ctx->value = record->Value;
      } else {
        record->Value = ctx->value;
      }
      srb->ActualBytesTransferred = sizeof(*record);
      srb->Status = STATUS_SUCCESS;
      // The request is completed here and the function returns, so it is not passed on to USBCAMD
      // below.
      StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
      return;
    }
    default:
      break;
  }
  // Initialisation, stream info and any other command go on to USBCAMD after the switch.
  USBCAMD_AdapterReceivePacket(srb, &kFakeData, nullptr, 1);
}

// A function-local static, so USBCAMD_DriverEntry runs once per process and every test shares one
// driver object, with a context sized for FakeContext.
DRIVER_OBJECT* FakeDriver() {
  static DRIVER_OBJECT driver = [] {
    DRIVER_OBJECT d{};
    USBCAMD_DriverEntry(&d, nullptr, sizeof(FakeContext), 4, FakeAdapter);
    return d;
  }();
  return &driver;
}

// Members are built in declaration order, so the clock exists before the camera takes its address,
// and both exist before the device takes theirs.
struct FakeRig {
  FakeRig() : camera(&clock), device(FakeDriver(), &camera, &clock) {
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
  }
  usermode::VirtualClock clock;
  simcam::SimCamera camera;
  usermode::CameraDevice device;
};

// Builds a property header in this minidriver's set, with the given item id and flags.
KSPROPERTY Property(ULONG id, ULONG flags) { return KSPROPERTY{kSet, id, flags}; }

TEST(StreamClass, BasicSupportComesFromThePropertyTable) {
  FakeRig rig;
  // Taken after start(), so only the requests this test sends are compared at the end.
  const ULONG requestsBefore = static_cast<FakeContext*>(rig.device.context())->requests;
  KSPROPERTY prop = Property(0, KSPROPERTY_TYPE_BASICSUPPORT);
  uint32_t returned = 0;
  // The full answer is the description (40 bytes, as the offsets below show), a 16-byte header and
  // a 16-byte range, another 16-byte header and a 4-byte default: 92 bytes in all.
  const uint32_t full = sizeof(KSPROPERTY_DESCRIPTION) + 16 + 16 + 16 + 4;

  // With no buffer, the answer is STATUS_BUFFER_OVERFLOW and `returned` carries the full size, so
  // a caller can size its buffer.
  EXPECT_EQ(rig.device.property(&prop, sizeof(prop), nullptr, 0, &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, full);

  // A buffer of just a ULONG receives only the access flags, and item 0 reports get and set.
  ULONG access = 0;
  ASSERT_EQ(rig.device.property(&prop, sizeof(prop), &access, sizeof(access), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(access, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);

  // In the full answer the ranges header sits at 40, the range at 56, the default's header at 72
  // and the default value at 88.
  std::vector<uint8_t> out(full);
  ASSERT_EQ(rig.device.property(&prop, sizeof(prop), out.data(), out.size(), &returned),
            STATUS_SUCCESS);
  ASSERT_EQ(returned, full);
  KSPROPERTY_DESCRIPTION description;
  memcpy(&description, out.data(), sizeof(description));
  EXPECT_EQ(description.DescriptionSize, full);
  EXPECT_EQ(description.MembersListCount, 2u);
  EXPECT_EQ(description.PropTypeSet.Set, KSPROPTYPESETID_General);
  KSPROPERTY_MEMBERSHEADER header;
  KSPROPERTY_STEPPING_LONG range;
  memcpy(&header, out.data() + 40, sizeof(header));
  memcpy(&range, out.data() + 56, sizeof(range));
  EXPECT_EQ(header.MembersFlags, KSPROPERTY_MEMBER_RANGES);
  EXPECT_EQ(range.Bounds.SignedMinimum, -10);
  EXPECT_EQ(range.Bounds.SignedMaximum, 10);
  memcpy(&header, out.data() + 72, sizeof(header));
  LONG def;
  memcpy(&def, out.data() + 88, sizeof(def));
  EXPECT_EQ(header.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
  EXPECT_EQ(def, 3);

  // Room for the description only; an item without values describes itself alone.
  ASSERT_EQ(rig.device.property(&prop, sizeof(prop), out.data(), 40, &returned), STATUS_SUCCESS);
  // A 40-byte buffer receives the description alone and still succeeds.
  EXPECT_EQ(returned, 40u);
  // Item 1 supports no set and has no values, so its description stands alone at 40 bytes.
  prop = Property(1, KSPROPERTY_TYPE_BASICSUPPORT);
  ASSERT_EQ(rig.device.property(&prop, sizeof(prop), out.data(), out.size(), &returned),
            STATUS_SUCCESS);
  memcpy(&description, out.data(), sizeof(description));
  EXPECT_EQ(description.AccessFlags, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET);
  EXPECT_EQ(description.DescriptionSize, 40u);

  // None of this reached the driver.
  EXPECT_EQ(static_cast<FakeContext*>(rig.device.context())->requests, requestsBefore);
}

// A set of 7 followed by a get returns 7, which shows both requests reached FakeAdapter's stored
// value.
TEST(StreamClass, PropertyRequestsAreCheckedAgainstTheTable) {
  FakeRig rig;
  KSPROPERTY_VIDEOPROCAMP_S record{};
  record.Property = Property(0, KSPROPERTY_TYPE_SET);
  record.Value = 7;
  uint32_t returned = 0;
  ASSERT_EQ(rig.device.property(&record, sizeof(record), &record, sizeof(record), &returned),
            STATUS_SUCCESS);
  record.Property.Flags = KSPROPERTY_TYPE_GET;
  record.Value = 0;
  ASSERT_EQ(rig.device.property(&record, sizeof(record), &record, sizeof(record), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(record.Value, 7);
  // 40 is the byte count FakeAdapter reported for the get.
  EXPECT_EQ(returned, 40u);

  struct Case {
    KSPROPERTY prop;
    uint32_t requestLength;
    uint32_t dataLength;
    NTSTATUS status;
  };
  // Each case breaks one rule: a request under MinProperty, data under MinData, a size query with
  // no buffer, a set on the get-only item, an unknown item, an unknown set, and flags that ask for
  // neither get nor set.
  const Case cases[] = {
      {Property(0, KSPROPERTY_TYPE_GET), 24, 40, STATUS_BUFFER_TOO_SMALL},  // MinProperty 40
      {Property(0, KSPROPERTY_TYPE_GET), 40, 39, STATUS_BUFFER_TOO_SMALL},  // MinData 40
      {Property(0, KSPROPERTY_TYPE_GET), 40, 0, STATUS_BUFFER_OVERFLOW},
      {Property(1, KSPROPERTY_TYPE_SET), 24, 8, STATUS_NOT_SUPPORTED},      // get only
      {Property(5, KSPROPERTY_TYPE_GET), 40, 40, STATUS_NOT_FOUND},         // no such item
      {KSPROPERTY{GUID{}, 0, KSPROPERTY_TYPE_GET}, 40, 40, STATUS_NOT_FOUND},
      {Property(0, 0), 40, 40, STATUS_INVALID_PARAMETER},                   // neither get nor set
  };
  for (const Case& c : cases) {
    // The request buffer is never shorter than a KSPROPERTY, so the header copied into it always
    // fits, even when the length passed to the device is smaller.
    std::vector<uint8_t> request(std::max<uint32_t>(c.requestLength, sizeof(KSPROPERTY)));
    memcpy(request.data(), &c.prop, sizeof(c.prop));
    std::vector<uint8_t> data(c.dataLength + 1);
    EXPECT_EQ(rig.device.property(request.data(), c.requestLength,
                                  c.dataLength ? data.data() : nullptr, c.dataLength, &returned),
              c.status)
        << "id " << c.prop.Id << " flags " << c.prop.Flags << " sizes " << c.requestLength << "/"
        << c.dataLength;
  }
}

// A negative interval is relative: -250 ms advances the device's virtual clock by 250 ms. A
// positive one is an absolute time: now + 5 advances it by 5 more units.
TEST(KernelServices, DelaysUseTheDevicesClockAndVersionItsOptions) {
  usermode::VirtualClock clock;
  simcam::SimCamera camera(&clock);
  usermode::DeviceOptions options;
  options.osMajorVersion = 6;
  usermode::CameraDevice device(FakeDriver(), &camera, &clock, options);
  // While the scope lives, the free kernel functions below act on this device, as the clock and
  // version checks show.
  usermode::CameraDevice::Scope scope(&device);
  LARGE_INTEGER relative;
  relative.QuadPart = -250 * usermode::kMillisecond;
  KeDelayExecutionThread(KernelMode, 0, &relative);
  EXPECT_EQ(clock.now(), 250 * usermode::kMillisecond);
  LARGE_INTEGER absolute;
  absolute.QuadPart = clock.now() + 5;
  KeDelayExecutionThread(KernelMode, 0, &absolute);
  EXPECT_EQ(clock.now(), 250 * usermode::kMillisecond + 5);
  RTL_OSVERSIONINFOW info{};
  // The version reported is the osMajorVersion set in the device's options, not the host's.
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 6u);
}

// The fault predicate fails only 1234-byte allocations, so 1235 bytes still succeed; it is cleared
// at the end so later tests allocate normally.
TEST(KernelServices, PoolFaultsAndAccounting) {
  const size_t before = usermode::outstandingPoolBlocks();
  usermode::setPoolFault([](size_t n) { return n == 1234; });
  EXPECT_EQ(ExAllocatePool(NonPagedPool, 1234), nullptr);
  void* p = ExAllocatePool(NonPagedPool, 1235);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(usermode::outstandingPoolBlocks(), before + 1);
  ExFreePool(p);
  // Freeing a null pointer is accepted and leaves the count of outstanding blocks unchanged.
  ExFreePool(nullptr);
  usermode::setPoolFault(nullptr);
  EXPECT_EQ(usermode::outstandingPoolBlocks(), before);
}

// ---- The device registry key.

std::string TempPath(const char* name) {
  // The process id in the name keeps test binaries running side by side from sharing files.
  return (std::filesystem::temp_directory_path() /
          (std::string("vidrel-test-") + std::to_string(getpid()) + "-" + name))
      .string();
}

TEST(RegistryKey, ValuesSurviveARestartAndReadBackExactly) {
  const std::string path = TempPath("key");
  // Removes any leftover file, so the disposition below can only be REG_CREATED_NEW_KEY.
  std::filesystem::remove(path);
  constexpr WCHAR kSettings[] = u"Settings";
  constexpr WCHAR kBrightness[] = u"Brightness";
  constexpr WCHAR kBlob[] = u"Blob";
  const UNICODE_STRING settings = RtlConstantString(kSettings);
  const UNICODE_STRING brightness = RtlConstantString(kBrightness);
  const UNICODE_STRING blob = RtlConstantString(kBlob);
  {
    usermode::VirtualClock clock;
    simcam::SimCamera camera(&clock);
    usermode::DeviceOptions options;
    options.registryPath = path;
    usermode::CameraDevice device(FakeDriver(), &camera, &clock, options);
    // A physical device object that carries the device, which IoOpenDeviceRegistryKey uses to find
    // the device's key store.
    DEVICE_OBJECT pdo{&device, usermode::kPhysicalDevice};
    HANDLE root = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &root),
              STATUS_SUCCESS);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &settings, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               root, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // 0xFFFFFD01 is -767 as a signed DWORD; it reads back as the little-endian bytes 01 FD FF FF.
    const ULONG v = 0xFFFFFD01;  // -767
    ASSERT_EQ(ZwSetValueKey(key, &brightness, 0, REG_DWORD, &v, sizeof(v)), STATUS_SUCCESS);
    const uint8_t bytes[] = {0, 1, 0xFE};
    ASSERT_EQ(ZwSetValueKey(key, &blob, 0, REG_BINARY, bytes, sizeof(bytes)), STATUS_SUCCESS);
    ZwClose(key);
    ZwClose(root);
  }
  // No temporary file is left behind once the device has written its key file and been destroyed.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  usermode::RegistryStore store(path);
  // A new store reads the file back, and the lookup finds "Settings" and "Brightness" in another
  // case.
  auto v = store.get("settings", "BRIGHTNESS");  // names compare without case
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, REG_DWORD);
  EXPECT_EQ(v->data, (std::vector<uint8_t>{0x01, 0xFD, 0xFF, 0xFF}));
  auto b = store.get("Settings", "Blob");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->type, REG_BINARY);
  EXPECT_EQ(b->data, (std::vector<uint8_t>{0, 1, 0xFE}));
  std::filesystem::remove(path);
}

TEST(RegistryKey, QueryReportsSizesAndMissingValues) {
  usermode::VirtualClock clock;
  simcam::SimCamera camera(&clock);
  usermode::CameraDevice device(FakeDriver(), &camera, &clock);
  // Gamma is stored before the key is opened, so ZwCreateKey opens an existing key.
  device.registry().set("Settings", "Gamma", {REG_DWORD, {2, 0, 0, 0}});
  DEVICE_OBJECT pdo{&device, usermode::kPhysicalDevice};
  HANDLE root = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &root), STATUS_SUCCESS);
  constexpr WCHAR kSettings[] = u"Settings";
  constexpr WCHAR kGamma[] = u"Gamma";
  constexpr WCHAR kMissing[] = u"Missing";
  const UNICODE_STRING settings = RtlConstantString(kSettings);
  const UNICODE_STRING gamma = RtlConstantString(kGamma);
  const UNICODE_STRING missing = RtlConstantString(kMissing);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &settings, 0, root, nullptr);
  HANDLE key = nullptr;
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // 8-byte alignment lets the buffer be read as a KEY_VALUE_PARTIAL_INFORMATION record.
  alignas(8) uint8_t buffer[32] = {};
  ULONG needed = 0;
  EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, sizeof(buffer),
                            &needed),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Four bytes cannot hold the record's header; `needed` is 16, the 12 header bytes plus the 4
  // data bytes.
  EXPECT_EQ(ZwQueryValueKey(key, &gamma, KeyValuePartialInformation, buffer, 4, &needed),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 16u);
  // Fourteen bytes hold the header but not all of the data, which yields STATUS_BUFFER_OVERFLOW
  // rather than STATUS_BUFFER_TOO_SMALL.
  EXPECT_EQ(ZwQueryValueKey(key, &gamma, KeyValuePartialInformation, buffer, 14, &needed),
            STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(ZwQueryValueKey(key, &gamma, KeyValuePartialInformation, buffer, sizeof(buffer),
                            &needed),
            STATUS_SUCCESS);
  const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  EXPECT_EQ(info->Type, REG_DWORD);
  EXPECT_EQ(info->DataLength, 4u);
  EXPECT_EQ(info->Data[0], 2);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(root), STATUS_SUCCESS);
}

TEST(RegistryKey, DamagedLinesAreSkipped) {
  const std::string path = TempPath("damaged");
  {
    std::ofstream out(path);
    // Only Good is well formed: Orphan precedes any [key] line, Bad has non-hex digits, Short has
    // one digit instead of eight, NoEquals has no '=', Blob has the byte "0g", and the last line
    // has no name.
    out << "Orphan=dword:00000001\n[Settings]\nGood=dword:0000000a\nBad=dword:zz\n"
           "Short=dword:1\nNoEquals\nBlob=hex(3):01,0g\n=dword:00000001\n";
  }
  usermode::RegistryStore store(path);
  EXPECT_TRUE(store.get("Settings", "Good").has_value());
  for (const char* name : {"Bad", "Short", "NoEquals", "Blob", "Orphan"})
    EXPECT_FALSE(store.get("Settings", name).has_value()) << name;
  // A value before the first key line is not kept under an empty key name either.
  EXPECT_FALSE(store.get("", "Orphan").has_value());
  std::filesystem::remove(path);
}

// A key file as something else left it: what still reads, and whether the store says what it
// skipped (the host logs that line). Nothing here may crash or hang the load.
TEST(RegistryKey, DamagedTruncatedAndForeignFilesReadAsMissingValues) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::pair<const char*, const char*>> present;  // key, value
    std::vector<std::pair<const char*, const char*>> missing;
    // Whether the store should report a load problem for this content.
    bool problem;
  };
  // Truncated, binary, foreign and malformed content either loses just the bad line or, as with a
  // NUL byte or 2 MiB of text, the whole file.
  const Case cases[] = {
      {"whole", "[Settings]\nA=dword:00000001\n", {{"Settings", "A"}}, {}, false},
      {"Windows line ends", "[Settings]\r\nA=dword:00000001\r\n", {{"Settings", "A"}}, {}, false},
      {"cut in the middle of a binary value",
       "[Settings]\nA=dword:00000001\nB=hex(3):01,02",
       {{"Settings", "A"}},
       {{"Settings", "B"}},
       true},
      {"cut in the middle of a number", "[Settings]\nA=dword:0000", {}, {{"Settings", "A"}}, true},
      {"binary data",
       std::string("[Settings]\nA=dword:00000001\n\0\x01\x02", 31),
       {},
       {{"Settings", "A"}},
       true},
      {"someone else's text", "{\"Brightness\": 5}\n", {}, {{"Settings", "Brightness"}}, true},
      {"numbers with a sign, a prefix or a blank",
       "[Settings]\nA=dword:-0000001\nB=dword:0x000001\nC=dword: 0000001\nD=hex(+3):01\n",
       {},
       {{"Settings", "A"}, {"Settings", "B"}, {"Settings", "C"}, {"Settings", "D"}},
       true},
      {"a broken key line does not pass its values to the key above",
       "[Other]\nX=dword:00000001\n[Settings\nA=dword:00000002\n",
       {{"Other", "X"}},
       {{"Other", "A"}, {"Settings", "A"}},
       true},
      {"far too large to be a key file",
       "[Settings]\nA=dword:00000001\n" + std::string(2 << 20, ';') + "\n",
       {},
       {{"Settings", "A"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("foreign");
    {
      std::ofstream out(path, std::ios::binary);
      // Binary mode writes \r\n and the NUL bytes exactly as given.
      out << c.content;
    }
    usermode::RegistryStore store(path);
    for (const auto& [key, name] : c.present) EXPECT_TRUE(store.get(key, name).has_value()) << name;
    for (const auto& [key, name] : c.missing)
      EXPECT_FALSE(store.get(key, name).has_value()) << name;
    EXPECT_EQ(!store.loadProblem().empty(), c.problem) << store.loadProblem();
    // A damaged file is replaced whole by the next write.
    EXPECT_TRUE(store.set("Settings", "New", {REG_DWORD, {1, 0, 0, 0}}));
    // A fresh store reading the file back shows the set replaced the damaged content with a clean
    // file.
    usermode::RegistryStore again(path);
    EXPECT_TRUE(again.loadProblem().empty()) << again.loadProblem();
    EXPECT_TRUE(again.get("Settings", "New").has_value());
    std::filesystem::remove(path);
  }

  // A folder where the file should be: nothing loads and writes fail, without a crash.
  const std::string folder = TempPath("folder");
  // A folder at the key path cannot be read as a key file or replaced by one.
  std::filesystem::create_directory(folder);
  usermode::RegistryStore store(folder);
  EXPECT_FALSE(store.loadProblem().empty());
  EXPECT_FALSE(store.set("Settings", "A", {REG_DWORD, {1, 0, 0, 0}}));
  std::filesystem::remove_all(folder);
}

// Planted files: a link at the temporary name is removed, not followed; a link, a FIFO or a
// device at the key file's name is neither read (nothing blocks) nor replaced.
TEST(RegistryKey, PlantedLinksFifosAndDevicesAreNeverFollowedOrReplaced) {
  const std::string victim = TempPath("victim");
  {
    // The victim's text shows whether the store wrote through a planted link.
    std::ofstream out(victim);
    out << "precious";
  }
  const auto victimText = [&] {
    std::ifstream in(victim);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    const std::string path = TempPath("key");
    // A symlink sits at the temporary name; the set must succeed, leave the victim unchanged and
    // leave a regular file at the key path.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    usermode::RegistryStore store(path);
    EXPECT_TRUE(store.set("Settings", "A", {REG_DWORD, {1, 0, 0, 0}}));
    EXPECT_EQ(victimText(), "precious");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(usermode::RegistryStore(path).get("Settings", "A").has_value());
    std::filesystem::remove(path);
  }
  struct Planted {
    const char* what;
    std::function<int(const std::string&)> make;
  };
  // Each planted thing sits at the key file's own name: a link to the victim, a FIFO whose open
  // for reading could block, and a link to a device that reads endlessly.
  const Planted planted[] = {
      {"link", [&](const std::string& p) { return symlink(victim.c_str(), p.c_str()); }},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"link to a device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); }},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    const std::string path = TempPath("planted");
    ASSERT_EQ(p.make(path), 0);
    usermode::RegistryStore store(path);  // returns at once, with the problem noted
    EXPECT_FALSE(store.loadProblem().empty());
    EXPECT_FALSE(store.set("Settings", "A", {REG_DWORD, {1, 0, 0, 0}}));
    // The path is still not a regular file, so the store neither replaced nor followed what was
    // planted.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(victimText(), "precious");
    std::filesystem::remove(path);
  }
  std::filesystem::remove(victim);
}

// A driver that opens its key, writes values and closes it replaces the file once, at the last
// close: a crash in between leaves the previous file whole.
TEST(RegistryKey, WritesThroughOpenKeysLandAtTheLastClose) {
  const std::string path = TempPath("held");
  std::filesystem::remove(path);
  usermode::VirtualClock clock;
  simcam::SimCamera camera(&clock);
  usermode::DeviceOptions options;
  options.registryPath = path;
  usermode::CameraDevice device(FakeDriver(), &camera, &clock, options);
  // A value set directly in the device's registry reaches the file at once, as onDisk shows before
  // any key is opened.
  device.registry().set("Settings", "A", {REG_DWORD, {1, 0, 0, 0}});
  // Each call reads the file anew, returning the first data byte or 0 when the value is missing.
  auto onDisk = [&](const char* name) -> uint8_t {
    const auto v = usermode::RegistryStore(path).get("Settings", name);
    return v && !v->data.empty() ? v->data[0] : 0;
  };
  ASSERT_EQ(onDisk("A"), 1);

  DEVICE_OBJECT pdo{&device, usermode::kPhysicalDevice};
  HANDLE root = nullptr, key = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &root),
            STATUS_SUCCESS);
  constexpr WCHAR kSettings[] = u"Settings";
  constexpr WCHAR kA[] = u"A";
  constexpr WCHAR kB[] = u"B";
  const UNICODE_STRING settings = RtlConstantString(kSettings);
  const UNICODE_STRING a = RtlConstantString(kA);
  const UNICODE_STRING b = RtlConstantString(kB);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &settings, 0, root, nullptr);
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition),
            STATUS_SUCCESS);
  const ULONG two = 2, three = 3;
  EXPECT_EQ(ZwSetValueKey(key, &a, 0, REG_DWORD, &two, sizeof(two)), STATUS_SUCCESS);
  EXPECT_EQ(ZwSetValueKey(key, &b, 0, REG_DWORD, &three, sizeof(three)), STATUS_SUCCESS);
  // Values set through an open key have not reached the file yet.
  EXPECT_EQ(onDisk("A"), 1);
  EXPECT_EQ(onDisk("B"), 0);
  ZwClose(key);
  // Closing the subkey does not write while the root handle stays open; only the last close writes
  // the file.
  EXPECT_EQ(onDisk("A"), 1);  // the driver key is still open
  ZwClose(root);
  EXPECT_EQ(onDisk("A"), 2);
  EXPECT_EQ(onDisk("B"), 3);

  // The full information record: the name as asked, the data at DataOffset.
  ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &root), STATUS_SUCCESS);
  InitializeObjectAttributes(&attributes, &settings, 0, root, nullptr);
  ASSERT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  alignas(8) uint8_t buffer[64] = {};
  ULONG needed = 0;
  // Twenty bytes cannot hold the full record, which yields STATUS_BUFFER_OVERFLOW.
  EXPECT_EQ(ZwQueryValueKey(key, &b, KeyValueFullInformation, buffer, 20, &needed),
            STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(ZwQueryValueKey(key, &b, KeyValueFullInformation, buffer, sizeof(buffer), &needed),
            STATUS_SUCCESS);
  KEY_VALUE_FULL_INFORMATION info;
  memcpy(&info, buffer, sizeof(info));
  EXPECT_EQ(info.Type, REG_DWORD);
  // NameLength counts bytes, so the one UTF-16 character of "B" is 2.
  EXPECT_EQ(info.NameLength, 2u);
  EXPECT_EQ(info.Name[0], u'B');
  EXPECT_EQ(info.DataLength, 4u);
  EXPECT_EQ(info.DataOffset % 8, 0u);
  // The data starts at an 8-byte-aligned DataOffset after the name, so the size needed ends 4
  // bytes past it.
  EXPECT_EQ(needed, info.DataOffset + 4);
  EXPECT_EQ(buffer[info.DataOffset], 3);
  ZwClose(key);
  ZwClose(root);
  std::filesystem::remove(path);
}

}  // namespace
