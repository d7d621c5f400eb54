/*
 * Client side of the camera socket protocol. A Device connects to one camera's socket and starts a
 * reader thread that sorts incoming datagrams into four kinds: replies keyed by sequence, frame
 * completions, removal, and property-change events. Callers send a request and block on a shared
 * condition variable until their reply arrives or the connection drops. Frame buffers are sealed
 * memfd mappings whose descriptors go to the host with AddBuffer; they are kept by stream and
 * index until the pin closes. Control talks to the control socket with no thread, reading on the
 * caller's thread until its reply comes.
 */
#include "ks/client.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ks {
namespace {

// The status of a reply payload; the rest of it, when asked for, in `reply`.
NTSTATUS TakeReply(std::span<const uint8_t> payload, std::vector<uint8_t>* reply) {
  std::span<const uint8_t> body;
  // The returned status comes from ReadReply alone, and the body is copied into `reply` whatever
  // that status is.
  const NTSTATUS status = ReadReply(payload, body);
  if (reply != nullptr) reply->assign(body.begin(), body.end());
  return status;
}

// The stream goes in the high 32 bits and the index in the low, so stream 1, index 3 gives
// 0x0000000100000003, and closePin can find every buffer of a stream with `key >> 32`.
uint64_t BufferKey(uint32_t stream, uint32_t index) { return uint64_t{stream} << 32 | index; }

}  // namespace

KSPROPERTY PropertyHeader(const GUID& set, uint32_t id, uint32_t flags) {
  // Zero-initialised, so every KSPROPERTY field other than Set, Id and Flags is zero.
  KSPROPERTY p{};
  p.Set = set;
  p.Id = id;
  p.Flags = flags;
  return p;
}

// ---- SharedBuffer ---------------------------------------------------------------------------

std::unique_ptr<SharedBuffer> SharedBuffer::create(size_t size) {
  // A zero or oversized request is refused before any descriptor is made.
  if (size == 0 || size > kMaxBufferSize) return nullptr;
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below to succeed.
  UniqueFd fd(memfd_create("vidrel-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return nullptr;
  // The size has to be set before sealing, because once F_SEAL_GROW and F_SEAL_SHRINK are on,
  // ftruncate can no longer change it.
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  // The host maps these pages and writes frames into them: sealing the size means that we
  // cannot pull them from under it.
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return nullptr;
  // MAP_SHARED makes the host's writes through its own mapping visible here.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return nullptr;
  std::unique_ptr<SharedBuffer> b(new SharedBuffer);
  b->fd_ = std::move(fd);
  b->data_ = static_cast<uint8_t*>(p);
  b->size_ = size;
  return b;
}

SharedBuffer::~SharedBuffer() {
  // create sets data_ only after mmap succeeds, so this covers every constructed buffer.
  if (data_ != nullptr) munmap(data_, size_);
}

// ---- Device ---------------------------------------------------------------------------------

Device::Device(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {
  // readLoop runs from construction until the socket fails or is shut down, and it is the only
  // reader of fd_.
  reader_ = std::thread([this] { readLoop(); });
}

Device::~Device() {
  ::shutdown(fd_.get(), SHUT_RDWR);
  reader_.join();
}

std::unique_ptr<Device> Device::open(const std::string& socketPath, NTSTATUS* status) {
  NTSTATUS ignored;
  if (status == nullptr) status = &ignored;
  UniqueFd fd = Connect(socketPath);
  if (!fd) {
    *status = STATUS_NO_SUCH_DEVICE;
    return nullptr;
  }
  std::unique_ptr<Device> d(new Device(std::move(fd), socketPath));
  // The DeviceInfo round trip both fills info_ and checks that the peer answers. On any failure d
  // is destroyed here, which stops and joins its reader.
  Writer w(static_cast<uint16_t>(Msg::DeviceInfo));
  std::vector<uint8_t> reply;
  *status = d->call(w, &reply);
  if (!NT_SUCCESS(*status)) return nullptr;
  Reader r(reply);
  if (!d->info_.decode(r)) {
    *status = STATUS_INVALID_PARAMETER;
    return nullptr;
  }
  return d;
}

uint32_t Device::nextSequence() {
  std::lock_guard lock(mutex_);
  // Sequence 0 is reserved, so wrapping past 0xFFFFFFFF yields 1.
  if (++sequence_ == 0) ++sequence_;  // 0 marks events
  return sequence_;
}

void Device::readLoop() {
  Datagram d;
  for (;;) {
    // An error, a closed socket or a truncated or malformed datagram ends the loop, and the code
    // after it marks the connection lost.
    if (ReceiveDatagram(fd_.get(), d) <= 0) break;
    Header h;
    if (d.truncated || !ParseHeader(d.bytes(), h)) break;
    Reader r(d.bytes().subspan(kHeaderSize));
    if (h.type == static_cast<uint16_t>(Msg::PropertyChanged)) {
      PropertyChanged event;
      if (!event.decode(r)) continue;
      // The handler runs on this reader thread. A handler that waited on a reply would block the
      // thread that delivers it.
      std::lock_guard lock(handlerMutex_);
      if (propertyChanged_) propertyChanged_(event.property, event.data);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (h.type & kReplyBit) {
      auto payload = d.bytes().subspan(kHeaderSize);
      // Replies are stored by sequence, so concurrent callers each pick up only their own.
      replies_[h.sequence].assign(payload.begin(), payload.end());
    } else if (h.type == static_cast<uint16_t>(Msg::FrameDone)) {
      Completion c;
      // A completion that fails to decode is dropped without waking anyone.
      if (!c.decode(r)) continue;
      completions_.push_back(c);
    } else if (h.type == static_cast<uint16_t>(Msg::DeviceRemoved)) {
      removed_ = true;
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Clearing connected_ wakes every waiter in call and waitFrame so they can give up instead of
  // blocking.
  connected_ = false;
  changed_.notify_all();
}

NTSTATUS Device::call(Writer& request, std::vector<uint8_t>* reply, int passFd) {
  const uint32_t sequence = nextSequence();
  request.setSequence(sequence);
  {
    // Sends are serialised on their own mutex, so sending never holds mutex_, which the reader
    // needs.
    std::lock_guard send(sendMutex_);
    if (!SendDatagram(fd_.get(), request.finish(), passFd)) return kStatusConnectionLost;
  }
  std::unique_lock lock(mutex_);
  // A reply that arrived before the connection dropped is still found and used.
  changed_.wait(lock, [&] { return replies_.count(sequence) != 0 || !connected_; });
  auto it = replies_.find(sequence);
  if (it == replies_.end()) return kStatusConnectionLost;
  std::vector<uint8_t> payload = std::move(it->second);
  replies_.erase(it);
  lock.unlock();
  // The reply is parsed after the lock is released.
  return TakeReply(payload, reply);
}

NTSTATUS Device::property(const void* request, uint32_t requestLength, void* data,
                          uint32_t dataLength, uint32_t* bytesReturned) {
  *bytesReturned = 0;
  if (request == nullptr || (data == nullptr && dataLength != 0)) return STATUS_INVALID_PARAMETER;
  // The sum is taken in 64 bits, so two large 32-bit lengths cannot wrap; 0xFFFFFFFF + 1 would be
  // 0 in 32 bits.
  if (uint64_t{requestLength} + dataLength + 12 > kMaxPayload) return STATUS_INVALID_PARAMETER;
  Writer w(static_cast<uint16_t>(Msg::Property));
  PropertyRequest{{static_cast<const uint8_t*>(request), requestLength},
                  {static_cast<const uint8_t*>(data), dataLength}}
      .encode(w);
  std::vector<uint8_t> reply;
  const NTSTATUS status = call(w, &reply);
  Reader r(reply);
  DataReply answer;
  // If the reply fails to decode or carries more than dataLength bytes, data is untouched and
  // bytesReturned stays 0, but the host's status is still returned. For example, 16 bytes back
  // into an 8-byte buffer copies nothing.
  if (!answer.decode(r) || answer.data.size() > dataLength) return status;
  if (!answer.data.empty()) memcpy(data, answer.data.data(), answer.data.size());
  *bytesReturned = answer.bytesReturned;
  return status;
}

NTSTATUS Device::dataRanges(uint32_t stream, std::vector<std::vector<uint8_t>>& ranges) {
  ranges.clear();
  Writer w(static_cast<uint16_t>(Msg::DataRanges));
  StreamRequest{stream}.encode(w);
  std::vector<uint8_t> reply;
  const NTSTATUS status = call(w, &reply);
  if (!NT_SUCCESS(status)) return status;
  Reader r(reply);
  DataRangesReply answer;
  const bool whole = answer.decode(r);
  // Whatever ranges decoded are handed back even when the reply was incomplete; the status then
  // says STATUS_INVALID_PARAMETER.
  ranges = std::move(answer.ranges);
  return whole ? status : STATUS_INVALID_PARAMETER;
}

NTSTATUS Device::dataIntersection(uint32_t stream, const void* range, uint32_t rangeLength,
                                  void* format, uint32_t formatLength, uint32_t* bytesReturned) {
  *bytesReturned = 0;
  if (range == nullptr || (format == nullptr && formatLength != 0)) return STATUS_INVALID_PARAMETER;
  Writer w(static_cast<uint16_t>(Msg::DataIntersection));
  DataIntersectionRequest{stream, formatLength, {static_cast<const uint8_t*>(range), rangeLength}}
      .encode(w);
  std::vector<uint8_t> reply;
  const NTSTATUS status = call(w, &reply);
  Reader r(reply);
  DataReply answer;
  // Same rule as property: an oversized or undecodable answer copies nothing.
  if (!answer.decode(r) || answer.data.size() > formatLength) return status;
  if (!answer.data.empty()) memcpy(format, answer.data.data(), answer.data.size());
  *bytesReturned = answer.bytesReturned;
  return status;
}

NTSTATUS Device::openPin(uint32_t stream, const void* format, uint32_t formatLength) {
  return formatRequest(Msg::OpenPin, stream, format, formatLength);
}

NTSTATUS Device::proposeFormat(uint32_t stream, const void* format, uint32_t formatLength) {
  return formatRequest(Msg::ProposeFormat, stream, format, formatLength);
}

NTSTATUS Device::setFormat(uint32_t stream, const void* format, uint32_t formatLength) {
  return formatRequest(Msg::SetFormat, stream, format, formatLength);
}

// openPin, proposeFormat and setFormat share this; they return only the status.
NTSTATUS Device::formatRequest(Msg type, uint32_t stream, const void* format,
                               uint32_t formatLength) {
  Writer w(static_cast<uint16_t>(type));
  FormatRequest{stream, {static_cast<const uint8_t*>(format), formatLength}}.encode(w);
  return call(w);
}

NTSTATUS Device::setState(uint32_t stream, KSSTATE state) {
  Writer w(static_cast<uint16_t>(Msg::SetState));
  SetStateRequest{stream, static_cast<uint32_t>(state)}.encode(w);
  return call(w);
}

NTSTATUS Device::closePin(uint32_t stream) {
  Writer w(static_cast<uint16_t>(Msg::ClosePin));
  StreamRequest{stream}.encode(w);
  // The local buffers and completions of the stream are dropped whatever status the host gave.
  const NTSTATUS status = call(w);
  // The host has let go of the pin's buffers (and completed the queued ones) before answering.
  std::lock_guard lock(mutex_);
  for (auto it = buffers_.begin(); it != buffers_.end();)
    it = (it->first >> 32) == stream ? buffers_.erase(it) : std::next(it);
  std::erase_if(completions_, [&](const Completion& c) { return c.stream == stream; });
  return status;
}

NTSTATUS Device::addBuffer(uint32_t stream, uint32_t index, size_t size) {
  std::unique_ptr<SharedBuffer> b = SharedBuffer::create(size);
  if (b == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  Writer w(static_cast<uint16_t>(Msg::AddBuffer));
  AddBufferRequest{stream, index, size}.encode(w);
  // The memfd travels with the request. The buffer is kept only if the host accepts it; otherwise
  // b is destroyed here and unmapped.
  const NTSTATUS status = call(w, nullptr, b->fd());
  if (NT_SUCCESS(status)) {
    std::lock_guard lock(mutex_);
    // A buffer already held under the same stream and index is replaced and unmapped.
    buffers_[BufferKey(stream, index)] = std::move(b);
  }
  return status;
}

SharedBuffer* Device::buffer(uint32_t stream, uint32_t index) {
  std::lock_guard lock(mutex_);
  auto it = buffers_.find(BufferKey(stream, index));
  // The pointer stays owned by buffers_; closePin or a new addBuffer for the same key destroys it.
  return it == buffers_.end() ? nullptr : it->second.get();
}

NTSTATUS Device::queueBuffer(uint32_t stream, uint32_t index) {
  Writer w(static_cast<uint16_t>(Msg::QueueBuffer));
  BufferRequest{stream, index}.encode(w);
  return call(w);
}

bool Device::waitFrame(Completion& out, int timeoutMs) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !completions_.empty() || removed_ || !connected_; };
  // wait_for returns false on timeout.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
  // Removal or disconnection with no completion queued also returns false, so callers tell the
  // cases apart with removed() and connected().
  if (completions_.empty()) return false;
  out = completions_.front();
  completions_.pop_front();
  return true;
}

bool Device::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

bool Device::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void Device::onPropertyChanged(PropertyChangedHandler handler) {
  std::lock_guard lock(handlerMutex_);
  propertyChanged_ = std::move(handler);
}

bool Device::waitRemoved(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Only removal ends the wait early; a dropped connection still runs to the timeout.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return removed_; });
}

std::vector<CameraEntry> ListCameras(const std::string& runtimeDir) {
  std::vector<CameraEntry> out;
  DIR* dir = opendir(runtimeDir.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    const std::string suffix = kSocketSuffix;
    // Names no longer than the suffix, or not ending in it, are skipped.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (name == kControlSocket) continue;
    const std::string path = runtimeDir + "/" + name;
    // Each camera is opened just long enough to copy its info; sockets that fail to open are left
    // out.
    if (auto device = Device::open(path)) out.push_back({path, device->info()});
  }
  closedir(dir);
  // Entries come back ordered by deviceId.
  std::sort(out.begin(), out.end(),
            [](const CameraEntry& a, const CameraEntry& b) { return a.info.deviceId < b.info.deviceId; });
  return out;
}

// ---- Control --------------------------------------------------------------------------------

std::unique_ptr<Control> Control::open(const std::string& runtimeDir) {
  UniqueFd fd = Connect(runtimeDir + "/" + kControlSocket);
  if (!fd) return nullptr;
  return std::unique_ptr<Control>(new Control(std::move(fd)));
}

NTSTATUS Control::call(Writer& request, std::vector<uint8_t>* reply) {
  const uint32_t sequence = ++sequence_;
  request.setSequence(sequence);
  if (!SendDatagram(fd_.get(), request.finish())) return kStatusConnectionLost;
  Datagram d;
  for (;;) {
    if (ReceiveDatagram(fd_.get(), d) <= 0) return kStatusConnectionLost;
    Header h;
    if (d.truncated || !ParseHeader(d.bytes(), h)) return kStatusConnectionLost;
    // Datagrams that are not replies, and replies to other sequences, are read and discarded.
    if (!(h.type & kReplyBit) || h.sequence != sequence) continue;
    return TakeReply(d.bytes().subspan(kHeaderSize), reply);
  }
}

NTSTATUS Control::list(std::vector<Slot>& slots) {
  slots.clear();
  Writer w(static_cast<uint16_t>(Msg::ListSlots));
  std::vector<uint8_t> reply;
  const NTSTATUS status = call(w, &reply);
  if (!NT_SUCCESS(status)) return status;
  Reader r(reply);
  SlotList list;
  const bool whole = list.decode(r);
  // As with dataRanges, a partly decoded list is returned along with STATUS_INVALID_PARAMETER.
  slots = std::move(list.cameras);
  return whole ? status : STATUS_INVALID_PARAMETER;
}

NTSTATUS Control::plug(const std::string& deviceId) {
  Writer w(static_cast<uint16_t>(Msg::Plug));
  DeviceIdRequest{deviceId}.encode(w);
  return call(w, nullptr);
}

NTSTATUS Control::unplug(const std::string& deviceId) {
  Writer w(static_cast<uint16_t>(Msg::Unplug));
  DeviceIdRequest{deviceId}.encode(w);
  return call(w, nullptr);
}

NTSTATUS Control::injectFault(const std::string& deviceId, const std::string& faultText) {
  Writer w(static_cast<uint16_t>(Msg::InjectFault));
  InjectFaultRequest{deviceId, faultText}.encode(w);
  return call(w, nullptr);
}

}  // namespace ks
