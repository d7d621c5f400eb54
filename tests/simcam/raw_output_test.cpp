// The simulated camera's raw output: the scene, each layout against the scene it renders, the
// Bayer mosaic through the driver's own converter at every start offset, and the mode decoding.
#include "simcam/raw_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "driver/frames/bayer.h"
#include "simcam/profiles.h"
#include "tests/support/pictures.h"

namespace {

using simcam::CameraMode;
using simcam::MosaicOrigin;
using simcam::RawLayout;
using simcam::Rgb;
using simcam::Scene;
using testing_support::Inner;
using testing_support::Mean;
using testing_support::Picture;

int OriginSamples(MosaicOrigin origin, int width) {
  return origin == MosaicOrigin::kSecondRow           ? width
         : origin == MosaicOrigin::kBeforeFirstSample ? -1
                                                      : 0;
}

TEST(Scene, BarsCounterAndShape) {
  const Scene scene(320, 240);
  for (int bar = 0; bar < Scene::kBars; ++bar) {
    const simcam::Rect r = scene.barRect(bar);
    EXPECT_EQ(scene.at(r.x, r.y, 0), Scene::barColour(bar)) << bar;
    EXPECT_EQ(scene.at(r.x + r.width - 1, r.y + r.height - 1, 0), Scene::barColour(bar)) << bar;
  }
  // The counter reads back the frame number; the square moves from one frame to the next.
  for (uint64_t frame : {0ull, 1ull, 0x1234ull, 0xFFFFull}) {
    std::vector<Rgb> pixels;
    scene.render(frame, pixels);
    EXPECT_EQ(testing_support::ReadCounter(Picture{320, 240, pixels}, scene),
              static_cast<int>(frame & 0xFFFF));
  }
  EXPECT_NE(scene.shapeRect(0).x, scene.shapeRect(1).x);
  const simcam::Rect shape = scene.shapeRect(7);
  EXPECT_EQ(scene.at(shape.x + 1, shape.y + 1, 7), Scene::kShapeColour);
  // The moving parts lie below the bars.
  for (const simcam::Rect& r : scene.movingRects(7)) EXPECT_GE(r.y, scene.barRect(0).height);
}

// Each raw sample carries the scene channel of its mosaic site, the scene turned by 180
// degrees, for every start offset; the frames of one renderer patch only what moves.
TEST(RawOutput, BayerSitesCarryTheSceneChannels) {
  constexpr int kW = 64, kH = 48;
  const Scene scene(kW, kH);
  for (MosaicOrigin origin :
       {MosaicOrigin::kFirstSample, MosaicOrigin::kSecondRow, MosaicOrigin::kBeforeFirstSample}) {
    const int offset = OriginSamples(origin, kW);
    for (uint64_t frame : {0ull, 1ull, 37ull}) {
      const std::vector<uint8_t> raw = simcam::RenderBayer(origin, kW, kH, frame, kW * kH);
      ASSERT_EQ(raw.size(), size_t{kW * kH});
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int64_t i = int64_t{y} * kW + x + offset;
          if (i < 0 || i >= kW * kH) continue;
          const Rgb c = scene.at(kW - 1 - x, kH - 1 - y, frame);
          const uint8_t want = y % 2 == 0 && x % 2 == 0   ? c.b
                               : y % 2 == 1 && x % 2 == 1 ? c.r
                                                          : c.g;
          wrong += raw[static_cast<size_t>(i)] != want;
        }
      EXPECT_EQ(wrong, 0) << "origin " << offset << " frame " << frame;
    }
  }
  // One renderer over several frames: the square's old place goes back to the gradient.
  auto renderer = simcam::MakeRenderer(3, {320, 240, RawLayout::kBayer});
  std::vector<uint8_t> a(320 * 240);
  renderer->render(0, a.data(), 320 * 240);
  renderer->render(40, a.data(), 320 * 240);
  EXPECT_EQ(a, simcam::RenderBayer(MosaicOrigin::kFirstSample, 320, 240, 40, 320 * 240));
}

// The driver's Bayer converter, with FrameOffset set as the sensor's origin, shows every bar
// in its colour at its place: the layout and the converter agree on the mosaic and turn.
TEST(RawOutput, BayerThroughTheConverterShowsTheBars) {
  constexpr int kW = 320, kH = 240;
  const Scene scene(kW, kH);
  for (MosaicOrigin origin :
       {MosaicOrigin::kFirstSample, MosaicOrigin::kSecondRow, MosaicOrigin::kBeforeFirstSample}) {
    const std::vector<uint8_t> raw = simcam::RenderBayer(origin, kW, kH, 3, kW * kH);
    vidrel::BayerParams p;
    p.Width = kW;
    p.Height = kH;
    p.FrameOffset = OriginSamples(origin, kW);
    std::vector<uint8_t> work(vidrel::BayerWorkSize(p) + kW * kH), frame(kW * kH * 3);
    uint32_t returned = 0;
    ASSERT_EQ(vidrel::ConvertBayerColour(p, raw.data(), static_cast<uint32_t>(raw.size()),
                                         work.data(), work.size(), frame.data(),
                                         static_cast<uint32_t>(frame.size()), &returned),
              STATUS_SUCCESS);
    const Picture picture = testing_support::FromBottomUpBgr(frame.data(), kW, kH);
    for (int bar = 0; bar < Scene::kBars; ++bar) {
      const auto m = Mean(picture, Inner(scene.barRect(bar)));
      const Rgb want = Scene::barColour(bar);
      EXPECT_NEAR(m.r, want.r, 1.0) << "origin " << p.FrameOffset << " bar " << bar;
      EXPECT_NEAR(m.g, want.g, 1.0) << "origin " << p.FrameOffset << " bar " << bar;
      EXPECT_NEAR(m.b, want.b, 1.0) << "origin " << p.FrameOffset << " bar " << bar;
    }
    EXPECT_EQ(testing_support::ReadCounter(picture, scene), 3) << "origin " << p.FrameOffset;
  }
}

TEST(RawOutput, FormattedPictures) {
  const Scene scene(640, 480);
  std::vector<Rgb> pixels;
  scene.render(9, pixels);

  // RGB24: the scene exactly, bottom row first.
  std::vector<uint8_t> rgb(640 * 480 * 3);
  auto renderer = simcam::MakeRenderer(26, {640, 480, RawLayout::kRgb24});
  ASSERT_EQ(renderer->render(9, rgb.data(), static_cast<uint32_t>(rgb.size())), rgb.size());
  EXPECT_EQ(testing_support::FromBottomUpBgr(rgb.data(), 640, 480).pixels, pixels);
  // A shorter frame gets the start of the picture.
  std::vector<uint8_t> cut(1000);
  EXPECT_EQ(renderer->render(9, cut.data(), 1000), 1000u);
  EXPECT_EQ(0, memcmp(cut.data(), rgb.data(), 1000));

  // UYVY: luma exact, colours back within rounding.
  std::vector<uint8_t> uyvy(640 * 480 * 2);
  renderer = simcam::MakeRenderer(14, {640, 480, RawLayout::kUyvy});
  ASSERT_EQ(renderer->render(9, uyvy.data(), static_cast<uint32_t>(uyvy.size())), uyvy.size());
  EXPECT_EQ(uyvy[1], 235);  // white bar, top left
  const Picture back = testing_support::FromUyvy(uyvy.data(), 640, 480);
  for (int bar = 0; bar < Scene::kBars; ++bar) {
    const auto m = Mean(back, Inner(scene.barRect(bar)));
    const Rgb want = Scene::barColour(bar);
    EXPECT_NEAR(m.r, want.r, 2.0) << bar;
    EXPECT_NEAR(m.g, want.g, 2.0) << bar;
    EXPECT_NEAR(m.b, want.b, 2.0) << bar;
  }
  EXPECT_EQ(testing_support::ReadCounter(back, scene), 9);
}

// MJPG decodes to the scene and fits the fixed frame lengths of both size classes; the rest of
// the frame is zero.
TEST(RawOutput, MjpgDecodesToTheScene) {
  struct Case {
    int width, height;
    uint32_t length;
  };
  for (const Case c : {Case{800, 600, 48000}, Case{1600, 1200, 192000}, Case{320, 240, 48000}}) {
    const Scene scene(c.width, c.height);
    auto renderer = simcam::MakeRenderer(14, {c.width, c.height, RawLayout::kMjpg});
    std::vector<uint8_t> frame(c.length, 0xEE);
    ASSERT_EQ(renderer->render(21, frame.data(), c.length), c.length) << c.width;
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0xD8);
    EXPECT_EQ(frame.back(), 0);
    const Picture picture = testing_support::FromJpeg(frame.data(), frame.size());
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    for (int bar = 0; bar < Scene::kBars; ++bar) {
      const auto m = Mean(picture, Inner(scene.barRect(bar)));
      const Rgb want = Scene::barColour(bar);
      EXPECT_NEAR(m.r, want.r, 4.0) << c.width << " bar " << bar;
      EXPECT_NEAR(m.g, want.g, 4.0) << c.width << " bar " << bar;
      EXPECT_NEAR(m.b, want.b, 4.0) << c.width << " bar " << bar;
    }
    EXPECT_EQ(testing_support::ReadCounter(picture, scene), 21) << c.width;
  }
}

TEST(RawOutput, ModeFromRegistersOrLength) {
  struct Case {
    const char* what;
    int model;
    std::function<void(simcam::BusDevice&)> program;
    uint32_t length;
    std::optional<CameraMode> want;
  };
  const Case cases[] = {
      {"window 2048 x 1536 read with skip 17", 13,
       [](simcam::BusDevice& d) { d.reg16[4] = 2047, d.reg16[3] = 1535, d.reg16[0x22] = 17; },
       1024 * 768, CameraMode{1024, 768, RawLayout::kBayer}},
      {"MJPG size from the capture variables", 14,
       [](simcam::BusDevice& d) {
         d.mcuVars[0x2772] = 513, d.mcuVars[0x2707] = 640, d.mcuVars[0x2709] = 480;
       },
       48000, CameraMode{640, 480, RawLayout::kMjpg}},
      {"UYVY by its length", 14, nullptr, 1280 * 720 * 2, CameraMode{1280, 720, RawLayout::kUyvy}},
      {"size from the output registers", 22,
       [](simcam::BusDevice& d) { d.wide16[0x3808] = 1280, d.wide16[0x300A] = 1024; }, 1280 * 1024,
       CameraMode{1280, 1024, RawLayout::kBayer}},
      {"registers naming no mode of the length give way", 21,
       [](simcam::BusDevice& d) { d.wide16[0x302C] = 800, d.wide16[0x302E] = 600; }, 640 * 480,
       CameraMode{640, 480, RawLayout::kBayer}},
      {"subsampled 640 x 480 asks as much as 1280 x 480: the first listed", 9, nullptr, 480 * 1280,
       CameraMode{1280, 480, RawLayout::kBayer}},
      {"UYVY and Bayer of one size by length", 18, nullptr, 640 * 480 * 2,
       CameraMode{640, 480, RawLayout::kUyvy}},
      {"a length no mode asks for", 3, nullptr, 12345, std::nullopt},
  };
  for (const Case& c : cases) {
    simcam::BusDevice sensor;
    if (c.program) c.program(sensor);
    EXPECT_EQ(simcam::DecodeMode(*simcam::Output(c.model), &sensor, c.length), c.want) << c.what;
  }
}

// ApplyProfile makes the camera stream its model's output; a model without one keeps the
// camera's test pattern.
TEST(RawOutput, ProfilesDeliverTheirOutput) {
  usermode::VirtualClock clock;
  simcam::SimCamera camera(&clock);
  simcam::ApplyProfile(camera, 3);
  camera.setBridgeRegister(15, 31);
  std::vector<uint8_t> frame(640 * 480);
  for (uint64_t n = 0; n < 2; ++n) {
    uint32_t received = 0;
    ASSERT_EQ(camera.readRawFrame(frame.data(), 640 * 480, &received), STATUS_SUCCESS);
    EXPECT_EQ(received, 640u * 480u);
    EXPECT_EQ(frame, simcam::RenderBayer(MosaicOrigin::kFirstSample, 640, 480, n, 640 * 480));
  }

  simcam::SimCamera plain(&clock);
  simcam::ApplyProfile(plain, 0);
  plain.setBridgeRegister(15, 31);
  uint32_t received = 0;
  ASSERT_EQ(plain.readRawFrame(frame.data(), 16, &received), STATUS_SUCCESS);
  EXPECT_EQ(frame[5], 5);
}

}  // namespace

// The analogue decoder: even frames carry the upper field behind the marker, odd ones the lower
// field of the same scene frame, and the input register moves the scene on by a bar per input.
TEST(RawOutput, DecoderFieldsAlternateBehindTheMarkerAndFollowTheInput) {
  simcam::BusDevice decoder;
  auto renderer = simcam::MakeRenderer(1, {720, 576, RawLayout::kAnalogueFields}, &decoder);
  ASSERT_NE(renderer, nullptr);
  const uint32_t n = 414720;
  std::vector<uint8_t> upper(n), lower(n), moved(n);
  renderer->render(10, upper.data(), n);
  renderer->render(11, lower.data(), n);
  const uint8_t marker[4] = {0x00, 0x80, 0x47, 0x02};
  EXPECT_EQ(0, memcmp(upper.data(), marker, 4));
  EXPECT_NE(0, memcmp(lower.data(), marker, 4));
  // Lines 2k and 2k + 1 of the bars are alike: one scene frame for both fields.
  const size_t line5 = 5 * 1440;
  EXPECT_EQ(0, memcmp(&upper[line5], &lower[line5], 1440));
  decoder.reg8[2] = 1;
  renderer->render(10, moved.data(), n);
  EXPECT_NE(0, memcmp(&upper[line5], &moved[line5], 8)) << "input 1 shows another bar first";
  EXPECT_EQ(0, memcmp(&upper[line5 + 180], &moved[line5], 8)) << "the next bar, 90 pixels on";
}
