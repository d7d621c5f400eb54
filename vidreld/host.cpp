#include "vidreld/host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
  // Non-blocking: the main loop accepts only what is there and never waits in accept.
  ks::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *error = std::string("socket: ") + strerror(errno);
    return {};
  }
  // The socket is made 0600 from the start, not after a window.
  const mode_t old = umask(0177);
  const int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 128) != 0) {
    *error = "cannot listen on '" + path + "': " + strerror(errno);
    return {};
  }
  return fd;
}

namespace {

// Epoll keys of the fixed sockets; camera listeners carry their slot index under kListener,
// clients count up from 16.
constexpr uint64_t kSignalsKey = 0;
constexpr uint64_t kWakeKey = 1;
constexpr uint64_t kControlKey = 2;
constexpr uint64_t kListener = uint64_t{1} << 62;

bool Watch(int epoll, int fd, uint64_t key, uint32_t events, int op = EPOLL_CTL_ADD) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = key;
  return epoll_ctl(epoll, op, fd, &e) == 0;
}

}  // namespace

// A connection to the control socket: list, plug and unplug.
class Host::ControlConnection : public Connection {
 public:
  ControlConnection(Host* host, ks::UniqueFd fd) : host_(host), fd_(std::move(fd)) {}
  int fd() const override { return fd_.get(); }
  Served serve() override;

 private:
  bool answer(const ks::Header& h, NTSTATUS status, const ks::Writer& body);
  Host* host_;
  ks::UniqueFd fd_;
  ks::Datagram datagram_;
};

bool Host::ControlConnection::answer(const ks::Header& h, NTSTATUS status, const ks::Writer& body) {
  ks::Writer out = ks::Reply(h, status);
  out.bytes(body.payload());
  return ks::SendDatagram(fd_.get(), out.finish(), -1, true);
}

Connection::Served Host::ControlConnection::serve() {
  for (int n = 0; n < 16; ++n) {
    const int r = ks::ReceiveDatagram(fd_.get(), datagram_, 0);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Served::kIdle : Served::kOver;
    if (r == 0) return Served::kOver;
    ks::Header h;
    // As on a camera socket: what does not frame, or claims to be a reply, ends the connection.
    if (datagram_.truncated || !ks::ParseHeader(datagram_.bytes(), h)) return Served::kOver;
    ks::Writer body(0);
    if (h.version != ks::kVersion) {
      ks::VersionReply{}.encode(body);
      answer(h, ks::kStatusRevisionMismatch, body);
      return Served::kOver;
    }
    if (h.type & ks::kReplyBit) return Served::kOver;
    NTSTATUS status = STATUS_SUCCESS;
    ks::Reader in(datagram_.bytes().subspan(ks::kHeaderSize));
    if (!datagram_.fds.empty() || datagram_.fdsTruncated) {
      status = STATUS_INVALID_PARAMETER;
    } else if (h.type == static_cast<uint16_t>(Msg::ListSlots)) {
      if (!ks::Empty{}.decode(in)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        std::lock_guard lock(host_->mutex_);
        ks::SlotList list;
        for (const Slot& s : host_->slots_) {
          const bool usb = s.config.source == CameraConfig::Source::kUsb;
          list.cameras.push_back(
              {s.config.deviceId, s.config.friendlyName,
               s.attachment ? s.attachment->model() : static_cast<uint32_t>(s.config.model),
               s.attachment != nullptr,
               s.attachment ? s.attachment->source
               : usb        ? "usb " + usb::FormatUsbId({s.config.usbVendor, s.config.usbProduct})
                            : std::string("simulated")});
        }
        list.encode(body);
      }
    } else if (h.type == static_cast<uint16_t>(Msg::Plug) ||
               h.type == static_cast<uint16_t>(Msg::Unplug)) {
      ks::DeviceIdRequest request;
      if (!request.decode(in)) {
        status = STATUS_INVALID_PARAMETER;
      } else if (host_->stopping_) {
        status = STATUS_INVALID_DEVICE_STATE;
      } else {
        const std::string& id = request.deviceId;
        status = h.type == static_cast<uint16_t>(Msg::Plug) ? host_->plug(id) : host_->unplug(id);
      }
    } else if (h.type == static_cast<uint16_t>(Msg::InjectFault)) {
      ks::InjectFaultRequest request;
      if (!request.decode(in)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        status = host_->injectFault(request.deviceId, request.fault);
      }
    } else {
      status = STATUS_INVALID_DEVICE_REQUEST;
    }
    datagram_.fds.clear();
    if (!answer(h, status, body)) return Served::kOver;  // a client that does not read is dropped
  }
  return Served::kMore;
}

Host::Host(HostConfig config) : config_(std::move(config)) {
  for (const CameraConfig& c : config_.cameras) slots_.push_back({c, nullptr, {}});
}

Host::~Host() {
  monitor_.reset();
  if (controlExecutor_) shutdownClients();
}

std::string Host::start() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  signals_ = ks::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_ = ks::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_ = ks::UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  reserveFd_ = ks::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!signals_ || !wake_ || !epoll_ || !reserveFd_)
    return std::string("signalfd/eventfd/epoll: ") + strerror(errno);
  Watch(epoll_.get(), signals_.get(), kSignalsKey, EPOLLIN);
  Watch(epoll_.get(), wake_.get(), kWakeKey, EPOLLIN);
  controlExecutor_ = std::make_unique<Executor>();

  if (std::string e = ks::PreparePrivateDir(config_.runtimeDir, false); !e.empty()) return e;
  if (std::string e = ks::PreparePrivateDir(config_.stateDir, true); !e.empty()) return e;
  if (!config_.driverImage.empty()) {
    std::string why;
    image_ = usermode::KernelImage::Load(config_.driverImage, &why);
    if (!image_) return "cannot load the driver image " + why;
    if (const NTSTATUS status = image_->enter(); status != STATUS_SUCCESS) {
      char text[96];
      snprintf(text, sizeof text, "the driver image's entry point failed with status 0x%08X",
               static_cast<unsigned>(status));
      return text;
    }
    ServeWithDriver(image_->driverObject());
    fprintf(stderr, "vidreld: serving cameras with the driver image %s\n",
            config_.driverImage.c_str());
  }
  std::string error;
  control_ = Listen(config_.runtimeDir + "/" + ks::kControlSocket, &error);
  if (!control_) return error;
  Watch(epoll_.get(), control_.get(), kControlKey, EPOLLIN);
  for (Slot& slot : slots_) {
    // A stop asked for while cameras start is honoured between cameras: run() sees it at once.
    pollfd p{signals_.get(), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;
    if (slot.config.source != CameraConfig::Source::kSimulated) continue;
    // A camera that does not start stays unplugged; the others are served, and a plug
    // tries it again.
    if (!NT_SUCCESS(attach(slot, &error)))
      fprintf(stderr, "vidreld: %s; it stays unplugged (plug it to try again)\n", error.c_str());
  }
  return startUsb();
}

NTSTATUS Host::attach(Slot& slot, std::string* error) {
  const std::string registry = config_.stateDir + "/" + slot.config.deviceId + ".reg";
  auto attachment = std::make_shared<Attachment>(slot.config, registry);
  if (!slot.attachedBefore)
    for (const Fault& f : slot.config.faults) applyFault(attachment, f);
  slot.attachedBefore = true;
  return serve(slot, std::move(attachment), error);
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
  const auto index = static_cast<uint64_t>(&slot - slots_.data());
  Watch(epoll_.get(), slot.listener.get(), kListener | index, EPOLLIN);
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

NTSTATUS Host::remove(const std::string& deviceId, const Attachment* only) {
  std::shared_ptr<Attachment> attachment;
  {
    std::lock_guard lock(mutex_);
    Slot* slot = find(deviceId);
    if (slot == nullptr) return STATUS_NO_SUCH_DEVICE;
    if (!slot->attachment) return STATUS_INVALID_DEVICE_STATE;
    if (only != nullptr && slot->attachment.get() != only) return STATUS_INVALID_DEVICE_STATE;
    attachment = std::move(slot->attachment);
    // Gone from the folder at once; closing the listener takes it out of the main loop too.
    unlink(ks::CameraSocketPath(config_.runtimeDir, deviceId).c_str());
    slot->listener.reset();
  }
  attachment->unplug();
  return STATUS_SUCCESS;
}

void Host::applyFault(const std::shared_ptr<Attachment>& attachment, const Fault& fault) {
  const std::string id = attachment->config.deviceId;
  Executor* control = controlExecutor_.get();
  std::weak_ptr<Attachment> weak = attachment;
  ApplyFault(*attachment->simulated(), fault, [this, id, control, weak] {
    // The request that met the unplug is under way on this thread: the camera is gone for it
    // and for every client now (the removal event goes out before its reply); the driver's
    // removal cannot run from inside its own request and follows on the control worker.
    std::shared_ptr<Attachment> gone = weak.lock();
    if (!gone) return;
    gone->announceRemoval();
    control->post([this, id, weak] {
      std::shared_ptr<Attachment> faulty = weak.lock();
      if (!faulty) return;
      fprintf(stderr, "vidreld: camera %s: unplugged by its fault\n", id.c_str());
      // Only this attachment: a plug that came first has brought a sound camera.
      if (remove(id, faulty.get()) != STATUS_SUCCESS) faulty->unplug();
    });
  });
}

NTSTATUS Host::injectFault(const std::string& deviceId, const std::string& faultText) {
  Fault fault;
  std::string error;
  if (!ParseFault(faultText, fault, error)) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  Slot* slot = find(deviceId);
  if (slot == nullptr) return STATUS_NO_SUCH_DEVICE;
  if (!slot->attachment) return STATUS_INVALID_DEVICE_STATE;
  if (slot->attachment->simulated() == nullptr) return STATUS_NOT_SUPPORTED;  // a real camera
  applyFault(slot->attachment, fault);
  fprintf(stderr, "vidreld: camera %s: fault %s given\n", deviceId.c_str(), faultText.c_str());
  return STATUS_SUCCESS;
}

void Host::wake() {
  if (!wake_) return;
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof(one));
}

ks::UniqueFd Host::accept(int listener) {
  ks::UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd) {
    toldFdLimit_ = false;
    return fd;
  }
  if (errno == EMFILE || errno == ENFILE) {
    // Out of descriptors: the connection would stay pending and wake the loop again and again.
    // The spare descriptor lets us take it and close it, so the client sees a refusal.
    if (!toldFdLimit_)
      fprintf(stderr, "vidreld: out of file descriptors (%s); new connections are turned away "
              "until clients close theirs\n", strerror(errno));
    toldFdLimit_ = true;
    outOfDescriptors_ = true;
    if (reserveFd_) {
      reserveFd_.reset();
      ks::UniqueFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      // A worker receiving a client's descriptors may have taken the freed number meanwhile;
      // then the reserve is opened again at the end of the loop's round, or later.
      reserveFd_ = ks::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
  }
  return {};
}

// Listeners are watched while connections can be taken or turned away; without a reserve they
// rest (no events), else a pending connection would wake the loop at once, again and again.
void Host::watchListeners(bool on) {
  const uint32_t events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
  Watch(epoll_.get(), control_.get(), kControlKey, events, EPOLL_CTL_MOD);
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].listener)
      Watch(epoll_.get(), slots_[i].listener.get(), kListener | i, events, EPOLL_CTL_MOD);
  listenersResting_ = !on;
}

void Host::acceptCamera(size_t index) {
  std::shared_ptr<Attachment> attachment;
  ks::UniqueFd fd;
  {
    std::lock_guard lock(mutex_);
    if (index >= slots_.size() || !slots_[index].listener) return;
    fd = accept(slots_[index].listener.get());
    attachment = slots_[index].attachment;
  }
  if (!fd || !attachment) return;
  if (!ks::PeerIsSameUser(fd.get())) return;  // another user's process: refused
  auto session = std::make_shared<Session>(std::move(fd), attachment);
  if (!attachment->addSession(session)) return;
  addClient(session, &attachment->executor, &attachment->streamExecutor, &attachment->readExecutor);
}

void Host::acceptControl() {
  ks::UniqueFd fd = accept(control_.get());
  if (!fd) return;
  if (!ks::PeerIsSameUser(fd.get())) return;
  addClient(std::make_shared<ControlConnection>(this, std::move(fd)), controlExecutor_.get());
}

void Host::addClient(std::shared_ptr<Connection> connection, Executor* executor,
                     Executor* streamExecutor, Executor* readExecutor) {
  // Room for replies and events: a client that reads late still gets everything; one that
  // stops reading fills the queue and is dropped.
  const int queue = 1 << 20;
  setsockopt(connection->fd(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof(queue));
  const uint64_t key = nextKey_++;
  auto client = std::make_unique<Client>();
  client->connection = std::move(connection);
  client->executor = executor;
  client->streamExecutor = streamExecutor;
  client->readExecutor = readExecutor;
  client->key = key;
  if (!Watch(epoll_.get(), client->connection->fd(), key, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT))
    return;
  clients_.emplace(key, std::move(client));
}

// The client's socket has something: serve it on its worker.
void Host::serveClient(Client* client) {
  { std::lock_guard handedBack(client->handingBack); }
  queueTurn(client);
}

// The worker for the client's next request: the stream worker while it holds a pin, the read
// worker for a request that only reads (which then never waits behind the sets of the camera's
// other clients), otherwise the camera's worker.
Executor* Host::executorFor(const Client* client, Connection::Next next) {
  if (client->streamExecutor != nullptr && client->connection->streaming())
    return client->streamExecutor;
  if (client->readExecutor != nullptr && next == Connection::Next::kReads)
    return client->readExecutor;
  return client->executor;
}

// Puts the client in line on the worker for what it sent next, or watches its socket again when
// nothing has come yet (a client waiting for its reply is in no line).
void Host::queueTurn(Client* client) {
  const Connection::Next next = client->connection->next();
  if (next == Connection::Next::kNothing) {
    handBack(client);
    return;
  }
  executorFor(client, next)->post([this, client] { serveTurn(client); });
}

// Gives the client back to the main loop: its socket is watched again.
void Host::handBack(Client* client) {
  std::lock_guard handing(client->handingBack);
  Watch(epoll_.get(), client->connection->fd(), client->key, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT,
        EPOLL_CTL_MOD);
}

// One turn of a client on its worker; then the client goes back in line behind the worker's
// other clients, or its socket is watched again, or it ends. A client is in its worker's line
// once at most, so the camera's clients take turns whatever one of them sends.
void Host::serveTurn(Client* client) {
  const Connection::Served served =
      stopping_ ? Connection::Served::kOver : client->connection->serve();
  if (served == Connection::Served::kMore) {
    queueTurn(client);
    return;
  }
  if (served == Connection::Served::kIdle) {
    handBack(client);
    return;
  }
  client->connection->finish();
  client->finished = true;  // the main loop may free it from here on
  wake();
}

void Host::reap() {
  std::erase_if(clients_, [](const auto& entry) { return entry.second->finished.load(); });
}

// Every client goes; closing its pins stops capture as a client's stop would, and the driver
// saves its settings there. Every worker is told to stop before any is waited for, so that
// none waits on another.
void Host::shutdownClients() {
  stopping_ = true;
  std::vector<Executor*> executors{controlExecutor_.get()};
  std::vector<std::shared_ptr<Attachment>> attachments;
  {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_)
      if (slot.attachment) attachments.push_back(slot.attachment);
  }
  for (auto& [key, client] : clients_) {
    client->connection->interrupt();
    Client* c = client.get();
    executorFor(c)->post([c] { c->connection->finish(); });
    for (Executor* e : {client->executor, client->streamExecutor, client->readExecutor})
      if (e != nullptr && std::find(executors.begin(), executors.end(), e) == executors.end())
        executors.push_back(e);
  }
  for (auto& a : attachments)
    for (Executor* e : {&a->executor, &a->streamExecutor, &a->readExecutor})
      if (std::find(executors.begin(), executors.end(), e) == executors.end())
        executors.push_back(e);
  for (Executor* e : executors) e->stop();
  for (Executor* e : executors) e->join();
  clients_.clear();
}

void Host::run() {
  // While the listeners rest, the loop looks for a free descriptor for the reserve this often
  // (also whenever a client has ended).
  constexpr int kReserveRetryMs = 100;
  epoll_event events[64];
  for (bool quit = false; !quit;) {
    const int n = epoll_wait(epoll_.get(), events, 64, listenersResting_ ? kReserveRetryMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kSignalsKey) {
        quit = true;  // SIGTERM or SIGINT
      } else if (key == kWakeKey) {
        uint64_t count;
        (void)!read(wake_.get(), &count, sizeof(count));
        reap();
      } else if (key == kControlKey) {
        acceptControl();
      } else if (key & kListener) {
        acceptCamera(static_cast<size_t>(key & ~kListener));
      } else if (auto it = clients_.find(key); it != clients_.end()) {
        serveClient(it->second.get());
      }
    }
    // The reserve goes back whenever it was used, now or on a later round; until then the
    // listeners rest. A listener added meanwhile (a plug) is put to rest when it first fires.
    if (!reserveFd_) reserveFd_ = ks::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!reserveFd_ && (outOfDescriptors_ || !listenersResting_)) {
      watchListeners(false);
    } else if (reserveFd_ && listenersResting_) {
      watchListeners(true);
    }
    outOfDescriptors_ = false;
  }

  monitor_.reset();  // no camera arrives or leaves from here on
  shutdownClients();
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
