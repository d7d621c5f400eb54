#include <cstddef>

#include "driver/controls/controls.h"
#include "driver/controls/defaults.h"
#include "driver/platform/kernel.h"

namespace {

// One stored value: its registry name and the context field it mirrors. 16-bit fields are
// stored zero-extended.
struct StoredValue {
  const WCHAR* name;
  USHORT nameBytes;
  size_t offset;  // within CamDeviceContext
  bool narrow;    // a 16-bit field
};

template <size_t N>
constexpr StoredValue Value(const WCHAR (&name)[N], size_t offset, bool narrow) {
  return {name, static_cast<USHORT>((N - 1) * sizeof(WCHAR)), offset, narrow};
}

#define SETTING(field) offsetof(CamDeviceContext, Settings) + offsetof(ControlSettings, field)

// In the order the save routine writes them.
constexpr StoredValue kStoredValues[] = {
    Value(u"Brightness", SETTING(Brightness), false),
    Value(u"Contrast", SETTING(Contrast), false),
    Value(u"Saturation", SETTING(Saturation), false),
    Value(u"Sharpness", SETTING(Sharpness), false),
    Value(u"WhiteBalance", SETTING(WhiteBalance), false),
    Value(u"WhiteBalanceFlag", SETTING(WhiteBalanceFlag), false),
    Value(u"Gain", SETTING(Gain), false),
    Value(u"GainFlag", SETTING(GainFlag), false),
    Value(u"ColorEnable", SETTING(ColorEnable), false),
    Value(u"Gamma", SETTING(Gamma), false),
    Value(u"BackLightCompensation", SETTING(BackLightCompensation), false),
    Value(u"GainGreen", SETTING(GainGreen), false),
    Value(u"Hue", SETTING(Hue), false),
    Value(u"Exposure", SETTING(Exposure), false),
    Value(u"ExposureFlag", SETTING(ExposureFlag), false),
    Value(u"Zoom", SETTING(Zoom), false),
    Value(u"Pan", SETTING(Pan), false),
    Value(u"Tilt", SETTING(Tilt), false),
    Value(u"TLine", SETTING(TLine), false),
    Value(u"LevelAE", SETTING(LevelAE), false),
    Value(u"LoopAE", SETTING(LoopAE), false),
    Value(u"Inerpolation", offsetof(CamDeviceContext, Inerpolation), true),
    Value(u"DeNoise", offsetof(CamDeviceContext, DeNoise), true),
    Value(u"AGain", SETTING(AGain), true),
    Value(u"SnapShot", SETTING(SnapShot), true),
    Value(u"SlaveMode", SETTING(SlaveMode), true),
    Value(u"JPEGQuality", offsetof(CamDeviceContext, JPEGQuality), true),
    Value(u"CancelFrame", offsetof(CamDeviceContext, CancelFrame), true),
    Value(u"Mirror", offsetof(CamDeviceContext, Mirror), true),
};
static_assert(sizeof(kStoredValues) / sizeof(kStoredValues[0]) == 29);

#undef SETTING

constexpr ACCESS_MASK kDriverKeyAccess = 0x20000;  // read control

// Opens the device's driver key and, below it, "Settings" (created when missing).
NTSTATUS OpenSettingsKey(CamDeviceContext* ctx, HANDLE* driverKey, HANDLE* settingsKey) {
  NTSTATUS status = IoOpenDeviceRegistryKey(ctx->PhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                            kDriverKeyAccess, driverKey);
  if (!NT_SUCCESS(status)) return status;
  static constexpr WCHAR kSettings[] = u"Settings";
  const UNICODE_STRING name = RtlConstantString(kSettings);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             *driverKey, nullptr);
  ULONG disposition = 0;
  status = ZwCreateKey(settingsKey, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                       REG_OPTION_NON_VOLATILE, &disposition);
  if (!NT_SUCCESS(status)) ZwClose(*driverKey);
  return status;
}

ULONG FieldValue(const CamDeviceContext* ctx, const StoredValue& v) {
  const auto* field = reinterpret_cast<const UCHAR*>(ctx) + v.offset;
  if (v.narrow) {
    USHORT value;
    memcpy(&value, field, sizeof(value));
    return value;
  }
  ULONG value;
  memcpy(&value, field, sizeof(value));
  return value;
}

}  // namespace

// Apply-all's first step runs for real: the base and per-model defaults with their converter
// coefficients. Loading the stored settings and pushing each control to the camera come with
// the control handlers.
NTSTATUS ApplyAll(CamDeviceContext* ctx) {
  ApplyDefaults(ctx);
  return STATUS_SUCCESS;
}

NTSTATUS SaveSettings(CamDeviceContext* ctx) {
  HANDLE driverKey = nullptr;
  HANDLE settingsKey = nullptr;
  const NTSTATUS status = OpenSettingsKey(ctx, &driverKey, &settingsKey);
  if (!NT_SUCCESS(status)) return status;
  for (const StoredValue& v : kStoredValues) {
    const UNICODE_STRING name{v.nameBytes, static_cast<USHORT>(v.nameBytes + sizeof(WCHAR)),
                              v.name};
    const ULONG value = FieldValue(ctx, v);
    ZwSetValueKey(settingsKey, &name, 0, REG_DWORD, &value, sizeof(value));
  }
  ZwClose(settingsKey);
  ZwClose(driverKey);
  return 1;
}
