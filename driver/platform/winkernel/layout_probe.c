/* Sizes, member offsets and constants of the kernel's own records, read from the cross
 * compiler's headers. Compiled to assembly only: each value becomes a line "#->NAME VALUE"
 * that the build turns into ddk_layout.h for layout_check.cpp. */
#include <ntddk.h>
#include <stddef.h>
#include <strmini.h>
typedef WCHAR TCHAR; /* ksmedia.h names it; kernel mode has no narrow build */
#include <ksmedia.h>
#include <usb.h>
#include <usbcamdi.h>

#include "driver/platform/winkernel/layout_records.h"

#define VIDREL_EMIT(name, value) __asm__ volatile("\n#->" name " %c0" ::"n"((long long)(value)))
#define SIZE_OF(T) VIDREL_EMIT("SIZE_" #T, sizeof(T));
#define OFFSET_OF(T, m) VIDREL_EMIT("OFFSET_" #T "_" #m, offsetof(T, m));
#define CONSTANT(name) VIDREL_EMIT("CONSTANT_" #name, name);

void VidrelLayoutProbe(void);
void VidrelLayoutProbe(void) {
  VIDREL_LAYOUT_RECORDS(SIZE_OF, OFFSET_OF)
  VIDREL_LAYOUT_CONSTANTS(CONSTANT)
}
