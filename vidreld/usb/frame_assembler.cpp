/*
 * Gathers packet bytes into a buffer sized by reset and judges each frame at its short packet:
 * only a frame with every byte filled, no failed packet and no excess becomes the ready frame, and
 * every other outcome is counted. A complete frame is swapped into a second buffer, so filling
 * goes on while it waits for take.
 */
#include "vidreld/usb/frame_assembler.h"

#include <cstring>
#include <utility>

namespace vidreld::usb {

void FrameAssembler::reset(uint32_t length) {
  length_ = length;
  filled_ = 0;
  damaged_ = overlong_ = ready_ = false;
  filling_.assign(length, 0);
  done_.assign(length, 0);
}

bool FrameAssembler::add(const uint8_t* data, uint32_t size, bool endsShort) {
  if (size > 0) {
    const uint32_t room = length_ - filled_;
    if (size > room) overlong_ = true;
    // Excess bytes are dropped but mark the frame overlong; e.g. length 100, filled 90, size 20
    // copies 10.
    const uint32_t n = size < room ? size : room;
    if (n > 0) memcpy(filling_.data() + filled_, data, n);
    filled_ += n;
  }
  // An empty packet with nothing gathered is the camera idling between frames.
  if (!endsShort || (filled_ == 0 && !damaged_ && !overlong_)) return false;
  const uint64_t before = counts_.complete;
  endFrame();
  // True only when endFrame promoted this frame; a dropped frame returns false.
  return counts_.complete != before;
}

void FrameAssembler::endFrame() {
  if (damaged_) {
    ++counts_.damaged;
  } else if (overlong_) {
    ++counts_.overlong;
  } else if (filled_ < length_) {
    ++counts_.incomplete;
  } else {
    if (ready_) ++counts_.replaced;
    std::swap(filling_, done_);
    ready_ = true;
    ++counts_.complete;
  }
  filled_ = 0;
  damaged_ = overlong_ = false;
}

void FrameAssembler::take(std::vector<uint8_t>& out) {
  out.swap(done_);
  // The next complete frame swaps done_ into filling_, so it must hold length_ bytes for add's
  // memcpy.
  done_.resize(length_);
  ready_ = false;
}

}  // namespace vidreld::usb
