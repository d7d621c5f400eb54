// What each simulated camera model delivers on its bulk pipe: the scene of scene.h rendered
// into the raw layout of the mode the camera was programmed with.
//
// The camera knows its own modes, as a real one does. Per frame it works out the current mode
// from its sensor's registers where the model carries the picture size there, and otherwise
// from the raw frame length it is asked for (each mode of a model asks for its own length, but
// for a few pairs). The layouts:
//
//   Bayer     8-bit mosaic, row by row. The sensor is mounted upside down, so the picture reads
//             out turned by 180 degrees (the converter's mirrored, bottom-up output turns it
//             upright again). From the mosaic origin blue sits at (even row, even column) and
//             red at (odd, odd). Where that origin lies is the sensor's: the first sample, the
//             start of the second row (a first row that the converter skips), or one sample
//             before the first (a sensor whose rows start on green).
//   Subsampled Bayer: the same mosaic at full sensor width (W << s samples a row) for the
//             converters that keep every second or fourth pixel pair.
//   UYVY      packed 4:2:2, BT.601 studio range, top row first.
//   RGB24     blue, green, red, bottom row first.
//   MJPG      a baseline JFIF picture (libjpeg), zero-padded to the frame length.
//   Grey      luma samples of a monochrome sensor, turned like the Bayer mosaic.
//   CCD fields: both fields of an interlaced CCD picture in one raw frame, each line where the
//             driver's field walk reads it.
//   Analogue fields: one UYVY field per raw frame, upper fields behind a marker, alternating.
//
// A frame is never longer than the length asked; formatted pictures longer than it are cut.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "simcam/scene.h"
#include "simcam/simcam.h"

namespace simcam {

enum class RawLayout {
  kBayer,
  kSubsampledBayer,
  kGrey,
  kUyvy,
  kRgb24,
  kMjpg,
  kCcdFields,
  kAnalogueFields
};

struct CameraMode {
  int width = 0;  // picture size as negotiated
  int height = 0;
  RawLayout layout = RawLayout::kBayer;
  bool operator==(const CameraMode&) const = default;
};

// Where a sensor's mosaic starts in its raw frame (the driver's FrameOffset for the model).
enum class MosaicOrigin { kFirstSample, kSecondRow, kBeforeFirstSample };

struct OutputProfile {
  int model = 0;
  MosaicOrigin origin = MosaicOrigin::kFirstSample;
  std::vector<CameraMode> modes;
};

// The output profile of `model`; nullptr for models that deliver no picture of their own.
const OutputProfile* Output(int model);

// The raw frame length the driver asks for in `mode` of `model`.
uint32_t RequestedLength(int model, const CameraMode& mode);

// The mode the sensor's registers hold, for the models whose registers carry the picture size
// and when that size is one of the model's modes.
std::optional<CameraMode> ModeFromRegisters(const OutputProfile& profile, const BusDevice& sensor);

// The mode the camera is in: the size its sensor registers carry when that is one of its modes,
// else the mode asking for `length` (the first one when two modes ask for the same length).
// `sensor` may be null.
std::optional<CameraMode> DecodeMode(const OutputProfile& profile, const BusDevice* sensor,
                                     uint32_t length);

// Renders frames of one mode; the static part of the picture is rendered once.
class ModeRenderer {
 public:
  virtual ~ModeRenderer() = default;
  // Writes frame `frame` into `out`; returns the bytes written (at most `length`).
  virtual uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) = 0;
};

// A renderer for `mode` of `model`; nullptr for layouts not rendered yet. `sensor` (may be
// null) is the device whose registers the output follows (the analogue decoder's input).
std::unique_ptr<ModeRenderer> MakeRenderer(int model, const CameraMode& mode,
                                           const BusDevice* sensor = nullptr);

// The bytes a Bayer sensor of `model` delivers for a picture of width x height samples (the
// scene turned by 180 degrees, from the model's mosaic origin); for tests and tools.
std::vector<uint8_t> RenderBayer(MosaicOrigin origin, int width, int height, uint64_t frame,
                                 uint32_t length);

// The frame generator of `model`: decodes the mode per frame and renders it. It reads the
// sensor's register file, which is safe because the camera calls its generator with its lock
// held. Models without an output profile get an empty generator (the camera's test pattern).
FrameGenerator MakeRawOutput(SimCamera& camera, int model);

}  // namespace simcam
