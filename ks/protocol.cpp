#include "ks/protocol.h"

#include <cstdio>

namespace ks {

Writer::Writer(uint16_t type, uint32_t sequence) {
  buffer_.reserve(64);
  Header h;
  h.type = type;
  h.sequence = sequence;
  // The header is written through le() so that it is little-endian like the rest.
  le(h.magic, 4).le(h.version, 2).le(h.type, 2).le(h.sequence, 4).le(0, 4);
}

Writer& Writer::le(uint64_t v, int n) {
  for (int i = 0; i < n; ++i) buffer_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::bytes(const void* data, size_t n) {
  if (n != 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
  }
  return *this;
}

Writer& Writer::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  return bytes(s.data(), s.size());
}

const std::vector<uint8_t>& Writer::finish() {
  const uint32_t n = static_cast<uint32_t>(payloadSize());
  for (int i = 0; i < 4; ++i) buffer_[12 + i] = static_cast<uint8_t>(n >> (8 * i));
  return buffer_;
}

void Writer::setSequence(uint32_t sequence) {
  for (int i = 0; i < 4; ++i) buffer_[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
}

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
  if (n > maxLength) return ok_ = false;
  if (!bytes(n, s)) return false;
  out.assign(s.begin(), s.end());
  return true;
}

bool ParseHeader(std::span<const uint8_t> datagram, Header& header) {
  Reader r(datagram);
  if (!r.u32(header.magic) || !r.u16(header.version) || !r.u16(header.type) ||
      !r.u32(header.sequence) || !r.u32(header.length))
    return false;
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
  for (const Name& n : kNames)
    if (n.status == status) return std::string(n.name) + " (" + n.words + ")";
  char text[32];
  snprintf(text, sizeof(text), "status 0x%08X", static_cast<uint32_t>(status));
  return text;
}

bool ValidDeviceId(std::string_view id) {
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
