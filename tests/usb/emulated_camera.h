// An emulated USB camera for tests: a umockdev testbed holding one USB device whose
// descriptors are made from a simulated camera's alternate settings and packet sizes, and an
// ioctl handler on its device node that answers libusb's usbdevfs requests from that camera.
//
// Vendor control requests reach the simulated camera (a request it fails comes back stalled;
// one it cannot reach because it was unplugged, as a vanished device). The video endpoint
// sends the camera's raw frames, each as full packets closed by a short or zero-length one;
// the sensor renders them on a thread of its own and hands them over through a small queue,
// since umockdev's single worker thread that runs the handler must never wait. The sensor
// knows its mode from its registers, as the real one does.
//
// The program must run with umockdev's preload library (umockdev-wrapper); child processes
// started while the testbed lives see the same device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform/usermode/clock.h"
#include "simcam/simcam.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace testing_support {

// Made-up ids: no real device carries them.
constexpr uint16_t kEmulatedVendor = 0x5150;
constexpr uint16_t kEmulatedProduct = 0xca00;

class EmulatedUsbCamera {
 public:
  struct Options {
    int model = 27;
    // The video endpoint's kind. An isochronous camera serves clients in this process only
    // (its URBs are looked at in place before umockdev copies them).
    bool isochronous = false;
    uint16_t product = kEmulatedProduct;
    usermode::Clock* clock = nullptr;  // the sensor's clock; null: a steady clock
    std::string kernelDriver;          // a kernel driver that holds the interface
    bool claimedElsewhere = false;     // another program has claimed the interface
  };

  // What can go wrong on the video endpoint, for one frame (counted from 0 as they are sent).
  enum class VideoFault {
    kCutShort,    // a short packet halfway: the frame ends early
    kLostPacket,  // one packet's bytes never arrive
    kFailed,      // the transfer (isochronous: the packet) carrying its start fails
  };

  explicit EmulatedUsbCamera(Options options);
  ~EmulatedUsbCamera();
  EmulatedUsbCamera(const EmulatedUsbCamera&) = delete;
  EmulatedUsbCamera& operator=(const EmulatedUsbCamera&) = delete;

  simcam::SimCamera& camera() { return camera_; }
  uint8_t bus() const { return 1; }
  uint8_t address() const { return address_; }
  uint16_t vendor() const { return kEmulatedVendor; }
  uint16_t product() const { return options_.product; }

  // Plugging in again gives the device the next address, as the bus does.
  void plug();
  // The device leaves: its node fails every request from now on, transfers in flight end as
  // on a disconnect, and a remove uevent follows.
  void unplug();
  // The node vanishes at control request number `n` (counted over the camera's life): that
  // request and everything after it fail as on a disconnect. unplug() then sends the uevent.
  void vanishAfterRequests(uint64_t n);

  void addVideoFault(uint64_t frame, VideoFault fault);
  uint64_t framesSent() const;

 private:
  struct Urb;
  struct Parked {
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* slot = nullptr;  // where the URB's address goes
    int64_t since = 0;                  // steady time, microseconds
  };

  void addDevice();
  void removeDevice();
  void vanishLocked();
  bool handle(UMockdevIoctlBase* handler, UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client);
  void pump();
  bool nextFrame();
  bool fillVideo(Urb& urb);  // with the lock held; true when the URB is complete
  bool deliver(UMockdevIoctlClient* client, UMockdevIoctlData* slot);
  void sense();    // the sensor thread
  void service();  // completes video URBs and held-back reaps

  Options options_;
  usermode::SteadyClock steady_;
  simcam::SimCamera camera_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string sysPath_;
  std::string node_;
  uint8_t address_ = 1;
  uint16_t videoPacket_ = 512;
  uint32_t maxFrame_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool gone_ = false;  // the node fails every request
  uint64_t vanishAt_ = 0;
  std::deque<std::unique_ptr<Urb>> pending_;  // video URBs waiting for data
  std::deque<std::unique_ptr<Urb>> done_;     // finished, waiting to be reaped
  std::deque<Parked> parked_;                 // reaps held back while nothing is finished
  std::deque<std::vector<uint8_t>> frames_;   // rendered, not yet sent
  std::vector<uint8_t> sending_;              // the frame on the wire
  size_t sent_ = 0;
  bool zeroPacketDue_ = false;
  bool emptyReap_ = false;  // the last reap found nothing
  bool failNext_ = false;
  uint64_t framesSent_ = 0;
  std::multimap<uint64_t, VideoFault> faults_;
  std::thread sensor_;
  std::thread service_;
};

}  // namespace testing_support
