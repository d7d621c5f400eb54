/*
 * Turns a camera pin's formats into GStreamer caps, and maps negotiated caps back to a format and
 * rate. RawName is the only mapping between pixel kinds and raw format strings. Its null for MJPG
 * marks a format as image/jpeg both when caps are built and when they are matched. Because the
 * switch has no default, a pixel kind without a case here also returns null and is treated as JPEG
 * in both directions.
 */
#include "gst/caps.h"

#include <cstring>

namespace vidrelgst {

namespace {

const char* RawName(ksmedia::Pixel pixel) {
  switch (pixel) {
    case ksmedia::Pixel::kBgr:
      return "BGR";
    case ksmedia::Pixel::kUyvy:
      return "UYVY";
    case ksmedia::Pixel::kYuy2:
      return "YUY2";
    case ksmedia::Pixel::kGrey:
      return "GRAY8";
    case ksmedia::Pixel::kMjpg:
      break;
  }
  return nullptr;
}

GstStructure* StructureOf(const ksmedia::Format& f) {
  const char* raw = RawName(f.pixel);
  GstStructure* s = raw != nullptr
                        ? gst_structure_new("video/x-raw", "format", G_TYPE_STRING, raw, nullptr)
                        : gst_structure_new_empty("image/jpeg");
  gst_structure_set(s, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height,
                    "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  // The default rate, then the others fastest first.
  std::vector<ksmedia::Rate> rates{f.defaultRate};
  // An entry with the default's interval is skipped, so the default appears once, at the front.
  for (const ksmedia::Rate& r : f.rates)
    if (r.interval != f.defaultRate.interval) rates.push_back(r);
  // One rate gives a plain fraction; more give a list, whose first entry fixation picks. Example:
  // default 30/1 and rates 60/1, 30/1, 15/1 give {30/1, 60/1, 15/1}.
  if (rates.size() == 1) {
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION, rates[0].num, rates[0].den, nullptr);
    return s;
  }
  GValue list = G_VALUE_INIT;
  g_value_init(&list, GST_TYPE_LIST);
  for (const ksmedia::Rate& r : rates) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_FRACTION);
    gst_value_set_fraction(&v, r.num, r.den);
    // The list takes v over, so v is not unset here; likewise the structure takes the list below.
    gst_value_list_append_and_take_value(&list, &v);
  }
  gst_structure_take_value(s, "framerate", &list);
  return s;
}

}  // namespace

GstCaps* CapsOf(const std::vector<ksmedia::Format>& formats) {
  GstCaps* caps = gst_caps_new_empty();
  // merge_structure takes ownership of each structure and leaves out one that the caps built so
  // far already express.
  for (const ksmedia::Format& f : formats) caps = gst_caps_merge_structure(caps, StructureOf(f));
  return caps;
}

bool Choose(const GstCaps* caps, const std::vector<ksmedia::Format>& formats,
            const ksmedia::Format*& format, ksmedia::Rate& rate) {
  // Only the first structure is read, so the caller must pass caps that are already fixed.
  if (gst_caps_get_size(caps) < 1) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const bool jpeg = gst_structure_has_name(s, "image/jpeg");
  const char* name = jpeg ? nullptr : gst_structure_get_string(s, "format");
  int width = 0, height = 0, num = 0, den = 0;
  // A raw structure without a format string, or any structure missing width, height or framerate,
  // matches nothing.
  if ((!jpeg && (!gst_structure_has_name(s, "video/x-raw") || name == nullptr)) ||
      !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
      !gst_structure_get_fraction(s, "framerate", &num, &den))
    return false;
  for (const ksmedia::Format& f : formats) {
    const char* raw = RawName(f.pixel);
    if (f.width != width || f.height != height || jpeg != (raw == nullptr) ||
        (raw != nullptr && strcmp(raw, name) != 0))
      continue;
    for (const ksmedia::Rate& r : f.rates) {
      // Fractions are compared by value, so 60/2 matches a rate of 30/1. The first format in pin
      // order with a matching rate wins.
      if (gst_util_fraction_compare(r.num, r.den, num, den) != 0) continue;
      format = &f;
      rate = r;
      return true;
    }
  }
  return false;
}

}  // namespace vidrelgst
