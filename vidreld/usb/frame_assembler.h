// Raw frames out of the video pipe's packets.
//
// The camera sends each raw frame as a run of full packets closed by a short one (a zero-length
// packet when the frame fills its last packet), so a short packet is the frame boundary. A frame
// is handed on only when it is exactly the raw frame length the driver asked for and none of its
// packets failed; anything else (a packet lost or cut, a failed packet, bytes beyond the length)
// is counted and dropped, and the next frame starts after the next boundary. Empty packets
// between frames are the camera idling.
#pragma once

#include <cstdint>
#include <vector>

namespace vidreld::usb {

struct FrameCounts {
  uint64_t complete = 0;    // frames handed on
  uint64_t incomplete = 0;  // frames shorter than the length (packets lost or cut short)
  uint64_t overlong = 0;    // frames longer than the length
  uint64_t damaged = 0;     // frames with a failed packet
  uint64_t replaced = 0;    // complete frames nobody read before the next one
};

class FrameAssembler {
 public:
  // Starts over for frames of `length` bytes.
  void reset(uint32_t length);
  uint32_t length() const { return length_; }

  // One packet's worth (or a whole transfer's, ending at a short packet when `endsShort`).
  // Returns true when a complete frame became ready.
  bool add(const uint8_t* data, uint32_t size, bool endsShort);
  // A packet that failed: the frame it belongs to is lost.
  void fail() { damaged_ = true; }

  bool ready() const { return ready_; }
  // Moves the ready frame out (into `out`, resized to the length).
  void take(std::vector<uint8_t>& out);

  const FrameCounts& counts() const { return counts_; }

 private:
  void endFrame();

  uint32_t length_ = 0;
  uint32_t filled_ = 0;
  bool damaged_ = false;
  bool overlong_ = false;
  bool ready_ = false;
  std::vector<uint8_t> filling_;
  std::vector<uint8_t> done_;
  FrameCounts counts_;
};

}  // namespace vidreld::usb
