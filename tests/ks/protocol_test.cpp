#include <gtest/gtest.h>

#include "ks/protocol.h"

namespace {

TEST(KsProtocol, WriterAndReaderAgreeAndReadsStopAtTheEnd) {
  ks::Writer w(static_cast<uint16_t>(ks::Msg::FrameDone), 42);
  w.u32(0xA1B2C3D4).i32(-2).u64(0x0102030405060708ull).str("cam");
  const auto& m = w.finish();
  // Little-endian on the wire whatever the machine.
  EXPECT_EQ(m[16], 0xD4);
  EXPECT_EQ(m[19], 0xA1);

  ks::Header h;
  ASSERT_TRUE(ks::ParseHeader(m, h));
  EXPECT_EQ(h.type, static_cast<uint16_t>(ks::Msg::FrameDone));
  EXPECT_EQ(h.sequence, 42u);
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
  EXPECT_FALSE(r.u32(a));
  EXPECT_FALSE(r.ok());
}

TEST(KsProtocol, ReaderRefusesLengthsBeyondThePayload) {
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  ks::Reader r(huge);
  std::string s;
  EXPECT_FALSE(r.str(s, 1u << 31));
  ks::Reader r2(huge);
  std::span<const uint8_t> bytes;
  uint32_t n;
  ASSERT_TRUE(r2.u32(n));
  EXPECT_FALSE(r2.bytes(n, bytes));
  // A failed read leaves the reader failed: later reads cannot pick up mid-field.
  EXPECT_FALSE(r2.bytes(1, bytes));
}

TEST(KsProtocol, HeadersThatDoNotFrameAreRefused) {
  ks::Writer w(1, 1);
  w.u32(5);
  const auto good = w.finish();
  const std::vector<uint8_t> shortened(good.begin(), good.end() - 1);
  auto magic = good;
  magic[1] ^= 1;
  std::vector<uint8_t> oversized(ks::kHeaderSize);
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
  EXPECT_EQ(ks::StatusName(0x12345678), "status 0x12345678");
  for (const char* id : {"sim-bayer", "a", "cam_2.left"}) EXPECT_TRUE(ks::ValidDeviceId(id)) << id;
  for (const char* id : {"", "../x", "a/b", ".x", "-x", "a b", "x\n"}) EXPECT_FALSE(ks::ValidDeviceId(id)) << id;
  EXPECT_FALSE(ks::ValidDeviceId(std::string(65, 'a')));
}

}  // namespace
