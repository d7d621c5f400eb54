// Format negotiation: the data intersection and the format check of the capture and still pins.
#pragma once

#include "driver/device/context.h"

// Answers SRB_GET_DATA_INTERSECTION; sets FrameRateBase on success.
NTSTATUS IntersectDataRange(CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb);

// True when `format` fits one of the pin's formats.
bool CheckVideoFormat(const CamDeviceContext* ctx, const KS_DATAFORMAT_VIDEOINFOHEADER* format,
                      ULONG streamNumber);

// The format list the stream-information templates start with.
const KSDATAFORMAT* const* DefaultFormatList(ULONG* count);
