// The camera models, one row each: which catalogue entry, initialization program, video-mode
// entry, defaults, control family, converter rule and raw-length rule the model takes. Each part
// of the driver keeps its own table of those entries, indexed by the names below and as long as
// their count; this row is the one place that says which entry a model takes.
//
// A model is named by what its probe reads (the identification values, or the bridge family's
// identifier); the comment gives the number the driver reports as the model.
#pragma once

#include <cstddef>
#include <iterator>

#include "driver/platform/types.h"

constexpr ULONG kModelBridge0 = 0;      // bridge family, identifier 0
constexpr ULONG kModelDecoder = 1;      // analogue video decoder, four inputs
constexpr ULONG kModelSensor44 = 2;     // 0x44 at address 66
constexpr ULONG kModelSensor96C2 = 3;   // 0x96 0xC2 at address 96
constexpr ULONG kModelSensor9641 = 4;   // 0x96 0x41
constexpr ULONG kModelSensor3610 = 5;   // 0x36 0x10
constexpr ULONG kModelSensor3620 = 6;   // 0x36 0x20
constexpr ULONG kModelCcd740 = 7;       // bridge family, identifier 7: interlaced CCD, 740 wide
constexpr ULONG kModelSensor96B1 = 8;   // 0x96 0xB1
constexpr ULONG kModelSensor5611 = 9;   // 0x56 0x11
constexpr ULONG kModelSensor5620 = 10;  // 0x56 0x20 or 0x21
constexpr ULONG kModelBridge11 = 11;    // bridge family identifiers no camera is offered for
constexpr ULONG kModelBridge12 = 12;
constexpr ULONG kModelSensor1621 = 13;  // 0x1621 at address 186
constexpr ULONG kModelSensor1519 = 14;  // 0x1519: the sensor with a microcontroller (MJPG, UYVY)
constexpr ULONG kModelSensor1801 = 15;  // 0x1801 at address 186
constexpr ULONG kModelBridge16 = 16;
constexpr ULONG kModelCcd492 = 17;      // bridge family, identifier 17: interlaced CCD, 492 wide
constexpr ULONG kModelSensor3130 = 18;  // 0x31 0x30 at address 236
constexpr ULONG kModelSensor2C01 = 19;  // 0x2C01 at address 32
constexpr ULONG kModelSensor129E = 20;  // 0x129E; also the model when nothing answers
constexpr ULONG kModelSensor8810 = 21;  // 0x88 0x1x at address 108
constexpr ULONG kModelSensor5640 = 22;  // 0x564x at address 120
constexpr ULONG kModelSensor5650 = 23;  // 0x565x at address 109
constexpr ULONG kModelSensor2400 = 24;  // 0x2400 at address 32: grey
constexpr ULONG kModelBridge25 = 25;
constexpr ULONG kModelSensor5146 = 26;  // 0x51 0x46 at address 185
constexpr ULONG kModelSensor2710 = 27;  // 0x27 0x1x at address 108
constexpr ULONG kModelCount = 28;

// The entries of each part's table. An entry is named after the first model that takes it.

// formats/catalogue.cpp, kCatalogue.
enum class CatalogueId : UCHAR {
  kBridgeOther,  // the bridge family's 740-pixel list
  kBridge17,     // the bridge family's 492-pixel list
  kDecoder,
  kSensor44,
  kSensor96,  // models 3 and 8
  kSensor9641,
  kSensor36,  // models 5 and 6
  kSensor5611,
  kSensor5620,
  kSensor1621,
  kSensor1519,
  kSensor1801,  // models 15, 22 and 23
  kSensor3130,
  kSensor2C01,
  kSensor129E,
  kSensor8810,
  kSensor2400,
  kSensor5146,
  kSensor2710,
  kCount
};

// camera/init_programs.cpp, kPrograms.
enum class InitProgramId : UCHAR {
  kNone,
  kDecoder,
  kSensor44,
  kSensor96C2,
  kSensor9641,
  kSensor3610,
  kSensor3620,
  kSensor96B1,
  kSensor5611,
  kSensor5620,
  kSensor1621,
  kSensor1519,
  kSensor1801,
  kSensor3130,
  kSensor2C01,
  kSensor129E,
  kSensor8810,
  kSensor5640,
  kSensor5650,
  kSensor2400,
  kSensor5146,
  kSensor2710,
  kCount
};

// camera/video_mode.cpp, kModes.
enum class ModeId : UCHAR {
  kNone,
  kDecoder,
  kSensor44,
  kSensor96,  // models 3 and 8
  kSensor9641,
  kSensor36,  // models 5 and 6
  kCcd740,
  kSensor5611,
  kSensor5620,
  kSensor1621,
  kSensor1519,
  kSensor1801,
  kCcd492,
  kSensor2C01,
  kSensor129E,
  kSensor8810,
  kSensor5640,  // models 22 and 23
  kSensor2400,
  kSensor2710,
  kCount
};

// controls/defaults.cpp, kDefaults.
enum class DefaultsId : UCHAR {
  kNone,
  kCcd,  // the bridge family
  kDecoder,
  kSensor8,   // the 8-bit-register sensors
  kSensor16,  // the 16-bit-register sensors
  kSensor1519,
  kSensor8810,
  kSensor5640,  // models 22 and 23
  kSensor2400,
  kSensor2710,
  kCount
};

// The control handler family (controls/handlers.h: FamilyA ... Model27).
enum class ControlFamily : UCHAR {
  kNone,        // serves nothing
  kA,           // FamilyA
  kB,           // FamilyB
  kL,           // FamilyL
  kC,           // FamilyC
  kD,           // FamilyD
  kI,           // FamilyI
  kSensor1621,  // Model13
  kSensor1519,  // Model14
  kSensor1801,  // Model15
  kSensor8810,  // Model21
  kSensor2400,  // Model24
  kSensor2710,  // Model27
  kCount
};

// pipeline/frame_pipeline.cpp, ChooseConverter: how the format and the colour settings pick a
// converter slot.
enum class ConverterRule : UCHAR {
  kNone,  // no format is offered: no converter
  kPassThroughClipped,
  kDecoder,             // wide grey, packed YUV or RGB24 by format
  kBayer,               // Bayer colour or grey, no tone-curve slot
  kBayerCurve,          // Bayer colour or grey, the curve slot when Gamma is set
  kBayerOrUyvy,         // the camera's own UYVY passed through, else kBayer
  kSubsampled256,       // 256 and 512 wide subsampled, else Bayer; both with the curve slot
  kSubsampled320Curve,  // 320 and 640 wide subsampled, else Bayer; both with the curve slot
  kSubsampled320,       // 320 and 640 wide subsampled, else Bayer; no curve slot
  kCcd,                 // interlaced CCD for RGB24, raw pass-through otherwise
  kMcu,                 // MJPG, UYVY and uncompressed passed through
  kFormatted,           // pictures the camera formats itself
  kGrey,                // grey always, the curve slot when Gamma is set
  kCount
};

// core/callbacks.cpp, RawFrameLength: the bytes of one raw frame.
enum class RawLengthRule : UCHAR {
  kNone,            // 0
  kPicture,         // W x H
  kDecoder,         // by field height
  kSubsampled1024,  // 1024 bytes a row at 256 and 512 wide
  kCcd,             // the interlaced fields
  kSubsampled1280,  // 1280 bytes a row at 320 and 640 wide
  kMcu,             // by compression; marks the video valid
  kBayerOrUyvy,     // two bytes a pixel for the camera's UYVY
  kGreyStatusRows,  // two status rows more at 800 wide
  kHalfPicture,     // W x H / 2
  kCount
};

struct ModelInfo {
  CatalogueId Catalogue;
  InitProgramId Init;
  ModeId Mode;
  DefaultsId Defaults;
  ControlFamily Controls;
  ConverterRule Converter;
  RawLengthRule RawLength;
};

namespace model_rows {
using C = CatalogueId;
using I = InitProgramId;
using M = ModeId;
using D = DefaultsId;
using F = ControlFamily;
using V = ConverterRule;
using R = RawLengthRule;

// Indexed by model number.
inline constexpr ModelInfo kModels[] = {
    // kModelBridge0
    {C::kBridgeOther, I::kNone, M::kNone, D::kCcd, F::kA, V::kPassThroughClipped, R::kPicture},
    // kModelDecoder
    {C::kDecoder, I::kDecoder, M::kDecoder, D::kDecoder, F::kB, V::kDecoder, R::kDecoder},
    // kModelSensor44
    {C::kSensor44, I::kSensor44, M::kSensor44, D::kSensor8, F::kL, V::kBayer, R::kPicture},
    // kModelSensor96C2
    {C::kSensor96, I::kSensor96C2, M::kSensor96, D::kSensor8, F::kC, V::kBayerCurve, R::kPicture},
    // kModelSensor9641
    {C::kSensor9641, I::kSensor9641, M::kSensor9641, D::kSensor8, F::kC, V::kBayerCurve,
     R::kPicture},
    // kModelSensor3610
    {C::kSensor36, I::kSensor3610, M::kSensor36, D::kSensor8, F::kC, V::kSubsampled256,
     R::kSubsampled1024},
    // kModelSensor3620
    {C::kSensor36, I::kSensor3620, M::kSensor36, D::kSensor8, F::kC, V::kSubsampled256,
     R::kSubsampled1024},
    // kModelCcd740
    {C::kBridgeOther, I::kNone, M::kCcd740, D::kCcd, F::kA, V::kCcd, R::kCcd},
    // kModelSensor96B1
    {C::kSensor96, I::kSensor96B1, M::kSensor96, D::kSensor8, F::kC, V::kBayerCurve, R::kPicture},
    // kModelSensor5611
    {C::kSensor5611, I::kSensor5611, M::kSensor5611, D::kSensor8, F::kC, V::kSubsampled320Curve,
     R::kSubsampled1280},
    // kModelSensor5620
    {C::kSensor5620, I::kSensor5620, M::kSensor5620, D::kSensor8, F::kC, V::kSubsampled320,
     R::kSubsampled1280},
    // kModelBridge11
    {C::kBridgeOther, I::kNone, M::kNone, D::kSensor8, F::kC, V::kNone, R::kNone},
    // kModelBridge12
    {C::kBridgeOther, I::kNone, M::kNone, D::kSensor8, F::kC, V::kNone, R::kNone},
    // kModelSensor1621
    {C::kSensor1621, I::kSensor1621, M::kSensor1621, D::kSensor16, F::kSensor1621, V::kBayerCurve,
     R::kPicture},
    // kModelSensor1519
    {C::kSensor1519, I::kSensor1519, M::kSensor1519, D::kSensor1519, F::kSensor1519, V::kMcu,
     R::kMcu},
    // kModelSensor1801
    {C::kSensor1801, I::kSensor1801, M::kSensor1801, D::kSensor16, F::kSensor1801, V::kBayer,
     R::kPicture},
    // kModelBridge16
    {C::kBridgeOther, I::kNone, M::kNone, D::kNone, F::kNone, V::kNone, R::kNone},
    // kModelCcd492
    {C::kBridge17, I::kNone, M::kCcd492, D::kCcd, F::kA, V::kCcd, R::kCcd},
    // kModelSensor3130
    {C::kSensor3130, I::kSensor3130, M::kNone, D::kNone, F::kNone, V::kBayerOrUyvy,
     R::kBayerOrUyvy},
    // kModelSensor2C01
    {C::kSensor2C01, I::kSensor2C01, M::kSensor2C01, D::kSensor16, F::kI, V::kBayerCurve,
     R::kPicture},
    // kModelSensor129E
    {C::kSensor129E, I::kSensor129E, M::kSensor129E, D::kSensor16, F::kI, V::kFormatted,
     R::kPicture},
    // kModelSensor8810
    {C::kSensor8810, I::kSensor8810, M::kSensor8810, D::kSensor8810, F::kSensor8810, V::kBayerCurve,
     R::kPicture},
    // kModelSensor5640
    {C::kSensor1801, I::kSensor5640, M::kSensor5640, D::kSensor5640, F::kD, V::kBayerCurve,
     R::kPicture},
    // kModelSensor5650
    {C::kSensor1801, I::kSensor5650, M::kSensor5640, D::kSensor5640, F::kD, V::kBayerCurve,
     R::kPicture},
    // kModelSensor2400
    {C::kSensor2400, I::kSensor2400, M::kSensor2400, D::kSensor2400, F::kSensor2400, V::kGrey,
     R::kGreyStatusRows},
    // kModelBridge25
    {C::kBridgeOther, I::kNone, M::kNone, D::kNone, F::kNone, V::kNone, R::kNone},
    // kModelSensor5146
    {C::kSensor5146, I::kSensor5146, M::kNone, D::kNone, F::kNone, V::kFormatted, R::kHalfPicture},
    // kModelSensor2710
    {C::kSensor2710, I::kSensor2710, M::kSensor2710, D::kSensor2710, F::kSensor2710, V::kBayerCurve,
     R::kPicture},
};
static_assert(std::size(kModels) == kModelCount);

// A number no detection gives (a context never detected or set from outside): nothing is
// programmed, offered, converted or served.
inline constexpr ModelInfo kUnknownModel = {C::kBridgeOther, I::kNone, M::kNone, D::kNone,
                                            F::kNone,        V::kNone, R::kNone};
}  // namespace model_rows

constexpr const ModelInfo& ModelOf(ULONG model) {
  return model < kModelCount ? model_rows::kModels[model] : model_rows::kUnknownModel;
}

// The index of an entry in its part's table.
template <typename Id>
constexpr size_t Index(Id id) {
  return static_cast<size_t>(id);
}
