// A camera's formats as GStreamer caps, and back: which format and rate fixed caps name.
#pragma once

#include <gst/gst.h>

#include <vector>

#include "ksmedia/formats.h"

namespace vidrelgst {

// One structure per format, in the pin's order: video/x-raw (BGR, UYVY, YUY2, GRAY8) or
// image/jpeg, the picture size, and the rates the camera runs it at (the one it runs by
// default first, so that fixation without a wish takes it).
GstCaps* CapsOf(const std::vector<ksmedia::Format>& formats);

// The format and rate that fixed caps ask for; false when the camera has none such.
bool Choose(const GstCaps* caps, const std::vector<ksmedia::Format>& formats,
            const ksmedia::Format*& format, ksmedia::Rate& rate);

}  // namespace vidrelgst
