#include "driver/controls/controls.h"

// The driver's own set (model, raw register access, options) is not served yet: every request
// reaching it is refused, so no client mistakes a placeholder answer for the camera's.
VOID HandleReqAddRequest(BOOLEAN, CamDeviceContext*, PHW_STREAM_REQUEST_BLOCK srb) {
  srb->ActualBytesTransferred = 0;
  srb->Status = STATUS_NOT_SUPPORTED;
}
