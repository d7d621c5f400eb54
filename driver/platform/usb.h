// USB interface and pipe information as the USB stack publishes it (64-bit layout).
#pragma once

#include "driver/platform/types.h"

// Pipe kinds; startDevice describes an interrupt status pipe and a bulk video pipe with them.
enum USBD_PIPE_TYPE : ULONG {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  PVOID PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
// 2 + 1 + 1 + 4 bytes, an 8-byte handle at 8, and two ULONGs give 24.
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // bytes, including every pipe entry
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  PVOID InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);
// The 8-byte header, an 8-byte handle and NumberOfPipes padded to 8 put the pipe array at 24.
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);

constexpr size_t UsbInterfaceInformationSize(ULONG pipes) {
  // Worked: two pipes give 24 + 2 * 24 = 72 bytes, the buffer startDevice builds.
  return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + pipes * sizeof(USBD_PIPE_INFORMATION);
}

#pragma pack(push, 1)
// Packed to one byte, as the descriptor appears on the bus: 18 bytes here and 9 for the
// configuration descriptor.
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
