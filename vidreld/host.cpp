#include "vidreld/host.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "ks/protocol.h"
#include "vidreld/usb/libusb_camera_bus.h"

namespace vidreld {

using ks::Msg;

ks::UniqueFd Listen(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    *error = "socket path '" + path + "' is too long";
    return {};
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = "'" + path + "' exists and is not a socket";
      return {};
    }
    if (ks::Connect(path)) {
      *error = "'" + path + "' is served by another process";
      return {};
    }
    unlink(path.c_str());
  }
  ks::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = std::string("socket: ") + strerror(errno);
    return {};
  }
  // The socket is made 0600 from the start, not after a window.
  const mode_t old = umask(0177);
  const int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 16) != 0) {
    *error = "cannot listen on '" + path + "': " + strerror(errno);
    return {};
  }
  return fd;
}

Host::Host(HostConfig config) : config_(std::move(config)) {
  for (const CameraConfig& c : config_.cameras) slots_.push_back({c, nullptr, {}});
}

Host::~Host() { monitor_.reset(); }

std::string Host::start() {
  if (std::string e = ks::PreparePrivateDir(config_.runtimeDir, false); !e.empty()) return e;
  if (std::string e = ks::PreparePrivateDir(config_.stateDir, true); !e.empty()) return e;
  std::string error;
  control_ = Listen(config_.runtimeDir + "/" + ks::kControlSocket, &error);
  if (!control_) return error;
  for (Slot& slot : slots_) {
    if (slot.config.source != CameraConfig::Source::kSimulated) continue;
    if (!NT_SUCCESS(attach(slot, &error))) return error;
  }
  if (std::string e = startUsb(); !e.empty()) return e;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  signals_ = ks::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
  wake_ = ks::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signals_ || !wake_) return std::string("signalfd/eventfd: ") + strerror(errno);
  return {};
}

NTSTATUS Host::attach(Slot& slot, std::string* error) {
  const std::string registry = config_.stateDir + "/" + slot.config.deviceId + ".reg";
  return serve(slot, std::make_shared<Attachment>(slot.config, registry), error);
}

NTSTATUS Host::serve(Slot& slot, std::shared_ptr<Attachment> attachment, std::string* error) {
  const std::string registry = config_.stateDir + "/" + slot.config.deviceId + ".reg";
  // A damaged key file costs only the values it lost (they start from their defaults); say so,
  // since nothing else will.
  if (const std::string& problem = attachment->device.registry().loadProblem(); !problem.empty())
    fprintf(stderr, "vidreld: camera %s: key file %s: %s; its missing values start from defaults\n",
            slot.config.deviceId.c_str(), registry.c_str(), problem.c_str());
  const NTSTATUS status = attachment->start();
  if (!NT_SUCCESS(status)) {
    *error = "camera " + slot.config.deviceId + ": device start failed: " + ks::StatusName(status);
    return status;
  }
  slot.listener = Listen(ks::CameraSocketPath(config_.runtimeDir, slot.config.deviceId), error);
  if (!slot.listener) return STATUS_UNSUCCESSFUL;
  slot.attachment = std::move(attachment);
  return STATUS_SUCCESS;
}

// ---- USB cameras ----------------------------------------------------------------------------

std::string Host::startUsb() {
  std::vector<usb::UsbId> ids;
  for (const Slot& slot : slots_)
    if (slot.config.source == CameraConfig::Source::kUsb)
      ids.push_back({slot.config.usbVendor, slot.config.usbProduct});
  if (ids.empty()) return {};
  std::string error;
  usb_ = usb::UsbContext::create(&error);
  if (!usb_) return error;
  monitor_ = std::make_shared<usb::UsbMonitor>(
      usb_, ids,
      [this](libusb_device* device, const usb::UsbLocation& where, const usb::UsbId& id) {
        usbArrived(device, where, id);
      },
      [this](const usb::UsbLocation& where) { usbLeft(where); });
  monitor_->start();
  std::lock_guard lock(mutex_);
  for (const Slot& slot : slots_)
    if (slot.config.source == CameraConfig::Source::kUsb && !slot.attachment)
      fprintf(stderr, "vidreld: camera %s: no USB camera %s yet; attached when it appears\n",
              slot.config.deviceId.c_str(),
              usb::FormatUsbId({slot.config.usbVendor, slot.config.usbProduct}).c_str());
  return {};
}

void Host::usbArrived(libusb_device* device, const usb::UsbLocation& where, const usb::UsbId& id) {
  if (stopping_) return;
  std::lock_guard lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.config.source != CameraConfig::Source::kUsb || slot.attachment ||
        slot.config.usbVendor != id.vendor || slot.config.usbProduct != id.product)
      continue;
    NTSTATUS status = STATUS_SUCCESS;
    std::string error;
    auto bus = usb::LibusbCameraBus::open(usb_, device, &status, &error);
    if (!bus) {
      fprintf(stderr, "vidreld: camera %s: %s\n", slot.config.deviceId.c_str(), error.c_str());
      return;
    }
    usb::LibusbCameraBus* raw = bus.get();
    // A transfer that finds the camera gone tells the monitor, which removes it as a hotplug
    // notice would.
    raw->onRemoved([monitor = std::weak_ptr<usb::UsbMonitor>(monitor_), where] {
      if (auto m = monitor.lock()) m->departed(where);
    });
    const std::string registry = config_.stateDir + "/" + slot.config.deviceId + ".reg";
    auto attachment = std::make_shared<Attachment>(slot.config, registry, std::move(bus),
                                                   usb::FormatLocation(where),
                                                   [raw] { raw->markRemoved(); });
    if (!NT_SUCCESS(serve(slot, std::move(attachment), &error))) {
      fprintf(stderr, "vidreld: %s (%s)\n", error.c_str(), usb::FormatLocation(where).c_str());
      return;
    }
    slot.location = where;
    fprintf(stderr, "vidreld: camera %s: %s attached, model %u\n", slot.config.deviceId.c_str(),
            usb::FormatLocation(where).c_str(), slot.attachment->model());
    wake();
    return;
  }
}

void Host::usbLeft(const usb::UsbLocation& where) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_)
      if (slot.config.source == CameraConfig::Source::kUsb && slot.attachment &&
          slot.location == where)
        id = slot.config.deviceId;
  }
  if (id.empty()) return;
  fprintf(stderr, "vidreld: camera %s: %s removed\n", id.c_str(),
          usb::FormatLocation(where).c_str());
  remove(id);
}

Host::Slot* Host::find(const std::string& deviceId) {
  for (Slot& s : slots_)
    if (s.config.deviceId == deviceId) return &s;
  return nullptr;
}

NTSTATUS Host::plug(const std::string& deviceId) {
  std::lock_guard lock(mutex_);
  Slot* slot = find(deviceId);
  if (slot == nullptr) return STATUS_NO_SUCH_DEVICE;
  // A real camera comes and goes with its cable.
  if (slot->config.source != CameraConfig::Source::kSimulated) return STATUS_INVALID_DEVICE_REQUEST;
  if (slot->attachment) return STATUS_INVALID_DEVICE_STATE;
  std::string error;
  const NTSTATUS status = attach(*slot, &error);
  if (!NT_SUCCESS(status)) fprintf(stderr, "vidreld: %s\n", error.c_str());
  wake();
  return status;
}

NTSTATUS Host::unplug(const std::string& deviceId) {
  {
    std::lock_guard lock(mutex_);
    Slot* slot = find(deviceId);
    if (slot != nullptr && slot->config.source != CameraConfig::Source::kSimulated)
      return STATUS_INVALID_DEVICE_REQUEST;
  }
  return remove(deviceId);
}

NTSTATUS Host::remove(const std::string& deviceId) {
  std::shared_ptr<Attachment> attachment;
  {
    std::lock_guard lock(mutex_);
    Slot* slot = find(deviceId);
    if (slot == nullptr) return STATUS_NO_SUCH_DEVICE;
    if (!slot->attachment) return STATUS_INVALID_DEVICE_STATE;
    attachment = std::move(slot->attachment);
    // Gone from the folder at once; the main loop closes the listener when it wakes.
    unlink(ks::CameraSocketPath(config_.runtimeDir, deviceId).c_str());
    retired_.push_back(std::move(slot->listener));
    wake();
  }
  attachment->unplug();
  return STATUS_SUCCESS;
}

void Host::wake() {
  if (!wake_) return;
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof(one));
}

void Host::acceptCamera(size_t index, int listener) {
  ks::UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  if (!ks::PeerIsSameUser(fd.get())) return;  // another user's process: refused
  std::shared_ptr<Attachment> attachment;
  {
    std::lock_guard lock(mutex_);
    if (index < slots_.size()) attachment = slots_[index].attachment;
  }
  if (!attachment) return;
  auto session = std::make_shared<Session>(std::move(fd), attachment);
  if (!attachment->addSession(session)) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.done = done;
  w.stop = [session] { session->shutdown(); };
  w.thread = std::thread([this, session, done] {
    session->run();
    done->store(true);
    wake();
  });
  workers_.push_back(std::move(w));
}

void Host::acceptControl() {
  ks::UniqueFd fd(accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  if (!ks::PeerIsSameUser(fd.get())) return;
  auto shared = std::make_shared<ks::UniqueFd>(std::move(fd));
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.done = done;
  w.stop = [shared] { ::shutdown(shared->get(), SHUT_RDWR); };
  w.thread = std::thread([this, shared, done] {
    serveControl(shared->get());
    done->store(true);
    wake();
  });
  workers_.push_back(std::move(w));
}

void Host::serveControl(int fd) {
  ks::Datagram d;
  while (ks::ReceiveDatagram(fd, d) > 0) {
    ks::Header h;
    if (d.truncated || !ks::ParseHeader(d.bytes(), h)) return;
    ks::Writer body(0);
    NTSTATUS status = STATUS_SUCCESS;
    ks::Reader in(d.bytes().subspan(ks::kHeaderSize));
    std::string id;
    if (h.version != ks::kVersion) {
      status = ks::kStatusRevisionMismatch;
    } else if (!d.fds.empty()) {
      status = STATUS_INVALID_PARAMETER;
    } else if (h.type == static_cast<uint16_t>(Msg::ListSlots)) {
      std::lock_guard lock(mutex_);
      body.u32(static_cast<uint32_t>(slots_.size()));
      for (const Slot& s : slots_)
        body.str(s.config.deviceId).str(s.config.friendlyName)
            .u32(s.attachment ? s.attachment->model() : static_cast<uint32_t>(s.config.model))
            .u32(s.attachment ? 1 : 0);
      // Where each camera comes from follows the list, so a reader of the list alone still
      // reads it whole.
      for (const Slot& s : slots_) {
        const bool usb = s.config.source == CameraConfig::Source::kUsb;
        body.str(s.attachment ? s.attachment->source
                 : usb ? "usb " + usb::FormatUsbId({s.config.usbVendor, s.config.usbProduct})
                       : std::string("simulated"));
      }
    } else if (h.type == static_cast<uint16_t>(Msg::Plug) ||
               h.type == static_cast<uint16_t>(Msg::Unplug)) {
      if (!in.str(id, 64) || in.remaining() != 0) {
        status = STATUS_INVALID_PARAMETER;
      } else if (stopping_) {
        status = STATUS_INVALID_DEVICE_STATE;
      } else {
        status = h.type == static_cast<uint16_t>(Msg::Plug) ? plug(id) : unplug(id);
      }
    } else {
      status = STATUS_INVALID_DEVICE_REQUEST;
    }
    ks::Writer out(static_cast<uint16_t>(h.type | ks::kReplyBit), h.sequence);
    out.i32(status).bytes(body.payload().data(), body.payload().size());
    ks::SendDatagram(fd, out.finish());
    if (status == ks::kStatusRevisionMismatch) return;
  }
}

void Host::reap(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done->load()) {
      if (all) it->stop();
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Host::run() {
  std::vector<pollfd> fds;
  std::vector<size_t> owners;  // slot index of each camera listener in `fds`
  for (;;) {
    fds.clear();
    owners.clear();
    fds.push_back({signals_.get(), POLLIN, 0});
    fds.push_back({wake_.get(), POLLIN, 0});
    fds.push_back({control_.get(), POLLIN, 0});
    {
      std::lock_guard lock(mutex_);
      retired_.clear();
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].listener) continue;
        fds.push_back({slots_[i].listener.get(), POLLIN, 0});
        owners.push_back(i);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // SIGTERM or SIGINT
    if (fds[1].revents) {
      uint64_t n;
      (void)!read(wake_.get(), &n, sizeof(n));
      reap(false);
    }
    if (fds[2].revents) acceptControl();
    for (size_t i = 3; i < fds.size(); ++i)
      if (fds[i].revents) acceptCamera(owners[i - 3], fds[i].fd);
  }

  // Every client goes; closing its pins stops capture as a client's stop would, and the driver
  // saves its settings there. Then the devices stop.
  stopping_ = true;
  monitor_.reset();
  reap(true);
  std::lock_guard lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.attachment) slot.attachment->device.stop();
    if (slot.listener) unlink(ks::CameraSocketPath(config_.runtimeDir, slot.config.deviceId).c_str());
    slot.attachment.reset();
    slot.listener.reset();
  }
  unlink((config_.runtimeDir + "/" + ks::kControlSocket).c_str());
}

}  // namespace vidreld
