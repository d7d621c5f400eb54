// The driver's own property set, PROPSETID_VIDCAP_REQADD: its item ids, option codes and the
// one record every item sends and answers. Clients build requests from this header alone.
#pragma once

#include "driver/platform/ks.h"

enum : ULONG {
  KSPROPERTY_REQADD_MODEL = 0,
  KSPROPERTY_REQADD_STATUS = 1,
  KSPROPERTY_REQADD_CHANNEL = 2,  // model 1: input channel and its companion value
  KSPROPERTY_REQADD_REGISTER = 3,
  KSPROPERTY_REQADD_REGISTER_SELECT = 4,
  KSPROPERTY_REQADD_VENDOR_COMMAND = 5,
  KSPROPERTY_REQADD_SWITCH = 6,  // model 1: video switch position
  KSPROPERTY_REQADD_OPTION = 7,
  KSPROPERTY_REQADD_OPTION_SELECT = 8,
};

// Option codes: V1 of KSPROPERTY_REQADD_OPTION.
enum : ULONG {
  REQADD_INTERPOLATION = 1,
  REQADD_NOISE = 2,
  REQADD_AGAIN = 3,
  REQADD_SNAPSHOT = 4,
  REQADD_SLAVEMODE = 5,
  REQADD_JPEGQUALITY = 8,
  REQADD_CANCELFRAME = 10,
  REQADD_MIRROR = 11,
  REQADD_REINIT = 12,
};

struct ReqAddRecord {
  KSPROPERTY Property;
  LONG V1;
  LONG V2;
  LONG V3;
  LONG Reserved;
};
static_assert(sizeof(ReqAddRecord) == 40);

// Raw register access names the bus device and the access width in one 16-bit code: the low
// byte is the bus address, the high byte picks the requests.
struct RegisterAccess {
  UCHAR WriteRequest;
  UCHAR ReadRequest;
  ULONG ReadLength;  // bytes
};

constexpr RegisterAccess RegisterAccessOf(USHORT code) {
  const UCHAR high = static_cast<UCHAR>(code >> 8);
  if (high == 0x02 || high == 0x12) return {0x22, 0x23, 2};
  if (high == 0x20 || high == 0x21) return {0x32, 0x33, 1};
  if (high == 0x22) return {0x42, 0x43, 2};
  return {0x02, 0x03, 1};
}
