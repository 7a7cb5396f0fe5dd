// Stage 4 of the enhancement's analysis, what the finishing layers are needed for, read on the picture
// with the colour and tone corrections applied: vibrance under the natural-photo colourfulness, local
// contrast for deep shadows or near-white the correction left, sharpening by edge steepness.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceStages.h"

namespace rova::enhance_analysis {
namespace {

// Finishing: colourfulness (Hasler and Suesstrunk's M) of natural photos is rarely under this; a
// picture under it gets vibrance by how far.
constexpr double kColourfulnessPrior = 15, kColourfulnessDeadZone = 5;
// Shares of deep shadow and near-white that a good photo carries without help.
constexpr double kDeepShadowShare = 0.25, kBrightShare = 0.08;
// They are opened only where the tone layer brightened the mid-tones by an exposure's correction, not
// where it nudged a top a little short of white past its dead zone (a few hundredths of a stop).
constexpr double kBrightenedNoneEV = 0.25, kBrightenedSureEV = 0.6;
// Sharpness: a two-pixel step at least this large (square-root luminance) is an edge; photos whose
// edges are steeper than kSharpEnough need no sharpening (good photos measure 0.69 to 0.9), and a
// photo at kSoft gets it all (the same photos blurred by a pixel measure about 0.6).
constexpr float kEdgeStep = 0.08f;
constexpr double kSharpEnough = 0.66, kSoft = 0.6;
// Steepness is measured in each of kTiles x kTiles regions, and counts over the sharpest of them that
// together hold kSharpShare of the picture's edges.
constexpr int kTiles = 4;
constexpr double kSharpShare = 0.25;
}  // namespace

double sharpnessOf(const ImageDataRGBf& img) {
  // On square-root luminance, across the places where the two-pixel step is clearly an edge (not
  // noise, not a flat area), horizontally and vertically.
  const int w = img.width(), h = img.height();
  if (w < 4 || h < 4) return 1;
  // Every value is written below, on every core: not cleared first on this one.
  const size_t n = size_t(w) * h;
  std::unique_ptr<float[]> values(new float[n]);
  float* const p = values.get();
  auto_support::inPieces<char>(n, [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) p[i] = std::sqrt(std::max(0.f, tone::luminance(img.floats() + 3 * i)));
  });
  // The regions divide the visible part of the picture (its bounding box).
  int x0 = 0, y0 = 0, x1 = w, y1 = h;
  if (img.alpha()) {
    x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (auto_support::isAnalysed(img, x, y))
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    if (x1 <= x0 || y1 <= y0) return 1;
  }
  auto tileOf = [&](int x, int y) {
    return std::min(kTiles - 1, (x - x0) * kTiles / (x1 - x0)) +
           kTiles * std::min(kTiles - 1, (y - y0) * kTiles / (y1 - y0));
  };
  struct Steps {
    double one[kTiles * kTiles] = {}, two[kTiles * kTiles] = {};
  };
  const auto stepSums = auto_support::inRowBands<Steps>(img, [&](int r0, int r1, Steps& sums) {
    for (int y = r0; y < r1 && y + 2 < h; y += 2)
      for (int x = 0; x + 2 < w; x += 2) {
        const float* q = p + size_t(y) * w + x;
        // Where the picture has hidden parts, as at its borders: all three points must be in it.
        if (!auto_support::isAnalysed(img, x, y) || !auto_support::isAnalysed(img, x + 2, y) ||
            !auto_support::isAnalysed(img, x, y + 2))
          continue;
        for (int step : {1, w}) {
          const float d2 = std::fabs(q[2 * step] - q[0]);
          if (d2 < kEdgeStep) continue;
          const int tile = tileOf(x, y);
          sums.one[tile] += std::max(std::fabs(q[step] - q[0]), std::fabs(q[2 * step] - q[step]));
          sums.two[tile] += d2;
        }
      }
  });
  Steps all;
  for (const Steps& part : stepSums)
    for (int t = 0; t < kTiles * kTiles; ++t) all.one[t] += part.one[t], all.two[t] += part.two[t];
  double one = 0, two = 0;
  for (int t = 0; t < kTiles * kTiles; ++t) one += all.one[t], two += all.two[t];
  if (!(two > 0)) return 1;
  // The sharpest regions, together holding kSharpShare of the edges: a picture in focus somewhere (the
  // subject) with the rest soft (depth of field, a blurred background) is sharp; only a picture soft
  // all over (shaken, out of focus) is not. (Several regions, so that the steepness of a few edges in
  // one region does not decide.)
  int order[kTiles * kTiles];
  for (int t = 0; t < kTiles * kTiles; ++t) order[t] = t;
  auto ratio = [&](int t) { return all.two[t] > 0 ? all.one[t] / all.two[t] : 0.0; };
  std::stable_sort(order, order + kTiles * kTiles, [&](int a, int b) { return ratio(a) > ratio(b); });
  double sharpOne = 0, sharpTwo = 0;
  for (int t : order) {
    if (sharpTwo >= kSharpShare * two) break;
    sharpOne += all.one[t], sharpTwo += all.two[t];
  }
  return std::max(one / two, sharpOne / sharpTwo);
}

void decideFinishing(Analysis& a, const ImageDataRGBf& img, const std::vector<std::array<float, 3>>& px,
                     const Table& encoded) {
  const ToneCurve& t = a.tone;
  const auto corrected = std::make_unique<Table>([&](double x) { return t.apply(x); });
  struct Finish {
    double srg = 0, syb = 0, srg2 = 0, syb2 = 0;
    size_t deep = 0, bright = 0;
  };
  double srg = 0, syb = 0, srg2 = 0, syb2 = 0;
  size_t deep = 0, bright = 0;
  const auto finishSums = auto_support::inPieces<Finish>(px.size(), [&](size_t i0, size_t i1, Finish& f) {
    for (size_t i = i0; i < i1; ++i) {
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = (*corrected)(px[i][k]);
      const double R = 255 * encoded(d[0]), G = 255 * encoded(d[1]), B = 255 * encoded(d[2]);
      const double rg = R - G, yb = 0.5 * (R + G) - B;
      f.srg += rg, f.syb += yb, f.srg2 += rg * rg, f.syb2 += yb * yb;
      const float y = tone::luminance(d);
      if (y < 0.01f) ++f.deep;
      if (y > 0.8f) ++f.bright;
    }
  });
  for (const Finish& part : finishSums) {
    srg += part.srg, syb += part.syb, srg2 += part.srg2, syb2 += part.syb2;
    deep += part.deep, bright += part.bright;
  }
  const double n = double(px.size());
  const double mrg = srg / n, myb = syb / n;
  const double sdrg = std::sqrt(std::max(0.0, srg2 / n - mrg * mrg)),
               sdyb = std::sqrt(std::max(0.0, syb2 / n - myb * myb));
  a.colourfulness = std::hypot(sdrg, sdyb) + 0.3 * std::hypot(mrg, myb);
  a.vibranceNeed = std::clamp(
      beyondDeadZone(kColourfulnessPrior - a.colourfulness, kColourfulnessDeadZone) / kColourfulnessPrior, 0.0, 1.0);
  // Deep shadows and a bright share are what a low-key portrait or a high-key picture with a large sky
  // is made of: they are opened up only in a picture found under- or over-exposed above (brightened by
  // the levels or the lift; darkened), where they are what the correction left behind.
  const double brightened =
      auto_support::smoothstep(0, 0.05, t.toWhite - t.fromWhite + t.midBoost) *
      auto_support::smoothstep(kBrightenedNoneEV, kBrightenedSureEV, std::log2(t.apply(kMidAim) / kMidAim));
  const double darkened = auto_support::smoothstep(0, 0.2, 1 - t.exposureGain);
  a.shadowNeed =
      brightened * std::clamp(beyondDeadZone(double(deep) / n, kDeepShadowShare) / (2 * kDeepShadowShare), 0.0, 1.0);
  a.highlightNeed =
      darkened * std::clamp(beyondDeadZone(double(bright) / n, kBrightShare) / (2 * kBrightShare), 0.0, 1.0);
  a.sharpness = sharpnessOf(img);
  a.sharpenNeed = std::clamp((kSharpEnough - a.sharpness) / (kSharpEnough - kSoft), 0.0, 1.0);
}

}  // namespace rova::enhance_analysis
