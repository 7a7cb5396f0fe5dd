// The levels stage: veils undone as a mix with grey, a short white end stretched, unused headroom.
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
