#pragma once
// Internal: the stages of the enhancement's analysis, each in a file of its own, and what each hands on.
// `analyse()` (EnhanceAnalysis.cpp) runs them in the order the layers apply their corrections, each on
// the picture with the previous ones simulated:
//   the picture as received and its veil (EnhanceLevels.cpp: unveilReceived)
//   1. the illuminant: estimators (EnhanceIlluminant.cpp, EnhanceIlluminantVote.cpp), then how much of
//      the light the colour layer takes out (EnhanceColour.cpp: decideColour)
//   the samples the tone stages read, after the colour layer (EnhanceSamples.cpp: gatherSamples)
//   2. veil and levels (EnhanceLevels.cpp: decideLevels)
//   3. exposure (EnhanceExposure.cpp: decideExposure)
//   4. finishing needs (EnhanceFinishing.cpp: decideFinishing)
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "rova/effects/auto/EnhanceShared.h"

namespace rova::enhance_analysis {

// --- The picture as received, and its veil (EnhanceLevels.cpp) ---

// The veil of a picture whose darkest channel reaches `lo` and brightest `hi` (display values): a
// mix v + (1 - 2 v) x with grey, v the smaller of the black's lift and the white's shortfall (past
// its dead zone). `unveil` undoes it.
struct Veil {
  double v = 0;
  double unveil(double x) const { return (x - v) / (1 - 2 * v); }
};
Veil veilOf(double lo, double hi);

// The channel extremes of a list of linear pixels in display values: a low quantile of min(R, G, B)
// and a high one of max(R, G, B).
std::pair<double, double> channelExtremes(const std::vector<std::array<float, 3>>& px, const Table& encoded);

// The picture as the layers receive it, with its veil read on it (black and white in display values).
// A veil (a fade, a haze) mixes every pixel with grey: it dilutes a one-coloured scene's own colour (a
// green leaf filling the frame) into what looks like a plausible light, so the light is measured on
// the picture without it (`unveiled`: a copy with the levels applied, only for a veiled picture).
struct Received {
  const ImageDataRGBf* picture = nullptr;
  ImageDataRGBfPtr unveiled;
  double veil = 0, black = 0, white = 1;
  const ImageDataRGBf& lit() const { return unveiled ? *unveiled : *picture; }
};
Received unveilReceived(const ImageDataRGBf& picture, const Table& encoded);

// --- 1. The illuminant (EnhanceIlluminant.cpp, EnhanceIlluminantVote.cpp, EnhanceColour.cpp) ---

// The light that makes the most surfaces grey, in log chromaticity (red and blue over green): the
// centre of its cluster, its share of the pixels, the share of those in its inner half, and the best
// light away from it against it (see EnhanceIlluminantVote.cpp).
struct Vote {
  double lr = 0, lb = 0, share = 0, core = 0, rival = 1;
};
// The pixels' log chromaticity (red and blue over green); `total` counts the pixels that could have
// voted, those out of any plausible light's reach among them.
Vote mostGreyLight(const std::vector<std::array<float, 2>>& points, size_t total);

// How far an estimate `offLocusDegrees` off the locus whose candidates lean `beyond` it (their mean offset
// along its hue, log chromaticity) is one colour's pale fringe, not a light (see kBeyondNone).
double fringeDoubt(double offLocusDegrees, double beyond);

// What the colour stage hands on: the gains the colour layer applies, and how far the estimate is
// taken for a light at all (whatever the clipping and the dead zone: a mood light is still a light).
// It fills the analysis's colour fields (castDegrees .. moodLight) from its illuminant and dimScene.
struct ColourDecision {
  std::array<float, 3> gains{1, 1, 1};
  double lightTrust = 0;
};
ColourDecision decideColour(Analysis& a, const Received& received, const Table& encoded);

// --- The samples the tone stages read (EnhanceSamples.cpp) ---

// A quarter of the analysis image's pixels, after the colour layer (`c`) and as received.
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

// Whether the pixel `c` of `img` lies in a smooth area over `reach` pixels each way (kSmoothStep).
bool smoothAt(const ImageDataRGBf& img, const float* c, int reach);

// The samples of the picture as received with the colour layer's `gains` applied; `overWhite` tells
// whether the picture holds values past white (then a channel at white was measured, not clipped).
std::vector<Sample> gatherSamples(const ImageDataRGBf& img, const std::array<float, 3>& gains, bool& overWhite);

// --- 2. Veil and levels (EnhanceLevels.cpp) ---

// Sets the tone curve's levels (and its roll-off of values past white), a.headroom and a.topPlateau, on
// the samples `px` (after the colour layer). Returns the measured white end (display values), which
// the exposure stage reads.
double decideLevels(Analysis& a, const ImageDataRGBf& img, const std::vector<Sample>& samples,
                    const std::vector<std::array<float, 3>>& px, const std::array<float, 3>& gains,
                    const Table& encoded);

// --- 3. Exposure (EnhanceExposure.cpp) ---

// Sets the tone curve's exposure gain and shoulder, or its mid-tone lift, measured after the levels
// (`white`: the white end they measured), and what it was decided from (medianLuminance .. smoothClipped).
void decideExposure(Analysis& a, const std::vector<Sample>& samples, const std::vector<std::array<float, 3>>& px,
                    double lightTrust, double white);

// --- 4. Finishing (EnhanceFinishing.cpp) ---

// The finishing layers' needs, read on the samples with the tone curve applied, and the sharpness.
void decideFinishing(Analysis& a, const ImageDataRGBf& img, const std::vector<std::array<float, 3>>& px,
                     const Table& encoded);

}  // namespace rova::enhance_analysis
