// vidrelsrc: a live GStreamer source for a camera that vidreld serves. It is an ordinary client
// of the camera's socket, like vidrelctl: the caps come from the capture pin's formats and the
// rates the camera runs, caps negotiation picks one and the driver's data intersection opens the
// pin with it, and every frame is copied once, into a buffer of the negotiated pool, in top-down
// rows. The camera's VideoProcAmp and CameraControl items are properties of the element.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VIDREL_SRC (gst_vidrel_src_get_type())
G_DECLARE_FINAL_TYPE(GstVidrelSrc, gst_vidrel_src, GST, VIDREL_SRC, GstPushSrc)

G_END_DECLS
