// End to end in one process: the simulated camera, the user-mode platform and the driver,
// driven as a client drives a camera. For each model whose converters exist and each format of
// its list: stream information, intersection, open, run, frames. Every delivered picture must
// show the scene (each colour bar's mean colour after the driver's conversion, the frame counter
// one up from the frame before) at the frame interval of the chosen rate, on the virtual clock.
// The smallest format of each model is also written as a BMP file for a reader to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/frames/tone.h"
#include "driver/pipeline/frame_pipeline.h"
#include "simcam/profiles.h"
#include "simcam/raw_output.h"
#include "tests/support/harness.h"
#include "tests/support/image_driver.h"
#include "tests/support/pictures.h"

namespace {

using simcam::CameraMode;
using simcam::RawLayout;
using simcam::Rgb;
using simcam::Scene;
using testing_support::Inner;
using testing_support::Mean;
using testing_support::Picture;

// One format of a pin's list as a client reads it.
struct Format {
  size_t position = 0;
  int width = 0, height = 0, bits = 0;
  ULONG compression = 0;
  std::vector<uint8_t> range;

  std::string name() const {
    std::ostringstream s;
    s << width << "x" << height << "-"
      << (compression == kFourCCUYVY   ? "UYVY"
          : compression == kFourCCMJPG ? "MJPG"
                                       : "RGB24");
    return s.str();
  }
};

std::vector<Format> DistinctFormats(usermode::CameraDevice& device) {
  std::vector<Format> formats;
  std::set<std::tuple<int, int, int, ULONG>> seen;
  const auto ranges = device.dataRanges(0);
  for (size_t i = 0; i < ranges.size(); ++i) {
    KS_DATARANGE_VIDEO r{};
    memcpy(&r, ranges[i].data(), std::min(sizeof(r), ranges[i].size()));
    const auto& b = r.VideoInfoHeader.bmiHeader;
    Format f{i,
             static_cast<int>(b.biWidth),
             static_cast<int>(b.biHeight),
             b.biBitCount,
             b.biCompression,
             ranges[i]};
    // The repeated rows at the end of some lists negotiate to their first occurrence.
    if (seen.insert({f.width, f.height, f.bits, f.compression}).second) formats.push_back(f);
  }
  return formats;
}

// The layout a model delivers a format in.
RawLayout LayoutOf(int model, const Format& f) {
  if (model == 1) return RawLayout::kAnalogueFields;  // the driver makes every format of them
  if (f.compression == kFourCCUYVY) return RawLayout::kUyvy;
  if (f.compression == kFourCCMJPG) return RawLayout::kMjpg;
  const simcam::OutputProfile* output = simcam::Output(model);
  if (output == nullptr) return RawLayout::kBayer;  // no picture of its own: raw samples
  for (const CameraMode& m : output->modes)
    if (m.width == f.width && m.height == f.height && m.layout != RawLayout::kUyvy &&
        m.layout != RawLayout::kMjpg)
      return m.layout;
  return RawLayout::kBayer;
}

// What the Bayer converter makes of a flat patch of `c`, from the settings and coefficients
// in force: sharpening (four neighbours of the same value), tone curve, contrast and
// brightness, model 27's white-balance offsets, then the saturation step.
Rgb ExpectedBayer(const CamDeviceContext& ctx, Rgb c) {
  const ControlSettings& s = ctx.Settings;
  const ConverterState& k = ctx.Converter;
  const bool identity = ctx.Model == 2 || ctx.Model == 10;
  const auto& curve = vidrel::kToneCurves[identity ? 0 : vidrel::ToneCurveIndex(s.Gamma)];
  const bool offsets = ctx.Model == 27 && (s.WhiteBalanceFlag & 1) != 0;
  auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); };
  auto place = [&](int v, int offset) {
    if (s.Sharpness != 0) v = clamp((int64_t{v} * k.K1 - 4 * int64_t{v} * k.K0) >> 8);
    const int t = curve[static_cast<size_t>(v)];
    return clamp(t + ((int64_t{s.Contrast} * t) >> 7) + s.Brightness - s.Contrast +
                 (offsets ? offset : 0));
  };
  const int r = place(c.r, s.Hue), g = place(c.g, s.GainGreen), b = place(c.b, s.WhiteBalance);
  const int m = k.M;
  return {
      static_cast<uint8_t>(clamp((int64_t{r} * (m + k.c77) + b * k.c29 + g * k.c150 + 128) >> 8)),
      static_cast<uint8_t>(clamp((int64_t{g} * (m + k.c150) + b * k.c29 + r * k.c77 + 128) >> 8)),
      static_cast<uint8_t>(clamp((int64_t{b} * (m + k.c29) + g * k.c150 + r * k.c77 + 128) >> 8))};
}

int Clamp8(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

// The luma the simulated monochrome and CCD sensors see.
int Luma(Rgb c) {
  return (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
}

Rgb GreyOf(int v) {
  const auto g = static_cast<uint8_t>(v);
  return {g, g, g};
}

// The grey converter on a flat patch of `c`: the luma, sharpened with four equal adjacent
// neighbours, through tone curve, contrast and brightness.
Rgb ExpectedGrey(const CamDeviceContext& ctx, Rgb c) {
  const ControlSettings& s = ctx.Settings;
  const ConverterState& k = ctx.Converter;
  int v = Luma(c);
  if (s.Sharpness != 0) v = Clamp8((int64_t{v} * k.K1 - 4 * int64_t{v} * k.K0) >> 8);
  const auto& curve = vidrel::kToneCurves[vidrel::ToneCurveIndex(s.Gamma)];
  return GreyOf(vidrel::ToneAdjust(curve[static_cast<size_t>(v)], s.Brightness, s.Contrast));
}

// The subsampled converters on a flat patch: each channel filtered and toned (brightness first
// without the filter; slot 7 with the tone curve), then the saturation step.
Rgb ExpectedSubsampled(const CamDeviceContext& ctx, Rgb c, bool curveToo) {
  const ControlSettings& s = ctx.Settings;
  const ConverterState& k = ctx.Converter;
  const auto& curve = vidrel::kToneCurves[vidrel::ToneCurveIndex(s.Gamma)];
  auto tone = [&](int v) {
    if (s.Sharpness == 0) {
      const int t = vidrel::ToneAdjustBrightnessFirst(v, s.Brightness, s.Contrast);
      return curveToo ? int{curve[static_cast<size_t>(t)]} : t;
    }
    const int f = static_cast<int>((int64_t{v} * k.K1 - 4 * int64_t{v} * k.K0) >> 8);
    return curveToo
               ? vidrel::ToneAdjust(curve[static_cast<size_t>(Clamp8(f))], s.Brightness, s.Contrast)
               : vidrel::ToneAdjust(f, s.Brightness, s.Contrast);
  };
  const int r = tone(c.r), g = tone(c.g), b = tone(c.b), m = k.M;
  const int64_t l = int64_t{b} * k.c29 + g * k.c150 + r * k.c77 + 128;
  return {static_cast<uint8_t>(Clamp8((r * m + l) >> 8)),
          static_cast<uint8_t>(Clamp8((g * m + l) >> 8)),
          static_cast<uint8_t>(Clamp8((b * m + l) >> 8))};
}

// The interlaced CCD converter: the luma through the brightness-first tone adjust.
Rgb ExpectedCcd(const CamDeviceContext& ctx, Rgb c) {
  const ControlSettings& s = ctx.Settings;
  return GreyOf(vidrel::ToneAdjustBrightnessFirst(Luma(c), s.Brightness, s.Contrast));
}

// UYVY as the driver's RGB conversion reads it (full range), top row first.
Picture FromFullRangeUyvy(const uint8_t* data, int width, int height) {
  Picture p{width, height, std::vector<Rgb>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* g = data + (static_cast<size_t>(y) * width + (x & ~1)) * 2;
      const int u = g[0] - 128, v = g[2] - 128, luma = g[1 + 2 * (x & 1)];
      p.pixels[static_cast<size_t>(y) * width + x] = {
          static_cast<uint8_t>(Clamp8(luma + ((358 * v) >> 8))),
          static_cast<uint8_t>(Clamp8(luma - ((182 * v) >> 8) - ((88 * u) >> 8))),
          static_cast<uint8_t>(Clamp8(luma + ((453 * u) >> 8)))};
    }
  return p;
}

// A model-1 picture stretched back over the decoder's whole frame (720 x twice the field's
// lines): single-field pictures hold every other line, the 352-wide ones every other pixel pair
// from pixel 10 on.
Picture OverWholeFrame(const Picture& p, int lines) {
  Picture full{720, 2 * lines, std::vector<Rgb>(static_cast<size_t>(720) * 2 * lines)};
  for (int y = 0; y < full.height; ++y)
    for (int x = 0; x < full.width; ++x) {
      const int py = p.height == full.height ? y : y / 2;
      const int px = p.width == 720 ? x : std::clamp((x - 10) / 2, 0, p.width - 1);
      full.pixels[static_cast<size_t>(y) * full.width + x] = p.at(px, std::min(py, p.height - 1));
    }
  return full;
}

// Model 2's frame-rate table lists its faster entry first, while the search takes the last
// entry at least as long as the request: asking for 333333 selects the 666666 entry, so the
// model never streams at its faster rate.
bool KnownSlowerRate(int model, LONGLONG interval) {
  return model == 2 && interval == 333333;
}

// Model 15 at 2584 x 1454 writes only its clock registers and keeps the window of the mode
// programmed before it; the camera goes by the length it is asked for.
bool KnownKeptWindow(int model, int width, int height) {
  return model == 15 && width == 2584 && height == 1454;
}

std::filesystem::path PictureFolder() {
  std::filesystem::path folder(VIDREL_E2E_PICTURES);
  std::filesystem::create_directories(folder);
  return folder;
}

// How one format went.
enum class Outcome { kChecked, kNoConverterYet, kColourOffByDefault, kPictureCut };

struct Streamed {
  Outcome outcome = Outcome::kChecked;
  std::string note;
};

// Each model runs on the native driver and on the Windows image. The image's pictures must be
// the native build's byte for byte: the image's case streams each format on a native camera
// first, keeping a digest of every frame, then on the image's camera, comparing.
class EndToEnd : public testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    if (image() && !testing_support::HaveKernelImage())
      GTEST_SKIP() << "built without the Windows image";
    ASSERT_NE(driver_, nullptr);
    simcam::ApplyProfile(rig.camera, model());
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    ASSERT_EQ(rig.ctx()->Model, static_cast<ULONG>(model()));
    if (image()) {
      simcam::ApplyProfile(nativeRig.camera, model());
      ASSERT_EQ(nativeRig.device.start(), STATUS_SUCCESS);
    }
  }

  int model() const { return std::get<0>(GetParam()); }
  bool image() const { return std::get<1>(GetParam()); }

  // Negotiates, opens and runs `f` at the rate `rateStep` of its entries, reads frames and
  // checks them; stops and closes.
  Streamed stream(testing_support::Rig& on, const Format& f, int rateStep, bool writePicture);

  // Keeps the digest of a frame of the native camera; compares the image's frame with it.
  void compareWithNative(bool native, const std::string& frame, const std::vector<uint8_t>& bytes);

  DRIVER_OBJECT* driver_ =
      std::get<1>(GetParam())
          ? (testing_support::HaveKernelImage() ? testing_support::ImageDriver() : nullptr)
          : testing_support::VidrelDriver();
  testing_support::Rig rig{driver_ != nullptr ? driver_ : testing_support::VidrelDriver()};
  testing_support::Rig nativeRig{testing_support::VidrelDriver()};  // the image's reference
  std::map<std::string, uint64_t> nativeDigests_;
  int compared_ = 0;
};

uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

void EndToEnd::compareWithNative(bool native, const std::string& frame,
                                 const std::vector<uint8_t>& bytes) {
  if (!image()) return;
  if (native) {
    nativeDigests_[frame] = Digest(bytes);
    return;
  }
  const auto it = nativeDigests_.find(frame);
  ASSERT_NE(it, nativeDigests_.end()) << frame << ": the native camera gave no such frame";
  EXPECT_EQ(Digest(bytes), it->second)
      << frame << ": the image's frame differs from the native one";
  ++compared_;
}

Streamed EndToEnd::stream(testing_support::Rig& on, const Format& f, int rateStep,
                          bool writePicture) {
  Streamed result;
  CamDeviceContext& ctx = *on.ctx();
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  EXPECT_EQ(on.device.dataIntersection(0, f.range.data(), static_cast<uint32_t>(f.range.size()),
                                       &format, sizeof(format), &returned),
            STATUS_SUCCESS);
  // Ask for one of the format's own rates.
  const ULONG entry = ctx.FrameRateBase + static_cast<ULONG>(rateStep);
  if (entry >= ctx.FrameRateTableLength) {
    ADD_FAILURE() << f.name() << ": no rate entry " << entry;
    return result;
  }
  const LONGLONG interval = ctx.FrameRateTable[entry].FrameInterval;
  format.VideoInfoHeader.AvgTimePerFrame = interval;
  EXPECT_EQ(on.device.openStream(0, &format, returned), STATUS_SUCCESS);
  EXPECT_EQ(on.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(on.camera.streaming());
  // The camera runs at the rate the driver chose; entries of equal interval are one rate. The
  // analogue decoder sends two fields per picture.
  const RawLayout layout = LayoutOf(model(), f);
  const bool fields = layout == RawLayout::kAnalogueFields;
  const LONGLONG chosen = ctx.FrameRateTable[ctx.FrameRateIndex].FrameInterval;
  const LONGLONG spacing = fields ? chosen / 2 * 2 : chosen;
  on.camera.setFrameInterval(fields ? chosen / 2 : chosen);
  if (chosen != interval) {
    if (KnownSlowerRate(model(), interval)) {
      result.note = "asked " + std::to_string(interval) + ", runs at " + std::to_string(chosen);
    } else {
      ADD_FAILURE() << f.name() << ": asked " << interval << ", the driver chose " << chosen;
    }
  }

  const CameraMode mode{f.width, f.height, layout};
  EXPECT_EQ(on.device.rawFrameLength(), simcam::RequestedLength(model(), mode))
      << "the driver asks for another length than the camera sends";

  // The camera reads the size back from the registers the driver wrote, where they carry it
  // (models 22 and 23 write their height into the read-only identification register).
  const std::set<int> sizeInRegisters = {2, 3, 4, 5, 6, 8, 9, 10, 13, 14, 15, 20, 21, 27};
  if (sizeInRegisters.count(model()) != 0) {
    const simcam::BusDevice* sensor =
        on.camera.device(simcam::Profile(model()).devices.front().address);
    const std::optional<CameraMode> programmed =
        simcam::ModeFromRegisters(*simcam::Output(model()), *sensor);
    if (KnownKeptWindow(model(), f.width, f.height)) {
      if (programmed != mode) result.note = "the sensor keeps the window of the mode before";
    } else {
      EXPECT_EQ(programmed, mode) << f.name() << ": the registers hold another mode";
    }
  }

  const USHORT converter = ctx.ConverterIndex;
  const bool bayer = converter == 2 || converter == 3;
  const bool grey = converter == 4 || converter == 5;
  const bool subsampled = converter == 6 || converter == 7;
  const bool analogue = converter == 8 || converter == 9;
  const bool passThrough = converter == 12 || converter == 13;
  if (grey && ctx.Settings.ColorEnable == 0 && model() != 24) {
    result.outcome = Outcome::kColourOffByDefault;
    result.note = "converter " + std::to_string(converter);
  } else if (!bayer && !grey && !subsampled && !analogue && converter != 11 && !passThrough) {
    result.outcome = Outcome::kNoConverterYet;
    result.note = "converter " + std::to_string(converter);
  }

  // Model 1's pictures show the decoder's whole frame, whatever part of it they keep.
  const int fieldLines = static_cast<int>(on.device.rawFrameLength() / 1440);
  const Scene scene = fields ? Scene(720, 2 * fieldLines) : Scene(f.width, f.height);
  const uint32_t frameLength = format.VideoInfoHeader.bmiHeader.biSizeImage;
  std::vector<uint8_t> frame(frameLength);
  // The first picture of a field stream may weave in an upper field kept from the stream before.
  const int skipped = fields ? 1 : 0;
  const int frames = 3 + skipped;
  int64_t lastTime = -1;
  int lastCounter = -1;
  for (int n = 0; n < frames && result.outcome == Outcome::kChecked; ++n) {
    usermode::FrameInfo info;
    std::fill(frame.begin(), frame.end(), uint8_t{0xA5});
    const NTSTATUS status = on.device.readFrame(0, frame.data(), frameLength, &info);
    EXPECT_EQ(status, STATUS_SUCCESS) << f.name() << " frame " << n;
    if (status != STATUS_SUCCESS) break;
    compareWithNative(
        &on == &nativeRig,
        f.name() + " rate " + std::to_string(rateStep) + " frame " + std::to_string(n), frame);
    if (n < skipped) continue;
    // Each picture of the decoder follows one refused upper field.
    EXPECT_EQ(info.dropped, fields ? 1u : 0u) << f.name();
    // Timestamps mark frame starts, so each spacing is the wait for the frame before; the
    // camera's beat restarts with every stream.
    if (lastTime >= 0) {
      EXPECT_EQ(info.timestamp - lastTime, spacing) << f.name() << " frame " << n;
    }
    lastTime = info.timestamp;
    const uint64_t delivered = on.camera.framesDelivered() - 1;
    const uint64_t cameraFrame = fields ? delivered / 2 : delivered;

    std::optional<Picture> picture;
    std::optional<Picture> made;  // the picture as the driver made it, when `picture` is not
    double tolerance = 0;
    std::vector<Rgb> want(Scene::kBars);
    for (int bar = 0; bar < Scene::kBars; ++bar) want[bar] = Scene::barColour(bar);
    if (bayer) {
      picture = testing_support::FromBottomUpBgr(frame.data(), f.width, f.height);
      for (Rgb& c : want) c = ExpectedBayer(ctx, c);
      tolerance = 3;
    } else if (grey || subsampled || converter == 11) {
      picture = testing_support::FromBottomUpBgr(frame.data(), f.width, f.height);
      for (Rgb& c : want) {
        c = grey         ? ExpectedGrey(ctx, c)
            : subsampled ? ExpectedSubsampled(ctx, c, converter == 7)
                         : ExpectedCcd(ctx, c);
      }
      tolerance = 1;
    } else if (analogue) {
      made = converter == 8 ? FromFullRangeUyvy(frame.data(), f.width, f.height)
                            : testing_support::FromBottomUpBgr(frame.data(), f.width, f.height);
      picture = OverWholeFrame(*made, fieldLines);
      tolerance = 5;  // chroma shared by pixel pairs, and the integer conversion both ways
    } else if (converter == 12) {
      // An identifier the driver does not know: its bytes pass as they come.
      EXPECT_EQ(info.bytesUsed, frameLength);
      std::vector<uint8_t> raw(on.device.rawFrameLength());
      for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + cameraFrame);
      EXPECT_EQ(0, memcmp(frame.data(), raw.data(), raw.size())) << f.name();
      continue;
    } else if (layout == RawLayout::kUyvy && on.device.rawFrameLength() >= frameLength) {
      picture = testing_support::FromUyvy(frame.data(), f.width, f.height);
      tolerance = 3;
    } else if (layout == RawLayout::kMjpg) {
      picture = testing_support::FromJpeg(frame.data(), info.bytesUsed);
      tolerance = 6;
      EXPECT_EQ(picture->width, f.width) << f.name() << ": the JPEG does not decode";
      if (picture->width != f.width) break;
    } else {
      // The camera's whole picture does not fit the raw frame the driver asks for: the part
      // that arrives must be the start of it, and the rest of the client's buffer is stale.
      result.outcome = Outcome::kPictureCut;
      result.note = std::to_string(on.device.rawFrameLength()) + " of " +
                    std::to_string(frameLength) + " bytes";
      auto renderer = simcam::MakeRenderer(model(), mode);
      std::vector<uint8_t> sent(on.device.rawFrameLength());
      renderer->render(cameraFrame, sent.data(), static_cast<uint32_t>(sent.size()));
      EXPECT_EQ(0, memcmp(frame.data(), sent.data(), sent.size())) << f.name();
      break;
    }

    for (int bar = 0; bar < Scene::kBars; ++bar) {
      const auto m = Mean(*picture, Inner(scene.barRect(bar)));
      EXPECT_NEAR(m.r, want[bar].r, tolerance) << f.name() << " frame " << n << " bar " << bar;
      EXPECT_NEAR(m.g, want[bar].g, tolerance) << f.name() << " frame " << n << " bar " << bar;
      EXPECT_NEAR(m.b, want[bar].b, tolerance) << f.name() << " frame " << n << " bar " << bar;
    }
    const int counter = testing_support::ReadCounter(*picture, scene);
    EXPECT_EQ(counter, static_cast<int>(cameraFrame & 0xFFFF)) << f.name() << " frame " << n;
    if (lastCounter >= 0) {
      EXPECT_EQ(counter, (lastCounter + 1) & 0xFFFF) << f.name();
    }
    lastCounter = counter;

    if (writePicture && n == skipped) {
      const auto path =
          PictureFolder() / ("model" + std::to_string(model()) + "-" + f.name() + ".bmp");
      EXPECT_TRUE(testing_support::WriteBmp(path.string(), made ? *made : *picture)) << path;
    }
  }

  EXPECT_EQ(on.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(on.device.closeStream(0), STATUS_SUCCESS);
  return result;
}

TEST_P(EndToEnd, EveryFormatShowsTheScene) {
  const std::vector<Format> formats = DistinctFormats(rig.device);
  ASSERT_FALSE(formats.empty());
  const Format* smallest = &formats.front();
  for (const Format& f : formats)
    if (int64_t{f.width} * f.height < int64_t{smallest->width} * smallest->height) smallest = &f;

  std::vector<std::string> waiting;
  int checked = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const Format& f = formats[i];
    // Walk the rate steps across the formats so every step of the model is programmed.
    const int steps = rig.ctx()->FrameRateStride - 1;
    const int step = static_cast<int>(i % static_cast<size_t>(steps));
    if (image()) {
      stream(nativeRig, f, step, false);
      if (HasFatalFailure()) return;
    }
    const Streamed s = stream(rig, f, step, &f == smallest);
    if (HasFatalFailure()) return;
    switch (s.outcome) {
      case Outcome::kChecked:
        ++checked;
        if (!s.note.empty()) waiting.push_back(f.name() + ": " + s.note);
        break;
      case Outcome::kNoConverterYet:
        waiting.push_back(f.name() + ": no converter yet (" + s.note + ")");
        break;
      case Outcome::kColourOffByDefault:
        waiting.push_back(f.name() + ": colour off by default (" + s.note + ")");
        break;
      case Outcome::kPictureCut:
        waiting.push_back(f.name() + ": picture cut, " + s.note);
        break;
    }
  }
  for (const std::string& w : waiting)
    std::cout << "[  WAITING ] model " << model() << " " << w << "\n";
  if (image()) {
    EXPECT_GT(compared_, 0) << "no frame compared with the native driver's";
  }
  if (checked == 0) GTEST_SKIP() << "no format of model " << model() << " can be checked yet";
}

// A power transition programs the mode again from the size it was negotiated at. The CCD
// cameras keep their sensor's field geometry in Width and Height (one narrower or wider, three
// lower), and a restore must not take that for the negotiated size: twice restored, the same
// geometry and the same picture from the same raw frame.
TEST(Restore, BringsBackTheNegotiatedModeEveryTime) {
  for (int model : {7, 17}) {
    testing_support::Rig rig;
    simcam::ApplyProfile(rig.camera, model);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const Format f = DistinctFormats(rig.device).front();  // the 576-line format
    ASSERT_EQ(f.height, 576);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    ASSERT_EQ(rig.device.dataIntersection(0, f.range.data(), uint32_t(f.range.size()), &format,
                                          sizeof(format), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t frameLength = format.VideoInfoHeader.bmiHeader.biSizeImage;
    std::vector<uint8_t> frame(frameLength);
    usermode::FrameInfo info;
    ASSERT_EQ(rig.device.readFrame(0, frame.data(), frameLength, &info), STATUS_SUCCESS);
    std::vector<uint8_t> raw(rig.device.rawFrameLength());
    ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);

    CamDeviceContext& ctx = *rig.ctx();
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + i / 739);
    auto picture = [&] {
      std::vector<uint8_t> out(frameLength);
      ULONG bytes = 0;
      EXPECT_EQ(
          CamProcessRawVideoFrameEx(nullptr, &ctx, nullptr, out.data(), frameLength, raw.data(),
                                    ULONG(raw.size()), 0, &bytes, ULONG(raw.size()), 0),
          STATUS_SUCCESS);
      return out;
    };
    const LONG width = ctx.Width, height = ctx.Height;
    EXPECT_EQ(width, f.width + (model == 7 ? -1 : 1));
    EXPECT_EQ(height, 573);
    const std::vector<uint8_t> before = picture();
    for (int restore = 1; restore <= 2; ++restore) {
      ASSERT_EQ(rig.device.setPowerState(PowerDeviceD3), STATUS_SUCCESS);
      ASSERT_EQ(rig.device.setPowerState(PowerDeviceD0), STATUS_SUCCESS);
      EXPECT_EQ(ctx.Width, width) << "model " << model << " restore " << restore;
      EXPECT_EQ(ctx.Height, height) << "model " << model << " restore " << restore;
      EXPECT_EQ(ctx.ConverterIndex, 11);
      EXPECT_TRUE(picture() == before) << "model " << model << " restore " << restore;
    }
    EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
  }
}

// The four-input quad view, on the video grabber with its 720 x 576 stream widened to the
// quad picture (the format list offers no format that wide): frame start moves on to the next
// input once a picture of the current one is complete, and each quadrant comes to show its own
// input, which the simulated camera films moved on by one bar per input number.
TEST(QuadView, EachQuadrantShowsItsOwnInput) {
  testing_support::Rig rig;
  simcam::ApplyProfile(rig.camera, 1);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  const Format f = DistinctFormats(rig.device).front();
  ASSERT_EQ(f.name(), "720x576-UYVY");
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  ASSERT_EQ(rig.device.dataIntersection(0, f.range.data(), uint32_t(f.range.size()), &format,
                                        sizeof(format), &returned),
            STATUS_SUCCESS);
  ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  rig.camera.setFrameInterval(200000);
  CamDeviceContext& ctx = *rig.ctx();
  ctx.Width = 1440;
  ctx.Height = 1152;
  ctx.ConverterIndex = ChooseConverter(&ctx);
  ASSERT_EQ(ctx.ConverterIndex, 8);

  const uint32_t frameLength = 1440 * 1152 * 2;
  std::vector<uint8_t> frame(frameLength);
  std::set<int> shown;
  int switches = 0;
  for (int n = 0; n < 60 && switches < 6; ++n) {
    usermode::FrameInfo info;
    const int input = ctx.InputIndex;
    ASSERT_EQ(rig.device.readFrame(0, frame.data(), frameLength, &info), STATUS_SUCCESS);
    shown.insert(input);
    if (ctx.InputIndex != input) ++switches;
  }
  ASSERT_EQ(shown.size(), 4u) << "frame start moved through " << shown.size() << " inputs";

  // One more picture so that every quadrant has been composed since the switches began.
  usermode::FrameInfo info;
  ASSERT_EQ(rig.device.readFrame(0, frame.data(), frameLength, &info), STATUS_SUCCESS);
  const Picture quad = FromFullRangeUyvy(frame.data(), 1440, 1152);
  const Scene scene(720, 576);
  for (int input = 0; input < 4; ++input) {
    const int x0 = (input & 1) * 720, y0 = (input & 2) != 0 ? 579 : 0;
    for (int bar = 0; bar < Scene::kBars; ++bar) {
      const simcam::Rect r = Inner(scene.barRect(bar));
      // Quadrant row 2 + y holds line y of the decoder's frame.
      const auto m = Mean(quad, {x0 + r.x, y0 + 2 + r.y, r.width, std::min(r.height, 200)});
      const Rgb want = Scene::barColour((bar + input) % Scene::kBars);
      EXPECT_NEAR(m.r, want.r, 5) << "input " << input << " bar " << bar;
      EXPECT_NEAR(m.g, want.g, 5) << "input " << input << " bar " << bar;
      EXPECT_NEAR(m.b, want.b, 5) << "input " << input << " bar " << bar;
    }
  }
  const auto path = PictureFolder() / "model1-1440x1152-UYVY-quad.bmp";
  EXPECT_TRUE(testing_support::WriteBmp(path.string(), quad)) << path;
  EXPECT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

// The decoder drops its signal lock (bit 7 of status register 0x1F): frame start notices at its
// next poll and the grabber shows flat blue; with the lock back the scene returns.
TEST(AnalogueSignal, LostLockShowsBlueUntilItReturns) {
  testing_support::Rig rig;
  simcam::ApplyProfile(rig.camera, 1);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  const Format f = DistinctFormats(rig.device).front();
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  ASSERT_EQ(rig.device.dataIntersection(0, f.range.data(), uint32_t(f.range.size()), &format,
                                        sizeof(format), &returned),
            STATUS_SUCCESS);
  ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  const uint32_t frameLength = 720 * 576 * 2;
  std::vector<uint8_t> frame(frameLength);
  simcam::BusDevice* decoder = rig.camera.device(simcam::Profile(1).devices.front().address);
  ASSERT_NE(decoder, nullptr);
  auto blue = [&] {
    for (uint32_t i = 0; i < frameLength; i += 4)
      if (frame[i] != 0xD7 || frame[i + 1] != 0x23 || frame[i + 2] != 0x71 || frame[i + 3] != 0x23)
        return false;
    return true;
  };
  // The decoder is polled on every 21st frame start; two fields make a picture.
  auto pictures = [&](int n) {
    for (int i = 0; i < n; ++i) {
      usermode::FrameInfo info;
      ASSERT_EQ(rig.device.readFrame(0, frame.data(), frameLength, &info), STATUS_SUCCESS);
    }
  };
  pictures(12);
  EXPECT_FALSE(blue());
  decoder->reg8[0x1F] = 0x00;
  pictures(12);
  EXPECT_TRUE(blue());
  decoder->reg8[0x1F] = 0x80;
  pictures(12);
  EXPECT_FALSE(blue());
  EXPECT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

// Every model with a picture: Bayer colour, grey, subsampled, interlaced CCD, analogue video
// and the pass-through models.
INSTANTIATE_TEST_SUITE_P(Models, EndToEnd,
                         testing::Combine(testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14,
                                                          15, 17, 18, 19, 20, 21, 22, 23, 24, 26,
                                                          27),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& p) {
                           return "model" + std::to_string(std::get<0>(p.param)) +
                                  (std::get<1>(p.param) ? "_image" : "");
                         });

}  // namespace
