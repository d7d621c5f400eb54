// Raw frames out of packets: a short packet closes a frame, and only a frame of exactly the
// asked length with no failed packet is handed on.
#include "vidreld/usb/frame_assembler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using vidreld::usb::FrameAssembler;

// One packet as it arrives: its size, whether it failed.
struct Packet {
  uint32_t size = 0;
  bool failed = false;
};

struct Case {
  std::string name;
  uint32_t length;              // the raw frame length asked for
  std::vector<Packet> packets;  // with a 4-byte maximum packet size
  uint64_t complete, incomplete, overlong, damaged;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Assembly : public testing::TestWithParam<Case> {};

TEST_P(Assembly, HandsOnOnlyWholeFrames) {
  const Case& c = GetParam();
  constexpr uint32_t kPacket = 4;
  FrameAssembler a;
  a.reset(c.length);
  uint8_t next = 0;
  std::vector<uint8_t> expected;  // the bytes of the last frame that should come out whole
  std::vector<uint8_t> gathering;
  for (const Packet& p : c.packets) {
    if (p.failed) {
      a.fail();
      continue;
    }
    std::vector<uint8_t> bytes(p.size);
    std::iota(bytes.begin(), bytes.end(), next);
    next = static_cast<uint8_t>(next + p.size);
    gathering.insert(gathering.end(), bytes.begin(), bytes.end());
    const bool boundary = p.size < kPacket;
    if (a.add(bytes.data(), p.size, boundary)) expected = gathering;
    if (boundary) gathering.clear();
  }
  EXPECT_EQ(a.counts().complete, c.complete);
  EXPECT_EQ(a.counts().incomplete, c.incomplete);
  EXPECT_EQ(a.counts().overlong, c.overlong);
  EXPECT_EQ(a.counts().damaged, c.damaged);
  EXPECT_EQ(a.ready(), c.complete > 0);
  if (c.complete > 0) {
    std::vector<uint8_t> frame;
    a.take(frame);
    EXPECT_EQ(frame, expected);
    EXPECT_FALSE(a.ready());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, Assembly,
    testing::Values(
        Case{"ShortPacketCloses", 10, {{4}, {4}, {2}}, 1, 0, 0, 0},
        Case{"ZeroLengthPacketClosesAFullLastPacket", 8, {{4}, {4}, {0}}, 1, 0, 0, 0},
        Case{"IdlePacketsBetweenFramesAreNothing", 6, {{0}, {0}, {4}, {2}, {0}, {0}}, 1, 0, 0, 0},
        Case{"LostPacketMakesItShort", 10, {{4}, {2}}, 0, 1, 0, 0},
        Case{"CutShortThenWhole", 10, {{4}, {1}, {4}, {4}, {2}}, 1, 1, 0, 0},
        Case{"FailedPacketLosesItsFrameOnly", 6, {{4}, {{0}, true}, {2}, {4}, {2}}, 1, 0, 0, 1},
        Case{"LongerThanAskedIsDropped", 6, {{4}, {4}, {2}}, 0, 0, 1, 0},
        Case{"NoBoundaryYetNoFrame", 8, {{4}, {4}}, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST(Assembly, AnUnreadFrameIsReplacedByTheNext) {
  FrameAssembler a;
  a.reset(2);
  const uint8_t first[2] = {1, 2}, second[2] = {3, 4};
  EXPECT_TRUE(a.add(first, 2, true));
  EXPECT_TRUE(a.add(second, 2, true));
  EXPECT_EQ(a.counts().replaced, 1u);
  std::vector<uint8_t> frame;
  a.take(frame);
  EXPECT_EQ(frame, (std::vector<uint8_t>{3, 4}));
}

}  // namespace
