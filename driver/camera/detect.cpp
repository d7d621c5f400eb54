#include "driver/camera/camera.h"

// Until the probe table lands, the model is whatever the context already holds.
VOID DetectCamera(CamDeviceContext*) {}
