#include "rova/effects/auto/EnhanceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "rova/Color.h"
#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/AutoSupport.h"

namespace rova::enhance_analysis {
namespace {

// A channel at or above this counts as clipped: it says nothing of the light's colour.
constexpr float kClipped = 0.98f;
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
constexpr double kAgreeSure = 3, kAgreeNone = 6, kAgreedRamp = 1.5;
// And where they agree on a light along the locus, the part of its zone kept for the mood (past the
// estimators' own error, kCastDeadZone) is this share as wide (below).
constexpr double kAgreedMood = 0.55;
// Every estimator alone seeing a cast past the mood's zone (the weakest from the zone on, in full from
// kUnanimousFull times it) is as good as agreement: see below.
constexpr double kUnanimousFull = 1.5;
// The second strongest estimator must see a cast beyond this share of the dead zone for the
// correction to be whole (one estimator alone wanders further than the three together).
constexpr double kSupportShare = 0.5;
// No light a photographer meets is that far from white (a fundus photograph, a red wall filling the
// frame: the estimators then see the scene's colour, not the light's): past the first figure
// (degrees) the correction fades, past the second it is gone.
constexpr double kPlausibleCast = 30, kImplausibleCast = 36;
// A light is seen in a picture: some of its surfaces (a white, a grey, a pale stone, a highlight)
// take the light's colour, and the correction makes them grey. A light that no part of the picture
// lies near (within kCandidateDegrees: the estimators' own error and the tint of an ordinary white)
// is the colour of a scene with no neutral surface (a fundus photograph, red from edge to edge),
// not a light: under kCandidateNone of the lit picture there the correction is not trusted, from
// kCandidateSure on it is.
constexpr double kCandidateDegrees = 10, kCandidateNone = 0.015, kCandidateSure = 0.03;
constexpr double kVeilColourLimit = 0.1;  // a veil this strong (display values) leaves the colour alone
// Near is not enough: grey surfaces under a light gather around its colour, while the pixels of a
// one-coloured scene that happen to lie near the estimate are the pale tail of the scene's colour.
// Of the candidates, those within kCoreDegrees: spread evenly over the 10-degree disc they would be a
// quarter (the discs' areas), so the correction is trusted in full only where they are at least as
// dense at the centre (kCoreSure), and not at all where they thin out towards it (kCoreNone).
constexpr double kCoreDegrees = 5, kCoreNone = 0.15, kCoreSure = 0.25;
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
// Thin is not enough either: the tail of one colour thins towards the estimate from one side, and its
// candidates lie on that side of it (their mean offset along the light's hue, as below). Candidates
// spread thinly but evenly round the estimate (a mean offset under kCentredSure either way; none of
// this from kCentredNone on) are the varied greys of a scene under the light, and their thinness is
// no evidence against it.
constexpr double kCentredSure = 0.3, kCentredNone = 0.35;
// And the further they lean beyond it (from kLeanFrom, in full from kLeanFull), the denser at the
// light they must be, by up to kLeanCore: a colour's pale fringe can be as dense as an even spread
// round its own edge (a red flower in a green and yellow blur under a blue cast, core 0.27, its
// candidates 0.35 beyond: its colour was taken for a warm light, and removing it added blue to a
// picture already too blue), while greys round a light lean less, or gather far more densely.
constexpr double kLeanFrom = 0.25, kLeanFull = 0.35, kLeanCore = 0.2;
// A light off the locus of daylight and black bodies (a fluorescent tube, a cast) tints every surface
// alike, so the greys it lights gather on it. When the candidates instead lie beyond the estimate along
// its own hue (their mean offset in log chromaticity over kBeyondNone; in full from kBeyondSure), they
// are the pale fringe of one coloured object (a flower's blur) and the estimate is that object's colour
// pulled towards neutral: it is not taken for a light as far as it lies off the locus (from
// kOffLocusNone degrees, in full from kOffLocusSure). Along the locus greys do spread so, between the
// sunlit and the shaded parts of a scene.
constexpr double kBeyondNone = 0.2, kBeyondSure = 0.3, kOffLocusNone = 15, kOffLocusSure = 25;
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
// its mid-tones held it short (a pale clock at -1.5 EV came back half-way, 12.3 CIEDE2000). A stop
// short of white (0.735) is sure evidence; a good photo whose own top stops short reaches 0.8 (half a
// stop), and under a cast the colour layer moves that top by a few hundredths.
constexpr double kHeadroomSome = 0.23, kHeadroomSure = 0.3, kHeadroomMedianCap = 1.0;
// Unless the mid-tones already sit just under the short top (linear median over top): fog and haze
// gather a picture there, a darkening scales both alike and leaves an ordinary scene's median well
// under its top (a pale scene's at about half). From kHazeMidNone the top counts less as headroom, from
// kHazeMidSure not at all: a foggy jetty (0.77) was stretched a stop, to white.
constexpr double kHazeMidNone = 0.6, kHazeMidSure = 0.7;
// A short top that is a plateau was white: highlights clipped when the picture was taken and darkened
// since, however near white the colour layer leaves them (its gains keep a clipped area's pixels
// equal; a JPEG's noise spreads them over a few hundredths). A plateau is smooth, and holds more of
// the picture in the kPiledAtWhite under the top than the two as wide under that hold for each as
// wide: a sky's gradient or a pale scene spreads down through both (the excess of a blue dusk's sky is
// at most 0.023 of the picture, a bird against a blown sky a stop darker 0.06-0.19 under any cast).
// Counted as headroom from kTopPlateauNone of the picture, in full from kTopPlateauSure.
constexpr double kTopPlateauNone = 0.03, kTopPlateauSure = 0.06;
// A veil (a fade, a mix with grey) lifts the black and pulls the white down alike: its strength is
// the smaller of the two, and undoing it is undoing that mix. A lifted black whose white end still
// reaches white is the scene's own (a pale wall, mist, a light wood) and is left as it is.
constexpr double kLowQuantile = 0.002, kHighQuantile = 0.998;
// The black's lift against the white's shortfall: a veil makes them about equal (faded photos measure
// 0.8-1.5); at kVeilBalanceNone or less the lift is the scene's, from kVeilBalanceSure on a veil's.
constexpr double kVeilBalanceNone = 0.5, kVeilBalanceSure = 0.8;
// What the levels undo is a need too, as the colour layer's correction is (kAppliedDeadZone): a veil the
// ramp above leaves under kVeilSliver (display values: about one CIELAB lightness unit at most) is inside
// its scatter and out of sight, not evidence, and is not undone; from twice it, whole. A pale weathered
// wood read a veil of 0.008 as photographed (0.38 CIEDE2000).
constexpr double kVeilSliver = 0.01;

// Exposure: a share of clipped pixels over this (on top of what good photos show) with mid-tones
// over the aim triggers darkening.
constexpr double kClipDeadZone = 0.01, kOverDeadZoneEV = 0.4;
// A few per cent clipped is ordinary (a lamp, the sun, a specular glint on a bright high-key
// picture); the darkening is sure only from this share on.
constexpr double kClipSure = 0.04;
constexpr double kMidAim = 0.18;  // linear luminance of the mid-tones' aim
constexpr double kMaxDarkenEV = 1.2;
// Clipped pixels against those in the stop under white: good photos (a lamp, a flame blown) show
// up to about 0.15, photos a stop over 0.9 and more.
constexpr double kPileUpDeadZone = 1.0;
// Lamps, a blown sky, a white background leave smooth areas at white, clean over several pixels, in a
// good exposure as much as in one pushed past its range. Where the clipped pixels near white (as for
// kCutTextureNone below) are mostly such (from kSmoothClippedNone, in full from kSmoothClippedSure) the
// pile-up's dead zone is kSmoothPileUpDeadZone: lamps blown on a grey ceiling as photographed (0.86
// smooth) piled up 1.02 and were darkened 0.06 EV with their white taken to 0.92 (1.23 CIEDE2000); a stop
// too bright they pile up 2.77, an autumn hillside under a white sky as photographed 0.90 (0.68 smooth).
constexpr double kSmoothClippedNone = 0.5, kSmoothClippedSure = 0.8, kSmoothPileUpDeadZone = 1.25;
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
// A colour pushed past white as a whole. A camera meters a scene's luminance, and a saturated colour
// has little of it for the value of its brightest channel: an orange flower filling the frame a stop
// too bright keeps its mid-tones near the aim (0.20) with red clipped over 38 % of it and none of it
// white, so neither the mid-tones nor a pile-up of white say what was lost (left as it came: 11.2 ΔE).
// What does is the brightest channel itself: a scene exposed within its range keeps a good part of
// the picture a stop or more under white in every channel, while one pushed past it has three
// quarters of it within a stop of white. Read at the lower quartile of each pixel's brightest channel,
// as received: the orange flower a stop too bright 0.67, a fundus photograph 0.78; as photographed or
// under a warm cast the orange flower 0.34-0.45, a red flower in a green blur under a warm cast 0.28,
// a yellow flower on black 0.01 (its red clipped on a fifth of the picture, two fifths under the
// cast). From kColourThroughNone (in full from kColourThroughSure), with the picture clipped from
// kColourClipNone (in full from kColourClipSure), the median's brightest channel says how far the
// picture lies over kColourTopAim (a stop under white), at most kPaleCutMaxEV; and only as far as the
// estimate is not taken for a light (a light the colour layer takes out is judged by the rules above:
// a pale shore under a cool cast reads 0.67 in its blue and is no stop too bright).
constexpr double kColourThroughNone = 0.5, kColourThroughSure = 0.6;
constexpr double kColourClipNone = 0.15, kColourClipSure = 0.25;
constexpr double kColourTopAim = 0.5;
// Clipping with no white in it is a colour's (a coloured light or glow, a cast on a pale surface) only
// up to a share of the picture: a third of it and more clipped is the scene's own surfaces pushed past
// white, and where the mid-tones lie over the aim it says so as white would (from kColourMassNone, in
// full from kColourMassSure). Good photos and casts measure at most 0.27 (a bird against a blown sky
// under a warm cast; lamps on a grey ceiling under a cool cast 0.22); an autumn leaf a stop too bright,
// its red and orange clipped over 0.40 of it and its mid-tones 0.70 EV over the aim, was left bright
// (12.64 ΔE; 7.36).
constexpr double kColourMassNone = 0.3, kColourMassSure = 0.4;
// Texture cut flat: of the clipped pixels near white in every channel, a share in smooth areas under
// kCutTextureNone begins to say the clip cut through surfaces, under kCutTextureSure says it in full.
// Good photos that clip measure 0.14-0.87 (coloured brushes 0.14, snowy peaks 0.28, lamps on a ceiling
// 0.87); a forest stream and a fig on sunlit concrete a stop too bright 0.01, with pile-ups of 0.41 and
// 0.55 and mid-tones 0.4-0.5 EV over the aim, inside the ordinary dead zones. There the mid-tones and
// the pile-up count past these narrower ones, once the clipped pixels are more than the few per cent
// a good photo's glints and folds clip (kTextureClipNone, in full from kTextureClipSure), and only
// with at least kTextureCountMin samples near white to judge by.
constexpr double kCutTextureSure = 0.05, kCutTextureNone = 0.12;
constexpr double kTextureDeadZoneEV = 0.2, kTexturePileUpDeadZone = 0.2;
constexpr double kTextureClipNone = 0.02, kTextureClipSure = 0.05;
constexpr size_t kTextureCountMin = 50;
// A picture pushed past white is bright through its mid-tones too: texture cut flat in one whose
// mid-tones lie this far under the aim (EV) is a lit surface in a dark scene (sunlit dandelion seeds
// against shade under a warm cast, 8 % of the picture clipped in red, mid-tones 0.6 EV under the aim,
// darkened 0.4 EV: 4.48 -> 5.21), not a lost stop; its pile-up counts in full from the aim on.
constexpr double kTextureDarkMidEV = -0.5;
// Mid-tones this far over the aim (EV) and more: the picture is bright all through, and a clipped
// channel that a light's colour could explain is counted as over-exposure after all.
constexpr double kLightClipMidEV = 0.75, kLightClipMidSureEV = 1.25;
// A near-white pixel whose one channel a warm light clipped shows how near white it is in its other
// channels once the light is taken out: it counts as clipped when they lie within the estimate's own
// error (a few per cent of its gains) of the clip level, as it would have unlit. (Only the clipped
// channel was asked before, which the light's gain takes well under white: a low-key portrait's
// highlights no longer counted under a warm cast, and it got the mid-tone lift meant for a dark
// picture with headroom.) Where the estimators agree on the light, all its unclipped channels must lie
// there: a pale tint whose red a warm light clipped (a bluish sky, a pale wall clock) has one channel
// near white and another well under it, more so where the estimate takes the light a little too far.
// Asked of any one channel, 1.9 % of a bright shore under a warm cast counted as clipped (0.5 % as
// photographed) and it was darkened 0.25 EV (4.11 CIEDE2000; 1.62 asking all, the clock 2.46 -> 0.21).
// Where the estimators disagree, the light is in doubt and one channel near white says as much as
// another (a ginger cat a stop too bright, whose estimate is its fur's colour, is darkened only so:
// 5.61; 14.21 asking all).
constexpr float kClipLightMargin = 0.95f;
constexpr double kDarkMidDeadZoneEV = 2.5;  // a dark median inside this is the picture's key
// A dark picture whose top, after the levels, comes within kTopShortNone of white (display values) has
// used its range, as one that clips has: its darkness is its key, and it gets no mid-tone lift. A
// darkened picture's top is brought back by the levels, and with it the picture as it was: a lift on top
// of that took a low-key forest a stop and a half dark 0.7 EV past the photograph. So the lift is whole
// only where the levels leave the top short by kTopShortSure and more. A low-key forest with one tree lit
// reached 0.87 as photographed and was lifted 0.65 EV.
constexpr double kTopShortNone = 0.15, kTopShortSure = 0.25;
// Pixels whose brightest channel lies this close under the measured white end (display values) sit
// on it: what a clipped highlight became when the picture was faded or darkened. Not closer: under a
// cast the colour layer's gains spread highlights clipped in different channels by the estimate's own
// error (its 2-3 degrees on good photos are a few per cent between channels), and a pile looked for
// within 0.002 was missed, so a dark low-key picture got the mid-tone lift only under a cast.
constexpr double kPiledAtWhite = 0.02;
// A blown background or sky out of focus is smooth: its square-root luminance changes by less than this
// over kSmoothReach pixels each way (a JPEG's noise stays under it, a surface's texture does not). What
// lies in it near white is the scene's own brightness, not the exposure's: the mid-tones are read
// without it, and a pale tint cut there says nothing of a stop lost.
constexpr float kSmoothStep = 0.02f;
constexpr int kSmoothReach = 8;
// Texture cut flat by the clip (below) is told by the same test over a reach that is the picture's, not
// a count of pixels: 8 pixels on a picture 640 pixels long, where its thresholds were measured. At the
// 1024 pixels of the analysis image an island of texture cut flat is wider than 8 pixels, and a fig on
// sunlit concrete a stop too bright read 0.13 smooth (0.01 at 640 px) and was left bright (11.01 ΔE;
// 5.27 with this reach). A blown background keeps the fixed reach: read over this one, a bird's blurred
// background at 1024 px lost a tenth of its smooth share (0.92 -> 0.80) and the bird was darkened.
constexpr double kTextureReach = 8.0 / 640;
// Under this pile-up (and none of it from kPileUpDeadZone on) the clipped mass of a smooth area has
// as much under it as a soft border into white holds.
constexpr double kSoftBorderPileUp = 0.8;
// The share of the picture a smooth clipped area covers from which it is a background (and in full).
constexpr double kBackgroundNone = 0.08, kBackgroundSure = 0.15;
constexpr double kMaxMidLiftEV = 1.0;
// Linear value where the roll-off of a picture brighter than white starts.
constexpr double kShoulderStart = 0.7;
// A picture with this share of its pixels (in a high quantile of their top channel) past kOverWhite
// holds values over white (a RAW development's headroom, an exposure bias): it was not clipped at white.
constexpr double kOverWhiteQuantile = 0.9995, kOverWhite = 1.001;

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

double srgb(double linear) { return linearToSrgb(float(std::clamp(linear, 0.0, 1.0))); }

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
double unSrgb(double v) { return srgbToLinear(float(std::clamp(v, 0.0, 1.0))); }

Illuminant unit(const Illuminant& e) {
  const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return n > 0 ? Illuminant{e[0] / n, e[1] / n, e[2] / n} : Illuminant{1, 1, 1};
}

// Lights a photographer meets lie near the black-body and daylight locus, or on its green side (fluorescent
// tubes, some LEDs); a magenta light is rare, so the magenta part of an estimate is mostly the scene's
// own colour (a ginger cat, warm wood under a warm light). In log chromaticity (red and blue over
// green) the locus is two rays from neutral: towards tungsten (illuminant A) and towards a blue sky
// (10000 K); the part of the estimate off the nearer ray on the magenta side keeps kMagentaKept.
constexpr double kMagentaKept = 0.3;
// The direction of a 10000 K sky from neutral in log chromaticity (red and blue over green).
constexpr double kSkyRay[2] = {-0.133 / 0.3857, 0.362 / 0.3857};
// The direction of illuminant A from neutral, likewise.
constexpr double kWarmRay[2] = {0.804 / 1.498, -1.264 / 1.498};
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
// How bright the scene was, from the capture's settings (the exposure value at ISO 100 the camera exposed
// mid-grey for, APEX): daylight lies at EV 11-16 (shade and a heavy overcast 11-13), a storm, dusk and the
// blue hour at 3-9, interiors at 5-8, a night street at 1-4. A scene under kDimSure is dim, one from
// kDimNone on is lit as by day (three stops of margin under a heavy overcast). Cameras decide from this
// brightness how far to correct: a blue or dark picture of a dim scene is the scene, not a fault.
constexpr double kDimSure = 6, kDimNone = 8;
// In a dim scene a cool light along the daylight locus is the light of the scene (dusk, a storm's sky, the
// blue hour), as a lamp's warmth is: up to this much of it along kSkyRay (about 5 degrees, past shade's
// trace) is kept, whatever the estimators' agreement; the rest, and any part off the locus, is taken out.
// A storm over a road at EV 4.9 reads 0.34 along (11 degrees): kept whole (0.35) it was left as
// photographed, but a grey night jetty at EV 1 under the bench's cool cast (0.36 along) kept the cast
// whole (1.4 -> 11 CIEDE2000); at 0.15 the storm measures 4.1 (9.2 before) and the jetty 4.6.
constexpr double kDimDaylightKept = 0.15;
// A dim scene's mid-tones sit under a daylit scene's, up to this far (EV): a white end stretched brings them
// back no further than that, and its top short of white is no unused headroom (a blue dusk, its top 0.72
// and its median a stop under the aim, was brightened a stop as if darkened).
constexpr double kDimKeyEV = 1;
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

double quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// How many stops a colour was pushed past white as a whole (kColourThroughNone above), from the
// brightest channel of each pixel as received and the share of the pixels clipped.
double colourPastWhiteEV(std::vector<float> tops, double clippedShare) {
  const double clipped = auto_support::smoothstep(kColourClipNone, kColourClipSure, clippedShare);
  if (!(clipped > 0)) return 0;
  const double through =
      clipped * auto_support::smoothstep(kColourThroughNone, kColourThroughSure, quantile(tops, 0.25));
  if (!(through > 0)) return 0;
  return through * std::clamp(std::log2(quantile(std::move(tops), 0.5) / kColourTopAim), 0.0, kPaleCutMaxEV);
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
// full, and from which not at all (below).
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

// The light that makes the most surfaces grey. A cast is a shift in log chromaticity, and a picture's
// near-neutral surfaces (a wall, a window, clouds, smoke, paper, a road, a white label) gather round the
// light as one cluster, whatever colour the rest of the scene has; the averaging estimators are dragged
// by the scene's own colour instead. So each plausible light (along the locus from about 2500 K to past
// 10000 K, and a little off it towards green and magenta) counts the pixels within kVoteRadius of it,
// each by its area, not its brightness (in the spirit of the voting estimators that project near-grey
// pixels on the Planckian locus: Mazin, Delon and Gousseau, "Estimation of illuminants from projections
// on the Planckian locus", IEEE Trans. Image Processing 24(6), 2015). The winner's cluster gives the
// light (its centroid); its share of the picture, how densely it gathers at its centre and how far the
// best light away from it falls behind say how sure it is.
constexpr double kVoteWarmEnd = 1.9, kVoteBlueEnd = 0.65;  // along the warm and the sky ray
constexpr double kVoteGreen = 0.2, kVoteMagenta = 0.1;     // off the locus, either side
constexpr double kVoteRadius = 0.06, kVoteStep = 0.015;    // log chromaticity (0.06: about 1.6 degrees)
// A rival is a light at least this many radii from the winner.
constexpr double kRivalRadii = 3;
// Dark pixels' chromaticity is mostly noise and rounding: only pixels over this share of the bright end.
constexpr float kVoteDark = 0.04f;
struct Vote {
  double lr = 0, lb = 0, share = 0, core = 0, rival = 1;
};
// The pixels' log chromaticity (red and blue over green); `total` counts the pixels that could have
// voted, those out of any plausible light's reach among them.
Vote mostGreyLight(const std::vector<std::array<float, 2>>& points, size_t total) {
  // A histogram over the region the candidates reach.
  constexpr double kBin = 0.01, u0 = -0.8, u1 = 1.4, v0 = -2.0, v1 = 1.0;
  const int nu = int((u1 - u0) / kBin) + 1, nv = int((v1 - v0) / kBin) + 1;
  std::vector<float> hist(size_t(nu) * nv, 0.f);
  for (const auto& p : points) {
    const int i = int(std::floor((p[0] - u0) / kBin)), j = int(std::floor((p[1] - v0) / kBin));
    if (i >= 0 && i < nu && j >= 0 && j < nv) hist[size_t(i) * nv + j] += 1;
  }
  Vote vote;
  if (total < 100) return vote;
  // The pixels within radius r of (u, v), and their mean.
  auto within = [&](double u, double v, double r, double* mu = nullptr, double* mv = nullptr) {
    const int ci = int((u - u0) / kBin), cj = int((v - v0) / kBin), n = int(r / kBin) + 1;
    double count = 0, su = 0, sv = 0;
    for (int i = std::max(0, ci - n); i <= std::min(nu - 1, ci + n); ++i)
      for (int j = std::max(0, cj - n); j <= std::min(nv - 1, cj + n); ++j) {
        const double bu = u0 + (i + 0.5) * kBin, bv = v0 + (j + 0.5) * kBin;
        if ((bu - u) * (bu - u) + (bv - v) * (bv - v) > r * r) continue;
        const float h = hist[size_t(i) * nv + j];
        count += h, su += h * bu, sv += h * bv;
      }
    if (mu) *mu = count > 0 ? su / count : u;
    if (mv) *mv = count > 0 ? sv / count : v;
    return count;
  };
  struct Candidate {
    double u, v, count;
  };
  std::vector<Candidate> candidates;
  for (double t = -kVoteWarmEnd; t <= kVoteBlueEnd + 1e-9; t += kVoteStep) {
    const double* ray = t < 0 ? kWarmRay : kSkyRay;
    // The perpendicular on the ray's green side (both ratios to green lower).
    double pu = ray[1], pv = -ray[0];
    if (pu + pv > 0) pu = -pu, pv = -pv;
    for (double o = -kVoteMagenta; o <= kVoteGreen + 1e-9; o += kVoteStep) {
      const double u = std::fabs(t) * ray[0] + o * pu, v = std::fabs(t) * ray[1] + o * pv;
      candidates.push_back({u, v, within(u, v, kVoteRadius)});
    }
  }
  const Candidate best = *std::max_element(candidates.begin(), candidates.end(),
                                           [](const Candidate& a, const Candidate& b) { return a.count < b.count; });
  if (!(best.count > 0)) return vote;
  const double count = within(best.u, best.v, kVoteRadius, &vote.lr, &vote.lb);
  vote.share = count / double(total);
  const double atCentre = within(vote.lr, vote.lb, kVoteRadius);
  vote.core = atCentre > 0 ? within(vote.lr, vote.lb, kVoteRadius / 2) / atCentre : 0;
  double rival = 0;
  for (const Candidate& c : candidates)
    if (std::hypot(c.u - best.u, c.v - best.v) > kRivalRadii * kVoteRadius) rival = std::max(rival, c.count);
  vote.rival = rival / best.count;
  return vote;
}

// The share of the lit picture whose colour lies past neutral on the far side from the light (lr, lb),
// along the light's hue, at least as far as the light lies on its own side.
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

// How far an estimate off the locus whose candidates lean beyond it is one colour's pale fringe, not a
// light (see kBeyondNone).
double fringeDoubt(double offLocusDegrees, double beyond) {
  return auto_support::smoothstep(kOffLocusNone, kOffLocusSure, offLocusDegrees) *
         auto_support::smoothstep(kBeyondNone, kBeyondSure, beyond);
}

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
  // then the density is no evidence for the light (a water drop's cyan under the blue of shade read 17
  // degrees, 6 off the light, its candidates 3.3 times as dense as at the foot and 0.12 beyond). Where
  // they lean so far that the estimate is doubted as a light at all (fringe), that doubt decides, not a
  // pull onto the locus (a blue dusk pulled onto the sky ray under a warm cast came out bluer still).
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

// The veil of a picture whose darkest channel reaches `lo` and brightest `hi` (display values): a
// mix v + (1 - 2 v) x with grey, v the smaller of the black's lift and the white's shortfall (past
// its dead zone). `unveil` undoes it.
struct Veil {
  double v = 0;
  double unveil(double x) const { return (x - v) / (1 - 2 * v); }
};
Veil veilOf(double lo, double hi) {
  const double lift = lo - kBlackTypical, shortfall = 1 - kWhiteTypical - hi;
  const double v = std::min(0.45, beyondDeadZone(std::min(lift, shortfall), kBlackDeadZone));
  // A white that falls short by far more than the black is lifted is the exposure's doing (a hazy or
  // pale scene darkened): the lift is then the scene's own haze, not a veil.
  return {v > 0 ? beyondDeadZone(v * auto_support::smoothstep(kVeilBalanceNone, kVeilBalanceSure, lift / shortfall),
                                 kVeilSliver)
                : 0};
}

// The veil (of a picture as received, black `lo` and white `hi` in display values, `v` read from them) that
// the tone layer would still find once the colour layer's gains, a share of `fullGains`, are applied: the
// veil that undoing would tint with the gains. The white end is read as the gains leave it where they lower
// it: a warm light raises a picture's top channel as much as it raises the rest of that channel, and a
// picture a stop dark under it has its top pulled in by the darkening but pushed out again by the light,
// so its white falls short by less than its black is lifted and it reads as a veil. A hazy shore a stop
// dark under a warm light (black 0.15, white 0.80 in red, 0.66 in blue) read as a veil of 0.1, and its
// light, measured past any doubt (2 degrees off), was left whole and the shore dark (16.7 ΔE of a spoilt
// 16.7); with the light taken out its white is 0.745, and the picture reads as the darkening it was. Where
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

// The channel extremes of a list of linear pixels in display values: a low quantile of min(R, G, B)
// and a high one of max(R, G, B).
template <class Pixels, class Encode>
std::pair<double, double> channelExtremes(const Pixels& px, const Encode& encoded) {
  std::vector<float> lows(px.size()), highs(px.size());
  auto_support::inPieces<char>(px.size(), [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) {
      const auto& c = px[i];
      lows[i] = encoded(std::min({c[0], c[1], c[2]}));
      highs[i] = encoded(std::max({c[0], c[1], c[2]}));
    }
  });
  return {quantile(std::move(lows), kLowQuantile), quantile(std::move(highs), kHighQuantile)};
}

}  // namespace

double beyondDeadZone(double x, double d) { return beyondDeadZone(x, d, 2 * d); }

double beyondDeadZone(double x, double d, double fullFrom) {
  if (d <= 0) return std::max(0.0, x);
  if (x <= d) return 0;
  return x >= fullFrom ? x : fullFrom * (x - d) / (fullFrom - d);
}

double angularErrorDegrees(const Illuminant& a, const Illuminant& b) {
  const Illuminant u = unit(a), v = unit(b);
  const double c = std::clamp(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], -1.0, 1.0);
  return std::acos(c) * 180 / 3.14159265358979323846;
}

namespace {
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
  brightness.reserve(nBrightness);
  for (const Sums& p : parts) brightness.insert(brightness.end(), p.brightness.begin(), p.brightness.end());
  std::vector<std::array<float, 4>> grey;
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
  const double threshold = quantile(brightness, 1 - kBrightPixelShare);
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
    // clipped whites explain (the cool cast's white, read as it is, is 7.6 degrees off the light):
    // further apart, grey edge reads a scene's own colour (a sunset's glow, a lamp-lit room: 12-15
    // degrees), and the fill would make the whites that colour too.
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
    // texture is resolved: textured sand beside white cables, read on the 1024 px analysis image, made
    // a mixture whose mean lay 3.9 degrees warm of a neutral light (1.6 for the cables alone), and under
    // a cool-green cast the correction fell 5 degrees short. Greys under one light gather in one place;
    // where the densest gathering of the greyest pixels is read by an averaging estimator too (as for
    // the vote), it is their light, and their index is its members'. Not where none reads it: one hue's
    // shading in a scene without greys, or dark pixels whose colour an 8-bit file rounded to grey (a
    // storm's dark road, exactly grey in a blue light), keep the mean and its doubts.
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
    // reads it too: the consensus moves to it. A scene's own colour drags each estimator its own way (a
    // warm room's wood pulls grey edge and shades of grey warm, while its window is the cluster and the
    // bright pixels' colour); where the three agree, or the grey pixels speak, the cluster (a cream suit,
    // a tinted wall) has nothing to settle.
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
    // shoulderWhite: out = g c / (1 - k c^6), k set by out(1) = shoulderWhite.
    const double g = exposureGain, k = 1 - g / shoulderWhite;
    const double x = std::min(c, 1.0);
    const double body = g * x / (1 - k * std::pow(x, 6));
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

double sharpnessOf(const ImageDataRGBf& img) {
  // On square-root luminance, across the places where the two-pixel step is clearly an edge (not
  // noise, not a flat area), horizontally and vertically.
  const int w = img.width(), h = img.height();
  if (w < 4 || h < 4) return 1;
  std::vector<float> p(size_t(w) * h);
  auto_support::inPieces<char>(p.size(), [&](size_t i0, size_t i1, char&) {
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
        const float* q = p.data() + size_t(y) * w + x;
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
// kBlueReach (rgb chromaticity, measured in the plane of equal sums: 1 for a primary; blue paint measures
// 0.80, a deep blue sky 0.72, a yellow and blue graded sea with its warm-read light taken out 0.88). A warm light takes
// blue away from every surface, so a picture whose blues, with its estimated light taken out, would reach
// past that (a hue holding at least kGamutHueShare of the picture) was not lit by that light: its own
// colours (a yellow and blue grade, a dusk) were read as the light, and the correction stops short of
// taking them past the gamut (not at all where they are there already).
constexpr double kBlueReach = 0.84, kGamutQuantile = 0.9, kGamutHueShare = 0.05;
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
// furthest too, applied in the same share (a jetty with a yellow and blue grade under a warm cast: the
// consensus, 31 degrees, left its water at 0.82, just inside; grey edge's reading took it to 0.89).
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

namespace {
// How far a cast is supported: the second strongest witness's cast beyond `deadZone` (degrees), as a
// share of it. The witnesses are the three averaging estimators (`seen`, weakest first) and, as far as it is
// heard, the light that makes the most surfaces grey (`vote`): it is heard only where one of the three reads
// it too, and it is read from other evidence than theirs (the area of the surfaces it makes grey, not their
// colours' mean), so with that estimator it is a second witness. Wine and a drum by a window under the blue
// of a 10000 K light: the warm wood took the blue out of grey edge and shades of grey (1.4 and 0.8 degrees),
// the bright pixels and the window's cluster, heard in full, read it (5.8 and 6.4), and the light was left
// whole as if one estimator alone had seen it (5.57 CIEDE2000; 3.90 with the cluster as a witness).
double castSupport(const double (&seen)[3], double vote, double heard, double deadZone) {
  auto beyond = [deadZone](double second) { return second > 0 ? beyondDeadZone(second, deadZone) / second : 0.0; };
  double four[4] = {seen[0], seen[1], seen[2], vote};
  std::sort(four, four + 4);
  const double three = beyond(seen[1]);
  return three + heard * (beyond(four[2]) - three);
}
}  // namespace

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
  // A veil (a fade, a haze) mixes every pixel with grey: it dilutes a one-coloured scene's own
  // colour (a green leaf filling the frame) into what looks like a plausible light, and a faded photo
  // had its colour "corrected" away. So the light is measured on the picture without its veil: the
  // levels below applied first (a copy of the analysis image, only for a veiled picture).
  ImageDataRGBfPtr unveiled;
  double receivedVeil = 0, receivedBlack = 0, receivedWhite = 1;
  {
    const auto received = auto_support::gatherAnalysisPixels<std::array<float, 3>>(
        *img, [](const float*) { return true; },
        [](const float* c) {
          return std::array<float, 3>{c[0], c[1], c[2]};
        });
    const auto [lo, hi] = channelExtremes(received, *encoded);
    const Veil veil = veilOf(lo, hi);
    receivedVeil = veil.v, receivedBlack = lo, receivedWhite = hi;
    if (veil.v > 0 && hi - lo > 0.05 && (unveiled = img->copy())) {
      const auto level = std::make_unique<Table>([&](double x) { return unSrgb(veil.unveil(srgb(x))); });
      float* f = unveiled->floats();
      auto_support::inPieces<char>(unveiled->pixelCount() * 3, [&](size_t i0, size_t i1, char&) {
        for (size_t i = i0; i < i1; ++i) f[i] = (*level)(f[i]);
      });
    }
  }
  const ImageDataRGBf& lit = unveiled ? *unveiled : *img;
  // How dim the scene was, from the capture's settings alone: a camera's own exposure error moves them
  // with the picture (a stop dark, a stop short), an edit after the camera does not, and a low-key picture
  // of a lit subject reads as lit.
  a.dimScene = std::isnan(captureEV) ? 0 : 1 - auto_support::smoothstep(kDimSure, kDimNone, captureEV);

  // 1. The illuminant, on linear light as received (without its veil).
  a.illuminant = estimateIlluminant(lit);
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
    // degrees, shade's blue of 4.0), but a lamp-warm cast of 9 degrees on a picture a stop too dark
    // was read as mood and kept whole, and with it the white end it held under white.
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
  // never reached past a warm light's zone: sunlit autumn leaves against a blue sky read 12 degrees
  // yellow in grey edge and the bright pixels, 3 in shades of grey, 12 apart, and 0.70 of the leaves'
  // yellow was taken out, 2.77 CIEDE2000; the sky balances them in the norm over all surfaces.) A cool
  // light's mood answers the doubt already: the trace of shade's blue it keeps as far as they disagree.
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
    // leave the light in doubt. The trace caps what is kept, not the daylight itself: a snowy scene
    // under a blue sky and a cool-green cast (its estimate 41 degrees off the locus, a weight of 0.15)
    // keeps its own slight blue (0.15 of 0.36 along the sky ray), where capping first kept 0.15 of the
    // trace, and its snow came back yellow. A cast mostly off the locus is removed almost whole, and so
    // is a blue light the estimators agree on past the zone: kept whatever the evidence, the trace left
    // a pale wall or a white house blue-grey that a warm light of the same strength would not have left
    // warm. Nor is a daylight bluer than shade gets kept in doubt: the doubt is whether the light is
    // that blue, not whether that blue is a mood (a warm scene under a 10000 K light reads 7-9 degrees,
    // the scene's warmth taking off the rest, and its trace left it bluer still).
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
  const double lean = kLeanCore * auto_support::smoothstep(kLeanFrom, kLeanFull, a.illuminant.candidateBeyond);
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
  // and undoing it magnifies that tint 1 / (1 - 2 v) times (a faded red flower came out purple). A
  // veil is a mix with grey and says nothing of a cast: a veiled picture's colour is left to it.
  share *= 1 - auto_support::smoothstep(
                   0, kVeilColourLimit,
                   veilUnderTheGains(*img, receivedBlack, receivedWhite, receivedVeil, a.fullGains, share, *encoded));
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
  // evidence (a red flower in a green-yellow blur under a blue cast, its own colour read as a warm
  // light and doubted to 0.02 of it, had 0.4 degrees of blue added). It has its own dead zone.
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

  // The picture after the colour layer (samples only: a quarter of the pixels).
  struct Sample {
    std::array<float, 3> c;
    std::array<float, 3> received;
    // Flags and the pixel in one word: a sample is made for a quarter of the analysis image's pixels,
    // and a word more each stood out in the export's peak memory.
    uint32_t receivedClipped : 1;
    uint32_t receivedWhite : 1;  // clipped in every channel
    uint32_t smooth : 1;         // in a smooth area (out of focus, a clear sky)
    uint32_t uncut : 1;          // the same over the reach of a surface's texture (kTextureReach)
    uint32_t at : 28;            // which pixel of the analysis image
  };
  static_assert(sizeof(Sample) == 7 * sizeof(float));
  const int imgW = img->width(), imgH = img->height();
  auto rootLuminance = [&](int x, int y) {
    return std::sqrt(std::max(0.f, tone::luminance(img->floats() + 3 * (size_t(y) * imgW + x))));
  };
  // The smooth test over reaches of a quarter, a half and all of `reach` pixels.
  auto smoothAt = [&](const float* c, int reach) {
    const size_t i = size_t(c - img->floats()) / 3;
    const int x = int(i % size_t(imgW)), y = int(i / size_t(imgW));
    const float here = rootLuminance(x, y);
    // Along a row and a column the luminance runs straight (a gradient, a roll-off into white) or
    // bends (texture, and a texture cut flat at its edge).
    for (int r : {std::max(1, reach / 4), std::max(1, reach / 2), reach})
      for (const auto& [dx, dy] : {std::pair{r, 0}, std::pair{0, r}}) {
        const float a = rootLuminance(std::clamp(x - dx, 0, imgW - 1), std::clamp(y - dy, 0, imgH - 1));
        const float b = rootLuminance(std::clamp(x + dx, 0, imgW - 1), std::clamp(y + dy, 0, imgH - 1));
        if (std::fabs(a + b - 2 * here) >= kSmoothStep) return false;
      }
    return true;
  };
  const int textureReach = std::max(1, int(std::lround(kTextureReach * std::max(imgW, imgH))));
  auto samples = auto_support::gatherAnalysisPixels<Sample>(
      *img, [](const float*) { return true; },
      [&](const float* c) {
        const bool nearWhite = std::min({c[0], c[1], c[2]}) >= kClipped / 2;
        return Sample{{},
                      {c[0], c[1], c[2]},
                      std::max({c[0], c[1], c[2]}) >= kClipped,
                      std::min({c[0], c[1], c[2]}) >= kClipped,
                      nearWhite && smoothAt(c, kSmoothReach),
                      nearWhite && smoothAt(c, textureReach),
                      uint32_t(size_t(c - img->floats()) / 3) & ((1u << 28) - 1)};
      });
  double receivedColourEV = 0;  // a colour pushed past white as a whole, whatever the light
  {
    // Values past white (over the quantile's own rounding) say the picture was not clipped at white.
    std::vector<float> tops(samples.size());
    size_t receivedClipped = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto& c = samples[i].received;
      tops[i] = std::max({c[0], c[1], c[2]});
      receivedClipped += samples[i].receivedClipped;
    }
    // Only a picture clipped over a good part of it is read further (two more quantiles).
    const double receivedShare = samples.empty() ? 0 : double(receivedClipped) / double(samples.size());
    const bool readColour = receivedShare > kColourClipNone;
    a.overWhite = quantile(readColour ? std::vector<float>(tops) : std::move(tops), kOverWhiteQuantile) > kOverWhite;
    if (readColour && !a.overWhite) receivedColourEV = colourPastWhiteEV(std::move(tops), receivedShare);
  }
  auto_support::inPieces<char>(samples.size(), [&](size_t i0, size_t i1, char&) {
    for (size_t i = i0; i < i1; ++i) {
      Sample& s = samples[i];
      auto_support::applyColourGains(s.received.data(), gains, s.c.data(), !a.overWhite);
      for (float& v : s.c) v = std::max(0.f, v);
    }
  });
  if (samples.empty()) return a;
  std::vector<std::array<float, 3>> px(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) px[i] = samples[i].c;
  // Values of every sample, worked out on the worker threads.
  auto each = [&](std::vector<float>& out, auto&& f) {
    out.resize(px.size());
    auto_support::inPieces<char>(px.size(), [&](size_t i0, size_t i1, char&) {
      for (size_t i = i0; i < i1; ++i) out[i] = f(px[i]);
    });
  };

  // A picture brighter than white (a RAW development's headroom) rolls off towards white.
  {
    std::vector<float> tops;
    each(tops, [](const std::array<float, 3>& c) { return std::max({c[0], c[1], c[2]}); });
    a.tone.headroomTop = std::max(1.0, quantile(std::move(tops), 0.9995));
  }

  // 2. Veil and levels from the channel extremes, in display values, alike for R, G and B.
  const auto [lo, hi] = channelExtremes(px, *encoded);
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
      std::vector<float> lum;
      each(lum, [](const std::array<float, 3>& c) { return tone::luminance(c.data()); });
      // Unused headroom is the photographer's evidence, and the colour layer's gains move the top:
      // they keep a white's luminance, so a grey under the estimated light comes out at the smallest
      // of them times its brightest channel as received. Where the estimate is a light (its neutral
      // candidates gathered round it), what the gains leave is the picture's top; where it was taken
      // only for its candidates spread evenly round it, with none gathered at it, the gains may take
      // out part of the subject's own colour, and its brightest channel with it, and the top is judged
      // as the gains would leave a grey as received (a ginger cat under a cool-green cast, core 0.00,
      // its top 0.80 as photographed, came to 0.75 and was brightened 0.9 EV).
      double top = hi1;
      if (const double ceiling = std::min({1.f, gains[0], gains[1], gains[2]}); ceiling < 1) {
        const double gathered = auto_support::smoothstep(kCoreNone, kCoreSure, a.illuminant.candidateCore);
        top = gathered * hi1 + (1 - gathered) * std::min(1.0, srgb(unSrgb(hi1) / ceiling));
      }
      const double m = veil.unveil(srgb(quantile(std::move(lum), 0.5)));
      a.topPlateau =
          shareUnderTop(px, hi, 0, kPiledAtWhite,
                        [&](size_t i) { return smoothAt(img->floats() + size_t(3) * samples[i].at, kSmoothReach); }) -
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
      // back with its white (stretched in display values they came back 0.15-0.3 EV short), within the
      // cap on its mid-tones.
      const double M = unSrgb(m), W = unSrgb(hi1);
      double g = unSrgb(t.toWhite) / std::max(1e-9, W);
      if (M > 1e-6) g = std::min(g, unSrgb(cap) / M);
      t.gainFromWhite = hi1, t.toWhite = srgb(W * std::max(g, 1.0));
    }
  }

  // 3. Exposure, measured after the levels: mid-tones and the clipped share.
  auto levelled = std::make_unique<Table>([&](double x) { return t.apply(x); });
  std::vector<float> lum(px.size());
  struct Tops {
    size_t clipped = 0, topStop = 0, white = 0, whiteUnderLight = 0, lightClipped = 0, paleCut = 0, smoothPaleCut = 0,
           nearWhite = 0, smoothNearWhite = 0;
  };
  size_t clipped = 0, topStop = 0, white = 0, whiteUnderLight = 0, lightClipped = 0, paleCut = 0, smoothPaleCut = 0,
         nearWhite = 0, smoothNearWhite = 0;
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
  const auto topCounts = auto_support::inPieces<Tops>(px.size(), [&](size_t i0, size_t i1, Tops& n) {
    for (size_t i = i0; i < i1; ++i) {
      const auto& c = px[i];
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = (*levelled)(c[k]);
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
        // is taken out: a cast that clipped a near-white (a grey ceiling under a warm light) is no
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
  for (const Tops& part : topCounts)
    clipped += part.clipped, topStop += part.topStop, white += part.white, whiteUnderLight += part.whiteUnderLight,
        lightClipped += part.lightClipped, paleCut += part.paleCut, smoothPaleCut += part.smoothPaleCut,
        nearWhite += part.nearWhite, smoothNearWhite += part.smoothNearWhite;
  const double median = quantile(lum, 0.5);
  const double overMid = median > 0 ? std::log2(median / kMidAim) : 0;
  const double brightThrough = auto_support::smoothstep(kLightClipMidEV, kLightClipMidSureEV, overMid);
  {
    // A clipped channel that a light's colour could explain is no over-exposure as far as the
    // estimate is taken for a light. Where it is not (the scene's own colour: nothing near grey, or
    // too coloured for a light), a picture whose mid-tones are bright all through clipped its own
    // colour's channel, as a picture a stop too bright does first (a yellow flower, a green leaf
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
  // The mid-tones over the aim, read on the picture without a blown smooth background (behind a bird it
  // lifts the median a stop; the bird and the trunk it sits on are what the exposure was for). Only a
  // background: a window or a white cup blown in a picture a stop too bright are a few per cent of it,
  // and its mid-tones say how bright the rest is. And only under a soft border, as below: a picture
  // pushed past white piles up more at white than a background's roll-off into it holds.
  double subjectMedian = median;
  {
    std::vector<float> subject;
    subject.reserve(lum.size());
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
  // (a grey ceiling under a cool-green cast clipped its blue and green, and was darkened a stop): the
  // pile-up says a stop was lost only as far as some of the clipped pixels are white.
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
  // white's would. (A pale ceiling filling a third of a room at the aim, its blue clipped by a cool cast,
  // is the room's colour.)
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
  const double colourLostEV = (1 - lightTrust) * receivedColourEV;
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
    // levels), has used its headroom: its darkness is the scene's (a low-key portrait, a forest in
    // shadow with one tree lit).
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

  // 4. Finishing, on the corrected picture: colourfulness, deep shadows and near-white.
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
      const double R = 255 * (*encoded)(d[0]), G = 255 * (*encoded)(d[1]), B = 255 * (*encoded)(d[2]);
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
  a.sharpness = sharpnessOf(*img);
  a.sharpenNeed = std::clamp((kSharpEnough - a.sharpness) / (kSharpEnough - kSoft), 0.0, 1.0);

  return a;
}

double captureEV(const Image& image) { return image.exif().exposureValue100(); }

std::shared_ptr<const Analysis> shared(const EffectParametersContextPtr& context, double exposureBiasEV) {
  if (!context) return std::make_shared<Analysis>();
  char key[64];
  std::snprintf(key, sizeof key, "enhance.analysis.%g", exposureBiasEV);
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
