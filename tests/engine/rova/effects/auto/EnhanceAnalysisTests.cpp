// The shared analysis of the automatic enhancement: the illuminant estimators' error on real photos
// (unspoilt and under strong casts) and the dead zones that leave a good photo alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TestSupport.h"
#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/effects/EffectParametersContext.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
namespace ea = rova::enhance_analysis;

namespace {

const char* kPhotos[] = {"astronaut", "chelsea", "coffee", "rocket"};

// The picture's analysis image under a light (each channel multiplied), clipped at white.
ImageDataRGBfPtr underLight(const ImagePtr& image, std::array<float, 3> light) {
  auto data = EffectParametersContext(image).analysisImage()->copy();
  float* px = data->floats();
  for (size_t i = 0; i < data->pixelCount(); ++i, px += 3)
    for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, px[k] * light[k]);
  return data;
}

// How far a grey under a light stays from grey after the colour layer's gains (degrees): what the
// correction left of the light.
double lightLeftDegrees(const ea::Analysis& a, const std::array<float, 3>& light) {
  const auto g = ea::partialGains(a.fullGains, a.colourStrength);
  return ea::angularErrorDegrees({light[0] * g[0], light[1] * g[1], light[2] * g[2]}, {1, 1, 1});
}

// A synthetic scene under a light, and how much of the light the correction may leave (degrees).
struct LightCase {
  const char* what;
  std::array<float, 3> light;
  double maxLeft;
};

// A scene of 200 x 150 pixels, `surfaces(x, y)` its reflectance, under each case's light (clipped at
// white) and analysed: the correction leaves no more of the light than the case allows.
template <class Surfaces>
void expectLightTakenOut(std::initializer_list<LightCase> cases, Surfaces surfaces) {
  for (const LightCase& c : cases) {
    const auto scene = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const std::array<float, 3> s = surfaces(x, y);
      for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, s[k] * c.light[k]);
    });
    const auto a = ea::analyse(*EffectParametersContext(scene).analysisImage());
    EXPECT_LT(lightLeftDegrees(a, c.light), c.maxLeft) << c.what;
  }
}

ImageDataRGBfPtr analysisImageOf(const std::string& name, std::array<float, 3> cast) {
  const auto path = solvane::test::dataDir() / "enhance" / (name + ".png");
  auto image = ImageReader::instance().read(path.string(), {}, kReadDefaultFlags, nullptr);
  return image ? underLight(image, cast) : nullptr;
}

}  // namespace

TEST(EnhanceAnalysis, DeadZoneLeavesSmallNeedsAloneAndFullNeedsWhole) {
  struct Case {
    double need, deadZone, left;
  };
  for (Case c : {Case{0.5, 1, 0}, Case{1, 1, 0}, Case{1.5, 1, 1}, Case{2, 1, 2}, Case{5, 1, 5}, Case{-1, 1, 0},
                 Case{0.3, 0, 0.3}})
    EXPECT_DOUBLE_EQ(ea::beyondDeadZone(c.need, c.deadZone), c.left) << c.need << " " << c.deadZone;
  // With the full inverse reached sooner: continuous at both ends, linear in between.
  struct Ramp {
    double need, deadZone, fullFrom, left;
  };
  for (Ramp r : {Ramp{8, 8, 12, 0}, Ramp{10, 8, 12, 6}, Ramp{12, 8, 12, 12}, Ramp{14, 8, 12, 14}, Ramp{12, 8, 16, 8}})
    EXPECT_DOUBLE_EQ(ea::beyondDeadZone(r.need, r.deadZone, r.fullFrom), r.left) << r.need << " " << r.fullFrom;
}

// The consensus's angular error against the light the photo was given (neutral, or the cast):
// small on the unspoilt photos, so their colour is left alone, and small enough under strong casts
// for the cast to be removed.
TEST(EnhanceAnalysis, IlluminantErrorOnRealPhotos) {
  const std::array<float, 3> casts[] = {{1, 1, 1}, {1.35f, 1, 0.6f}, {0.7f, 1.1f, 1.3f}};
  double sum[3] = {0, 0, 0};
  for (const char* name : kPhotos)
    for (int c = 0; c < 3; ++c) {
      auto image = analysisImageOf(name, casts[c]);
      ASSERT_TRUE(image) << name;
      const auto e = ea::estimateIlluminant(*image);
      const ea::Illuminant truth{casts[c][0], casts[c][1], casts[c][2]};
      const double error = ea::angularErrorDegrees(e.consensus, truth);
      std::printf(
          "%-10s cast %d: consensus %5.2f  grey edge %5.2f  shades of grey %5.2f  bright pixels %5.2f  grey pixels "
          "%5.2f (heard %.2f) deg\n",
          name, c, error, ea::angularErrorDegrees(e.greyEdge, truth), ea::angularErrorDegrees(e.shadesOfGrey, truth),
          ea::angularErrorDegrees(e.brightPixels, truth), ea::angularErrorDegrees(e.greyPixels, truth),
          e.greyPixelTrust);
      sum[c] += error;
    }
  const double n = double(std::size(kPhotos));
  std::printf("mean error: unspoilt %.2f, warm cast %.2f, cool-green cast %.2f deg\n", sum[0] / n, sum[1] / n,
              sum[2] / n);
  // Measured: 2.82, 5.00 and 6.40 degrees (the casts clip bright pixels in one channel; the astronaut's
  // grey pixels, heard at 0.8, are 2 degrees off where the other three's consensus was 0.4).
  EXPECT_LE(sum[0] / n, 4.0);
  EXPECT_LE(sum[1] / n, 6.0);
  EXPECT_LE(sum[2] / n, 7.0);
}

// Sharpening is needed by a soft photo, not by a good one: the photos as they are, and blurred by
// about a pixel.
TEST(EnhanceAnalysis, SoftPhotosNeedSharpeningAndSharpOnesDoNot) {
  for (const char* name : kPhotos) {
    auto image = analysisImageOf(name, {1, 1, 1});
    ASSERT_TRUE(image) << name;
    const int w = image->width(), h = image->height();
    auto blurred = proctest::makeImage(w, h, [&](int x, int y, float* c) {
      for (int k = 0; k < 3; ++k) {
        float sum = 0, weight = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const float g = std::exp(-float(dx * dx + dy * dy) / 2);
            sum += g * proctest::px(*image, std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1))[k];
            weight += g;
          }
        c[k] = sum / weight;
      }
    });
    EXPECT_EQ(ea::analyse(*image).sharpenNeed, 0) << name;
    EXPECT_GT(ea::analyse(*blurred->imageData()).sharpenNeed, 0.5) << name;
  }
}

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
    EXPECT_EQ(a.colourClipped, 1) << c.orangeColumns;                          // nothing white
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

// What a veil is, and what is the scene's own: a fade (a mix with grey, black lifted and white pulled
// in alike) is undone as that mix, and its colour is left alone however one-coloured the scene; a pale
// scene whose white end still reaches white keeps its black.
TEST(EnhanceAnalysis, AVeilIsAMixWithGreyAndAPaleSceneIsNot) {
  // Display values through f, back to linear.
  auto remapped = [](ImageDataRGBfPtr img, auto f) {
    float* px = img->floats();
    for (size_t i = 0; i < img->pixelCount() * 3; ++i)
      px[i] = srgbToLinear(float(f(linearToSrgb(std::clamp(px[i], 0.f, 1.f)))));
    return img;
  };
  {
    // Faded astronaut: the straight line undoes the mix, 0.3 + 0.4 x, back to x.
    auto faded = remapped(analysisImageOf("astronaut", {1, 1, 1}), [](double v) { return 0.3 + 0.4 * v; });
    ASSERT_TRUE(faded);
    const auto a = ea::analyse(*faded);
    const auto& t = a.tone;
    auto level = [&](double v) {
      return t.toBlack + (v - t.fromBlack) * (t.toWhite - t.toBlack) / (t.fromWhite - t.fromBlack);
    };
    EXPECT_NEAR(level(0.3), 0, 0.03);
    EXPECT_NEAR(level(0.7), 1, 0.03);
    EXPECT_EQ(a.colourStrength, 0);
  }
  {
    // A one-coloured scene (a green leaf filling the frame) faded: its diluted green looks like a
    // plausible light, but the colour is left to the veil's undoing.
    auto leaf = proctest::makeImage(160, 120, [](int x, int y, float* c) {
      const float vein = 0.6f + 0.4f * float((x * 7 + y * 3) % 23) / 22;
      c[0] = 0.08f * vein, c[1] = 0.55f * vein, c[2] = 0.03f * vein;
    });
    auto faded =
        remapped(EffectParametersContext(leaf).analysisImage()->copy(), [](double v) { return 0.3 + 0.4 * v; });
    EXPECT_EQ(ea::analyse(*faded).colourStrength, 0);
  }
  {
    // A pale scene (display 0.5 to 1): no veil, its black stays where it is.
    auto pale = remapped(analysisImageOf("coffee", {1, 1, 1}), [](double v) { return 0.5 + 0.5 * v; });
    ASSERT_TRUE(pale);
    const auto t = ea::analyse(*pale).tone;
    EXPECT_EQ(t.toBlack, t.fromBlack);
  }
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

// Sharpening is judged on the sharpest part of the picture: a subject in focus with the rest of the
// frame soft (depth of field) needs none; the same picture soft all over does.
TEST(EnhanceAnalysis, ASubjectInFocusBeforeASoftBackgroundNeedsNoSharpening) {
  const int w = 160, h = 120;
  auto squares = [](int x, int y) { return ((x / 6 + y / 6) % 2) ? 0.6f : 0.05f; };
  auto picture = [&](bool subjectSharp) {
    return proctest::makeImage(w, h, [&](int x, int y, float* c) {
      float v = squares(x, y);
      if (!subjectSharp || x >= w / 4 || y >= h / 4) {
        float sum = 0, weight = 0;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) {
            const float g = std::exp(-float(dx * dx + dy * dy) / 4.5f);
            sum += g * squares(x + dx, y + dy), weight += g;
          }
        v = sum / weight;
      }
      c[0] = c[1] = c[2] = v;
    });
  };
  const auto focused = ea::analyse(*EffectParametersContext(picture(true)).analysisImage());
  const auto soft = ea::analyse(*EffectParametersContext(picture(false)).analysisImage());
  EXPECT_EQ(focused.sharpenNeed, 0);
  EXPECT_GT(soft.sharpenNeed, 0.5);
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

// A veil lifts the black and pulls the white in alike. A hazy scene darkened lifts its black a little
// and pulls its white in far more: its haze stays, and only the white end is brought back.
TEST(EnhanceAnalysis, AHazyBlackUnderAFarShorterWhiteIsNoVeil) {
  auto hazy = [](float gain) {
    return proctest::makeImage(160, 120, [gain](int x, int y, float* c) {
      // Display values from a hazy 0.3 to white, a pale blue haze.
      const float d = 0.3f + 0.7f * float(x + 160 * (y % 7)) / float(160 * 7);
      c[0] = gain * srgbToLinear(d * 0.9f), c[1] = gain * srgbToLinear(d * 0.95f), c[2] = gain * srgbToLinear(d);
    });
  };
  const auto t = ea::analyse(*EffectParametersContext(hazy(std::exp2(-1.5f))).analysisImage()).tone;
  EXPECT_GT(t.fromBlack, 0.1);
  EXPECT_EQ(t.toBlack, t.fromBlack);
  EXPECT_GT(t.toWhite, t.fromWhite + 0.2);
}

// A light off the locus of daylight and black bodies tints every surface alike, so the greys it lights
// gather on it. A scene of one hue off the locus (a yellow-green blur), whose palest parts stop short
// of grey, has its estimate fall between neutral and the scene's colour, with the pale parts near it
// lying beyond it along that hue: its colour is left alone. Greys under a cool-green light, spread
// both ways round it as ordinary surfaces are, are corrected.
TEST(EnhanceAnalysis, ThePaleFringeOfOneHueOffTheLocusIsNoLight) {
  const int w = 200, h = 150;
  const float hue[3] = {std::exp(-0.1f), 1, std::exp(-1.1f)};  // log chromaticity (-0.1, -1.1)
  const auto blur = proctest::makeImage(w, h, [&](int x, int y, float* c) {
    // Soft: saturation and brightness drift slowly over the frame; most of the blur is saturated, and
    // its paler parts thin out towards 0.4 of its saturation.
    const float u = 0.5f + 0.5f * std::sin(0.09f * x + 0.05f * y), t = 0.5f + 0.5f * std::sin(0.07f * y - 0.03f * x);
    const float s = 0.4f + 0.6f * std::sqrt(u), v = 0.01f + 0.85f * t * t;
    for (int k = 0; k < 3; ++k) c[k] = v * std::pow(hue[k], s);
  });
  const auto one = ea::analyse(*EffectParametersContext(blur).analysisImage());
  EXPECT_GT(one.castDegrees, 10);
  EXPECT_GT(one.illuminant.candidateShare, 0.5);  // near enough to pass for greys
  EXPECT_GT(one.illuminant.offLocusDegrees, 30);
  EXPECT_GT(one.illuminant.candidateBeyond, 0.28);
  EXPECT_LT(one.colourStrength, 0.05);  // 0.74 were the fringe taken for greys

  const auto greys = proctest::makeImage(w, h, [&](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    const float v = 0.05f + 0.8f * float(i % 41) / 40;
    // Each surface's own slight colour, spread both ways round grey; under the light.
    const float red = 0.2f * (float(i % 11) / 10 - 0.5f), blue = 0.2f * (float(i / 11 % 7) / 6 - 0.5f);
    c[0] = 0.7f * v * (1 + red), c[1] = 1.1f * v, c[2] = 1.3f * v * (1 + blue);
  });
  const auto lit = ea::analyse(*EffectParametersContext(greys).analysisImage());
  EXPECT_GT(lit.illuminant.offLocusDegrees, 30);
  EXPECT_LT(std::fabs(lit.illuminant.candidateBeyond), 0.1);
  EXPECT_GT(lit.colourStrength, 0.9);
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

// A pale scene (its median three quarters of the way up in display values) a stop too dark has its
// white a stop short of white: that much unused headroom says it was darkened, and its white comes
// back to white though its mid-tones read as those of a mid-toned scene. The same scene with its white
// short by less (a soft picture whose own top stops at 0.8) keeps its key.
TEST(EnhanceAnalysis, AStopOfUnusedHeadroomBringsAPaleSceneBackToWhite) {
  auto pale = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    c[0] = c[1] = c[2] = srgbToLinear(1 - (1 - u) * (1 - u));
  });
  struct Case {
    float gain;
    bool toWhite;
  };
  for (Case c : {Case{0.5f, true}, Case{0.6f, false}}) {
    const auto t = ea::analyse(*underLight(pale, {c.gain, c.gain, c.gain})).tone;
    EXPECT_LT(t.fromWhite, 0.81) << c.gain;
    if (c.toWhite)
      EXPECT_GT(t.toWhite, 0.95) << c.gain;
    else
      EXPECT_LT(t.toWhite, 0.85) << c.gain;
  }
}

// Fog or haze gathers a picture's mid-tones just under its short top: its median sits nearly as bright
// as its brightest part (linear), which no darkening does to an ordinary scene. Such a top is the
// scene's, not unused headroom: the fog keeps its key and its top (a foggy jetty, its top at 0.72, was
// stretched to white, 13.3 CIEDE2000), and the same fog darkened comes back no brighter than the plain
// cap on mid-tones allows, never past the fog as photographed.
TEST(EnhanceAnalysis, FogWhoseMidTonesSitUnderItsShortTopKeepsItsKey) {
  auto fog = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    const float d = 0.05f + 0.67f * (1 - std::pow(1 - u, 4.f));
    c[0] = srgbToLinear(d * 0.97f), c[1] = srgbToLinear(d * 0.99f), c[2] = srgbToLinear(d);
  });
  const auto asShot = ea::analyse(*EffectParametersContext(fog).analysisImage()).tone;
  EXPECT_NEAR(asShot.apply(0.5), 0.5, 0.01);
  EXPECT_NEAR(asShot.apply(0.7), 0.7, 0.01);
  const float dark = std::exp2(-1.5f);
  const auto darkened = ea::analyse(*underLight(fog, {dark, dark, dark})).tone;
  const double median = srgbToLinear(0.05f + 0.67f * (1 - std::pow(0.5f, 4.f)));
  const double back = darkened.apply(median * dark);
  EXPECT_GT(back, median * dark * 1.2);
  EXPECT_LT(back, median);
}

// A blown background (a bird against a white sky) piles a fifth of the picture at one value: white
// when the picture was taken. Darkened since, that plateau is a white the exposure moved, however near
// white the colour layer leaves it: the bird comes back though its top, 0.78, lies short of where a
// short top alone starts to count (it was left as it was). A picture whose top is a sky's gradient
// short of white, with as much of it near its top, is no plateau, and keeps its key.
TEST(EnhanceAnalysis, AWhitePiledAtAShortTopWasDarkened) {
  auto scene = [](bool blown) {
    return proctest::makeImage(200, 150, [blown](int x, int y, float* c) {
      const float u = float((x * 7 + y * 13) % 101) / 100;
      if (y < 30) {  // the top fifth: a blown background, or a sky graded from 0.7 up to 0.78
        const float v = blown ? 1 : srgbToLinear(0.7f + 0.08f * float(x) / 199);
        c[0] = c[1] = c[2] = v;
        return;
      }
      // the subject: from black to 0.72, its linear median about 0.22, a little colour
      const float v = srgbToLinear(0.02f + 0.7f * std::sqrt(u));
      c[0] = v * 1.05f, c[1] = v, c[2] = v * (0.9f + 0.1f * u);
    });
  };
  struct Case {
    bool blown;
    std::array<float, 3> light;
    double minEV, maxEV;  // the tone layer's gain at the mid-tones
  };
  const float dark = 0.57f;  // 0.8 EV
  for (const Case& c : {Case{true, {dark, dark, dark}, 0.6, 1}, Case{true, {0.6f, 0.5f, 0.4f}, 0.6, 1.2},
                        Case{false, {1, 1, 1}, -0.1, 0.15}}) {
    const auto a = ea::analyse(*underLight(scene(c.blown), c.light));
    const double ev = std::log2(a.tone.apply(0.18 * c.light[1]) / (0.18 * c.light[1]));
    EXPECT_GT(ev, c.minEV) << c.blown << " " << c.light[0];
    EXPECT_LT(ev, c.maxEV) << c.blown << " " << c.light[0];
  }
}

// The colour layer's gains keep a white's luminance and move the picture's top. Where its light is
// gathered greys, what they leave is the picture's top, and a top a stop short is a darkened picture
// (the astronaut a stop darker under a cool-green cast). Where the light was taken only for candidates
// spread evenly round it, none gathered at it (the ginger cat), the gains also take out some of the
// cat's own colour, and the top they lower is no unused headroom: under the cast alone the cat keeps
// its exposure (it was brightened 0.9 EV), a stop darker it is still brightened.
TEST(EnhanceAnalysis, ATopTheColourLayerLowersIsHeadroomOnlyUnderAGatheredLight) {
  struct Case {
    const char* photo;
    std::array<float, 3> light;
    double minEV, maxEV;  // the tone layer's gain at the mid-tones
  };
  for (const Case& c :
       {Case{"chelsea", {0.7f, 1.1f, 1.3f}, -0.1, 0.3}, Case{"chelsea", {0.78f, 0.95f, 1.3f}, -0.1, 0.3},
        Case{"chelsea", {0.35f, 0.55f, 0.65f}, 0.7, 2}, Case{"astronaut", {0.35f, 0.55f, 0.65f}, 0.7, 2}}) {
    auto img = analysisImageOf(c.photo, c.light);
    ASSERT_TRUE(img);
    const auto a = ea::analyse(*img);
    ASSERT_GT(a.colourStrength, 0.3) << c.photo << " " << c.light[0];
    const double ev = std::log2(a.tone.apply(0.18) / 0.18);
    EXPECT_GT(ev, c.minEV) << c.photo << " " << c.light[0];
    EXPECT_LT(ev, c.maxEV) << c.photo << " " << c.light[0];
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

// A picture darkened by an exposure comes back by an exposure: a gain in linear light that takes its
// white back to white takes its mid-tones and shadows back with it. (Stretched in display values, the
// mid-grey came back 0.13 EV short and the deep shadow 0.3 EV short.)
TEST(EnhanceAnalysis, ADarkenedPictureComesBackByAGainNotAStretchOfItsDisplayValues) {
  auto scene = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    c[0] = c[1] = c[2] = srgbToLinear(u);
  });
  const float gain = std::exp2(-1.5f);
  const auto t = ea::analyse(*underLight(scene, {gain, gain, gain})).tone;
  for (float original : {0.01f, 0.05f, 0.2f, 0.5f}) {
    const double back = t.apply(original * gain);
    EXPECT_NEAR(std::log2(back / original), 0, 0.06) << original;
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

// Deep shadows are opened up only in a picture the tone layer found under-exposed. A low-key picture
// whose top stops a little short of white has it nudged up past the dead zone, a few hundredths of a
// stop: that is no exposure's correction, and its shadows stay (a forest in shadow under a cool cast
// had them lifted 0.8 and ended worse than its spoilt input). Darkened a stop and a half, they open.
TEST(EnhanceAnalysis, ShadowsOpenOnlyWhereTheToneLayerBrightenedAnExposure) {
  auto lowKey = proctest::makeImage(160, 120, [](int x, int y, float* c) {
    const float u = float((x * 7 + y * 13) % 101) / 100;
    c[0] = c[1] = c[2] = srgbToLinear(x < 10 ? 0.5f + 0.355f * u : 0.01f + 0.2f * u * u * u);
  });
  const auto asShot = ea::analyse(*EffectParametersContext(lowKey).analysisImage());
  EXPECT_GT(asShot.tone.toWhite, asShot.tone.fromWhite);  // the nudge past the dead zone
  EXPECT_EQ(asShot.shadowNeed, 0);
  const float dark = std::exp2(-1.5f);
  EXPECT_GT(ea::analyse(*underLight(lowKey, {dark, dark, dark})).shadowNeed, 0.3);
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

// Near-grey surfaces of many slight tints, thinly spread but evenly round the light (fewer at its very
// colour than an even spread, none leaning to one side of it), are a scene's varied greys under a warm
// light, not the pale tail of one colour: the cast is removed, though their core is thin. Neighbours
// differ in lightness by at most a factor of 3.7, so their change of tint stays large beside it: no
// pixel is grey enough for the grey pixels to be heard and settle the light in the estimators' place.
TEST(EnhanceAnalysis, ThinlyButEvenlySpreadGreysVouchForALight) {
  const auto scene = proctest::makeImage(200, 150, [](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    const float v = 0.15f + 0.4f * float(i % 41) / 40;
    // Tints on a ring round grey (log chromaticity), reaching twice as far along the warm light's hue.
    const float a = float(i % 12) * 0.5236f, along = std::cos(a) * 0.54f - std::sin(a) * 0.84f;
    const float r = 0.25f * (along > 0 ? 1 + along : 1 + 0.9f * along);
    const float s[3] = {v * std::exp(r * std::cos(a)), v, v * std::exp(r * std::sin(a))};
    const float light[3] = {1.35f, 1, 0.6f};
    for (int k = 0; k < 3; ++k) c[k] = std::min(1.f, s[k] * light[k]);
  });
  const auto a = ea::analyse(*EffectParametersContext(scene).analysisImage());
  EXPECT_EQ(a.illuminant.greyPixelTrust, 0);
  EXPECT_LT(a.illuminant.candidateCore, 0.15);  // thinner at the light than an even spread
  EXPECT_LT(std::fabs(a.illuminant.candidateBeyond), 0.1);
  EXPECT_GT(a.castDegrees, 16);
  EXPECT_GT(a.colourStrength, 0.9);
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

// Grey surfaces change by the same ratio in the three channels at their edges, whatever the light,
// while the edges between surfaces of different colours do not. A scene mostly of warm colours with
// a few grey surfaces beside them, under a cool-green light: every estimator that averages the
// picture is led towards its warm colours, the greys give the light itself. A mosaic of the warm
// colours alone has no such pixels, and the grey pixels are not heard.
TEST(EnhanceAnalysis, GreySurfacesEdgesGiveTheLight) {
  // Blocks of 8 pixels: each a colour of its own (no two alike, so no edge keeps its ratio across the
  // channels), or a grey of its own level where `greys` says.
  auto mosaic = [](bool greys) {
    return proctest::makeImage(192, 128, [greys](int x, int y, float* c) {
      const int bx = x / 8, by = y / 8, i = bx * 31 + by * 17 + bx * by * 7;
      const float v = 0.15f + 0.7f * float(i % 23) / 22;
      if (greys && bx >= 18) {
        c[0] = c[1] = c[2] = 0.45f * v;
        return;
      }
      const float hue = float(i % 13) / 12;  // orange to yellow, a little red and green in places
      c[0] = v, c[1] = v * (0.3f + 0.5f * hue), c[2] = v * (0.05f + 0.2f * float(i % 5) / 4);
    });
  };
  const ea::Illuminant light{0.7, 1.1, 1.3};
  const auto withGreys = ea::estimateIlluminant(*underLight(mosaic(true), {0.7f, 1.1f, 1.3f}));
  EXPECT_LT(withGreys.greyPixelIndex, 0.01);
  EXPECT_EQ(withGreys.greyPixelTrust, 1);
  EXPECT_LT(ea::angularErrorDegrees(withGreys.greyPixels, light), 0.5);
  EXPECT_LT(ea::angularErrorDegrees(withGreys.consensus, light), 0.5);
  for (const auto& other : {withGreys.greyEdge, withGreys.shadesOfGrey, withGreys.brightPixels})
    EXPECT_GT(ea::angularErrorDegrees(other, light), 5);
  // The three others' disagreement no longer makes the consensus unsure: it rests on the greys.
  EXPECT_LT(withGreys.spreadDegrees, 0.5);

  const auto colours = ea::estimateIlluminant(*underLight(mosaic(false), {0.7f, 1.1f, 1.3f}));
  EXPECT_GT(colours.greyPixelIndex, 0.03);
  EXPECT_GT(ea::angularErrorDegrees(colours.greyPixels, light), 5);
  EXPECT_EQ(colours.greyPixelTrust, 0);

  // One yellow surface, its shading and saturation drifting smoothly: shading alone keeps the log
  // contrast alike in the channels, so its pixels pass for grey, but they are one end of the
  // surface's range of saturation, the pixels near their colour all on one side: not heard.
  const auto shaded = proctest::makeImage(192, 128, [](int x, int y, float* c) {
    const float s = 0.7f + 0.3f * std::sin(0.05f * x), v = 0.1f + 0.8f * (0.5f + 0.5f * std::sin(0.06f * y));
    c[0] = v * std::pow(1.3f, s), c[1] = v, c[2] = v * std::pow(0.4f, s);
  });
  const auto one = ea::estimateIlluminant(*underLight(shaded, {1, 1, 1}));
  EXPECT_LT(one.greyPixelIndex, 0.01);
  EXPECT_GT(std::fabs(one.greyPixelBeyond), 0.16);
  EXPECT_EQ(one.greyPixelTrust, 0);
}

// Pale parts of one warm hue near the estimate, leaning beyond it along that hue, are the fringe of
// the scene's own colour however dense they lie round the estimate: a mosaic of one warm hue whose
// paler patches start a little off neutral has its estimate fall among them and is left alone (before,
// as dense a fringe passed for greys round a warm light, and removing that "light" added blue). With
// more pale patches reaching nearer neutral, gathered round the estimate on both sides, it is a light.
TEST(EnhanceAnalysis, AFringeLeaningBeyondTheEstimateMustBeDenserToBeGreys) {
  // The hue: the warm ray of the locus turned a little towards green (log chromaticity).
  const float angle = -57.5f * 3.14159265f / 180 - 0.2f, hr = std::cos(angle), hb = std::sin(angle);
  auto mosaic = [&](float paleShare, float palest, float saturated) {
    return proctest::makeImage(200, 150, [=](int x, int y, float* c) {
      const int bx = x / 6, by = y / 6, i = bx * 31 + by * 17 + bx * by * 7;
      const float u = float(i % 97) / 96, v = 0.1f + 0.7f * float(i % 23) / 22;
      // Distance from neutral along the hue: pale patches from `palest` on, the rest saturated.
      const float d = u < paleShare ? palest + 0.6f * u / paleShare : saturated + 0.3f * float(i % 7) / 6;
      c[0] = v * std::exp(d * hr), c[1] = v, c[2] = v * std::exp(d * hb);
    });
  };
  const auto fringe = ea::analyse(*EffectParametersContext(mosaic(0.2f, 0.38f, 1.25f)).analysisImage());
  EXPECT_GT(fringe.illuminant.candidateCore, 0.18);  // dense enough for the former rule, half the way
  EXPECT_GT(fringe.illuminant.candidateBeyond, 0.3);
  EXPECT_LT(fringe.illuminant.offLocusDegrees, 10);  // the off-locus fringe rule does not apply
  EXPECT_LT(fringe.colourStrength, 0.05);
  const auto greys = ea::analyse(*EffectParametersContext(mosaic(0.35f, 0.25f, 1.2f)).analysisImage());
  EXPECT_LT(std::fabs(greys.illuminant.candidateBeyond), 0.1);
  EXPECT_GT(greys.colourStrength, 0.9);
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

// A warm room by a window: wood, wine and leather fill most of the picture, the window's pale grey a
// tenth of it. The room's warmth drags each averaging estimator its own way: under the blue of a 10000 K
// light they were 5.6 degrees apart and their consensus 2.6 degrees off the light, 2.6 degrees of blue
// stayed; in neutral light 6 apart and 2.4 degrees warm. The window's pixels gather in one tight cluster
// at the light, which the bright pixels read too: that settles it. A pale blue sky over the room is no
// tight cluster of greys and is not heard.
TEST(EnhanceAnalysis, TheLightThatMakesTheMostSurfacesGreySettlesADoubtfulEstimate) {
  enum class Scene { Room, RoomUnderSky };
  struct Case {
    const char* what;
    Scene scene;
    std::array<float, 3> light;
    bool settles;  // the cluster is heard: the estimate within a degree of the light, and so is the result
  };
  const Case cases[] = {
      {"a warm room under the blue of a 10000 K light", Scene::Room, {0.78f, 0.95f, 1.3f}, true},
      {"the warm room in neutral light", Scene::Room, {1, 1, 1}, true},
      {"a warm room under a pale blue sky, neutral light", Scene::RoomUnderSky, {1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    const auto picture = proctest::makeImage(240, 160, [&](int x, int y, float* px) {
      // Flat patches of 8 x 8 pixels: their borders are the picture's edges.
      const int patch = (x / 8) * 5 + (y / 8) * 3;
      const float v = 0.05f + 0.4f * float(patch * 7 % 41) / 40;
      const float a = float(patch * 37 % 29) / 28, b = float(patch * 53 % 31) / 30;
      std::array<float, 3> s{v, (0.25f + 0.45f * a) * v, (0.08f + 0.15f * b) * v};  // each patch its own warm
      if (x < 64 && y < 64) {  // the window: a pale grey, its panes' tints a little apart
        const float tint = 0.03f * (a - 0.5f);
        s = {0.55f * (1 + tint), 0.55f, 0.55f * (1 - tint)};
      }
      if (c.scene == Scene::RoomUnderSky && y < 48 && x >= 64)  // a pale blue sky, brighter to the top
        s = {0.4f + 0.004f * float(48 - y), 0.52f + 0.004f * float(48 - y), 0.7f + 0.002f * float(48 - y)};
      for (int k = 0; k < 3; ++k) px[k] = s[k] * c.light[k];
    });
    const auto a = ea::analyse(*EffectParametersContext(picture).analysisImage());
    const auto& l = c.light;
    if (!c.settles) {
      EXPECT_LT(a.illuminant.mostGreyHeard, 0.05) << c.what;
      continue;
    }
    EXPECT_GT(a.illuminant.mostGreyHeard, 0.9) << c.what;
    EXPECT_LT(ea::angularErrorDegrees(a.illuminant.consensus, {l[0], l[1], l[2]}), 1.0) << c.what;
    // What the colour layer leaves of the light (a grey under it after the gains).
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    EXPECT_LT(ea::angularErrorDegrees({l[0] * g[0], l[1] * g[1], l[2] * g[2]}, {1, 1, 1}), 1.0) << c.what;
  }
}

// The greyest pixels by their log contrast are the greys under the light and the shading of coloured
// surfaces, whose log contrast is alike in the three channels too. Textured beige sand under bright grey
// cables, about as many of the one as of the other among the greyest: their mean lay between the two, and
// under a cool-green light the correction left 5.9 degrees of the light. The greys gather in one place,
// which the bright pixels (the cables) read too: the light is read there, and under 2 degrees are left.
// In neutral light the scene is left alone.
TEST(EnhanceAnalysis, TheGreysAmongTheGreyestPixelsGiveTheLightNotTheSandBesideThem) {
  expectLightTakenOut(
      {
          {"cables over sand under a cool-green light", {0.7f, 1.1f, 1.3f}, 2},
          {"cables over sand in neutral light", {1, 1, 1}, 1},
      },
      [](int x, int y) {
        // Shading texture alike on both surfaces, each pixel's channels a per cent or so apart (a camera's
        // noise).
        const int i = x * 7 + y * 13;
        const float v = 0.25f + 0.4f * float(i % 41) / 40;
        const float jitter[3] = {0.01f * float(i * 5 % 7) / 6, 0, 0.01f * float(i * 3 % 11) / 10};
        std::array<float, 3> s = y < 75 ? std::array<float, 3>{1.15f * v, 1.15f * v, 1.15f * v}  // the cables
                                        : std::array<float, 3>{v, 0.83f * v, 0.6f * v};          // the sand
        for (int k = 0; k < 3; ++k) s[k] *= 1 + jitter[k];
        return s;
      });
}

// A light off the locus on its green side is taken for one only as far as the near-grey surfaces vouch
// for it. Cyan water with a pale bright band (one hue from pale to deep, the band's pale cyan thinning
// towards the deep water beyond) under the blue of shade read 26 degrees off the locus, the water's cyan
// added to the light's blue, and the correction left the scene 10 degrees cyan; its off-locus part is not
// vouched for (the candidates lean beyond it, and are no denser at it than at the locus), and it now
// leaves under 8. Greys gathered at a cool-green light, or spread evenly round it, still vouch for it:
// that cast is taken out whole. So do surfaces of the light's complementary hue, where no greys do: an
// orange sky over cyan water, with a pale cyan-green haze leaning beyond the light and pale pink sails at
// its foot on the locus, under a cool-green light read 25 degrees off the locus; cut back to the band
// (14 degrees) the correction left 10.9 degrees of the light, taken whole it leaves 5.5. In neutral light
// the same scene is left alone.
TEST(EnhanceAnalysis, AnOffLocusLightIsTakenOnlyAsFarAsGreysVouchForIt) {
  enum class Scene { Water, GatheredGreys, SpreadGreys, WarmSkyOverWater };
  struct Case {
    const char* what;
    Scene scene;
    std::array<float, 3> light;
    double minOffLocus, maxOffLocus;  // degrees, of the estimate
    double maxLeft;                   // degrees of the light left after the correction
  };
  const Case cases[] = {
      {"cyan water under the blue of shade", Scene::Water, {0.78f, 0.95f, 1.3f}, 0, 15, 8},
      {"greys gathered at a cool-green light", Scene::GatheredGreys, {0.7f, 1.1f, 1.3f}, 40, 90, 1.5},
      {"greys spread round a cool-green light", Scene::SpreadGreys, {0.7f, 1.1f, 1.3f}, 40, 90, 2.5},
      {"an orange sky over cyan water, no greys, under a cool-green light",
       Scene::WarmSkyOverWater,
       {0.7f, 1.1f, 1.3f},
       22,
       40,
       7},
      {"the orange sky over cyan water in neutral light", Scene::WarmSkyOverWater, {1, 1, 1}, 0, 90, 1},
  };
  for (const Case& c : cases) {
    const auto scene = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const int i = x * 7 + y * 13;
      const float v = 0.05f + 0.8f * float(i % 41) / 40;
      std::array<float, 3> s{v, v, v};
      if (c.scene == Scene::Water) {
        const float u = 0.5f + 0.5f * std::sin(0.09f * x + 0.05f * y);
        const float t = 0.5f + 0.5f * std::sin(0.07f * y - 0.03f * x);
        float depth = 0.5f + 0.5f * u * u, w = 0.1f + 0.4f * t;  // cyan, from half to full saturation
        if (y < 45) depth = 0.35f + 0.1f * u, w = 0.85f;         // the pale band, bright
        s = {w * std::exp(-0.55f * depth), w, w * std::exp(0.3f * depth)};
      } else if (c.scene == Scene::WarmSkyOverWater) {
        // No greys. Each surface its own tint round one of four colours (log chromaticity, red and blue
        // over green): an orange sky, deep cyan water, a pale cyan-green haze and pale pink sails.
        const float a = float(i % 11) / 10 - 0.5f, b = float(i / 11 % 7) / 6 - 0.5f;
        const int k = y < 52 ? 0 : y < 105 ? 1 : x < 120 ? 2 : 3;
        const float colour[4][2] = {{0.9f, -0.6f}, {-1.2f, 0.45f}, {-0.08f, 0.03f}, {0.34f, 0.13f}};
        const float jitter = k < 2 ? 0.2f : 0.06f;
        s = {v * std::exp(colour[k][0] + jitter * a), v, v * std::exp(colour[k][1] + jitter * b)};
      } else if (c.scene == Scene::SpreadGreys) {
        const float red = 0.3f * (float(i % 11) / 10 - 0.5f), blue = 0.3f * (float(i / 11 % 7) / 6 - 0.5f);
        s = {v * (1 + red), v, v * (1 + blue)};
      }
      for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, s[k] * c.light[k]);
    });
    const auto a = ea::analyse(*EffectParametersContext(scene).analysisImage());
    EXPECT_GE(a.illuminant.offLocusDegrees, c.minOffLocus) << c.what;
    EXPECT_LE(a.illuminant.offLocusDegrees, c.maxOffLocus) << c.what;
    const auto g = ea::partialGains(a.fullGains, a.colourStrength);
    const ea::Illuminant left{c.light[0] * g[0], c.light[1] * g[1], c.light[2] * g[2]};
    EXPECT_LT(ea::angularErrorDegrees(left, {1, 1, 1}), c.maxLeft) << c.what;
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

// A scene of one hue, from grey to a deep cyan-green, with more of it deep than pale: its pale end draws
// the estimate off the locus, and its pixels are denser there than at the estimate's foot on the locus,
// as greys gathered at an off-locus light would be; but they lie on one side of the estimate, beyond it
// along its hue. Under the blue of shade the density no longer keeps the estimate's off-locus part: the
// light is taken out to under 2 degrees (6.1 left when the density vouched for it); in neutral light
// the scene keeps its colour.
TEST(EnhanceAnalysis, OneHueDenserAtItsPaleEndThanAtTheLocusDoesNotVouchForAnOffLocusLight) {
  expectLightTakenOut(
      {
          {"under the blue of shade", {0.78f, 0.95f, 1.3f}, 2},
          {"in neutral light", {1, 1, 1}, 1.5},
      },
      [](int x, int y) {
        const int i = x * 7 + y * 13;
        const float v = 0.05f + 0.8f * float(i % 41) / 40;
        // How deep the hue is: from grey to 0.9, more pixels towards the deep end.
        const float depth = 0.9f * std::sqrt(float((x * 13 + y * 29) % 97) / 96);
        return std::array<float, 3>{v * std::exp(-0.7f * depth), v, v * std::exp(0.1f * depth)};
      });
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

// What the tone layer measures must be past its scatter on good photos before anything moves, and a good
// photo comes out as it went in: a veil of under a hundredth is a sliver, not undone (a pale wood read
// 0.008); lamps blown on a ceiling leave smooth discs at white, and their pile-up just past the ordinary
// dead zone is a good exposure's (they piled up 1.02 and were darkened, white taken to 0.92). The same
// measures past them still correct: a faded picture, the lamps a stop too bright.
TEST(EnhanceAnalysis, AVeilsSliverAndSmoothBlownLampsLeaveAGoodPhotoAsItWas) {
  struct ToneCase {
    const char* what;
    float (*linear)(int x, int y);  // the grey scene, 200 x 160
    float exposure;                 // a gain on it
    bool untouched;
  };
  // Spread over the picture (not in bands), so that every measure reads alike in any part of it.
  static auto u = [](int x, int y) { return float((x * 7 + y * 13) % 101) / 100; };
  // Three lamps on a smooth ceiling, each a clipped disc that rolls off steeply into its glow, over a
  // darker room: about as much at white as in the stop under it.
  static auto lamps = [](int x, int y) {
    if (y >= 72) return 0.02f + 0.14f * u(x, y);
    float v = 0.3f;
    for (int cx : {34, 100, 166}) {
      const float r = std::hypot(float(x - cx), float(y - 36)) / 34;
      if (r < 1) v = std::max(v, 0.3f + 2.0f * (1 - r));
    }
    return v;
  };
  const ToneCase cases[] = {
      {"a pale surface with a sliver of a veil", [](int x, int y) { return srgbToLinear(0.49f + 0.446f * u(x, y)); },
       1, true},
      {"a faded picture", [](int x, int y) { return srgbToLinear(0.3f + 0.4f * u(x, y)); }, 1, false},
      {"lamps blown as photographed", lamps, 1, true},
      {"the lamps a stop too bright", lamps, 2, false},
  };
  for (const ToneCase& c : cases) {
    const auto scene = proctest::makeImage(
        200, 160, [&](int x, int y, float* px) { px[0] = px[1] = px[2] = std::min(1.f, c.exposure * c.linear(x, y)); });
    const auto a = ea::analyse(*EffectParametersContext(scene).analysisImage());
    EXPECT_EQ(a.tone.isIdentity(), c.untouched) << c.what << ": pile-up " << a.pileUp;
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

// Under a cool light a white wall shaded up to the top of the exposure (0.6-1.0) keeps its red and green
// under the clip while its blue is cut at it from 0.75: read as they are, those pixels keep about half of
// the light's blue and lean cyan, and shades of grey and the bright pixels, which count them, read the
// light 4-7 degrees off.
// The wall's unclipped channels stand in the light's ratio, as a white's do, and its clipped blue counts
// as the light gives it. A pale sky whose blue clipped over a room lit by the same light is no such
// white (its red and green are a sky's, not the light's): the bright pixels read the sky as it is.
TEST(EnhanceAnalysis, AWhiteWhoseOneChannelACastClippedCountsAsTheLightGivesIt) {
  const std::array<float, 3> shade{0.78f, 0.95f, 1.3f};
  const ea::Illuminant light{shade[0], shade[1], shade[2]};
  auto room = [](int x, int y) {
    // Surfaces of several tints with shading, a camera's grain on top.
    const int i = x * 7919 + y * 104729;
    const float v = 0.2f + 0.15f * std::sin(float(x) / 6) * std::cos(float(y) / 9) + 0.1f * float(i % 37) / 36;
    const float dr = 0.15f * std::sin(float(x) / 23 + float(y) / 31), db = 0.15f * std::cos(float(y) / 17 - float(x) / 29);
    return std::array<float, 3>{v * (1 + dr), v, v * (1 + db)};
  };
  auto estimate = [&](auto top) {
    const auto scene = proctest::makeImage(200, 150, [&](int x, int y, float* px) {
      const std::array<float, 3> s = y < 60 ? top(x, y) : room(x, y);
      for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, s[k] * shade[k]);
    });
    return ea::estimateIlluminant(*EffectParametersContext(scene).analysisImage());
  };
  const float wallMin = 0.6f;
  const auto wall = estimate([&](int x, int y) {
    const float w = wallMin + (1 - wallMin) * float((x * 13 + y * 7) % 29) / 28;
    return std::array<float, 3>{w, w, w};
  });
  ASSERT_GT(wall.clippedShare, 0.2);
  EXPECT_LT(ea::angularErrorDegrees(wall.brightPixels, light), 3);
  EXPECT_LT(ea::angularErrorDegrees(wall.shadesOfGrey, light), 2);
  // The sky, its blue clipped: the bright pixels keep its red and green as received, blue at the clip.
  const auto sky = estimate([](int x, int y) {
    const float s = 1 + 0.15f * float((x * 13 + y * 7) % 29) / 28;
    return std::array<float, 3>{0.75f * s, 0.85f * s, 1.1f * s};
  });
  ASSERT_GT(sky.clippedShare, 0.3);
  EXPECT_LT(sky.brightPixels[2] / sky.brightPixels[1], 1 / (0.85 * shade[1]));
}

// How bright the scene was is in the capture's settings, and a blue or dark picture of a dim scene is the
// scene: a storm's sky or a dusk lights it with a cool light along the daylight locus, and its brightest
// surfaces are no daylit white. The same pixels taken by day (or with nothing known of the capture) are
// a cast and a darkened picture, and are corrected as they always were; a cast off the locus (cool-green)
// is a cast in a dim scene too, and a dim scene darkened further comes back to its key.
TEST(EnhanceAnalysis, ADimScenesBlueLightAndKeyAreKeptAndTheSamePixelsByDayAreCorrected) {
  // Greys of slightly different tints, the brightest a stop under white, under `light`.
  auto scene = [](std::array<float, 3> light, float exposure, OrvantaExifData exif) {
    return proctest::makeImage(
        200, 150,
        [&](int x, int y, float* px) {
          const int i = x * 7 + y * 13;
          const float u = float(i % 41) / 40;
          const float v = 0.002f + 0.45f * u * u;
          const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);
          const float s[3] = {v * (1 + tint), v, v * (1 - tint)};
          for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, s[k] * light[k] * exposure);
        },
        exif);
  };
  auto capture = [](float seconds, float fNumber, float iso) {
    OrvantaExifData e;
    e.shutterSpeed = seconds, e.fNumber = fNumber, e.isoSpeed = iso;
    return e;
  };
  const OrvantaExifData dusk = capture(0.4f, 3.5f, 100);        // EV 4.9
  const OrvantaExifData daylight = capture(1.f / 250, 8, 100);  // EV 14
  const std::array<float, 3> storm{0.86f, 1, 1.36f}, coolGreen{0.7f, 1.1f, 1.3f};
  const double stormDegrees = ea::angularErrorDegrees({storm[0], storm[1], storm[2]}, {1, 1, 1});
  struct Case {
    const char* what;
    std::array<float, 3> light;
    float exposure;
    OrvantaExifData exif;
    double minLeft, maxLeft;  // degrees of the light the colour layer leaves
    double minLift, maxLift;  // how far the tone layer brightens the mid-tones (EV)
  };
  // A dusk keeps the storm's blue up to about 5 degrees (of its 11); by day a trace at most.
  const Case cases[] = {
      {"a storm's blue light, dusk", storm, 1, dusk, 3.5, stormDegrees, 0, 0.05},
      {"the same pixels by day", storm, 1, daylight, 0, 1.5, 0.3, 2},
      {"the same pixels, nothing known", storm, 1, {}, 0, 1.5, 0.3, 2},
      {"a cool-green cast, dusk", coolGreen, 1, dusk, 0, 1.5, 0, 2},
      {"the storm darkened 1.5 EV since, dusk", storm, std::exp2(-1.5f), dusk, 3.5, stormDegrees, 0.7, 1.6},
  };
  for (const Case& c : cases) {
    const auto image = scene(c.light, c.exposure, c.exif);
    const auto a = *ea::shared(EffectParametersContext::forImage(image));
    const double left = lightLeftDegrees(a, c.light);
    EXPECT_GE(left, c.minLeft) << c.what;
    EXPECT_LE(left, c.maxLeft) << c.what;
    const double lift = std::log2(a.tone.apply(0.05) / 0.05);
    EXPECT_GE(lift, c.minLift) << c.what << ": white " << a.tone.fromWhite << " to " << a.tone.toWhite;
    EXPECT_LE(lift, c.maxLift) << c.what << ": white " << a.tone.fromWhite << " to " << a.tone.toWhite;
  }
  // Where the capture is unknown nothing changes, to the last digit.
  const auto unknown = scene(storm, 1, {});
  const auto asBefore = ea::analyse(*EffectParametersContext(unknown).analysisImage());
  const auto a = *ea::shared(EffectParametersContext::forImage(unknown));
  EXPECT_EQ(a.colourStrength, asBefore.colourStrength);
  EXPECT_EQ(a.fullGains, asBefore.fullGains);
  EXPECT_EQ(a.tone.toWhite, asBefore.tone.toWhite);
  EXPECT_EQ(a.tone.gainFromWhite, asBefore.tone.gainFromWhite);
}
