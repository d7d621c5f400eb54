// The operating-system class, beside the context that declares it: detection, the catalogue and
// interface configuration all ask it, and it asks only the kernel.
#include "driver/device/context.h"
#include "driver/platform/kernel.h"

ULONG QueryOsClass() {
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!NT_SUCCESS(RtlGetVersion(&info))) return 0;
  switch (info.dwMajorVersion) {
    case 5:
      return 1;
    case 6:
      return 2;
    case 10:
      return 3;
    default:
      return 0;
  }
}
