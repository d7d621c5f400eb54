// One camera as the user-mode platform serves it: the Stream Class device object that a client
// drives with requests shaped like kernel streaming's user interface, and the camera-class
// library instance that owns the driver's context, calls its callbacks and assembles raw
// frames from the CameraBus.
//
// Requests and callbacks of one device are serialised. A frame read waits for the camera
// without holding the device, so property requests go on while frames stream; when the frame
// path needs the device it goes ahead of the requests waiting for it, so that a stream of
// requests from one client never starves another client's frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/usbcamd.h"
#include "driver/platform/usermode/camera_bus.h"
#include "driver/platform/usermode/clock.h"
#include "driver/platform/usermode/objects.h"
#include "driver/platform/usermode/registry_store.h"

namespace usermode {

struct DeviceOptions {
  uint32_t osMajorVersion = 10;
  std::string registryPath;          // file of the device's registry key; empty: in memory
  bool offerDirectInterface = true;  // answer the direct-call interface query
  uint32_t maxDroppedFrames = 300;   // refused frames in a row before a read gives up
};

struct FrameInfo {
  uint32_t bytesUsed = 0;
  uint64_t frameNumber = 0;  // raw frames seen since the stream started running
  int64_t timestamp = 0;     // clock time of the frame start, 100-ns units
  uint32_t dropped = 0;      // frames refused before this one
};

// The device's lock: one holder at a time, and a frame waiting for it goes first. A plain
// mutex lets a thread that unlocks and locks again at once (a worker serving request after
// request) take it over and over while the frame path waits.
//
// Some requests hold the device for several frame intervals (model 14 programs the camera with
// settle waits at every control set). Back to back they would leave the frame path a moment
// between two of them only, and a frame whose read ends inside a request waits for its end: the
// stream falls to the rate of the requests. So while frames stream, a request that held the
// device long lets the next request wait until frames have begun their reads for as long as it
// held the device (one more than the whole frame intervals it took, at least one), for at most
// kLongHoldYield. The next request then overlaps a read rather than a frame's whole turn.
//
// Readers (requests that only read what the driver keeps: property gets, basic support, the
// stream information) go ahead of waiting requests (kReaderPasses of them in a row at most), and
// may also use the device while its holder waits for the camera to settle (lend()): a get then
// answers within the few milliseconds between two of the holder's waits instead of after its
// whole request. The holder is asleep
// meanwhile, so the two never run at once. A reader on such a loan that needs the camera itself
// (a bus request, a wait of its own) parks (parkReader()): the holder finishes its request first
// and the reader then goes on alone, so the camera sees every request whole, in an order one
// after the other could have given. The frame path is not lent the device: a frame processed in
// the middle of a control change may be one the driver means to drop.
class DeviceLock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLongHold = std::chrono::milliseconds(8);
  static constexpr auto kLongHoldYield = std::chrono::milliseconds(100);
  // Frames count as streaming while the frame path took the device this recently.
  static constexpr auto kStreaming = std::chrono::milliseconds(250);
  // Readers that may go ahead of a request that could take the device: a client that sends
  // gets as fast as they are answered does not hold up the sets of the others.
  static constexpr int kReaderPasses = 4;

  void lock();  // a request or a callback
  // The frame path, ahead of the requests waiting; `startsRead`: the turn before a frame's read.
  void lockForFrame(bool startsRead);
  void unlock();
  // The frame interval of the stream that runs (100-ns units; 0: none given, measure it).
  void setFrameInterval(int64_t units100ns);

  // A reader: ahead of waiting requests, behind waiting frames, and on loan while the holder
  // waits for the camera.
  void lockForRead();
  void unlockRead();
  // Called by the holder around a wait for the camera.
  void lend();
  void reclaim();
  // Called by a reader before it uses the camera: returns once the device is the reader's alone
  // (at once unless it came in on a loan).
  void parkReader();

  // For tests: the requests and the readers waiting for the device.
  int requestsWaiting();
  int readersWaiting();

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
  bool heldByFrame_ = false;
  int framesWaiting_ = 0;
  bool reading_ = false;
  int readersWaiting_ = 0;
  int requestsWaiting_ = 0;
  int readerPasses_ = 0;       // readers that went ahead of a waiting request since one went
  bool lent_ = false;          // the holder waits for the camera; a reader may come in
  bool readerOnLoan_ = false;  // the reader in came in on a loan and has not parked
  bool readerParked_ = false;  // ... and now waits for the holder's end
  Clock::time_point heldSince_{};
  Clock::time_point lastFrameTurn_{};
  Clock::time_point lastFrameStart_{};
  Clock::duration frameInterval_{};  // between the last two frame reads begun
  Clock::duration streamInterval_{};  // the running stream's, from its format
  int owedFrames_ = 0;  // frame reads to begin before the next request, after a long one
  Clock::time_point owedSince_{};
};

class CameraDevice {
 public:
  CameraDevice(DRIVER_OBJECT* driver, CameraBus* bus, Clock* clock, DeviceOptions options = {});
  ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Device life: initialization (the library configures the interface and initializes the
  // driver), stream information and the direct-call interface; teardown; power; removal.
  NTSTATUS start();
  NTSTATUS stop();
  NTSTATUS setPowerState(DEVICE_POWER_STATE state);
  NTSTATUS surpriseRemoval();
  bool removed() const { return removed_.load(); }

  // What the driver reported at start.
  uint32_t streamCount() const;
  // Each format of the pin's list, FormatSize bytes each.
  std::vector<std::vector<uint8_t>> dataRanges(uint32_t stream) const;
  const KSPROPERTY_SET* propertySets(uint32_t* count) const;

  // A property request: `request` starts with the KSPROPERTY header (get, set or basic
  // support), `data` is the value buffer (the record for sets).
  NTSTATUS property(const void* request, uint32_t requestLength, void* data, uint32_t dataLength,
                    uint32_t* bytesReturned);
  NTSTATUS dataIntersection(uint32_t stream, const void* range, uint32_t rangeLength, void* format,
                            uint32_t formatLength, uint32_t* bytesReturned);
  NTSTATUS openStream(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS closeStream(uint32_t stream);
  NTSTATUS proposeFormat(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS setFormat(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS setState(uint32_t stream, KSSTATE state);
  KSSTATE state(uint32_t stream) const;
  // The picture size of the stream's adopted video format (its biSizeImage); 0 when the stream
  // is closed or its format carries no video-info header.
  uint32_t imageSize(uint32_t stream) const;
  // Reads the next delivered frame into `buffer` (the client's frame buffer).
  NTSTATUS readFrame(uint32_t stream, void* buffer, uint32_t length, FrameInfo* info);

  // Inspection for tests and the host.
  void* context() { return context_; }
  uint32_t rawFrameLength() const { return rawFrameLength_; }
  uint32_t duplicateCompletions() const { return duplicateCompletions_; }
  uint32_t uncompletedRequests() const { return uncompletedRequests_; }
  Clock& clock() { return *clock_; }
  RegistryStore& registry() { return registry_; }
  uint32_t osMajorVersion() const { return options_.osMajorVersion; }

  // Holds the device and makes it this thread's current device for the scope, as while one of
  // its requests is served: kernel services then use the device's clock and options. Tests use
  // it to call driver operations directly.
  class Scope;

  // ---- Entry points of the platform functions (USBCAMD_*, kernel services, Stream Class).
  static CameraDevice* fromContext(const void* context);
  static CameraDevice* current();  // the device whose request this thread is serving
  void* receivePacket(PHW_STREAM_REQUEST_BLOCK srb, const USBCAMD_DEVICE_DATA* data,
                      bool complete);
  void initializeNewInterface(const USBCAMD_DEVICE_DATA2* data) { data2_ = data; }
  NTSTATUS vendorCommand(uint8_t request, uint16_t value, uint16_t index, void* buffer,
                         ULONG* length, bool read);
  NTSTATUS selectAlternateInterface(USBD_INTERFACE_INFORMATION* iface);
  NTSTATUS callDriver(PIRP irp);
  // The driver waits `duration` (100-ns units) on this thread's request: a request lends the
  // device to readers meanwhile.
  void delay(int64_t duration);
  NTSTATUS setVideoFormat(PHW_STREAM_REQUEST_BLOCK srb);
  void noteCompletion(PHW_STREAM_REQUEST_BLOCK srb);

 private:
  struct Stream {
    bool open = false;
    KSSTATE state = KSSTATE_STOP;
    HW_STREAM_OBJECT object{};
    PHW_RECEIVE_STREAM_CONTROL_SRB driverControl = nullptr;
    std::vector<uint64_t> format;  // the adopted data format, 8-byte aligned
    uint64_t frameNumber = 0;
  };

  NTSTATUS sendDeviceRequest(SRB_COMMAND command, void* data, PHW_STREAM_OBJECT stream = nullptr,
                             uint32_t* bytes = nullptr);
  NTSTATUS sendStreamRequest(Stream& s, SRB_COMMAND command, void* data);
  NTSTATUS startDevice();
  void libraryStreamControl(PHW_STREAM_REQUEST_BLOCK srb);
  NTSTATUS transition(uint32_t stream, KSSTATE target);
  NTSTATUS stepState(uint32_t stream, int level, bool up);
  NTSTATUS basicSupport(const KSPROPERTY_ITEM& item, void* data, uint32_t length,
                        uint32_t* bytesReturned);
  NTSTATUS checkStream(uint32_t stream) const;
  // The video-info header of the stream's adopted format; null when it has none.
  const KS_VIDEOINFOHEADER* videoInfo(uint32_t stream) const;
  NTSTATUS closeStreamLocked(uint32_t stream);
  void stopStreamsLocked();
  // Before this thread's turn uses the camera (a bus request): a reader on a loan parks.
  void useCamera();
  class ReadScope;

  DRIVER_OBJECT* driver_;
  CameraBus* bus_;
  Clock* clock_;
  DeviceOptions options_;
  RegistryStore registry_;

  DEVICE_OBJECT classDevice_{this, kClassDevice};
  DEVICE_OBJECT physicalDevice_{this, kPhysicalDevice};
  DEVICE_OBJECT busDevice_{this, kBusDevice};

  void* contextBlock_ = nullptr;
  void* context_ = nullptr;
  const USBCAMD_DEVICE_DATA* data1_ = nullptr;
  const USBCAMD_DEVICE_DATA2* data2_ = nullptr;

  bool started_ = false;
  std::atomic<bool> removed_{false};
  std::atomic<bool> stopFrames_{false};
  std::vector<uint64_t> streamInfo_;  // the HW_STREAM_DESCRIPTOR the driver filled
  Stream streams_[2];
  uint32_t rawFrameLength_ = 0;
  std::vector<uint8_t> rawFrame_;
  uint8_t frameContext_[8] = {};

  uint32_t duplicateCompletions_ = 0;
  uint32_t uncompletedRequests_ = 0;

  mutable DeviceLock mutex_;   // serialises requests and callbacks
  std::mutex frameMutex_;      // one frame read at a time; taken before mutex_
};

class CameraDevice::Scope {
 public:
  // The frame path's turns go ahead of waiting requests: the one before a frame's read and
  // the one that processes it.
  // A reader's turn (kRead) only reads what the driver keeps; see DeviceLock.
  enum class Turn { kRequest, kFrameStart, kFrameEnd, kRead };
  explicit Scope(CameraDevice* device, Turn turn = Turn::kRequest);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  CameraDevice* device_;
  CameraDevice* previous_;
  Turn turn_;
  Turn previousTurn_;
};

}  // namespace usermode
