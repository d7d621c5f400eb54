// The functions a kernel image may import, in the Windows x64 calling convention: the kernel's,
// the Stream Class's and the camera-class library's, implemented over the user-mode platform.
#pragma once

#include <string>

#include "driver/platform/usermode/image/kernel_image.h"

namespace usermode::image {

// Whether the loader serves imports from `module` (compared without case, as Windows does).
bool ProvidesModule(const std::string& module);

// The address to bind an import to, or null when the loader does not provide it.
const void* FindImport(const std::string& module, const std::string& function);

ImageFaults Faults();

}  // namespace usermode::image
