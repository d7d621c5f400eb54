/*
 * Mirrors 29 context fields, the picture controls and the driver options, as REG_DWORD values
 * under a Settings subkey of the device's driver key. Each field is reached through one table of
 * registry name, byte offset into the context and width, so loading, saving and snapshotting all
 * walk the same entries. ApplyAll resets to defaults, overlays whatever stored values read back
 * cleanly, then pushes every control and option through ApplyControl and SetReqAddOption,
 * replacing out-of-range values with fixed fallbacks. ReadStoredValues and KeepIdleSet bracket a
 * single set: the snapshot taken before is compared afterwards, so only changed fields, plus the
 * one the set owns, are written back.
 */
#include <cstddef>

#include "driver/controls/controls.h"
#include "driver/controls/defaults.h"
#include "driver/controls/reqadd.h"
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
  // The byte length leaves out the terminator: u"Gain" has N = 5, so nameBytes is 8.
  return {name, static_cast<USHORT>((N - 1) * sizeof(WCHAR)), offset, narrow};
}

// Byte offset of a ControlSettings field from the start of the context, through the embedded
// Settings member, so FieldValue and SetField can treat settings and plain context fields alike.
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
constexpr ULONG kStoredValueCount = sizeof(kStoredValues) / sizeof(kStoredValues[0]);
static_assert(kStoredValueCount == 29);
// Ties the snapshot layout to the table: Values[i] holds the field of kStoredValues[i], which
// KeepIdleSet relies on when it compares by index.
static_assert(sizeof(StoredValues::Values) / sizeof(ULONG) == kStoredValueCount);

#undef SETTING

constexpr ACCESS_MASK kDriverKeyAccess = 0x20000;  // read control

// Opens the device's driver key and, below it, "Settings" (created when missing).
NTSTATUS OpenSettingsKey(CamDeviceContext* ctx, HANDLE* driverKey, HANDLE* settingsKey) {
  // The Settings key is created relative to this handle. On success the caller owns and must close
  // both handles; if creating the subkey fails, the driver key is closed here and the caller has
  // nothing to close.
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
  // Fields are reached by byte offset and copied with memcpy, so no typed pointer into the context
  // is formed per entry. A narrow field is widened with zeros: 0xFFFF reads as 65535, not -1.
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

VOID SetField(CamDeviceContext* ctx, const StoredValue& v, ULONG value) {
  auto* field = reinterpret_cast<UCHAR*>(ctx) + v.offset;
  if (v.narrow) {
    // Only the low 16 bits reach a narrow field: a stored 0x12345 becomes 0x2345.
    const USHORT low = static_cast<USHORT>(value);
    memcpy(field, &low, sizeof(low));
  } else {
    memcpy(field, &value, sizeof(value));
  }
}

UNICODE_STRING NameOf(const StoredValue& v) {
  // Length counts the name without its terminator and MaximumLength with it, matching what Value
  // computed.
  return {v.nameBytes, static_cast<USHORT>(v.nameBytes + sizeof(WCHAR)), v.name};
}

// The order values are read in, as indices into kStoredValues.
constexpr UCHAR kLoadOrder[] = {0,  1,  2,  3,  4,  5,  8,  11, 12, 9,  10, 6,  7,  13, 14,
                                15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
// Every index from 0 to 28 appears once, so each stored value is tried exactly once; SetField has
// no side effects, so the order does not change what ends up loaded.
static_assert(sizeof(kLoadOrder) == 29);

// Reads one stored value: present and exactly 4 bytes long, else nothing.
bool QueryDword(HANDLE key, const StoredValue& v, ULONG* value) {
  const UNICODE_STRING name = NameOf(v);
  // Room for the fixed header, a name of up to 64 characters and the data, aligned for the header
  // copy below.
  alignas(8) UCHAR buffer[sizeof(KEY_VALUE_FULL_INFORMATION) + 64 * sizeof(WCHAR) + 16];
  ULONG returned = 0;
  if (!NT_SUCCESS(
          ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof(buffer), &returned)))
    return false;
  KEY_VALUE_FULL_INFORMATION info;
  memcpy(&info, buffer, sizeof(info));
  // The data must lie wholly inside what was both returned and fits the buffer. Only the length is
  // checked, not the type, so any 4-byte value is taken and any other length is ignored, leaving
  // the field as it was.
  const ULONG end = returned < sizeof(buffer) ? returned : sizeof(buffer);
  if (info.DataLength != sizeof(ULONG) || info.DataOffset > end - sizeof(ULONG)) return false;
  memcpy(value, buffer + info.DataOffset, sizeof(ULONG));
  return true;
}

// ---- What apply-all pushes, in order.

enum class FlagFrom : UCHAR { kManual, kWhiteBalance, kGain, kExposure };

// One control as ApplyAll pushes it: the setting read through Field, its accepted range, and what
// to send instead when the stored value falls outside.
struct ControlPush {
  ControlKind Kind;
  LONG ControlSettings::*Field;
  LONG Min, Max;
  FlagFrom Flags;      // passed with a value in range
  LONG Fallback;       // replaces a value out of range
  LONG FallbackFlags;  // passed with the fallback; 0: as with a value in range
};

using enum ControlKind;
using S = ControlSettings;

// Model 2 carries its automatic gain on contrast, so contrast goes with the stored gain flag;
// no other model reads the flags of the controls passed as manual here.
constexpr ControlPush kControlPushes[] = {
    {Brightness, &S::Brightness, -767, 768, FlagFrom::kManual, 0, 0},
    {Contrast, &S::Contrast, -127, 768, FlagFrom::kGain, 0, 1},
    {Sharpness, &S::Sharpness, 0, 255, FlagFrom::kManual, 72, 1},
    {WhiteBalance, &S::WhiteBalance, -511, 1535, FlagFrom::kWhiteBalance, 0, 2},
    {Hue, &S::Hue, -511, 1535, FlagFrom::kManual, 0, 0},
    {ColorEnable, &S::ColorEnable, 0, 1, FlagFrom::kManual, 1, 0},  // with GainGreen, below
    {Saturation, &S::Saturation, 0, 255, FlagFrom::kManual, 96, 0},
    {Gamma, &S::Gamma, 0, 127, FlagFrom::kManual, 2, 0},
    {BacklightCompensation, &S::BackLightCompensation, 0, 65535, FlagFrom::kManual, 0, 0},
    {Gain, &S::Gain, 0, 511, FlagFrom::kGain, 0, 1},
    {Exposure, &S::Exposure, 0, 131071, FlagFrom::kExposure, 500, 1},
    {Zoom, &S::Zoom, 0, 3, FlagFrom::kManual, 0, 0},
    {Pan, &S::Pan, 0, 2047, FlagFrom::kManual, 0, 0},
    {Tilt, &S::Tilt, 0, 2047, FlagFrom::kManual, 0, 0},
    {TLine, &S::TLine, 0, 4095, FlagFrom::kManual, 0, 0},
    {LevelAE, &S::LevelAE, 0, 65535, FlagFrom::kManual, 88, 0},
    {LoopAE, &S::LoopAE, 0, 65535, FlagFrom::kManual, 20, 0},
};

// The flag values handed to ApplyControl: a nonzero stored flag means automatic, zero means
// manual; kManual entries always give manual.
constexpr LONG kAutomatic = 1, kManual = 2;

LONG Flags(const ControlSettings& s, FlagFrom from) {
  const auto of = [](LONG stored) { return stored != 0 ? kAutomatic : kManual; };
  switch (from) {
    case FlagFrom::kWhiteBalance:
      return of(s.WhiteBalanceFlag);
    case FlagFrom::kGain:
      return of(s.GainFlag);
    case FlagFrom::kExposure:
      return of(s.ExposureFlag);
    case FlagFrom::kManual:
      break;
  }
  return kManual;
}

VOID PushControl(CamDeviceContext* ctx, const ControlPush& push) {
  const ControlSettings& s = ctx->Settings;
  LONG value = s.*push.Field;
  bool inRange = value >= push.Min && value <= push.Max;
  if (push.Kind == ColorEnable) {
    // One request carries colour on/off in bit 0 and the green gain above it.
    inRange = inRange && s.GainGreen >= -511 && s.GainGreen <= 1535;
    // Example: ColorEnable 1 and GainGreen 16 give 1 | 16 << 8 = 4097. If either is out of range,
    // the fallback 1 sends colour on with no green gain.
    value = static_cast<LONG>((static_cast<ULONG>(s.ColorEnable) & 1) |
                              static_cast<ULONG>(s.GainGreen) << 8);
  }
  LONG flags = Flags(s, push.Flags);
  // The fallback replaces the value, and its flags replace the stored ones when nonzero: Sharpness
  // 300 sends 72 as automatic, while Brightness 900 sends 0 still with the manual flag of its
  // entry.
  if (!inRange) {
    value = push.Fallback;
    if (push.FallbackFlags != 0) flags = push.FallbackFlags;
  }
  ApplyControl(push.Kind, ctx, value, flags);
}

// Stored reads the raw 16-bit field; range and Fallback work as in ControlPush, with no flags.
struct OptionPush {
  ULONG Code;
  USHORT (*Stored)(const CamDeviceContext*);
  USHORT Min, Max;
  USHORT Fallback;
};

// Pushed in this order. CancelFrame is loaded but has no entry here; its option only stores a
// value and has no camera writes.
constexpr OptionPush kOptionPushes[] = {
    {REQADD_JPEGQUALITY, [](const CamDeviceContext* c) { return c->JPEGQuality; }, 1, 127, 32},
    {REQADD_NOISE, [](const CamDeviceContext* c) { return c->DeNoise; }, 0, 127, 8},
    {REQADD_AGAIN, [](const CamDeviceContext* c) { return static_cast<USHORT>(c->Settings.AGain); },
     0, 127, 0},
    {REQADD_SNAPSHOT, [](const CamDeviceContext* c) { return c->Settings.SnapShot; }, 0, 127, 0},
    {REQADD_SLAVEMODE, [](const CamDeviceContext* c) { return c->Settings.SlaveMode; }, 0, 127, 0},
    {REQADD_MIRROR, [](const CamDeviceContext* c) { return c->Mirror; }, 0, 127, 0},
    {REQADD_INTERPOLATION, [](const CamDeviceContext* c) { return c->Inerpolation; }, 0, 127, 0},
};

}  // namespace

NTSTATUS LoadSettings(CamDeviceContext* ctx) {
  HANDLE driverKey = nullptr;
  HANDLE settingsKey = nullptr;
  // Without the key nothing is read and the result is 0, otherwise 1; ApplyAll ignores it because
  // defaults were applied first.
  if (!NT_SUCCESS(OpenSettingsKey(ctx, &driverKey, &settingsKey))) return 0;
  for (const UCHAR index : kLoadOrder) {
    ULONG value = 0;
    if (QueryDword(settingsKey, kStoredValues[index], &value))
      SetField(ctx, kStoredValues[index], value);
  }
  ZwClose(settingsKey);
  ZwClose(driverKey);
  return 1;
}

NTSTATUS ApplyAll(CamDeviceContext* ctx) {
  // Defaults come first so a value missing from the registry, or of the wrong length, keeps its
  // default rather than a stale value.
  ApplyDefaults(ctx);
  LoadSettings(ctx);
  // Each push goes the way a client's set goes; a refused one leaves what the handler left.
  for (const ControlPush& push : kControlPushes) PushControl(ctx, push);
  // Each option goes through SetReqAddOption, so the option select state ends on the last entry
  // and the converter is chosen again after every push. V3 is 0, so the AGain push also resets
  // AGainExtra to 0. Example: a stored JPEGQuality of 0 is below 1 and is pushed as 32.
  for (const OptionPush& push : kOptionPushes) {
    const USHORT stored = push.Stored(ctx);
    const USHORT value = stored >= push.Min && stored <= push.Max ? stored : push.Fallback;
    SetReqAddOption(ctx, static_cast<LONG>(push.Code), value, 0);
  }
  return STATUS_SUCCESS;
}

NTSTATUS SaveSettings(CamDeviceContext* ctx) {
  HANDLE driverKey = nullptr;
  HANDLE settingsKey = nullptr;
  const NTSTATUS status = OpenSettingsKey(ctx, &driverKey, &settingsKey);
  if (!NT_SUCCESS(status)) return status;
  // Every value is written in table order; a failed write of one value neither stops the others
  // nor changes the result.
  for (const StoredValue& v : kStoredValues) {
    const UNICODE_STRING name = NameOf(v);
    const ULONG value = FieldValue(ctx, v);
    ZwSetValueKey(settingsKey, &name, 0, REG_DWORD, &value, sizeof(value));
  }
  ZwClose(settingsKey);
  ZwClose(driverKey);
  return 1;
}

VOID ReadStoredValues(const CamDeviceContext* ctx, StoredValues* out) {
  // Snapshot taken before a set, in table order, for KeepIdleSet to compare against afterwards.
  for (ULONG i = 0; i < kStoredValueCount; ++i) out->Values[i] = FieldValue(ctx, kStoredValues[i]);
}

NTSTATUS KeepIdleSet(CamDeviceContext* ctx, const StoredValues& before, bool succeeded,
                     const void* owned, const void* ownedFlag) {
  const auto* base = reinterpret_cast<const UCHAR*>(ctx);
  // A field is written back if it changed during the set, or if the set succeeded and the field is
  // the owned one or its flag, matched by address within the context. So a successful set of Gain
  // to 40 when it was already 40 is still persisted.
  bool keep[kStoredValueCount] = {};
  bool any = false;
  for (ULONG i = 0; i < kStoredValueCount; ++i) {
    const void* field = base + kStoredValues[i].offset;
    keep[i] = FieldValue(ctx, kStoredValues[i]) != before.Values[i] ||
              (succeeded && (field == owned || field == ownedFlag));
    any = any || keep[i];
  }
  // Nothing to keep: the registry is not opened at all.
  if (!any) return STATUS_SUCCESS;
  HANDLE driverKey = nullptr;
  HANDLE settingsKey = nullptr;
  const NTSTATUS status = OpenSettingsKey(ctx, &driverKey, &settingsKey);
  if (!NT_SUCCESS(status)) return status;
  for (ULONG i = 0; i < kStoredValueCount; ++i) {
    if (!keep[i]) continue;
    const UNICODE_STRING name = NameOf(kStoredValues[i]);
    const ULONG value = FieldValue(ctx, kStoredValues[i]);
    ZwSetValueKey(settingsKey, &name, 0, REG_DWORD, &value, sizeof(value));
  }
  ZwClose(settingsKey);
  ZwClose(driverKey);
  return STATUS_SUCCESS;
}
