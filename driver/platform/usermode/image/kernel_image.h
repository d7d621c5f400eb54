// The driver's Windows kernel image (vidrel.sys) loaded into this process and served by the
// user-mode platform: the same Stream Class device, camera-class library and kernel services
// the native build runs on, reached through the image's imports in the Windows x64 calling
// convention. Test-platform code: the driver itself never links it.
//
// Loading maps each section at its own protection (never writable and executable at once),
// applies the base relocations and binds every import by name; anything the loader cannot do
// exactly is an error that names the cause, and nothing of the image runs. enter() then calls
// the image's entry point as the kernel would, and the driver object it fills can be handed to
// usermode::CameraDevice like the native driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/platform/usermode/objects.h"

namespace usermode {

// What the loader checks at run time instead of the sanitizers, which cannot see into the image.
struct ImageFaults {
  // Pool blocks the image allocated and has not freed, as "tag size" lines.
  std::vector<std::string> outstandingBlocks;
  // Misuse found at the imports: a block freed with another tag or twice, a wait that could
  // never end, a request not built by the kernel.
  std::vector<std::string> misuse;
};

class KernelImage {
 public:
  // Reads and maps the image at `path`; null with `error` set when it cannot be loaded.
  static std::unique_ptr<KernelImage> Load(const std::string& path, std::string* error);
  // The same from bytes already read.
  static std::unique_ptr<KernelImage> Load(const std::vector<uint8_t>& file, std::string* error);
  ~KernelImage();
  KernelImage(const KernelImage&) = delete;
  KernelImage& operator=(const KernelImage&) = delete;

  // Calls the entry point once with the driver object and the service's registry path; the
  // image registers with the camera-class library from there. The status it returned.
  NTSTATUS enter();
  DRIVER_OBJECT* driverObject() { return &driver_; }

  uintptr_t base() const { return reinterpret_cast<uintptr_t>(mapping_); }
  size_t size() const { return size_; }

  // Pool blocks outstanding and misuse seen since the process loaded its first image.
  static ImageFaults Faults();

 private:
  KernelImage() = default;

  void* mapping_ = nullptr;
  size_t size_ = 0;
  uint32_t entryPoint_ = 0;
  bool entered_ = false;
  DRIVER_OBJECT driver_{};
};

}  // namespace usermode
