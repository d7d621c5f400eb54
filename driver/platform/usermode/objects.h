// The user-mode platform's device and driver objects. The driver only passes pointers to them.
#pragma once

#include "driver/platform/usbcamd.h"

namespace usermode {
class CameraDevice;
}

struct DEVICE_OBJECT {
  usermode::CameraDevice* Owner;
  ULONG Kind;  // which of the device's objects this is (usermode::DeviceObjectKind)
};

// What the camera-class library keeps of the driver's registration.
struct DRIVER_OBJECT {
  ULONG DeviceContextSize;
  ULONG FrameContextSize;
  PHW_RECEIVE_DEVICE_SRB ReceivePacket;
};

namespace usermode {
enum DeviceObjectKind : ULONG { kClassDevice = 0, kPhysicalDevice = 1, kBusDevice = 2 };
}
