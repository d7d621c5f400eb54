// Device properties and stored settings.
#pragma once

#include "driver/device/context.h"

// The device property table placed in the stream header.
const KSPROPERTY_SET* GetDeviceProperties(ULONG* count);

// Serves SRB_GET_DEVICE_PROPERTY / SRB_SET_DEVICE_PROPERTY; leaves the status in the request.
VOID HandleDevicePropertyRequest(BOOLEAN isSet, CamDeviceContext* ctx,
                                 PHW_STREAM_REQUEST_BLOCK srb);

// Loads the stored settings (or defaults) and applies every control to the camera.
NTSTATUS ApplyAll(CamDeviceContext* ctx);

// Stores every setting under the device's registry key.
NTSTATUS SaveSettings(CamDeviceContext* ctx);
