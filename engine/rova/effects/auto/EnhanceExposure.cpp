// Stage 3 of the enhancement's analysis, exposure, measured after the levels: a picture that clips, with
// mid-tones over the aim or a pile-up at white (or texture or pale tints cut flat by the clip, or a
// colour pushed past white as a whole), is darkened with a highlight shoulder; one still dark after the
// levels, with its top left short of white, gets a small mid-tone lift.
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

// Exposure: a share of clipped pixels over kClipDeadZone (the 80th percentile of the good photos' clipped
// share, FittedConstants.h) with mid-tones over the aim triggers darkening. The mid-tones' dead zone is
// about their median's scatter over good photos (scripts/fit-enhance.py prints it: 0.4 EV over kMidAim
// lies between their median and their 80th percentile).
constexpr double kOverDeadZoneEV = 0.4;
// A few per cent clipped is ordinary (a lamp, the sun, a specular glint on a bright high-key
// picture); the darkening is sure only from this share on.
constexpr double kClipSure = 0.04;
// The darkening is at most a stop: no measure here resolves more. The pile-up's model (as much in each
// stop near the top) tells a stop lost, and past that only that the stop under white emptied: its reading
// saturates (over pictures a stop too bright it ranges over three orders of magnitude: scripts/fit-enhance.py
// prints it). The mid-tones over the aim carry the scene's key as much as its exposure: over good photos
// the median lies from about two stops under the aim to two over it, so a darkening past a stop read from
// them takes a bright scene's key away as often as an exposure's error. A picture pushed further comes back
// bright with its detail, a high-key one is not taken a stop dark.
constexpr double kMaxDarkenEV = 1.0;
// Clipped pixels against those in the stop under white. Near its top a photograph's histogram holds
// about as much in each stop, so a stop lost piles up about 1: that is the dead zone. Good photos pile up
// well inside it (scripts/fit-enhance.py prints their readings).
constexpr double kPileUpDeadZone = 1.0;
// Lamps, a blown sky, a white background leave smooth areas at white, clean over several pixels, in a
// good exposure as much as in one pushed past its range. Where the clipped pixels near white (as for
// kCutTextureNone below) are mostly such, the pile-up's dead zone is kSmoothPileUpDeadZone: from the good
// photos' 80th percentile of that smooth share (kSmoothClippedNone), in full from their largest
// (kSmoothClippedSure; both fitted, FittedConstants.h). A blown disc's pile-up is its clipped core
// against its rim in the stop under white, about the core's radius over twice the rim's width: any
// value, so a good exposure's blown discs can pile up past the stop-lost model's 1 by their geometry
// alone, and their dead zone is wider. How much wider no reading says (a disc's pile-up is its shape,
// not a fit's): a quarter of the model's value is a margin, not a measure; the test
// AVeilsSliverAndSmoothBlownLampsLeaveAGoodPhotoAsItWas holds the behaviour. Without the widening a good
// exposure's blown lights are darkened: the held half's good photos go from 0.41 to 0.49 CIEDE2000.
constexpr double kSmoothPileUpDeadZone = 1.25;
// The share of the clipped pixels that must be white in every channel for the pile-up to count at
// all, and from which it counts in full.
constexpr double kWhiteClippedNone = 0.01, kWhiteClippedSure = 0.05;
// A clipped pixel whose lowest unclipped channel lies in this range (as the colour layer leaves it
// and with the light taken out) is a pale tint cut by the clip: a saturated colour's lowest channel
// lies under it, a white's over it.
constexpr float kPaleCutLow = 0.3f, kPaleCutHigh = 0.8f;
// The share of the clipped pixels that are pale tints cut, from which they count and from which
// in full; and the pile-up's dead zone where they do.
constexpr double kPaleCutNone = 0.2, kPaleCutSure = 0.3, kPaleCutPileUpDeadZone = 0.4;
// A pile-up over this (and in full twice it) has next to nothing in the stop under white.
constexpr double kRampPileUp = 3;
// Weak evidence says no more than a stop was lost; a picture pushed further is bright all through,
// which the mid-tones say.
constexpr double kPaleCutMaxEV = 1.0;
// A colour pushed past white as a whole. A camera meters a scene's luminance, and a saturated colour has
// little of it for the value of its brightest channel: a flower filling the frame a stop too bright can
// keep its mid-tones near the aim with its red clipped over a third of it and none of it white, so
// neither the mid-tones nor a pile-up of white say what was lost. What does is the brightest channel
// itself: a scene exposed within its range keeps a good part of the picture a stop or more under white
// in every channel, while one pushed past it has three quarters of it within a stop of white. Read at
// the lower quartile of each pixel's brightest channel, as received: from kColourThroughNone, a stop
// under white (0.5, as kColourTopAim), in full from kColourThroughSure, the median reading of the
// pictures a stop too bright past it (fitted, FittedConstants.h). With the picture clipped from
// kColourClipNone (in full from kColourClipSure), the median's brightest channel says how far the picture
// lies over kColourTopAim, at most kPaleCutMaxEV; and only as far as the estimate is not taken for a
// light (a light the colour layer takes out is judged by the rules above).
constexpr double kColourThroughNone = 0.5;
constexpr double kColourClipNone = 0.15, kColourClipSure = 0.25;
constexpr double kColourTopAim = 0.5;
// Clipping with no white in it is a colour's (a coloured light or glow, a cast on a pale surface) only
// up to a share of the picture: past the largest clipped share of a picture whose exposure was left
// alone (good photos and the same under casts: kColourMassNone) it is the scene's own surfaces pushed
// past white, and where the mid-tones lie over the aim it says so as white would; in full from the
// median clipped share of the pictures a stop too bright past that (kColourMassSure; both fitted,
// FittedConstants.h).
// Texture cut flat: of the clipped pixels near white in every channel, a share in smooth areas under
// kCutTextureNone begins to say the clip cut through surfaces, under kCutTextureSure says it in full.
// A picture whose exposure was left alone and that clips over a glint's share keeps some of its clipped
// area smooth (a light, a sky), while texture cut flat leaves next to none smooth. The ramp's figures are
// a judgement, not a fit: the least reading of a picture left alone (scripts/fit-enhance.py prints it)
// lies inside the ramp, and a dead zone at it lets a surface cut flat through
// (TextureCutFlatByTheClipIsOverExposureAndLampsAreNot holds both sides). The other gates hold the
// pictures in the ramp back: there the mid-tones and the pile-up count past these narrower dead zones
// only once the clipped pixels are more than the few per cent a good photo's glints and folds clip
// (kTextureClipNone, in full from kTextureClipSure), with at least kTextureCountMin samples near white to
// judge by, and with mid-tones not under the aim (kTextureDarkMidEV).
constexpr double kCutTextureSure = 0.05, kCutTextureNone = 0.12;
constexpr double kTextureDeadZoneEV = 0.2, kTexturePileUpDeadZone = 0.2;
constexpr double kTextureClipNone = 0.02, kTextureClipSure = 0.05;
constexpr size_t kTextureCountMin = 50;
// A picture pushed past white is bright through its mid-tones too: texture cut flat in one whose
// mid-tones lie under the aim by as much as a good photo's lower fifth does (kTextureDarkMidEV, the 20th
// percentile of the good photos' medians in EV from the aim, fitted in FittedConstants.h) is a lit surface
// in a dark scene, not a lost stop; its pile-up counts in full from the aim on.
// Mid-tones this far over the aim (EV) and more: the picture is bright all through, and a clipped
// channel that a light's colour could explain is counted as over-exposure after all.
constexpr double kLightClipMidEV = 0.75, kLightClipMidSureEV = 1.25;
// A near-white pixel whose one channel a warm light clipped shows how near white it is in its other
// channels once the light is taken out: it counts as clipped when they lie within the estimate's own
// error of the clip level, as it would have unlit. Where the estimators agree (within kAgreeSure, 3
// degrees), the consensus lies within half that, 1.5 degrees, of each: an angle between two RGB
// directions of 1.5 degrees moves one channel against the other two by about 5 % (theta ~ 0.47 e for a
// channel off by a factor 1 + e), so kClipLightMargin is 0.95 of the clip level. (The clipped channel
// alone would not do: the light's gain takes it well under white, and a low-key picture's highlights
// under a warm cast would stop counting, earning it the mid-tone lift meant for a dark picture with
// headroom.) Where the estimators agree on the light, all its unclipped channels must lie
// there: a pale tint whose red a warm light clipped (a bluish sky, a pale wall) has one channel
// near white and another well under it, more so where the estimate takes the light a little too far.
// Where the estimators disagree, the light is in doubt and one channel near white says as much as
// another.
constexpr float kClipLightMargin = 0.95f;
constexpr double kDarkMidDeadZoneEV = 2.5;  // a dark median inside this is the picture's key
// A dark picture whose top, after the levels, comes within half a stop of white (display values:
// 1 - sRGB(2^-1/2) = 0.14) has used its range, as one that clips has: its darkness is its key, and it
// gets no mid-tone lift. A darkened picture's top is brought back by the levels, and with it the picture
// as it was: a lift on top of that would take a low-key picture past the photograph. So the lift is whole
// only where the levels leave the top short by a stop (1 - sRGB(1/2) = 0.26) and more.
constexpr double kTopShortNone = 0.14, kTopShortSure = 0.26;
// Under this pile-up (and none of it from kPileUpDeadZone on) the clipped mass of a smooth area has
// as much under it as a soft border into white holds.
constexpr double kSoftBorderPileUp = 0.8;
// The share of the picture a smooth clipped area covers from which it is a background (and in full).
constexpr double kBackgroundNone = 0.08, kBackgroundSure = 0.15;
constexpr double kMaxMidLiftEV = 1.0;

// How many stops a colour was pushed past white as a whole (kColourThroughNone above), from the
// brightest channel of each pixel as received and the share of the pixels clipped.
double colourPastWhiteEV(std::vector<float> tops, double lowerQuartile, double clippedShare) {
  const double clipped = auto_support::smoothstep(kColourClipNone, kColourClipSure, clippedShare);
  if (!(clipped > 0)) return 0;
  const double through = clipped * auto_support::smoothstep(kColourThroughNone, kColourThroughSure, lowerQuartile);
  if (!(through > 0)) return 0;
  return through * std::clamp(std::log2(quantile(std::move(tops), 0.5) / kColourTopAim), 0.0, kPaleCutMaxEV);
}

// The samples at the top of the picture after the levels: those clipped (as received, and still near
// white with the light taken out), in the stop under white, and of the clipped ones those white, pale
// tints cut by the clip, near white in every channel (and of those the ones in smooth areas).
struct Tops {
  size_t clipped = 0, topStop = 0, white = 0, whiteUnderLight = 0, lightClipped = 0, paleCut = 0, smoothPaleCut = 0,
         nearWhite = 0, smoothNearWhite = 0;
};
// `lum`: each sample's luminance after the levels.
Tops countTops(const Analysis& a, const std::vector<Sample>& samples, const std::vector<std::array<float, 3>>& px,
               const Table& levelled, std::vector<float>& lum) {
  lum = auto_support::freshVector<float>(px.size());
  // Whether a channel clipped because of the light's colour or the exposure: the estimate is taken
  // as a light as far as any plausible light could be that coloured (whether or not the colour layer
  // trusts it enough to correct it): a clipped channel that a plausible light explains is no
  // evidence of over-exposure.
  const auto neutralGains =
      partialGains(a.fullGains, a.castDegrees > kPlausibleCast ? kPlausibleCast / a.castDegrees : 1.0);
  // How a pixel whose channel the light clipped shows itself near white (kClipLightMargin): where the
  // estimators agree, the light is measured and a white is white in all its unclipped channels; where
  // they disagree, one channel near white says as much as another.
  const float nearWhiteAsked = float(auto_support::smoothstep(kAgreeSure, kAgreeNone, a.illuminant.spreadDegrees));
  const auto parts = auto_support::inPieces<Tops>(px.size(), [&](size_t i0, size_t i1, Tops& n) {
    for (size_t i = i0; i < i1; ++i) {
      const auto& c = px[i];
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = levelled(c[k]);
      lum[i] = tone::luminance(d);
      // Clipped as received and still near white after the colour layer's gains: a cast that
      // clipped one channel (red under a warm light) is no over-exposure, the gains take that
      // channel well back under white. (The levels never clip.)
      const float top = std::max({c[0], c[1], c[2]});
      // A channel that was clipped as received and would still be near white under a neutral light
      // (the estimated light's gains as far as the estimate is sure, whatever share of them the
      // colour layer applies): a cast that clipped one channel (red under a warm light) is no
      // over-exposure, and the pixel's other channels were never clipped.
      bool stillClipped = false;
      // The lowest unclipped channel as the colour layer leaves it, and with the light taken out (a
      // clipped channel could have been anything above white); with the light taken out the highest
      // too (-1: every channel clipped).
      float lowest = 1, lowestUnclipped = 2, highestUnclipped = -1;
      // White under the light: with the light taken out, every channel at white, a clipped one still at
      // the clip (as below) and an unclipped one past it: a white pushed past the clip lies over white in
      // every channel once the light is out, while a near-white tint a cast pushed past white in one
      // channel (a white sky under a warm cast) lies under it in the others.
      bool whiteUnderLight = true;
      for (int k = 0; k < 3; ++k) {
        const float received = samples[i].received[k];
        const float lightOut = received * neutralGains[k];
        if (c[k] < kClipped) lowest = std::min(lowest, c[k]);
        if (received < kClipped)
          lowestUnclipped = std::min(lowestUnclipped, lightOut),
          highestUnclipped = std::max(highestUnclipped, lightOut);
        stillClipped |= received >= kClipped && lightOut >= kClipped * 0.9f;
        whiteUnderLight &= lightOut >= (received >= kClipped ? kClipped * 0.9f : 1.f);
      }
      const float lowestLightOut = std::min(1.f, lowestUnclipped);
      stillClipped |=
          highestUnclipped >= 0 &&
          lowestUnclipped + nearWhiteAsked * (highestUnclipped - lowestUnclipped) >= kClipped * kClipLightMargin;
      if (samples[i].receivedClipped && stillClipped) {
        ++n.clipped;
        n.white += samples[i].receivedWhite;
        n.whiteUnderLight += !samples[i].receivedWhite && whiteUnderLight;
        // Clipped as the tone layer sees it, with a channel far under white whether or not the light
        // is taken out: a cast that clipped a near-white (a pale grey surface under a warm light) is no
        // pale tint, its other channels lie at white once the light is out.
        const bool cut = top >= kClipped && std::min(lowest, lowestLightOut) >= kPaleCutLow &&
                         std::max(lowest, lowestLightOut) < kPaleCutHigh;
        n.paleCut += cut;
        n.smoothPaleCut += cut && samples[i].smooth;
        const auto& r = samples[i].received;
        if (std::min({r[0], r[1], r[2]}) >= kClipped / 2) ++n.nearWhite, n.smoothNearWhite += samples[i].uncut;
      } else if (top >= kClipped / 2) {
        ++n.topStop;
        n.lightClipped += samples[i].receivedClipped;  // clipped, but a light's colour could explain it
      }
    }
  });
  Tops all;
  for (const Tops& part : parts)
    all.clipped += part.clipped, all.topStop += part.topStop, all.white += part.white,
        all.whiteUnderLight += part.whiteUnderLight, all.lightClipped += part.lightClipped, all.paleCut += part.paleCut,
        all.smoothPaleCut += part.smoothPaleCut, all.nearWhite += part.nearWhite,
        all.smoothNearWhite += part.smoothNearWhite;
  return all;
}

// A colour pushed past white as a whole, read on the picture as received whatever the light (see
// kColourThroughNone).
double receivedColourEV(Analysis& a, const std::vector<Sample>& samples) {
  auto tops = auto_support::freshVector<float>(samples.size());
  size_t receivedClipped = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& c = samples[i].received;
    tops[i] = std::max({c[0], c[1], c[2]});
    receivedClipped += samples[i].receivedClipped;
  }
  a.brightestLowerQuartile = quantileOf(tops, 0.25);
  const double receivedShare = samples.empty() ? 0 : double(receivedClipped) / double(samples.size());
  return receivedShare > kColourClipNone && !a.overWhite
             ? colourPastWhiteEV(std::move(tops), a.brightestLowerQuartile, receivedShare)
             : 0.0;
}
}  // namespace

void decideExposure(Analysis& a, const std::vector<Sample>& samples, const std::vector<std::array<float, 3>>& px,
                    double lightTrust, double hi) {
  ToneCurve& t = a.tone;
  const auto levelled = std::make_unique<Table>([&](double x) { return t.apply(x); });
  std::vector<float> lum;
  const Tops tops = countTops(a, samples, px, *levelled, lum);
  size_t clipped = tops.clipped, topStop = tops.topStop;
  const size_t white = tops.white, whiteUnderLight = tops.whiteUnderLight, lightClipped = tops.lightClipped,
               paleCut = tops.paleCut, smoothPaleCut = tops.smoothPaleCut, nearWhite = tops.nearWhite,
               smoothNearWhite = tops.smoothNearWhite;
  const double median = quantileOf(lum, 0.5);
  const double overMid = median > 0 ? std::log2(median / kMidAim) : 0;
  const double brightThrough = auto_support::smoothstep(kLightClipMidEV, kLightClipMidSureEV, overMid);
  {
    // A clipped channel that a light's colour could explain is no over-exposure as far as the
    // estimate is taken for a light. Where it is not (the scene's own colour: nothing near grey, or
    // too coloured for a light), a picture whose mid-tones are bright all through clipped its own
    // colour's channel, as a picture a stop too bright does first (a flower, a leaf
    // filling the frame).
    const double left = (1 - lightTrust) * brightThrough;
    const auto counted = size_t(std::lround(double(lightClipped) * left));
    clipped += counted, topStop -= counted;
  }
  const double clippedShare = double(clipped) / double(px.size());
  // A pile-up at white: the clipped pixels against those in the stop under white. Near its top a
  // photo's histogram holds about as much in each stop, so a clipped mass as large as the stop
  // under it means about a stop was lost (good photos, a lamp or the sun blown, stay under 0.2).
  const double pileUp = double(clipped) / double(std::max<size_t>(topStop, 1));
  // The mid-tones over the aim, read on the picture without a blown smooth background (behind a small
  // subject it can lift the median a stop; the subject is what the exposure was for). Only a
  // background: a window or a white cup blown in a picture a stop too bright are a few per cent of it,
  // and its mid-tones say how bright the rest is. And only under a soft border, as below: a picture
  // pushed past white piles up more at white than a background's roll-off into it holds.
  double subjectMedian = median;
  {
    std::vector<float> subject;
    auto_support::reserveFresh(subject, lum.size());
    for (size_t i = 0; i < lum.size(); ++i)
      if (!(samples[i].smooth && samples[i].receivedClipped)) subject.push_back(lum[i]);
    const double background = double(lum.size() - subject.size()) / double(lum.size());
    const double w = auto_support::smoothstep(kBackgroundNone, kBackgroundSure, background) *
                     (1 - auto_support::smoothstep(kSoftBorderPileUp, kPileUpDeadZone, pileUp));
    if (!subject.empty() && median > 0 && w > 0)
      subjectMedian = median * std::pow(std::min(1.0, quantile(std::move(subject), 0.5) / median), w);
  }
  const double overEV = subjectMedian > 0 ? beyondDeadZone(std::log2(subjectMedian / kMidAim), kOverDeadZoneEV) : 0;
  a.medianLuminance = median, a.clippedShare = clippedShare, a.pileUp = pileUp;
  // A white blown under a warm lamp keeps the lamp's colour at the clip: its weakest channel lies under
  // white by the light's own ratio, and as received it is no white. With the light taken out it is, as far
  // as the estimate is taken for a light (a mood the colour layer keeps is still a light).
  a.colourClipped =
      clipped ? 1 - std::min(1.0, (double(white) + lightTrust * double(whiteUnderLight)) / double(clipped)) : 0;
  // A pale tint cut in a smooth area is also what a blown sky's or background's soft roll-off into
  // white looks like, whose stop under white holds at least as much as was clipped: it speaks of a stop
  // lost only where the pile-up is past what such a border holds.
  // And only where the blown area reaches white in every channel at its core, its tinted rim clipping a
  // channel first: a tint pushed past white as a whole (a grey-blue sky turned cyan) never does.
  const double smoothCounted =
      1 - (1 - auto_support::smoothstep(kSoftBorderPileUp, kPileUpDeadZone, pileUp)) *
              auto_support::smoothstep(kWhiteClippedNone, kWhiteClippedSure, 1 - a.colourClipped);
  a.paleCut = clipped ? (double(paleCut - smoothPaleCut) + smoothCounted * double(smoothPaleCut)) / double(clipped) : 0;
  // A picture pushed past its range blows its whites and pale greys in every channel. A pile-up of
  // pixels each still holding a channel under white is coloured light clipping one or two channels
  // (a pale surface under a coloured light clips the light's strong channels first): the pile-up says
  // a stop was lost only as far as some of the clipped pixels are white.
  const double whiteEvidence = auto_support::smoothstep(kWhiteClippedNone, kWhiteClippedSure, 1 - a.colourClipped);
  // A good exposure leaves its lights and skies at white, smooth areas; a picture pushed past its range
  // cuts its surfaces too. Where the clipped pixels near white are mostly smooth, the pile-up says a stop
  // was lost past a wider dead zone (see kSmoothPileUpDeadZone).
  if (nearWhite >= kTextureCountMin) a.smoothClipped = double(smoothNearWhite) / double(nearWhite);
  const double pileUpDeadZone =
      kPileUpDeadZone + auto_support::smoothstep(kSmoothClippedNone, kSmoothClippedSure, a.smoothClipped) *
                            (kSmoothPileUpDeadZone - kPileUpDeadZone);
  // Clipping over a third of the picture, in a picture whose mid-tones lie over the aim past their own
  // scatter, is its surfaces pushed past white, white or coloured (below): its pile-up says how far as
  // white's would. (A pale surface at the aim whose one channel a cast clipped is the scene's colour:
  // its mid-tones do not lie over the aim.)
  const double colourMass = auto_support::smoothstep(kColourMassNone, kColourMassSure, clippedShare);
  const double massPiled =
      colourMass * (subjectMedian > 0 ? auto_support::smoothstep(kOverDeadZoneEV / 2, kOverDeadZoneEV,
                                                                 std::log2(subjectMedian / kMidAim))
                                      : 0.0);
  const double lostEV = std::log2(1 + beyondDeadZone(pileUp, pileUpDeadZone)) * std::max(whiteEvidence, massPiled);
  // Pale tints cut by the clip: a camera's tone curve rolls a pale colour's channels off together
  // into white, so a pale tint that clipped in one channel holds the others near white too (a white
  // sky); a picture pushed past its range cuts each channel where it crosses the clip, and a pale
  // sky or a pale wall clips in one or two channels with the others far under white (a grey-blue
  // sky turned cyan). Where those make up the clipped pixels, a smaller pile-up says a stop was lost.
  const double paleEvidence = auto_support::smoothstep(kPaleCutNone, kPaleCutSure, a.paleCut);
  // A cut runs through a ramp, which goes on under white: the stop under white holds about as much as
  // was clipped. A clipped mass with next to nothing under it is an object's own edge (a coloured
  // glow, a lamp's disc against a darker scene), not a cut.
  const double paleLostEV = std::log2(1 + beyondDeadZone(pileUp, kPaleCutPileUpDeadZone)) * paleEvidence *
                            (1 - auto_support::smoothstep(kRampPileUp, 2 * kRampPileUp, pileUp));
  // Texture cut flat by the clip. What a good exposure leaves at white is a light, a sky or a smooth
  // blown area, clean over several pixels; a lit surface pushed past white (rock, concrete, water, a
  // cushion's weave) is cut through its texture and its clipped pixels lie in small islands amid the
  // texture's near-white rest. Where the clipped pixels near white in every channel are nearly all
  // such, the mid-tones and the pile-up say a stop was lost past a narrower dead zone.
  const double cutTexture =
      a.smoothClipped < 0 ? 0 : 1 - auto_support::smoothstep(kCutTextureSure, kCutTextureNone, a.smoothClipped);
  const double textureSure = auto_support::smoothstep(kTextureClipNone, kTextureClipSure, clippedShare);
  const double textureMidEV =
      cutTexture * textureSure *
      (subjectMedian > 0 ? beyondDeadZone(std::log2(subjectMedian / kMidAim), kTextureDeadZoneEV) : 0.0);
  // As for pale cuts, the texture goes on under white: clipped islands with next to nothing in the stop
  // under them are glints or lights in a dark picture, not a surface cut.
  const double textureLostEV =
      cutTexture * std::log2(1 + beyondDeadZone(pileUp, kTexturePileUpDeadZone)) *
      (1 - auto_support::smoothstep(kRampPileUp, 2 * kRampPileUp, pileUp)) *
      (subjectMedian > 0 ? auto_support::smoothstep(kTextureDarkMidEV, 0, std::log2(subjectMedian / kMidAim)) : 0.0);
  // A colour pushed past white as a whole, where the estimate is not taken for a light that explains
  // its clipped channel.
  const double colourLostEV = (1 - lightTrust) * receivedColourEV(a, samples);
  if (((overEV > 0 || lostEV > 0 || paleLostEV > 0 || textureMidEV > 0 || textureLostEV > 0) &&
       clippedShare > kClipDeadZone) ||
      colourLostEV > 0) {
    // Over-exposed: the clipped share says so (a bright scene without clipping is left bright), the
    // mid-tones or the pile-up at white say by how much (a night scene's mid-tones stay dark).
    const double ev = std::min(kMaxDarkenEV, std::max({overEV, lostEV, textureMidEV}));
    // Clipping with no white in it is a colour's (a pale scene under a cast, the colour of a
    // high-key scene): it says so only of a picture bright all through, or clipped over a third of it.
    const double clipSure = auto_support::smoothstep(kClipDeadZone, kClipSure, clippedShare);
    const double sure = clipSure * (1 - (1 - whiteEvidence) * (1 - brightThrough) * (1 - colourMass));
    // A pile-up of texture cut flat is the surfaces' own evidence, white or tinted (sunlit concrete
    // clips nearly white in two channels short of the third): it needs no white in every channel.
    t.exposureGain = std::exp2(-std::max({ev * sure, std::min(kPaleCutMaxEV, paleLostEV) * clipSure,
                                          std::min(kMaxDarkenEV, textureLostEV) * textureSure, colourLostEV}));
    t.shoulderWhite = 0.92;
  } else if (median > 1e-4) {
    // Still dark after the levels, with its top left short of white: the mid-tones rise a little,
    // past the dead zone that low-key pictures fill.
    // A picture that clips, or whose top nearly reaches white (as photographed, or brought back by the
    // levels), has used its headroom: its darkness belongs to the scene (a scene whose reflectances
    // are mostly low), not to the exposure.
    // One whose white end the levels moved (a fade, a darkening) may have clipped before it was
    // spoilt: its clipped pixels all sit at the same top value, a pile over the measured white that
    // a picture's own highlights never make.
    const double piledAtWhite =
        t.fromWhite != t.toWhite
            ? std::max(0.0, shareUnderTop(px, hi, 0, kPiledAtWhite, [](size_t) { return true; }) - (1 - kHighQuantile))
            : 0;
    const double unclipped =
        1 - auto_support::smoothstep(kClipDeadZone / 4, 2 * kClipDeadZone, std::max(clippedShare, piledAtWhite));
    const double topShort = auto_support::smoothstep(kTopShortNone, kTopShortSure, 1 - srgb(t.apply(unSrgb(hi))));
    const double ev = std::min(
        kMaxMidLiftEV, beyondDeadZone(std::log2(kMidAim / median), kDarkMidDeadZoneEV) * 0.5 * unclipped * topShort);
    if (ev > 0) {
      const double m = srgb(median), mt = std::min(0.9, srgb(median * std::exp2(ev)));
      t.midBoost = (mt - m) / (m * (1 - mt));
    }
  }
}

}  // namespace rova::enhance_analysis
