// Stage 1 of the enhancement's analysis, the estimators of the light: grey edge, shades of grey, the
// bright pixels and the grey pixels on linear light, their consensus, and the prior on plausible lights
// (the locus of daylight and black bodies, and what vouches for a light off it). How much of the light
// the colour layer takes out is decided from this estimate in EnhanceColour.cpp.
#include "rova/effects/auto/EnhanceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "rova/Color.h"
#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceStages.h"

namespace rova::enhance_analysis {
namespace {

// Under this share of the picture's bright end (its 98th luminance percentile) a pixel is mostly
// noise and quantisation; relative, so that the estimate does not change with the exposure.
constexpr float kNearBlack = 0.01f;

// Minkowski norms of the estimators (grey edge: a high norm leans on the strongest edges, which
// on the test photos gave the smallest error) and the share of the brightest pixels.
constexpr double kGreyEdgeNorm = 12, kShadesOfGreyNorm = 6, kBrightPixelShare = 0.02;
// Grey pixels: where a surface's reflectance changes (or its shading does) the log contrast of a grey
// is the same in the three channels, whatever the light. The greyest kGreyPixelShare of the pixels
// with a log contrast of at least kGreyPixelContrast (flatter ones are only noise) give the light.
constexpr double kGreyPixelShare = 0.01;
constexpr float kGreyPixelContrast = 0.05f;
// Their estimate is as good as they are grey: where their mean grey index is under kGreyIndexSure
// (a grey surface's contrast, the same in the three channels up to the encoding's rounding) it
// replaces the other estimators' consensus; from kGreyIndexNone on (a coloured surface's shading or
// texture, whose log contrast is also alike in the three channels, has taken their place) it is not
// heard.
constexpr double kGreyIndexSure = 0.01, kGreyIndexNone = 0.03;
// A light sits amid the surfaces near its colour: greys and pale tints spread both ways round it. The
// colour of one end of a single hue's range (the most or least saturated part of a smooth coloured
// blur, whose shading alone keeps the log contrast alike in the channels) has the pixels near it on
// one side only: from a mean offset along its hue of kGreyOneSided the grey pixels are doubted, from
// kGreyOneSidedNone not heard.
constexpr double kGreyOneSided = 0.1, kGreyOneSidedNone = 0.16;
// The light that makes the most surfaces grey (below) is heard where its cluster holds kVoteShareSure of
// the picture (none under kVoteShareNone), gathers at its centre more densely than an even spread (0.25)
// and stands out: the best light kRivalRadii away from it gathers at most kVoteRivalSure as many (none
// of this from kVoteRivalNone: two clusters, a tie). And only where an averaging estimator reads it
// too, within kVoteAgreeSure degrees (none from kVoteAgreeNone).
constexpr double kVoteShareNone = 0.02, kVoteShareSure = 0.03, kVoteCoreNone = 0.25, kVoteCoreSure = 0.3;
constexpr double kVoteRivalSure = 0.6, kVoteRivalNone = 0.7, kVoteAgreeSure = 2, kVoteAgreeNone = 3;
// A cluster far from white (from kVoteReach degrees, none from kVoteReachNone) is more often a coloured
// surface than greys under a light (orange fur, a wood, a mosaic of one warm hue, whose saturated mass
// the bright pixels read too): the doubt it settles is that of a light within reach of the dead zones.
constexpr double kVoteReach = 20, kVoteReachNone = 25;
// The candidates of a light: pixels within kCandidateDegrees of its colour (the estimators' own error
// and the tint of an ordinary white: see kCandidateNone), and its core within kCoreDegrees.
constexpr double kCandidateDegrees = 10, kCoreDegrees = 5;
// A light off the locus on its green side (a fluorescent tube, some LEDs, a cast) is rarer than a large
// surface of one hue, whose pale tail draws the estimate off the locus towards its own colour (cyan
// water, yellow-green wood, foliage under a warm light). The locus is a band, not a line: daylight in
// shade or under leaves and the lamps a photographer meets lie up to about kLocusBand off the two rays on
// the green side (log chromaticity; about the estimators' own error, 2.6 degrees), and the rays are
// straight where the locus curves. Past the band, the part of an estimate off the locus is taken only as
// far as the picture's near-grey surfaces vouch for it. Greys under an off-locus light gather at it:
// within kCoreDegrees (the estimators' error, at which a light can be told from another) at least
// kVouchNone times as densely as within kCoreDegrees of the estimate's foot on the locus (none of the part
// past the band is taken), kVouchSure times for all of it. Or they spread round it evenly, however
// widely: the mean offset of the candidates along the light's hue under kVouchCentred (half the
// estimators' error), none of this from kVouchCentredNone (their error); the pale tail of one colour
// lies beyond the estimate. Where the foot has next to no candidates either (kCandidateNone to
// kCandidateSure of the lit picture, scaled to the core's disc), nothing speaks for the locus, and the
// estimate stands. An off-locus part within the estimators' error of the band can thus be told from the
// locus only by greys centred on it; otherwise the prior, that lights lie near the locus, decides.
constexpr double kLocusBand = 0.08, kVouchNone = 2, kVouchSure = 3, kVouchCentred = 0.04, kVouchCentredNone = 0.08;
constexpr double kCoreArea = (kCoreDegrees / kCandidateDegrees) * (kCoreDegrees / kCandidateDegrees);
// Greys are not the only witness. A large surface of one hue lies all on its hue's side of neutral, from
// its pale tail (which draws the estimate) to its deep colour. A scene of several colours under a real
// off-locus light has surfaces of the light's complementary hue too (a warm sky under a cool-green light,
// red or brown ones under a cool light), and they stay coloured against it: past neutral on the far side
// from the estimate, at least as far as the estimate lies on its own. From kOppositeNone of the lit
// picture there, the estimate is no one hue's pale tail and keeps its off-locus part; in full from
// kOppositeSure.
constexpr double kOppositeNone = 0.05, kOppositeSure = 0.1;
// A light off the locus of daylight and black bodies (a fluorescent tube, a cast) tints every surface
// alike, so the greys it lights gather on it. When the candidates instead lie beyond the estimate along
// its own hue (their mean offset in log chromaticity over kBeyondNone; in full from kBeyondSure), they
// are the pale fringe of one coloured object (a flower's blur) and the estimate is that object's colour
// pulled towards neutral: it is not taken for a light as far as it lies off the locus (from
// kOffLocusNone degrees, in full from kOffLocusSure). Along the locus greys do spread so, between the
// sunlit and the shaded parts of a scene.
constexpr double kBeyondNone = 0.2, kBeyondSure = 0.3, kOffLocusNone = 15, kOffLocusSure = 25;
// Lights a photographer meets lie near the black-body and daylight locus, or on its green side (fluorescent
// tubes, some LEDs); a magenta light is rare, so the magenta part of an estimate is mostly the scene's
// own colour (a surface whose reflectance rises towards red and blue). In log chromaticity (red and blue over
// green) the locus is two rays from neutral: towards tungsten (illuminant A) and towards a blue sky
// (10000 K); the part of the estimate off the nearer ray on the magenta side keeps kMagentaKept.
constexpr double kMagentaKept = 0.3;

// Where a light lies against the locus, in log chromaticity: the nearer of the two rays, how far along it
// (negative: behind neutral) and what is left off it, from the foot on the ray (neutral for a light behind
// it). Unit directions: illuminant A in linear Rec. 709 is (1.845, 0.826, 0.233), log chromaticity
// (0.804, -1.264); a 10000 K daylight (0.871, 0.995, 1.429), (-0.133, 0.362).
struct LocusPart {
  const double* ray;
  double along, offR, offB;
  double foot() const { return std::max(0.0, along); }
  bool greenSide() const { return offR + offB <= 0; }
};
LocusPart locusPart(double lr, double lb) {
  const double tw = lr * kWarmRay[0] + lb * kWarmRay[1], tc = lr * kSkyRay[0] + lb * kSkyRay[1];
  LocusPart p{tw >= tc ? kWarmRay : kSkyRay, std::max(tw, tc), 0, 0};
  p.offR = lr - p.foot() * p.ray[0], p.offB = lb - p.foot() * p.ray[1];
  return p;
}
std::pair<double, double> towardsPlausibleLight(double lr, double lb) {
  const LocusPart p = locusPart(lr, lb);
  if (p.greenSide()) return {lr, lb};  // kept here; see vouchedOffLocus
  return {p.foot() * p.ray[0] + kMagentaKept * p.offR, p.foot() * p.ray[1] + kMagentaKept * p.offB};
}

// A clipped channel could have been anything above white: takes it as near the light (unit) as the
// pixel's unclipped channels allow, raising it where they say it was over the clip. False where every
// channel is clipped (white under any light).
bool clippedTowardsLight(double (&v)[3], const Illuminant& l) {
  double sumPixel = 0, sumLight = 0;
  for (int k = 0; k < 3; ++k)
    if (v[k] < kClipped) sumPixel += v[k], sumLight += l[k];
  if (!(sumLight > 0)) return false;
  const double scale = sumPixel / sumLight;
  for (int k = 0; k < 3; ++k)
    if (v[k] >= kClipped) v[k] = std::max(v[k], scale * l[k]);
  return true;
}

// A white under a coloured light reaches the clip first in the light's strongest channel: a cool light
// takes a white (1, 1, 1) to (0.78, 0.95, 1.0), its blue cut at the clip, and read as it is the white
// keeps only part of the light's colour, so the averaging estimators that count clipped pixels (shades
// of grey, the bright pixels) read the light short and off its hue. Such a pixel is told by its two
// unclipped channels: they stand in the light's own ratio, as a white's do (within kCastWhiteRatio in
// log, in full; none of it from kCastWhiteRatioNone), and then its clipped channel was at least what
// the light gives a white as bright in the other two. Only a pixel clipped in one channel: one clipped
// in two has a single channel left and no ratio to tell a white from the clip of a coloured surface. The
// light asked is grey edge's, which leaves clipped pixels out and so does not read its own fill back.
// Returns how far the pixel was filled (0..1); `out` the pixel, its clipped channel raised that far.
constexpr double kCastWhiteRatio = 0.05, kCastWhiteRatioNone = 0.12;
// Degrees between grey edge and the bright pixels as read up to which grey edge's light is asked in
// full, and from which not at all (below). Each estimator errs by a median of about 3 degrees on the
// standard colour constancy sets, and by 5 and more on a hard tenth of their pictures (the published
// comparisons of grey edge and of the bright pixels): two readings each within its error agree within
// twice it, 6 degrees; past twice the larger error, 10, they read different lights.
constexpr double kCastWhiteAgree = 6, kCastWhiteAgreeNone = 10;
double castClippedWhite(const float* c, const Illuminant& light, double (&out)[3]) {
  out[0] = c[0], out[1] = c[1], out[2] = c[2];
  int clipped = -1;
  for (int k = 0; k < 3; ++k) {
    if (c[k] < kClipped) continue;
    if (clipped >= 0) return 0;
    clipped = k;
  }
  if (clipped < 0) return 0;
  const int i = (clipped + 1) % 3, j = (clipped + 2) % 3;
  if (!(c[i] > 0 && c[j] > 0 && light[i] > 0 && light[j] > 0)) return 0;
  const double apart = std::fabs(std::log(double(c[i]) / c[j]) - std::log(light[i] / light[j]));
  const double white = 1 - auto_support::smoothstep(kCastWhiteRatio, kCastWhiteRatioNone, apart);
  if (!(white > 0)) return 0;
  double filled[3] = {c[0], c[1], c[2]};
  clippedTowardsLight(filled, unit(light));
  out[clipped] += white * (filled[clipped] - out[clipped]);
  return white;
}

// The share of the lit pixels within kCandidateDegrees of the light's colour: the surfaces that the
// correction would make (nearly) grey. A clipped channel could have been anything above white, so it
// is taken as near the light as it allows (a highlight clipped in every channel is white under any
// light).
//
// It also tells where the unclipped candidates lie along the light's own hue: their mean offset from it
// in log chromaticity, along the direction from neutral to the light (positive: beyond it, more
// saturated in its hue).
struct Candidates {
  double share = 1, core = 0, beyond = 0;
};
template <class Lit>
Candidates candidatesNear(const ImageDataRGBf& img, const Illuminant& light, const Lit& lit) {
  const Illuminant l = unit(light);
  const double cosLimit = std::cos(kCandidateDegrees * M_PI / 180), cosCore = std::cos(kCoreDegrees * M_PI / 180);
  struct Counts {
    size_t counted = 0, near = 0, core = 0, placed = 0;
    double beyond = 0;
  };
  // The light's hue: the unit direction from neutral to it in log chromaticity (none for a grey light).
  const double lr = std::log(l[0] / l[1]), lb = std::log(l[2] / l[1]), length = std::hypot(lr, lb);
  const double hr = length > 1e-6 ? lr / length : 0, hb = length > 1e-6 ? lb / length : 0;
  // The cosine of the angle between the pixel and the light, a clipped channel taken as near as it allows.
  auto cosine = [&](const float* c) {
    double v[3] = {c[0], c[1], c[2]};
    if (!clippedTowardsLight(v, l)) return 1.0;  // clipped in every channel
    const double dot = v[0] * l[0] + v[1] * l[1] + v[2] * l[2];
    return dot / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + 1e-30);
  };
  size_t counted = 0, near = 0, core = 0;
  const auto nearCounts = auto_support::forAnalysisPixels<Counts>(img, [&](const float* c, Counts& n) {
    if (!lit(c)) return;
    ++n.counted;
    const double cs = cosine(c);
    if (cs >= cosLimit) {
      ++n.near;
      if (c[0] > 0 && c[1] > 0 && c[2] > 0 && std::max({c[0], c[1], c[2]}) < kClipped) {
        n.beyond += (std::log(c[0] / c[1]) - lr) * hr + (std::log(c[2] / c[1]) - lb) * hb;
        ++n.placed;
      }
    }
    if (cs >= cosCore) ++n.core;
  });
  size_t placed = 0;
  double beyond = 0;
  for (const Counts& part : nearCounts)
    counted += part.counted, near += part.near, core += part.core, placed += part.placed, beyond += part.beyond;
  Candidates result;
  result.share = counted ? double(near) / double(counted) : 1.0;
  result.core = near ? double(core) / double(near) : 0.0;
  result.beyond = placed ? beyond / double(placed) : 0.0;
  return result;
}

// Dark pixels' chromaticity is mostly noise and rounding: only pixels over this share of the bright end.
constexpr float kVoteDark = 0.04f;

template <class Lit>
double complementaryShare(const ImageDataRGBf& img, double lr, double lb, const Lit& lit) {
  const double length = std::hypot(lr, lb);
  if (!(length > 1e-6)) return 0;
  const double hr = lr / length, hb = lb / length;
  struct Counts {
    size_t lit = 0, opposite = 0;
  };
  const auto parts = auto_support::forAnalysisPixels<Counts>(img, [&](const float* c, Counts& n) {
    if (!lit(c)) return;
    ++n.lit;
    if (c[0] > 0 && c[1] > 0 && c[2] > 0 && std::log(c[0] / c[1]) * hr + std::log(c[2] / c[1]) * hb < -length)
      ++n.opposite;
  });
  size_t all = 0, opposite = 0;
  for (const Counts& part : parts) all += part.lit, opposite += part.opposite;
  return all ? double(opposite) / double(all) : 0.0;
}

// How far a light (log chromaticity) lies off the locus: the angle between it and the nearer of the two rays.
double offLocusDegreesOf(double lr, double lb) {
  const LocusPart p = locusPart(lr, lb);
  const double off = std::fabs(lr * p.ray[1] - lb * p.ray[0]);
  return std::hypot(lr, lb) > 1e-6 ? std::atan2(off, p.along) * 180 / M_PI : 0;
}

}  // namespace

double fringeDoubt(double offLocusDegrees, double beyond) {
  return auto_support::smoothstep(kOffLocusNone, kOffLocusSure, offLocusDegrees) *
         auto_support::smoothstep(kBeyondNone, kBeyondSure, beyond);
}

namespace {

// The estimate (lr, lb) with its part off the locus on the green side, past the band, taken only as far as
// the candidates or the surfaces of the complementary hue vouch for it (see kLocusBand, kOppositeNone).
// `fringe`: the estimate as read, before that pull, judged as a colour's pale fringe (fringeDoubt): a light
// pulled onto the locus from a colour's fringe is no more a light than the fringe was.
template <class Lit>
std::pair<double, double> vouchedOffLocus(const ImageDataRGBf& img, double lr, double lb, const Lit& lit,
                                          double& fringe) {
  fringe = 0;
  const LocusPart p = locusPart(lr, lb);
  const double off = std::hypot(p.offR, p.offB);
  if (!p.greenSide() || !(off > kLocusBand)) return {lr, lb};
  const double fr = p.foot() * p.ray[0], fb = p.foot() * p.ray[1];
  const Candidates atLight = candidatesNear(img, unit({std::exp(lr), 1.0, std::exp(lb)}), lit);
  const Candidates atFoot = candidatesNear(img, unit({std::exp(fr), 1.0, std::exp(fb)}), lit);
  fringe = fringeDoubt(offLocusDegreesOf(lr, lb), atLight.beyond);
  // The shares of the lit picture within kCoreDegrees of each.
  const double denseAtLight = atLight.share * atLight.core, denseAtFoot = atFoot.share * atFoot.core;
  const double heard = auto_support::smoothstep(kCandidateNone * kCoreArea, kCandidateSure * kCoreArea, denseAtFoot);
  // Greys gather round their light; the pixels of one hue that draw an estimate off the locus thin out
  // towards their pale end, so they are denser at the estimate than at its foot too, but lie on one side
  // of it (their mean offset along its hue; kGreyOneSided to kGreyOneSidedNone, as for the grey pixels):
  // then the density is no evidence for the light (one surface's cyan under the blue of shade, its candidates
  // three times as dense at the estimate as at the foot and all to one side). Where
  // they lean so far that the estimate is doubted as a light at all (fringe), that doubt decides, not a
  // pull onto the locus (a blue scene pulled onto the sky ray under a warm cast comes out bluer still).
  const double oneSided = auto_support::smoothstep(kGreyOneSided, kGreyOneSidedNone, atLight.beyond);
  const double gathered =
      1 - heard * (1 - auto_support::smoothstep(kVouchNone, kVouchSure, denseAtLight / std::max(denseAtFoot, 1e-9)) *
                           (1 - oneSided * (1 - fringe)));
  const double centred = 1 - auto_support::smoothstep(kVouchCentred, kVouchCentredNone, atLight.beyond);
  double vouched = std::max(gathered, centred);
  if (vouched < 1)
    vouched =
        std::max(vouched, auto_support::smoothstep(kOppositeNone, kOppositeSure, complementaryShare(img, lr, lb, lit)));
  const double kept = (kLocusBand + vouched * (off - kLocusBand)) / off;
  return {fr + kept * p.offR, fb + kept * p.offB};
}

// How far a pixel is from grey by its log contrast towards its right and lower neighbours: the
// channels' spread around their common contrast, against that contrast (0: the same change in the
// three channels, a grey surface or a change of shading alone). Flat places and near-black channels
// say nothing and are left out.
void greyIndex(const float* c, const float* right, const float* down, std::vector<std::array<float, 4>>& out) {
  float q[2][3];
  for (int k = 0; k < 3; ++k) {
    if (!(c[k] > 1e-3f) || !(right[k] > 1e-3f) || !(down[k] > 1e-3f)) return;
    q[0][k] = right[k] / c[k], q[1][k] = down[k] / c[k];
  }
  float spread = 0, contrast = 0;
  for (const auto& d : q) {
    const float mean = (d[0] + d[1] + d[2]) / 3, l = std::log(mean);
    contrast += l * l;
    for (int k = 0; k < 3; ++k) spread += (d[k] / mean - 1) * (d[k] / mean - 1);
  }
  if (contrast < kGreyPixelContrast * kGreyPixelContrast) return;
  const float sum = c[0] + c[1] + c[2];
  out.push_back({std::sqrt(spread / (6 * contrast)), c[0] / sum, c[1] / sum, c[2] / sum});
}
// The densest gathering of the greyest pixels (grey index, then the colour, channels summing to 1): those
// within kGreyClusterRadius (log chromaticity, about the estimators' own error) of the place most of them lie
// near, its centre moved to their mean; their mean colour and index. Two surfaces' colours further apart
// than twice the radius are told apart. At most kGreyClusterCentres of them are tried as the place.
constexpr double kGreyClusterRadius = 0.1;
constexpr size_t kGreyClusterCentres = 256;
struct GreyCluster {
  Illuminant colour{1, 1, 1};
  double index = 1;
};
GreyCluster densestGreyCluster(const std::vector<std::array<float, 4>>& grey) {
  const size_t n = grey.size();
  std::vector<std::array<double, 2>> lc(n);
  for (size_t i = 0; i < n; ++i) lc[i] = {std::log(grey[i][1] / grey[i][2]), std::log(grey[i][3] / grey[i][2])};
  auto near = [&](double u, double v, size_t j) {
    const double du = u - lc[j][0], dv = v - lc[j][1];
    return du * du + dv * dv <= kGreyClusterRadius * kGreyClusterRadius;
  };
  size_t best = 0, bestCount = 0;
  for (size_t i = 0; i < n; i += std::max<size_t>(1, n / kGreyClusterCentres)) {
    size_t count = 0;
    for (size_t j = 0; j < n; ++j) count += near(lc[i][0], lc[i][1], j);
    if (count > bestCount) bestCount = count, best = i;
  }
  double u = lc[best][0], v = lc[best][1];
  for (int step = 0; step < 3; ++step) {
    double su = 0, sv = 0;
    size_t m = 0;
    for (size_t j = 0; j < n; ++j)
      if (near(u, v, j)) su += lc[j][0], sv += lc[j][1], ++m;
    if (m) u = su / double(m), v = sv / double(m);
  }
  GreyCluster g;
  double sum[3] = {0, 0, 0}, index = 0;
  size_t m = 0;
  for (size_t j = 0; j < n; ++j)
    if (near(u, v, j)) {
      for (int k = 0; k < 3; ++k) sum[k] += grey[j][k + 1];
      index += grey[j][0], ++m;
    }
  if (m == 0) return g;
  g.colour = {sum[0], sum[1], sum[2]};
  g.index = index / double(m);
  return g;
}
}  // namespace

double angularErrorDegrees(const Illuminant& a, const Illuminant& b) {
  const Illuminant u = unit(a), v = unit(b);
  const double c = std::clamp(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], -1.0, 1.0);
  return std::acos(c) * 180 / 3.14159265358979323846;
}

IlluminantEstimate estimateIlluminant(const ImageDataRGBf& img) {
  IlluminantEstimate e;
  const int w = img.width(), h = img.height();
  if (w < 1 || h < 1) return e;
  float nearBlack = 0, brightEnd = 0;
  {
    auto lum = auto_support::gatherAnalysisPixels<float>(
        img, [](const float*) { return true; }, [](const float* c) { return tone::luminance(c); });
    brightEnd = float(quantile(std::move(lum), 0.98));
    nearBlack = std::max(1e-4f, kNearBlack * brightEnd);
  }
  auto lit = [nearBlack](const float* c) {
    return tone::luminance(c) >= nearBlack && c[0] >= 0 && c[1] >= 0 && c[2] >= 0;
  };
  // Grey edge leaves clipped pixels out: an edge into a clipped area has the wrong colour. Shades of
  // grey and bright pixels keep them (see below).
  auto usable = [&lit](const float* c) { return std::max({c[0], c[1], c[2]}) < kClipped && lit(c); };
  struct Sums {
    double sog[3] = {0, 0, 0}, edge[3] = {0, 0, 0};
    size_t nSog = 0, nEdge = 0, all = 0, clipped = 0;
    std::vector<float> brightness;
    std::vector<std::array<float, 4>> grey;  // grey index, then the colour (its channels summing to 1)
  };
  const auto parts = auto_support::inRowBands<Sums>(img, [&](int y0, int y1, Sums& p) {
    const size_t most = size_t((y1 - y0 + 1) / 2) * size_t((w + 1) / 2);  // the band's analysed pixels
    p.brightness.reserve(most);
    p.grey.reserve(most);
    for (int y = y0; y < y1; y += 2) {
      const float* row = img.floats() + size_t(y) * w * 3;
      const float* below = y + 2 < h ? row + size_t(2) * w * 3 : nullptr;
      for (int x = 0; x < w; x += 2) {
        const float* c = row + 3 * x;
        if (!auto_support::isAnalysed(img, x, y)) continue;
        ++p.all;
        if (std::max({c[0], c[1], c[2]}) >= kClipped) ++p.clipped;
        if (!lit(c)) continue;
        p.brightness.push_back(c[0] + c[1] + c[2]);
        for (int k = 0; k < 3; ++k) {
          const double v2 = double(c[k]) * c[k];
          p.sog[k] += v2 * v2 * v2;  // the norm-6 power, without pow() for each pixel
        }
        ++p.nSog;
        if (!usable(c)) continue;
        // Differences two pixels apart (the analysis image is already an area reduction, which is the
        // smoothing the grey-edge estimate asks for).
        const float* right = x + 2 < w ? c + 6 : nullptr;
        const float* down = below ? below + 3 * x : nullptr;
        if (right && down && usable(right) && usable(down) && auto_support::isAnalysed(img, x + 2, y) &&
            auto_support::isAnalysed(img, x, y + 2)) {
          for (int k = 0; k < 3; ++k) {
            const double dx = right[k] - c[k], dy = down[k] - c[k];
            const double g2 = dx * dx + dy * dy, g6 = g2 * g2 * g2;
            p.edge[k] += g6 * g6;  // |gradient|^12
          }
          ++p.nEdge;
          greyIndex(c, right, down, p.grey);
        }
      }
    }
  });
  double sog[3] = {0, 0, 0}, edge[3] = {0, 0, 0};
  size_t nSog = 0, nEdge = 0, all = 0, clipped = 0, nBrightness = 0;
  for (const Sums& p : parts) {
    for (int k = 0; k < 3; ++k) sog[k] += p.sog[k], edge[k] += p.edge[k];
    nSog += p.nSog, nEdge += p.nEdge, all += p.all, clipped += p.clipped, nBrightness += p.brightness.size();
  }
  std::vector<float> brightness;
  auto_support::reserveFresh(brightness, nBrightness);
  for (const Sums& p : parts) brightness.insert(brightness.end(), p.brightness.begin(), p.brightness.end());
  std::vector<std::array<float, 4>> grey;
  size_t nGrey = 0;
  for (const Sums& p : parts) nGrey += p.grey.size();
  auto_support::reserveFresh(grey, nGrey);
  for (const Sums& p : parts) grey.insert(grey.end(), p.grey.begin(), p.grey.end());
  e.clippedShare = all ? double(clipped) / double(all) : 0;
  if (nSog < 16) return e;
  for (int k = 0; k < 3; ++k) e.shadesOfGrey[k] = std::pow(sog[k] / double(nSog), 1.0 / kShadesOfGreyNorm);
  if (nEdge >= 16 && edge[0] > 0 && edge[1] > 0 && edge[2] > 0)
    for (int k = 0; k < 3; ++k) e.greyEdge[k] = std::pow(edge[k] / double(nEdge), 1.0 / kGreyEdgeNorm);
  else
    e.greyEdge = e.shadesOfGrey;
  if (grey.size() >= 100) {
    // The greyest of the measured pixels, each counted by its colour alone (a bright one is no surer).
    const size_t n = std::max<size_t>(16, size_t(kGreyPixelShare * double(grey.size())));
    std::nth_element(grey.begin(), grey.begin() + long(n), grey.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });
    double sum[3] = {0, 0, 0}, index = 0;
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += grey[i][k + 1];
      index += grey[i][0];
    }
    e.greyPixels = {sum[0], sum[1], sum[2]};
    e.greyPixelIndex = index / double(n);
    grey.resize(n);
  } else {
    e.greyPixels = e.greyEdge;
    grey.clear();
  }
  // The brightest 2 % of the lit pixels. Here and in shades of grey clipped pixels count: a highlight
  // at white in every channel says "no cast" (an over-exposed white stays white), one clipped in a
  // single channel still gives the ratio of the other two. Leaving them out leaves the brightest
  // coloured surfaces (lamp-lit metal, warm wood) to speak for the light. They count as they are but
  // for whites a cast clipped, whose clipped channel counts as the light gives it (castClippedWhite),
  // read against grey edge where it has edges of its own; both sums are kept, as read and filled,
  // until it is known how far grey edge's light may be asked.
  const bool fillWhites = clipped > 0 && nEdge >= 16;
  const double threshold = quantileOf(brightness, 1 - kBrightPixelShare);
  struct Bright {
    double sum[3] = {0, 0, 0}, filled[3] = {0, 0, 0}, sog[3] = {0, 0, 0};
    size_t n = 0;
  };
  double bright[3] = {0, 0, 0}, brightFilled[3] = {0, 0, 0}, sogFilled[3] = {0, 0, 0};
  size_t nBright = 0;
  const auto brightSums = auto_support::forAnalysisPixels<Bright>(img, [&](const float* c, Bright& b) {
    if (!lit(c)) return;
    double v[3] = {c[0], c[1], c[2]};
    if (fillWhites && castClippedWhite(c, e.greyEdge, v) > 0)
      for (int k = 0; k < 3; ++k) {
        const double was = double(c[k]) * c[k] * c[k], now = v[k] * v[k] * v[k];
        b.sog[k] += now * now - was * was;
      }
    if (c[0] + c[1] + c[2] < threshold) return;
    for (int k = 0; k < 3; ++k) b.sum[k] += c[k], b.filled[k] += v[k];
    ++b.n;
  });
  for (const Bright& p : brightSums) {
    for (int k = 0; k < 3; ++k) bright[k] += p.sum[k], brightFilled[k] += p.filled[k], sogFilled[k] += p.sog[k];
    nBright += p.n;
  }
  if (fillWhites && nBright > 0 && bright[1] > 0) {
    // Grey edge's light is asked only as far as it and the bright pixels as read lie within what
    // clipped whites explain (kCastWhiteAgree): further apart, grey edge reads a scene's own
    // colour (a glow, a lamp-lit room), and the fill would make the whites that colour too.
    const double apart = angularErrorDegrees(e.greyEdge, {bright[0], bright[1], bright[2]});
    const double asked = 1 - auto_support::smoothstep(kCastWhiteAgree, kCastWhiteAgreeNone, apart);
    for (int k = 0; k < 3; ++k) {
      bright[k] += asked * (brightFilled[k] - bright[k]);
      sog[k] += asked * sogFilled[k];
      e.shadesOfGrey[k] = std::pow(sog[k] / double(nSog), 1.0 / kShadesOfGreyNorm);
    }
  }
  if (nBright > 0 && bright[1] > 0)
    e.brightPixels = {bright[0], bright[1], bright[2]};
  else
    e.brightPixels = e.shadesOfGrey;
  if (!grey.empty()) {
    // The greyest pixels are the greys under the light and the shading of coloured surfaces (whose log
    // contrast is alike in the three channels too), and the finer the picture the more of a surface's
    // texture is resolved: a textured warm surface beside white objects makes a mixture whose mean lies
    // degrees warm of the light the whites alone give. Greys under one light gather in one place;
    // where the densest gathering of the greyest pixels is read by an averaging estimator too (as for
    // the vote), it is their light, and their index is its members'. Not where none reads it: one hue's
    // shading in a scene without greys, or dark pixels whose colour an 8-bit file rounded to grey (a
    // dark road exactly grey in a blue light), keep the mean and its doubts.
    const GreyCluster g = densestGreyCluster(grey);
    double apart = 1e9;
    for (const Illuminant* v : {&e.greyEdge, &e.shadesOfGrey, &e.brightPixels})
      apart = std::min(apart, angularErrorDegrees(g.colour, *v));
    const double heard = 1 - auto_support::smoothstep(kVoteAgreeSure, kVoteAgreeNone, apart);
    if (heard > 0) {
      const Illuminant mean = unit(e.greyPixels), c = unit(g.colour);
      for (int k = 0; k < 3; ++k) e.greyPixels[k] = mean[k] + heard * (c[k] - mean[k]);
      e.greyPixelIndex += heard * (g.index - e.greyPixelIndex);
    }
  }
  {
    const float dark = kVoteDark * brightEnd;
    const auto points = auto_support::gatherAnalysisPixels<std::array<float, 2>>(
        img,
        [&](const float* c) {
          return lit(c) && tone::luminance(c) >= dark && std::max({c[0], c[1], c[2]}) < kClipped &&
                 std::min({c[0], c[1], c[2]}) > 1e-4f;
        },
        [](const float* c) {
          return std::array<float, 2>{std::log(c[0] / c[1]), std::log(c[2] / c[1])};
        });
    const Vote vote = mostGreyLight(points, points.size());
    e.mostGrey = unit({std::exp(vote.lr), 1.0, std::exp(vote.lb)});
    e.mostGreyShare = vote.share, e.mostGreyCore = vote.core, e.mostGreyRival = vote.rival;
  }
  // Consensus: the median of the three in log chromaticity (red and blue over green): one estimator
  // fooled by the scene (a large coloured surface, a coloured highlight) is outvoted.
  const Illuminant* all3[3] = {&e.greyEdge, &e.shadesOfGrey, &e.brightPixels};
  double lr[3], lb[3];
  for (int i = 0; i < 3; ++i) {
    const Illuminant& v = *all3[i];
    lr[i] = std::log(std::max(v[0], 1e-9) / std::max(v[1], 1e-9));
    lb[i] = std::log(std::max(v[2], 1e-9) / std::max(v[1], 1e-9));
  }
  auto median3 = [](double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
  // Grey edge, the most reliable of the three on natural photos, counts once more: the consensus is
  // halfway between it and the median.
  double cr = 0.5 * (median3(lr[0], lr[1], lr[2]) + lr[0]), cb = 0.5 * (median3(lb[0], lb[1], lb[2]) + lb[0]);
  {
    // Grey pixels, as far as they are grey, speak for the light before the others.
    double trust = 1 - auto_support::smoothstep(kGreyIndexSure, kGreyIndexNone, e.greyPixelIndex);
    if (trust > 0) {
      e.greyPixelBeyond = candidatesNear(img, e.greyPixels, lit).beyond;
      trust *= 1 - auto_support::smoothstep(kGreyOneSided, kGreyOneSidedNone, std::fabs(e.greyPixelBeyond));
    }
    e.greyPixelTrust = trust;
    const double gr = std::log(e.greyPixels[0] / e.greyPixels[1]), gb = std::log(e.greyPixels[2] / e.greyPixels[1]);
    cr += trust * (gr - cr), cb += trust * (gb - cb);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      e.spreadDegrees = std::max(e.spreadDegrees, angularErrorDegrees(*all3[i], *all3[j]));
  {
    // Where the estimators (and the grey pixels) leave the light in doubt, the light that makes the most
    // surfaces grey settles it, as far as its cluster is sharp and one of the three averaging estimators
    // reads it too: the consensus moves to it. A scene's own colour drags each estimator its own way
    // (large warm surfaces pull grey edge and shades of grey warm, while the brightest neutral area, a
    // window or a sky, is the cluster and the bright pixels' colour); where the three agree, or the grey
    // pixels speak, a cluster of one pale surface has nothing to settle.
    const double spread = e.spreadDegrees * (1 - e.greyPixelTrust);
    int nearest = 0;
    double apart[3];
    for (int i = 0; i < 3; ++i) {
      apart[i] = angularErrorDegrees(e.mostGrey, *all3[i]);
      if (apart[i] < apart[nearest]) nearest = i;
    }
    const double sharp = auto_support::smoothstep(kVoteShareNone, kVoteShareSure, e.mostGreyShare) *
                         auto_support::smoothstep(kVoteCoreNone, kVoteCoreSure, e.mostGreyCore) *
                         (1 - auto_support::smoothstep(kVoteRivalSure, kVoteRivalNone, e.mostGreyRival));
    e.mostGreyHeard =
        auto_support::smoothstep(kAgreeSure, kAgreeNone, spread) * sharp *
        (1 - auto_support::smoothstep(kVoteAgreeSure, kVoteAgreeNone, apart[nearest])) *
        (1 - auto_support::smoothstep(kVoteReach, kVoteReachNone, angularErrorDegrees(e.mostGrey, {1, 1, 1})));
    if (e.mostGreyHeard > 0) {
      // Greys sit amid the pixels near their colour; the end of one colour's range has them on one side.
      e.mostGreyBeyond = candidatesNear(img, e.mostGrey, lit).beyond;
      e.mostGreyHeard *= 1 - auto_support::smoothstep(kGreyOneSided, kGreyOneSidedNone, std::fabs(e.mostGreyBeyond));
    }
    cr += e.mostGreyHeard * (std::log(e.mostGrey[0] / e.mostGrey[1]) - cr);
    cb += e.mostGreyHeard * (std::log(e.mostGrey[2] / e.mostGrey[1]) - cb);
  }
  const auto [mr, mb] = towardsPlausibleLight(cr, cb);
  const auto [pr, pb] = vouchedOffLocus(img, mr, mb, lit, e.fringeAsRead);
  e.consensus = unit({std::exp(pr), 1.0, std::exp(pb)});
  e.unconstrained = unit({std::exp(cr), 1.0, std::exp(cb)});
  // The three's disagreement says how unsure their consensus is; as far as the grey pixels or the light
  // that makes the most surfaces grey speak for the light instead, it no longer does.
  e.spreadDegrees *= 1 - std::max(e.greyPixelTrust, e.mostGreyHeard);
  const Candidates candidates = candidatesNear(img, e.consensus, lit);
  e.candidateShare = candidates.share, e.candidateCore = candidates.core, e.candidateBeyond = candidates.beyond;
  e.offLocusDegrees = offLocusDegreesOf(pr, pb);
  return e;
}

}  // namespace rova::enhance_analysis
