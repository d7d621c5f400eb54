// Kernel-streaming records as published, with the binary layouts of 64-bit Windows.
// Requests carry these records byte for byte, so sizes and offsets are checked below.
#pragma once

#include "driver/platform/guid.h"

// ---- Properties -----------------------------------------------------------------------------

struct alignas(8) KSIDENTIFIER {
  // Set names the property set and Id the item within it; property() matches both against the
  // driver's tables, and Flags carries the request kind such as get, set or basic support.
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
// A 16-byte GUID plus two ULONGs gives 24 bytes; the same record heads properties, events and
// methods.
static_assert(sizeof(KSPROPERTY) == 24);

// Request kinds as bits of KSIDENTIFIER::Flags; a request may combine them, so tests below mask
// rather than compare.
constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
// A request with these flags only reads the property (a get or basic support), never sets it.
constexpr bool PropertyOnlyReads(ULONG flags) {
  // Worked cases: GET (0x1) gives true, BASICSUPPORT (0x200) gives true, GET|SET (0x3) gives
  // false, and DEFAULTVALUES alone (0x10000) gives false because neither read bit is set.
  return (flags & KSPROPERTY_TYPE_SET) == 0 &&
         (flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT)) != 0;
}

struct KSMULTIPLE_ITEM {
  // Fixed 8-byte header: two ULONGs with no padding.
  ULONG Size;
  ULONG Count;
};
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

// Heads each members list of a basic-support reply; MembersSize is the byte count of the member
// data that follows it, which basicSupport adds to the reply size and copies.
struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

// Values for MembersFlags, telling how the member data that follows is laid out; FLAG_DEFAULT is a
// bit of the header's Flags.
constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;

struct KSPROPERTY_BOUNDS_LONG {
  LONG SignedMinimum;
  LONG SignedMaximum;
};

// Delta and a reserved ULONG, then the two LONG bounds: 4 + 4 + 8 = 16 bytes.
struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

// Pairs a header with a pointer to exactly MembersHeader.MembersSize bytes of member data;
// basicSupport copies the header and then those bytes.
struct KSPROPERTY_MEMBERSLIST {
  KSPROPERTY_MEMBERSHEADER MembersHeader;
  const VOID* Members;
};

// PropTypeSet is copied into the basic-support description, and MembersList points at
// MembersListCount lists.
struct KSPROPERTY_VALUES {
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  const KSPROPERTY_MEMBERSLIST* MembersList;
};

// Answer to a basic-support query: followed by the members lists when the caller's buffer
// is large enough.
struct alignas(8) KSPROPERTY_DESCRIPTION {
  // AccessFlags first, so a 4-byte reply can carry it alone; DescriptionSize is the full reply
  // length, members lists included.
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
// Two ULONGs put PropTypeSet at 8, its 24 bytes end at 32, and two more ULONGs reach 40.
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);
static_assert(offsetof(KSPROPERTY_DESCRIPTION, PropTypeSet) == 8);

// Property item of a Stream Class property table: get and set are flags, not handlers. Each
// flag shares its place with the handler pointer that kernel-streaming filters put there.
struct KSPROPERTY_ITEM {
  // PropertyId is compared with the request's Id; property() reads GetSupported and SetSupported
  // only as byte flags.
  ULONG PropertyId;
  union {
    BOOLEAN GetSupported;
    const VOID* GetPropertyHandler;
  };
  // Minimum request and data lengths; property() refuses shorter ones before calling the driver.
  ULONG MinProperty;
  ULONG MinData;
  union {
    BOOLEAN SetSupported;
    const VOID* SetPropertyHandler;
  };
  // Null when the item has no members lists, which basicSupport answers with the General type set.
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  const VOID* SupportHandler;
  ULONG SerializedSize;
};

// Set is compared by value with a request's GUID; PropertyItem points at PropertiesCount items.
struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const VOID* FastIoTable;
};

// ---- VideoProcAmp, CameraControl, VideoControl ---------------------------------------------

struct KSPROPERTY_VIDEOPROCAMP_S {
  // The 24-byte header, then Value at 24, Flags at 28 and Capabilities at 32, for 40 bytes in all.
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);
static_assert(offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value) == 24);

struct KSPROPERTY_CAMERACONTROL_S {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_CAMERACONTROL_S) == 40);

// These values go in the Id of the request header; the Set GUID chooses which enumeration applies.
enum KSPROPERTY_VIDCAP_VIDEOPROCAMP : ULONG {
  KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0,
  KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1,
  KSPROPERTY_VIDEOPROCAMP_HUE = 2,
  KSPROPERTY_VIDEOPROCAMP_SATURATION = 3,
  KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4,
  KSPROPERTY_VIDEOPROCAMP_GAMMA = 5,
  KSPROPERTY_VIDEOPROCAMP_COLORENABLE = 6,
  KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE = 7,
  KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION = 8,
  KSPROPERTY_VIDEOPROCAMP_GAIN = 9,
  KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER = 10,
};

enum KSPROPERTY_VIDCAP_CAMERACONTROL : ULONG {
  KSPROPERTY_CAMERACONTROL_PAN = 0,
  KSPROPERTY_CAMERACONTROL_TILT = 1,
  KSPROPERTY_CAMERACONTROL_ROLL = 2,
  KSPROPERTY_CAMERACONTROL_ZOOM = 3,
  KSPROPERTY_CAMERACONTROL_EXPOSURE = 4,
  KSPROPERTY_CAMERACONTROL_IRIS = 5,
  KSPROPERTY_CAMERACONTROL_FOCUS = 6,
};

// Bits of the Flags member of the request records above, choosing automatic or manual control.
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO = 0x0001;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x0002;
constexpr ULONG KSPROPERTY_CAMERACONTROL_FLAGS_AUTO = 0x0001;
constexpr ULONG KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL = 0x0002;

enum KSPROPERTY_VIDCAP_VIDEOCONTROL : ULONG {
  KSPROPERTY_VIDEOCONTROL_CAPS = 0,
  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE = 1,
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES = 2,
  KSPROPERTY_VIDEOCONTROL_MODE = 3,
};

constexpr ULONG KS_VideoControlFlag_FlipHorizontal = 0x0001;
constexpr ULONG KS_VideoControlFlag_FlipVertical = 0x0002;
constexpr ULONG KS_VideoControlFlag_ExternalTriggerEnable = 0x0004;
constexpr ULONG KS_VideoControlFlag_Trigger = 0x0008;

// Header 24 bytes plus two ULONGs gives 32.
struct KSPROPERTY_VIDEOCONTROL_CAPS_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG VideoControlCaps;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32);

struct KSPROPERTY_VIDEOCONTROL_MODE_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG Mode;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32);

// 24 + 4 + 4 puts the 8-byte SIZE at 32, so the two LONGLONGs sit at 40 and 48 and the record is
// 56 bytes.
struct KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
  LONGLONG CurrentActualFrameRate;
  LONGLONG CurrentMaxAvailableFrameRate;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56);

// The same prefix without the two rates: 24 + 4 + 4 + 8 = 40.
struct KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG RangeIndex;
  SIZE Dimensions;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40);

// ---- Data formats and ranges -----------------------------------------------------------------

struct alignas(8) KSDATAFORMAT {
  // FormatSize is the byte length of the whole format, trailing format-specific data included.
  // CameraDevice refuses any format whose FormatSize is under these 64 bytes or over the length
  // passed in.
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
// Four ULONGs (16 bytes) plus three 16-byte GUIDs gives 64.
static_assert(sizeof(KSDATAFORMAT) == 64);

struct KS_BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // biSizeImage is what CameraDevice::imageSize reports for an open stream.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);

constexpr DWORD KS_BI_RGB = 0;

struct KS_VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // REFERENCE_TIME in 100-ns units; stepState hands it to DeviceLock::setFrameInterval as the
  // stream's frame interval.
  REFERENCE_TIME AvgTimePerFrame;
  KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88);
static_assert(offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame) == 40);
// Two 16-byte RECTs and two DWORDs end at 40, the 8-byte time ends at 48, and the 40-byte bitmap
// header reaches 88.
static_assert(offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48);

struct KS_VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int32_t CropGranularityX;
  int32_t CropGranularityY;
  int32_t CropAlignX;
  int32_t CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int32_t OutputGranularityX;
  int32_t OutputGranularityY;
  int32_t StretchTapsX;
  int32_t StretchTapsY;
  int32_t ShrinkTapsX;
  int32_t ShrinkTapsY;
  // The int32 members end at offset 100, so this LONGLONG is padded to 104; with two LONGLONGs and
  // two LONGs the record is 120 + 8 = 128 bytes.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

struct KS_DATARANGE_VIDEO {
  KSDATARANGE DataRange;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  DWORD StreamDescriptionFlags;
  DWORD MemoryAllocationFlags;
  KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
  KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);
// A 64-byte range plus four 4-byte fields puts ConfigCaps at 80; its 128 bytes put the video
// header at 208, and its 88 bytes end the record at 296.
static_assert(offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80);
static_assert(offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == 208);

struct KS_DATAFORMAT_VIDEOINFOHEADER {
  KSDATAFORMAT DataFormat;
  KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);
// videoInfo relies on this: a stored format of at least 152 bytes has its video header at offset
// 64.
static_assert(offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader) == 64);

constexpr DWORD KS_VIDEOSTREAM_PREVIEW = 0x0001;
constexpr DWORD KS_VIDEOSTREAM_CAPTURE = 0x0002;

// ---- Pins and stream state -------------------------------------------------------------------

enum KSPIN_DATAFLOW : ULONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };

// The values rise by one from stop to run; CameraDevice::transition steps through them one level
// at a time, so this order is load-bearing.
enum KSSTATE : ULONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

struct KSPIN_MEDIUM {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
