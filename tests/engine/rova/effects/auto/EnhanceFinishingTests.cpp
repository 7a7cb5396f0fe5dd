// The finishing stage: sharpening by edge steepness, and shadows opened only after an exposure's
// correction.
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
