#include "driver/camera/camera.h"

// Until the register programs land, initialization sends nothing and succeeds.
NTSTATUS RunInitProgram(CamDeviceContext*) { return STATUS_SUCCESS; }
