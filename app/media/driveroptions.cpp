/*
 * Exchanges the driver's own option values through its property set on the kernel handle. Each
 * request is a single 40-byte record that is both the input and the output buffer of one property
 * call. Reading sends a select and then a get. Writing sends one set. The caller's triple carries
 * the values from call to call.
 */
#include "media/driveroptions.h"

#include "driver/platform/ks.h"

namespace media {

namespace {

constexpr ULONG kOption = 7;        // KSPROPERTY_REQADD_OPTION
constexpr ULONG kOptionSelect = 8;  // KSPROPERTY_REQADD_OPTION_SELECT

// The 40-byte record of the driver's own set: the property header, V1, V2, V3, 4 bytes unused.
struct ReqAddRecord {
  KSPROPERTY property;
  int32_t v1, v2, v3;
  uint32_t unused;
};
static_assert(sizeof(ReqAddRecord) == 40);

// With a null handle nothing is sent and the triple is left as it came.
void exchange(KsHandle* handle, ULONG id, ULONG flags, OptionTriple& triple) {
  if (!handle) return;
  ReqAddRecord record{};
  record.property.Set = PROPSETID_VIDCAP_REQADD;
  record.property.Id = id;
  record.property.Flags = flags;
  record.v1 = triple.v1;
  record.v2 = triple.v2;
  record.v3 = triple.v3;
  // The answer starts as a copy of the request, so any field the driver leaves alone comes back as
  // it was sent.
  ReqAddRecord answer = record;
  uint32_t returned = 0;
  if (SUCCEEDED(handle->deviceIoControlProperty(&record, sizeof(record), &answer, sizeof(answer),
                                                &returned)))
    triple = {answer.v1, answer.v2, answer.v3};
}

}  // namespace

void readDriverOption(KsHandle* handle, int code, OptionTriple& triple) {
  // V1 takes the code before the handle is checked, so even a null handle leaves the code in the
  // triple.
  triple.v1 = code;
  exchange(handle, kOptionSelect, KSPROPERTY_TYPE_SET, triple);
  // The get sends V2 and V3 exactly as the select left them.
  exchange(handle, kOption, KSPROPERTY_TYPE_GET, triple);
}

void writeDriverOption(KsHandle* handle, int code, int value, OptionTriple& triple) {
  triple.v1 = code;
  // V3 stays whatever the last read or write left.
  triple.v2 = value;
  exchange(handle, kOption, KSPROPERTY_TYPE_SET, triple);
}

}  // namespace media
