#include "vidreld/session.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/controls/reqadd.h"
#include "driver/core/driver.h"
#include "driver/platform/usermode/objects.h"
#include "simcam/profiles.h"

namespace vidreld {

using ks::Msg;

namespace {

usermode::DeviceOptions Options(const CameraConfig& config, const std::string& registryPath) {
  usermode::DeviceOptions o;
  o.osMajorVersion = config.osMajorVersion;
  o.registryPath = registryPath;
  return o;
}

}  // namespace

namespace {
DRIVER_OBJECT* servingDriver = nullptr;
}  // namespace

void ServeWithDriver(DRIVER_OBJECT* driver) {
  servingDriver = driver;
}

// The driver registers once per process, as the image entry point does when it is loaded.
DRIVER_OBJECT* VidrelDriverObject() {
  if (servingDriver != nullptr) return servingDriver;
  static DRIVER_OBJECT driver = [] {
    DRIVER_OBJECT d{};
    DriverEntry(&d, nullptr);
    return d;
  }();
  return &driver;
}

// ---- Executor -------------------------------------------------------------------------------

Executor::Executor() : thread_([this] { loop(); }) {}

Executor::~Executor() {
  stop();
  join();
}

void Executor::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

void Executor::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_one();
}

void Executor::join() {
  if (thread_.joinable()) thread_.join();
}

void Executor::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Connection::interrupt() const { ::shutdown(fd(), SHUT_RDWR); }

// ---- Attachment -----------------------------------------------------------------------------

Attachment::Attachment(const CameraConfig& c, const std::string& registryPath)
    : config(c),
      source("simulated"),
      simulated_(std::make_unique<simcam::SimCamera>(&clock)),
      device(VidrelDriverObject(), simulated_.get(), &clock, Options(c, registryPath)) {
  simcam::ApplyProfile(*simulated_, config.model);
  if (config.frameInterval >= 0) simulated_->setFrameInterval(config.frameInterval);
  cut_ = [this] { simulated_->unplug(); };
}

Attachment::Attachment(const CameraConfig& c, const std::string& registryPath,
                       std::unique_ptr<usermode::CameraBus> bus, std::string where,
                       std::function<void()> cut)
    : config(c),
      source(std::move(where)),
      bus_(std::move(bus)),
      cut_(std::move(cut)),
      device(VidrelDriverObject(), bus_.get(), &clock, Options(c, registryPath)) {}

bool Attachment::plugged() {
  std::lock_guard lock(mutex_);
  return !removed_;
}

uint32_t Attachment::model() {
  if (simulated_) return static_cast<uint32_t>(config.model);
  if (const int64_t known = detectedModel_.load(); known >= 0) return static_cast<uint32_t>(known);
  // The driver says which camera it found through its own property set, as any client asks it;
  // its context is its own business (and another layout in a loaded image).
  ReqAddRecord record{};
  record.Property = {PROPSETID_VIDCAP_REQADD, KSPROPERTY_REQADD_MODEL, KSPROPERTY_TYPE_GET};
  ReqAddRecord answer{};
  uint32_t returned = 0;
  if (!NT_SUCCESS(device.property(&record, sizeof(record), &answer, sizeof(answer), &returned)))
    return 0;
  detectedModel_.store(static_cast<uint32_t>(answer.V1));
  return static_cast<uint32_t>(answer.V1);
}

Attachment::~Attachment() = default;

bool Attachment::addSession(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (removed_) return false;
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  sessions_.push_back(session);
  return true;
}

std::vector<std::shared_ptr<Session>> Attachment::liveSessions() {
  std::vector<std::shared_ptr<Session>> sessions;
  std::lock_guard lock(mutex_);
  for (auto& weak : sessions_)
    if (auto s = weak.lock()) sessions.push_back(std::move(s));
  return sessions;
}

void Attachment::announceRemoval() {
  {
    std::lock_guard lock(mutex_);
    if (removed_) return;
    removed_ = true;
  }
  for (auto& s : liveSessions()) s->sendRemoved();
}

void Attachment::unplug() {
  // Clients hear of the removal first, before the driver's own removal handling (which
  // waits) runs; a frame that completes in between is answered as removed.
  announceRemoval();
  {
    std::lock_guard lock(mutex_);
    if (unplugged_) return;
    unplugged_ = true;
  }
  // The bus goes before the driver, so that a frame being read fails now.
  cut_();
  device.surpriseRemoval();
}

void Attachment::broadcast(const Session* except, const std::vector<uint8_t>& message) {
  for (auto& s : liveSessions())
    if (s.get() != except) s->send(message);
}

// ---- Session --------------------------------------------------------------------------------

Session::Session(ks::UniqueFd fd, std::shared_ptr<Attachment> attachment)
    : fd_(std::move(fd)), attachment_(std::move(attachment)), device_(attachment_->device) {}

Session::~Session() { finish(); }

bool Session::send(const std::vector<uint8_t>& message) {
  std::lock_guard lock(sendMutex_);
  // A client that lets its queue fill up (it stopped reading) is dropped rather than waited
  // for: nothing it does may hold up the camera's other clients, an unplug or a shutdown.
  if (ks::SendDatagram(fd_.get(), message, -1, true)) return true;
  interrupt();
  return false;
}

void Session::sendRemoved() {
  ks::Writer w(static_cast<uint16_t>(Msg::DeviceRemoved));
  send(w.finish());
}

Connection::Served Session::serve() {
  std::lock_guard turn(serveMutex_);
  // One message a turn, so that one busy client does not hold up the camera's others.
  const int r = ks::ReceiveDatagram(fd_.get(), datagram_, 0);
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Served::kIdle : Served::kOver;
  if (r == 0) return Served::kOver;
  ks::Header h;
  // A datagram that does not frame as a message ends the connection: nothing in it can be
  // trusted, not even the sequence number to answer to.
  if (datagram_.truncated || !ks::ParseHeader(datagram_.bytes(), h)) return Served::kOver;
  if (h.version != ks::kVersion) {
    ks::Writer w = ks::Reply(h, ks::kStatusRevisionMismatch);
    ks::VersionReply{}.encode(w);
    send(w.finish());
    return Served::kOver;
  }
  if (h.type & ks::kReplyBit) return Served::kOver;
  ks::Reader in(datagram_.bytes().subspan(ks::kHeaderSize));
  handle(h, in, datagram_.fds, datagram_.fdsTruncated);
  datagram_.fds.clear();
  return Served::kMore;
}

Connection::Next Session::next() const {
  // A look at the next datagram's start; it stays queued, with any descriptors it carries.
  uint8_t prefix[ks::kOnlyReadsPrefix];
  const ssize_t n = recv(fd_.get(), prefix, sizeof(prefix), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::kNothing;
  return n > 0 && ks::OnlyReads({prefix, static_cast<size_t>(n)}) ? Next::kReads : Next::kOther;
}

void Session::finish() {
  std::lock_guard turn(serveMutex_);
  for (auto& pin : pins_) {
    if (pin) closePin(*pin);
    pin.reset();
  }
  holdsPin_ = false;
}

void Session::handle(const ks::Header& h, ks::Reader& in, std::vector<ks::UniqueFd>& fds,
                     bool fdsTruncated) {
  ks::Writer body(0);
  const auto type = static_cast<Msg>(h.type);
  NTSTATUS status;
  if ((type != Msg::AddBuffer && !fds.empty()) || fdsTruncated) {
    status = STATUS_INVALID_PARAMETER;  // the descriptors close with `fds`
  } else if (attachment_->removed() && type != Msg::ClosePin) {
    // A camera that is gone answers nothing but its removal; closing the pin still lets the
    // client let go of it.
    status = STATUS_DEVICE_REMOVED;
  } else {
    switch (type) {
      case Msg::DeviceInfo:
        status = ks::Empty{}.decode(in) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        ks::DeviceInfo{attachment_->config.friendlyName, attachment_->config.deviceId,
                       "vidrel:" + attachment_->config.deviceId, device_.streamCount(),
                       attachment_->model()}
            .encode(body);
        break;
      case Msg::Property: status = property(in, body); break;
      case Msg::DataRanges: status = dataRanges(in, body); break;
      case Msg::DataIntersection: status = dataIntersection(in, body); break;
      case Msg::OpenPin: status = openPin(in); break;
      case Msg::ProposeFormat:
      case Msg::SetFormat: status = formatRequest(type, in); break;
      case Msg::SetState: status = setState(in); break;
      case Msg::AddBuffer: status = addBuffer(in, fds); break;
      case Msg::QueueBuffer: status = queueBuffer(in); break;
      case Msg::ClosePin: status = closePin(in); break;
      default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    // A request that met the camera on its way out is told the one thing it can rely on,
    // whatever the driver made of the failed bus request (it tolerates a failed write, and a
    // set can then answer success). Closing a pin still lets go of it.
    if (type != Msg::ClosePin && (status == STATUS_DEVICE_NOT_CONNECTED || attachment_->removed()))
      status = STATUS_DEVICE_REMOVED;
  }
  ks::Writer out = ks::Reply(h, status);
  out.bytes(body.payload());
  send(out.finish());
}

NTSTATUS Session::property(ks::Reader& in, ks::Writer& out) {
  ks::PropertyRequest request;
  if (!request.decode(in)) {
    ks::DataReply{}.encode(out);
    return STATUS_INVALID_PARAMETER;
  }
  const auto requestLength = static_cast<uint32_t>(request.request.size());
  const auto dataLength = static_cast<uint32_t>(request.data.size());
  std::vector<uint8_t> value(request.data.begin(), request.data.end());
  uint32_t returned = 0;
  const NTSTATUS status =
      device_.property(request.request.data(), requestLength, dataLength ? value.data() : nullptr,
                       dataLength, &returned);
  const uint32_t n = NT_SUCCESS(status) ? std::min(returned, dataLength) : 0;
  ks::DataReply{returned, {value.data(), n}}.encode(out);
  // The camera's other clients follow a successful set: the header as sent, then the value.
  ks::PropertyChanged event;
  if (NT_SUCCESS(status) && requestLength >= sizeof(event.property) && !attachment_->removed()) {
    memcpy(&event.property, request.request.data(), sizeof(event.property));
    if ((event.property.Flags & KSPROPERTY_TYPE_SET) != 0) {
      ks::Writer w(static_cast<uint16_t>(Msg::PropertyChanged));
      event.data = request.data;
      event.encode(w);
      attachment_->broadcast(this, w.finish());
    }
  }
  return status;
}

NTSTATUS Session::dataRanges(ks::Reader& in, ks::Writer& out) {
  ks::StreamRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  if (request.stream >= device_.streamCount()) return STATUS_INVALID_PARAMETER;
  ks::DataRangesReply reply{device_.dataRanges(request.stream)};
  size_t total = 4;
  for (const auto& r : reply.ranges) total += 4 + r.size();
  if (total + 4 > ks::kMaxPayload) return STATUS_BUFFER_TOO_SMALL;
  reply.encode(out);
  return STATUS_SUCCESS;
}

NTSTATUS Session::dataIntersection(ks::Reader& in, ks::Writer& out) {
  ks::DataIntersectionRequest request;
  if (!request.decode(in)) {
    ks::DataReply{}.encode(out);
    return STATUS_INVALID_PARAMETER;
  }
  const uint32_t formatLength = request.answerSize;
  std::vector<uint8_t> format(formatLength);
  uint32_t returned = 0;
  const NTSTATUS status = device_.dataIntersection(
      request.stream, request.range.data(), static_cast<uint32_t>(request.range.size()),
      formatLength ? format.data() : nullptr, formatLength, &returned);
  const uint32_t n = NT_SUCCESS(status) ? std::min(returned, formatLength) : 0;
  ks::DataReply{returned, {format.data(), n}}.encode(out);
  return status;
}

Session::Pin* Session::ownedPin(uint32_t stream) {
  return stream < 2 && pins_[stream] ? pins_[stream].get() : nullptr;
}

NTSTATUS Session::openPin(ks::Reader& in) {
  ks::FormatRequest request;
  if (!request.decode(in) || request.stream >= 2) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream;
  if (pins_[stream]) return STATUS_DEVICE_BUSY;
  // Another client holding the pin gets the device's "busy" answer from here.
  const NTSTATUS status = device_.openStream(stream, request.format.data(),
                                             static_cast<uint32_t>(request.format.size()));
  if (!NT_SUCCESS(status)) return status;
  auto pin = std::make_unique<Pin>();
  pin->stream = stream;
  Pin* p = pin.get();
  pin->thread = std::thread([this, p] { this->stream(*p); });
  pins_[stream] = std::move(pin);
  holdsPin_ = true;
  return status;
}

NTSTATUS Session::formatRequest(Msg type, ks::Reader& in) {
  ks::FormatRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream;
  if (ownedPin(stream) == nullptr) return STATUS_INVALID_DEVICE_STATE;
  const uint8_t* format = request.format.data();
  const auto length = static_cast<uint32_t>(request.format.size());
  return type == Msg::SetFormat ? device_.setFormat(stream, format, length)
                                : device_.proposeFormat(stream, format, length);
}

NTSTATUS Session::setState(ks::Reader& in) {
  ks::SetStateRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream, state = request.state;
  if (state > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
  Pin* pin = ownedPin(stream);
  if (pin == nullptr) return STATUS_INVALID_DEVICE_STATE;
  if (state != KSSTATE_RUN) {
    // Stop reading first: a frame being read is cancelled and its buffer goes back in line.
    std::lock_guard lock(pin->mutex);
    pin->running = false;
  }
  const NTSTATUS status = device_.setState(stream, static_cast<KSSTATE>(state));
  if (state == KSSTATE_RUN && NT_SUCCESS(status)) {
    std::lock_guard lock(pin->mutex);
    pin->running = true;
    pin->wake.notify_all();
  }
  return status;
}

NTSTATUS Session::addBuffer(ks::Reader& in, std::vector<ks::UniqueFd>& fds) {
  ks::AddBufferRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream, index = request.index;
  const uint64_t size = request.size;
  if (fds.size() != 1) return fds.empty() ? ks::kStatusInvalidHandle : STATUS_INVALID_PARAMETER;
  Pin* pin = ownedPin(stream);
  if (pin == nullptr) return STATUS_INVALID_DEVICE_STATE;
  if (index >= ks::kMaxBuffers || size == 0 || size > ks::kMaxBufferSize)
    return STATUS_INVALID_PARAMETER;
  // A buffer that cannot hold the pin's picture would never be filled: refused here, not at
  // the end of a stalled stream.
  if (size < device_.imageSize(stream)) return STATUS_BUFFER_TOO_SMALL;
  // Only memory that cannot shrink under us: a shorter file would fault the frame writes.
  const int fd = fds[0].get();
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < size)
    return ks::kStatusInvalidHandle;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || !(seals & F_SEAL_SHRINK)) return ks::kStatusInvalidHandle;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return ks::kStatusInvalidHandle;

  std::lock_guard lock(pin->mutex);
  Buffer& b = pin->buffers[index];
  if (b.busy) {
    munmap(map, size);
    return STATUS_DEVICE_BUSY;
  }
  if (b.map != nullptr) munmap(b.map, b.size);
  b.map = map;
  b.size = size;
  return STATUS_SUCCESS;
}

NTSTATUS Session::queueBuffer(ks::Reader& in) {
  ks::BufferRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream, index = request.index;
  Pin* pin = ownedPin(stream);
  if (pin == nullptr) return STATUS_INVALID_DEVICE_STATE;
  if (index >= ks::kMaxBuffers) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(pin->mutex);
  Buffer& b = pin->buffers[index];
  if (b.map == nullptr) return STATUS_INVALID_PARAMETER;
  if (b.busy) return STATUS_DEVICE_BUSY;
  if (pin->removed || !attachment_->plugged()) return STATUS_DEVICE_REMOVED;
  b.busy = true;
  pin->queue.push_back(index);
  pin->wake.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS Session::closePin(ks::Reader& in) {
  ks::StreamRequest request;
  if (!request.decode(in)) return STATUS_INVALID_PARAMETER;
  const uint32_t stream = request.stream;
  Pin* pin = ownedPin(stream);
  if (pin == nullptr) return STATUS_INVALID_DEVICE_STATE;
  closePin(*pin);
  pins_[stream].reset();
  holdsPin_ = pins_[0] || pins_[1];
  return STATUS_SUCCESS;
}

void Session::closePin(Pin& pin) {
  if (!pin.thread.joinable()) return;
  {
    std::lock_guard lock(pin.mutex);
    pin.quit = true;
    pin.running = false;
    pin.wake.notify_all();
  }
  // Closing stops the stream the way a capture stop does (the driver saves its settings) and
  // cancels a frame being read.
  device_.closeStream(pin.stream);
  pin.thread.join();
  std::lock_guard lock(pin.mutex);
  for (uint32_t i = 0; i < ks::kMaxBuffers; ++i) {
    Buffer& b = pin.buffers[i];
    if (b.busy) complete(pin, i, STATUS_CANCELLED, {});
    if (b.map != nullptr) munmap(b.map, b.size);
    b = Buffer{};
  }
  pin.queue.clear();
}

// Called with pin.mutex held.
void Session::complete(Pin& pin, uint32_t index, NTSTATUS status, const usermode::FrameInfo& info) {
  pin.buffers[index].busy = false;
  ks::Writer w(static_cast<uint16_t>(Msg::FrameDone));
  const ks::Completion done{.stream = pin.stream,
                            .index = index,
                            .status = status,
                            .bytesReturned = info.bytesUsed,
                            .frameNumber = info.frameNumber,
                            .timestamp = info.timestamp,
                            .dropped = info.dropped};
  done.encode(w);
  send(w.finish());
}

void Session::stream(Pin& pin) {
  for (;;) {
    uint32_t index;
    Buffer buffer;
    {
      std::unique_lock lock(pin.mutex);
      pin.wake.wait(lock, [&] { return pin.quit || (pin.running && !pin.queue.empty()); });
      if (pin.quit) return;
      index = pin.queue.front();
      pin.queue.pop_front();
      buffer = pin.buffers[index];
    }
    usermode::FrameInfo info;
    const auto length = static_cast<uint32_t>(std::min<size_t>(buffer.size, UINT32_MAX));
    NTSTATUS status = device_.readFrame(pin.stream, buffer.map, length, &info);

    std::lock_guard lock(pin.mutex);
    if (status == STATUS_CANCELLED || (!NT_SUCCESS(status) && (pin.quit || !pin.running))) {
      // Stopped or closing: the buffer waits for the next run, or is cancelled at close.
      pin.queue.push_front(index);
      continue;
    }
    // However the bus reported it, a frame that ended after the camera went is a removal.
    if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_DEVICE_REMOVED ||
        attachment_->removed()) {
      pin.running = false;
      pin.removed = true;
      complete(pin, index, STATUS_DEVICE_REMOVED, info);
      for (uint32_t queued : pin.queue) complete(pin, queued, STATUS_DEVICE_REMOVED, {});
      pin.queue.clear();
      continue;
    }
    complete(pin, index, status, info);
  }
}

}  // namespace vidreld
