// The colour stage: how much of the estimated light the colour layer takes out (dead zones, a light's
// mood, the checks that the estimate is a light, the limits on neutral shadows, veils and blues).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TestSupport.h"
#include "engine/rova/effects/auto/EnhanceAnalysisTestSupport.h"
#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/effects/EffectParametersContext.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
using namespace enhance_test;
namespace ea = rova::enhance_analysis;

// A scene of one colour (a fundus photograph: red from edge to edge) is not a cast: the estimators
// see the scene's colour, so far from any light that the colour layer leaves it alone. Darkened, or
// under a cool-green light that brings the estimate back among plausible (warm) lights, it is still
// left alone: no part of it lies near that light's colour. A close-up of a ginger cat, nearly one
// colour too, under a warm light has a few pale hairs of the light's colour and is corrected.
TEST(EnhanceAnalysis, OneColouredSceneIsNotTakenForACast) {
  auto image = analysisImageOf("retina", {1, 1, 1});
  ASSERT_TRUE(image);
  const auto a = ea::analyse(*image);
  EXPECT_GT(ea::angularErrorDegrees(a.illuminant.unconstrained, {1, 1, 1}), 35);
  struct Case {
    const char* photo;
    std::array<float, 3> light;
    bool corrected;
  };
  for (Case c : {Case{"retina", {1, 1, 1}, false}, Case{"retina", {0.35f, 0.35f, 0.35f}, false},
                 Case{"retina", {0.7f, 1.1f, 1.3f}, false}, Case{"retina", {0.35f, 0.55f, 0.65f}, false},
                 Case{"chelsea", {1.35f, 1, 0.6f}, true}}) {
    auto spoilt = analysisImageOf(c.photo, c.light);
    ASSERT_TRUE(spoilt) << c.photo;
    const double strength = ea::analyse(*spoilt).colourStrength;
    if (c.corrected)
      EXPECT_GT(strength, 0.8) << c.photo << " x" << c.light[0] << "," << c.light[1] << "," << c.light[2];
    else
      EXPECT_LT(strength, 0.05) << c.photo << " x" << c.light[0] << "," << c.light[1] << "," << c.light[2];
  }
}

// A fade lifts the black of a one-coloured scene to grey: the estimators still see the scene's
// colour as a strong cast, but a cast would have tinted those shadows too, so the colour is left
// alone. A real cast over the same photo (shadows tinted with the rest) is still corrected.
TEST(EnhanceAnalysis, NeutralShadowsOfAFadedOneColouredSceneKeepItsColour) {
  auto faded = analysisImageOf("retina", {1, 1, 1});
  ASSERT_TRUE(faded);
  float* px = faded->floats();
  for (size_t i = 0; i < faded->pixelCount() * 3; ++i) {
    // Display-referred fade (0.3 + 0.4 x) in sRGB, back to linear.
    const double display = 0.3 + 0.4 * std::pow(std::max(0.f, px[i]), 1 / 2.2);
    px[i] = float(std::pow(display, 2.2));
  }
  EXPECT_LT(ea::analyse(*faded).colourStrength, 0.2);  // at most a trace of the correction

  auto warm = analysisImageOf("astronaut", {1.35f, 1, 0.6f});
  ASSERT_TRUE(warm);
  EXPECT_GT(ea::analyse(*warm).colourStrength, 0.5);
}

// The blue light of shade, or a daylight white balance in shade, lies along the daylight locus: some of
// its blue is the picture's mood, most of it a fault. It is corrected, keeping a trace of blue (the
// light left lies on the blue side, under 60 % of the cast); it was once kept whole, and a
// picture under a blue cast came out as blue as it went in. A cool-green light off the locus, as
// strong, is removed whole.
TEST(EnhanceAnalysis, TheBlueOfShadeKeepsSomeBlueAndACoolGreenCastNone) {
  auto lightAfter = [](const ea::Analysis& a, std::array<float, 3> light) {
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    return ea::Illuminant{light[0] * g[0], light[1] * g[1], light[2] * g[2]};
  };
  for (const std::array<float, 3> light :
       {std::array<float, 3>{0.88f, 1, 1.4f}, std::array<float, 3>{0.78f, 0.95f, 1.3f}}) {
    auto shade = analysisImageOf("astronaut", light);
    ASSERT_TRUE(shade);
    const auto a = ea::analyse(*shade);
    EXPECT_GT(a.castDegrees, 8);
    EXPECT_GT(a.colourStrength, 0.6) << light[0];
    // (The estimate falls about 2 degrees short of the light on this photo.)
    const auto left = lightAfter(a, light);
    EXPECT_LT(ea::angularErrorDegrees(left, {1, 1, 1}),
              0.6 * ea::angularErrorDegrees({light[0], light[1], light[2]}, {1, 1, 1}))
        << light[0];
    EXPECT_GT(left[2], left[0]) << light[0];  // what is left is blue, not turned warm
  }
  auto green = analysisImageOf("astronaut", {0.7f, 1.1f, 1.3f});
  ASSERT_TRUE(green);
  EXPECT_GT(ea::analyse(*green).colourStrength, 0.8);
}

// Clipping makes the light's estimate unsure, unless the unclipped surfaces near it gather tightly
// around it: a grey room whose pale wall, a third of the frame, clips under a cool-green cast is
// corrected in full; the same clipping with the near-grey surfaces scattered around the estimate
// holds the correction back.
TEST(EnhanceAnalysis, TightlyGatheredGreysVouchForALightThatClips) {
  auto room = [](float scatter) {
    return proctest::makeImage(180, 120, [scatter](int x, int y, float* c) {
      const int i = x * 7 + y * 13;
      const float v = x < 70 ? 0.95f : 0.05f + 0.5f * float(i % 41) / 40;
      // Each surface's own slight colour, spread both ways round grey.
      const float red = scatter * (float(i % 11) / 10 - 0.5f), blue = scatter * (float(i / 11 % 7) / 6 - 0.5f);
      c[0] = v * (1 + red), c[1] = v, c[2] = v * (1 + blue);
    });
  };
  const auto tight = ea::analyse(*underLight(room(0), {0.7f, 1.1f, 1.3f}));
  EXPECT_GT(tight.illuminant.clippedShare, 0.3);
  EXPECT_GT(tight.colourStrength, 0.9);
  const auto scattered = ea::analyse(*underLight(room(0.6f), {0.7f, 1.1f, 1.3f}));
  EXPECT_LT(scattered.illuminant.candidateCore, 0.45);  // not tight
  EXPECT_LT(scattered.colourStrength, 0.5);
}

// An estimate lying mostly along the daylight locus keeps only a trace of its blue however far past
// daylight it lies: a scene under a blue beyond any sky comes back to nearly neutral, still on the
// blue side, never bluer than it came (the correction never pushes a picture further along its own
// cast). A cool-green cast, mostly off the locus, is taken out whole.
TEST(EnhanceAnalysis, DaylightInAStrongBlueEstimateKeepsOnlyATraceOfBlue) {
  auto lightAfter = [&](std::array<float, 3> light) {
    auto image = analysisImageOf("astronaut", light);
    EXPECT_TRUE(image);
    if (!image) return ea::Illuminant{1, 1, 1};
    const auto a = ea::analyse(*image);
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    return ea::Illuminant{light[0] * g[0], light[1] * g[1], light[2] * g[2]};
  };
  const ea::Illuminant neutral{1, 1, 1};
  EXPECT_LT(ea::angularErrorDegrees(lightAfter({0.7f, 1.1f, 1.3f}), neutral), 4);
  const std::array<float, 3> deep{0.44f, 0.55f, 1.0f};  // twice as far along the locus, darker (unclipped)
  const auto blue = lightAfter(deep);
  EXPECT_LT(ea::angularErrorDegrees(blue, neutral), 4);
  EXPECT_GT(blue[2], blue[0]);
  EXPECT_LT(ea::angularErrorDegrees(blue, neutral), ea::angularErrorDegrees({deep[0], deep[1], deep[2]}, neutral));
}

// A cool-green cast over a scene in the blue of shade: its estimate lies partly along the daylight
// locus (38 degrees off it), and the daylight in it keeps a trace of its blue, up to the trace itself
// (0.06 along the sky ray in log chromaticity), never more, and none of the cast's green; as the
// estimate lies along the locus and the estimators agree on it, less of the trace (here two thirds of
// it). (Capping the estimate's daylight part at the trace before weighting it kept a third of the
// trace, 0.019, and snow in shade under such a cast came back yellow.)
TEST(EnhanceAnalysis, ACastPartlyAlongTheLocusKeepsItsDaylightUpToATrace) {
  const auto greys = proctest::makeImage(
      180, 120, [](int x, int y, float* c) { c[0] = c[1] = c[2] = 0.03f + 0.6f * float((x * 7 + y * 13) % 41) / 40; });
  const std::array<float, 3> light{0.7f, 1.1f, 1.45f};
  const auto a = ea::analyse(*underLight(greys, light));
  const auto g = ea::partialGains(a.fullGains, a.colourStrength);
  // What a grey is left with, in log chromaticity, along the sky ray (10000 K at 0.3857) and off it.
  const double lr = std::log(light[0] * g[0] / (light[1] * g[1])), lb = std::log(light[2] * g[2] / (light[1] * g[1]));
  const double along = (-0.133 * lr + 0.362 * lb) / 0.3857, off = (0.362 * lr + 0.133 * lb) / 0.3857;
  EXPECT_GT(along, 0.035);
  EXPECT_LT(along, 0.065);
  EXPECT_LT(std::fabs(off), 0.02);
}

// A cast that grey edge alone sees (the warm rims of a backlit scene) while the bright pixels and
// the picture's overall colour are neutral is not removed; the same scene under a real warm light,
// which all three see, is.
TEST(EnhanceAnalysis, ACastOneEstimatorAloneSeesIsNotRemoved) {
  const int w = 200, h = 150;
  auto scene = [&](std::array<float, 3> light) {
    return proctest::makeImage(w, h, [&](int x, int y, float* c) {
      // Below: sunlit warm rims (hard warm edges on dark) on the left, a dim ground of gently varying
      // warm greys on the right.
      float below[3];
      if (x < w / 2) {
        const float v = (x / 2) % 2 ? 1.f : 0.06f;
        below[0] = 0.8f * v, below[1] = 0.48f * v, below[2] = 0.2f * v;
      } else {
        const float t = float((x * 13 + y * 7) % 17) / 16, v = 0.12f + 0.04f * t;
        below[0] = v * (1.25f + 0.1f * t), below[1] = v, below[2] = v * (0.7f - 0.05f * t);
      }
      // Above: a bright neutral sky, blending softly into the ground (no hard edge of its own).
      const float sky = std::clamp(float(h / 2 + 20 - y) / 40, 0.f, 1.f);
      for (int k = 0; k < 3; ++k) c[k] = std::min(1.f, (sky * 0.85f + (1 - sky) * below[k]) * light[k]);
    });
  };
  const auto rims = ea::analyse(*EffectParametersContext(scene({1, 1, 1})).analysisImage());
  EXPECT_GT(ea::angularErrorDegrees(rims.illuminant.greyEdge, {1, 1, 1}), 15);
  EXPECT_LT(ea::angularErrorDegrees(rims.illuminant.brightPixels, {1, 1, 1}), 3);
  EXPECT_EQ(rims.colourStrength, 0);
  const auto warm = ea::analyse(*EffectParametersContext(scene({1.35f, 1, 0.6f})).analysisImage());
  EXPECT_GT(warm.colourStrength, 0.5);
}

// A warm light past the mood's zone that the three estimators agree on is removed whole: greys of
// many surfaces under a light 12.8 degrees warm (the former ramp, to twice the zone, applied 0.75 of
// it and left a quarter of the cast). A warm light inside the zone stays, as the picture's mood.
// A light the estimators agree on past the mood's zone is removed whole, warm or cool alike: a blue of
// shade as strong as a warm lamp's cast is taken out to the last degree (it kept a trace of its blue,
// 1.9 degrees, whatever the evidence, and a pale wall stayed blue-grey). A light inside the zone is the
// picture's mood, and stays.
TEST(EnhanceAnalysis, ALightTheEstimatorsAgreeOnIsRemovedWholeWarmOrCool) {
  struct Case {
    std::array<float, 3> light;
    double minStrength, maxStrength;
    double maxLeftDegrees;  // of the estimated light, after the correction
  };
  const Case cases[] = {
      {{1.25f, 1, 0.7f}, 0.95, 1.0, 0.3},      // warm, 13 degrees
      {{0.78f, 0.95f, 1.3f}, 0.95, 1.0, 0.3},  // the blue of shade, 12 degrees
      {{1.1f, 1, 0.85f}, 0, 0.02, 10},         // warm mood, 6 degrees
      {{0.94f, 0.98f, 1.08f}, 0, 0.02, 10},    // cool mood, 4 degrees
  };
  for (const Case& c : cases) {
    const auto greys = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const int i = x * 7 + y * 13;
      const float v = 0.05f + 0.8f * float(i % 41) / 40;
      const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);  // each surface's own slight colour
      px[0] = c.light[0] * v * (1 + tint), px[1] = c.light[1] * v, px[2] = c.light[2] * v * (1 - tint);
    });
    const auto a = ea::analyse(*EffectParametersContext(greys).analysisImage());
    EXPECT_LT(a.illuminant.spreadDegrees, 3) << c.light[0];
    EXPECT_GE(a.colourStrength, c.minStrength) << c.light[0] << ": " << a.castDegrees;
    EXPECT_LE(a.colourStrength, c.maxStrength) << c.light[0] << ": " << a.castDegrees;
    // What the correction leaves of the estimated light (the estimate's own error apart).
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    const auto& e = a.illuminant.consensus;
    const ea::Illuminant left{e[0] * g[0], e[1] * g[1], e[2] * g[2]};
    EXPECT_LT(ea::angularErrorDegrees(left, {1, 1, 1}), c.maxLeftDegrees) << c.light[0];
  }
}

// A warm light raises a picture's top channel with the rest of that channel: a hazy scene a stop dark
// under it has its white pulled in by the darkening and pushed out again by the light, and its black
// lifted by the haze, so that its white falls short by little more than its black is lifted, as a
// veil's does. Read so, the light (which the estimators agree on) was left whole, as a veil's colour is
// left to the veil's undoing. With the light taken out the white falls short by far more than the black
// is lifted: no veil, and the light goes. A real veil over a picture under the same light stays a veil:
// the light's gains raise its top, and its colour is left alone.
TEST(EnhanceAnalysis, AWhiteAWarmLightRaisesIsNoVeilButAVeilUnderTheLightIs) {
  // Display values from `from` to white, with a texture whose edges the estimators read.
  auto ramp = [](float from) {
    return proctest::makeImage(160, 120, [from](int x, int y, float* c) {
      const float d = from + (1 - from) * float(x + 160 * (y % 7)) / float(160 * 7);
      const float u = float((x * 7 + y * 13) % 101) / 100;
      c[0] = c[1] = c[2] = srgbToLinear(std::min(1.f, d * (0.9f + 0.2f * u)));
    });
  };
  const auto hazy = ramp(0.25f);  // a hazy scene
  const auto deep = ramp(0);      // the same texture from black, for the veils
  const std::array<float, 3> warm{1.2f, 1, 0.8f};
  struct Case {
    const char* what;
    const ImagePtr* scene;
    float exposure;
    float veil;  // display values become veil + (1 - 2 veil) x
    bool lightTakenOut;
  };
  for (const Case& c : {Case{"hazy, a stop dark under a warm light", &hazy, 0.5f, 0, true},
                        Case{"under a warm light, then faded", &deep, 1, 0.3f, false},
                        Case{"under a warm light, then lightly veiled", &deep, 1, 0.1f, false}}) {
    auto img = underLight(*c.scene, {warm[0] * c.exposure, warm[1] * c.exposure, warm[2] * c.exposure});
    for (size_t i = 0; i < img->pixelCount() * 3 && c.veil > 0; ++i)
      img->floats()[i] = srgbToLinear(c.veil + (1 - 2 * c.veil) * linearToSrgb(img->floats()[i]));
    const auto a = ea::analyse(*img);
    if (c.lightTakenOut) {
      EXPECT_LT(lightLeftDegrees(a, warm), 2) << c.what;
    } else {
      EXPECT_EQ(a.colourStrength, 0) << c.what;
    }
  }
}

// What the colour layer applies has a dead zone too: a correction the doubts have cut to under a
// degree is not applied (greys under a slight cyan light, just past the cast's dead zone), one of
// two degrees and more in full.
TEST(EnhanceAnalysis, ASliverOfACorrectionIsNotApplied) {
  auto greys = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    c[0] = c[1] = c[2] = 0.02f + 0.9f * u * u;
  });
  const auto slight = ea::analyse(*underLight(greys, {0.86f, 1, 1}));
  ASSERT_GT(slight.castDegrees, 3.6);
  ASSERT_LT(slight.castDegrees, 4.5);
  EXPECT_EQ(slight.colourStrength, 0);
  const auto clear = ea::analyse(*underLight(greys, {0.7f, 1, 1}));
  EXPECT_GT(clear.colourStrength, 0.95);
}

// Estimators that disagree on a cast's hue but each see it past the mood's zone leave no doubt that
// there is one: greys under a cool-green light, with cyan highlights that lead the bright-pixels
// estimate far past the other two, lose the cast whole (the zone widened by their disagreement held it
// to about two thirds). Where pale yellow surfaces bring one estimator back within the zone, the
// widened zone holds: whether there is a cast at all is then open. Every surface leans a little
// towards one channel, each pixel towards another than its neighbours two pixels away: its edges
// change colour as well as lightness, so no pixel is grey enough for the grey pixels to be heard and
// settle the light in the estimators' place.
TEST(EnhanceAnalysis, ACastEveryEstimatorSeesIsRemovedThoughTheyDisagreeOnItsHue) {
  auto scene = [](float yellow) {
    return proctest::makeImage(200, 150, [yellow](int x, int y, float* c) {
      const int i = x * 7 + y * 13;
      const float v = 0.05f + 0.5f * float(i % 41) / 40;
      const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);
      float s[3] = {v * (1 + tint), v, v * (1 - tint)};
      if (i % 23 == 0)
        s[0] = 0.8f * 0.64f, s[1] = 0.8f, s[2] = 0.8f / 0.8f;  // cyan highlights
      else if (i % 5 == 0)
        s[0] = 0.6f * yellow, s[1] = 0.6f, s[2] = 0.6f / yellow / yellow;
      const int lean = (x + 2 * y) % 3;  // two pixels right or down: another channel
      for (int k = 0; k < 3; ++k) s[k] *= std::exp(k == lean ? 0.12f : -0.06f);
      const float light[3] = {std::pow(0.7f, 0.6f), std::pow(1.1f, 0.6f), std::pow(1.3f, 0.6f)};
      for (int k = 0; k < 3; ++k) c[k] = std::min(1.f, s[k] * light[k]);
    });
  };
  auto weakest = [](const ea::IlluminantEstimate& e) {
    return std::min({ea::angularErrorDegrees(e.greyEdge, {1, 1, 1}), ea::angularErrorDegrees(e.shadesOfGrey, {1, 1, 1}),
                     ea::angularErrorDegrees(e.brightPixels, {1, 1, 1})});
  };
  const auto seen = ea::analyse(*EffectParametersContext(scene(1.05f)).analysisImage());

  EXPECT_EQ(seen.illuminant.greyPixelTrust, 0);
  EXPECT_GT(seen.illuminant.spreadDegrees, 12);  // the zone widened to 0.4 times that, full at twice it
  EXPECT_LT(seen.castDegrees, 0.8 * seen.illuminant.spreadDegrees);
  EXPECT_GT(weakest(seen.illuminant), 5.25);
  EXPECT_GT(seen.colourStrength, 0.9);
  const auto open = ea::analyse(*EffectParametersContext(scene(1.1f)).analysisImage());
  EXPECT_EQ(open.illuminant.greyPixelTrust, 0);
  EXPECT_LT(weakest(open.illuminant), 4);
  EXPECT_LT(open.colourStrength, 0.1);
}

// Where the three estimators agree on a light along the locus, the mood's zone is narrower: a
// lamp-warm cast of 8.5 degrees on a picture a stop too dark was kept as a lamp's mood (a twentieth
// of it taken out), and with it the white end the cast held under white (0.76: the picture stayed
// orange and dark). A warm scene under the blue of shade must not have its own warmth hold the
// estimate inside the zone. What stays: a mood of a few degrees, and a blue sky or a blue object in a
// neutral light, which the estimators must not take for the light.
TEST(EnhanceAnalysis, AnAgreedLightPastANarrowerMoodZoneIsTakenOutAndABlueSceneInNeutralLightStays) {
  enum class Scene { Greys, WarmScene, BlueSky, BlueObject };
  struct Case {
    const char* what;
    Scene scene;
    std::array<float, 3> light;  // times the exposure
    double minStrength, maxStrength;
    double minWhite;  // the tone layer's white end, display values
  };
  const Case cases[] = {
      {"a stop dark under a lamp-warm cast", Scene::Greys, {0.585f, 0.5f, 0.415f}, 0.5, 1.0, 0.9},
      {"a warm scene under the blue of shade", Scene::WarmScene, {0.78f, 0.95f, 1.3f}, 0.9, 1.0, 0},
      {"the warm scene in neutral light", Scene::WarmScene, {1, 1, 1}, 0, 0.02, 0},
      {"a warm mood of 5 degrees", Scene::Greys, {1.08f, 1, 0.88f}, 0, 0.02, 0},
      {"a blue sky over greys, neutral light", Scene::BlueSky, {1, 1, 1}, 0, 0.02, 0},
      {"a blue object among greys, neutral light", Scene::BlueObject, {1, 1, 1}, 0, 0.02, 0},
  };
  for (const Case& c : cases) {
    const auto picture = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const int i = x * 7 + y * 13;
      const float v = 0.05f + 0.8f * float(i % 41) / 40;
      const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);  // each surface's own slight colour
      std::array<float, 3> s{v * (1 + tint), v, v * (1 - tint)};
      if (c.scene == Scene::WarmScene && i % 5 < 2)  // two surfaces in five orange and tan
        s = {v, v * 0.7f, v * 0.45f};
      if (c.scene == Scene::BlueSky && y < 60)  // the sky, light blue, brighter towards the top
        s = {0.35f + 0.002f * float(60 - y), 0.55f + 0.002f * float(60 - y), 0.9f};
      if (c.scene == Scene::BlueObject && x > 60 && x < 140 && y > 40 && y < 110)  // a blue car
        s = {0.04f + 0.1f * v, 0.1f + 0.15f * v, 0.3f + 0.5f * v};
      for (int k = 0; k < 3; ++k) px[k] = s[k] * c.light[k];
    });
    const auto a = ea::analyse(*EffectParametersContext(picture).analysisImage());
    EXPECT_GE(a.colourStrength, c.minStrength)
        << c.what << ": cast " << a.castDegrees << ", spread " << a.illuminant.spreadDegrees;
    EXPECT_LE(a.colourStrength, c.maxStrength) << c.what << ": cast " << a.castDegrees;
    EXPECT_GE(a.tone.toWhite, c.minWhite) << c.what;
  }
}

// A daylight far bluer than shade gets (a 10000 K light on a picture balanced for daylight) is a fault,
// not the mood of shade, even where the estimators disagree on it. A cup of coffee on a brown table
// under it reads only 9 degrees (its browns take off the rest) with the estimators 9 degrees apart:
// the trace of shade's blue was kept in that doubt on top of what the ramp left, 3.2 degrees of the
// estimate stayed, 1.8 a stop darker where it read 13 degrees. The same photo as taken is left alone.
TEST(EnhanceAnalysis, ADaylightBluerThanShadeKeepsNoTraceOfItsBlueThoughTheEstimatorsDisagree) {
  struct Case {
    const char* what;
    std::array<float, 3> light;  // times the exposure
    double maxLeftDegrees;       // of the estimated light, after the correction
  };
  const Case cases[] = {
      {"under a 10000 K light", {0.78f, 0.95f, 1.3f}, 2.5},
      {"a stop dark under it", {0.39f, 0.475f, 0.65f}, 1.0},
  };
  for (const Case& c : cases) {
    const auto image = analysisImageOf("coffee", c.light);
    ASSERT_TRUE(image);
    const auto a = ea::analyse(*image);
    EXPECT_GT(a.illuminant.spreadDegrees, 6) << c.what;  // in doubt
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    const auto& e = a.illuminant.consensus;
    EXPECT_LT(ea::angularErrorDegrees({e[0] * g[0], e[1] * g[1], e[2] * g[2]}, {1, 1, 1}), c.maxLeftDegrees) << c.what;
  }
  const auto asTaken = analysisImageOf("coffee", {1, 1, 1});
  ASSERT_TRUE(asTaken);
  EXPECT_EQ(ea::analyse(*asTaken).colourStrength, 0);
}

// A warm light takes blue away from every surface, so a picture whose blues are already deep cannot have
// been lit by one: a yellow and blue grade reads as a strong warm light, and taking it out turned its
// shadows and water violet-blue, past any natural surface. The same picture's warm cast, with its shadows
// neutral, is still taken out, and so is a cast over a scene with an ordinary blue sea in it. A darkened
// grade is no more a light than the grade as photographed. A grade whose blues the estimators' consensus
// keeps just inside the gamut, while the warmest of their readings takes them past it, is held back too:
// the consensus is a compromise between readings, and a real light keeps the blues inside under each.
TEST(EnhanceAnalysis, ALightThatWouldTakeTheBluesPastNaturalSurfacesIsNotTakenOut) {
  enum class Shadows { DeepBlue, Blue, Neutral, NeutralAndASea };
  struct Case {
    const char* what;
    Shadows shadows;
    std::array<float, 3> light;
    double minStrength, maxStrength;
  };
  const Case cases[] = {
      {"a yellow and blue grade in neutral light", Shadows::DeepBlue, {1, 1, 1}, 0, 0.02},
      // Its deep blues darker too: they are judged against the picture's own top, not a fixed level.
      {"the grade over two stops darker", Shadows::DeepBlue, {0.2f, 0.2f, 0.2f}, 0, 0.02},
      // Without the warmest reading: 0.88 and 0.88, its blues at 0.84 and 0.86 under the consensus.
      {"a grade with blues just inside under the consensus", Shadows::Blue, {1, 1, 1}, 0, 0.7},
      {"the same grade under a warm cast", Shadows::Blue, {1.35f, 1, 0.6f}, 0, 0.8},
      {"yellow highlights, neutral shadows, under a warm cast", Shadows::Neutral, {1.35f, 1, 0.6f}, 0.5, 1},
      {"greys and a blue sea under a warm cast", Shadows::NeutralAndASea, {1.35f, 1, 0.6f}, 0.5, 1},
  };
  for (const Case& c : cases) {
    const auto picture = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const int i = x * 7 + y * 13;
      const float v = 0.05f + 0.8f * float(i % 41) / 40;
      std::array<float, 3> s{v, v, v};
      if (c.shadows != Shadows::NeutralAndASea && v > 0.4f) s = {v, 0.92f * v, 0.5f * v};  // yellow highlights
      if (c.shadows == Shadows::DeepBlue && v <= 0.4f) s = {0.02f * v, 0.08f * v, v};      // deep blue shadows
      if (c.shadows == Shadows::Blue && v <= 0.4f) s = {0.02f * v, 0.2f * v, v};           // blue shadows
      if (c.shadows == Shadows::NeutralAndASea && y > 90) s = {0.3f * v, 0.6f * v, v};     // a sea
      for (int k = 0; k < 3; ++k) px[k] = s[k] * c.light[k];
    });
    const auto a = ea::analyse(*EffectParametersContext(picture).analysisImage());
    EXPECT_GE(a.colourStrength, c.minStrength)
        << c.what << ": cast " << a.castDegrees << ", gamut kept " << a.gamutKept;
    EXPECT_LE(a.colourStrength, c.maxStrength)
        << c.what << ": cast " << a.castDegrees << ", blues reach " << a.gamutReached << ", kept " << a.gamutKept;
  }
}

// A warm room by a window: the room's own warmth takes most of a 10000 K light's blue out of grey edge and
// shades of grey (3 degrees each), while the bright pixels and the window, the picture's tightest cluster
// of greys, read the light (12 degrees) and the cluster is heard. The cast's support asked the second
// strongest of the three averaging estimators alone, and 3.3 degrees of the light were left; the heard
// cluster is a witness too. The same room in neutral light is left alone.
TEST(EnhanceAnalysis, AHeardClusterOfGreysSupportsTheCastItAndOneEstimatorRead) {
  struct Case {
    const char* what;
    std::array<float, 3> light;
    double maxLeft;  // degrees of the light after the correction
  };
  const Case cases[] = {
      {"a warm room by a window under the blue of a 10000 K light", {0.78f, 0.95f, 1.3f}, 1.0},
      {"the warm room in neutral light", {1, 1, 1}, 0.3},
  };
  const std::array<float, 3> blue{0.78f, 0.95f, 1.3f};
  for (const Case& c : cases) {
    const auto picture = proctest::makeImage(240, 160, [&](int x, int y, float* px) {
      // The room: shading and tints that change smoothly, a camera's grain on top; a little warmer than
      // the blue light's complement.
      const float v = 0.33f + 0.1f * std::sin(float(x) / 5) * std::cos(float(y) / 7);
      const float dr = 0.5f * std::sin(float(x) / 17 + float(y) / 29), dg = 0.5f * std::cos(float(y) / 13 - float(x) / 31);
      const float tint[3] = {dr, dg, -dr - dg}, warm[3] = {1.06f, 1, 0.94f};
      const int i = x * 7919 + y * 104729;
      std::array<float, 3> s;
      for (int k = 0; k < 3; ++k)
        s[k] = warm[k] * v * (1 + tint[k] + 0.03f * (float(i * (k + 3) % 101) / 50 - 1)) / blue[k];
      // The window: a pale grey in the corner, blending into the room.
      const float w = std::clamp(float(70 - x) / 30, 0.f, 1.f) * std::clamp(float(62 - y) / 30, 0.f, 1.f);
      for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, (w * 0.5f + (1 - w) * s[k]) * c.light[k]);
    });
    const auto a = ea::analyse(*EffectParametersContext(picture).analysisImage());
    EXPECT_GT(a.illuminant.mostGreyHeard, 0.5) << c.what;
    EXPECT_LT(lightLeftDegrees(a, c.light), c.maxLeft) << c.what;
  }
}

// Sunlit leaves of one warm hue beside a blue sky, in neutral light: grey edge and the bright pixels read
// the leaves (11-13 degrees yellow), shades of grey the leaves and the sky together (2 degrees), 12 apart.
// One estimator seeing no cast at all leaves the warmth in doubt as a whole, and a warm light's mood stands
// on top of that doubt: 0.58 of the leaves' 11 degrees was taken out (6.6 degrees), now under 5. Under a
// warm cast that every estimator sees, the correction is whole as before.
TEST(EnhanceAnalysis, AWarmthOneEstimatorDoesNotSeeIsKeptAsTheMoodOnTopOfTheDoubt) {
  // Per-pixel grain in each channel, so that no surface passes for a grey pixel.
  auto grain = [](int x, int y, int k) {
    unsigned h = unsigned(x) * 374761393u + unsigned(y) * 668265263u + unsigned(k) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 1023) / 1023 - 0.5f;
  };
  auto scene = proctest::makeImage(200, 150, [&](int x, int y, float* c) {
    if (x < 100) {
      // The sky: a gradient of blue.
      const float t = float(y) / 150;
      c[0] = 0.14f + 0.08f * t, c[1] = 0.2f + 0.1f * t, c[2] = 0.55f * (0.8f + 0.2f * t);
    } else {
      // Leaves from yellow to yellow-green, each lit or in shadow.
      const int leaf = (x / 9) * 31 + (y / 7) * 17;
      const float hue = float(leaf % 7) / 6, l = leaf % 3 ? 0.2f + 0.6f * hue : 0.03f;
      c[0] = l * (1.1f - 0.2f * hue), c[1] = l * 0.85f, c[2] = l * (0.45f + 0.1f * hue);
    }
    for (int k = 0; k < 3; ++k) c[k] *= 1 + 0.7f * grain(x, y, k);
  });
  const auto photographed = ea::analyse(*EffectParametersContext(scene).analysisImage());
  double seen[3] = {ea::angularErrorDegrees(photographed.illuminant.greyEdge, {1, 1, 1}),
                    ea::angularErrorDegrees(photographed.illuminant.shadesOfGrey, {1, 1, 1}),
                    ea::angularErrorDegrees(photographed.illuminant.brightPixels, {1, 1, 1})};
  std::sort(seen, seen + 3);
  ASSERT_LT(seen[0], 3.5);
  ASSERT_GT(seen[1], 9.0);
  ASSERT_GT(photographed.castDegrees, 10.0);  // past a warm light's zone of 8
  EXPECT_LT(photographed.colourStrength * photographed.castDegrees, 5.0);
  for (const std::array<float, 3> cast : {std::array<float, 3>{1.25f, 1, 0.72f}, std::array<float, 3>{1.2f, 1, 0.8f}})
    EXPECT_GT(ea::analyse(*underLight(scene, cast)).colourStrength, 0.95) << cast[0];
}
