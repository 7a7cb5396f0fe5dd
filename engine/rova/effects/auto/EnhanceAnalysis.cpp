// The one analysis of a picture that the automatic enhancement's layers share. `analyse()` runs the
// stages in the order the layers apply their corrections, each on the picture with the previous ones
// simulated; each stage is a file of its own (EnhanceStages.h lists them) with the constants it reads.
#include "rova/effects/auto/EnhanceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "QVBase/NumberText.h"
#include "rova/Color.h"
#include "rova/effects/auto/EnhanceStages.h"

namespace rova::enhance_analysis {
namespace {

// Linear value where the roll-off of a picture brighter than white starts.
constexpr double kShoulderStart = 0.7;
// The darkening's highlight shoulder, out = g c / (1 - k c^n): the higher n, the nearer white it bends, and
// under it the body keeps its gain and with it the detail the clip spared. It bends where a clipped area's
// border lies in a received JPEG: its ringing and chroma spread a clipped edge over the top dozen 8-bit
// levels (about a sixth of a stop). At n = 12 the slope leaves the body's by a tenth only within 0.18 stop
// of white (0.88 linear, 241 of 255): the top dozen levels, where the ringing lies. A higher n bends
// still nearer white and nears a step at the clip that the blending has to hide.
constexpr double kShoulderPower = 12;
// How bright the scene was, from the capture's settings (the exposure value at ISO 100 the camera exposed
// mid-grey for, APEX): daylight lies at EV 11-16 (shade and a heavy overcast 11-13), a storm, dusk and the
// blue hour at 3-9, interiors at 5-8, a night street at 1-4. A scene under kDimSure is dim, one from
// kDimNone on is lit as by day (three stops of margin under a heavy overcast). Cameras decide from this
// brightness how far to correct: a blue or dark picture of a dim scene is the scene, not a fault.
constexpr double kDimSure = 6, kDimNone = 8;
}  // namespace

double beyondDeadZone(double x, double d) { return beyondDeadZone(x, d, 2 * d); }

double beyondDeadZone(double x, double d, double fullFrom) {
  if (d <= 0) return std::max(0.0, x);
  if (x <= d) return 0;
  return x >= fullFrom ? x : fullFrom * (x - d) / (fullFrom - d);
}

double ToneCurve::apply(double linear) const {
  // Display values; past white (float pictures) the encoding goes on as a power.
  auto encode = [](double c) { return c <= 1 ? srgb(std::max(c, 0.0)) : std::pow(c, 1 / 2.4); };
  auto decode = [](double v) { return v <= 1 ? unSrgb(v) : std::pow(v, 2.4); };
  double c = linear;
  if (fromBlack != toBlack || fromWhite != toWhite || midBoost != 0) {
    double v = encode(c);
    const double w1 = gainFromWhite > 0 ? gainFromWhite : toWhite;
    const double slope = (w1 - toBlack) / std::max(1e-6, fromWhite - fromBlack);
    v = toBlack + (v - fromBlack) * slope;
    if (gainFromWhite > 0 && v > 0) v = encode(decode(v) * decode(toWhite) / decode(w1));
    if (toWhite != fromWhite && v > toWhite && toWhite < 1) {
      // What lay beyond the measured white rolls off towards white instead of clipping.
      const double room = 1 - toWhite;
      v = toWhite + room * (1 - std::exp(-(v - toWhite) / room));
    }
    if (midBoost != 0 && v > 0 && v <= 1) v = v * (1 + midBoost) / (1 + midBoost * v);
    c = v > 0 ? decode(v) : v;  // below black for now: the toe takes it
  }
  if (exposureGain < 1 && c > 0) {
    // A linear gain for the body of the picture, and a shoulder that brings linear white to
    // shoulderWhite: out = g c / (1 - k c^n), k set by out(1) = shoulderWhite (n: kShoulderPower).
    const double g = exposureGain, k = 1 - g / shoulderWhite;
    const double x = std::min(c, 1.0);
    const double body = g * x / (1 - k * std::pow(x, kShoulderPower));
    c = c <= 1 ? body : shoulderWhite + g * (c - 1);
  }
  if (headroomTop > 1 && c > kShoulderStart) {
    // Rational shoulder, slope 1 at its start: the picture's top lands on white.
    const double span = 1 - kShoulderStart, X = (headroomTop - kShoulderStart) / span, x = (c - kShoulderStart) / span;
    c = kShoulderStart + span * x / (1 + x * (X - 1) / X);
  }
  double v = c > 0 ? encode(c) : c;
  if (v > kCeilingStart) {
    const double room = kCeiling - kCeilingStart;
    v = kCeilingStart + room * (1 - std::exp(-(v - kCeilingStart) / room));
  } else if (v < 2 * kToe) {
    // Slope 1 at 2 kToe, down to kFloor however far under black: black (and an earlier
    // sharpening's undershoot) stays just above what an 8-bit file holds as black.
    const double room = 2 * kToe - kFloor;
    v = kFloor + room * std::exp((v - 2 * kToe) / room);
  } else {
    return c;
  }
  return decode(v);
}

std::array<float, 3> partialGains(const std::array<float, 3>& full, double share) {
  std::array<double, 3> g;
  for (int k = 0; k < 3; ++k) g[k] = std::exp2(share * std::log2(double(full[k]) / double(full[1])));
  const double l = 0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2];
  return {float(g[0] / l), float(g[1] / l), float(g[2] / l)};
}

Analysis analyse(const ImageDataRGBf& source, double exposureBiasEV, double captureEV) {
  Analysis a;
  // The picture as the layers receive it (a RAW development brightens it by the bias first).
  ImageDataRGBfPtr biased;
  const ImageDataRGBf* img = &source;
  if (exposureBiasEV != 0 && (biased = source.copy())) {
    const float k = float(std::exp2(exposureBiasEV));
    for (size_t i = 0; i < biased->pixelCount() * 3; ++i) biased->floats()[i] *= k;
    img = biased.get();
  }
  const auto encoded = std::make_unique<Table>([](double x) { return srgb(x); });
  // Its veil, read first: the light is measured on the picture without it.
  const Received received = unveilReceived(*img, *encoded);
  // How dim the scene was, from the capture's settings alone: a camera's own exposure error moves them
  // with the picture (a stop dark, a stop short), an edit after the camera does not, and a low-key picture
  // of a lit subject reads as lit.
  a.dimScene = std::isnan(captureEV) ? 0 : 1 - auto_support::smoothstep(kDimSure, kDimNone, captureEV);

  // 1. The illuminant, on linear light as received (without its veil), and how much of it the colour
  // layer takes out: its gains, and how far the estimate is a light at all, are what the tone stages read.
  a.illuminant = estimateIlluminant(received.lit());
  const ColourDecision colour = decideColour(a, received, *encoded);

  // The picture after the colour layer, as the tone layer receives it (samples only: a quarter of the
  // pixels).
  const std::vector<Sample> samples = gatherSamples(*img, colour.gains, a.overWhite);
  if (samples.empty()) return a;
  auto px = auto_support::freshVector<std::array<float, 3>>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) px[i] = samples[i].c;

  // 2. Veil and levels from the channel extremes, in display values, alike for R, G and B. It hands on
  // the white end it measured.
  const double white = decideLevels(a, *img, samples, px, colour.gains, *encoded);

  // 3. Exposure, measured after the levels: mid-tones and the clipped share, a light's clipping told
  // from the exposure's as far as the estimate is taken for a light.
  decideExposure(a, samples, px, colour.lightTrust, white);

  // 4. Finishing, on the corrected picture: colourfulness, deep shadows and near-white, sharpness.
  decideFinishing(a, *img, px, *encoded);
  return a;
}

double captureEV(const Image& image) { return image.exif().exposureValue100(); }

std::shared_ptr<const Analysis> shared(const EffectParametersContextPtr& context, double exposureBiasEV) {
  if (!context) return std::make_shared<Analysis>();
  const std::string key = "enhance.analysis." + qv::generalText(exposureBiasEV, 6);
  return context->analysis<Analysis>(key, [&]() -> std::shared_ptr<const Analysis> {
    auto img = context->analysisImage();
    const ImagePtr& original = context->originalImage();
    return std::make_shared<Analysis>(
        img ? analyse(*img, exposureBiasEV, original ? captureEV(*original) : std::numeric_limits<double>::quiet_NaN())
            : Analysis{});
  });
}

std::array<float, 3> neutralisingGains(const Illuminant& e) {
  const double l = 0.2126 / e[0] + 0.7152 / e[1] + 0.0722 / e[2];
  return {float(1 / e[0] / l), float(1 / e[1] / l), float(1 / e[2] / l)};
}

}  // namespace rova::enhance_analysis
