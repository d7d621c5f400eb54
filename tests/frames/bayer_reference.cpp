#include "tests/frames/bayer_reference.h"

#include <cstdlib>
#include <vector>

#include "driver/frames/tone.h"

namespace vidrel::testing {

namespace {

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

NTSTATUS ReferenceBayerColour(const BayerParams& p, const uint8_t* raw, uint32_t rawLength,
                              uint8_t* frame, uint32_t frameLength, uint32_t* bytesReturned) {
  const int W = static_cast<int>(p.Width), H = static_cast<int>(p.Height);
  const int bpp = static_cast<int>(p.BytesPerPixel);
  // Screening, including the refusals of the sizes the converter does not take.
  if (rawLength == 0 || W == 0 || H == 0 || W % 2 != 0 || bpp < 3) return STATUS_CANCELLED;
  if (frameLength < static_cast<uint64_t>(W) * H * bpp) return STATUS_CANCELLED;
  if (rawLength < static_cast<uint64_t>(W) * H) return STATUS_CANCELLED;

  // Pre-filter into the work buffer, or a plain copy of the raw frame.
  std::vector<uint8_t> rawBuffer;
  if (p.Sharpness == 0) {
    rawBuffer.assign(raw, raw + rawLength);
  } else {
    rawBuffer.resize(static_cast<size_t>(W) * H);
    const SharpenCoeffs& k = p.Sharpen;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        int n = 0, count = 0;
        const int dy[4] = {0, 0, -2, 2}, dx[4] = {-2, 2, 0, 0};
        for (int i = 0; i < 4; ++i) {
          const int yy = y + dy[i], xx = x + dx[i];
          if (yy >= 0 && yy < H && xx >= 0 && xx < W) n += raw[yy * W + xx], ++count;
        }
        const int kc = count == 4 ? k.K1 : count == 3 ? k.K3 : k.K2;
        rawBuffer[y * W + x] = static_cast<uint8_t>(Clamp((raw[y * W + x] * kc - n * k.K0) >> 8));
      }
    }
  }
  // The mosaic starts FrameOffset bytes into the buffer; what lies outside it is not part of
  // this frame and reads as 0.
  auto source = [&](int y, int x) -> int {
    const int64_t i = static_cast<int64_t>(p.FrameOffset) + static_cast<int64_t>(y) * W + x;
    return i >= 0 && i < static_cast<int64_t>(rawBuffer.size()) ? rawBuffer[i] : 0;
  };

  // Channels in the frame buffer: output pixel (r, x), byte 0 blue, 1 green, 2 red.
  auto at = [&](int r, int x, int c) -> uint8_t& { return frame[(r * W + x) * bpp + c]; };
  auto Bl = [&](int r, int x) -> int { return at(r, x, 0); };
  auto G = [&](int r, int x) -> int { return at(r, x, 1); };
  auto Rd = [&](int r, int x) -> int { return at(r, x, 2); };

  // Placement through the tone adjust.
  const ToneCurve& curve = kToneCurves[p.IdentityCurve ? 0 : ToneCurveIndex(p.Gamma)];
  for (int r = 0; r < H; ++r) {
    for (int x = 0; x < W; ++x) {
      const int s = curve[source(r, W - 1 - x)];
      int channel, offset;
      if (r % 2 == x % 2) {
        channel = 1, offset = p.GainGreen;
      } else if (r % 2 == 0) {
        channel = 0, offset = p.WhiteBalance;
      } else {
        channel = 2, offset = p.Hue;
      }
      if (!p.WhiteBalanceOffsets) offset = 0;
      at(r, x, channel) = static_cast<uint8_t>(ToneAdjust(s, p.Brightness, p.Contrast, offset));
    }
  }

  // Green at blue pixels. The rows go up to H - 3 so that an odd height still fills the last
  // even row that the blue and red steps read; for an even height this is H - 4.
  for (int r = 2; r <= H - 3; r += 2) {
    for (int x = 3; x <= W - 3; x += 2) {
      const int h = std::abs((Bl(r, x - 2) + Bl(r, x + 2)) / 2 - Bl(r, x));
      const int v = std::abs((Bl(r - 2, x) + Bl(r + 2, x)) / 2 - Bl(r, x));
      at(r, x, 1) = static_cast<uint8_t>(h <= v ? (G(r, x - 1) + G(r, x + 1)) / 2
                                                : (G(r - 1, x) + G(r + 1, x)) / 2);
    }
  }
  // Green at red pixels.
  for (int r = 3; r <= H - 3; r += 2) {
    for (int x = 2; x <= W - 4; x += 2) {
      const int h = std::abs((Rd(r, x - 2) + Rd(r, x + 2)) / 2 - Rd(r, x));
      const int v = std::abs((Rd(r - 2, x) + Rd(r + 2, x)) / 2 - Rd(r, x));
      at(r, x, 1) = static_cast<uint8_t>(h <= v ? (G(r, x - 1) + G(r, x + 1)) / 2
                                                : (G(r - 1, x) + G(r + 1, x)) / 2);
    }
  }
  auto db = [&](int r, int x) { return Bl(r, x) - G(r, x); };
  auto dr = [&](int r, int x) { return Rd(r, x) - G(r, x); };
  // Blue at green pixels of even rows.
  for (int r = 0; r <= H - 2; r += 2) {
    for (int x = 2; x <= W - 2; x += 2) {
      at(r, x, 0) = static_cast<uint8_t>(Clamp(G(r, x) + ((db(r, x - 1) + db(r, x + 1)) >> 1)));
    }
  }
  // Blue in odd rows: green pixels, then red pixels.
  for (int r = 1; r <= H - 3; r += 2) {
    for (int x = 1; x <= W - 1; x += 2) {
      at(r, x, 0) = static_cast<uint8_t>(Clamp(G(r, x) + ((db(r - 1, x) + db(r + 1, x)) >> 1)));
    }
    for (int x = 2; x <= W - 2; x += 2) {
      const int sum = db(r - 1, x - 1) + db(r - 1, x + 1) + db(r + 1, x - 1) + db(r + 1, x + 1);
      at(r, x, 0) = static_cast<uint8_t>(Clamp(G(r, x) + (sum >> 2)));
    }
  }
  // Red at green pixels of odd rows.
  for (int r = 1; r <= H - 1; r += 2) {
    for (int x = 1; x <= W - 3; x += 2) {
      at(r, x, 2) = static_cast<uint8_t>(Clamp(G(r, x) + ((dr(r, x - 1) + dr(r, x + 1)) >> 1)));
    }
  }
  // Red in even rows: green pixels, then blue pixels.
  for (int r = 2; r <= H - 2; r += 2) {
    for (int x = 0; x <= W - 2; x += 2) {
      at(r, x, 2) = static_cast<uint8_t>(Clamp(G(r, x) + ((dr(r - 1, x) + dr(r + 1, x)) >> 1)));
    }
    for (int x = 1; x <= W - 3; x += 2) {
      const int sum = dr(r - 1, x - 1) + dr(r - 1, x + 1) + dr(r + 1, x - 1) + dr(r + 1, x + 1);
      at(r, x, 2) = static_cast<uint8_t>(Clamp(G(r, x) + (sum >> 2)));
    }
  }

  DrawBlackBorder(frame, p.Width, p.Height, p.BytesPerPixel, 3);

  // Saturation.
  const SaturationCoeffs& s = p.Saturation;
  const int wR = s.c77, wG = s.c150, wB = s.c29, M = s.M;
  for (int r = 0; r < H; ++r) {
    for (int x = 0; x < W; ++x) {
      const int b = Bl(r, x), g = G(r, x), rd = Rd(r, x);
      at(r, x, 0) = static_cast<uint8_t>(Clamp((b * (M + wB) + g * wG + rd * wR + 128) >> 8));
      at(r, x, 1) = static_cast<uint8_t>(Clamp((g * (M + wG) + b * wB + rd * wR + 128) >> 8));
      at(r, x, 2) = static_cast<uint8_t>(Clamp((rd * (M + wR) + b * wB + g * wG + 128) >> 8));
    }
  }
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel::testing
