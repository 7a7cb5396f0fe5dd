#pragma once
// Internal: what the stages of the enhancement's analysis share (EnhanceAnalysis.cpp runs them in turn):
// the few constants more than one stage reads, and small helpers on display values and sample lists.
// Every other constant lives in the one stage file that reads it.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "rova/Color.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceAnalysis.h"

namespace rova::enhance_analysis {

// A channel at or above this counts as clipped: it says nothing of the light's colour.
constexpr float kClipped = 0.98f;
// Where the three estimators agree within kAgreeSure degrees of each other (not at all from kAgreeNone
// on), their light is measured, not guessed (see the colour stage's ramp and mood zones, the grey
// clusters heard by the illuminant stage, and the exposure stage's reading of a white under the light).
constexpr double kAgreeSure = 3, kAgreeNone = 6;
// No light a photographer meets is that far from white (a fundus photograph, a red wall filling the
// frame: the estimators then see the scene's colour, not the light's): past the first figure
// (degrees) the correction fades, past the second it is gone.
constexpr double kPlausibleCast = 30;
// A light is seen in a picture: some of its surfaces (a white, a grey, a pale stone, a highlight)
// take the light's colour, and the correction makes them grey. A light that no part of the picture
// lies near (within kCandidateDegrees: the estimators' own error and the tint of an ordinary white)
// is the colour of a scene with no neutral surface (a fundus photograph, red from edge to edge),
// not a light: under kCandidateNone of the lit picture there the correction is not trusted, from
// kCandidateSure on it is.
constexpr double kCandidateNone = 0.015, kCandidateSure = 0.03;
// Near is not enough: grey surfaces under a light gather around its colour, while the pixels of a
// one-coloured scene that happen to lie near the estimate are the pale tail of the scene's colour.
// Of the candidates, those within kCoreDegrees: spread evenly over the 10-degree disc they would be a
// quarter (the discs' areas), so the correction is trusted in full only where they are at least as
// dense at the centre (kCoreSure), and not at all where they thin out towards it (kCoreNone).
constexpr double kCoreNone = 0.15, kCoreSure = 0.25;
// The channel extremes are read at a high quantile of the brightest channel, so that a few glints do not
// count as the picture's white end (see the levels stage).
constexpr double kHighQuantile = 0.998;
constexpr double kMidAim = 0.18;  // linear luminance of the mid-tones' aim
// Pixels whose brightest channel lies this close under the measured white end (display values) sit
// on it: what a clipped highlight became when the picture was faded or darkened. Not closer: under a
// cast the colour layer's gains spread highlights clipped in different channels by the estimate's own
// error (its 2-3 degrees on good photos are a few per cent between channels), and a pile looked for
// within 0.002 was missed, so a dark low-key picture got the mid-tone lift only under a cast.
constexpr double kPiledAtWhite = 0.02;
// A blown background or sky out of focus is smooth over this many pixels each way (the samples' smooth
// test, kSmoothStep; the levels' plateau test reads it too).
constexpr int kSmoothReach = 8;
// The direction of a 10000 K sky from neutral in log chromaticity (red and blue over green).
constexpr double kSkyRay[2] = {-0.133 / 0.3857, 0.362 / 0.3857};
// The direction of illuminant A from neutral, likewise.
constexpr double kWarmRay[2] = {0.804 / 1.498, -1.264 / 1.498};

inline double srgb(double linear) { return linearToSrgb(float(std::clamp(linear, 0.0, 1.0))); }

// A function of a linear value 0..1 tabulated over its square root (even steps in the shadows and
// the lights), for the per-sample loops of the analysis.
class Table {
 public:
  template <class F>
  explicit Table(F&& f) {
    for (int i = 0; i < kSize; ++i) {
      const double u = double(i) / (kSize - 1);
      v_[i] = float(f(u * u));
    }
  }
  float operator()(float x) const {
    const float t = std::sqrt(std::clamp(x, 0.f, 1.f)) * (kSize - 1);
    const int i = std::min(int(t), kSize - 2);
    return v_[i] + (v_[i + 1] - v_[i]) * (t - float(i));
  }

 private:
  static constexpr int kSize = 4096;
  float v_[kSize];
};
inline double unSrgb(double v) { return srgbToLinear(float(std::clamp(v, 0.0, 1.0))); }

inline Illuminant unit(const Illuminant& e) {
  const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return n > 0 ? Illuminant{e[0] / n, e[1] / n, e[2] / n} : Illuminant{1, 1, 1};
}

inline double quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}
// The same of values that stay as they are: a copy is ordered.
inline double quantileOf(const std::vector<float>& v, double q) { return quantile(auto_support::freshCopy(v), q); }

// The share of the picture whose brightest channel lies from `near` to `far` under the measured white
// end `hi` (display values; a `near` of 0 takes in what lies over the end), of the pixels `keep` takes.
template <class Keep>
double shareUnderTop(const std::vector<std::array<float, 3>>& px, double hi, double near, double far, Keep keep) {
  const float from = float(unSrgb(std::max(0.0, hi - far))), to = near > 0 ? float(unSrgb(hi - near)) : 1e30f;
  size_t n = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const float top = std::max({px[i][0], px[i][1], px[i][2]});
    n += top >= from && top < to && keep(i);
  }
  return double(n) / double(std::max<size_t>(px.size(), 1));
}

// A value of every pixel of a list, worked out on the worker threads.
template <class F>
std::vector<float> perPixel(const std::vector<std::array<float, 3>>& px, F&& f) {
  auto out = auto_support::freshVector<float>(px.size());
  auto_support::inPieces<char>(px.size(), [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) out[i] = f(px[i]);
  });
  return out;
}

}  // namespace rova::enhance_analysis
