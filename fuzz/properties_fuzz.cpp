// The device property dispatch: any set, id, flags, request and data length, on each model.
// Half the inputs take a property set the driver announces, so the handlers behind the
// dispatch are reached, not only its refusals.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input in(data, size);
  fuzzing::Camera& c = fuzzing::CameraOf(in.byte());
  if (!c.started) return 0;
  const uint8_t choice = in.byte();
  const uint32_t requestLength = in.u16() % 256;
  const uint32_t dataLength = in.u16() % 512;
  std::vector<uint8_t> request(requestLength);
  for (auto& b : request) b = in.byte();
  uint32_t count = 0;
  const KSPROPERTY_SET* sets = c.device.propertySets(&count);
  if ((choice & 1) && count > 0 && requestLength >= sizeof(GUID)) {
    const KSPROPERTY_SET& set = sets[(choice >> 1) % count];
    memcpy(request.data(), set.Set, sizeof(GUID));
    if (requestLength >= sizeof(GUID) + 4 && set.PropertiesCount > 0) {
      const ULONG id = set.PropertyItem[request[sizeof(GUID)] % set.PropertiesCount].PropertyId;
      memcpy(request.data() + sizeof(GUID), &id, sizeof(id));
    }
  }
  std::vector<uint8_t> value(dataLength);
  const size_t n = std::min<size_t>(dataLength, in.left());
  if (n) memcpy(value.data(), in.rest(), n);
  uint32_t returned = 0;
  c.device.property(request.data(), requestLength, dataLength ? value.data() : nullptr, dataLength,
                    &returned);
  return 0;
}
