// The analysis as a whole: the dead zones every stage shares, and the capture's brightness, which the
// colour and the levels stages both read.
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
