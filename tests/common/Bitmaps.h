#pragma once
// Test pictures made sample by sample: a bitmap of the given form whose every sample is what `value`
// gives it (already in the sample's range: 0..255 or 0..65535; rounded and clamped here).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "rova/codecs/Codecs.h"

namespace solvane::test {

// `value(x, y, channel, top)` with top the largest sample of the depth (255 or 65535).
template <class Value>
rova::codecs::Bitmap bitmapOf(int w, int h, int channels, int depth, Value value) {
  rova::codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(w, h, channels, depth));
  const double top = depth == 16 ? 65535 : 255;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const double s = std::clamp(std::round(double(value(x, y, c, top))), 0.0, top);
        if (depth == 16) {
          const uint16_t u = uint16_t(s);
          std::memcpy(b.row(y) + (size_t(x) * channels + c) * 2, &u, 2);
        } else {
          b.row(y)[size_t(x) * channels + c] = uint8_t(s);
        }
      }
  return b;
}

}  // namespace solvane::test
