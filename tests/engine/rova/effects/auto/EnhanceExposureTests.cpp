// The exposure stage: over-exposure told by clipping that stays near white, pile-ups, texture and pale
// tints cut by the clip, a colour pushed past white; the mid-tone lift and the highlight shoulder.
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
#include "rova/effects/auto/NeighbourhoodMean.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
using namespace enhance_test;
namespace ea = rova::enhance_analysis;

// Over-exposure is told by clipping that stays near white after the colour correction: a photo a stop
// too bright is darkened; a good photo with a blown lamp, a night scene whose flame is blown, and a
// cast that clipped one channel are not. (A night scene a stop too bright piles up at white no more
// than a good photo with a large blown sky does, so it is no longer darkened.)
TEST(EnhanceAnalysis, OverExposureIsToldByClippingThatStaysNearWhite) {
  struct Case {
    const char* photo;
    std::array<float, 3> light;
    bool darkened;
  };
  for (Case c : {Case{"astronaut", {2, 2, 2}, true}, Case{"coffee", {2, 2, 2}, true}, Case{"rocket", {1, 1, 1}, false},
                 Case{"astronaut", {1, 1, 1}, false}, Case{"ihc", {1.35f, 1, 0.6f}, false},
                 Case{"astronaut", {1.35f, 1, 0.6f}, false}}) {
    auto image = analysisImageOf(c.photo, c.light);
    ASSERT_TRUE(image) << c.photo;
    const double gain = ea::analyse(*image).tone.exposureGain;
    if (c.darkened)
      EXPECT_LT(gain, 0.75) << c.photo << " x" << c.light[0];
    else
      EXPECT_EQ(gain, 1) << c.photo << " x" << c.light[0];
  }
}

// Clipping says a stop was lost only where the clipped pixels are white, or where the picture is bright
// all through: a pale grey ceiling filling a third of the frame, under a cool-green cast that clips its
// blue, is not darkened; the same picture a stop too bright, its ceiling white, is.
TEST(EnhanceAnalysis, ClippingWithNoWhiteInItIsAColourNotOverExposure) {
  auto ceiling = proctest::makeImage(180, 120, [](int x, int y, float* c) {
    // The ceiling on the left; warm wood elsewhere, which pulls the estimated light warm of the cast
    // (the estimate then explains too little of the clipping).
    const float v = x < 60 ? 0.95f : 0.01f + 0.3f * float((x * 7 + y * 13) % 41) / 40;
    c[0] = v, c[1] = x < 60 ? v : 0.75f * v, c[2] = x < 60 ? v : 0.45f * v;
  });
  const auto cool = ea::analyse(*underLight(ceiling, {0.7f, 1.1f, 1.3f}));
  EXPECT_GT(cool.pileUp, 1.5);  // as much piled up as a picture a stop too bright
  EXPECT_EQ(cool.tone.exposureGain, 1);
  EXPECT_LT(ea::analyse(*underLight(ceiling, {2, 2, 2})).tone.exposureGain, 0.75);

  // A pale high-key scene (mid-tones near a stop over the aim) with a tenth of it a pink glow that
  // clips its red: barely darkened. A stop brighter still, it is.
  auto pale = proctest::makeImage(180, 120, [](int x, int y, float* c) {
    const float v = 0.08f + 0.4f * float((x * 7 + y * 13) % 41) / 40;
    c[0] = c[1] = c[2] = v;
    if (y < 12) c[0] = 1, c[1] = 0.7f, c[2] = 0.75f;
  });
  const auto highKey = ea::analyse(*underLight(pale, {1, 1, 1}));
  EXPECT_GT(highKey.clippedShare, 0.05);
  EXPECT_GT(highKey.tone.exposureGain, 0.85);
  EXPECT_LT(ea::analyse(*underLight(pale, {1.7f, 1.7f, 1.7f})).tone.exposureGain, 0.75);
}

// Clipping with no white in it is a colour's only while it covers what a coloured light or glow covers:
// a saturated surface pushed past white over two fifths of the picture, beside greys that show the light
// is neutral, with mid-tones over the aim but not bright all through, was a stop too bright (an autumn
// leaf's clipped red and orange, 0.70 EV over the aim, was left so); the same surface clipped over a
// fifth of it, the mid-tones as bright, is the scene's colour.
TEST(EnhanceAnalysis, AThirdOfThePictureClippedInAColourIsOverExposure) {
  struct Case {
    int orangeColumns;  // of 180
    float greyTop;      // the greys' range, chosen so that the mid-tones sit alike
    bool darkened;
  };
  for (const Case c : {Case{72, 0.33f, true}, Case{36, 0.44f, false}}) {
    auto scene = proctest::makeImage(180, 120, [&](int x, int y, float* px) {
      const float t = float((x * 7 + y * 13) % 41) / 40;
      if (x < c.orangeColumns)
        px[0] = 1, px[1] = 0.4f + 0.1f * t, px[2] = 0.1f;
      else
        px[0] = px[1] = px[2] = 0.02f + (c.greyTop - 0.02f) * t;
    });
    const auto a = ea::analyse(*underLight(scene, {1, 1, 1}));
    EXPECT_LT(std::log2(a.medianLuminance / 0.18), 0.75) << c.orangeColumns;  // not bright all through
    EXPECT_EQ(a.colourClipped, 1) << c.orangeColumns;                         // nothing white
    if (c.darkened)
      EXPECT_LT(a.tone.exposureGain, 0.8) << c.orangeColumns;
    else
      EXPECT_EQ(a.tone.exposureGain, 1) << c.orangeColumns;
  }
}

// A one-coloured scene with nothing grey in it (an orange flower filling the frame): a warm cast that
// clips its red is no over-exposure, though the colour layer, seeing only the scene's colour, does not
// take the estimate for a light it may correct. The same picture a stop too bright clips the same
// channel, but its mid-tones say it is bright all through, and it is darkened.
TEST(EnhanceAnalysis, AOneColouredSceneClippedByACastIsNotOverExposed) {
  auto flower = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float v = 0.1f + 0.9f * float((x * 7 + y * 13) % 37) / 36;
    c[0] = 0.8f * v, c[1] = 0.45f * v, c[2] = 0.04f * v;
  });
  auto spoilt = [&](std::array<float, 3> light) { return underLight(flower, light); };
  const auto warm = ea::analyse(*spoilt({1.35f, 1, 0.6f}));
  EXPECT_LT(warm.colourStrength, 0.05);
  EXPECT_EQ(warm.tone.exposureGain, 1);
  EXPECT_LT(ea::analyse(*spoilt({2, 2, 2})).tone.exposureGain, 0.75);
}

// A saturated colour pushed past white as a whole is over-exposed whatever the light: a deep red flower
// filling the frame has little luminance for its red, so a stop too bright its mid-tones still sit
// near the aim and none of its clipped pixels is white; but all of it lies within a stop of white in
// red, half of it clipped, against half within a stop as photographed. As photographed, under a warm
// cast that clips a fifth of its red, and a yellow flower on black under the same cast, it keeps its
// exposure.
TEST(EnhanceAnalysis, AColourPushedPastWhiteAsAWholeIsOverExposedWhateverTheLight) {
  // Shading that falls off by two stops across the petals, in a fine pattern.
  auto shade = [](int x, int y) { return std::exp2(-2.f * float((x * 7 + y * 13) % 37) / 36); };
  auto redFlower = proctest::makeImage(160, 120, [&](int x, int y, float* c) {
    const float v = shade(x, y);
    c[0] = v, c[1] = 0.1f * v, c[2] = 0.02f * v;
  });
  auto yellowOnBlack = proctest::makeImage(160, 120, [&](int x, int y, float* c) {
    const float v = x < 70 ? 0.005f : shade(x, y);
    c[0] = 0.95f * v, c[1] = 0.8f * v, c[2] = 0.05f * v;
  });
  struct Case {
    const char* what;
    const ImagePtr& image;
    std::array<float, 3> light;
    bool darkened;
  };
  for (const Case& c : {Case{"red flower a stop too bright", redFlower, {2, 2, 2}, true},
                        Case{"red flower as photographed", redFlower, {1, 1, 1}, false},
                        Case{"red flower under a warm cast", redFlower, {1.35f, 1, 0.6f}, false},
                        Case{"yellow flower on black under a warm cast", yellowOnBlack, {1.35f, 1, 0.6f}, false}}) {
    const auto a = ea::analyse(*underLight(c.image, c.light));
    if (c.darkened) {
      EXPECT_LT(std::log2(a.medianLuminance / 0.18), 0.75) << c.what;  // its mid-tones do not say so
      EXPECT_LT(a.tone.exposureGain, 0.7) << c.what;
    } else {
      EXPECT_EQ(a.tone.exposureGain, 1) << c.what;
    }
  }
}

// A pale sky whose blue a blue cast clipped, its red and green far under white, is no over-exposure:
// the light explains the clipping. (While the colour layer kept a daylight blue whole, the exposure
// step judged the clipping with that blue left in, took the sky for a pale tint cut by the clip, and
// darkened the picture by a stop or more.)
TEST(EnhanceAnalysis, APaleSkyABlueCastClippedIsNotOverExposed) {
  const auto scene = proctest::makeImage(200, 120, [](int x, int y, float* c) {
    const float t = float(x) / 199;
    if (y < 48) {
      c[0] = 0.6f * (0.9f + 0.2f * t), c[1] = 0.68f * (0.9f + 0.2f * t), c[2] = 0.78f * (0.9f + 0.2f * t);
      return;
    }
    const float v = 0.02f + 0.3f * float((x * 7 + y * 13) % 41) / 40;  // grey textured ground
    c[0] = c[1] = c[2] = v;
  });
  const auto blue = ea::analyse(*underLight(scene, {0.78f, 0.95f, 1.3f}));
  EXPECT_GT(blue.illuminant.clippedShare, 0.1);
  EXPECT_EQ(blue.tone.exposureGain, 1);
  EXPECT_LT(ea::analyse(*underLight(scene, {2, 2, 2})).tone.exposureGain, 0.75);
}

// A low-key picture with a few near-white highlights has used its headroom: it gets no mid-tone lift,
// as photographed or under a warm light that clips the highlights' red (their green and blue, the
// light taken out, still lie at white; before, only the clipped red was asked, and the cast picture
// was lifted as a dark one with headroom to spare).
TEST(EnhanceAnalysis, HighlightsAWarmLightClipsStillCountAsClipped) {
  const auto lowKey = proctest::makeImage(200, 150, [](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    if (i % 31 == 0) {  // about 3 % of the picture: near-white highlights
      c[0] = 0.99f, c[1] = 0.97f, c[2] = 0.95f;
      return;
    }
    const float v = 0.01f + 0.03f * float(i % 41) / 40;
    const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);
    c[0] = v * (1 + tint), c[1] = v, c[2] = v * (1 - tint);
  });
  for (const std::array<float, 3> light : {std::array<float, 3>{1, 1, 1}, std::array<float, 3>{1.35f, 1, 0.6f}}) {
    const auto a = ea::analyse(*underLight(lowKey, light));
    EXPECT_GT(a.clippedShare, 0.02) << light[0];
    EXPECT_EQ(a.tone.midBoost, 0) << light[0];
    EXPECT_EQ(a.tone.exposureGain, 1) << light[0];
  }
}

// Where the estimators agree on a warm light, a pixel whose red it clipped counts as clipped only when
// all its other channels, the light taken out, lie near white: a pale blue sky has its blue near white
// and its green well under it. Asked of any one channel, the sky counted as clipped, and a bright shore
// under a warm cast was darkened (a gain of 0.84, 1.9 % "clipped"; 0.5 % as photographed).
TEST(EnhanceAnalysis, APaleSkyAWarmLightClipsInRedIsNoOverExposure) {
  const auto brightShore = proctest::makeImage(200, 150, [](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    if (y < 15) {  // a tenth of the picture: pale blue sky, blue near white
      const float b = 0.93f + 0.03f * float(i % 5) / 4;
      c[0] = 0.76f, c[1] = 0.86f, c[2] = b;
      return;
    }
    const float v = 0.15f + 0.6f * float(i % 41) / 40;  // bright grey surfaces, mid-tones over the aim
    c[0] = c[1] = c[2] = v;
  });
  for (const std::array<float, 3> light :
       {std::array<float, 3>{1, 1, 1}, std::array<float, 3>{1.35f, 1, 0.6f}, std::array<float, 3>{1.25f, 1, 0.72f}}) {
    const auto a = ea::analyse(*underLight(brightShore, light));
    EXPECT_LT(a.clippedShare, 0.01) << light[0];
    EXPECT_EQ(a.tone.exposureGain, 1) << light[0];
  }
}

// A low-key picture (most of it deep in the shadows) with a small part clipped keeps its key: it used
// its headroom. Faded or darkened, that part no longer reaches the clip level, but it still sits in one
// pile on the picture's white end, and the picture keeps its key as well. (Before, the faded or darkened
// portrait lost its clipping and had its mid-tones lifted, ending brighter than it was.)
TEST(EnhanceAnalysis, ALowKeyPictureThatClippedKeepsItsKeyFadedOrDarkened) {
  auto lowKey = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    const float v = x < 8 ? 1.f : srgbToLinear(0.05f + 0.25f * u * u);  // a clipped strip, dark rest
    c[0] = c[1] = c[2] = v;
  });
  auto display = [&](auto f) {
    auto img = EffectParametersContext(lowKey).analysisImage()->copy();
    float* px = img->floats();
    for (size_t i = 0; i < img->pixelCount() * 3; ++i) px[i] = srgbToLinear(float(f(linearToSrgb(px[i]))));
    return img;
  };
  EXPECT_EQ(ea::analyse(*display([](double v) { return v; })).tone.midBoost, 0);
  const auto faded = ea::analyse(*display([](double v) { return 0.3 + 0.4 * v; })).tone;
  EXPECT_GT(faded.fromBlack, 0.25);  // the veil is undone
  EXPECT_EQ(faded.midBoost, 0);
  const auto darkened = ea::analyse(*underLight(lowKey, {0.35f, 0.35f, 0.35f})).tone;
  EXPECT_GT(darkened.toWhite, darkened.fromWhite + 0.2);  // brought back to white
  EXPECT_EQ(darkened.midBoost, 0);
}

// A dark picture whose lit part reaches nearly to white without clipping (a forest in shadow with one
// tree in the sun) used its range as well: its darkness is its key, and its mid-tones are not lifted
// (a low-key forest was lifted 0.65 EV, 7.2 CIEDE2000, a dark path 5.0). The same picture darkened
// leaves its top a stop short of white and comes back with it, as it was, no brighter (the levels
// bring its top back, and a lift on top of that took the forest 0.7 EV past the photograph).
TEST(EnhanceAnalysis, ADarkPictureWhoseTopNearlyReachesWhiteKeepsItsKey) {
  auto forest = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    const float d = x < 10 ? 0.6f + 0.3f * u : 0.02f + 0.25f * u * u;  // a lit trunk up to 0.9, dark rest
    c[0] = srgbToLinear(d * 0.9f), c[1] = srgbToLinear(d), c[2] = srgbToLinear(d * 0.8f);
  });
  const auto asShot = ea::analyse(*EffectParametersContext(forest).analysisImage()).tone;
  EXPECT_EQ(asShot.midBoost, 0);
  EXPECT_NEAR(asShot.apply(0.01), 0.01, 0.001);
  const float dark = std::exp2(-1.5f);
  const auto darkened = ea::analyse(*underLight(forest, {dark, dark, dark})).tone;
  EXPECT_GT(darkened.apply(0.01 * dark), 0.01 * 0.8);
  EXPECT_LT(darkened.apply(0.01 * dark), 0.01 * 1.5);  // its top, 0.9, comes back at white
  EXPECT_EQ(darkened.midBoost, 0);
}

// A camera's tone curve rolls a pale colour's channels off together into white, so a sky that blows
// keeps its unclipped channels near white; a picture pushed a stop past its range cuts each channel
// where it crosses the clip, and its pale grey-blue sky clips in blue and green with red far under
// white. Two skies over the same ground, both clipping a fifth of the picture and piling up past the
// former dead zone at white, none of their pixels white in every channel: the cut one is darkened, the
// rolled-off one is not, nor is the pale sky as photographed.
TEST(EnhanceAnalysis, APaleSkyCutByTheClipIsOverExposedAndOneRolledIntoWhiteIsNot) {
  auto scene = [](bool rolledOff) {
    return proctest::makeImage(200, 120, [rolledOff](int x, int y, float* c) {
      const float t = float(x) / 199;
      if (y < 48) {
        if (rolledOff)
          c[0] = 0.85f + 0.1f * t, c[1] = 0.87f + 0.1f * t, c[2] = std::min(1.f, 0.9f + 0.2f * t);
        else
          c[0] = 0.3f * (0.6f + t), c[1] = 0.4f * (0.6f + t), c[2] = 0.49f * (0.6f + t);
        return;
      }
      const float v = 0.02f + 0.2f * float((x * 7 + y * 13) % 41) / 40;  // warm textured ground
      c[0] = 1.15f * v, c[1] = v, c[2] = 0.75f * v;
    });
  };
  const auto pale = scene(false), rolled = scene(true);
  EXPECT_EQ(ea::analyse(*underLight(pale, {1, 1, 1})).tone.exposureGain, 1);
  const auto cut = ea::analyse(*underLight(pale, {2, 2, 2}));
  const auto blown = ea::analyse(*underLight(rolled, {1, 1, 1}));
  for (const auto& a : {cut, blown}) {
    EXPECT_GT(a.clippedShare, 0.15);
    EXPECT_GT(a.pileUp, 1.0);
    EXPECT_EQ(a.colourClipped, 1);  // nothing white in every channel
  }
  EXPECT_GT(cut.paleCut, 0.4);
  EXPECT_LT(cut.tone.exposureGain, 0.75);
  EXPECT_EQ(blown.paleCut, 0);
  EXPECT_EQ(blown.tone.exposureGain, 1);
}

// A low-key picture whose highlights clipped (in one channel or another) and that was then darkened a
// stop has its highlights piled at the measured white: its darkness is the scene's, and only the white
// comes back, not a mid-tone lift. Under a cast the colour layer's gains spread that pile by the
// estimate's own error, a few hundredths in display values, and it was looked for within 0.002 of the
// top: the same picture got the lift (0.16 under a warm cast, 0.12 under the cool one) that it does not
// get in a neutral light.
TEST(EnhanceAnalysis, ADarkenedLowKeyPictureGetsNoMidToneLiftUnderACastAsWithout) {
  const auto lowKey = proctest::makeImage(200, 150, [](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    if (i % 31 == 0) {  // about 3 % of the picture: highlights clipped in one channel or another
      c[0] = c[1] = c[2] = 0.9f;
      c[(i / 31) % 3] = 1.f;
      return;
    }
    const float v = 0.01f + 0.03f * float(i % 41) / 40;
    const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);
    c[0] = v * (1 + tint), c[1] = v, c[2] = v * (1 - tint);
  });
  struct Case {
    const char* what;
    std::array<float, 3> light;  // times the exposure
  };
  const Case cases[] = {
      {"a stop dark", {0.5f, 0.5f, 0.5f}},
      {"a stop dark under a mild warm cast", {0.6f, 0.5f, 0.4f}},
      {"a stop dark under the blue of shade", {0.39f, 0.475f, 0.65f}},
  };
  for (const Case& c : cases) {
    const auto t = ea::analyse(*underLight(lowKey, c.light)).tone;
    EXPECT_GT(t.toWhite, 0.95) << c.what;
    EXPECT_LT(t.midBoost, 0.01) << c.what;  // at most a trace
  }
}

// A bird on a textured trunk before a background out of focus that is blown at its far side: the smooth
// clipped area lifts the median a stop, and its roll-off into white holds more than was clipped. As
// photographed it is left as it is, white or a pale blue that clipped in its blue first; a stop
// brighter the trunk's texture piles up at white and it is darkened.
TEST(EnhanceAnalysis, ABlownSmoothBackgroundIsTheSceneAndAStopMoreIsOverExposure) {
  struct Case {
    const char* name;
    std::array<float, 3> background;
  };
  for (const Case& k : {Case{"white", {1, 1, 1}}, Case{"pale blue", {0.7f, 0.8f, 1.f}}}) {
    const auto scene = proctest::makeImage(200, 200, [&k](int x, int y, float* c) {
      float v;
      if (x < 90) {
        v = 0.05f + 0.15f * float((x * 7 + y * 13) % 41) / 40;  // the trunk's bark
        c[0] = c[1] = c[2] = v;
        return;
      }
      if (x < 100)
        v = 0.3f;  // the background's darker part
      else if (x < 155)
        v = 0.5f + 0.47f * float(x - 100) / 55;  // rolling off into white
      else
        v = 1 + 0.6f * float(x - 155) / 45;  // blown, white in every channel at its core
      if (x < 100)
        c[0] = c[1] = c[2] = v;
      else
        for (int i = 0; i < 3; ++i) c[i] = std::min(1.f, v * k.background[size_t(i)]);
    });
    const auto asTaken = ea::analyse(*underLight(scene, {1, 1, 1}));
    EXPECT_GT(asTaken.clippedShare, 0.15) << k.name;
    EXPECT_GT(asTaken.medianLuminance, 0.25) << k.name;  // over the mid-tones' aim with the background
    EXPECT_EQ(asTaken.tone.exposureGain, 1) << k.name;
    EXPECT_LT(ea::analyse(*underLight(scene, {2, 2, 2})).tone.exposureGain, 0.75) << k.name;
  }
}

// What a good exposure leaves at white is smooth (a lamp's disc, a sky); a lit surface pushed past white
// is cut through its texture, its clipped pixels islands amid the texture's near-white rest. Pale rough
// stone beside dark ground, a stop too bright, piles up at white no more than a good photo's lamps and
// its mid-tones sit near the aim: it is darkened by the texture cut. Lamps on a ceiling over the same
// ground, clipping as much, the stone as photographed, and the stone a stop too bright in a scene of deep
// shade (its mid-tones under the aim) are left alone. The same scenes at the
// analysis image's 1024 px, their grain drawn over cells of 16 px (a surface's grain spans more pixels in
// a larger picture), read the same: with the smooth test's reach a fixed 8 px, the stone's clipped cells
// passed for smooth areas (0.14) and it was left a stop too bright.
TEST(EnhanceAnalysis, TextureCutFlatByTheClipIsOverExposureAndLampsAreNot) {
  // A grain that changes from cell to cell, as rock, concrete or foliage do.
  auto grain = [](int x, int y) {
    unsigned h = unsigned(x) * 374761393u + unsigned(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 1023) / 1023;
  };
  struct Size {
    int width, cell;  // the picture's width, the grain's cell (pixels)
  };
  for (const Size z : {Size{200, 1}, Size{1024, 16}}) {
    const float scale = 200.f / float(z.width);  // the scenes' coordinates are those at 200 px
    auto at = [&](int x, int y) { return grain(x / z.cell, y / z.cell); };
    auto ground = [&](int x, int y) { return 0.02f + 0.14f * at(x, y); };
    const int height = z.width * 4 / 5;
    const auto stone = proctest::makeImage(z.width, height, [&](int x, int y, float* c) {
      c[0] = c[1] = c[2] = float(y) * scale < 40 ? 0.25f + 0.35f * at(x, y) : ground(x, y);
    });
    const auto lamps = proctest::makeImage(z.width, height, [&](int x, int y, float* c) {
      float v = ground(x, y);
      if (float(y) * scale < 72) {
        // Three lamps on a smooth ceiling, each a clipped disc that rolls off into its glow.
        v = 0.3f;
        for (int cx : {34, 100, 166}) {
          const float r = std::hypot(float(x) * scale - float(cx), float(y) * scale - 36) / 34;
          if (r < 1) v = std::max(v, 0.3f + 1.5f * (1 - r));
        }
      }
      c[0] = c[1] = c[2] = v;
    });
    const auto cut = ea::analyse(*underLight(stone, {2, 2, 2}));
    const auto lit = ea::analyse(*underLight(lamps, {1, 1, 1}));
    for (const auto& a : {cut, lit}) {
      EXPECT_GT(a.clippedShare, 0.05) << z.width;
      EXPECT_LT(a.pileUp, 1.0) << z.width;  // under the pile-up's dead zone: the pile-up alone says nothing
    }
    EXPECT_LT(cut.smoothClipped, 0.05) << z.width;
    EXPECT_GT(lit.smoothClipped, 0.2) << z.width;
    EXPECT_LT(cut.tone.exposureGain, 0.8) << z.width;
    EXPECT_EQ(lit.tone.exposureGain, 1) << z.width;
    EXPECT_EQ(ea::analyse(*underLight(stone, {1, 1, 1})).tone.exposureGain, 1) << z.width;
    // The same stone lit in a scene of deep shade, whose mid-tones stay under the aim a stop brighter: a
    // lit surface in a dark scene, not a lost stop (darkened to 0.68 while the pile-up of its cut
    // texture counted whatever the mid-tones).
    const auto shaded = proctest::makeImage(z.width, height, [&](int x, int y, float* c) {
      c[0] = c[1] = c[2] = float(y) * scale < 40 ? 0.25f + 0.35f * at(x, y) : 0.01f + 0.05f * at(x, y);
    });
    const auto inShade = ea::analyse(*underLight(shaded, {2, 2, 2}));
    EXPECT_LT(inShade.smoothClipped, 0.05) << z.width;
    EXPECT_EQ(inShade.tone.exposureGain, 1) << z.width << ": median " << inShade.medianLuminance;
  }
}

// A channel at the clip that the colour layer's gains lower is held no lower than its pixel's other
// channels, so a blown white comes back white. Along the border of an area clipped in green and blue (a
// low sun's halo under a cool-green cast, its light read with too little red) blue falls away from the
// clip first while green stays at it: held to blue's own value, green fell with it, and the lightness step
// across the border, a fifth of a CIELAB unit in the input, came out five times as large. A channel near
// the clip is now held to as far as it is at it. A white still comes back white, and a saturated green
// clipped in its own channel still takes the gain.
TEST(EnhanceAnalysis, AClippedChannelTheGainsLowerDrawsNoStepAtTheBorderOfItsArea) {
  const auto gains = ea::partialGains(ea::neutralisingGains({0.76, 1, 0.94}), 0.92);
  auto corrected = [&](std::array<float, 3> in) {
    std::array<float, 3> out{};
    rova::auto_support::applyColourGains(in.data(), gains, out.data(), true);
    return out;
  };
  // The clipped area's edge and the pixel past it, blue fallen off (as received by the colour layer).
  const std::array<float, 3> clipped{0.694f, 1, 1}, next{0.69f, 0.998f, 0.971f};
  const double before = std::fabs(toLab(clipped.data()).L - toLab(next.data()).L);
  const auto a = corrected(clipped), b = corrected(next);
  const double after = std::fabs(toLab(a.data()).L - toLab(b.data()).L);
  EXPECT_LT(after, 1.6 * before) << before << " -> " << after;
  const auto white = corrected({1, 1, 1});
  EXPECT_GT(std::min({white[0], white[1], white[2]}), 0.99f);
  const auto green = corrected({0.3f, 1, 0.35f});
  EXPECT_NEAR(green[1], gains[1], 0.005);
}

// The same hold over a picture: an area clipped in green and blue, red well under the clip, past which
// blue falls sharply while green stays at the clip (at once, or over a ring a few pixels wide), under
// gains that lower green. Read pixel by pixel, green's hold followed blue's fall in one pixel, and the
// lightness step across the area's border came out 2 to 8 times the input's. Each channel counts as
// at the clip as far as it is round the pixel: the step stays about the input's, the area's own pixels
// are held as before, and a pixel a neighbourhood away from the clip takes the gains alone.
TEST(EnhanceAnalysis, AClipHeldAcrossAnEdgeOfAnotherChannelFadesOverTheNeighbourhood) {
  const auto gains = ea::partialGains(ea::neutralisingGains({0.76, 1, 0.94}), 0.92);
  ASSERT_LT(gains[1], 0.96f);  // green is lowered
  struct Case {
    float blueFallsTo;
    int ring;  // pixels over which green alone stays at the clip
  };
  for (const Case c : {Case{0.93f, 0}, Case{0.93f, 3}, Case{0.85f, 0}, Case{0.85f, 3}}) {
    const auto picture = proctest::makeImage(300, 200, [&](int x, int y, float* px) {
      const float r = std::hypot(float(x) - 150, float(y) - 100), grey = 0.3f;
      const float edge = 30 + float(c.ring);
      const float u = std::clamp((r - edge) / 20, 0.f, 1.f);  // the halo past the edge, into the grey
      px[0] = 0.69f + u * (0.7f * grey - 0.69f), px[1] = 1 + u * (1.1f * grey - 1);
      px[2] = r < 30 ? 1.f : c.blueFallsTo + u * (1.3f * grey - c.blueFallsTo);
    });
    const auto& in = *picture->imageData();
    auto out = in.copy();
    rova::auto_support::applyColourGainsAround(*out, gains, rova::auto_support::kClippedRadius * 300);
    const auto before = clippedBorderStep(in, in), after = clippedBorderStep(in, *out);
    ASSERT_GT(before.share, 0.03);
    EXPECT_LT(after.step / before.step, 1.6)
        << c.blueFallsTo << " ring " << c.ring << ": " << before.step << " -> " << after.step;
    for (const auto& [x, y] : {std::pair{150, 100}, std::pair{10, 10}}) {
      float alone[3];
      rova::auto_support::applyColourGains(proctest::px(in, x, y), gains, alone, true);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(proctest::px(*out, x, y)[k], alone[k], 1e-4f) << x << "," << y;
    }
  }
}

// A render in bands holds a band's rows with the neighbourhoods of its window round it: the band's
// rows get the whole buffer's values to the bit, through the clipped area, across its edge and clear
// of it (where the band's own rows are all clear of the clip, though the buffer is not), and the
// other rows are left as they were.
TEST(EnhanceAnalysis, TheClipHoldOfABandsRowsIsTheWholeBuffers) {
  const auto gains = ea::partialGains(ea::neutralisingGains({0.76, 1, 0.94}), 0.92);
  const auto picture = proctest::makeImage(300, 200, [&](int x, int y, float* px) {
    const float r = std::hypot(float(x) - 150, float(y) - 100), grey = 0.3f;
    const float u = std::clamp((r - 33) / 20, 0.f, 1.f);
    px[0] = 0.69f + u * (0.7f * grey - 0.69f), px[1] = 1 + u * (1.1f * grey - 1);
    px[2] = r < 30 ? 1.f : 0.85f + u * (1.3f * grey - 0.85f);
  });
  const auto& in = *picture->imageData();
  auto whole = in.copy();
  const double radius = rova::auto_support::kClippedRadius * 300;
  rova::auto_support::applyColourGainsAround(*whole, gains, radius);
  for (const auto& [y0, y1] : {std::pair{60, 100}, std::pair{120, 170}, std::pair{0, 20}, std::pair{190, 200}}) {
    auto band = in.copy();
    rova::auto_support::applyColourGainsAround(*band, gains, radius, nullptr, y0, y1);
    int differing = 0, touched = 0;
    for (int y = 0; y < 200; ++y)
      for (int i = 0; i < 300 * 3; ++i) {
        const float b = band->floats()[size_t(y) * 900 + i];
        if (y >= y0 && y < y1)
          differing += b != whole->floats()[size_t(y) * 900 + i];
        else
          touched += b != in.floats()[size_t(y) * 900 + i];
      }
    EXPECT_EQ(differing, 0) << "rows " << y0 << "-" << y1 << " unlike the whole buffer's";
    EXPECT_EQ(touched, 0) << "rows outside " << y0 << "-" << y1 << " changed";
    // A band whose own rows are all clear of the clip reads nothing round it: its rows alone, without
    // the buffer round them (as a render in bands then gives them), get the same values.
    const bool near = rova::auto_support::anyOver(in, rova::auto_support::kClipFadeFrom, y0, y1);
    EXPECT_EQ(near, y0 == 60 || y0 == 120) << "rows " << y0 << "-" << y1;  // the two through the clipped area
    if (near) continue;
    auto alone = in.copy({0, y0, 300, y1 - y0});
    rova::auto_support::applyColourGainsAround(*alone, gains, radius);
    EXPECT_EQ(proctest::maxDifference(*alone, *whole->copy({0, y0, 300, y1 - y0})), 0.f) << "rows " << y0 << "-" << y1;
  }
}

// A white blown under a warm lamp keeps the lamp's colour at the clip, its blue under white by the light's
// own ratio: a room lit by a lamp (a warmth the colour layer keeps as its mood) a stop too bright, its pale
// wall clipped in red and green, is as over-exposed as one under daylight whose wall blows white. Counted
// as a colour's clipping, its darkening was all but lost (here a gain of 0.99; wine by a window, 0.80 and
// 9.04 CIEDE2000, now 0.66 and 5.66). As photographed the room is left alone.
TEST(EnhanceAnalysis, AWhiteBlownUnderAWarmLampIsWhite) {
  const std::array<float, 3> lamp{1.1f, 1, 0.8f};
  for (const float stops : {1.f, 0.f}) {
    const auto room = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const int i = x * 7 + y * 13;
      const float t = float(i % 41) / 40;
      // A pale wall's gradient over a quarter of the room, greys with slight tints elsewhere, a few glints.
      float v = x < 50 ? 0.42f + 0.2f * float(x) / 50 : 0.01f + 0.3f * t * t;
      if (i % 331 == 0) v = 0.85f;
      const float tint = x < 50 ? 0 : 0.1f * (float(i % 11) / 10 - 0.5f);
      const float s = std::exp2(stops);
      px[0] = std::min(1.f, s * lamp[0] * v * (1 + tint));
      px[1] = std::min(1.f, s * lamp[1] * v);
      px[2] = std::min(1.f, s * lamp[2] * v * (1 - tint));
    });
    const auto a = ea::analyse(*EffectParametersContext(room).analysisImage());
    if (stops > 0) {
      EXPECT_GT(a.clippedShare, 0.15);
      EXPECT_LT(a.colourClipped, 0.5);  // white, with the lamp's colour taken out
      EXPECT_LT(a.tone.exposureGain, 0.75);
    } else {
      EXPECT_EQ(a.tone.exposureGain, 1);
    }
  }
}

// A red surface over two thirds of the picture pushed a stop past white, its clipped red a ramp that goes on
// under white (a pile-up of a stop and more), mid-tones 0.6 EV over the aim: its pile-up says a stop was
// lost as a white's would (an autumn leaf a stop too bright, 40 % clipped and nothing white, was darkened
// only by its mid-tones' 0.6 EV, 7.36 CIEDE2000; 6.18). As photographed it is left alone.
TEST(EnhanceAnalysis, ASurfacePushedPastWhiteInColourPilesUpAsAWhiteWould) {
  for (const float stops : {1.f, 0.f}) {
    const auto scene = proctest::makeImage(180, 120, [&](int x, int y, float* px) {
      const float t = float((x * 7 + y * 13) % 41) / 40;
      const float s = std::exp2(stops - 1);
      if (x < 120)
        px[0] = std::min(1.f, s * (0.8f + 0.5f * t)), px[1] = s * (0.1f + 0.04f * t), px[2] = s * 0.05f;
      else
        px[0] = px[1] = px[2] = s * (0.02f + 0.31f * t);
    });
    const auto a = ea::analyse(*EffectParametersContext(scene).analysisImage());
    if (stops > 0) {
      EXPECT_EQ(a.colourClipped, 1);  // nothing white
      EXPECT_GT(a.pileUp, 1.5);
      EXPECT_LT(a.tone.exposureGain, 0.55);  // about a stop (the mid-tones alone said 0.57 EV)
    } else {
      EXPECT_EQ(a.tone.exposureGain, 1);
    }
  }
}

// The darkening goes no further than a stop: past it no measure tells the exposure's error from the
// scene's key (the pile-up saturates once the stop under white is empty, and a pale scene's mid-tones lie
// over the aim by its own key). A pale scene pushed two stops past white comes back darkened by a stop,
// not further (the cap was 1.2 EV, and such a scene came back 0.2 EV darker than a stop). And the shoulder
// bends only near white: detail a third of a stop under the clip keeps the body's gain within a few per
// cent (a shoulder bending from further down compressed it by an eighth), while white lands on the
// shoulder's white.
TEST(EnhanceAnalysis, TheDarkeningIsAtMostAStopAndItsShoulderBendsOnlyNearWhite) {
  for (const float push : {2.f, 4.f}) {
    const auto pale = proctest::makeImage(200, 160, [&](int x, int y, float* c) {
      const float u = float((x * 7 + y * 13) % 101) / 100;
      c[0] = c[1] = c[2] = std::min(1.f, push * (0.15f + 0.5f * u));
    });
    const auto a = ea::analyse(*EffectParametersContext(pale).analysisImage());
    EXPECT_LT(a.tone.exposureGain, 0.75) << push;        // over-exposed
    EXPECT_GE(a.tone.exposureGain, 0.5 - 1e-9) << push;  // by a stop at most
  }
  ea::ToneCurve t;
  t.exposureGain = 0.5, t.shoulderWhite = 0.92;
  const double x = std::exp2(-1.0 / 3);
  EXPECT_NEAR(t.apply(x), 0.5 * x, 0.05 * 0.5 * x);
  EXPECT_NEAR(t.apply(1), 0.92, 0.005);
  for (double c = 0.5; c < 1; c += 0.01) EXPECT_LT(t.apply(c), t.apply(c + 0.01)) << c;  // no fold
}
