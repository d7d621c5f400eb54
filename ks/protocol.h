// The kernel-streaming wire protocol between vidreld and its clients (see PROTOCOL.md).
//
// One camera per Unix seqpacket socket; one message per datagram: a 16-byte header and a
// payload of at most kMaxPayload bytes, every integer little-endian. Requests are answered by a
// reply of the request's type with kReplyBit set and the same sequence number; the payload of
// every reply starts with the NTSTATUS of the request. Events carry sequence 0.
//
// Below the framing, each payload layout is one struct with its encoder and decoder side by
// side: the client, the host and the fuzzer all use these, so a message is written down once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/ks.h"
#include "driver/platform/ntstatus.h"

namespace ks {

constexpr uint32_t kMagic = 0x5053'4B56;  // "VKSP" in memory order
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr uint32_t kMaxBuffers = 32;             // frame buffers per pin
constexpr uint64_t kMaxBufferSize = 256ull << 20;
constexpr uint32_t kMaxIntersectionAnswer = 64 * 1024;  // answer buffer of a data intersection
constexpr uint16_t kReplyBit = 0x8000;

// Statuses of the transport itself, beside the driver's.
constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);     // missing fd
constexpr NTSTATUS kStatusRevisionMismatch = static_cast<NTSTATUS>(0xC0000059u);  // version
constexpr NTSTATUS kStatusConnectionLost = static_cast<NTSTATUS>(0xC000020Cu);   // host gone

enum class Msg : uint16_t {
  // Camera socket.
  DeviceInfo = 1,
  Property = 2,
  DataRanges = 3,
  DataIntersection = 4,
  OpenPin = 5,
  ProposeFormat = 6,
  SetFormat = 7,
  SetState = 8,
  AddBuffer = 9,  // carries one memfd
  QueueBuffer = 10,
  ClosePin = 11,
  // Events.
  FrameDone = 0x101,
  DeviceRemoved = 0x102,
  PropertyChanged = 0x103,  // another client's successful property set on the same camera
  // Control socket.
  ListSlots = 0x201,
  Plug = 0x202,
  Unplug = 0x203,
  InjectFault = 0x204,
};

struct Header {
  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  uint16_t type = 0;
  uint32_t sequence = 0;
  uint32_t length = 0;  // payload bytes
};

// Appends little-endian values to a message.
class Writer {
 public:
  explicit Writer(uint16_t type, uint32_t sequence = 0);
  Writer& u16(uint16_t v) { return le(v, 2); }
  Writer& u32(uint32_t v) { return le(v, 4); }
  Writer& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
  Writer& u64(uint64_t v) { return le(v, 8); }
  Writer& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
  Writer& bytes(const void* data, size_t n);
  Writer& bytes(std::span<const uint8_t> data) { return bytes(data.data(), data.size()); }
  Writer& str(std::string_view s);  // u32 length, then the bytes
  // The finished message with its header; the payload length is filled in here.
  const std::vector<uint8_t>& finish();
  size_t payloadSize() const { return buffer_.size() - kHeaderSize; }
  void setSequence(uint32_t sequence);
  std::span<const uint8_t> payload() const {
    return std::span<const uint8_t>(buffer_).subspan(kHeaderSize);
  }

 private:
  Writer& le(uint64_t v, int n);
  std::vector<uint8_t> buffer_;
};

// Reads a payload; every read checks what is left, and a failed read leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool u16(uint16_t& v) { return le(v); }
  bool u32(uint32_t& v) { return le(v); }
  bool i32(int32_t& v);
  bool u64(uint64_t& v) { return le(v); }
  bool i64(int64_t& v);
  bool bytes(size_t n, std::span<const uint8_t>& out);
  bool str(std::string& out, size_t maxLength = 4096);
  std::span<const uint8_t> rest() const { return data_.subspan(at_); }
  size_t remaining() const { return data_.size() - at_; }
  bool ok() const { return ok_; }

 private:
  template <typename T>
  bool le(T& v) {
    if (!ok_ || remaining() < sizeof(T)) return ok_ = false;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= uint64_t{data_[at_ + i]} << (8 * i);
    v = static_cast<T>(x);
    at_ += sizeof(T);
    return true;
  }
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Begins the reply to `request`: its type with kReplyBit, its sequence and `status`; the reply's
// fields follow.
Writer Reply(const Header& request, NTSTATUS status);
// The status of a reply payload, and in `body` what follows it. A payload too short to carry a
// status reads as STATUS_INVALID_PARAMETER with an empty body.
NTSTATUS ReadReply(std::span<const uint8_t> payload, std::span<const uint8_t>& body);

// ---- Payloads, in the order of the Msg types.
//
// encode() appends the fields to a message; decode() reads them, checking every length against
// what is left, and fails on a payload that does not parse. Request decoders, which the host runs
// on whatever a client sends, also refuse bytes left over where a field does not take the rest;
// reply and event decoders read their fields and leave what follows. Spans point into the
// decoded payload.

// No fields: the DeviceInfo and ListSlots requests and the DeviceRemoved event. The host refuses
// a byte in either request; the client does not read the event's payload.
struct Empty {
  void encode(Writer&) const {}
  bool decode(Reader& in) const { return in.remaining() == 0; }
};

// Reply to DeviceInfo.
struct DeviceInfo {
  std::string friendlyName;
  std::string deviceId;
  std::string displayName;
  uint32_t streamCount = 0;
  uint32_t model = 0;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// Property: the request as the property ioctl has it (the 24-byte KSPROPERTY header first) and
// the value data.
// The first bytes of a request that OnlyReads() looks at.
constexpr size_t kOnlyReadsPrefix = kHeaderSize + 8 + sizeof(KSPROPERTY);
// Whether the request that starts with `prefix` (the first bytes of its datagram) only reads what
// the camera's driver keeps: the device information, the data ranges, a property get or basic
// support. The host serves those ahead of requests that change the camera.
bool OnlyReads(std::span<const uint8_t> prefix);

struct PropertyRequest {
  std::span<const uint8_t> request;
  std::span<const uint8_t> data;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// Reply to Property and DataIntersection: the bytes the driver reported returned, and the answer
// itself (no more than the request's buffer).
struct DataReply {
  uint32_t bytesReturned = 0;
  std::span<const uint8_t> data;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// DataRanges and ClosePin.
struct StreamRequest {
  uint32_t stream = 0;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// Reply to DataRanges. A decode that fails keeps the ranges read before the fault.
struct DataRangesReply {
  std::vector<std::vector<uint8_t>> ranges;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// DataIntersection: the answer buffer's size (at most kMaxIntersectionAnswer) and the data range.
struct DataIntersectionRequest {
  uint32_t stream = 0;
  uint32_t answerSize = 0;
  std::span<const uint8_t> range;  // the rest of the payload
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// OpenPin, ProposeFormat and SetFormat.
struct FormatRequest {
  uint32_t stream = 0;
  std::span<const uint8_t> format;  // the rest of the payload
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

struct SetStateRequest {
  uint32_t stream = 0;
  uint32_t state = 0;  // KSSTATE, unchecked here
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// AddBuffer; the memfd travels beside the payload.
struct AddBufferRequest {
  uint32_t stream = 0;
  uint32_t index = 0;
  uint64_t size = 0;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// QueueBuffer.
struct BufferRequest {
  uint32_t stream = 0;
  uint32_t index = 0;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// The FrameDone event: a queued buffer came back.
struct Completion {
  uint32_t stream = 0;
  uint32_t index = 0;
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t bytesReturned = 0;
  uint64_t frameNumber = 0;
  int64_t timestamp = 0;  // 100-ns units of the host's clock
  uint32_t dropped = 0;   // frames the driver refused before this one
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// The PropertyChanged event: the header of another client's set as it sent it, and its value.
struct PropertyChanged {
  KSPROPERTY property{};
  std::span<const uint8_t> data;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// A camera of the control socket's list.
struct Slot {
  std::string deviceId;
  std::string friendlyName;
  uint32_t model = 0;
  bool plugged = false;
  std::string source;  // "simulated", "usb 001-004"; a USB camera not attached: "usb VID:PID"
};

// Reply to ListSlots. Where each camera comes from follows the whole list, so that a reader of
// the list alone still reads it whole; a decode takes the sources that are there. A decode that
// fails keeps the cameras read before the fault.
struct SlotList {
  std::vector<Slot> cameras;  // not "slots": Qt takes that word as a macro
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// Plug and Unplug.
struct DeviceIdRequest {
  std::string deviceId;  // at most 64 bytes
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

struct InjectFaultRequest {
  std::string deviceId;  // at most 64 bytes
  std::string fault;     // at most 256 bytes
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// The reply to a request of another version than the host's, after kStatusRevisionMismatch.
struct VersionReply {
  uint32_t version = kVersion;
  void encode(Writer& out) const;
  bool decode(Reader& in);
};

// Checks a received datagram's header. Returns false when the header is unusable (short,
// bad magic, length not matching the datagram); `header` is filled as far as it was read.
bool ParseHeader(std::span<const uint8_t> datagram, Header& header);

// A name for a status in words ("STATUS_DEVICE_BUSY (device busy)").
std::string StatusName(NTSTATUS status);

// Device ids name socket and settings files: 1 to 64 of [A-Za-z0-9._-], starting alphanumeric.
bool ValidDeviceId(std::string_view id);

}  // namespace ks
