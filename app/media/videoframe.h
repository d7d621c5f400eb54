// A picture on its way through the graph: RGB24, blue, green, red, bottom row first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace media {

struct VideoFrame {
  int width = 0;
  int height = 0;
  size_t stride = 0;
  std::vector<uint8_t> data;  // stride * height bytes
  int64_t timestamp = 0;      // 100-ns units since the graph started running
  uint64_t number = 0;

  uint8_t* row(int y) { return data.data() + static_cast<size_t>(height - 1 - y) * stride; }
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace media
