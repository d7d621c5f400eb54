// The kernel-streaming wire protocol between vidreld and its clients (see PROTOCOL.md).
//
// One camera per Unix seqpacket socket; one message per datagram: a 16-byte header and a
// payload of at most kMaxPayload bytes, every integer little-endian. Requests are answered by a
// reply of the request's type with kReplyBit set and the same sequence number; the payload of
// every reply starts with the NTSTATUS of the request. Events carry sequence 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform/ntstatus.h"

namespace ks {

constexpr uint32_t kMagic = 0x5053'4B56;  // "VKSP" in memory order
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr uint32_t kMaxBuffers = 32;             // frame buffers per pin
constexpr uint64_t kMaxBufferSize = 256ull << 20;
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

// Checks a received datagram's header. Returns false when the header is unusable (short,
// bad magic, length not matching the datagram); `header` is filled as far as it was read.
bool ParseHeader(std::span<const uint8_t> datagram, Header& header);

// A name for a status in words ("STATUS_DEVICE_BUSY (device busy)").
std::string StatusName(NTSTATUS status);

// Device ids name socket and settings files: 1 to 64 of [A-Za-z0-9._-], starting alphanumeric.
bool ValidDeviceId(std::string_view id);

}  // namespace ks
