#include "driver/controls/controls.h"
#include "driver/controls/defaults.h"

// Apply-all's first step runs for real: the base and per-model defaults with their converter
// coefficients. Loading the stored settings, pushing each control to the camera and saving
// come with the settings store.
NTSTATUS ApplyAll(CamDeviceContext* ctx) {
  ApplyDefaults(ctx);
  return STATUS_SUCCESS;
}

NTSTATUS SaveSettings(CamDeviceContext*) { return STATUS_SUCCESS; }
