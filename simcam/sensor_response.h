// How the simulated sensors' pictures answer the control registers the driver writes.
//
// The test scene is what a sensor shows under its own automatic exposure, gain and factory tone
// curve. A register that takes over from the automatic control, or a tone curve other than the
// factory one, changes the raw frame after it is rendered:
//
//   model 27  manual gain (0x3503 bit 1; gain code in 0x350A/0x350B: 1 + low nibble / 16, times
//             2 for each of bits 4 to 8) and manual exposure (0x3503 bit 0; lines in
//             0x3500..0x3502) scale every sample; exposure is relative to 300 lines, the
//             sensor's own choice for the scene.
//   model 14  the firmware tone curve (8-bit variables 69 to 87 of driver 7, 19 points over the
//             input range) moves the luma of UYVY pictures by its difference to the factory
//             curve. MJPG pictures are encoded inside the camera and keep the factory curve.
//
// Registers never written leave the picture as rendered.
#pragma once

#include <cstdint>

#include "simcam/raw_output.h"
#include "simcam/simcam.h"

namespace simcam {

// Applies what `sensor`'s registers say to raw frame `frame` of `length` bytes in `mode`.
void ApplySensorResponse(int model, const BusDevice& sensor, const CameraMode& mode, uint8_t* frame,
                         uint32_t length);

// `generator` followed by the sensor's response to its registers. The camera calls its
// generator with its lock held, so reading the register file here is safe.
FrameGenerator WithSensorResponse(SimCamera& camera, int model, FrameGenerator generator);

}  // namespace simcam
