#include "driver/controls/controls.h"

namespace {

// The four device property sets, without items until the control catalogue lands.
constexpr KSPROPERTY_SET kDeviceProperties[] = {
    {&PROPSETID_VIDCAP_REQADD, 0, nullptr, 0, nullptr},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, nullptr, 0, nullptr},
    {&PROPSETID_VIDCAP_CAMERACONTROL, 0, nullptr, 0, nullptr},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, 0, nullptr, 0, nullptr},
};

}  // namespace

const KSPROPERTY_SET* GetDeviceProperties(ULONG* count) {
  *count = sizeof(kDeviceProperties) / sizeof(kDeviceProperties[0]);
  return kDeviceProperties;
}

VOID HandleDevicePropertyRequest(BOOLEAN, CamDeviceContext*, PHW_STREAM_REQUEST_BLOCK srb) {
  srb->ActualBytesTransferred = 0;
  srb->Status = STATUS_NOT_SUPPORTED;
}
