// Compile-time check of the driver's platform records against the kernel's: every size,
// member offset and constant listed in layout_records.h, as ddk_layout.h (generated from the
// cross compiler's headers by layout_probe.c) gives them. A failure names the record, the
// member and both values.
#include "driver/platform/kernel.h"
#include "driver/platform/ks.h"
#include "driver/platform/stream.h"
#include "driver/platform/usb.h"
#include "driver/platform/usbcamd.h"
#include "driver/platform/winkernel/ddk_layout.h"
#include "driver/platform/winkernel/layout_records.h"

// Each failure prints the record and member and, from the compiler, both values.
#define SIZE_OF(T) static_assert(sizeof(T) == SIZE_##T, "size of " #T " differs from the kernel's");
#define OFFSET_OF(T, m) \
  static_assert(offsetof(T, m) == OFFSET_##T##_##m, #T "::" #m " is not where the kernel has it");
#define CONSTANT(name)                                           \
  static_assert(static_cast<long long>(name) == CONSTANT_##name, \
                #name " differs from the kernel's");

VIDREL_LAYOUT_RECORDS(SIZE_OF, OFFSET_OF)
VIDREL_LAYOUT_CONSTANTS(CONSTANT)
