#include "driver/formats/negotiation.h"

// Until the format catalogue lands there is nothing to intersect with, and the check accepts
// any well-formed video-info format for the two pins.
NTSTATUS IntersectDataRange(CamDeviceContext*, PHW_STREAM_REQUEST_BLOCK) {
  return STATUS_NOT_FOUND;
}

bool CheckVideoFormat(const CamDeviceContext*, const KS_DATAFORMAT_VIDEOINFOHEADER* format,
                      ULONG streamNumber) {
  return format != nullptr && streamNumber < 2 &&
         format->DataFormat.FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
}

const KSDATAFORMAT* const* DefaultFormatList(ULONG* count) {
  *count = 0;
  return nullptr;
}
