// The control values every camera starts a stream with before stored settings are overlaid:
// the base defaults, then the model's own.
#pragma once

#include "driver/device/context.h"

// Sets the base and per-model defaults into ControlSettings and the context fields that mirror
// settings (JPEGQuality, Inerpolation, DeNoise), and derives the converter coefficients of
// Sharpness and Saturation from them. GainGreen, CancelFrame and Mirror keep their values except
// where a model sets them.
VOID ApplyDefaults(CamDeviceContext* ctx);
