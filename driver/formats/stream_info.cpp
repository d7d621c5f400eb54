/*
 * Builds the capture pin's and still pin's stream descriptions from one template, and lets the
 * whole format list of both pins be swapped at once. Each pin gets one instance, outward data
 * flow, the default format list and the two property sets above. Calling InstallStreamInfo after
 * SetStreamFormats would put the default list back.
 */
#include "driver/formats/stream_info.h"

#include "driver/formats/negotiation.h"

namespace {

// Stream properties declared on both pins: the allocator framing of the connection set and
// the current dropped-frame count, each get only.
constexpr KSPROPERTY_ITEM kConnectionItems[] = {
    {3, 1, sizeof(KSPROPERTY), 24, 0, nullptr, 0, nullptr, nullptr, 0},
};
constexpr KSPROPERTY_ITEM kDroppedFramesItems[] = {
    {0, 1, sizeof(KSPROPERTY), 48, 0, nullptr, 0, nullptr, nullptr, 0},
};
constexpr KSPROPERTY_SET kStreamProperties[] = {
    {&KSPROPSETID_Connection, 1, kConnectionItems, 0, nullptr},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, 1, kDroppedFramesItems, 0, nullptr},
};

HW_STREAM_INFORMATION Template(const GUID* pinName) {
  HW_STREAM_INFORMATION info{};
  info.NumberOfPossibleInstances = 1;
  info.DataFlow = KSPIN_DATAFLOW_OUT;
  info.DataAccessible = 1;
  // DefaultFormatList writes the count through the pointer, so the list and its length come from
  // one call.
  info.StreamFormatsArray = DefaultFormatList(&info.NumberOfFormatArrayEntries);
  // Must equal the number of entries in kStreamProperties.
  info.NumStreamPropArrayEntries = 2;
  info.StreamPropertiesArray = kStreamProperties;
  info.Category = pinName;
  info.Name = pinName;
  info.MediumsCount = 0;
  info.BridgeStream = 0;
  return info;
}

}  // namespace

VOID InstallStreamInfo(CamDeviceContext* ctx) {
  ctx->StreamInfo[0] = Template(&PINNAME_VIDEO_CAPTURE);
  ctx->StreamInfo[1] = Template(&PINNAME_VIDEO_STILL);
}

VOID SetStreamFormats(CamDeviceContext* ctx, const KSDATAFORMAT* const* formats, ULONG count) {
  for (HW_STREAM_INFORMATION& info : ctx->StreamInfo) {
    // Both pins keep the caller's array pointer, so that array must outlive them;
    // IntersectDataRange and CheckVideoFormat read formats through it.
    info.StreamFormatsArray = formats;
    info.NumberOfFormatArrayEntries = count;
  }
}
