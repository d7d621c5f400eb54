#include "simcam/raw_output.h"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "driver/camera/mode_registers.h"
#include "simcam/profiles.h"

namespace simcam {

namespace {

using L = RawLayout;

std::vector<CameraMode> Modes(RawLayout layout, std::initializer_list<std::pair<int, int>> sizes) {
  std::vector<CameraMode> modes;
  for (const auto& [w, h] : sizes) modes.push_back({w, h, layout});
  return modes;
}

std::vector<CameraMode> Join(std::vector<CameraMode> a, const std::vector<CameraMode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each model's modes: the sizes of its format lists (all operating-system variants).
std::map<int, OutputProfile> BuildOutputs() {
  const auto sensor15 = Modes(L::kBayer, {{2136, 1602},
                                          {2592, 1944},
                                          {2584, 1454},
                                          {1840, 1840},
                                          {2048, 1536},
                                          {1600, 1200},
                                          {1280, 1024},
                                          {1024, 768},
                                          {800, 600},
                                          {640, 480},
                                          {1920, 1080},
                                          {1280, 720}});
  const auto sensor3 = Modes(L::kBayer, {{640, 480}, {320, 240}, {1280, 1024}});
  const auto sensor5 = Join(Modes(L::kBayer, {{2048, 1536}, {1024, 768}, {1024, 510}, {1024, 190}}),
                            Modes(L::kSubsampledBayer, {{512, 384}, {256, 192}}));
  const auto first = MosaicOrigin::kFirstSample;
  const auto second = MosaicOrigin::kSecondRow;
  std::map<int, OutputProfile> outputs;
  auto add = [&](int model, MosaicOrigin origin, std::vector<CameraMode> modes) {
    outputs[model] = {model, origin, std::move(modes)};
  };
  // The decoder's fields are the same for every picture the driver makes of them; the modes
  // differ only in how many lines a field has (288 at 50 Hz, 240 at 60 Hz).
  add(1, first,
      Modes(L::kAnalogueFields,
            {{720, 576}, {720, 288}, {352, 288}, {720, 480}, {720, 240}, {352, 240}}));
  add(2, first, Modes(L::kBayer, {{320, 200}, {640, 480}}));
  add(3, first, sensor3);
  add(4, first, Modes(L::kBayer, {{1600, 1200}, {800, 600}}));
  add(5, first, sensor5);
  add(6, first, sensor5);
  add(7, first, Modes(L::kCcdFields, {{740, 576}, {740, 288}}));
  add(8, first, sensor3);
  add(9, first,
      Join(Modes(L::kBayer, {{2136, 1602},
                             {2592, 1944},
                             {2592, 1320},
                             {2584, 1454},
                             {1280, 960},
                             {1280, 480},
                             {1280, 200}}),
           Modes(L::kSubsampledBayer, {{640, 480}, {320, 200}})));
  add(10, first,
      Modes(L::kBayer, {{1280, 720},
                        {2592, 1458},
                        {2584, 1454},
                        {2592, 1944},
                        {2360, 1770},
                        {2592, 1320},
                        {2136, 1602},
                        {1920, 1080},
                        {1296, 972},
                        {864, 600}}));
  add(13, second,
      Modes(L::kBayer, {{2048, 1536},
                        {1600, 1200},
                        {1280, 1024},
                        {1024, 768},
                        {800, 600},
                        {640, 480},
                        {1920, 1080},
                        {1280, 720}}));
  add(14, first,
      Join(Modes(L::kUyvy, {{800, 600},
                            {320, 240},
                            {640, 480},
                            {1280, 720},
                            {1280, 1024},
                            {1600, 900},
                            {1500, 1124}}),
           Modes(L::kMjpg, {{800, 600},
                            {320, 240},
                            {640, 480},
                            {1280, 720},
                            {1280, 1024},
                            {1600, 900},
                            {1600, 1200}})));
  add(15, second, sensor15);
  add(17, first, Modes(L::kCcdFields, {{492, 576}, {492, 288}}));
  add(18, first,
      Join(Modes(L::kUyvy, {{1280, 1024}, {640, 480}}),
           Modes(L::kBayer, {{1280, 1024}, {640, 480}})));
  add(19, second, Modes(L::kBayer, {{3664, 2748}, {916, 2748}}));
  add(20, first, Modes(L::kRgb24, {{1280, 1024}}));
  add(21, MosaicOrigin::kBeforeFirstSample,
      Modes(L::kBayer, {{800, 600},
                        {3264, 1284},
                        {3264, 2448},
                        {2360, 1770},
                        {2592, 1944},
                        {2048, 1536},
                        {1600, 1200},
                        {1280, 1024},
                        {1024, 768},
                        {640, 480},
                        {1920, 1080},
                        {1280, 720}}));
  add(22, first, sensor15);
  add(23, first, sensor15);
  // Monochrome: its samples are read from the first on, whatever origin its mosaic would have.
  add(24, second, Modes(L::kGrey, {{640, 480}, {1280, 960}, {1280, 720}, {960, 720}, {800, 600}}));
  add(26, first, Join(Modes(L::kRgb24, {{320, 200}, {640, 480}}), Modes(L::kUyvy, {{864, 625}})));
  add(27, first,
      Modes(L::kBayer,
            {{640, 480}, {1920, 1080}, {1440, 1080}, {1280, 960}, {1280, 720}, {800, 600}}));
  return outputs;
}

// The subsampling shift of a subsampled mode: the sensor row holds width << shift samples.
int SubsampleShift(const CameraMode& mode) {
  return mode.width == 256 || mode.width == 320 ? 2 : 1;
}

// Mosaic origin in samples from the start of the raw frame (the driver's FrameOffset).
int OriginSamples(MosaicOrigin origin, int width) {
  switch (origin) {
    case MosaicOrigin::kFirstSample:
      return 0;
    case MosaicOrigin::kSecondRow:
      return width;
    case MosaicOrigin::kBeforeFirstSample:
      return -1;
  }
  return 0;
}

// ---- Register decoding --------------------------------------------------------------------

template <typename Map, typename Key>
std::optional<int> Reg(const Map& map, Key key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return static_cast<int>(it->second);
}

struct RegisterMode {
  int width = 0;
  int height = 0;
  std::optional<RawLayout> layout;
};

// Microcontroller variables of model 14: 16-bit variables of its driver 7, by offset.
constexpr uint16_t McuVar7(int offset) {
  return static_cast<uint16_t>(0x2700 + offset);
}

// The picture size the sensor's registers carry, for the models whose registers carry it
// (mode_registers.h says where the driver puts it).
std::optional<RegisterMode> RegisterSize(int model, const BusDevice& s) {
  namespace mr = mode_registers;
  auto size = [](std::optional<int> w, std::optional<int> h,
                 std::optional<RawLayout> layout = std::nullopt) -> std::optional<RegisterMode> {
    if (!w || !h) return std::nullopt;
    return RegisterMode{*w, *h, layout};
  };
  switch (model) {
    case 2: {
      auto com9 = Reg(s.reg8, mr::kRegCom9);
      if (!com9) return std::nullopt;
      return (*com9 & mr::kCom9Narrow) != 0 ? RegisterMode{320, 200} : RegisterMode{640, 480};
    }
    case 4: {
      auto mode = Reg(s.reg8, mr::kRegMode);
      if (!mode) return std::nullopt;
      return (*mode & mr::kModeSubsample) != 0 ? RegisterMode{800, 600} : RegisterMode{1600, 1200};
    }
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10: {
      auto hs = Reg(s.reg8, mr::kRegHStart), he = Reg(s.reg8, mr::kRegHStop);
      auto vs = Reg(s.reg8, mr::kRegVStart), ve = Reg(s.reg8, mr::kRegVStop);
      auto href = Reg(s.reg8, mr::kRegHref), vref = Reg(s.reg8, mr::kRegVref);
      if (!hs || !he || !vs || !ve || !href || !vref) return std::nullopt;
      auto u8 = [](int v) { return static_cast<uint8_t>(v); };
      return RegisterMode{mr::OvWidth(u8(*hs), u8(*he), u8(*href)),
                          mr::OvHeight(u8(*vs), u8(*ve), u8(*vref))};
    }
    case 13:
    case 15: {
      auto w = Reg(s.reg16, mr::kRegWindowWidth), h = Reg(s.reg16, mr::kRegWindowHeight);
      const auto skip = static_cast<uint16_t>(Reg(s.reg16, mr::kRegRowMode).value_or(0));
      if (!w || !h) return std::nullopt;
      const int factor = mr::SkipFactor(skip);
      return RegisterMode{(*w + 1) / factor, (*h + 1) / factor};
    }
    case 14: {
      auto format = Reg(s.mcuVars, McuVar7(mr::kModel14Format));
      if (format == mr::kModel14Preview)
        return size(Reg(s.mcuVars, McuVar7(mr::kModel14PreviewWidth)),
                    Reg(s.mcuVars, McuVar7(mr::kModel14PreviewHeight)), RawLayout::kUyvy);
      if (format == mr::kModel14Capture)
        return size(Reg(s.mcuVars, McuVar7(mr::kModel14CaptureWidth)),
                    Reg(s.mcuVars, McuVar7(mr::kModel14CaptureHeight)), RawLayout::kMjpg);
      return std::nullopt;
    }
    case 19:
      return size(Reg(s.wide16, 0x034C), Reg(s.wide16, 0x034E));
    case 20: {
      auto format = Reg(s.reg16, mr::kModel20Format);
      if (!format) return std::nullopt;
      return RegisterMode{1280, 1024,
                          *format == mr::kModel20Uyvy ? RawLayout::kUyvy : RawLayout::kRgb24};
    }
    case 21:
      return size(Reg(s.wide16, mr::kModel21Width), Reg(s.wide16, mr::kModel21Height));
    case 22:
    case 23:
      return size(Reg(s.wide16, mr::kModel22Width), Reg(s.wide16, mr::kModel22Height));
    case 24: {
      auto r0 = Reg(s.wide16, mr::kModel24FirstRow), r1 = Reg(s.wide16, mr::kModel24LastRow);
      auto c0 = Reg(s.wide16, mr::kModel24FirstColumn), c1 = Reg(s.wide16, mr::kModel24LastColumn);
      if (!r0 || !r1 || !c0 || !c1) return std::nullopt;
      return RegisterMode{*c1 - *c0 + 1, *r1 - *r0 + 1};
    }
    case 27: {
      auto wh = Reg(s.wide8, mr::kModel27WidthHigh), wl = Reg(s.wide8, mr::kModel27WidthLow);
      auto hh = Reg(s.wide8, mr::kModel27HeightHigh), hl = Reg(s.wide8, mr::kModel27HeightLow);
      if (!wh || !wl || !hh || !hl) return std::nullopt;
      return RegisterMode{*wh << 8 | *wl, *hh << 8 | *hl};
    }
    default:
      return std::nullopt;
  }
}

// ---- Renderers ------------------------------------------------------------------------------

uint8_t Channel(const Rgb& c, int row, int column) {
  const bool oddRow = (row & 1) != 0, oddColumn = (column & 1) != 0;
  if (!oddRow && !oddColumn) return c.b;
  if (oddRow && oddColumn) return c.r;
  return c.g;
}

int FloorDiv(int64_t a, int b) {
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return static_cast<int>(q);
}

// Full-range luma, what a monochrome sensor sees.
inline uint8_t Grey(const Rgb& c) {
  return static_cast<uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8);
}

// Bayer mosaic of a width x height sensor. Raw sample i holds mosaic position i - origin; the
// mosaic position (row, column) shows the scene turned by 180 degrees. Positions outside the
// picture (the skipped first row, the sample past the last row) repeat the nearest edge.
// A sensor read subsampled is 2^spread times wider than its picture: each scene column then
// covers 2^spread sensor columns, so every subsampling keeps the same scene. A monochrome sensor
// delivers the luma of every position instead of one colour of the mosaic.
class BayerRenderer : public ModeRenderer {
 public:
  BayerRenderer(int width, int height, int origin, uint32_t length, int spread = 0,
                bool mono = false)
      : scene_(width >> spread, height),
        width_(width),
        origin_(origin),
        spread_(spread),
        mono_(mono),
        static_(length) {
    // Row by row over mosaic rows; samples before the first or past the last mosaic position
    // of the frame come from the rows beside the picture.
    const int w = width, h = height;
    for (int row = FloorDiv(-int64_t{origin}, w);; ++row) {
      const int64_t first = int64_t{row} * w + origin;
      if (first >= int64_t{length}) break;
      const Rgb* scene = scene_.staticRow(std::clamp(h - 1 - row, 0, h - 1));
      for (int column = 0; column < w; ++column) {
        const int64_t i = first + column;
        if (i >= 0 && i < int64_t{length})
          static_[i] = sample(scene[sceneColumn(column)], row, column);
      }
    }
  }

  uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) override {
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(static_.size()));
    memcpy(out, static_.data(), n);
    const int h = scene_.height();
    for (const Rect& r : scene_.movingRects(frame)) {
      for (int y = r.y; y < r.y + r.height; ++y) {
        const int row = h - 1 - y;
        for (int x = r.x; x < r.x + r.width; ++x) {
          const Rgb c = scene_.at(x, y, frame);
          for (int k = 0; k < (1 << spread_); ++k) {
            const int column = width_ - 1 - ((x << spread_) + k);
            const int64_t i = int64_t{row} * width_ + column + origin_;
            if (i >= 0 && i < n) out[i] = sample(c, row, column);
          }
        }
      }
    }
    return n;
  }

 private:
  int sceneColumn(int column) const { return (width_ - 1 - column) >> spread_; }
  uint8_t sample(const Rgb& c, int row, int column) const {
    return mono_ ? Grey(c) : Channel(c, row, column);
  }

  Scene scene_;
  int width_;
  int origin_;
  int spread_;
  bool mono_;
  std::vector<uint8_t> static_;
};

// Studio-range BT.601.
inline uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
inline uint8_t Luma(const Rgb& c) {
  return Clamp8(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
}
inline void PackUyvy(const Rgb& a, const Rgb& b, uint8_t* out) {
  const int r = (a.r + b.r + 1) / 2, g = (a.g + b.g + 1) / 2, bl = (a.b + b.b + 1) / 2;
  out[0] = Clamp8(((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128);
  out[1] = Luma(a);
  out[2] = Clamp8(((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128);
  out[3] = Luma(b);
}

// Camera-formatted uncompressed pictures: UYVY top-down or RGB24 bottom-up.
class FormattedRenderer : public ModeRenderer {
 public:
  FormattedRenderer(int width, int height, RawLayout layout)
      : scene_(width, height),
        uyvy_(layout == RawLayout::kUyvy),
        stride_(static_cast<size_t>(width) * (uyvy_ ? 2 : 3)),
        static_(stride_ * static_cast<size_t>(height)) {
    for (int y = 0; y < height; ++y) writeRow(y, 0, width, 0, static_.data(), true);
  }

  uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) override {
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(static_.size()));
    // A picture longer than the frame is patched in a full copy and cut.
    uint8_t* picture = out;
    if (n < static_.size()) {
      scratch_.resize(static_.size());
      picture = scratch_.data();
    }
    memcpy(picture, static_.data(), picture == out ? n : static_.size());
    for (const Rect& r : scene_.movingRects(frame))
      for (int y = r.y; y < r.y + r.height; ++y)
        writeRow(y, r.x, r.x + r.width, frame, picture, false);
    if (picture != out) memcpy(out, picture, n);
    return n;
  }

 private:
  // Writes pixels [x0, x1) of picture row y into `picture`.
  void writeRow(int y, int x0, int x1, uint64_t frame, uint8_t* picture, bool still) const {
    const int w = scene_.width(), h = scene_.height();
    auto colour = [&](int x) { return still ? scene_.staticRow(y)[x] : scene_.at(x, y, frame); };
    if (uyvy_) {
      uint8_t* row = picture + stride_ * static_cast<size_t>(y);
      for (int x = x0 & ~1; x < x1 && x < w; x += 2)
        PackUyvy(colour(x), colour(std::min(x + 1, w - 1)), row + 2 * x);
    } else {
      uint8_t* row = picture + stride_ * static_cast<size_t>(h - 1 - y);
      for (int x = x0; x < x1; ++x) {
        const Rgb c = colour(x);
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      }
    }
  }

  Scene scene_;
  bool uyvy_;
  size_t stride_;
  std::vector<uint8_t> static_;
  std::vector<uint8_t> scratch_;
};

// libjpeg reports errors through a callback that must not return.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Baseline JPEG of the scene, quality lowered until the picture fits the frame length.
class MjpgRenderer : public ModeRenderer {
 public:
  MjpgRenderer(int width, int height) : scene_(width, height) {}

  uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) override {
    scene_.render(frame, picture_);
    for (;;) {
      unsigned char* data = nullptr;
      unsigned long size = 0;
      const bool ok = encode(quality_, &data, &size);
      const bool fits = ok && size <= length;
      if (fits) {
        memcpy(out, data, size);
        memset(out + size, 0, length - size);
      }
      free(data);
      if (fits) return length;
      if (!ok || quality_ <= kMinQuality) return 0;
      quality_ -= 10;
    }
  }

 private:
  static constexpr int kMinQuality = 15;

  bool encode(int quality, unsigned char** data, unsigned long* size) {
    jpeg_compress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    if (setjmp(error.jump) != 0) {
      jpeg_destroy_compress(&c);
      return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, data, size);
    c.image_width = static_cast<JDIMENSION>(scene_.width());
    c.image_height = static_cast<JDIMENSION>(scene_.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    static_assert(sizeof(Rgb) == 3);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(
          &picture_[static_cast<size_t>(c.next_scanline) * scene_.width()]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
  }

  Scene scene_;
  std::vector<Rgb> picture_;
  int quality_ = 85;
};

// Interlaced CCD (models 7 and 17): both fields of a picture in one raw frame, each sensor line
// where the driver's field walk reads it. The camera lays its lines out by the walk itself: for
// each step of the walk at short and at long exposures, the raw position read holds the luma of
// the picture pixel the step writes (a position the two exposures share keeps the long one's,
// a pixel in the row next to the short one's). Positions no step reads stay black.
class CcdRenderer : public ModeRenderer {
 public:
  CcdRenderer(int model, const CameraMode& mode, uint32_t length)
      : scene_(mode.width, mode.height), map_(length, -1) {
    const int64_t W = model == 7 ? mode.width - 1 : mode.width + 1;  // the field geometry
    const int64_t H = mode.height - 3;
    struct Row {
      int64_t w, h, aj, nb, d, sa, sb, f, sh;
    };
    const Row rows[] = {{493, 285, -4, 125, 1, 0, 4, 0, 3},
                        {739, 285, 0, 327, -1, -5, 1, 3, 4},
                        {493, 573, -3, 245, 1, 1, 1, -1, 3},
                        {739, 573, 0, 657, -1, -7, -3, 1, 4}};
    Row g{W, H, 0, 6, -1, 0, 4, 0, 3};
    for (const Row& r : rows)
      if (r.w == W && r.h == H) g = r;
    const int64_t n = length, line = W - g.d, c = 3;
    const int64_t m = int64_t{mode.width} * mode.height * c;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (bool longExposure : {false, true}) {
      const int64_t a0 = 2 * W - g.sa, b0 = a0 + n / 2 + W / 2 - g.sb;
      int64_t ra, rb, wa, jump, extra;
      if (H == 573) {
        ra = longExposure ? b0 - g.f : a0, rb = b0, wa = m - 3 * c * W, jump = 2 * W;
        extra = floorDiv(n - 4 * W, 2);
      } else {
        rb = longExposure ? b0 + g.sh : a0 + W - g.sb + 2;
        ra = longExposure ? rb - g.f - W + 2 : a0;
        wa = m - c * W, jump = 3 * W;
        extra = floorDiv(n - 4 * W, 4);
      }
      int64_t wb = wa - c * W, k = 0;
      auto note = [&](int64_t w, int64_t r) {
        if (w < 0 || w + 3 > m || r < 0 || r >= n) return;
        const int64_t pixel = w / c, row = pixel / mode.width, column = pixel % mode.width;
        map_[static_cast<size_t>(r)] =
            static_cast<int32_t>((mode.height - 1 - row) * mode.width + column);
      };
      for (int64_t step = 0; step < g.nb + extra; ++step) {
        note(wa, ra), note(wb, rb);
        wa -= c, wb -= c;
        if (k < line) {
          --ra, --rb;
        } else {
          ra += jump + g.aj, rb += jump + g.aj, wa -= c * line, wb -= c * line, k = 0;
        }
        ++k;
      }
    }
  }

  uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) override {
    scene_.render(frame, picture_);
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(map_.size()));
    for (uint32_t i = 0; i < n; ++i) out[i] = map_[i] < 0 ? 0 : Grey(picture_[map_[i]]);
    return n;
  }

 private:
  Scene scene_;
  std::vector<int32_t> map_;  // raw position -> picture pixel (top-down), -1: not read
  std::vector<Rgb> picture_;
};

// Full-range (JFIF) UYVY, the levels the driver programs the decoder's output to and the ones
// its RGB conversion assumes.
inline void PackUyvyFull(const Rgb& a, const Rgb& b, uint8_t* out) {
  const int r = (a.r + b.r + 1) / 2, g = (a.g + b.g + 1) / 2, bl = (a.b + b.b + 1) / 2;
  auto luma = [](const Rgb& c) { return Clamp8((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8); };
  out[0] = Clamp8(((-43 * r - 85 * g + 128 * bl + 128) >> 8) + 128);
  out[1] = luma(a);
  out[2] = Clamp8(((128 * r - 107 * g - 21 * bl + 128) >> 8) + 128);
  out[3] = luma(b);
}

// The analogue decoder (model 1): one field per raw frame, 720 UYVY pixels a line, as many lines
// as the raw frame holds. Fields alternate with the camera's frame count: the even frames carry
// the upper field (the picture's even lines) behind the marker, the odd ones the lower field, and
// both fields of a pair show the same scene frame (frame / 2). Each input films the scene moved
// on by one bar per input number, so a view of several inputs tells them apart.
class AnalogueRenderer : public ModeRenderer {
 public:
  AnalogueRenderer(uint32_t length, const BusDevice* decoder)
      : lines_(static_cast<int>(length / kLineBytes)), decoder_(decoder), scene_(720, 2 * lines_) {}

  uint32_t render(uint64_t frame, uint8_t* out, uint32_t length) override {
    const int parity = static_cast<int>(frame & 1);
    scene_.render(frame / 2, picture_);
    const int input = decoder_ != nullptr ? Reg(decoder_->reg8, uint8_t{2}).value_or(0) & 3 : 0;
    const int shift = input * scene_.width() / Scene::kBars;
    for (int line = 0; line < lines_; ++line) {
      const Rgb* row = &picture_[static_cast<size_t>(2 * line + parity) * scene_.width()];
      uint8_t* o = out + static_cast<size_t>(line) * kLineBytes;
      for (int x = 0; x < 720; x += 2)
        PackUyvyFull(row[(x + shift) % 720], row[(x + 1 + shift) % 720], o + 2 * x);
    }
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(lines_) * kLineBytes);
    memset(out + n, 0, length - n);
    static constexpr uint8_t kMarker[4] = {0x00, 0x80, 0x47, 0x02};
    if (parity == 0 && length >= 4) memcpy(out, kMarker, 4);
    return length;
  }

 private:
  static constexpr uint32_t kLineBytes = 1440;
  int lines_;
  const BusDevice* decoder_;
  Scene scene_;
  std::vector<Rgb> picture_;
};

// Flat mid grey: the frame of layouts not rendered yet, and of a mode the camera cannot tell.
uint32_t FlatFrame(uint8_t* out, uint32_t length) {
  memset(out, 0x80, length);
  return length;
}

uint8_t SensorAddress(int model) {
  const ModelProfile& p = Profile(model);
  return p.devices.empty() ? 0 : p.devices.front().address;
}

}  // namespace

const OutputProfile* Output(int model) {
  static const std::map<int, OutputProfile> outputs = BuildOutputs();
  auto it = outputs.find(model);
  return it == outputs.end() ? nullptr : &it->second;
}

uint32_t RequestedLength(int model, const CameraMode& mode) {
  const uint32_t w = static_cast<uint32_t>(mode.width), h = static_cast<uint32_t>(mode.height);
  const bool uyvy = mode.layout == RawLayout::kUyvy;
  switch (model) {
    case 5:
    case 6:
      return w == 512 || w == 256 ? h * 1024 : w * h;
    case 9:
    case 10:
      return w == 640 || w == 320 ? h * 1280 : w * h;
    case 1:
      return h == 240 || h == 480 ? 345600 : h == 960 ? 342720 : 414720;
    case 7:
    case 17: {
      const uint32_t programmed = model == 7 ? w - 1 : w + 1;
      return w == 740 ? programmed * 575 + 1 : programmed * 574 - 82;
    }
    case 14:
      if (mode.layout == RawLayout::kMjpg) return w <= 800 ? 48000 : 192000;
      return uyvy ? w * h * 2 : (w <= 800 ? w * h * 2 : 48000);
    case 18:
      return uyvy ? w * h * 2 : w * h;
    case 24:
      return w == 800 ? w * (h + 2) : w * h;
    case 26:
      return w * h / 2;
    default:
      return w * h;
  }
}

std::optional<CameraMode> ModeFromRegisters(const OutputProfile& profile, const BusDevice& sensor) {
  const auto r = RegisterSize(profile.model, sensor);
  if (!r) return std::nullopt;
  for (const CameraMode& m : profile.modes)
    if (m.width == r->width && m.height == r->height && (!r->layout || m.layout == *r->layout))
      return m;
  return std::nullopt;
}

std::optional<CameraMode> DecodeMode(const OutputProfile& profile, const BusDevice* sensor,
                                     uint32_t length) {
  std::vector<CameraMode> asking;
  for (const CameraMode& m : profile.modes)
    if (RequestedLength(profile.model, m) == length) asking.push_back(m);

  if (sensor != nullptr) {
    if (auto r = RegisterSize(profile.model, *sensor)) {
      auto matches = [&](const CameraMode& m) {
        return m.width == r->width && m.height == r->height &&
               (!r->layout || m.layout == *r->layout);
      };
      // The registers settle the modes that ask for the same length; when the length fits no
      // mode, the camera still sends the mode its registers hold.
      for (const CameraMode& m : asking)
        if (matches(m)) return m;
      if (asking.empty())
        for (const CameraMode& m : profile.modes)
          if (matches(m)) return m;
    }
  }
  if (!asking.empty()) return asking.front();
  return std::nullopt;
}

std::unique_ptr<ModeRenderer> MakeRenderer(int model, const CameraMode& mode,
                                           const BusDevice* sensor) {
  const OutputProfile* profile = Output(model);
  const MosaicOrigin origin = profile ? profile->origin : MosaicOrigin::kFirstSample;
  const uint32_t length = RequestedLength(model, mode);
  switch (mode.layout) {
    case RawLayout::kBayer:
      return std::make_unique<BayerRenderer>(mode.width, mode.height,
                                             OriginSamples(origin, mode.width), length);
    case RawLayout::kSubsampledBayer: {
      const int shift = SubsampleShift(mode);
      return std::make_unique<BayerRenderer>(mode.width << shift, mode.height, 0, length, shift);
    }
    case RawLayout::kGrey:
      return std::make_unique<BayerRenderer>(mode.width, mode.height, 0, length, 0, true);
    case RawLayout::kUyvy:
    case RawLayout::kRgb24:
      return std::make_unique<FormattedRenderer>(mode.width, mode.height, mode.layout);
    case RawLayout::kMjpg:
      return std::make_unique<MjpgRenderer>(mode.width, mode.height);
    case RawLayout::kCcdFields:
      return std::make_unique<CcdRenderer>(model, mode, length);
    case RawLayout::kAnalogueFields:
      return std::make_unique<AnalogueRenderer>(length, sensor);
  }
  return nullptr;
}

std::vector<uint8_t> RenderBayer(MosaicOrigin origin, int width, int height, uint64_t frame,
                                 uint32_t length) {
  BayerRenderer renderer(width, height, OriginSamples(origin, width), length);
  std::vector<uint8_t> out(length);
  out.resize(renderer.render(frame, out.data(), length));
  return out;
}

FrameGenerator MakeRawOutput(SimCamera& camera, int model) {
  const OutputProfile* profile = Output(model);
  if (profile == nullptr) return {};
  struct State {
    const OutputProfile* profile;
    const BusDevice* sensor;
    std::optional<CameraMode> mode;
    std::unique_ptr<ModeRenderer> renderer;
  };
  auto state = std::make_shared<State>(State{profile, camera.device(SensorAddress(model)), {}, {}});
  return [state](uint8_t* buffer, uint32_t length, uint64_t frame) -> uint32_t {
    const std::optional<CameraMode> mode = DecodeMode(*state->profile, state->sensor, length);
    if (!mode) return FlatFrame(buffer, length);
    if (mode != state->mode) {
      state->mode = mode;
      state->renderer = MakeRenderer(state->profile->model, *mode, state->sensor);
    }
    if (!state->renderer) return FlatFrame(buffer, length);
    return state->renderer->render(frame, buffer, length);
  };
}

}  // namespace simcam
