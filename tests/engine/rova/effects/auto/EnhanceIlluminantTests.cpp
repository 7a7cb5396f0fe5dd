// The illuminant stage's estimators (grey edge, shades of grey, bright pixels, grey pixels, the vote of
// the light that makes the most surfaces grey) and the prior on plausible lights, on real photos and
// synthetic scenes.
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
