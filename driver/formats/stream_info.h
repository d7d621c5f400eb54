// The stream descriptions of the capture pin (entry 0) and the still pin (entry 1).
#pragma once

#include "driver/device/context.h"

// Copies the two stream-information templates into ctx->StreamInfo.
VOID InstallStreamInfo(CamDeviceContext* ctx);

// Sets the format list of both pins.
VOID SetStreamFormats(CamDeviceContext* ctx, const KSDATAFORMAT* const* formats, ULONG count);
