// Camera identification, initialization programs and video-mode programming.
#pragma once

#include "driver/device/context.h"

// Probes the bus and sets Model and the model's catalogue entry.
VOID DetectCamera(CamDeviceContext* ctx);

// Runs the model's initialization program; returns the status of its last request.
NTSTATUS RunInitProgram(CamDeviceContext* ctx);

// Programs the camera for a picture size and the rate step of FrameRateIndex; records BitCount,
// BytesPerPixel, Width, Height and FrameOffset. Returns the status of the last request.
NTSTATUS ProgramVideoMode(CamDeviceContext* ctx, LONG width, LONG height, USHORT bitCount);

// The picture size the current mode was programmed for: Width and Height as ProgramVideoMode
// received them (models 7 and 17 keep the sensor's field geometry in Width and Height instead).
// A restore programs the mode again from this, so a mode survives any number of restores.
VOID ProgrammedSize(const CamDeviceContext* ctx, LONG* width, LONG* height);
