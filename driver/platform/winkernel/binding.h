/* The seam between the two halves of the Windows kernel binding.
 *
 * The driver declares its platform operations in C++ with its own records
 * (the headers in driver/platform); the kernel's own headers (ddk/wdm.h and friends) only build as
 * C with this cross compiler, and the two sets of names clash. So the binding has two halves that
 * never see each other's headers: platform.cpp defines the driver's C++ declarations, and
 * kernel.c calls the kernel, the Stream Class and the camera-class library. They meet here,
 * in plain C types; the records that cross are the ones whose layouts layout_check.cpp holds
 * to the kernel's. */
#ifndef VIDREL_WINKERNEL_BINDING_H
#define VIDREL_WINKERNEL_BINDING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pool: non-paged memory with the driver's tag. */
void* VidrelWkAllocate(uint32_t poolType, size_t bytes);
void VidrelWkFree(void* block);

/* A relative (negative) or absolute interval in 100-ns units. */
int32_t VidrelWkDelay(uint8_t waitMode, uint8_t alertable, int64_t* interval);

/* Fills the version record (RTL_OSVERSIONINFOW layout), setting its size member first. */
int32_t VidrelWkGetVersion(void* versionInformation);

/* A synchronous request down the device stack. Build returns the kernel's request with its own
 * event and status block, or null; Call fills the next stack location, sends the request,
 * waits for it to finish (always: the request and its event then no longer need us), frees
 * the binding's part and reports the final status and information. */
struct VidrelWkStackLocation {
  uint8_t MajorFunction;
  uint8_t MinorFunction;
  const void* InterfaceType;
  uint16_t Size;
  uint16_t Version;
  void* Interface;
  void* InterfaceSpecificData;
};
void* VidrelWkBuildRequest(uint32_t majorFunction, void* deviceObject);
int32_t VidrelWkCallDriver(void* request, void* deviceObject,
                           const struct VidrelWkStackLocation* location, int32_t presetStatus,
                           int32_t* finalStatus, uintptr_t* information);

/* The device's registry key and its values; the records pass through unchanged. */
int32_t VidrelWkOpenDeviceKey(void* deviceObject, uint32_t keyType, uint32_t access, void** key);
int32_t VidrelWkCreateKey(void** key, uint32_t access, void* objectAttributes, uint32_t titleIndex,
                          const void* keyClass, uint32_t options, uint32_t* disposition);
int32_t VidrelWkQueryValue(void* key, const void* valueName, uint32_t informationClass,
                           void* information, uint32_t length, uint32_t* resultLength);
int32_t VidrelWkSetValue(void* key, const void* valueName, uint32_t titleIndex, uint32_t type,
                         const void* data, uint32_t dataSize);
int32_t VidrelWkClose(void* key);

/* Stream Class request completion. */
void VidrelWkDeviceRequestComplete(uint32_t notificationType, void* deviceExtension, void* request);
void VidrelWkStreamRequestComplete(uint32_t notificationType, void* streamObject, void* request);

/* The camera-class library (USBCAMD2 interface). */
typedef int32_t (*VidrelWkCommandComplete)(void* deviceContext, void* context, int32_t status);
uint32_t VidrelWkCamDriverEntry(void* context1, void* context2, uint32_t deviceContextSize,
                                uint32_t frameContextSize, void (*receivePacket)(void*));
void* VidrelWkCamAdapterReceivePacket(void* request, const void* deviceData, void** deviceObject,
                                      uint8_t needsCompletion);
uint32_t VidrelWkCamInitializeNewInterface(void* deviceContext, void* deviceData, uint32_t version,
                                           uint32_t controlFlags);
int32_t VidrelWkCamVendorCommand(void* deviceContext, uint8_t request, uint16_t value,
                                 uint16_t index, void* buffer, uint32_t* bufferLength,
                                 uint8_t getData, VidrelWkCommandComplete commandComplete,
                                 void* commandContext);
int32_t VidrelWkCamSelectAlternateInterface(void* deviceContext, void* requestInterface);

#ifdef __cplusplus
}
#endif

#endif
