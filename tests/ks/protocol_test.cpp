/*
 * Tests the ks wire format end to end. Writer builds a header and a little-endian payload,
 * ParseHeader checks that a message frames, and Reader walks a payload field by field, staying
 * failed after its first failed read. A table of Case entries, made by Message, gives every
 * payload type its exact bytes, the shortest payload that decodes and what a trailing byte does;
 * each case's closures go through the type's own encode and decode. Later tests cover limits read
 * from the wire, replies that echo their request's type and sequence after a status, and OnlyReads
 * judging a request by its first bytes.
 */
#include "ks/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

TEST(KsProtocol, WriterAndReaderAgreeAndReadsStopAtTheEnd) {
  // The writer takes the message type and sequence number; its field calls chain, and finish
  // yields the whole message, header included.
  ks::Writer w(static_cast<uint16_t>(ks::Msg::FrameDone), 42);
  w.u32(0xA1B2C3D4).i32(-2).u64(0x0102030405060708ull).str("cam");
  const auto& m = w.finish();
  // Little-endian on the wire whatever the machine.
  EXPECT_EQ(m[16], 0xD4);
  // The u32 is the payload's first field: its low byte 0xD4 comes first at index 16 and its high
  // byte 0xA1 three bytes later.
  EXPECT_EQ(m[19], 0xA1);

  ks::Header h;
  ASSERT_TRUE(ks::ParseHeader(m, h));
  EXPECT_EQ(h.type, static_cast<uint16_t>(ks::Msg::FrameDone));
  EXPECT_EQ(h.sequence, 42u);
  // The header's length counts only the payload, never the header itself.
  EXPECT_EQ(h.length, m.size() - ks::kHeaderSize);

  ks::Reader r(std::span<const uint8_t>(m).subspan(ks::kHeaderSize));
  uint32_t a;
  int32_t b;
  uint64_t c;
  std::string s;
  ASSERT_TRUE(r.u32(a) && r.i32(b) && r.u64(c) && r.str(s));
  EXPECT_EQ(a, 0xA1B2C3D4u);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 0x0102030405060708ull);
  EXPECT_EQ(s, "cam");
  // The string was the last field, so a further read finds no bytes; ok() then reports the
  // failure.
  EXPECT_FALSE(r.u32(a));
  EXPECT_FALSE(r.ok());
}

TEST(KsProtocol, ReaderRefusesLengthsBeyondThePayload) {
  // Read little-endian, the first four bytes declare a length of 0x7FFFFFFF, while only two bytes
  // follow.
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  ks::Reader r(huge);
  std::string s;
  // The declared length is under the 2^31 cap passed here, so the refusal comes from the payload
  // having just two bytes left.
  EXPECT_FALSE(r.str(s, 1u << 31));
  ks::Reader r2(huge);
  std::span<const uint8_t> bytes;
  uint32_t n;
  ASSERT_TRUE(r2.u32(n));
  // n is 0x7FFFFFFF, far more than the two bytes left after the u32.
  EXPECT_FALSE(r2.bytes(n, bytes));
  // A failed read leaves the reader failed: later reads cannot pick up mid-field.
  EXPECT_FALSE(r2.bytes(1, bytes));
}

TEST(KsProtocol, HeadersThatDoNotFrameAreRefused) {
  ks::Writer w(1, 1);
  w.u32(5);
  const auto good = w.finish();
  // Four damaged copies of a good message: one byte short of its stated length, a flipped bit in
  // byte 1, a header-only message whose length field exceeds kMaxPayload, and a span of 10 bytes,
  // too short for any header.
  const std::vector<uint8_t> shortened(good.begin(), good.end() - 1);
  auto magic = good;
  magic[1] ^= 1;
  std::vector<uint8_t> oversized(ks::kHeaderSize);
  // The first 12 header bytes are kept and the length field at bytes 12 to 15 is overwritten.
  std::copy(good.begin(), good.begin() + 12, oversized.begin());
  const uint32_t n = ks::kMaxPayload + 1;
  memcpy(&oversized[12], &n, 4);
  ks::Header h;
  EXPECT_TRUE(ks::ParseHeader(good, h));
  EXPECT_FALSE(ks::ParseHeader(shortened, h));
  EXPECT_FALSE(ks::ParseHeader(magic, h));
  EXPECT_FALSE(ks::ParseHeader(oversized, h));
  EXPECT_FALSE(ks::ParseHeader(std::span<const uint8_t>(good).first(10), h));
}

TEST(KsProtocol, StatusNamesAndDeviceIds) {
  EXPECT_EQ(ks::StatusName(STATUS_DEVICE_BUSY), "STATUS_DEVICE_BUSY (in use by another client)");
  EXPECT_EQ(ks::StatusName(STATUS_NOT_FOUND), "STATUS_NOT_FOUND (not found)");
  // A code with no known name falls back to its number in hex, padded to eight digits.
  EXPECT_EQ(ks::StatusName(0x12345678), "status 0x12345678");
  for (const char* id : {"sim-bayer", "a", "cam_2.left"}) EXPECT_TRUE(ks::ValidDeviceId(id)) << id;
  for (const char* id : {"", "../x", "a/b", ".x", "-x", "a b", "x\n"}) EXPECT_FALSE(ks::ValidDeviceId(id)) << id;
  // 65 characters is one more than a device id may have.
  EXPECT_FALSE(ks::ValidDeviceId(std::string(65, 'a')));
}

// ---- Every payload: its bytes, its decode and its limits.

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value so it can be appended to and returned.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Least significant byte first, as Writer puts integers on the wire.
Bytes U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes U64(uint64_t v) {
  // The low 32 bits go first.
  return U32(uint32_t(v)) + U32(uint32_t(v >> 32));
}
Bytes Str(std::string_view s) {
  // A string travels as its u32 length and then its bytes, with no terminator.
  return U32(uint32_t(s.size())) + Bytes(s.begin(), s.end());
}

// Only the payload is compared, so the header's type and sequence do not matter here.
Bytes Payload(const ks::Writer& w) {
  return {w.payload().begin(), w.payload().end()};
}

// Bytes after the fields: refused (a request the host reads), taken into the field that holds
// the rest of the payload, or left alone (replies and events).
enum class After { kRefused, kTaken, kLeft };

struct Case {
  const char* messages;
  Bytes bytes;      // the sample as it travels
  // When a case passes kAll, Message replaces it with the size of bytes.
  size_t shortest;  // the shortest payload that decodes: any shorter one is refused
  After after;
  std::function<void(ks::Writer&)> encode;
  // Decodes `payload` and, when it decodes, encodes what it read again into `out`.
  std::function<bool(std::span<const uint8_t> payload, ks::Writer& out)> redo;
};

constexpr size_t kAll = SIZE_MAX;  // every byte of the sample

template <typename M>
Case Message(const char* messages, M sample, Bytes bytes, size_t shortest, After after) {
  // kAll is SIZE_MAX, a value no real sample size reaches, so it marks "the whole sample".
  if (shortest == kAll) shortest = bytes.size();
  return {messages,
          std::move(bytes),
          shortest,
          after,
          [sample](ks::Writer& w) { sample.encode(w); },
          [](std::span<const uint8_t> payload, ks::Writer& out) {
            // redo decodes into a default-built M, never the sample, so a round trip proves decode
            // alone recovers every field.
            ks::Reader in(payload);
            M m;
            if (!m.decode(in)) return false;
            m.encode(out);
            return true;
          }};
}

// Sixteen bytes laid out as the GUID `set` below stores them, then two u32 fields of 2.
const uint8_t kPropertyRequest[24] = {1,  2,  3,  4,  5, 6, 7, 8, 9, 10, 11, 12,
                                      13, 14, 15, 16, 2, 0, 0, 0, 2, 0,  0,  0};
const uint8_t kValue[4] = {0x2A, 0, 0, 0x80};
const uint8_t kFormat[3] = {9, 8, 7};

std::vector<Case> AllMessages() {
  const Bytes header(std::begin(kPropertyRequest), std::end(kPropertyRequest));
  const Bytes value(std::begin(kValue), std::end(kValue));
  const Bytes format(std::begin(kFormat), std::end(kFormat));
  const GUID set{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  // Two cameras, each with an id, a name, a u32 and a flag sent as a u32; the origin strings come
  // only after the whole block.
  const Bytes slotBlock =
      U32(2) + Str("a") + Str("A") + U32(14) + U32(1) + Str("b") + Str("B") + U32(0) + U32(0);
  // For kTaken cases the shortest payload ends after the fixed u32 fields (8 or 4 bytes), since
  // the last field takes whatever remains, even nothing.
  return {
      Message("DeviceInfo and ListSlots requests, DeviceRemoved", ks::Empty{}, {}, 0,
              After::kRefused),
      Message("DeviceInfo reply", ks::DeviceInfo{"Cam", "cam", "vidrel:cam", 1, 14},
              Str("Cam") + Str("cam") + Str("vidrel:cam") + U32(1) + U32(14), kAll, After::kLeft),
      Message("Property request", ks::PropertyRequest{kPropertyRequest, kValue},
              U32(24) + U32(4) + header + value, kAll, After::kRefused),
      Message("Property and DataIntersection replies", ks::DataReply{40, kValue},
              U32(40) + U32(4) + value, kAll, After::kLeft),
      Message("DataRanges and ClosePin requests", ks::StreamRequest{1}, U32(1), kAll,
              After::kRefused),
      Message("DataRanges reply", ks::DataRangesReply{{{1, 2, 3}, {}}},
              U32(2) + U32(3) + Bytes{1, 2, 3} + U32(0), kAll, After::kLeft),
      Message("DataIntersection request", ks::DataIntersectionRequest{0, 152, kFormat},
              U32(0) + U32(152) + format, 8, After::kTaken),
      Message("OpenPin, ProposeFormat and SetFormat requests", ks::FormatRequest{1, kFormat},
              U32(1) + format, 4, After::kTaken),
      Message("SetState request", ks::SetStateRequest{0, 3}, U32(0) + U32(3), kAll,
              After::kRefused),
      Message("AddBuffer request", ks::AddBufferRequest{0, 2, 0x1'0000'0010ull},
              U32(0) + U32(2) + U64(0x1'0000'0010ull), kAll, After::kRefused),
      Message("QueueBuffer request", ks::BufferRequest{1, 31}, U32(1) + U32(31), kAll,
              After::kRefused),
      Message("FrameDone", ks::Completion{0, 3, STATUS_CANCELLED, 4096, 0x1'0000'0002ull, -5, 7},
              U32(0) + U32(3) + U32(uint32_t(STATUS_CANCELLED)) + U32(4096) +
                  U64(0x1'0000'0002ull) + U64(uint64_t(-5)) + U32(7),
              kAll, After::kLeft),
      Message("PropertyChanged", ks::PropertyChanged{{set, 4, KSPROPERTY_TYPE_SET}, kValue},
              Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16} + U32(4) + U32(2) +
                  U32(4) + value,
              kAll, After::kLeft),
      // Hosts that do not say where their cameras come from end after the cameras.
      Message(
          "ListSlots reply",
          ks::SlotList{{{"a", "A", 14, true, "simulated"}, {"b", "B", 0, false, "usb 1234:5678"}}},
          slotBlock + Str("simulated") + Str("usb 1234:5678"), slotBlock.size(), After::kLeft),
      Message("Plug and Unplug requests", ks::DeviceIdRequest{"cam"}, Str("cam"), kAll,
              After::kRefused),
      Message("InjectFault request", ks::InjectFaultRequest{"cam", "silent"},
              Str("cam") + Str("silent"), kAll, After::kRefused),
      Message("reply to another version", ks::VersionReply{}, U32(ks::kVersion), kAll,
              After::kLeft),
  };
}

TEST(KsMessages, EachPayloadHasItsBytesAndDecodesBackToThem) {
  for (const Case& c : AllMessages()) {
    SCOPED_TRACE(c.messages);
    ks::Writer encoded(0);
    c.encode(encoded);
    EXPECT_EQ(Payload(encoded), c.bytes) << "the bytes on the wire";
    ks::Writer again(0);
    // Decoding the sample and encoding the result must give the very same bytes back.
    ASSERT_TRUE(c.redo(c.bytes, again));
    EXPECT_EQ(Payload(again), c.bytes) << "decoded and encoded again";

    // Cut short: refused up to the shortest payload that carries every field.
    const std::span<const uint8_t> whole(c.bytes);
    // For the DataIntersection request, for example, payloads of 0 to 7 bytes are refused and 8
    // decodes with an empty format.
    for (size_t n = 0; n < c.shortest; ++n) {
      ks::Writer ignored(0);
      EXPECT_FALSE(c.redo(whole.first(n), ignored)) << n << " bytes";
    }
    ks::Writer shortest(0);
    EXPECT_TRUE(c.redo(whole.first(c.shortest), shortest));

    // One byte more.
    const Bytes longer = c.bytes + Bytes{0xEE};
    ks::Writer out(0);
    const bool decoded = c.redo(longer, out);
    // Only requests refuse a trailing byte; replies and events decode and ignore it.
    EXPECT_EQ(decoded, c.after != After::kRefused) << "a byte after the fields";
    if (decoded) {
      // A kTaken case re-encodes the extra 0xEE inside its last field, so it comes back with the
      // longer payload; a kLeft case drops it.
      EXPECT_EQ(Payload(out), c.after == After::kTaken ? longer : c.bytes);
    }
  }
}

TEST(KsMessages, LengthsAndLimitsFromTheWireAreChecked) {
  struct Limit {
    const char* what;
    Bytes bytes;
    std::function<bool(ks::Reader&)> decode;
  };
  // Each sample declares a length or count the decoder must refuse before it reads or allocates
  // that much.
  const Limit cases[] = {
      {"an intersection answer buffer over 64 KiB", U32(0) + U32(ks::kMaxIntersectionAnswer + 1),
       [](ks::Reader& in) { return ks::DataIntersectionRequest{}.decode(in); }},
      {"a device id over 64 bytes", Str(std::string(65, 'a')),
       [](ks::Reader& in) { return ks::DeviceIdRequest{}.decode(in); }},
      {"a fault over 256 bytes", Str("cam") + Str(std::string(257, 'f')),
       [](ks::Reader& in) { return ks::InjectFaultRequest{}.decode(in); }},
      {"property lengths beyond the payload", U32(0xFFFFFFF0u) + U32(0x20) + Bytes(24),
       [](ks::Reader& in) { return ks::PropertyRequest{}.decode(in); }},
      {"more ranges than the payload holds", U32(0xFFFFFFFFu) + U32(1) + Bytes{5},
       [](ks::Reader& in) { return ks::DataRangesReply{}.decode(in); }},
      {"more cameras than the payload holds", U32(0xFFFFFFFFu),
       [](ks::Reader& in) { return ks::SlotList{}.decode(in); }},
  };
  for (const Limit& c : cases) {
    ks::Reader in(c.bytes);
    EXPECT_FALSE(c.decode(in)) << c.what;
  }
  // At the limits themselves, they decode.
  const Bytes atLimit = U32(0) + U32(ks::kMaxIntersectionAnswer);
  ks::Reader in(atLimit);
  EXPECT_TRUE(ks::DataIntersectionRequest{}.decode(in));
}

TEST(KsMessages, RepliesCarryTheirRequestsTypeSequenceAndStatus) {
  ks::Header request;
  request.type = static_cast<uint16_t>(ks::Msg::SetState);
  request.sequence = 77;
  // Reply starts a message for the request, with the status ahead of whatever body is written
  // next.
  ks::Writer reply = ks::Reply(request, STATUS_DEVICE_BUSY);
  reply.u32(5);
  const auto& m = reply.finish();
  ks::Header h;
  ASSERT_TRUE(ks::ParseHeader(m, h));
  // The reply's type differs from the request's; the test pins it at 0x8008 for SetState.
  EXPECT_EQ(h.type, 0x8008);
  EXPECT_EQ(h.sequence, 77u);
  std::span<const uint8_t> body;
  // ReadReply returns the status and points body at the bytes after it.
  EXPECT_EQ(ks::ReadReply(std::span<const uint8_t>(m).subspan(ks::kHeaderSize), body),
            STATUS_DEVICE_BUSY);
  EXPECT_EQ(Bytes(body.begin(), body.end()), U32(5));
  const uint8_t tooShort[3] = {1, 2, 3};
  // Three bytes cannot hold a status: the result is STATUS_INVALID_PARAMETER with an empty body.
  EXPECT_EQ(ks::ReadReply(tooShort, body), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(body.empty());
}

// The host looks at a request's first bytes to serve the ones that only read ahead of sets.
TEST(KsMessages, OnlyReadsKnowsTheRequestsThatReadFromTheirFirstBytes) {
  // A Property request whose KSPROPERTY header carries the given direction flags, followed by 12
  // zero value bytes.
  auto property = [](ULONG flags) {
    ks::Writer w(static_cast<uint16_t>(ks::Msg::Property), 3);
    const KSPROPERTY header{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, flags};
    const uint8_t value[12] = {};
    ks::PropertyRequest{{reinterpret_cast<const uint8_t*>(&header), sizeof(header)}, value}.encode(
        w);
    return std::vector<uint8_t>(w.finish());
  };
  // A message of the given type whose payload is a single u32 of zero.
  auto plain = [](ks::Msg type) {
    ks::Writer w(static_cast<uint16_t>(type), 3);
    w.u32(0);
    return std::vector<uint8_t>(w.finish());
  };
  struct ReadCase {
    const char* what;
    std::vector<uint8_t> message;
    bool reads;
  } cases[] = {
      {"get", property(KSPROPERTY_TYPE_GET), true},
      {"basic support", property(KSPROPERTY_TYPE_BASICSUPPORT), true},
      {"set", property(KSPROPERTY_TYPE_SET), false},
      {"get and set at once", property(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), false},
      {"no direction", property(0), false},
      {"device information", plain(ks::Msg::DeviceInfo), true},
      {"data ranges", plain(ks::Msg::DataRanges), true},
      {"open pin", plain(ks::Msg::OpenPin), false},
      {"queue buffer", plain(ks::Msg::QueueBuffer), false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a get or basic-support property, device information and data ranges count as reads; a
    // set, get plus set together, no direction, or any pin or buffer request does not.
    EXPECT_EQ(ks::OnlyReads(c.message), c.reads);
    // The host looks at no more than the prefix; a get cut inside its header is not known.
    const size_t prefix = std::min(c.message.size(), ks::kOnlyReadsPrefix);
    // Cutting the message to kOnlyReadsPrefix bytes must not change the answer, because the host
    // has no more than that when it decides.
    EXPECT_EQ(ks::OnlyReads(std::span(c.message).first(prefix)), c.reads);
  }
  std::vector<uint8_t> get = property(KSPROPERTY_TYPE_GET);
  // One byte short of the prefix leaves the property header incomplete, so even a get is not known
  // as a read.
  EXPECT_FALSE(ks::OnlyReads(std::span(get).first(ks::kOnlyReadsPrefix - 1)));
  get[0] ^= 1;  // not a message of ours
  // Byte 0 altered, the message is no longer recognised at all, so it is not a read.
  EXPECT_FALSE(ks::OnlyReads(get));
}

}  // namespace
