// The driver as its Windows kernel image, loaded once per test program and entered as the
// kernel would: its driver object serves usermode::CameraDevice like the native driver's.
// Built without the image (VIDREL_KERNEL_IMAGE undefined), there is none and the callers skip.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/platform/usermode/image/kernel_image.h"

namespace testing_support {

inline bool HaveKernelImage() {
#ifdef VIDREL_KERNEL_IMAGE
  return true;
#else
  return false;
#endif
}

inline std::string KernelImagePath() {
#ifdef VIDREL_KERNEL_IMAGE
  return VIDREL_KERNEL_IMAGE;
#else
  return {};
#endif
}

// Null, with a test failure, when the image does not load or its entry point fails.
inline usermode::KernelImage* LoadedKernelImage() {
  static std::unique_ptr<usermode::KernelImage> image =
      []() -> std::unique_ptr<usermode::KernelImage> {
    std::string error;
    auto loaded = usermode::KernelImage::Load(KernelImagePath(), &error);
    if (loaded == nullptr) {
      ADD_FAILURE() << "the kernel image does not load: " << error;
      return nullptr;
    }
    const NTSTATUS status = loaded->enter();
    if (status != STATUS_SUCCESS) {
      ADD_FAILURE() << "the kernel image's entry point returned " << std::hex << status;
      return nullptr;
    }
    return loaded;
  }();
  return image.get();
}

inline DRIVER_OBJECT* ImageDriver() {
  usermode::KernelImage* image = LoadedKernelImage();
  return image != nullptr ? image->driverObject() : nullptr;
}

}  // namespace testing_support
