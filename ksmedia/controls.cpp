/*
 * Maps names used by tools to the VideoProcAmp and CameraControl property items of a camera, and
 * reads or writes them through ks::Device::property. One static table serves the listing, lookup
 * by name and lookup by a property header. QueryControl sends a basic-support request, parses the
 * description and member lists into range, step and default, then reads the current value.
 * GetControl and SetControl send one get or set request each.
 */
#include "ksmedia/controls.h"

#include <algorithm>
#include <cstring>

namespace ksmedia {

namespace {

// Controls() lists items in this order; names must differ, since FindControl returns the first
// match.
const Control kControls[] = {
    {"brightness", "Brightness", &PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
    {"contrast", "Contrast", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST},
    {"hue", "Hue", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE},
    {"saturation", "Saturation", &PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_SATURATION},
    {"sharpness", "Sharpness", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS},
    {"gamma", "Gamma", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA},
    {"colorenable", "Colour", &PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_COLORENABLE},
    {"whitebalance", "White balance", &PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE},
    {"backlight", "Backlight compensation", &PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION},
    {"gain", "Gain", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN},
    {"pan", "Pan", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN},
    {"tilt", "Tilt", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_TILT},
    {"roll", "Roll", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ROLL},
    {"zoom", "Zoom", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM},
    {"exposure", "Exposure", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE},
    {"iris", "Iris", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_IRIS},
    {"focus", "Focus", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS},
};

}  // namespace

std::span<const Control> Controls() { return kControls; }

const Control* FindControl(std::string_view name) {
  for (const Control& c : kControls)
    if (name == c.name) return &c;
  return nullptr;
}

const Control* ControlOf(const KSPROPERTY& property) {
  for (const Control& c : kControls)
    if (memcmp(&property.Set, c.set, sizeof(GUID)) == 0 && property.Id == c.id) return &c;
  return nullptr;
}

ControlInfo QueryControl(ks::Device& device, const Control& c) {
  ControlInfo info;
  // The answer is a KSPROPERTY_DESCRIPTION followed by MembersListCount member headers, each
  // followed by MembersSize bytes of members.
  KSPROPERTY basic = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_BASICSUPPORT);
  uint8_t answer[512] = {};
  uint32_t returned = 0;
  info.support = device.property(&basic, sizeof(basic), answer, sizeof(answer), &returned);
  // A failed or too-short answer leaves ranged and hasDefault false.
  if (NT_SUCCESS(info.support) && returned >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, answer, sizeof(d));
    size_t at = sizeof(d);
    // returned may report more than the buffer held, so parsing stops at the smaller of the two.
    const size_t end = std::min<size_t>(returned, sizeof(answer));
    // Each header must fit whole before it is read, and its members before they are used, so an
    // overlarge count or size ends the walk inside the buffer.
    for (uint32_t i = 0; i < d.MembersListCount && at + sizeof(KSPROPERTY_MEMBERSHEADER) <= end;
         ++i) {
      KSPROPERTY_MEMBERSHEADER h;
      memcpy(&h, answer + at, sizeof(h));
      at += sizeof(h);
      // end - at cannot underflow here, because the loop condition kept at at or below end.
      if (h.MembersSize > end - at) break;
      // A range comes as one stepping record, flagged as a range or a stepped range.
      const bool range = h.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
                         h.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES;
      // Only the first stepping record of a range list is read, and a later range header
      // overwrites an earlier one.
      if (range && h.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
        KSPROPERTY_STEPPING_LONG s;
        memcpy(&s, answer + at, sizeof(s));
        info.ranged = true;
        info.step = s.SteppingDelta;
        info.min = s.Bounds.SignedMinimum;
        info.max = s.Bounds.SignedMaximum;
      } else if (h.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
                 (h.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) && h.MembersSize >= 4) {
        // A values list flagged as the default holds the default as its first 32-bit member.
        int32_t v;
        memcpy(&v, answer + at, 4);
        info.hasDefault = true;
        info.def = v;
      }
      // The members are skipped whatever their kind, so the next header is found.
      at += h.MembersSize;
    }
  }
  // CameraControl items are read through this same VideoProcAmp layout.
  KSPROPERTY_VIDEOPROCAMP_S get{};
  get.Property = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_GET);
  // The answer starts as a zeroed copy of the request, so Value, Flags and Capabilities read zero
  // when the get fails; check info.get before using them.
  KSPROPERTY_VIDEOPROCAMP_S value = get;
  info.get = device.property(&get, sizeof(get), &value, sizeof(value), &returned);
  info.value = value.Value;
  info.flags = value.Flags;
  info.capabilities = value.Capabilities;
  return info;
}

NTSTATUS GetControl(ks::Device& device, const Control& c, long& value, uint32_t& flags) {
  KSPROPERTY_VIDEOPROCAMP_S get{};
  get.Property = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_GET);
  KSPROPERTY_VIDEOPROCAMP_S answer = get;
  uint32_t returned = 0;
  const NTSTATUS s = device.property(&get, sizeof(get), &answer, sizeof(answer), &returned);
  // value and flags are left untouched on failure.
  if (NT_SUCCESS(s)) value = answer.Value, flags = answer.Flags;
  return s;
}

NTSTATUS SetControl(ks::Device& device, const Control& c, long value, uint32_t flags) {
  KSPROPERTY_VIDEOPROCAMP_S set{};
  set.Property = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_SET);
  // value must fit in a LONG, which the cast narrows it to.
  set.Value = static_cast<LONG>(value);
  set.Flags = flags;
  // Property requests take separate input and output buffers; the output here is a copy of the
  // request.
  KSPROPERTY_VIDEOPROCAMP_S data = set;
  uint32_t returned = 0;
  return device.property(&set, sizeof(set), &data, sizeof(data), &returned);
}

}  // namespace ksmedia
