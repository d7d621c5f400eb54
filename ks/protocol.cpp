/*
 * Turns protocol messages into bytes and back. Writer appends the 16-byte header and then the
 * little-endian fields. Reader walks a payload and marks itself failed at the first short read, so
 * later reads fail too. Each payload struct's encode() and decode() write and read the same fields
 * in the same order, so changing one means changing the other. Reply() and ReadReply() put the
 * status first in every reply. ParseHeader() and OnlyReads() look at a received datagram before
 * its payload is decoded. StatusName() and ValidDeviceId() are text helpers for logs and file
 * names.
 */
#include "ks/protocol.h"

#include <cstdio>
#include <cstring>

namespace ks {

Writer::Writer(uint16_t type, uint32_t sequence) {
  buffer_.reserve(64);
  Header h;
  h.type = type;
  h.sequence = sequence;
  // The header is written through le() so that it is little-endian like the rest.
  le(h.magic, 4).le(h.version, 2).le(h.type, 2).le(h.sequence, 4).le(0, 4);
}

// Emits the low n bytes of v, least significant first; v=0x0102 with n=2 appends 02 then 01, and
// any bits above n bytes are dropped.
Writer& Writer::le(uint64_t v, int n) {
  for (int i = 0; i < n; ++i) buffer_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// An empty span may carry a null pointer; with n==0 nothing is read from it and the buffer is left
// unchanged.
Writer& Writer::bytes(const void* data, size_t n) {
  if (n != 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
  }
  return *this;
}

// The length prefix is cut to 32 bits, which is what Reader::str reads back.
Writer& Writer::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  return bytes(s.data(), s.size());
}

// The length goes into header bytes 12..15: a 40-byte buffer gets 24. Calling this again after
// more appends rewrites it, and the returned reference stays valid only while the Writer is
// unchanged.
const std::vector<uint8_t>& Writer::finish() {
  const uint32_t n = static_cast<uint32_t>(payloadSize());
  for (int i = 0; i < 4; ++i) buffer_[12 + i] = static_cast<uint8_t>(n >> (8 * i));
  return buffer_;
}

// Patches header bytes 8..11 in place, so a built request can be stamped with a new sequence
// without encoding it again.
void Writer::setSequence(uint32_t sequence) {
  for (int i = 0; i < 4; ++i) buffer_[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
}

// Reinterprets the 32-bit pattern, so the bytes FF FF FF FF read as -1.
bool Reader::i32(int32_t& v) {
  uint32_t u;
  if (!u32(u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

bool Reader::i64(int64_t& v) {
  uint64_t u;
  if (!u64(u)) return false;
  v = static_cast<int64_t>(u);
  return true;
}

// The span points into the reader's data, not a copy, and is valid only while that payload lives.
bool Reader::bytes(size_t n, std::span<const uint8_t>& out) {
  if (!ok_ || remaining() < n) return ok_ = false;
  out = data_.subspan(at_, n);
  at_ += n;
  return true;
}

bool Reader::str(std::string& out, size_t maxLength) {
  uint32_t n;
  std::span<const uint8_t> s;
  if (!u32(n)) return false;
  // The length is checked before the bytes are read, so a prefix of 65 against a limit of 64 fails
  // the reader even if 65 bytes follow.
  if (n > maxLength) return ok_ = false;
  if (!bytes(n, s)) return false;
  out.assign(s.begin(), s.end());
  return true;
}

Writer Reply(const Header& request, NTSTATUS status) {
  // The reply to Property (type 2) goes out as 0x8002 with the request's sequence, which is how
  // the requester matches it to its wait.
  Writer out(static_cast<uint16_t>(request.type | kReplyBit), request.sequence);
  out.i32(status);
  return out;
}

NTSTATUS ReadReply(std::span<const uint8_t> payload, std::span<const uint8_t>& body) {
  Reader in(payload);
  int32_t status;
  // Fewer than 4 bytes cannot hold a status, so the reply is taken as malformed rather than as a
  // driver status.
  if (!in.i32(status)) {
    body = {};
    return STATUS_INVALID_PARAMETER;
  }
  body = in.rest();
  return status;
}

// ---- Payloads.

void DeviceInfo::encode(Writer& out) const {
  // This order is the wire order; decode() below must read the same fields in the same sequence.
  out.str(friendlyName).str(deviceId).str(displayName).u32(streamCount).u32(model);
}

bool DeviceInfo::decode(Reader& in) {
  return in.str(friendlyName) && in.str(deviceId) && in.str(displayName) && in.u32(streamCount) &&
         in.u32(model);
}

namespace {

// The header's fields in their order, unchecked.
bool ReadHeaderFields(Reader& r, Header& h) {
  // 4+2+2+4+4 bytes make the 16 of kHeaderSize; the magic, version and length are only read here
  // and are checked by the callers.
  return r.u32(h.magic) && r.u16(h.version) && r.u16(h.type) && r.u32(h.sequence) &&
         r.u32(h.length);
}

}  // namespace

bool OnlyReads(std::span<const uint8_t> prefix) {
  Reader r(prefix);
  Header h;
  // The version is not checked here, only the magic.
  if (!ReadHeaderFields(r, h) || h.magic != kMagic) return false;
  switch (static_cast<Msg>(h.type)) {
    case Msg::DeviceInfo:
    case Msg::DataRanges:
      return true;
    case Msg::Property: {
      // Laid out as PropertyRequest: the lengths, then the request, which starts with KSPROPERTY.
      uint32_t requestLength, dataLength;
      std::span<const uint8_t> header;
      // A request shorter than KSPROPERTY, or a prefix cut before the header's 24 bytes, counts as
      // not read-only.
      if (!r.u32(requestLength) || !r.u32(dataLength) || requestLength < sizeof(KSPROPERTY) ||
          !r.bytes(sizeof(KSPROPERTY), header))
        return false;
      KSPROPERTY property;
      memcpy(&property, header.data(), sizeof(property));
      return PropertyOnlyReads(property.Flags);
    }
    // Every other type, including unknown ones, is treated as changing the camera.
    default:
      return false;
  }
}

void PropertyRequest::encode(Writer& out) const {
  out.u32(static_cast<uint32_t>(request.size())).u32(static_cast<uint32_t>(data.size()));
  out.bytes(request).bytes(data);
}

bool PropertyRequest::decode(Reader& in) {
  uint32_t requestLength, dataLength;
  // The declared lengths must use up the payload exactly; a spare trailing byte fails the decode.
  return in.u32(requestLength) && in.u32(dataLength) && in.bytes(requestLength, request) &&
         in.bytes(dataLength, data) && in.remaining() == 0;
}

void DataReply::encode(Writer& out) const {
  out.u32(bytesReturned).u32(static_cast<uint32_t>(data.size())).bytes(data);
}

bool DataReply::decode(Reader& in) {
  uint32_t n;
  // As a reply decoder this leaves any bytes after the data unread.
  return in.u32(bytesReturned) && in.u32(n) && in.bytes(n, data);
}

void StreamRequest::encode(Writer& out) const {
  out.u32(stream);
}

bool StreamRequest::decode(Reader& in) {
  return in.u32(stream) && in.remaining() == 0;
}

void DataRangesReply::encode(Writer& out) const {
  out.u32(static_cast<uint32_t>(ranges.size()));
  for (const auto& r : ranges) out.u32(static_cast<uint32_t>(r.size())).bytes(r);
}

bool DataRangesReply::decode(Reader& in) {
  ranges.clear();
  uint32_t count;
  if (!in.u32(count)) return false;
  // No room is made for `count` ahead: it is the sender's word, the payload's bytes are not.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n;
    std::span<const uint8_t> bytes;
    if (!in.u32(n) || !in.bytes(n, bytes)) return false;
    // Each range is copied into an owned vector, so the ranges outlive the payload they came from.
    ranges.emplace_back(bytes.begin(), bytes.end());
  }
  return true;
}

void DataIntersectionRequest::encode(Writer& out) const {
  out.u32(stream).u32(answerSize).bytes(range);
}

bool DataIntersectionRequest::decode(Reader& in) {
  // The range may be empty: it is whatever follows the two words.
  if (!in.u32(stream) || !in.u32(answerSize) || answerSize > kMaxIntersectionAnswer) return false;
  range = in.rest();
  return true;
}

void FormatRequest::encode(Writer& out) const {
  out.u32(stream).bytes(format);
}

bool FormatRequest::decode(Reader& in) {
  if (!in.u32(stream)) return false;
  format = in.rest();
  return true;
}

void SetStateRequest::encode(Writer& out) const {
  out.u32(stream).u32(state);
}

bool SetStateRequest::decode(Reader& in) {
  return in.u32(stream) && in.u32(state) && in.remaining() == 0;
}

void AddBufferRequest::encode(Writer& out) const {
  out.u32(stream).u32(index).u64(size);
}

bool AddBufferRequest::decode(Reader& in) {
  return in.u32(stream) && in.u32(index) && in.u64(size) && in.remaining() == 0;
}

void BufferRequest::encode(Writer& out) const {
  out.u32(stream).u32(index);
}

bool BufferRequest::decode(Reader& in) {
  return in.u32(stream) && in.u32(index) && in.remaining() == 0;
}

void Completion::encode(Writer& out) const {
  out.u32(stream).u32(index).i32(status).u32(bytesReturned).u64(frameNumber).i64(timestamp);
  out.u32(dropped);
}

bool Completion::decode(Reader& in) {
  return in.u32(stream) && in.u32(index) && in.i32(status) && in.u32(bytesReturned) &&
         in.u64(frameNumber) && in.i64(timestamp) && in.u32(dropped);
}

void PropertyChanged::encode(Writer& out) const {
  out.bytes(&property, sizeof(property)).u32(static_cast<uint32_t>(data.size())).bytes(data);
}

bool PropertyChanged::decode(Reader& in) {
  std::span<const uint8_t> header;
  uint32_t n;
  if (!in.bytes(sizeof(property), header) || !in.u32(n) || !in.bytes(n, data)) return false;
  // The header is copied from raw bytes, so the wire form is KSPROPERTY's in-memory layout, as
  // encode() wrote it.
  memcpy(&property, header.data(), sizeof(property));
  return true;
}

void SlotList::encode(Writer& out) const {
  out.u32(static_cast<uint32_t>(cameras.size()));
  for (const Slot& s : cameras) out.str(s.deviceId).str(s.friendlyName).u32(s.model).u32(s.plugged);
  // The sources are written after all the camera entries, not one per entry.
  for (const Slot& s : cameras) out.str(s.source);
}

bool SlotList::decode(Reader& in) {
  cameras.clear();
  uint32_t count;
  if (!in.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Slot s;
    uint32_t plugged;
    if (!in.str(s.deviceId) || !in.str(s.friendlyName) || !in.u32(s.model) || !in.u32(plugged))
      return false;
    // Any non-zero value counts as plugged.
    s.plugged = plugged != 0;
    cameras.push_back(std::move(s));
  }
  // A missing source stops the loop without failing: with two cameras and one source, the first
  // gets it and the second keeps an empty string.
  for (Slot& s : cameras)
    if (!in.str(s.source)) break;
  return true;
}

void DeviceIdRequest::encode(Writer& out) const {
  out.str(deviceId);
}

bool DeviceIdRequest::decode(Reader& in) {
  // The 64-byte limit matches ValidDeviceId's maximum length, so an over-long id is refused before
  // any check of its characters.
  return in.str(deviceId, 64) && in.remaining() == 0;
}

void InjectFaultRequest::encode(Writer& out) const {
  out.str(deviceId).str(fault);
}

bool InjectFaultRequest::decode(Reader& in) {
  return in.str(deviceId, 64) && in.str(fault, 256) && in.remaining() == 0;
}

void VersionReply::encode(Writer& out) const {
  out.u32(version);
}

bool VersionReply::decode(Reader& in) {
  return in.u32(version);
}

bool ParseHeader(std::span<const uint8_t> datagram, Header& header) {
  Reader r(datagram);
  if (!ReadHeaderFields(r, header)) return false;
  // Short datagrams have already failed in ReadHeaderFields, so the subtraction cannot wrap. A
  // 40-byte datagram must declare a length of 24.
  return header.magic == kMagic && header.length <= kMaxPayload &&
         header.length == datagram.size() - kHeaderSize;
}

std::string StatusName(NTSTATUS status) {
  struct Name {
    NTSTATUS status;
    const char* name;
    const char* words;
  };
  static constexpr Name kNames[] = {
      {STATUS_SUCCESS, "STATUS_SUCCESS", "success"},
      {STATUS_PENDING, "STATUS_PENDING", "pending"},
      {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW", "buffer too small for the whole answer"},
      {STATUS_NO_MORE_ENTRIES, "STATUS_NO_MORE_ENTRIES", "no more entries"},
      {STATUS_DEVICE_BUSY, "STATUS_DEVICE_BUSY", "in use by another client"},
      {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL", "unsuccessful"},
      {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED", "not implemented"},
      {kStatusInvalidHandle, "STATUS_INVALID_HANDLE", "missing or unusable file descriptor"},
      {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER", "invalid parameter"},
      {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE", "no such device"},
      {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST", "invalid request"},
      {STATUS_NO_MEMORY, "STATUS_NO_MEMORY", "out of memory"},
      {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL", "buffer too small"},
      {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED", "access denied"},
      {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND", "no such name"},
      {kStatusRevisionMismatch, "STATUS_REVISION_MISMATCH", "protocol version mismatch"},
      {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES", "insufficient resources"},
      {STATUS_DEVICE_DATA_ERROR, "STATUS_DEVICE_DATA_ERROR", "device data error"},
      {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED", "device not connected"},
      {STATUS_IO_TIMEOUT, "STATUS_IO_TIMEOUT", "timed out"},
      {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED", "not supported"},
      {STATUS_CANCELLED, "STATUS_CANCELLED", "cancelled"},
      {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE", "not valid in this state"},
      {kStatusConnectionLost, "STATUS_CONNECTION_ABORTED", "connection to vidreld lost"},
      {STATUS_NOT_FOUND, "STATUS_NOT_FOUND", "not found"},
      {STATUS_NO_MATCH, "STATUS_NO_MATCH", "no matching format"},
      {STATUS_DEVICE_REMOVED, "STATUS_DEVICE_REMOVED", "device removed"},
  };
  // The table is searched linearly; a status not in it is shown as "status 0x" plus eight hex
  // digits.
  for (const Name& n : kNames)
    if (n.status == status) return std::string(n.name) + " (" + n.words + ")";
  char text[32];
  snprintf(text, sizeof(text), "status 0x%08X", static_cast<uint32_t>(status));
  return text;
}

bool ValidDeviceId(std::string_view id) {
  // An id of 1 to 64 characters from the listed set is accepted. "cam-1" passes, "-cam" fails the
  // first-character check, and "a/b" fails the loop below.
  if (id.empty() || id.size() > 64) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(id[0])) return false;
  for (char c : id)
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace ks
