#pragma once
// Helpers shared by the tests of the enhancement's analysis (one test file per stage).
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/effects/EffectParametersContext.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/reader/ImageReader.h"

namespace enhance_test {
using namespace rova;
namespace ea = rova::enhance_analysis;

inline const char* kPhotos[] = {"astronaut", "chelsea", "coffee", "rocket"};

// The picture's analysis image under a light (each channel multiplied), clipped at white.
inline ImageDataRGBfPtr underLight(const ImagePtr& image, std::array<float, 3> light) {
  auto data = EffectParametersContext(image).analysisImage()->copy();
  float* px = data->floats();
  for (size_t i = 0; i < data->pixelCount(); ++i, px += 3)
    for (int k = 0; k < 3; ++k) px[k] = std::min(1.f, px[k] * light[k]);
  return data;
}

// How far a grey under a light stays from grey after the colour layer's gains (degrees): what the
// correction left of the light.
inline double lightLeftDegrees(const ea::Analysis& a, const std::array<float, 3>& light) {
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

inline ImageDataRGBfPtr analysisImageOf(const std::string& name, std::array<float, 3> cast) {
  const auto path = solvane::test::dataDir() / "enhance" / (name + ".png");
  auto image = ImageReader::instance().read(path.string(), {}, kReadDefaultFlags, nullptr);
  return image ? underLight(image, cast) : nullptr;
}

}  // namespace enhance_test
