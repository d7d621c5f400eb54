// The camera's VideoProcAmp and CameraControl items by name, with the range, step and default
// the driver announces, read and set the way a property ioctl does it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/platform/ks.h"
#include "ks/client.h"

namespace ksmedia {

struct Control {
  const char* name;   // "brightness", as tools and properties name it
  const char* label;  // "Brightness"
  const GUID* set;
  uint32_t id;
};

// Every item of the two sets, VideoProcAmp first, in the sets' own order.
std::span<const Control> Controls();
const Control* FindControl(std::string_view name);

struct ControlInfo {
  NTSTATUS support = STATUS_SUCCESS;  // the basic-support request: failed when not announced
  bool ranged = false;
  long step = 0, min = 0, max = 0;
  bool hasDefault = false;
  long def = 0;
  NTSTATUS get = STATUS_SUCCESS;
  long value = 0;
  uint32_t flags = 0;         // KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO / _MANUAL
  uint32_t capabilities = 0;  // the same flags: the modes the item offers
  bool announced() const { return NT_SUCCESS(support); }
};

// Basic support and the value of one item.
ControlInfo QueryControl(ks::Device& device, const Control& control);
NTSTATUS GetControl(ks::Device& device, const Control& control, long& value, uint32_t& flags);
NTSTATUS SetControl(ks::Device& device, const Control& control, long value, uint32_t flags);

// The item a property request names, from the header of a PropertyChanged event.
const Control* ControlOf(const KSPROPERTY& property);

}  // namespace ksmedia
