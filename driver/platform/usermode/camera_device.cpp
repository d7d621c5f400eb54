/*
 * Hosts the driver in user mode. CameraDevice plays the Stream Class by building request blocks
 * and sending them to the driver, plays the camera-class library in receivePacket,
 * libraryStreamControl and stepState by calling the driver's registered callbacks, and reaches the
 * camera through a CameraBus. DeviceLock orders everything. A request holds the device alone.
 * readFrame takes a frame-start turn and a frame-end turn around an unlocked bus read. Read-only
 * queries come in one at a time as readers, and a request sleeping in delay may lend the device to
 * one reader. Scope records the device and kind of turn per thread, so callbacks such as delay and
 * useCamera know who holds it. Calls must come in order: start, openStream, setFormat or setState
 * up to run, readFrame, then closeStream or stop.
 */
#include "driver/platform/usermode/camera_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace usermode {

namespace {

// The device whose Scope the thread is inside, and the kind of turn it holds there. Scope saves
// the previous values and restores them, so nested scopes unwind correctly.
thread_local CameraDevice* tlsCurrent = nullptr;
thread_local CameraDevice::Scope::Turn tlsTurn = CameraDevice::Scope::Turn::kRequest;

// The context block: a header naming the owner, then the driver's zero-filled context.
struct ContextHeader {
  // The magic marks a live block: fromContext checks it before trusting owner, and the destructor
  // clears it.
  uint64_t magic;
  CameraDevice* owner;
};
constexpr uint64_t kContextMagic = 0x76696472656C6378ull;
// The driver's context starts 64 bytes into the block, so fromContext steps back 64 bytes to find
// the header; the assert keeps the header inside that gap.
constexpr size_t kContextOffset = 64;
static_assert(sizeof(ContextHeader) <= kContextOffset);

// The largest raw frame buffer stepState accepts from the driver's bandwidth callback: 64 << 20
// bytes, or 64 MiB.
constexpr uint32_t kMaxRawFrameLength = 64u << 20;
// Endpoint addresses given to the two pipes in startDevice; the high bit marks both as IN
// endpoints.
constexpr uint16_t kVideoPipeEndpoint = 0x81;
constexpr uint16_t kStatusPipeEndpoint = 0x82;

// srb sits at offset 0, and its SRBExtension points back here, so noteCompletion can check that a
// block is one of ours and count how often it was completed.
struct Request {
  HW_STREAM_REQUEST_BLOCK srb{};
  uint32_t completions = 0;
};
static_assert(offsetof(Request, srb) == 0);

// KSSTATE as a plain int, so transition can compare levels and step by one.
int Level(KSSTATE s) { return static_cast<int>(s); }

// A copy of a caller's buffer with 8-byte alignment, at least `minimum` bytes, zero padded.
std::vector<uint64_t> AlignedCopy(const void* data, uint32_t length, size_t minimum = 0) {
  // Worked: length 10 with no minimum gives (10 + 7) / 8 = 2 words, with the last 6 bytes zero.
  // Null data with length 0 and a minimum of 72 gives 9 zeroed words and reads nothing.
  std::vector<uint64_t> out((std::max<size_t>(length, minimum) + 7) / 8, 0);
  if (length != 0) memcpy(out.data(), data, length);
  return out;
}

// An empty reference routine for the direct interface; kIsoPipeStateMarker reuses its address as a
// non-null value for the SetIsoPipeState slot.
VOID NTAPI NoInterfaceReference(PVOID) {}
PVOID kIsoPipeStateMarker = reinterpret_cast<PVOID>(&NoInterfaceReference);

// The direct-interface entry: the driver passes back the Interface.Context it was given, from
// which the device is recovered; an unrecognized context gives STATUS_INVALID_PARAMETER.
NTSTATUS NTAPI SetVideoFormatCall(PVOID context, PHW_STREAM_REQUEST_BLOCK srb) {
  CameraDevice* device = CameraDevice::fromContext(context);
  return device != nullptr ? device->setVideoFormat(srb) : STATUS_INVALID_PARAMETER;
}

}  // namespace

// Exclusive hold for a request. It waits until there is no holder, no reader, no waiting frame
// turn and no owed frame, and until waiting readers are absent or have already passed it
// kReaderPasses times.
void DeviceLock::lock() {
  std::unique_lock lock(mutex_);
  ++requestsWaiting_;
  for (;;) {
    // Owed frames expire kLongHoldYield after they were counted, so a stream that stops delivering
    // frames cannot shut out requests for good.
    if (owedFrames_ > 0 && Clock::now() - owedSince_ >= kLongHoldYield) owedFrames_ = 0;
    if (!held_ && !reading_ && framesWaiting_ == 0 && owedFrames_ == 0 &&
        (readersWaiting_ == 0 || readerPasses_ >= kReaderPasses))
      break;
    // Expiry sends no notification, so while frames are owed the wait is timed to wake at the
    // expiry.
    if (owedFrames_ > 0) {
      free_.wait_until(lock, owedSince_ + kLongHoldYield);
    } else {
      free_.wait(lock);
    }
  }
  --requestsWaiting_;
  // A request got through, so readers start counting their passes again from zero.
  readerPasses_ = 0;
  held_ = true;
  heldByFrame_ = false;
  // unlock measures the hold from here to decide whether frames are owed.
  heldSince_ = Clock::now();
}

// A frame turn waits only for the holder and the reader, not for waiting requests or owed frames,
// so frames go ahead of requests. Only a frame start measures the interval between frames and pays
// off one owed frame.
void DeviceLock::lockForFrame(bool startsRead) {
  std::unique_lock lock(mutex_);
  ++framesWaiting_;
  free_.wait(lock, [&] { return !held_ && !reading_; });
  --framesWaiting_;
  held_ = true;
  heldByFrame_ = true;
  lastFrameTurn_ = Clock::now();
  if (startsRead) {
    // Worked: frame starts at 0 ms and 33 ms give frameInterval_ = 33 ms.
    frameInterval_ = lastFrameTurn_ - lastFrameStart_;
    lastFrameStart_ = lastFrameTurn_;
    if (owedFrames_ > 0) --owedFrames_;
  }
}

void DeviceLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    const auto now = Clock::now();
    const auto hold = now - heldSince_;
    // Frames are owed only after a request (not a frame turn) held the device at least kLongHold,
    // and only if a frame turn happened within kStreaming, meaning a stream is running.
    if (!heldByFrame_ && hold >= kLongHold && now - lastFrameTurn_ < kStreaming) {
      // The measured interval only when the stream's format gives none: a frame that was due
      // during the hold comes at once after it, so measured intervals run short.
      const auto interval = streamInterval_.count() > 0  ? streamInterval_
                            : frameInterval_.count() > 0 ? frameInterval_
                                                         : kStreaming;
      // Worked: interval 33 ms and hold 100 ms give 1 + 100 / 33 = 4 frames, which then take the
      // device before the next request.
      owedFrames_ = 1 + static_cast<int>(hold / interval);
      owedSince_ = now;
    }
  }
  // Called after the mutex is released. Requests, frame turns and readers all wait on this one
  // condition, so every waiter must be woken to recheck its own test.
  free_.notify_all();
}

// Worked: 333333 units give 33333300 ns, about 33.3 ms. Negative values clamp to 0, which unlock
// treats as no format interval.
void DeviceLock::setFrameInterval(int64_t units100ns) {
  std::lock_guard lock(mutex_);
  streamInterval_ = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(std::max<int64_t>(units100ns, 0) * 100));
}

// Reader entry. reading_ is a single flag, so only one reader is in at a time. On a loan it enters
// beside a sleeping holder; otherwise it needs a free device, no waiting frame turn, and fewer
// than kReaderPasses passes over a request that is ready.
void DeviceLock::lockForRead() {
  std::unique_lock lock(mutex_);
  ++readersWaiting_;
  // A request that could take the device now is passed by so many readers at most.
  auto requestReady = [&] { return requestsWaiting_ > 0 && owedFrames_ == 0; };
  // On a loan the holder is asleep; a free device goes to a waiting frame first.
  free_.wait(lock, [&] {
    return !reading_ && (lent_ || (!held_ && framesWaiting_ == 0 &&
                                   (!requestReady() || readerPasses_ < kReaderPasses)));
  });
  --readersWaiting_;
  reading_ = true;
  // Remembered so parkReader knows whether this reader shares the device with a holder.
  readerOnLoan_ = lent_;
  // A pass is counted only when this reader overtook a request that could have taken the device.
  if (!lent_ && requestReady()) ++readerPasses_;
}

void DeviceLock::unlockRead() {
  {
    std::lock_guard lock(mutex_);
    // Parking state is cleared too, so the next reader starts clean.
    reading_ = false;
    readerOnLoan_ = false;
    readerParked_ = false;
  }
  free_.notify_all();
}

// A snapshot only; the count may change as soon as the mutex is released.
int DeviceLock::requestsWaiting() {
  std::lock_guard lock(mutex_);
  return requestsWaiting_;
}

int DeviceLock::readersWaiting() {
  std::lock_guard lock(mutex_);
  return readersWaiting_;
}

// The holder is about to sleep; one reader may come in beside it until reclaim.
void DeviceLock::lend() {
  {
    std::lock_guard lock(mutex_);
    lent_ = true;
  }
  free_.notify_all();
}

// Waits until the loan reader has left or parked, so the holder never resumes alongside a reader
// that is using the camera; then ends the loan.
void DeviceLock::reclaim() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [&] { return !reading_ || readerParked_; });
  lent_ = false;
}

// Called by a reader about to use the camera. Only a reader that came in on a loan parks: it lets
// reclaim return, then waits until the holder unlocks before going on.
void DeviceLock::parkReader() {
  std::unique_lock lock(mutex_);
  if (!readerOnLoan_) return;
  readerParked_ = true;
  free_.notify_all();
  // The holder's request ends with unlock(); nobody else comes in while the reader is in.
  free_.wait(lock, [&] { return !held_; });
  // The reader now holds the device as an ordinary reader.
  readerParked_ = false;
  readerOnLoan_ = false;
}

// Holds the device as a reader that never reaches the driver.
class CameraDevice::ReadScope {
 public:
  // Enters and leaves as a reader but leaves the thread-local device unset, so the driver's
  // callbacks never see this turn.
  explicit ReadScope(DeviceLock& lock) : lock_(lock) { lock_.lockForRead(); }
  ~ReadScope() { lock_.unlockRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  DeviceLock& lock_;
};

// Takes the lock that matches the turn; both frame turns use lockForFrame, and only kFrameStart
// measures the frame interval.
CameraDevice::Scope::Scope(CameraDevice* device, Turn turn)
    : device_(device), previous_(tlsCurrent), turn_(turn), previousTurn_(tlsTurn) {
  switch (turn) {
    case Turn::kRequest:
      device->mutex_.lock();
      break;
    case Turn::kRead:
      device->mutex_.lockForRead();
      break;
    case Turn::kFrameStart:
    case Turn::kFrameEnd:
      device->mutex_.lockForFrame(turn == Turn::kFrameStart);
      break;
  }
  // Set only after the lock is taken, so callbacks running during this turn find the device and
  // the kind of turn.
  tlsCurrent = device;
  tlsTurn = turn;
}

CameraDevice::Scope::~Scope() {
  // Restored before the lock is released, so a nested scope unwinds to the outer one.
  tlsCurrent = previous_;
  tlsTurn = previousTurn_;
  if (turn_ == Turn::kRead) {
    device_->mutex_.unlockRead();
  } else {
    device_->mutex_.unlock();
  }
}

// Sleeps on the camera's clock. A reader parks first, as for camera use; a request lends the
// device while asleep so one reader can run, and reclaims it before going on.
void CameraDevice::delay(int64_t duration) {
  useCamera();  // a reader's own wait
  const bool lends = tlsCurrent == this && tlsTurn == Scope::Turn::kRequest;
  if (lends) mutex_.lend();
  clock_->sleep(duration);
  if (lends) mutex_.reclaim();
}

// Called before each use of the bus; only a reader that came in on a loan has to wait for the
// holder.
void CameraDevice::useCamera() {
  if (tlsCurrent == this && tlsTurn == Scope::Turn::kRead) mutex_.parkReader();
}

// The context block is the header gap plus the driver's DeviceContextSize, zero-filled by calloc;
// allocation failure aborts. Both stream objects, numbered 0 and 1, point at the same device
// context.
CameraDevice::CameraDevice(DRIVER_OBJECT* driver, CameraBus* bus, Clock* clock,
                           DeviceOptions options)
    : driver_(driver), bus_(bus), clock_(clock), options_(std::move(options)),
      registry_(options_.registryPath) {
  contextBlock_ = calloc(1, kContextOffset + driver_->DeviceContextSize);
  if (contextBlock_ == nullptr) abort();
  auto* header = static_cast<ContextHeader*>(contextBlock_);
  header->magic = kContextMagic;
  header->owner = this;
  context_ = static_cast<uint8_t*>(contextBlock_) + kContextOffset;
  for (uint32_t i = 0; i < 2; ++i) {
    streams_[i].object.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
    streams_[i].object.StreamNumber = i;
    streams_[i].object.HwDeviceExtension = context_;
  }
}

// Clearing the magic makes fromContext stop recognizing this block.
CameraDevice::~CameraDevice() {
  // A removed device is still torn down: the driver frees what it owns.
  if (started_) stop();
  static_cast<ContextHeader*>(contextBlock_)->magic = 0;
  free(contextBlock_);
}

// Expects a context pointer handed out by a device; returns null when the header in front of it
// lacks the magic.
CameraDevice* CameraDevice::fromContext(const void* context) {
  if (context == nullptr) return nullptr;
  const auto* header =
      reinterpret_cast<const ContextHeader*>(static_cast<const uint8_t*>(context) - kContextOffset);
  return header->magic == kContextMagic ? header->owner : nullptr;
}

// The device of the thread's innermost Scope, or null outside any Scope.
CameraDevice* CameraDevice::current() { return tlsCurrent; }

// ---- Stream Class side ----------------------------------------------------------------------

NTSTATUS CameraDevice::sendDeviceRequest(SRB_COMMAND command, void* data, PHW_STREAM_OBJECT stream,
                                         uint32_t* bytes) {
  // The block lives on this stack frame, and ReceivePacket is called synchronously. A request that
  // noteCompletion did not see completed during the call counts as uncompleted, and its status is
  // whatever the block holds on return.
  Request request;
  HW_STREAM_REQUEST_BLOCK& srb = request.srb;
  srb.SizeOfThisPacket = sizeof(srb);
  srb.Command = command;
  // Stays pending unless a handler sets a status.
  srb.Status = STATUS_PENDING;
  srb.HwDeviceExtension = context_;
  srb.StreamObject = stream;
  srb.CommandData.Pointer = data;
  srb.SRBExtension = &request;
  driver_->ReceivePacket(&srb);
  if (request.completions == 0) ++uncompletedRequests_;
  // ActualBytesTransferred shares its slot with NumberOfBytesToTransfer, which is zero here unless
  // the driver wrote it.
  if (bytes != nullptr) *bytes = srb.ActualBytesTransferred;
  return srb.Status;
}

// Like sendDeviceRequest, but the block is marked as a stream request and goes to
// libraryStreamControl instead of ReceivePacket.
NTSTATUS CameraDevice::sendStreamRequest(Stream& s, SRB_COMMAND command, void* data) {
  Request request;
  HW_STREAM_REQUEST_BLOCK& srb = request.srb;
  srb.SizeOfThisPacket = sizeof(srb);
  srb.Command = command;
  srb.Status = STATUS_PENDING;
  srb.HwDeviceExtension = context_;
  srb.StreamObject = &s.object;
  srb.CommandData.Pointer = data;
  srb.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
  srb.SRBExtension = &request;
  // Stream requests go to the library, which offers them to the driver's hook first.
  libraryStreamControl(&srb);
  if (request.completions == 0) ++uncompletedRequests_;
  return srb.Status;
}

// Blocks not built by sendDeviceRequest or sendStreamRequest are ignored; a second or later
// completion of the same block is counted as a duplicate.
void CameraDevice::noteCompletion(PHW_STREAM_REQUEST_BLOCK srb) {
  auto* request = static_cast<Request*>(srb->SRBExtension);
  if (request == nullptr || &request->srb != srb) return;
  if (++request->completions > 1) ++duplicateCompletions_;
}

// Runs under a request turn: initialize, fetch the stream information, then signal that
// initialization is complete. started_ is set as soon as initialization succeeds, so stop can
// uninitialize even if a later step fails.
NTSTATUS CameraDevice::start() {
  Scope serve(this);
  if (removed_) return STATUS_DEVICE_REMOVED;
  if (started_) return STATUS_INVALID_DEVICE_STATE;

  PORT_CONFIGURATION_INFORMATION config{};
  config.SizeOfThisPacket = sizeof(config);
  config.HwDeviceExtension = context_;
  config.ClassDeviceObject = &classDevice_;
  config.PhysicalDeviceObject = &physicalDevice_;
  config.RealPhysicalDeviceObject = &physicalDevice_;
  // Room for the header and two stream entries, the most this device serves.
  config.StreamDescriptorSize = sizeof(HW_STREAM_HEADER) + 2 * sizeof(HW_STREAM_INFORMATION);
  NTSTATUS status = sendDeviceRequest(SRB_INITIALIZE_DEVICE, &config);
  if (!NT_SUCCESS(status)) return status;
  started_ = true;

  // Worked: a descriptor size of 200 bytes gives (200 + 7) / 8 = 25 zeroed words, 8-byte aligned.
  streamInfo_.assign((config.StreamDescriptorSize + 7) / 8, 0);
  status = sendDeviceRequest(SRB_GET_STREAM_INFO, streamInfo_.data());
  if (!NT_SUCCESS(status)) return status;
  return sendDeviceRequest(SRB_INITIALIZATION_COMPLETE, nullptr);
}

void CameraDevice::stopStreamsLocked() {
  for (uint32_t i = 0; i < 2; ++i)
    if (streams_[i].open) closeStreamLocked(i);
}

NTSTATUS CameraDevice::stop() {
  // Set before frameMutex_ is taken, so a readFrame loop that holds it returns STATUS_CANCELLED at
  // its next check and lets it go.
  stopFrames_ = true;
  std::lock_guard frames(frameMutex_);
  Scope serve(this);
  stopFrames_ = false;
  if (!started_) return STATUS_INVALID_DEVICE_STATE;
  // Streams are stepped down to stop and closed before the device is uninitialized.
  stopStreamsLocked();
  started_ = false;
  return sendDeviceRequest(SRB_UNINITIALIZE_DEVICE, nullptr);
}

NTSTATUS CameraDevice::setPowerState(DEVICE_POWER_STATE state) {
  Scope serve(this);
  if (!started_) return STATUS_INVALID_DEVICE_STATE;
  // The power state travels by value in the command data union, where receivePacket reads it as
  // DeviceState.
  return sendDeviceRequest(SRB_CHANGE_POWER_STATE, reinterpret_cast<void*>(uintptr_t{state}));
}

NTSTATUS CameraDevice::surpriseRemoval() {
  // Stops frame reading the same way stop does; receivePacket sets removed_ when it handles this
  // request.
  stopFrames_ = true;
  std::lock_guard frames(frameMutex_);
  Scope serve(this);
  stopFrames_ = false;
  if (removed_) return STATUS_DEVICE_REMOVED;
  return sendDeviceRequest(SRB_SURPRISE_REMOVAL, nullptr);
}

uint32_t CameraDevice::streamCount() const {
  ReadScope read(mutex_);
  if (streamInfo_.empty()) return 0;
  const auto* descriptor = reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(streamInfo_.data());
  // Capped at 2 because only two stream objects exist, whatever the driver reports.
  return std::min<uint32_t>(descriptor->StreamHeader.NumberOfStreams, 2);
}

std::vector<std::vector<uint8_t>> CameraDevice::dataRanges(uint32_t stream) const {
  std::vector<std::vector<uint8_t>> out;
  // streamCount takes and drops its own read turn before this method takes its own.
  if (stream >= streamCount()) return out;
  ReadScope read(mutex_);
  const auto* descriptor = reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(streamInfo_.data());
  const HW_STREAM_INFORMATION& info = (&descriptor->StreamInfo)[stream];
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries && info.StreamFormatsArray; ++i) {
    const KSDATAFORMAT* format = info.StreamFormatsArray[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(format);
    // Each range is copied as FormatSize bytes, with any trailing format-specific data.
    out.emplace_back(bytes, bytes + format->FormatSize);
  }
  return out;
}

const KSPROPERTY_SET* CameraDevice::propertySets(uint32_t* count) const {
  ReadScope read(mutex_);
  *count = 0;
  if (streamInfo_.empty()) return nullptr;
  const auto* descriptor = reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(streamInfo_.data());
  *count = descriptor->StreamHeader.NumDevPropArrayEntries;
  return descriptor->StreamHeader.DevicePropertiesArray;
}

// The caller must already hold a turn; the checks run in order: removed, not started, no stream
// information, stream number beyond the reported and capped count.
NTSTATUS CameraDevice::checkStream(uint32_t stream) const {
  if (removed_) return STATUS_DEVICE_REMOVED;
  if (!started_) return STATUS_INVALID_DEVICE_STATE;
  if (streamInfo_.empty()) return STATUS_INVALID_DEVICE_STATE;
  const auto* descriptor = reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(streamInfo_.data());
  if (stream >= std::min<uint32_t>(descriptor->StreamHeader.NumberOfStreams, 2))
    return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::property(const void* requestData, uint32_t requestLength, void* data,
                                uint32_t dataLength, uint32_t* bytesReturned) {
  *bytesReturned = 0;
  // The header is copied out once to choose the kind of turn before any lock is taken.
  if (requestData == nullptr || requestLength < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
  if (data == nullptr && dataLength != 0) return STATUS_INVALID_PARAMETER;
  KSPROPERTY asked;
  memcpy(&asked, requestData, sizeof(asked));
  // Gets and basic support only read what the driver keeps.
  Scope serve(this, PropertyOnlyReads(asked.Flags) ? Scope::Turn::kRead : Scope::Turn::kRequest);
  if (removed_) return STATUS_DEVICE_REMOVED;
  if (!started_ || streamInfo_.empty()) return STATUS_INVALID_DEVICE_STATE;

  // The driver gets an 8-byte-aligned copy of the whole request, trailing data included.
  std::vector<uint64_t> request = AlignedCopy(requestData, requestLength);
  auto* header = reinterpret_cast<KSPROPERTY*>(request.data());
  const auto* descriptor = reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(streamInfo_.data());
  const KSPROPERTY_SET* sets = descriptor->StreamHeader.DevicePropertiesArray;
  const ULONG setCount = descriptor->StreamHeader.NumDevPropArrayEntries;

  ULONG setIndex = 0;
  const KSPROPERTY_ITEM* item = nullptr;
  for (; setIndex < setCount; ++setIndex) {
    if (*sets[setIndex].Set != header->Set) continue;
    for (ULONG i = 0; i < sets[setIndex].PropertiesCount; ++i) {
      if (sets[setIndex].PropertyItem[i].PropertyId == header->Id) {
        item = &sets[setIndex].PropertyItem[i];
        break;
      }
    }
    // Only the first set with a matching GUID is searched; an Id missing there gives
    // STATUS_NOT_FOUND even if a later set has it.
    break;
  }
  if (item == nullptr) return STATUS_NOT_FOUND;

  const ULONG flags = header->Flags;
  // Checked before get and set, so a request that also carries GET or SET is answered as basic
  // support.
  if (flags & KSPROPERTY_TYPE_BASICSUPPORT) return basicSupport(*item, data, dataLength, bytesReturned);
  const bool isSet = (flags & KSPROPERTY_TYPE_SET) != 0;
  if (!isSet && !(flags & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_PARAMETER;
  if (isSet ? !item->SetSupported : !item->GetSupported) return STATUS_NOT_SUPPORTED;
  if (requestLength < item->MinProperty) return STATUS_BUFFER_TOO_SMALL;
  if (dataLength < item->MinData) {
    // A get with no buffer is a size query: with MinData 40 it returns 40 and
    // STATUS_BUFFER_OVERFLOW, while a buffer of 8 bytes gets STATUS_BUFFER_TOO_SMALL.
    if (dataLength == 0 && !isSet) {
      *bytesReturned = item->MinData;
      return STATUS_BUFFER_OVERFLOW;
    }
    return STATUS_BUFFER_TOO_SMALL;
  }

  // The driver works on aligned copies; the reply is copied back up to what it reported.
  std::vector<uint64_t> value = AlignedCopy(data, dataLength);
  STREAM_PROPERTY_DESCRIPTOR descriptorOut{};
  descriptorOut.Property = header;
  // The set's index in the device table, as STREAM_PROPERTY_DESCRIPTOR expects.
  descriptorOut.PropertySetID = setIndex;
  descriptorOut.PropertyInfo = dataLength != 0 ? value.data() : nullptr;
  descriptorOut.PropertyInputSize = requestLength;
  descriptorOut.PropertyOutputSize = dataLength;
  uint32_t transferred = 0;
  const NTSTATUS status = sendDeviceRequest(
      isSet ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY, &descriptorOut, nullptr,
      &transferred);
  *bytesReturned = transferred;
  // At most dataLength bytes go back even if the driver reports more, and they are copied back
  // whatever the status.
  if (dataLength != 0) memcpy(data, value.data(), std::min(transferred, dataLength));
  return status;
}

// Basic support from the property table: the access flags, then the description, then each
// members list (header and its MembersSize bytes), as far as the caller's buffer reaches.
NTSTATUS CameraDevice::basicSupport(const KSPROPERTY_ITEM& item, void* data, uint32_t length,
                                    uint32_t* bytesReturned) {
  // Worked: an item that supports get only gives 0x200 | 0x1 = 0x201.
  const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | (item.GetSupported ? KSPROPERTY_TYPE_GET : 0) |
                       (item.SetSupported ? KSPROPERTY_TYPE_SET : 0);
  // Worked: one stepped-range list with 16 bytes of members gives 40 + 16 + 16 = 72 bytes.
  ULONG total = sizeof(KSPROPERTY_DESCRIPTION);
  const ULONG lists = item.Values != nullptr ? item.Values->MembersListCount : 0;
  for (ULONG i = 0; i < lists; ++i)
    total += sizeof(KSPROPERTY_MEMBERSHEADER) + item.Values->MembersList[i].MembersHeader.MembersSize;

  // A zero-length query returns the full size with STATUS_BUFFER_OVERFLOW.
  if (length == 0) {
    *bytesReturned = total;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  // A buffer of 4 to 39 bytes gets just the access flags.
  if (length < sizeof(KSPROPERTY_DESCRIPTION)) {
    memcpy(data, &access, sizeof(access));
    *bytesReturned = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  KSPROPERTY_DESCRIPTION description{};
  description.AccessFlags = access;
  description.DescriptionSize = total;
  if (item.Values != nullptr) {
    description.PropTypeSet = item.Values->PropTypeSet;
  } else {
    description.PropTypeSet.Set = KSPROPTYPESETID_General;
  }
  description.MembersListCount = lists;
  auto* out = static_cast<uint8_t*>(data);
  memcpy(out, &description, sizeof(description));
  // A buffer of at least 40 bytes but under the total gets the description alone, reported as 40
  // bytes.
  if (length < total) {
    *bytesReturned = sizeof(description);
    return STATUS_SUCCESS;
  }
  size_t at = sizeof(description);
  for (ULONG i = 0; i < lists; ++i) {
    const KSPROPERTY_MEMBERSLIST& list = item.Values->MembersList[i];
    memcpy(out + at, &list.MembersHeader, sizeof(list.MembersHeader));
    at += sizeof(list.MembersHeader);
    memcpy(out + at, list.Members, list.MembersHeader.MembersSize);
    at += list.MembersHeader.MembersSize;
  }
  *bytesReturned = total;
  return STATUS_SUCCESS;
}

// Runs under a request turn. The driver fills a zeroed aligned buffer, which is copied back to the
// caller only on success.
NTSTATUS CameraDevice::dataIntersection(uint32_t stream, const void* range, uint32_t rangeLength,
                                        void* format, uint32_t formatLength,
                                        uint32_t* bytesReturned) {
  *bytesReturned = 0;
  if (range == nullptr || rangeLength < sizeof(KSDATARANGE)) return STATUS_INVALID_PARAMETER;
  if (format == nullptr && formatLength != 0) return STATUS_INVALID_PARAMETER;
  Scope serve(this);
  if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;

  // The range must be as long as it claims; it is handed on in an aligned copy of that length.
  std::vector<uint64_t> rangeCopy = AlignedCopy(range, rangeLength);
  auto* dataRange = reinterpret_cast<KSDATARANGE*>(rangeCopy.data());
  // The claimed size must cover a whole KSDATARANGE and fit in what was passed: 64 <= FormatSize
  // <= rangeLength.
  if (dataRange->FormatSize < sizeof(KSDATARANGE) || dataRange->FormatSize > rangeLength)
    return STATUS_INVALID_PARAMETER;

  // A zeroed buffer of formatLength rounded up to whole 8-byte words.
  std::vector<uint64_t> out = AlignedCopy(nullptr, 0, formatLength);
  STREAM_DATA_INTERSECT_INFO info{};
  info.StreamNumber = stream;
  info.DataRange = dataRange;
  info.DataFormatBuffer = formatLength != 0 ? out.data() : nullptr;
  info.SizeOfDataFormatBuffer = formatLength;
  uint32_t transferred = 0;
  const NTSTATUS status = sendDeviceRequest(SRB_GET_DATA_INTERSECTION, &info, nullptr, &transferred);
  *bytesReturned = transferred;
  if (NT_SUCCESS(status) && formatLength != 0)
    memcpy(format, out.data(), std::min(transferred, formatLength));
  return status;
}

// Runs under a request turn. One open per stream; a second open gives STATUS_DEVICE_BUSY.
NTSTATUS CameraDevice::openStream(uint32_t stream, const void* format, uint32_t formatLength) {
  if (format == nullptr || formatLength < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
  Scope serve(this);
  if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
  Stream& s = streams_[stream];
  if (s.open) return STATUS_DEVICE_BUSY;

  std::vector<uint64_t> copy = AlignedCopy(format, formatLength);
  auto* dataFormat = reinterpret_cast<KSDATAFORMAT*>(copy.data());
  if (dataFormat->FormatSize < sizeof(KSDATAFORMAT) || dataFormat->FormatSize > formatLength)
    return STATUS_INVALID_PARAMETER;

  // Hooks are cleared so receivePacket records the ones the driver sets while opening.
  s.object.ReceiveDataPacket = nullptr;
  s.object.ReceiveControlPacket = nullptr;
  // The format is stored before the open request, so later bandwidth allocation and videoInfo find
  // it; it is dropped again if the open fails.
  s.format = copy;
  const NTSTATUS status = sendDeviceRequest(SRB_OPEN_STREAM, dataFormat, &s.object);
  if (!NT_SUCCESS(status)) {
    s.format.clear();
    return status;
  }
  s.open = true;
  // A newly opened stream starts at stop with frame numbers from zero.
  s.state = KSSTATE_STOP;
  s.frameNumber = 0;
  return status;
}

NTSTATUS CameraDevice::closeStreamLocked(uint32_t stream) {
  Stream& s = streams_[stream];
  if (!s.open) return STATUS_INVALID_DEVICE_STATE;
  // Stepping down to stop first stops capture and frees bandwidth before the driver closes the
  // stream.
  transition(stream, KSSTATE_STOP);
  const NTSTATUS status = sendDeviceRequest(SRB_CLOSE_STREAM, nullptr, &s.object);
  // The stream is marked closed, and its hook and format dropped, whatever status the close
  // returned.
  s.open = false;
  s.driverControl = nullptr;
  s.format.clear();
  return status;
}

NTSTATUS CameraDevice::closeStream(uint32_t stream) {
  stopFrames_ = true;
  std::lock_guard frames(frameMutex_);
  Scope serve(this);
  stopFrames_ = false;
  if (stream >= 2) return STATUS_INVALID_PARAMETER;
  // A removed device is not asked; the stream is just marked closed.
  if (removed_) {
    streams_[stream].open = false;
    return STATUS_SUCCESS;
  }
  return closeStreamLocked(stream);
}

// Requires a turn held by the caller. The header is returned only when both the stored bytes and
// the claimed FormatSize cover the 152-byte video format.
const KS_VIDEOINFOHEADER* CameraDevice::videoInfo(uint32_t stream) const {
  if (stream >= 2 || !streams_[stream].open) return nullptr;
  const std::vector<uint64_t>& f = streams_[stream].format;
  if (f.size() * sizeof(uint64_t) < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return nullptr;
  const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(f.data());
  if (video->DataFormat.FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return nullptr;
  return &video->VideoInfoHeader;
}

// Zero for a closed stream or one whose format is not a video-info format.
uint32_t CameraDevice::imageSize(uint32_t stream) const {
  ReadScope read(mutex_);
  const KS_VIDEOINFOHEADER* video = videoInfo(stream);
  return video != nullptr ? video->bmiHeader.biSizeImage : 0;
}

// Goes through the stream control path, where the library accepts a proposal unchanged unless the
// driver's hook completes it first.
NTSTATUS CameraDevice::proposeFormat(uint32_t stream, const void* format, uint32_t formatLength) {
  if (format == nullptr || formatLength < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
  Scope serve(this);
  if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
  if (!streams_[stream].open) return STATUS_INVALID_DEVICE_STATE;
  std::vector<uint64_t> copy = AlignedCopy(format, formatLength);
  auto* dataFormat = reinterpret_cast<KSDATAFORMAT*>(copy.data());
  if (dataFormat->FormatSize < sizeof(KSDATAFORMAT) || dataFormat->FormatSize > formatLength)
    return STATUS_INVALID_PARAMETER;
  return sendStreamRequest(streams_[stream], SRB_PROPOSE_DATA_FORMAT, dataFormat);
}

NTSTATUS CameraDevice::setFormat(uint32_t stream, const void* format, uint32_t formatLength) {
  if (format == nullptr || formatLength < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
  Scope serve(this);
  if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
  Stream& s = streams_[stream];
  if (!s.open) return STATUS_INVALID_DEVICE_STATE;
  // The format can change only while the stream is stopped.
  if (s.state != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
  std::vector<uint64_t> copy = AlignedCopy(format, formatLength);
  auto* dataFormat = reinterpret_cast<KSDATAFORMAT*>(copy.data());
  if (dataFormat->FormatSize < sizeof(KSDATAFORMAT) || dataFormat->FormatSize > formatLength)
    return STATUS_INVALID_PARAMETER;
  return sendStreamRequest(s, SRB_SET_DATA_FORMAT, dataFormat);
}

NTSTATUS CameraDevice::setState(uint32_t stream, KSSTATE state) {
  if (Level(state) < Level(KSSTATE_STOP) || Level(state) > Level(KSSTATE_RUN))
    return STATUS_INVALID_PARAMETER;
  // Any target other than run interrupts a reading readFrame so it releases frameMutex_; a move to
  // run does not.
  if (state != KSSTATE_RUN) stopFrames_ = true;
  std::lock_guard frames(frameMutex_);
  Scope serve(this);
  stopFrames_ = false;
  if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
  if (!streams_[stream].open) return STATUS_INVALID_DEVICE_STATE;
  return sendStreamRequest(streams_[stream], SRB_SET_STREAM_STATE,
                           reinterpret_cast<void*>(uintptr_t{state}));
}

KSSTATE CameraDevice::state(uint32_t stream) const {
  ReadScope read(mutex_);
  // Any stream number past 1 reads as stop.
  return stream < 2 ? streams_[stream].state : KSSTATE_STOP;
}

// One reader at a time, since frameMutex_ is held throughout; setState, closeStream and stop take
// it too and wait. Each attempt takes a frame-start turn to tell the driver a frame begins, reads
// the bus with no turn held so requests can run, then takes a frame-end turn to have the driver
// process the raw data.
NTSTATUS CameraDevice::readFrame(uint32_t stream, void* buffer, uint32_t length, FrameInfo* info) {
  if (buffer == nullptr || length == 0 || info == nullptr) return STATUS_INVALID_PARAMETER;
  *info = FrameInfo{};
  std::lock_guard frames(frameMutex_);
  const PCAM_NEW_FRAME_ROUTINE_EX newFrame2 = data2_ ? data2_->CamNewVideoFrameEx : nullptr;
  for (uint32_t dropped = 0;; ++dropped) {
    // Checked on every attempt, so a pending stop, close or state change ends the loop.
    if (stopFrames_) return STATUS_CANCELLED;
    int64_t timestamp;
    uint32_t rawLength;
    {
      Scope serve(this, Scope::Turn::kFrameStart);
      if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
      if (!streams_[stream].open || streams_[stream].state != KSSTATE_RUN)
        return STATUS_INVALID_DEVICE_STATE;
      // Worked: with maxDroppedFrames 2, attempts with dropped = 0, 1 and 2 run, and the fourth
      // (dropped = 3) returns STATUS_IO_TIMEOUT.
      if (dropped > options_.maxDroppedFrames) return STATUS_IO_TIMEOUT;
      // The length is taken under the turn. The buffer cannot be resized during the unlocked read,
      // because every state change that frees it waits for frameMutex_.
      rawLength = rawFrameLength_;
      ULONG frameLength = length;
      timestamp = clock_->now();
      if (newFrame2 != nullptr) {
        newFrame2(context_, frameContext_, stream, &frameLength);
      } else if (data1_ != nullptr && data1_->CamNewVideoFrame != nullptr) {
        data1_->CamNewVideoFrame(context_, frameContext_);
      }
    }
    uint32_t received = 0;
    NTSTATUS status = bus_->readRawFrame(rawFrame_.data(), rawLength, &received);
    // A failed read after removal is reported as removal.
    if (!NT_SUCCESS(status)) return removed_ ? STATUS_DEVICE_REMOVED : status;
    // Never trust the bus to report more than was asked for.
    received = std::min(received, rawLength);

    Scope serve(this, Scope::Turn::kFrameEnd);
    if (NTSTATUS s = checkStream(stream); !NT_SUCCESS(s)) return s;
    Stream& s = streams_[stream];
    // A stream that left run during the read ends the call with STATUS_CANCELLED.
    if (s.state != KSSTATE_RUN) return STATUS_CANCELLED;
    // The number is consumed even if the driver then drops the frame.
    const uint64_t frameNumber = s.frameNumber++;
    ULONG bytesReturned = 0;
    if (data2_ != nullptr) {
      // No packet count is given, and the actual raw length equals the bytes received.
      status = data2_->CamProcessRawVideoFrameEx(&busDevice_, context_, frameContext_, buffer,
                                                 length, rawFrame_.data(), received, 0,
                                                 &bytesReturned, received, stream);
    } else if (data1_ != nullptr) {
      status = data1_->CamProcessRawVideoFrame(&busDevice_, context_, frameContext_, buffer,
                                               length, rawFrame_.data(), received, 0,
                                               &bytesReturned);
    } else {
      status = STATUS_CANCELLED;
    }
    // The driver dropped the frame; try again with the next one.
    if (status == STATUS_CANCELLED) continue;
    if (!NT_SUCCESS(status)) return status;
    // Never report more bytes than the caller's buffer holds.
    info->bytesUsed = std::min<uint32_t>(bytesReturned, length);
    info->frameNumber = frameNumber;
    info->timestamp = timestamp;
    info->dropped = dropped;
    return STATUS_SUCCESS;
  }
}

// ---- Camera-class library side ------------------------------------------------------------

void* CameraDevice::receivePacket(PHW_STREAM_REQUEST_BLOCK srb, const USBCAMD_DEVICE_DATA* data,
                                  bool complete) {
  // With no record, or when completion is not asked for, only the context is returned. Otherwise
  // the version-1 record is kept, the command is handled, and the block is completed with its
  // status.
  if (data == nullptr || !complete) return context_;
  data1_ = data;
  NTSTATUS status = STATUS_SUCCESS;
  switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE:
      status = startDevice();
      break;
    case SRB_UNINITIALIZE_DEVICE:
      if (data2_ != nullptr) {
        status = data2_->CamUnInitialize(&busDevice_, context_);
      } else {
        status = data1_->CamUnInitialize(&busDevice_, context_);
      }
      break;
    case SRB_GET_STREAM_INFO:
      // The library reports the size of each stream entry; the driver fills the rest.
      if (srb->CommandData.StreamBuffer != nullptr)
        srb->CommandData.StreamBuffer->StreamHeader.SizeOfHwStreamInformation =
            sizeof(HW_STREAM_INFORMATION);
      break;
    case SRB_OPEN_STREAM: {
      PHW_STREAM_OBJECT object = srb->StreamObject;
      // Only stream objects 0 and 1 exist.
      if (object == nullptr || object->StreamNumber >= 2) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // The driver's hooks are kept; the library serves the stream and offers it each
      // control request first.
      streams_[object->StreamNumber].driverControl = object->ReceiveControlPacket;
      break;
    }
    case SRB_CLOSE_STREAM:
      break;
    case SRB_CHANGE_POWER_STATE: {
      // D0 restores the camera's state; any other power state saves it.
      const bool on = srb->CommandData.DeviceState == PowerDeviceD0;
      const PCAM_STATE_ROUTINE routine =
          data2_ != nullptr ? (on ? data2_->CamRestoreState : data2_->CamSaveState)
                            : (on ? data1_->CamRestoreState : data1_->CamSaveState);
      status = routine(&busDevice_, context_);
      break;
    }
    case SRB_SURPRISE_REMOVAL:
      // From here on the device answers as removed, and the bus commands refuse.
      removed_ = true;
      break;
    // Accepted with no action and completed with success.
    case SRB_OPEN_DEVICE_INSTANCE:
    case SRB_CLOSE_DEVICE_INSTANCE:
    case SRB_PAGING_OUT_DRIVER:
    case SRB_NOTIFY_IDLE_STATE:
    case SRB_INITIALIZATION_COMPLETE:
      break;
    default:
      status = STATUS_NOT_IMPLEMENTED;
      break;
  }
  srb->Status = status;
  StreamClassDeviceNotification(DeviceRequestComplete, context_, srb);
  return context_;
}

// Describes one vendor-class interface with an interrupt status pipe and a bulk video pipe. The
// driver's configure callback (version 2 with a zeroed two-entry pipe array, or version 1 with
// both pipe indices -1) may change it. Then the alternate setting it left is selected on the bus,
// and the camera is initialized.
NTSTATUS CameraDevice::startDevice() {
  // One interface with the status pipe 0 and the bulk video pipe 1.
  std::vector<uint64_t> storage = AlignedCopy(nullptr, 0, UsbInterfaceInformationSize(2));
  auto* iface = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(storage.data());
  iface->Length = static_cast<USHORT>(UsbInterfaceInformationSize(2));
  iface->NumberOfPipes = 2;
  iface->Class = 0xFF;
  iface->Pipes[0] = {64, static_cast<UCHAR>(kStatusPipeEndpoint), 1, UsbdPipeTypeInterrupt,
                     nullptr, 64, 0};
  iface->Pipes[1] = {512, static_cast<UCHAR>(kVideoPipeEndpoint), 0, UsbdPipeTypeBulk, nullptr,
                     4096, 0};
  // Nine-byte configuration descriptor with one interface, configuration value 1 and attributes
  // 0x80.
  USB_CONFIGURATION_DESCRIPTOR config{9, 2, 0, 1, 1, 0, 0x80, 250};
  USB_DEVICE_DESCRIPTOR device{18, 1, 0x0200, 0xFF, 0xFF, 0xFF, 64, 0, 0, 0, 0, 0, 0, 1};

  NTSTATUS status;
  if (data2_ != nullptr) {
    USBCAMD_Pipe_Config_Descriptor pipes[2] = {};
    status = data2_->CamConfigureEx(&busDevice_, context_, iface, &config, 2, pipes, &device);
  } else {
    LONG dataPipe = -1;
    LONG syncPipe = -1;
    status = data1_->CamConfigure(&busDevice_, context_, iface, &config, &dataPipe, &syncPipe);
  }
  if (!NT_SUCCESS(status)) return status;
  uint16_t packetSize = 0;
  // Whatever AlternateSetting the configure callback left in the interface is selected.
  status = bus_->selectAlternateSetting(iface->AlternateSetting, &packetSize);
  if (!NT_SUCCESS(status)) return status;
  status = data2_ != nullptr ? data2_->CamInitialize(&busDevice_, context_)
                             : data1_->CamInitialize(&busDevice_, context_);
  // A device that failed to initialize does not start; the driver frees what it allocated.
  if (!NT_SUCCESS(status)) {
    if (data2_ != nullptr) {
      data2_->CamUnInitialize(&busDevice_, context_);
    } else {
      data1_->CamUnInitialize(&busDevice_, context_);
    }
  }
  return status;
}

// Offers the request to the driver's hook first; if the hook reports it completed, nothing more is
// done. Otherwise the library handles it and completes the block with its status.
void CameraDevice::libraryStreamControl(PHW_STREAM_REQUEST_BLOCK srb) {
  // The stream object is always one of streams_, since sendStreamRequest fills it.
  const uint32_t number = srb->StreamObject->StreamNumber;
  Stream& s = streams_[number];
  if (s.driverControl != nullptr) {
    BOOLEAN completed = 0;
    s.driverControl(srb, context_, &completed);
    if (completed) return;
  }
  NTSTATUS status = STATUS_SUCCESS;
  switch (srb->Command) {
    case SRB_SET_STREAM_STATE:
      // Walks level by level, calling the driver's capture and bandwidth callbacks on the way.
      status = transition(number, srb->CommandData.StreamState);
      break;
    case SRB_GET_STREAM_STATE:
      break;
    // Proposals and state queries are accepted as they stand.
    case SRB_PROPOSE_DATA_FORMAT:
      break;
    case SRB_SET_DATA_FORMAT:
      status = setVideoFormat(srb);
      break;
    default:
      status = STATUS_NOT_IMPLEMENTED;
      break;
  }
  srb->Status = status;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// Also reached through the direct interface. The stored format is FormatSize bytes of the given
// format, so it takes effect at the next bandwidth allocation.
NTSTATUS CameraDevice::setVideoFormat(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr || srb->StreamObject == nullptr || srb->StreamObject->StreamNumber >= 2 ||
      srb->CommandData.OpenFormat == nullptr)
    return STATUS_INVALID_PARAMETER;
  const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
  streams_[srb->StreamObject->StreamNumber].format = AlignedCopy(format, format->FormatSize);
  return STATUS_SUCCESS;
}

// Moves one level at a time toward the target. On failure the stream stays at the last level
// reached. Worked: run to stop goes run to pause (stop capture), pause to acquire (free
// bandwidth), then acquire to stop.
NTSTATUS CameraDevice::transition(uint32_t stream, KSSTATE target) {
  Stream& s = streams_[stream];
  while (s.state != target) {
    const bool up = Level(target) > Level(s.state);
    const int from = Level(s.state);
    const NTSTATUS status = stepState(stream, from, up);
    if (!NT_SUCCESS(status)) return status;
    s.state = static_cast<KSSTATE>(up ? from + 1 : from - 1);
  }
  return STATUS_SUCCESS;
}

// One step between neighbouring states: acquire -> pause allocates bandwidth (the driver picks
// the rate and reports the raw frame length), pause -> run starts capture; the way down stops
// capture and frees the bandwidth.
NTSTATUS CameraDevice::stepState(uint32_t stream, int level, bool up) {
  Stream& s = streams_[stream];
  const USBCAMD_DEVICE_DATA2* d2 = data2_;
  const USBCAMD_DEVICE_DATA* d1 = data1_;
  // Acquire to pause: the driver picks the rate from the stored format and reports the raw frame
  // length.
  if (up && level == Level(KSSTATE_ACQUIRE)) {
    ULONG rawLength = 0;
    void* format = s.format.empty() ? nullptr : s.format.data();
    const NTSTATUS status =
        d2 ? d2->CamAllocateBandwidthEx(&busDevice_, context_, &rawLength, format, stream)
           : d1->CamAllocateBandwidth(&busDevice_, context_, &rawLength, format);
    if (!NT_SUCCESS(status)) return status;
    if (rawLength > kMaxRawFrameLength) return STATUS_INSUFFICIENT_RESOURCES;
    rawFrameLength_ = rawLength;
    rawFrame_.assign(rawLength, 0);
    // Frame numbers restart with each new bandwidth allocation.
    s.frameNumber = 0;
    return status;
  }
  // Pause to run: the lock learns the frame interval, then capture starts.
  if (up && level == Level(KSSTATE_PAUSE)) {
    // The lock paces long requests by the frame interval the stream was opened with.
    const KS_VIDEOINFOHEADER* video = videoInfo(stream);
    mutex_.setFrameInterval(video != nullptr ? video->AvgTimePerFrame : 0);
    return d2 ? d2->CamStartCaptureEx(&busDevice_, context_, stream)
              : d1->CamStartCapture(&busDevice_, context_);
  }
  // Run to pause.
  if (!up && level == Level(KSSTATE_RUN)) {
    const NTSTATUS status = d2 ? d2->CamStopCaptureEx(&busDevice_, context_, stream)
                               : d1->CamStopCapture(&busDevice_, context_);
    // Capture is stopped whatever the camera answered.
    (void)status;
    return STATUS_SUCCESS;
  }
  // Pause to acquire: bandwidth is freed and the raw buffer's memory released.
  if (!up && level == Level(KSSTATE_PAUSE)) {
    if (d2) {
      d2->CamFreeBandwidthEx(&busDevice_, context_, stream);
    } else {
      d1->CamFreeBandwidth(&busDevice_, context_);
    }
    rawFrameLength_ = 0;
    rawFrame_.clear();
    rawFrame_.shrink_to_fit();
    return STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;  // stop <-> acquire
}

// An out request sends no data, so its length is zero. An in request needs a buffer and a length
// above zero, and *length comes back as the bytes received.
NTSTATUS CameraDevice::vendorCommand(uint8_t request, uint16_t value, uint16_t index, void* buffer,
                                     ULONG* length, bool read) {
  useCamera();
  if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
  uint32_t n = read && length != nullptr ? *length : 0;
  if (read && (buffer == nullptr || n == 0)) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status =
      bus_->controlRequest(read ? kRequestTypeVendorIn : kRequestTypeVendorOut, request, value,
                           index, static_cast<uint8_t*>(buffer), &n);
  if (length != nullptr) *length = n;
  return status;
}

// Pipe 1 is the video pipe, so at least two pipes are required; its maximum packet size is updated
// from the bus.
NTSTATUS CameraDevice::selectAlternateInterface(USBD_INTERFACE_INFORMATION* iface) {
  useCamera();
  if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
  if (iface == nullptr || iface->NumberOfPipes < 2) return STATUS_INVALID_PARAMETER;
  uint16_t packetSize = 0;
  const NTSTATUS status = bus_->selectAlternateSetting(iface->AlternateSetting, &packetSize);
  if (NT_SUCCESS(status)) iface->Pipes[1].MaximumPacketSize = packetSize;
  return status;
}

// Answers only a query for the direct interface of version 0x200 with room for the full record,
// and only when the options offer it; any other IRP keeps and returns its existing status.
NTSTATUS CameraDevice::callDriver(PIRP irp) {
  IO_STACK_LOCATION& stack = irp->Stack;
  NTSTATUS status = irp->IoStatus.Status;
  if (stack.MajorFunction == IRP_MJ_PNP && stack.MinorFunction == IRP_MN_QUERY_INTERFACE &&
      options_.offerDirectInterface && stack.Parameters.QueryInterface.InterfaceType != nullptr &&
      *stack.Parameters.QueryInterface.InterfaceType == GUID_USBCAMD_INTERFACE &&
      stack.Parameters.QueryInterface.Version == USBCAMD_VERSION_200 &&
      stack.Parameters.QueryInterface.Size >= sizeof(USBCAMD_INTERFACE) &&
      stack.Parameters.QueryInterface.Interface != nullptr) {
    auto* answer = reinterpret_cast<USBCAMD_INTERFACE*>(stack.Parameters.QueryInterface.Interface);
    answer->Interface.Size = sizeof(USBCAMD_INTERFACE);
    answer->Interface.Version = USBCAMD_VERSION_200;
    answer->Interface.Context = context_;
    answer->Interface.InterfaceReference = NoInterfaceReference;
    answer->Interface.InterfaceDereference = NoInterfaceReference;
    answer->USBCAMD_SetVideoFormat = SetVideoFormatCall;
    // A non-null value in this slot; it is not meant to be called as an iso pipe routine.
    answer->USBCAMD_SetIsoPipeState = kIsoPipeStateMarker;
    status = STATUS_SUCCESS;
  }
  irp->IoStatus.Status = status;
  return status;
}

}  // namespace usermode
