// vidreldeviceprovider: the cameras vidreld serves, for GstDeviceMonitor.
#pragma once

#include <gst/gst.h>

// Declares the device, whose element is vidrelsrc, and the provider. Both types are final, and
// their structs live in deviceprovider.cpp.
G_BEGIN_DECLS

#define GST_TYPE_VIDREL_DEVICE (gst_vidrel_device_get_type())
G_DECLARE_FINAL_TYPE(GstVidrelDevice, gst_vidrel_device, GST, VIDREL_DEVICE, GstDevice)

#define GST_TYPE_VIDREL_DEVICE_PROVIDER (gst_vidrel_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstVidrelDeviceProvider, gst_vidrel_device_provider, GST,
                     VIDREL_DEVICE_PROVIDER, GstDeviceProvider)

G_END_DECLS
