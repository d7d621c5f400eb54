// The inside of a capture source, for the graph that streams from it (media layer only).
#pragma once

#include <vector>

#include "ks/client.h"
#include "media/capturesource.h"

namespace media {

class CaptureSource::Private {
 public:
  VideoDevice device;
  // Before the connection, so that it outlives the reader thread that emits it.
  std::unique_ptr<ControlEvents> events = std::make_unique<ControlEvents>();
  std::unique_ptr<ks::Device> ks;
  std::vector<std::vector<uint8_t>> ranges;
  bool formatSet = false;
  std::vector<uint8_t> format;  // KS_DATAFORMAT_VIDEOINFOHEADER and what follows it
  MediaType formatType;

  // The capture pin's format: the one set, else the first range's intersection.
  HRESULT currentFormat(std::vector<uint8_t>* format, MediaType* type);
  HRESULT intersect(size_t rangeIndex, int64_t interval, std::vector<uint8_t>* format);

  std::unique_ptr<VideoProcAmp> procAmp;
  std::unique_ptr<CameraControl> camControl;
  std::unique_ptr<KsObject> ksObject;
};

// A media type read from a data range or a data format; false when the bytes are no video.
bool mediaTypeFromRange(const std::vector<uint8_t>& range, MediaType* type);
bool mediaTypeFromFormat(const std::vector<uint8_t>& format, MediaType* type);

}  // namespace media
