// The samples the tone stages of the enhancement's analysis read: a quarter of the analysis image's
// pixels, as received and after the colour layer, with what the exposure stage asks of each (clipped,
// white, in a smooth area).
#include <algorithm>
#include <cmath>
#include <vector>

#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceStages.h"

namespace rova::enhance_analysis {
namespace {

// A blown background or sky out of focus is smooth: its square-root luminance changes by less than this
// over kSmoothReach pixels each way (a JPEG's noise stays under it, a surface's texture does not). What
// lies in it near white is the scene's own brightness, not the exposure's: the mid-tones are read
// without it, and a pale tint cut there says nothing of a stop lost.
constexpr float kSmoothStep = 0.02f;
// Texture cut flat by the clip (below) is told by the same test over a reach that is the picture's, not
// a count of pixels: a surface's grain spans more pixels in a larger picture, and over a fixed count an
// island of texture cut flat passes for a smooth area. The reach is the smooth test's kSmoothReach at
// the size the texture thresholds (kCutTextureSure, kCutTextureNone) were set at, 640 pixels long, so
// that they read alike at any size. A blown background keeps the fixed reach: a blurred background's
// smooth share read over the wider one falls by a tenth.
constexpr double kTextureReach = 8.0 / 640;
// A picture with this share of its pixels (in a high quantile of their top channel) past kOverWhite
// holds values over white (a RAW development's headroom, an exposure bias): it was not clipped at white.
constexpr double kOverWhiteQuantile = 0.9995, kOverWhite = 1.001;

float rootLuminance(const ImageDataRGBf& img, int x, int y) {
  return std::sqrt(std::max(0.f, tone::luminance(img.floats() + 3 * (size_t(y) * img.width() + x))));
}
}  // namespace

// The smooth test over reaches of a quarter, a half and all of `reach` pixels.
bool smoothAt(const ImageDataRGBf& img, const float* c, int reach) {
  const int imgW = img.width(), imgH = img.height();
  const size_t i = size_t(c - img.floats()) / 3;
  const int x = int(i % size_t(imgW)), y = int(i / size_t(imgW));
  const float here = rootLuminance(img, x, y);
  // Along a row and a column the luminance runs straight (a gradient, a roll-off into white) or
  // bends (texture, and a texture cut flat at its edge).
  for (int r : {std::max(1, reach / 4), std::max(1, reach / 2), reach})
    for (const auto& [dx, dy] : {std::pair{r, 0}, std::pair{0, r}}) {
      const float a = rootLuminance(img, std::clamp(x - dx, 0, imgW - 1), std::clamp(y - dy, 0, imgH - 1));
      const float b = rootLuminance(img, std::clamp(x + dx, 0, imgW - 1), std::clamp(y + dy, 0, imgH - 1));
      if (std::fabs(a + b - 2 * here) >= kSmoothStep) return false;
    }
  return true;
}

std::vector<Sample> gatherSamples(const ImageDataRGBf& img, const std::array<float, 3>& gains, bool& overWhite) {
  const int textureReach = std::max(1, int(std::lround(kTextureReach * std::max(img.width(), img.height()))));
  auto samples = auto_support::gatherAnalysisPixels<Sample>(
      img, [](const float*) { return true; },
      [&](const float* c) {
        const bool nearWhite = std::min({c[0], c[1], c[2]}) >= kClipped / 2;
        return Sample{{},
                      {c[0], c[1], c[2]},
                      std::max({c[0], c[1], c[2]}) >= kClipped,
                      std::min({c[0], c[1], c[2]}) >= kClipped,
                      nearWhite && smoothAt(img, c, kSmoothReach),
                      nearWhite && smoothAt(img, c, textureReach),
                      uint32_t(size_t(c - img.floats()) / 3) & ((1u << 28) - 1)};
      });
  {
    // Values past white (over the quantile's own rounding) say the picture was not clipped at white.
    std::vector<float> tops(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto& c = samples[i].received;
      tops[i] = std::max({c[0], c[1], c[2]});
    }
    overWhite = quantile(std::move(tops), kOverWhiteQuantile) > kOverWhite;
  }
  auto_support::inPieces<char>(samples.size(), [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) {
      Sample& s = samples[i];
      auto_support::applyColourGains(s.received.data(), gains, s.c.data(), !overWhite);
      for (float& v : s.c) v = std::max(0.f, v);
    }
  });
  return samples;
}

}  // namespace rova::enhance_analysis
