// Camera identification: select bus addresses in a fixed order and read identification
// registers until a device answers with a known value. Probe statuses are ignored; every read
// clears its buffer first, so a silent device reads 0 and matches nothing.
#include <span>

#include "driver/camera/camera.h"
#include "driver/device/vendor.h"
#include "driver/formats/catalogue.h"
#include "driver/platform/kernel.h"

namespace {

// How a probe reaches its device.
enum class Select : UCHAR {
  kReset,        // SensorAddress set to the address, then the bridge reset sequence
  kResetSelect,  // the same, followed by SelectSensor
  kSelect,       // SelectSensor only
  kStay,         // the device the previous probe selected
};

// Which request reads the identification registers.
enum class Read : UCHAR { kNone, kReg8, kReg16, kWide8, kWide16 };

// A known identification: the values read (b only where the probe reads two registers).
struct Match {
  USHORT A;
  USHORT B;
  ULONG Model;
  bool BridgeFamily = false;  // the model comes from the bridge identification word
};

constexpr ULONG kNoModel = 0xFF;
constexpr USHORT kDecoderAddress = 74;
constexpr ULONG kFallbackModel = kModelSensor129E;

struct Probe {
  USHORT Address;
  Select How;
  Read Kind;
  UCHAR Registers;  // 0, 1 or 2 registers read
  USHORT RegA;
  USHORT RegB;
  USHORT MaskA;
  USHORT MaskB;
  bool ClearPage;  // write 0 to the page register before reading
  std::span<const Match> Matches;
  ULONG Otherwise;  // model when nothing matches, or kNoModel to go on
};

constexpr Match kDecoder[] = {{0x11, 0, kModelDecoder}};
constexpr Match kAt185[] = {{0x51, 0x46, kModelSensor5146}};
constexpr Match kAt66[] = {{0x44, 0, kModelSensor44}};
constexpr Match kAt236[] = {{0x31, 0x30, kModelSensor3130}};
constexpr Match kAt96[] = {
    {0x96, 0xB1, kModelSensor96B1}, {0x96, 0xC2, kModelSensor96C2}, {0x96, 0x41, kModelSensor9641},
    {0x36, 0x10, kModelSensor3610}, {0x36, 0x20, kModelSensor3620}, {0x56, 0x11, kModelSensor5611},
    {0x56, 0x20, kModelSensor5620}, {0x56, 0x21, kModelSensor5620},
};
constexpr Match kAt25[] = {{0x20, 0, kNoModel, true}};  // the model is the bridge's identifier
constexpr Match kAt186[] = {
    {0x1621, 0, kModelSensor1621}, {0x1801, 0, kModelSensor1801}, {0x129E, 0, kModelSensor129E}};
constexpr Match kAt186Page0[] = {{0x1519, 0, kModelSensor1519}};
constexpr Match kAt144[] = {{0x1519, 0, kModelSensor1519}, {0x129E, 0, kModelSensor129E}};
constexpr Match kAt32[] = {{0x2400, 0, kModelSensor2400}, {0x2C01, 0, kModelSensor2C01}};
constexpr Match kAt108[] = {{0x88, 0x10, kModelSensor8810}, {0x27, 0x10, kModelSensor2710}};
constexpr Match kAt120[] = {{0x5640, 0, kModelSensor5640}};
constexpr Match kAt109[] = {{0x5650, 0, kModelSensor5650}};

constexpr USHORT kAll = 0xFFFF;

// The probe order; the first match wins.
constexpr Probe kProbes[] = {
    {kDecoderAddress, Select::kReset, Read::kReg8, 1, 0x00, 0, kAll, kAll, false, kDecoder,
     kNoModel},
    {185, Select::kSelect, Read::kReg8, 2, 0x80, 0x81, kAll, kAll, false, kAt185, kNoModel},
    {66, Select::kSelect, Read::kReg8, 1, 0x2F, 0, kAll, kAll, false, kAt66, kNoModel},
    {236, Select::kSelect, Read::kReg8, 2, 0x00, 0x01, kAll, kAll, false, kAt236, kNoModel},
    {96, Select::kSelect, Read::kReg8, 2, 0x0A, 0x0B, kAll, kAll, false, kAt96, kNoModel},
    {25, Select::kSelect, Read::kReg8, 1, 0x00, 0, kAll, kAll, false, kAt25, kNoModel},
    {186, Select::kSelect, Read::kReg16, 1, 0x00, 0, kAll, kAll, false, kAt186, kNoModel},
    {186, Select::kStay, Read::kReg16, 1, 0x00, 0, kAll, kAll, true, kAt186Page0, kNoModel},
    {144, Select::kSelect, Read::kReg16, 1, 0x00, 0, kAll, kAll, true, kAt144, kNoModel},
    {32, Select::kSelect, Read::kWide16, 1, 0x3000, 0, kAll, kAll, false, kAt32, kNoModel},
    // Only the upper four bits of the revision register identify the part.
    {108, Select::kResetSelect, Read::kWide8, 2, 0x300A, 0x300B, kAll, 0xF0, false, kAt108,
     kNoModel},
    {120, Select::kSelect, Read::kWide16, 1, 0x300A, 0, 0xFFF0, kAll, false, kAt120, kNoModel},
    {109, Select::kSelect, Read::kWide16, 1, 0x300A, 0, 0xFFF0, kAll, false, kAt109, kNoModel},
    {72, Select::kResetSelect, Read::kNone, 0, 0, 0, kAll, kAll, false, {}, kFallbackModel},
};

// Bytes each read kind asks for.
constexpr ULONG ReadLength(Read kind) {
  return kind == Read::kReg16 || kind == Read::kWide16 ? 2 : 1;
}

USHORT ReadRegister(CamDeviceContext* ctx, Read kind, USHORT reg) {
  UCHAR byte = 0;
  USHORT word = 0;
  switch (kind) {
    case Read::kReg8:
      ReadReg8(ctx, reg, &byte);
      return byte;
    case Read::kReg16:
      ReadReg16(ctx, reg, &word);
      return word;
    case Read::kWide8:
      ReadWideReg8(ctx, reg, &byte);
      return byte;
    case Read::kWide16:
      ReadWideReg16(ctx, reg, &word);
      return word;
    case Read::kNone:
      break;
  }
  return 0;
}

VOID SelectProbe(CamDeviceContext* ctx, const Probe& probe) {
  switch (probe.How) {
    case Select::kReset:
    case Select::kResetSelect:
      ctx->SensorAddress = probe.Address;
      ResetBridge(ctx);
      if (probe.How == Select::kResetSelect) SelectSensor(ctx, probe.Address);
      break;
    case Select::kSelect:
      SelectSensor(ctx, probe.Address);
      break;
    case Select::kStay:
      break;
  }
}

// Runs one probe; returns the match, or nullptr to go on.
const Match* RunProbe(CamDeviceContext* ctx, const Probe& probe, ULONG* lastReadLength) {
  SelectProbe(ctx, probe);
  if (probe.ClearPage) WriteReg16(ctx, kRegPage, 0);
  USHORT a = 0;
  USHORT b = 0;
  if (probe.Registers >= 1) a = ReadRegister(ctx, probe.Kind, probe.RegA) & probe.MaskA;
  if (probe.Registers >= 2) b = ReadRegister(ctx, probe.Kind, probe.RegB) & probe.MaskB;
  if (probe.Registers >= 1) *lastReadLength = ReadLength(probe.Kind);
  for (const Match& m : probe.Matches) {
    if (m.A == a && (probe.Registers < 2 || m.B == b)) return &m;
  }
  return nullptr;
}

// Models the bridge identifier family can name. The identifier becomes the model number; one
// beyond the model range would index past every per-model table, so it is taken as the family's
// generic model, whose rules go with the list the family gets for it.
constexpr ULONG kBridgeGenericModel = kModelCcd740;

ULONG BridgeFamilyModel(USHORT identificationWord) {
  const ULONG identifier = identificationWord >> 8;  // the second byte received
  return identifier < kModelCount ? identifier : kBridgeGenericModel;
}

constexpr UCHAR kDecoderConfigRegister = 8;
constexpr UCHAR kDecoderConfig = 0x9B;
constexpr UCHAR kBridgeRunControlDetected = 21;

VOID StartDecoder(CamDeviceContext* ctx) {
  ctx->DropCount = 0;
  ctx->CancelFrame = 3;
  ctx->InputPoll = 0;
  ctx->InputIndex = 0;
}

// Releases the bridge after identification; each failure ends the sequence.
VOID FinishDetection(CamDeviceContext* ctx, ULONG lastReadLength) {
  UCHAR ignored;
  if (!NT_SUCCESS(ReadBridgeReg(ctx, kBridgeRegRunControl, &ignored, lastReadLength))) return;
  if (!NT_SUCCESS(WriteBridgeReg(ctx, kBridgeRegRelease, 1))) return;
  LARGE_INTEGER twoMs;
  twoMs.QuadPart = -20000;
  KeDelayExecutionThread(KernelMode, 0, &twoMs);
  WriteBridgeReg(ctx, kBridgeRegRunControl, kBridgeRunControlDetected);
}

}  // namespace

VOID DetectCamera(CamDeviceContext* ctx) {
  ctx->Inerpolation = 0;
  ctx->SensorVariant = 0;
  ctx->SensorAddress = kDecoderAddress;
  ctx->FormatGroups = 2;

  ULONG lastReadLength = 1;
  const Match* found = nullptr;
  const Probe* where = &kProbes[std::size(kProbes) - 1];
  for (const Probe& probe : kProbes) {
    found = RunProbe(ctx, probe, &lastReadLength);
    if (found != nullptr || probe.Otherwise != kNoModel) {
      where = &probe;
      break;
    }
  }

  const ULONG osClass = QueryOsClass();
  if (found != nullptr && found->BridgeFamily) {
    USHORT word = 0;
    ReadBridgeId(ctx, &word);
    lastReadLength = 2;
    ctx->Model = BridgeFamilyModel(word);
    StoreCatalogueEntry(ctx, BridgeFamilyCatalogue(word >> 8), osClass);
    ctx->DecoderBridge = 1;
    ctx->SensorShadow = kDecoderAddress;
    ctx->SensorShadowIndex = 0;
  } else {
    ctx->Model = found != nullptr ? found->Model : where->Otherwise;
    StoreCatalogueEntry(ctx, ModelCatalogue(ctx->Model), osClass);
    ctx->DecoderBridge = 0;
    if (where == &kProbes[0]) WriteReg8(ctx, kDecoderConfigRegister, kDecoderConfig);
  }
  if (ctx->Model == kModelDecoder) StartDecoder(ctx);

  FinishDetection(ctx, lastReadLength);
}
