/* The records the driver exchanges with the kernel, the Stream Class and the camera-class
 * library, for the layout cross-check. R(T) names a record whose size must match, F(T, m) a
 * member whose offset must match, C(name) a published constant whose value must match.
 *
 * Left out: KEVENT, IRP and IO_STACK_LOCATION (the driver's own models, translated by the
 * binding), and DEVICE_OBJECT and DRIVER_OBJECT (only passed by pointer). */
/* One record per line or two, in the order of the kernel's headers. */
/* clang-format off */
#define VIDREL_LAYOUT_RECORDS(R, F)                                                        \
  R(LARGE_INTEGER) F(LARGE_INTEGER, QuadPart)                                                  \
  R(UNICODE_STRING) F(UNICODE_STRING, Length) F(UNICODE_STRING, MaximumLength)                 \
  F(UNICODE_STRING, Buffer)                                                                    \
  R(OBJECT_ATTRIBUTES) F(OBJECT_ATTRIBUTES, Length) F(OBJECT_ATTRIBUTES, RootDirectory)        \
  F(OBJECT_ATTRIBUTES, ObjectName) F(OBJECT_ATTRIBUTES, Attributes)                            \
  F(OBJECT_ATTRIBUTES, SecurityDescriptor) F(OBJECT_ATTRIBUTES, SecurityQualityOfService)      \
  R(KEY_VALUE_PARTIAL_INFORMATION) F(KEY_VALUE_PARTIAL_INFORMATION, TitleIndex)                \
  F(KEY_VALUE_PARTIAL_INFORMATION, Type) F(KEY_VALUE_PARTIAL_INFORMATION, DataLength)          \
  F(KEY_VALUE_PARTIAL_INFORMATION, Data)                                                       \
  R(KEY_VALUE_FULL_INFORMATION) F(KEY_VALUE_FULL_INFORMATION, TitleIndex)                      \
  F(KEY_VALUE_FULL_INFORMATION, Type) F(KEY_VALUE_FULL_INFORMATION, DataOffset)                \
  F(KEY_VALUE_FULL_INFORMATION, DataLength) F(KEY_VALUE_FULL_INFORMATION, NameLength)          \
  F(KEY_VALUE_FULL_INFORMATION, Name)                                                          \
  R(RTL_OSVERSIONINFOW) F(RTL_OSVERSIONINFOW, dwOSVersionInfoSize)                             \
  F(RTL_OSVERSIONINFOW, dwMajorVersion) F(RTL_OSVERSIONINFOW, dwMinorVersion)                  \
  F(RTL_OSVERSIONINFOW, dwBuildNumber) F(RTL_OSVERSIONINFOW, dwPlatformId)                     \
  F(RTL_OSVERSIONINFOW, szCSDVersion)                                                          \
  R(IO_STATUS_BLOCK) F(IO_STATUS_BLOCK, Status) F(IO_STATUS_BLOCK, Information)                \
  R(INTERFACE) F(INTERFACE, Size) F(INTERFACE, Version) F(INTERFACE, Context)                  \
  F(INTERFACE, InterfaceReference) F(INTERFACE, InterfaceDereference)                          \
                                                                                               \
  R(HW_STREAM_REQUEST_BLOCK) F(HW_STREAM_REQUEST_BLOCK, SizeOfThisPacket)                      \
  F(HW_STREAM_REQUEST_BLOCK, Command) F(HW_STREAM_REQUEST_BLOCK, Status)                       \
  F(HW_STREAM_REQUEST_BLOCK, StreamObject) F(HW_STREAM_REQUEST_BLOCK, HwDeviceExtension)       \
  F(HW_STREAM_REQUEST_BLOCK, SRBExtension) F(HW_STREAM_REQUEST_BLOCK, CommandData)             \
  F(HW_STREAM_REQUEST_BLOCK, NumberOfBuffers) F(HW_STREAM_REQUEST_BLOCK, TimeoutCounter)       \
  F(HW_STREAM_REQUEST_BLOCK, NextSRB) F(HW_STREAM_REQUEST_BLOCK, Irp)                          \
  F(HW_STREAM_REQUEST_BLOCK, HwInstanceExtension) F(HW_STREAM_REQUEST_BLOCK, ScatterGatherBuffer) \
  F(HW_STREAM_REQUEST_BLOCK, NumberOfScatterGatherElements)                                    \
  F(HW_STREAM_REQUEST_BLOCK, Flags) F(HW_STREAM_REQUEST_BLOCK, ActualBytesTransferred)         \
  R(HW_STREAM_OBJECT) F(HW_STREAM_OBJECT, SizeOfThisPacket) F(HW_STREAM_OBJECT, StreamNumber)  \
  F(HW_STREAM_OBJECT, HwClockObject) F(HW_STREAM_OBJECT, Dma) F(HW_STREAM_OBJECT, Pio)         \
  F(HW_STREAM_OBJECT, Allocator) F(HW_STREAM_OBJECT, HwEventRoutine)                           \
  F(HW_STREAM_OBJECT, HwStreamExtension) F(HW_STREAM_OBJECT, ReceiveDataPacket)               \
  F(HW_STREAM_OBJECT, ReceiveControlPacket) F(HW_STREAM_OBJECT, HwDeviceExtension)             \
  R(HW_STREAM_INFORMATION) F(HW_STREAM_INFORMATION, NumberOfPossibleInstances)                 \
  F(HW_STREAM_INFORMATION, DataFlow) F(HW_STREAM_INFORMATION, DataAccessible)                  \
  F(HW_STREAM_INFORMATION, NumberOfFormatArrayEntries)                                         \
  F(HW_STREAM_INFORMATION, StreamFormatsArray) F(HW_STREAM_INFORMATION, ClassReserved)         \
  F(HW_STREAM_INFORMATION, NumStreamPropArrayEntries)                                          \
  F(HW_STREAM_INFORMATION, StreamPropertiesArray)                                              \
  F(HW_STREAM_INFORMATION, NumStreamEventArrayEntries)                                         \
  F(HW_STREAM_INFORMATION, StreamEventsArray) F(HW_STREAM_INFORMATION, Category)               \
  F(HW_STREAM_INFORMATION, Name) F(HW_STREAM_INFORMATION, MediumsCount)                        \
  F(HW_STREAM_INFORMATION, Mediums) F(HW_STREAM_INFORMATION, BridgeStream)                     \
  F(HW_STREAM_INFORMATION, Reserved)                                                           \
  R(HW_CLOCK_OBJECT) F(HW_CLOCK_OBJECT, HwClockFunction) F(HW_CLOCK_OBJECT, ClockSupportFlags) \
  R(HW_STREAM_HEADER) F(HW_STREAM_HEADER, NumberOfStreams)                                     \
  F(HW_STREAM_HEADER, SizeOfHwStreamInformation) F(HW_STREAM_HEADER, NumDevPropArrayEntries)   \
  F(HW_STREAM_HEADER, DevicePropertiesArray) F(HW_STREAM_HEADER, NumDevEventArrayEntries)      \
  F(HW_STREAM_HEADER, DeviceEventsArray) F(HW_STREAM_HEADER, Topology)                         \
  F(HW_STREAM_HEADER, DeviceEventRoutine) F(HW_STREAM_HEADER, NumDevMethodArrayEntries)        \
  F(HW_STREAM_HEADER, DeviceMethodsArray)                                                      \
  R(HW_STREAM_DESCRIPTOR) F(HW_STREAM_DESCRIPTOR, StreamHeader)                                \
  F(HW_STREAM_DESCRIPTOR, StreamInfo)                                                          \
  R(STREAM_PROPERTY_DESCRIPTOR) F(STREAM_PROPERTY_DESCRIPTOR, Property)                        \
  F(STREAM_PROPERTY_DESCRIPTOR, PropertySetID) F(STREAM_PROPERTY_DESCRIPTOR, PropertyInfo)     \
  F(STREAM_PROPERTY_DESCRIPTOR, PropertyInputSize)                                             \
  F(STREAM_PROPERTY_DESCRIPTOR, PropertyOutputSize)                                            \
  R(STREAM_DATA_INTERSECT_INFO) F(STREAM_DATA_INTERSECT_INFO, StreamNumber)                    \
  F(STREAM_DATA_INTERSECT_INFO, DataRange) F(STREAM_DATA_INTERSECT_INFO, DataFormatBuffer)     \
  F(STREAM_DATA_INTERSECT_INFO, SizeOfDataFormatBuffer)                                        \
  R(KSTIME) F(KSTIME, Time) F(KSTIME, Numerator) F(KSTIME, Denominator)                        \
  R(KSSTREAM_HEADER) F(KSSTREAM_HEADER, Size) F(KSSTREAM_HEADER, TypeSpecificFlags)            \
  F(KSSTREAM_HEADER, PresentationTime) F(KSSTREAM_HEADER, Duration)                            \
  F(KSSTREAM_HEADER, FrameExtent) F(KSSTREAM_HEADER, DataUsed) F(KSSTREAM_HEADER, Data)        \
  F(KSSTREAM_HEADER, OptionsFlags)                                                             \
  R(PORT_CONFIGURATION_INFORMATION) F(PORT_CONFIGURATION_INFORMATION, SizeOfThisPacket)        \
  F(PORT_CONFIGURATION_INFORMATION, AccessRanges) F(PORT_CONFIGURATION_INFORMATION, InterruptObject) \
  F(PORT_CONFIGURATION_INFORMATION, DmaAdapterObject)                                          \
  F(PORT_CONFIGURATION_INFORMATION, HwDeviceExtension)                                         \
  F(PORT_CONFIGURATION_INFORMATION, ClassDeviceObject)                                         \
  F(PORT_CONFIGURATION_INFORMATION, PhysicalDeviceObject)                                      \
  F(PORT_CONFIGURATION_INFORMATION, SystemIoBusNumber)                                         \
  F(PORT_CONFIGURATION_INFORMATION, StreamDescriptorSize) F(PORT_CONFIGURATION_INFORMATION, Irp) \
  F(PORT_CONFIGURATION_INFORMATION, RealPhysicalDeviceObject)                                  \
                                                                                               \
  R(GUID) F(GUID, Data1) F(GUID, Data2) F(GUID, Data3) F(GUID, Data4)                          \
  R(KSIDENTIFIER) F(KSIDENTIFIER, Set) F(KSIDENTIFIER, Id) F(KSIDENTIFIER, Flags)              \
  R(KSMULTIPLE_ITEM) F(KSMULTIPLE_ITEM, Size) F(KSMULTIPLE_ITEM, Count)                        \
  R(KSPROPERTY_MEMBERSHEADER) F(KSPROPERTY_MEMBERSHEADER, MembersFlags)                        \
  F(KSPROPERTY_MEMBERSHEADER, MembersSize) F(KSPROPERTY_MEMBERSHEADER, MembersCount)           \
  F(KSPROPERTY_MEMBERSHEADER, Flags)                                                           \
  R(KSPROPERTY_BOUNDS_LONG) F(KSPROPERTY_BOUNDS_LONG, SignedMinimum)                           \
  F(KSPROPERTY_BOUNDS_LONG, SignedMaximum)                                                     \
  R(KSPROPERTY_STEPPING_LONG) F(KSPROPERTY_STEPPING_LONG, SteppingDelta)                       \
  F(KSPROPERTY_STEPPING_LONG, Reserved) F(KSPROPERTY_STEPPING_LONG, Bounds)                    \
  R(KSPROPERTY_MEMBERSLIST) F(KSPROPERTY_MEMBERSLIST, MembersHeader)                           \
  F(KSPROPERTY_MEMBERSLIST, Members)                                                           \
  R(KSPROPERTY_VALUES) F(KSPROPERTY_VALUES, PropTypeSet) F(KSPROPERTY_VALUES, MembersListCount) \
  F(KSPROPERTY_VALUES, MembersList)                                                            \
  R(KSPROPERTY_DESCRIPTION) F(KSPROPERTY_DESCRIPTION, AccessFlags)                             \
  F(KSPROPERTY_DESCRIPTION, DescriptionSize) F(KSPROPERTY_DESCRIPTION, PropTypeSet)            \
  F(KSPROPERTY_DESCRIPTION, MembersListCount) F(KSPROPERTY_DESCRIPTION, Reserved)              \
  R(KSPROPERTY_ITEM) F(KSPROPERTY_ITEM, PropertyId) F(KSPROPERTY_ITEM, GetSupported)           \
  F(KSPROPERTY_ITEM, MinProperty) F(KSPROPERTY_ITEM, MinData) F(KSPROPERTY_ITEM, SetSupported) \
  F(KSPROPERTY_ITEM, Values) F(KSPROPERTY_ITEM, RelationsCount) F(KSPROPERTY_ITEM, Relations)  \
  F(KSPROPERTY_ITEM, SupportHandler) F(KSPROPERTY_ITEM, SerializedSize)                        \
  R(KSPROPERTY_SET) F(KSPROPERTY_SET, Set) F(KSPROPERTY_SET, PropertiesCount)                  \
  F(KSPROPERTY_SET, PropertyItem) F(KSPROPERTY_SET, FastIoCount) F(KSPROPERTY_SET, FastIoTable) \
  R(KSPROPERTY_VIDEOPROCAMP_S) F(KSPROPERTY_VIDEOPROCAMP_S, Property)                          \
  F(KSPROPERTY_VIDEOPROCAMP_S, Value) F(KSPROPERTY_VIDEOPROCAMP_S, Flags)                      \
  F(KSPROPERTY_VIDEOPROCAMP_S, Capabilities)                                                   \
  R(KSPROPERTY_CAMERACONTROL_S) F(KSPROPERTY_CAMERACONTROL_S, Property)                        \
  F(KSPROPERTY_CAMERACONTROL_S, Value) F(KSPROPERTY_CAMERACONTROL_S, Flags)                    \
  F(KSPROPERTY_CAMERACONTROL_S, Capabilities)                                                  \
  R(KSPROPERTY_VIDEOCONTROL_CAPS_S) F(KSPROPERTY_VIDEOCONTROL_CAPS_S, Property)                \
  F(KSPROPERTY_VIDEOCONTROL_CAPS_S, StreamIndex)                                               \
  F(KSPROPERTY_VIDEOCONTROL_CAPS_S, VideoControlCaps)                                          \
  R(KSPROPERTY_VIDEOCONTROL_MODE_S) F(KSPROPERTY_VIDEOCONTROL_MODE_S, Property)                \
  F(KSPROPERTY_VIDEOCONTROL_MODE_S, StreamIndex) F(KSPROPERTY_VIDEOCONTROL_MODE_S, Mode)       \
  R(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)                                               \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, Property)                                     \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, StreamIndex)                                  \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, RangeIndex)                                   \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, Dimensions)                                   \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, CurrentActualFrameRate)                       \
  F(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, CurrentMaxAvailableFrameRate)                 \
  R(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) F(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, Property)  \
  F(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, StreamIndex)                                        \
  F(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, RangeIndex)                                         \
  F(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, Dimensions)                                         \
  R(KSDATAFORMAT) F(KSDATAFORMAT, FormatSize) F(KSDATAFORMAT, Flags) F(KSDATAFORMAT, SampleSize) \
  F(KSDATAFORMAT, Reserved) F(KSDATAFORMAT, MajorFormat) F(KSDATAFORMAT, SubFormat)            \
  F(KSDATAFORMAT, Specifier)                                                                   \
  R(KS_BITMAPINFOHEADER) F(KS_BITMAPINFOHEADER, biSize) F(KS_BITMAPINFOHEADER, biWidth)        \
  F(KS_BITMAPINFOHEADER, biHeight) F(KS_BITMAPINFOHEADER, biPlanes)                            \
  F(KS_BITMAPINFOHEADER, biBitCount) F(KS_BITMAPINFOHEADER, biCompression)                     \
  F(KS_BITMAPINFOHEADER, biSizeImage) F(KS_BITMAPINFOHEADER, biXPelsPerMeter)                  \
  F(KS_BITMAPINFOHEADER, biYPelsPerMeter) F(KS_BITMAPINFOHEADER, biClrUsed)                    \
  F(KS_BITMAPINFOHEADER, biClrImportant)                                                       \
  R(KS_VIDEOINFOHEADER) F(KS_VIDEOINFOHEADER, rcSource) F(KS_VIDEOINFOHEADER, rcTarget)        \
  F(KS_VIDEOINFOHEADER, dwBitRate) F(KS_VIDEOINFOHEADER, dwBitErrorRate)                       \
  F(KS_VIDEOINFOHEADER, AvgTimePerFrame) F(KS_VIDEOINFOHEADER, bmiHeader)                      \
  R(KS_VIDEO_STREAM_CONFIG_CAPS) F(KS_VIDEO_STREAM_CONFIG_CAPS, guid)                          \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, VideoStandard) F(KS_VIDEO_STREAM_CONFIG_CAPS, InputSize)      \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MinCroppingSize) F(KS_VIDEO_STREAM_CONFIG_CAPS, MaxCroppingSize) \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, CropGranularityX) F(KS_VIDEO_STREAM_CONFIG_CAPS, CropAlignY)  \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MinOutputSize) F(KS_VIDEO_STREAM_CONFIG_CAPS, MaxOutputSize)  \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, OutputGranularityX) F(KS_VIDEO_STREAM_CONFIG_CAPS, ShrinkTapsY) \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval)                                             \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MaxFrameInterval)                                             \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond)                                             \
  F(KS_VIDEO_STREAM_CONFIG_CAPS, MaxBitsPerSecond)                                             \
  R(KS_DATARANGE_VIDEO) F(KS_DATARANGE_VIDEO, DataRange) F(KS_DATARANGE_VIDEO, bFixedSizeSamples) \
  F(KS_DATARANGE_VIDEO, bTemporalCompression) F(KS_DATARANGE_VIDEO, StreamDescriptionFlags)    \
  F(KS_DATARANGE_VIDEO, MemoryAllocationFlags) F(KS_DATARANGE_VIDEO, ConfigCaps)               \
  F(KS_DATARANGE_VIDEO, VideoInfoHeader)                                                       \
  R(KS_DATAFORMAT_VIDEOINFOHEADER) F(KS_DATAFORMAT_VIDEOINFOHEADER, DataFormat)                \
  F(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader)                                            \
  R(KSPIN_MEDIUM) F(KSPIN_MEDIUM, Set) F(KSPIN_MEDIUM, Id) F(KSPIN_MEDIUM, Flags)              \
                                                                                               \
  R(USBD_PIPE_INFORMATION) F(USBD_PIPE_INFORMATION, MaximumPacketSize)                         \
  F(USBD_PIPE_INFORMATION, EndpointAddress) F(USBD_PIPE_INFORMATION, Interval)                 \
  F(USBD_PIPE_INFORMATION, PipeType) F(USBD_PIPE_INFORMATION, PipeHandle)                      \
  F(USBD_PIPE_INFORMATION, MaximumTransferSize) F(USBD_PIPE_INFORMATION, PipeFlags)            \
  R(USBD_INTERFACE_INFORMATION) F(USBD_INTERFACE_INFORMATION, Length)                          \
  F(USBD_INTERFACE_INFORMATION, InterfaceNumber) F(USBD_INTERFACE_INFORMATION, AlternateSetting) \
  F(USBD_INTERFACE_INFORMATION, Class) F(USBD_INTERFACE_INFORMATION, SubClass)                 \
  F(USBD_INTERFACE_INFORMATION, Protocol) F(USBD_INTERFACE_INFORMATION, Reserved)              \
  F(USBD_INTERFACE_INFORMATION, InterfaceHandle) F(USBD_INTERFACE_INFORMATION, NumberOfPipes)  \
  F(USBD_INTERFACE_INFORMATION, Pipes)                                                         \
  R(USB_DEVICE_DESCRIPTOR) F(USB_DEVICE_DESCRIPTOR, idVendor) F(USB_DEVICE_DESCRIPTOR, idProduct) \
  F(USB_DEVICE_DESCRIPTOR, bNumConfigurations)                                                 \
  R(USB_CONFIGURATION_DESCRIPTOR) F(USB_CONFIGURATION_DESCRIPTOR, wTotalLength)                \
  F(USB_CONFIGURATION_DESCRIPTOR, MaxPower)                                                    \
                                                                                               \
  R(USBCAMD_DEVICE_DATA) F(USBCAMD_DEVICE_DATA, CamInitialize)                              \
  F(USBCAMD_DEVICE_DATA, CamUnInitialize) F(USBCAMD_DEVICE_DATA, CamProcessUSBPacket)          \
  F(USBCAMD_DEVICE_DATA, CamNewVideoFrame) F(USBCAMD_DEVICE_DATA, CamProcessRawVideoFrame)     \
  F(USBCAMD_DEVICE_DATA, CamStartCapture) F(USBCAMD_DEVICE_DATA, CamStopCapture)               \
  F(USBCAMD_DEVICE_DATA, CamConfigure) F(USBCAMD_DEVICE_DATA, CamSaveState)                    \
  F(USBCAMD_DEVICE_DATA, CamRestoreState) F(USBCAMD_DEVICE_DATA, CamAllocateBandwidth)         \
  F(USBCAMD_DEVICE_DATA, CamFreeBandwidth)                                                     \
  R(USBCAMD_DEVICE_DATA2)                                                                      \
  F(USBCAMD_DEVICE_DATA2, CamInitialize) F(USBCAMD_DEVICE_DATA2, CamUnInitialize)              \
  F(USBCAMD_DEVICE_DATA2, CamProcessUSBPacketEx) F(USBCAMD_DEVICE_DATA2, CamNewVideoFrameEx)   \
  F(USBCAMD_DEVICE_DATA2, CamProcessRawVideoFrameEx) F(USBCAMD_DEVICE_DATA2, CamStartCaptureEx) \
  F(USBCAMD_DEVICE_DATA2, CamStopCaptureEx) F(USBCAMD_DEVICE_DATA2, CamConfigureEx)            \
  F(USBCAMD_DEVICE_DATA2, CamSaveState) F(USBCAMD_DEVICE_DATA2, CamRestoreState)               \
  F(USBCAMD_DEVICE_DATA2, CamAllocateBandwidthEx) F(USBCAMD_DEVICE_DATA2, CamFreeBandwidthEx)  \
  R(USBCAMD_Pipe_Config_Descriptor) F(USBCAMD_Pipe_Config_Descriptor, StreamAssociation)       \
  F(USBCAMD_Pipe_Config_Descriptor, PipeConfigFlags)                                           \
  R(USBCAMD_INTERFACE) F(USBCAMD_INTERFACE, Interface)                                         \
  F(USBCAMD_INTERFACE, USBCAMD_WaitOnDeviceEvent) F(USBCAMD_INTERFACE, USBCAMD_BulkReadWrite)  \
  F(USBCAMD_INTERFACE, USBCAMD_SetVideoFormat) F(USBCAMD_INTERFACE, USBCAMD_SetIsoPipeState)   \
  F(USBCAMD_INTERFACE, USBCAMD_CancelBulkReadWrite)

/* Each C(name) is compared as a long long with the kernel's value, whether name is a macro or an
   enumerator. Both layout_probe.c and layout_check.cpp expand this same list, so a name added here
   must exist in the kernel's headers and in the driver's platform headers alike. Example:
   C(REG_DWORD) becomes the assembly line "#->CONSTANT_REG_DWORD" plus its value in the probe, and
   static_assert(static_cast<long long>(REG_DWORD) == CONSTANT_REG_DWORD) in the check. */
#define VIDREL_LAYOUT_CONSTANTS(C)                                                            \
  C(SRB_PROPOSE_DATA_FORMAT) C(SRB_SET_DATA_FORMAT) C(SRB_GET_DATA_FORMAT)                     \
  C(SRB_GET_STREAM_INFO) C(SRB_OPEN_STREAM) C(SRB_GET_DEVICE_PROPERTY)                         \
  C(SRB_SET_DEVICE_PROPERTY) C(SRB_INITIALIZE_DEVICE) C(SRB_GET_DATA_INTERSECTION)             \
  C(SRB_INITIALIZATION_COMPLETE) C(SRB_SURPRISE_REMOVAL) C(DeviceRequestComplete)              \
  C(StreamRequestComplete) C(KSPIN_DATAFLOW_OUT) C(KSPROPERTY_TYPE_GET) C(KSPROPERTY_TYPE_SET) \
  C(KSPROPERTY_TYPE_BASICSUPPORT) C(KSPROPERTY_TYPE_DEFAULTVALUES) C(KSPROPERTY_MEMBER_RANGES) \
  C(KSPROPERTY_MEMBER_STEPPEDRANGES) C(KSPROPERTY_MEMBER_VALUES)                               \
  C(KSPROPERTY_MEMBER_FLAG_DEFAULT) C(USBCAMD_MULTIPLEX_PIPE) C(USBCAMD_DONT_CARE_PIPE)        \
  C(USBCAMD_VIDEO_STILL_STREAM) C(USBCAMD_CamControlFlag_AssociatedFormat)                     \
  C(USBCAMD_CamControlFlag_EnableDeviceEvents) C(IRP_MJ_PNP) C(IRP_MN_QUERY_INTERFACE)         \
  C(PLUGPLAY_REGKEY_DRIVER) C(KEY_ALL_ACCESS) C(KEY_READ) C(OBJ_CASE_INSENSITIVE)              \
  C(OBJ_KERNEL_HANDLE) C(REG_OPTION_NON_VOLATILE) C(REG_DWORD) C(KeyValuePartialInformation)   \
  C(KeyValueFullInformation) C(NonPagedPool) C(KernelMode) C(NotificationEvent) C(Executive)
/* clang-format on */
