#include "tests/usb/emulated_camera.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "simcam/profiles.h"
#include "simcam/raw_output.h"
#include "simcam/sensor_response.h"
#include "vidreld/usb/libusb_camera_bus.h"

namespace testing_support {

namespace {

constexpr uint8_t kStatusEndpoint = 0x81;
constexpr uint8_t kVideoEndpoint = 0x82;
constexpr size_t kQueuedFrames = 2;  // the sensor's frame store
constexpr int64_t kReapHoldBackUs = 1000;
constexpr int kIsoPackets = vidreld::usb::LibusbCameraBus::kIsoPacketsPerTransfer;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Device descriptor, then the one configuration with an interface descriptor per alternate
// setting: the status endpoint and the video endpoint with the setting's packet size.
std::vector<uint8_t> Descriptors(uint16_t vendor, uint16_t product,
                                 const std::map<uint8_t, uint16_t>& settings, bool iso) {
  std::vector<uint8_t> d = {18, 1};
  Put16(d, 0x0200);
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 64});
  Put16(d, vendor);
  Put16(d, product);
  Put16(d, 0x0100);
  d.insert(d.end(), {0, 0, 0, 1});

  std::vector<uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 250};
  for (const auto& [setting, packet] : settings) {
    config.insert(config.end(), {9, 4, 0, setting, 2, 0xFF, 0xFF, 0xFF, 0});
    config.insert(config.end(), {7, 5, kStatusEndpoint, 0x03});
    Put16(config, 64);
    config.push_back(8);
    config.insert(config.end(), {7, 5, kVideoEndpoint, static_cast<uint8_t>(iso ? 0x05 : 0x02)});
    Put16(config, packet);
    config.push_back(iso ? 1 : 0);
  }
  config[2] = static_cast<uint8_t>(config.size());
  config[3] = static_cast<uint8_t>(config.size() >> 8);
  d.insert(d.end(), config.begin(), config.end());
  return d;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof(two), "%02X", b);
    s += two;
  }
  return s;
}

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) g_error_free(error);
  return child;
}

int ErrnoOf(NTSTATUS status) {
  if (status == STATUS_DEVICE_NOT_CONNECTED) return ENODEV;
  if (status == STATUS_IO_TIMEOUT) return ETIMEDOUT;
  return EPIPE;  // the camera stalls a request it cannot serve
}

}  // namespace

struct EmulatedUsbCamera::Urb {
  UMockdevIoctlClient* owner = nullptr;  // compared only, never used
  UMockdevIoctlData* data = nullptr;     // the client's usbdevfs_urb (with its packet records)
  UMockdevIoctlData* buffer = nullptr;   // what its buffer points to
  usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
  uint8_t* bytes() const { return buffer != nullptr ? buffer->data : nullptr; }
  ~Urb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (data != nullptr) g_object_unref(data);
  }
};

EmulatedUsbCamera::EmulatedUsbCamera(Options options)
    : options_(options), camera_(options.clock != nullptr ? options.clock : &steady_) {
  const char* preload = getenv("LD_PRELOAD");
  if (preload == nullptr || strstr(preload, "umockdev-preload") == nullptr)
    throw std::runtime_error(
        "the emulated USB camera needs umockdev's preload library "
        "(run the test under umockdev-wrapper)");
  simcam::ApplyProfile(camera_, options_.model);
  const simcam::OutputProfile* output = simcam::Output(options_.model);
  if (output != nullptr)
    for (const simcam::CameraMode& m : output->modes)
      maxFrame_ = std::max(maxFrame_, simcam::RequestedLength(options_.model, m));
  if (maxFrame_ == 0) maxFrame_ = 1 << 20;
  const simcam::ModelProfile& profile = simcam::Profile(options_.model);
  const simcam::BusDevice* sensor =
      profile.devices.empty() ? nullptr : camera_.device(profile.devices.front().address);
  // The camera's own output, at the length its registers call for; the generator runs with
  // the camera's lock held, so the registers hold still.
  simcam::FrameGenerator inner = simcam::WithSensorResponse(
      camera_, options_.model, simcam::MakeRawOutput(camera_, options_.model));
  const int model = options_.model;
  camera_.setFrameGenerator(
      [inner, output, sensor, model](uint8_t* buffer, uint32_t length, uint64_t frame) -> uint32_t {
        uint32_t n = 0;
        if (output != nullptr && sensor != nullptr) {
          if (auto mode = simcam::ModeFromRegisters(*output, *sensor))
            n = simcam::RequestedLength(model, *mode);
        }
        if (n == 0 && output != nullptr) n = simcam::RequestedLength(model, output->modes.front());
        n = std::min(n, length);
        if (inner) return inner(buffer, n, frame);
        for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(i + frame);
        return n;
      });
  videoPacket_ = camera_.packetSizes().begin()->second;

  testbed_ = umockdev_testbed_new();
  address_ = 2;
  addDevice();
  sensor_ = std::thread([this] { sense(); });
  service_ = std::thread([this] { service(); });
}

EmulatedUsbCamera::~EmulatedUsbCamera() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  camera_.unplug();
  sensor_.join();
  service_.join();
  {
    std::lock_guard lock(mutex_);
    vanishLocked();
    for (Parked& p : parked_) {
      umockdev_ioctl_client_complete(p.client, -1, ENODEV);
      g_object_unref(p.slot);
      g_object_unref(p.client);
    }
    parked_.clear();
    done_.clear();
  }
  removeDevice();
  g_object_unref(testbed_);
}

void EmulatedUsbCamera::addDevice() {
  char node[40];
  snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", bus(), address_);
  node_ = node;
  sysPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  const std::vector<uint8_t> descriptors =
      Descriptors(vendor(), product(), camera_.packetSizes(), options_.isochronous);
  char ids[16];
  snprintf(ids, sizeof(ids), "%04x", vendor());
  std::string record = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n";
  record += "N: " + node_.substr(5) + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node_ + "\n";
  record += "E: BUSNUM=" + node_.substr(13, 3) + "\nE: DEVNUM=" + node_.substr(17, 3) + "\n";
  record += "A: busnum=" + std::to_string(bus()) + "\nA: devnum=" + std::to_string(address_) + "\n";
  record += "A: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n";
  record += std::string("A: idVendor=") + ids + "\n";
  snprintf(ids, sizeof(ids), "%04x", product());
  record += std::string("A: idProduct=") + ids + "\n";
  record += "A: dev=189:" + std::to_string(address_ - 1) + "\n";
  record += "H: descriptors=" + Hex(descriptors) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    std::string what = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("umockdev refuses the device record: " + what);
  }
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(
      handler, "handle-ioctl",
      G_CALLBACK(+[](UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<gboolean>(static_cast<EmulatedUsbCamera*>(self)->handle(base, client));
      }),
      this);
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    gone_ = false;
    vanishAt_ = 0;
  }
  if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler, &error)) {
    std::string what = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("umockdev cannot attach the ioctl handler: " + what);
  }
}

void EmulatedUsbCamera::removeDevice() {
  UMockdevIoctlBase* handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
    handler_ = nullptr;
  }
  if (handler == nullptr) return;
  umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
  if (error != nullptr) g_error_free(error);
  umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
  g_object_unref(handler);
}

void EmulatedUsbCamera::plug() {
  {
    std::lock_guard lock(mutex_);
    if (handler_ != nullptr) return;
  }
  ++address_;
  camera_.plug();
  addDevice();
  umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "add");
}

void EmulatedUsbCamera::unplug() {
  {
    std::lock_guard lock(mutex_);
    vanishLocked();
  }
  camera_.unplug();
  removeDevice();
}

void EmulatedUsbCamera::vanishAfterRequests(uint64_t n) {
  std::lock_guard lock(mutex_);
  vanishAt_ = n;
}

// The node fails every request from now on; what was in flight ends as on a disconnect.
void EmulatedUsbCamera::vanishLocked() {
  gone_ = true;
  for (auto& urb : pending_) {
    urb->urb()->status = -ESHUTDOWN;
    urb->urb()->actual_length = 0;
    done_.push_back(std::move(urb));
  }
  pending_.clear();
  wake_.notify_all();
}

void EmulatedUsbCamera::addVideoFault(uint64_t frame, VideoFault fault) {
  std::lock_guard lock(mutex_);
  faults_.emplace(frame, fault);
}

uint64_t EmulatedUsbCamera::framesSent() const {
  std::lock_guard lock(mutex_);
  return framesSent_;
}

// ---- The device node ------------------------------------------------------------------------

bool EmulatedUsbCamera::handle(UMockdevIoctlBase* handler, UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard lock(mutex_);
  // A vanished device (or the node of one plugged in before) still hands back the transfers
  // it ended, to the client that sent them.
  if (gone_ || handler != handler_) {
    bool delivered = false;
    if (request == USBDEVFS_REAPURBNDELAY) {
      UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
      delivered = slot != nullptr && deliver(client, slot);
      if (slot != nullptr) g_object_unref(slot);
    }
    if (!delivered) umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
      // Bulk transfers come as one URB each (no continuation URBs to stop after a short
      // packet, which this node does not emulate).
      const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      memcpy(caps->data, &value, sizeof(value));
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(caps);
      return true;
    }
    case USBDEVFS_GETDRIVER: {
      if (options_.kernelDriver.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver holds it
        return true;
      }
      UMockdevIoctlData* get = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
      auto* d = reinterpret_cast<usbdevfs_getdriver*>(get->data);
      snprintf(d->driver, sizeof(d->driver), "%s", options_.kernelDriver.c_str());
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(get);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
      umockdev_ioctl_client_complete(client, options_.claimedElsewhere ? -1 : 0,
                                     options_.claimedElsewhere ? EBUSY : 0);
      return true;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData* set = Resolve(arg, 0, sizeof(usbdevfs_setinterface));
      const auto* s = reinterpret_cast<const usbdevfs_setinterface*>(set->data);
      uint16_t packet = 0;
      const NTSTATUS status =
          camera_.selectAlternateSetting(static_cast<uint8_t>(s->altsetting), &packet);
      g_object_unref(set);
      if (!NT_SUCCESS(status)) {
        // A setting the camera refuses is one whose bandwidth the bus cannot give.
        umockdev_ioctl_client_complete(client, -1,
                                       status == STATUS_DEVICE_NOT_CONNECTED ? ENODEV : ENOSPC);
        return true;
      }
      // The endpoint starts afresh: a frame half sent is gone.
      videoPacket_ = packet;
      frames_.clear();
      sending_.clear();
      sent_ = 0;
      zeroPacketDue_ = failNext_ = false;
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_SUBMITURB:
      submit(client);
      return true;
    case USBDEVFS_DISCARDURB: {
      const auto address = *reinterpret_cast<const unsigned long*>(arg->data);
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& u) {
        return u->owner == client && u->data->client_addr == address;
      });
      if (it == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
      }
      (*it)->urb()->status = -ENOENT;
      (*it)->urb()->actual_length = 0;
      done_.push_back(std::move(*it));
      pending_.erase(it);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_REAPURBNDELAY: {
      UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
      if (slot == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
      }
      pump();
      if (deliver(client, slot)) {
        g_object_unref(slot);
        return true;
      }
      if (!emptyReap_) {
        emptyReap_ = true;
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        g_object_unref(slot);
        return true;
      }
      // libusb polls the node without pause; a reap that again finds nothing is held back a
      // little, or until a URB finishes.
      parked_.push_back({static_cast<UMockdevIoctlClient*>(g_object_ref(client)), slot, NowUs()});
      wake_.notify_all();
      return true;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
}

void EmulatedUsbCamera::submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  auto urb = std::make_unique<Urb>();
  // An isochronous URB carries its packet records behind it, and they must be copied with it
  // at full size; umockdev resolves a pointer once, so the record is read at the size of the
  // URBs the camera bus sends (its packet count) and anything else is refused. Any other URB is
  // read at its own size only: umockdev writes a record back whole when it completes, and bytes
  // read past a control URB would overwrite whatever the client's other threads stored there
  // meanwhile. An isochronous camera's client is this process (see Options), so the URB's type
  // is looked at in place first.
  const size_t isoRecord =
      sizeof(usbdevfs_urb) + size_t(kIsoPackets) * sizeof(usbdevfs_iso_packet_desc);
  bool iso = false;
  if (options_.isochronous && arg->data_len >= static_cast<gint>(sizeof(void*))) {
    const usbdevfs_urb* inPlace = nullptr;
    memcpy(&inPlace, arg->data, sizeof(inPlace));
    iso = inPlace != nullptr && inPlace->type == USBDEVFS_URB_TYPE_ISO;
  }
  urb->data = Resolve(arg, 0, iso ? isoRecord : sizeof(usbdevfs_urb));
  if (urb->data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  if (urb->urb()->type == USBDEVFS_URB_TYPE_ISO &&
      (!options_.isochronous || urb->urb()->number_of_packets != kIsoPackets)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  urb->owner = client;
  usbdevfs_urb* u = urb->urb();
  if (u->buffer_length > 0) {
    urb->buffer = Resolve(urb->data, offsetof(usbdevfs_urb, buffer), size_t(u->buffer_length));
    if (urb->buffer == nullptr) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    if (u->buffer_length < 8) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    const uint8_t* setup = urb->bytes();
    if (vanishAt_ != 0 && camera_.requestCount() + 1 >= vanishAt_) {
      vanishLocked();
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t wanted = uint16_t(setup[6] | setup[7] << 8);
    const bool in = (type & 0x80) != 0;
    uint32_t length = in ? wanted : 0;
    const NTSTATUS status =
        camera_.controlRequest(type, request, value, index, urb->bytes() + 8, &length);
    u->status = NT_SUCCESS(status) ? 0 : -ErrnoOf(status);
    u->actual_length = NT_SUCCESS(status) ? static_cast<int>(in ? length : wanted) : 0;
    umockdev_ioctl_client_complete(client, 0, 0);
    done_.push_back(std::move(urb));
    wake_.notify_all();  // a reap may be waiting
    return;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
  pending_.push_back(std::move(urb));
  wake_.notify_all();
}

// Hands the next finished URB of `client` to its reap, whose result pointer is `slot`. Lock
// held. Only local memory is touched here: `slot` was resolved on umockdev's thread, which alone
// talks to the client.
bool EmulatedUsbCamera::deliver(UMockdevIoctlClient* client, UMockdevIoctlData* slot) {
  auto it =
      std::find_if(done_.begin(), done_.end(), [&](const auto& u) { return u->owner == client; });
  if (it == done_.end()) return false;
  std::unique_ptr<Urb> urb = std::move(*it);
  done_.erase(it);
  emptyReap_ = false;
  umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
  umockdev_ioctl_client_complete(client, 0, 0);
  return true;
}

// Fills the video URBs in flight from the frames the sensor rendered. Lock held.
void EmulatedUsbCamera::pump() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->urb()->endpoint != kVideoEndpoint) {
      ++it;
      continue;
    }
    if (!fillVideo(**it)) break;
    done_.push_back(std::move(*it));
    it = pending_.erase(it);
  }
}

bool EmulatedUsbCamera::nextFrame() {
  if (sent_ < sending_.size()) return true;
  if (frames_.empty()) return false;
  sending_ = std::move(frames_.front());
  frames_.pop_front();
  sent_ = 0;
  const uint64_t number = framesSent_++;
  auto [first, last] = faults_.equal_range(number);
  for (auto f = first; f != last; ++f) {
    switch (f->second) {
      case VideoFault::kCutShort:
        sending_.resize(sending_.size() / 2 + 1);
        break;
      case VideoFault::kLostPacket:
        if (sending_.size() > 2u * videoPacket_)
          sending_.erase(sending_.begin() + videoPacket_, sending_.begin() + 2 * videoPacket_);
        break;
      case VideoFault::kFailed:
        failNext_ = true;
        break;
    }
  }
  wake_.notify_all();  // room in the frame store
  return !sending_.empty();
}

// Packs the frame on the wire into one URB. Lock held; true when the URB is finished.
bool EmulatedUsbCamera::fillVideo(Urb& urb) {
  usbdevfs_urb* u = urb.urb();
  const uint32_t packet = videoPacket_ > 0 ? videoPacket_ : 512;
  // One packet's worth of the frame into `out` (at most `room` bytes); the bytes written.
  auto take = [&](uint8_t* out, uint32_t room, bool* failed) -> uint32_t {
    const auto n = static_cast<uint32_t>(std::min<size_t>(room, sending_.size() - sent_));
    *failed = failNext_;
    failNext_ = false;
    if (!*failed && out != nullptr) memcpy(out, sending_.data() + sent_, n);
    sent_ += n;
    if (sent_ == sending_.size()) {
      // A frame that fills its last packet is closed by a zero-length one.
      zeroPacketDue_ = n % packet == 0 && n == room;
      sending_.clear();
      sent_ = 0;
    }
    return *failed ? 0 : n;
  };
  if (u->type == USBDEVFS_URB_TYPE_ISO) {
    if (!zeroPacketDue_ && !nextFrame()) return false;
    size_t offset = 0;
    int total = 0;
    for (int i = 0; i < u->number_of_packets; ++i) {
      usbdevfs_iso_packet_desc& p = u->iso_frame_desc[i];
      p.actual_length = 0;
      p.status = 0;
      if (zeroPacketDue_) {
        zeroPacketDue_ = false;
      } else if (nextFrame()) {
        bool failed = false;
        p.actual_length = take(urb.bytes() + offset, std::min(p.length, packet), &failed);
        if (failed) p.status = static_cast<unsigned>(-EPROTO);
      }
      total += static_cast<int>(p.actual_length);
      offset += p.length;
    }
    u->actual_length = total;
    u->status = 0;
    return true;
  }
  u->status = 0;
  u->actual_length = 0;
  if (zeroPacketDue_) {
    zeroPacketDue_ = false;
    return true;
  }
  if (!nextFrame()) return false;
  bool failed = false;
  u->actual_length =
      static_cast<int>(take(urb.bytes(), static_cast<uint32_t>(u->buffer_length), &failed));
  if (failed) u->status = -EPROTO;
  return true;
}

// ---- Threads --------------------------------------------------------------------------------

void EmulatedUsbCamera::sense() {
  std::vector<uint8_t> frame(maxFrame_);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || frames_.size() < kQueuedFrames; });
      if (stop_) return;
    }
    uint32_t received = 0;
    const NTSTATUS status = camera_.readRawFrame(frame.data(), maxFrame_, &received);
    if (!NT_SUCCESS(status) || received == 0) {
      // Not streaming: a camera on a virtual clock does not wait by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::lock_guard lock(mutex_);
    frames_.emplace_back(frame.begin(), frame.begin() + received);
    wake_.notify_all();
  }
}

void EmulatedUsbCamera::service() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    pump();
    const int64_t now = NowUs();
    while (!parked_.empty()) {
      Parked& p = parked_.front();
      if (deliver(p.client, p.slot)) {
      } else if (gone_) {
        umockdev_ioctl_client_complete(p.client, -1, ENODEV);
      } else if (now - p.since >= kReapHoldBackUs) {
        umockdev_ioctl_client_complete(p.client, -1, EAGAIN);
      } else {
        break;
      }
      g_object_unref(p.slot);
      g_object_unref(p.client);
      parked_.pop_front();
    }
    wake_.wait_for(lock, std::chrono::microseconds(parked_.empty() ? 20000 : kReapHoldBackUs / 2));
  }
}

}  // namespace testing_support
