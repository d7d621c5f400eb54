#include "driver/controls/controls.h"

// Until the settings store lands, nothing is loaded, applied or saved.
NTSTATUS ApplyAll(CamDeviceContext*) { return STATUS_SUCCESS; }
NTSTATUS SaveSettings(CamDeviceContext*) { return STATUS_SUCCESS; }
