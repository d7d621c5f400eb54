// libgstvidrel: the vidrelsrc element and the vidrel camera monitor.
#include <gst/gst.h>

#include "gst/deviceprovider.h"
#include "gst/vidrelsrc.h"

// GST_PLUGIN_DEFINE names the package through this macro.
#define PACKAGE "vidrel"


static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "vidrelsrc", GST_RANK_NONE, GST_TYPE_VIDREL_SRC) &&
         gst_device_provider_register(plugin, "vidreldeviceprovider", GST_RANK_PRIMARY,
                                      GST_TYPE_VIDREL_DEVICE_PROVIDER);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vidrel,
                  "Cameras served by vidreld: a live source and a device monitor", plugin_init,
                  VIDREL_VERSION, "unknown", "vidrel", "vidrel")
