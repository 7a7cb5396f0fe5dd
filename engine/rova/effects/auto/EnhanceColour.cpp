// Stage 1 of the enhancement's analysis, the colour layer's decision: how much of the estimated light
// (EnhanceIlluminant.cpp) it takes out. Dead zones for the estimators' error and for a light's mood
// (warm, or cool along the daylight locus), widened where the estimators disagree; the checks that the
// estimate is a light at all; and the limits that keep neutral shadows neutral, a veil untinted and
// blue surfaces within natural surfaces' gamut.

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

// Illuminant: the consensus's angle from neutral on good photos (its own error there) is about this.
// A warm light (red over green over blue) is more often the mood of the scene (sunset, tungsten)
// than a fault, so its dead zone is wider.
constexpr double kCastDeadZone = 3.5, kWarmCastDeadZone = 8;  // degrees
// The correction as applied (its share times the cast, degrees): under this nothing is applied, from
// twice it all (the estimators' error on good photos averages 2.6 degrees).
constexpr double kAppliedDeadZone = 1;
// A cool light along the daylight locus (shade, an overcast, dusk) is partly the picture's mood, and
// its dead zone is wider than a cast's, but not as wide as the whole of daylight: a daylight-balanced
// picture taken in shade, or one with a wrong white balance, is about 12 degrees blue (10000 K), and
// is a fault to put right, keeping only some of its blue (below). Shade, an overcast and dusk are
// seldom bluer than about 8000 K (kShadeAlong, about 5 degrees), and the zone stays inside that. (It
// was 6 degrees while the green pale tail of a one-coloured scene could pass for an off-locus light
// and the wider zone was what kept such a good photo, a cyan water surface, from being corrected.)
constexpr double kDaylightDeadZone = 4.5;
// Estimators that disagree widen the dead zone (by this share of their largest difference); past
// the second figure (degrees) nothing is left to trust.
constexpr double kSpreadShare = 0.4, kSpreadSure = 15, kSpreadLost = 35;
// The warm light's zone is wide for the mood's sake, not for the estimators' error, and so is the
// ramp past it (to twice the zone). Where the three estimators agree (within kAgreeSure degrees of
// each other; not at all from kAgreeNone on) a warm estimate past the zone is measured, not guessed:
// the correction reaches the full inverse at kAgreedRamp times the zone.
constexpr double kAgreedRamp = 1.5;
// And where they agree on a light along the locus, the part of its zone kept for the mood (past the
// estimators' own error, kCastDeadZone) is this share as wide (below).
constexpr double kAgreedMood = 0.55;
// Every estimator alone seeing a cast past the mood's zone (the weakest from the zone on, in full from
// kUnanimousFull times it) is as good as agreement: see below.
constexpr double kUnanimousFull = 1.5;
// The second strongest estimator must see a cast beyond this share of the dead zone for the
// correction to be whole (one estimator alone wanders further than the three together).
constexpr double kSupportShare = 0.5;
// Past kPlausibleCast degrees from white (no light a photographer meets is that far) the correction
// fades, and from this on it is gone.
constexpr double kImplausibleCast = 36;
constexpr double kVeilColourLimit = 0.1;  // a veil this strong (display values) leaves the colour alone
// Thin is not enough either: the tail of one colour thins towards the estimate from one side, and its
// candidates lie on that side of it (their mean offset along the light's hue, as below). Candidates
// spread thinly but evenly round the estimate (a mean offset under kCentredSure either way; none of
// this from kCentredNone on) are the varied greys of a scene under the light, and their thinness is
// no evidence against it.
constexpr double kCentredSure = 0.3, kCentredNone = 0.35;
// And as they lean beyond it, over the same band in which they stop counting as evenly spread (from
// kCentredSure to kCentredNone), the denser at the light they must be, by up to kLeanCore: a colour's
// pale fringe can be as dense as an even spread round its own edge (a saturated colour in a blur, its
// candidates a third of the way beyond the estimate: its colour is taken for a light of the opposite
// hue), while greys round a light lean less, or gather far more densely. With the lean in full the core
// needed starts where half the good photos' greys gather (kLeanCore: their median core less kCoreNone,
// fitted in FittedConstants.h).
// Clipping makes the estimate unsure (an edge into a clipped area, a highlight clipped in one channel
// have the wrong colour), unless the unclipped candidates gather tightly around it: from kCoreTight
// on (candidates within kCoreDegrees half as many again as an even spread) they vouch for the light
// themselves, and from kCoreTightSure on the clipping no longer holds the correction back.
constexpr double kCoreTight = 0.35, kCoreTightSure = 0.5;
// A cast multiplies every pixel, so it tints the shadows as much as the rest. When the darkest part
// of the picture (the lowest kDarkShare of the pixels bright enough to show a hue) is mostly
// neutral (within kNeutralDegrees) while the estimators report a strong cast, the scene's own
// colour was taken for the light's (a faded photo of one colour, whose lifted black is grey): the
// correction shrinks until at least kNeutralKept of those neutral shadows stay neutral.
constexpr double kNeutralDegrees = 4, kNeutralFloor = 0.02, kDarkShare = 0.2, kNeutralShareMin = 0.3,
                 kNeutralKept = 0.6;
// How much of a cool daylight the correction keeps as the picture's mood, as a distance from neutral
// along kSkyRay: about 7000 K (10000 K lies at 0.3857). The daylight in an estimate is its part along
// the locus as far as it lies along the locus (its along part's share of the whole, squared, over
// kMostlyDaylight; in full from kDaylightSure); up to that much of it is kept and the rest lost; the
// mood may keep some blue, never add any. A cool-green cast
// on a neutral scene lies at about 0.4, and is taken out whole.
constexpr double kDaylightKept = 0.06, kMostlyDaylight = 0.5, kDaylightSure = 0.8;
// Shade, an overcast and dusk are seldom bluer than about 8000 K: a daylight in the estimate further
// along the sky ray than kShadeAlong (about 5 degrees from neutral), and surely one past kPastShade
// (about 9 degrees; 10000 K lies at 12), is a wrong white balance or a daylight-balanced picture taken
// in a blue light, not the mood of shade, and keeps no trace of its blue.
constexpr double kShadeAlong = 0.15, kPastShade = 0.3;
// In a dim scene a cool light along the daylight locus is the light of the scene (dusk, a storm's sky, the
// blue hour), as a lamp's warmth is: of it, as much as shade's own light reaches along kSkyRay (kShadeAlong,
// about 8000 K and 5 degrees: the bluest a scene's light gets by day) is kept as the scene's, whatever the
// estimators' agreement; the rest, and any part off the locus, is taken out as a cast would be.
constexpr double kDimDaylightKept = kShadeAlong;

// The veil (of a picture as received, black `lo` and white `hi` in display values, `v` read from them) that
// the tone layer would still find once the colour layer's gains, a share of `fullGains`, are applied: the
// veil that undoing would tint with the gains. The white end is read as the gains leave it where they lower
// it: a warm light raises a picture's top channel as much as it raises the rest of that channel, and a
// picture a stop dark under it has its top pulled in by the darkening but pushed out again by the light,
// so its white falls short by less than its black is lifted and it reads as a veil. A hazy scene a stop
// dark under a warm light reads as a veil, and its light, however sure, was left whole and the scene
// dark; with the light taken out its white falls short as far as its black is lifted, and the picture
// reads as the darkening it was. Where
// the gains raise the top (a grey veil under a light read on the picture without it), the veil stays as
// received: the gains would tint it all the same.
double veilUnderTheGains(const ImageDataRGBf& img, double lo, double hi, double v,
                         const std::array<float, 3>& fullGains, double share, const Table& encoded) {
  if (v <= 0 || share <= 0) return v;
  const auto gains = partialGains(fullGains, share);
  auto tops = auto_support::gatherAnalysisPixels<float>(
      img, [](const float*) { return true; },
      [&](const float* c) {
        float out[3];
        auto_support::applyColourGains(c, gains, out, true);
        return encoded(std::max({out[0], out[1], out[2]}));
      });
  return std::min(v, veilOf(lo, std::min(hi, quantile(std::move(tops), kHighQuantile))).v);
}

// The share of a colour correction (0..share) that keeps the picture's neutral pixels neutral:
// `share` itself unless the correction would take most of a large neutral area off neutral.
double neutralKeepingShare(const ImageDataRGBf& img, const std::array<float, 3>& fullGains, double share) {
  const double cosLimit = std::cos(kNeutralDegrees * M_PI / 180);
  auto sums = auto_support::gatherAnalysisPixels<float>(
      img, [](const float* c) { return c[0] + c[1] + c[2] >= 3 * kNeutralFloor; },
      [](const float* c) { return c[0] + c[1] + c[2]; });
  if (sums.empty()) return 1;
  auto cut = sums.begin() + std::ptrdiff_t(double(sums.size() - 1) * kDarkShare);
  std::nth_element(sums.begin(), cut, sums.end());
  const float darkLimit = *cut;
  auto neutralAfter = [&](double s) {
    const auto g = partialGains(fullGains, s);
    struct Counts {
      size_t counted = 0, neutral = 0;
    };
    size_t counted = 0, neutral = 0;
    const auto neutralCounts = auto_support::forAnalysisPixels<Counts>(img, [&](const float* c, Counts& n) {
      const float sum = c[0] + c[1] + c[2];
      if (sum < 3 * kNeutralFloor || sum > darkLimit) return;
      ++n.counted;
      const double r = c[0] * g[0], gg = c[1] * g[1], b = c[2] * g[2];
      const double dot = (r + gg + b) / std::sqrt(3 * (r * r + gg * gg + b * b) + 1e-30);
      if (dot >= cosLimit) ++n.neutral;
    });
    for (const Counts& part : neutralCounts) counted += part.counted, neutral += part.neutral;
    return counted ? double(neutral) / double(counted) : 0.0;
  };
  const double before = neutralAfter(0);
  if (before < kNeutralShareMin) return 1;
  // Halve the correction until enough of the neutral area stays neutral (or nothing is left).
  double kept = 1;
  for (int i = 0; i < 6 && neutralAfter(share * kept) < kNeutralKept * before; ++i) kept *= 0.5;
  return kept < 1.0 / 32 ? 0 : kept;
}

// Natural surfaces, with the light taken out, reach only so far from grey. Reds, oranges and yellows
// (flowers, paint, fruit) come near the purest colours a camera records; blues far less often: the deepest
// blue of a good photo's sea, sky or paint has its most saturated tenth (kGamutQuantile) within
// kBlueReach (rgb chromaticity, measured in the plane of equal sums: 1 for a primary): the largest reach
// of a picture whose light is taken out without a need for this check (good photos and the same under
// casts), one reading's resolution past it (fitted, FittedConstants.h). A warm light takes
// blue away from every surface, so a picture whose blues, with its estimated light taken out, would reach
// past that (a hue holding at least kGamutHueShare of the picture) was not lit by that light: its own
// colours (a yellow and blue grade, a dusk) were read as the light, and the correction stops short of
// taking them past the gamut (not at all where they are there already).
constexpr double kGamutQuantile = 0.9, kGamutHueShare = 0.05;
constexpr double kSin60 = 0.8660254037844386, kTan30 = 0.5773502691896258, kTan60 = 1.7320508075688772;
constexpr float kGamutDark = 0.01f;  // of the picture's top (the kGamutTop quantile of the brightest channel)
constexpr double kGamutTop = 0.99;
constexpr int kGamutSteps = 8;
struct GamutKept {
  double kept = 1, after = 0;  // the share kept; the blues' reach with the correction in full
};
// The estimators' own readings (`readings`, each a full correction) are the doubt on the light: their consensus
// is a compromise between them, and a grade's warmth is what the warmest of them reads most strongly. A
// natural scene's blues stay inside the gamut under each reading of a real light, as they do under the
// consensus; so the correction is kept as far as the blues stay inside under the reading that takes them
// furthest too, applied in the same share (a yellow and blue grade under a warm cast: the consensus can
// leave its water just inside while the warmest reading takes it past).
GamutKept gamutKeepingShare(const ImageDataRGBf& img, const std::array<float, 3>& fullGains, double share,
                            const std::vector<std::array<float, 3>>& readings) {
  // Only a correction that adds blue can take the blues out of the gamut.
  if (share <= 0 || fullGains[2] <= std::max(fullGains[0], fullGains[1])) return {};
  auto px = auto_support::gatherAnalysisPixels<std::array<float, 3>>(
      img,
      [](const float* c) {
        return tone::luminance(c) > 0 && std::max({c[0], c[1], c[2]}) < kClipped;
      },
      [](const float* c) {
        return std::array<float, 3>{c[0], c[1], c[2]};
      });
  if (px.size() < 100) return {};
  // Too dark to read a colour from: under a share of the picture's own top, so that a picture darkened
  // is judged by the same surfaces (its deep blue water fell under a fixed level a stop and a half
  // darker, and its grade was taken out after all).
  {
    std::vector<float> tops(px.size());
    for (size_t i = 0; i < px.size(); ++i) tops[i] = std::max({px[i][0], px[i][1], px[i][2]});
    const float dark = kGamutDark * std::min(1.f, float(quantile(std::move(tops), kGamutTop)));
    px.erase(std::remove_if(px.begin(), px.end(),
                            [dark](const std::array<float, 3>& c) { return tone::luminance(c.data()) < dark; }),
             px.end());
  }
  if (px.size() < 100) return {};
  // How far the blue hues (90 to 120 and 120 to 150 degrees from red, in the plane of equal sums, told
  // apart by the slopes of their borders) reach from grey under a part s of the correction.
  std::vector<float> hue[2];
  auto reachOf = [&](const std::array<float, 3>& full, double s) {
    const auto g = partialGains(full, s);
    for (auto& h : hue) h.clear();
    for (const auto& c : px) {
      const double r = c[0] * g[0], gg = c[1] * g[1], b = c[2] * g[2], t = r + gg + b;
      if (t <= 0) continue;
      const double x = (r - 0.5 * (gg + b)) / t, y = kSin60 * (b - gg) / t;
      if (y <= 0 || x > 0 || y < -kTan30 * x) continue;
      hue[y >= -kTan60 * x ? 0 : 1].push_back(float(std::hypot(x, y)));
    }
    double widest = 0;
    for (auto& h : hue)
      if (double(h.size()) >= kGamutHueShare * double(px.size()))
        widest = std::max(widest, quantile(h, kGamutQuantile));
    return widest;
  };
  // Of the readings that add blue, the one that takes the blues furthest in full.
  const std::array<float, 3>* furthest = nullptr;
  double furthestReach = 0;
  for (const auto& r : readings)
    if (r[2] > std::max(r[0], r[1]))
      if (const double w = reachOf(r, 1); w > furthestReach) furthestReach = w, furthest = &r;
  auto blueReach = [&](double s) {
    const double w = reachOf(fullGains, s);
    return furthest ? std::max(w, reachOf(*furthest, s)) : w;
  };
  GamutKept k{1, blueReach(share)};
  if (k.after <= kBlueReach) return k;
  // The reach need not grow steadily with the correction (blues turn into the hues and out of them), so
  // the correction goes up in steps only as far as every step keeps them within the gamut.
  k.kept = 0;
  for (int i = 0; i < kGamutSteps && blueReach(share * (i + 1) / kGamutSteps) <= kBlueReach; ++i)
    k.kept = double(i + 1) / kGamutSteps;
  return k;
}

// How far a cast is supported: the second strongest witness's cast beyond `deadZone` (degrees), as a
// share of it. The witnesses are the three averaging estimators (`seen`, weakest first) and, as far as it is
// heard, the light that makes the most surfaces grey (`vote`): it is heard only where one of the three reads
// it too, and it is read from other evidence than theirs (the area of the surfaces it makes grey, not their
// colours' mean), so with that estimator it is a second witness. A warm surface filling much of a picture under a
// blue light takes the blue out of grey edge and shades of grey, while the bright pixels and a window's
// grey cluster read it: without the cluster as a witness the light is left whole, as if one estimator
// alone had seen it.
double castSupport(const double (&seen)[3], double vote, double heard, double deadZone) {
  auto beyond = [deadZone](double second) { return second > 0 ? beyondDeadZone(second, deadZone) / second : 0.0; };
  double four[4] = {seen[0], seen[1], seen[2], vote};
  std::sort(four, four + 4);
  const double three = beyond(seen[1]);
  return three + heard * (beyond(four[2]) - three);
}
}  // namespace

ColourDecision decideColour(Analysis& a, const Received& received, const Table& encoded) {
  const ImageDataRGBf& img = *received.picture;
  const ImageDataRGBf& lit = received.lit();
  const Illuminant& e = a.illuminant.consensus;
  a.castDegrees = angularErrorDegrees(e, {1, 1, 1});
  a.fullGains = neutralisingGains(e);
  // A warm light (red over blue) is often the mood of a sunset or a lamp, and a cool one along the
  // daylight locus the mood of shade, an overcast sky or dusk: both have the wider dead zone. A cool
  // cast off the locus (green, cyan) is a fault, and has the narrow one.
  const bool warm = e[0] > e[2];
  // The estimate's part along the nearer end of the locus (the warm ray or the sky ray) and how much
  // of it lies along it (1: on the ray).
  const double lr = std::log(e[0] / e[1]), lb = std::log(e[2] / e[1]);
  const double* ray = warm ? kWarmRay : kSkyRay;
  const double along = std::max(0.0, lr * ray[0] + lb * ray[1]), off = lr * ray[1] - lb * ray[0];
  const double onRay = along * along / (along * along + off * off + 1e-12);
  const double alongRay = auto_support::smoothstep(kMostlyDaylight, kDaylightSure, onRay);
  double moodDeadZone = kWarmCastDeadZone, daylight = 0, daylightShare = 0;
  if (!warm) {
    moodDeadZone = kCastDeadZone + (kDaylightDeadZone - kCastDeadZone) * onRay * onRay;
    daylight = along, daylightShare = alongRay;
  }
  {
    // The mood's zones are wide for the mood's sake, not for the estimators' error: where the three
    // agree on a light along the locus it is measured, not guessed, and the mood's part of the zone
    // narrows to kAgreedMood of it. An agreed mood is still kept up to that (a lamp's warmth of 6
    // degrees, shade's blue of 4.0); an agreed warm cast past it is a cast, and with it the white end it
    // holds under white.
    const double agreed = 1 - auto_support::smoothstep(kAgreeSure, kAgreeNone, a.illuminant.spreadDegrees);
    moodDeadZone = kCastDeadZone + (moodDeadZone - kCastDeadZone) * (1 - (1 - kAgreedMood) * agreed * alongRay);
  }
  // How far each estimator alone sees a cast, weakest first.
  double seen[3] = {angularErrorDegrees(a.illuminant.greyEdge, {1, 1, 1}),
                    angularErrorDegrees(a.illuminant.shadesOfGrey, {1, 1, 1}),
                    angularErrorDegrees(a.illuminant.brightPixels, {1, 1, 1})};
  std::sort(seen, seen + 3);
  // Estimators that disagree leave it open whether there is a cast at all, but only while one of
  // them still sees the light within the mood's zone: when even the weakest sees a cast past it, they
  // differ on its hue, not on its being there, and neither the zone's widening nor the slower ramp
  // applies.
  const double unanimous = auto_support::smoothstep(moodDeadZone, kUnanimousFull * moodDeadZone, seen[0]);
  // Where one of them sees no cast at all (within the estimators' own error), the cast is in doubt as a
  // whole, and a warm light's mood stands on top of that doubt, not inside it: a warmth one estimator
  // does not see is no more a fault than one all three see within the mood. (Inside it, a disagreement
  // could never reach past a warm light's zone: a scene of warm surfaces under a blue sky reads warm in
  // the estimators that weigh edges and bright pixels, and neutral in the norm over all surfaces, which
  // the sky balances.) A cool light's mood answers the doubt already: the trace of shade's blue it keeps
  // as far as they disagree.
  const double unseen = 1 - auto_support::smoothstep(kCastDeadZone, kUnanimousFull * kCastDeadZone, seen[0]);
  const double doubt = kSpreadShare * a.illuminant.spreadDegrees * (1 - unanimous);
  const double deadZone = std::max(moodDeadZone, doubt + (warm ? unseen * (moodDeadZone - kCastDeadZone) : 0.0));
  // A cast is removed whole once it is clearly beyond the estimators' error. The mood's zones are
  // wide for the mood's sake, not for the estimators' error: where the estimators agree (or the grey
  // pixels speak for the light) a light past the zone is measured, not guessed, warm or cool alike.
  const double agreement =
      std::max(unanimous, 1 - auto_support::smoothstep(kAgreeSure, kAgreeNone, a.illuminant.spreadDegrees));
  if (daylight > 0) {
    // The daylight in a cool estimate is its part along the locus, as far as the estimate lies along
    // the locus; of that, up to kDaylightKept is kept as the mood of shade, as far as the estimators
    // leave the light in doubt. The trace caps what is kept, not the daylight itself: an estimate far
    // off the locus has a small share along it, and capping the daylight before that share would keep
    // only a sliver of the trace and take out more blue than the light put in (white turning yellow).
    // A cast mostly off the locus is removed almost whole, and so
    // is a blue light the estimators agree on past the zone: kept whatever the evidence, the trace left
    // a pale wall or a white house blue-grey that a warm light of the same strength would not have left
    // warm. Nor is a daylight bluer than shade gets kept in doubt: the doubt is whether the light is
    // that blue, not whether that blue is a mood (a warm scene under a 10000 K light reads short of it,
    // the scene's warmth taking off the rest, and a trace kept on top would leave it bluer still).
    const double keep = std::max(std::min(daylightShare * daylight, kDaylightKept) * (1 - agreement * daylightShare) *
                                     (1 - auto_support::smoothstep(kShadeAlong, kPastShade, daylightShare * daylight)),
                                 a.dimScene * std::min(daylightShare * daylight, kDimDaylightKept));
    if (keep > 0) {
      const Illuminant kept{e[0] / std::exp(keep * kSkyRay[0]), e[1], e[2] / std::exp(keep * kSkyRay[1])};
      a.fullGains = neutralisingGains(kept);
    }
  }
  // The quicker ramp is for the mood's wider zones: a cool cast off the daylight locus (green, cyan)
  // has the narrow zone of the estimators' own error, and keeps the ordinary ramp.
  const double moodAgreement = warm ? agreement : agreement * daylightShare;
  const double applied = beyondDeadZone(a.castDegrees, deadZone, deadZone * (2 - (2 - kAgreedRamp) * moodAgreement));
  // Whether the estimate is a light at all (not the colour of a scene with nothing neutral in it),
  // then how sure it is (the estimators agree, little is clipped).
  const double lean = kLeanCore * auto_support::smoothstep(kCentredSure, kCentredNone, a.illuminant.candidateBeyond);
  a.lightPlausibility =
      (1 - auto_support::smoothstep(kPlausibleCast, kImplausibleCast,
                                    angularErrorDegrees(a.illuminant.unconstrained, {1, 1, 1}))) *
      auto_support::smoothstep(kCandidateNone, kCandidateSure, a.illuminant.candidateShare) *
      std::max(auto_support::smoothstep(kCoreNone + lean, kCoreSure + lean, a.illuminant.candidateCore),
               1 - auto_support::smoothstep(kCentredSure, kCentredNone, std::fabs(a.illuminant.candidateBeyond))) *
      (1 -
       std::max(fringeDoubt(a.illuminant.offLocusDegrees, a.illuminant.candidateBeyond), a.illuminant.fringeAsRead));
  a.colourSureness = (1 - auto_support::smoothstep(kSpreadSure, kSpreadLost, a.illuminant.spreadDegrees)) *
                     (1 - auto_support::smoothstep(0.1, 0.4, a.illuminant.clippedShare) *
                              (1 - auto_support::smoothstep(kCoreTight, kCoreTightSure, a.illuminant.candidateCore))) *
                     a.lightPlausibility;
  double share = (a.castDegrees > 0 ? applied / a.castDegrees : 0) * a.colourSureness;
  {
    // A cast that one estimator alone sees is thin evidence (grey edge led by the warm rims of a
    // backlit scene, whose bright pixels and overall colour are neutral): the correction goes only as
    // far as the second strongest witness sees a cast beyond half the dead zone.
    const double support = castSupport(seen, angularErrorDegrees(a.illuminant.mostGrey, {1, 1, 1}),
                                       a.illuminant.mostGreyHeard, kSupportShare * moodDeadZone);
    share = std::min(share, support * a.colourSureness);
  }
  // How far the estimate is taken for a light at all, whatever the clipping (which makes the colour
  // layer timid, not the light less real) and the dead zone (a mood light is still a light).
  const double lightTrust =
      (1 - auto_support::smoothstep(kSpreadSure, kSpreadLost, a.illuminant.spreadDegrees)) * a.lightPlausibility;
  // The colour layer's gains act before the tone layer undoes the veil: they tint the veil's grey,
  // and undoing it magnifies that tint 1 / (1 - 2 v) times. A
  // veil is a mix with grey and says nothing of a cast: a veiled picture's colour is left to it.
  share *= 1 - auto_support::smoothstep(
                   0, kVeilColourLimit,
                   veilUnderTheGains(img, received.black, received.white, received.veil, a.fullGains, share, encoded));
  if (share > 0) share *= neutralKeepingShare(lit, a.fullGains, share);
  {
    std::vector<std::array<float, 3>> readings;
    for (const Illuminant* v : {&a.illuminant.greyEdge, &a.illuminant.shadesOfGrey, &a.illuminant.brightPixels})
      readings.push_back(neutralisingGains(*v));
    const GamutKept g = gamutKeepingShare(lit, a.fullGains, share, readings);
    a.gamutReached = g.after, a.gamutKept = g.kept;
    share *= g.kept;
  }
  // What is applied is a need too: a correction that the doubts above have cut to a sliver of a
  // degree is inside any estimate's error and out of sight, and it is the tail of those doubts, not
  // evidence (a scene's own colour read as a light and doubted to a few hundredths of it still moves
  // every grey by a fraction of a degree). It has its own dead zone.
  if (a.castDegrees > 0) share = beyondDeadZone(share * a.castDegrees, kAppliedDeadZone) / a.castDegrees;
  a.colourStrength = share;
  const auto gains = partialGains(a.fullGains, share);
  {
    // What a grey looks like after the colour layer: the light times the gains, as far as the
    // estimate is a light at all.
    double m[3];
    for (int k = 0; k < 3; ++k) m[k] = std::pow(e[k] / e[1] * gains[k] / gains[1], lightTrust);
    const double l = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
    a.moodLight = {float(m[0] / l), float(m[1] / l), float(m[2] / l)};
  }
  return {gains, lightTrust};
}

}  // namespace rova::enhance_analysis
