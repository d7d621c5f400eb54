// Whether a picture shows the simulated camera's scene: its colour bars in order and its frame
// counter, wherever the converter and the codec put them.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "simcam/scene.h"
#include "tests/support/pictures.h"

namespace testing_support {

// Where a picture pixel shows the scene: the decoder's pictures show its whole frame (720 wide,
// two fields high) whatever part of it they keep; the other cameras film a scene of their size.
struct SceneView {
  int sceneWidth, sceneHeight;
  std::function<const simcam::Rgb&(const Picture&, int, int)> at;
};

inline SceneView ViewOf(int model, const Picture& p) {
  if (model != 1)
    return {p.width, p.height,
            [](const Picture& q, int x, int y) -> const simcam::Rgb& { return q.at(x, y); }};
  const int full = p.height == 576 || p.height == 480 ? p.height : 2 * p.height;
  return {720, full, [full](const Picture& q, int x, int y) -> const simcam::Rgb& {
            const int px = q.width == 720 ? x : std::clamp((x - 10) / 2, 0, q.width - 1);
            const int py = q.height == full ? y : y / 2;
            return q.at(px, std::min(py, q.height - 1));
          }};
}

inline MeanColour MeanOver(const Picture& p, const SceneView& view, const simcam::Rect& r) {
  MeanColour m;
  double n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const simcam::Rgb& c = view.at(p, x, y);
      m.r += c.r, m.g += c.g, m.b += c.b, n += 1;
    }
  if (n > 0) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// Empty when the picture shows the scene's bars in order; else what is wrong.
inline std::string BarsProblem(bool colour, const Picture& p, const SceneView& view,
                               const simcam::Scene& scene) {
  std::vector<MeanColour> bars;
  for (int bar = 0; bar < simcam::Scene::kBars; ++bar)
    bars.push_back(MeanOver(p, view, Inner(scene.barRect(bar))));
  // A grey camera shows each bar darker than the one before. A colour camera's processing may
  // reorder the bars' brightness (model 14's tone curve darkens green below magenta), so there
  // each channel must be lit exactly where the bar has it.
  if (!colour) {
    auto luma = [](const MeanColour& m) { return 0.299 * m.r + 0.587 * m.g + 0.114 * m.b; };
    for (int bar = 1; bar < simcam::Scene::kBars; ++bar)
      if (luma(bars[bar]) + 3 > luma(bars[bar - 1]))
        return "bar " + std::to_string(bar) + " is not darker than the one before";
    return "";
  }
  for (int channel = 0; channel < 3; ++channel) {
    double on = 255, off = 0;
    for (int bar = 0; bar < simcam::Scene::kBars; ++bar) {
      const simcam::Rgb want = simcam::Scene::barColour(bar);
      const uint8_t wanted = channel == 0 ? want.r : channel == 1 ? want.g : want.b;
      const double got = channel == 0 ? bars[bar].r : channel == 1 ? bars[bar].g : bars[bar].b;
      if (wanted > 128)
        on = std::min(on, got);
      else
        off = std::max(off, got);
    }
    if (on < off + 40) return "channel " + std::to_string(channel) + " does not follow the bars";
  }
  return "";
}

inline int CounterOf(const Picture& p, const SceneView& view, const simcam::Scene& scene) {
  int value = 0;
  for (int bit = 0; bit < simcam::Scene::kCounterBits; ++bit) {
    const auto m = MeanOver(p, view, Inner(scene.counterCell(bit)));
    if ((m.r + m.g + m.b) / 3 > 128) value |= 1 << bit;
  }
  return value;
}

}  // namespace testing_support
