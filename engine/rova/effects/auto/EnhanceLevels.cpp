// Stage 2 of the enhancement's analysis, veil and levels: a fade undone as a mix with grey, then a
// short white end stretched by a linear gain (an exposure's) within a cap on the mid-tones, unless the
// headroom the picture left unused says it was darkened. The veil is read on the picture as received
// too, before the light is estimated (unveilReceived).
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceStages.h"
#include "rova/effects/auto/FittedConstants.h"

namespace rova::enhance_analysis {
namespace {

// Levels, in display values: the darkest channel of a good photo reaches under kBlackTypical and
// its brightest over 1 - kWhiteTypical; an end is moved only when it is short by more than the dead
// zone on top of that.
constexpr double kBlackTypical = 0.01, kBlackDeadZone = 0.05;
constexpr double kWhiteTypical = 0.01, kWhiteDeadZone = 0.12;
// Stretching the white end never brings the mid-tones (linear luminance) past this: a picture
// without highlights (an overcast scene, a flat photo) keeps its key.
constexpr double kStretchMedianCap = 0.20;
// Unused headroom is itself evidence of under-exposure: a picture with nothing within kHeadroomSure
// of white (display values) is stretched to white without the cap above, from kHeadroomSome on the
// cap gives way gradually. A pale scene darkened reads as a plausible mid-toned one, and any cap on
// its mid-tones holds it short. kHeadroomSome is the largest shortfall of a good photo's own top and
// the median move the colour layer gives such a top under a cast (fitted, FittedConstants.h): a good
// photo's top under a cast is no headroom. A stop short of white (1 - sRGB(1/2) = 0.265) is sure
// evidence, with the colour layer's few hundredths: 0.3.
constexpr double kHeadroomSure = 0.3, kHeadroomMedianCap = 1.0;
// Unless the mid-tones already sit just under the short top (linear median over top): fog and haze
// gather a picture there, a darkening scales both alike and leaves the median where it was against the
// top. From the largest ratio of a good photo (kHazeMidNone, fitted in FittedConstants.h) the top counts
// less as headroom, and not at all from a median a third of a stop under the top (2^-1/3 = 0.79, 0.8):
// no photograph but a fogged one holds its middle that high.
constexpr double kHazeMidSure = 0.8;
// A short top that is a plateau was white: highlights clipped when the picture was taken and darkened
// since, however near white the colour layer leaves them (its gains keep a clipped area's pixels
// equal; a JPEG's noise spreads them over a few hundredths). A plateau is smooth, and holds more of
// the picture in the kPiledAtWhite under the top than the two as wide under that hold for each as
// wide: a sky's gradient or a pale scene spreads down through both alike, and their excess is nothing
// but sampling noise. Counted as headroom from kTopPlateauNone of the picture (a few per cent, as much as a good
// photo's lights clip: the exposure stage's kClipDeadZone to kClipSure, 0.01-0.04), in full from twice it.
constexpr double kTopPlateauNone = 0.03, kTopPlateauSure = 0.06;
// A veil (a fade, a mix with grey) lifts the black and pulls the white down alike: its strength is
// the smaller of the two, and undoing it is undoing that mix. A lifted black whose white end still
// reaches white is the scene's own (a pale wall, mist, a light wood) and is left as it is.
constexpr double kLowQuantile = 0.002;
// The black's lift against the white's shortfall: a veil makes them about equal (faded photos measure
// 0.8-1.5); at kVeilBalanceNone or less the lift is the scene's, from kVeilBalanceSure on a veil's.
constexpr double kVeilBalanceNone = 0.5, kVeilBalanceSure = 0.8;
// What the levels undo is a need too, as the colour layer's correction is (kAppliedDeadZone): a veil the
// ramp above leaves under kVeilSliver (display values: about one CIELAB lightness unit, the least
// difference an observer sees side by side) is out of sight, not evidence, and is not undone; from
// twice it, whole.
constexpr double kVeilSliver = 0.01;
// A dim scene's mid-tones sit under a daylit scene's, up to this far (EV): a white end stretched brings them
// back no further than that, and its top short of white is no unused headroom (a dusk's top stops short
// of white by its light, not by a darkening).
constexpr double kDimKeyEV = 1;
}  // namespace

Veil veilOf(double lo, double hi) {
  const double lift = lo - kBlackTypical, shortfall = 1 - kWhiteTypical - hi;
  const double v = std::min(0.45, beyondDeadZone(std::min(lift, shortfall), kBlackDeadZone));
  // A white that falls short by far more than the black is lifted is the exposure's doing (a hazy or
  // pale scene darkened): the lift is then the scene's own haze, not a veil.
  return {v > 0 ? beyondDeadZone(v * auto_support::smoothstep(kVeilBalanceNone, kVeilBalanceSure, lift / shortfall),
                                 kVeilSliver)
                : 0};
}

std::pair<double, double> channelExtremes(const std::vector<std::array<float, 3>>& px, const Table& encoded) {
  auto lows = auto_support::freshVector<float>(px.size()), highs = auto_support::freshVector<float>(px.size());
  auto_support::inPieces<char>(px.size(), [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) {
      const auto& c = px[i];
      lows[i] = encoded(std::min({c[0], c[1], c[2]}));
      highs[i] = encoded(std::max({c[0], c[1], c[2]}));
    }
  });
  return {quantile(std::move(lows), kLowQuantile), quantile(std::move(highs), kHighQuantile)};
}

Received unveilReceived(const ImageDataRGBf& picture, const Table& encoded) {
  Received r;
  r.picture = &picture;
  const auto received = auto_support::gatherAnalysisPixels<std::array<float, 3>>(
      picture, [](const float*) { return true; },
      [](const float* c) {
        return std::array<float, 3>{c[0], c[1], c[2]};
      });
  const auto [lo, hi] = channelExtremes(received, encoded);
  const Veil veil = veilOf(lo, hi);
  r.veil = veil.v, r.black = lo, r.white = hi;
  if (veil.v > 0 && hi - lo > 0.05 && (r.unveiled = picture.copy())) {
    const auto level = std::make_unique<Table>([&](double x) { return unSrgb(veil.unveil(srgb(x))); });
    float* f = r.unveiled->floats();
    auto_support::inPieces<char>(r.unveiled->pixelCount() * 3, [&](size_t i0, size_t i1, char&) {
      for (size_t i = i0; i < i1; ++i) f[i] = (*level)(f[i]);
    });
  }
  return r;
}

double decideLevels(Analysis& a, const ImageDataRGBf& img, const std::vector<Sample>& samples,
                    const std::vector<std::array<float, 3>>& px, const std::array<float, 3>& gains,
                    const Table& encoded) {
  // A picture brighter than white (a RAW development's headroom) rolls off towards white.
  a.tone.headroomTop = std::max(1.0, quantile(perPixel(px,
                                                       [](const std::array<float, 3>& c) {
                                                         return std::max({c[0], c[1], c[2]});
                                                       }),
                                              0.9995));

  const auto [lo, hi] = channelExtremes(px, encoded);
  ToneCurve& t = a.tone;
  // The veil undone first; then the white end of what is left stretched towards white, past its
  // dead zone, as far as the mid-tone cap allows.
  const Veil veil = veilOf(lo, hi);
  const double lo1 = veil.unveil(lo), hi1 = veil.unveil(hi);
  const double whiteMove = beyondDeadZone(1 - kWhiteTypical - hi1, kWhiteDeadZone);
  if ((veil.v > 0 || whiteMove > 0) && hi - lo > 0.05) {
    t.fromBlack = lo, t.toBlack = lo1;
    t.fromWhite = hi, t.toWhite = std::min(1 - kWhiteTypical, hi1 + whiteMove);
    if (whiteMove > 0) {
      std::vector<float> lum = perPixel(px, [](const std::array<float, 3>& c) { return tone::luminance(c.data()); });
      // Unused headroom is the photographer's evidence, and the colour layer's gains move the top:
      // they keep a white's luminance, so a grey under the estimated light comes out at the smallest
      // of them times its brightest channel as received. Where the estimate is a light (its neutral
      // candidates gathered round it), what the gains leave is the picture's top; where it was taken
      // only for its candidates spread evenly round it, with none gathered at it, the gains may take
      // out part of the subject's own colour, and its brightest channel with it, and the top is judged
      // as the gains would leave a grey as received (a warm subject under a cool-green cast, its own
      // colour partly taken out, had its top brought under the headroom's line and was brightened).
      double top = hi1;
      if (const double ceiling = std::min({1.f, gains[0], gains[1], gains[2]}); ceiling < 1) {
        const double gathered = auto_support::smoothstep(kCoreNone, kCoreSure, a.illuminant.candidateCore);
        top = gathered * hi1 + (1 - gathered) * std::min(1.0, srgb(unSrgb(hi1) / ceiling));
      }
      const double m = veil.unveil(srgb(quantile(std::move(lum), 0.5)));
      a.topPlateau = shareUnderTop(px, hi, 0, kPiledAtWhite,
                                   [&](size_t i) {
                                     return smoothAt(img, img.floats() + size_t(3) * samples[i].at, kSmoothReach);
                                   }) -
                     shareUnderTop(px, hi, kPiledAtWhite, 3 * kPiledAtWhite, [](size_t) { return true; }) / 2;
      const double headroom =
          std::max(auto_support::smoothstep(kHeadroomSome, kHeadroomSure, 1 - top) * (1 - a.dimScene),
                   auto_support::smoothstep(kTopPlateauNone, kTopPlateauSure, a.topPlateau)) *
          (1 - auto_support::smoothstep(kHazeMidNone, kHazeMidSure, unSrgb(m) / std::max(1e-6, unSrgb(top))));
      a.headroom = headroom;
      // A dim scene's mid-tones sit under the aim: they come back to its key, not to a daylit scene's.
      const double medianCap =
          a.dimScene > 0 ? kStretchMedianCap * std::exp2(-a.dimScene * kDimKeyEV) : kStretchMedianCap;
      const double cap = srgb(medianCap + headroom * (kHeadroomMedianCap - medianCap));
      // The stretch is a linear gain, an exposure's: a darkened picture's mid-tones and shadows come
      // back with its white (a stretch in display values leaves them a fraction of a stop short), within
      // the cap on its mid-tones.
      const double M = unSrgb(m), W = unSrgb(hi1);
      double g = unSrgb(t.toWhite) / std::max(1e-9, W);
      if (M > 1e-6) g = std::min(g, unSrgb(cap) / M);
      t.gainFromWhite = hi1, t.toWhite = srgb(W * std::max(g, 1.0));
    }
  }
  return hi;
}

}  // namespace rova::enhance_analysis
