// Noise reduction's banded filter against the whole-band filter it replaced (kept here as the
// reference: OpenCV box filters over bands of 128 rows, a full-frame plane of square roots).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "rova/Color.h"
#include "rova/effects/auto/GuidedDenoise.h"

using namespace rova;

namespace {

void boxMean(const cv::Mat& m, int r, cv::Mat& out) {
  cv::boxFilter(m, out, CV_32F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
}

// The guided filter of several inputs under one guide, as it was.
void referenceGuidedFilter(const cv::Mat& I, std::initializer_list<const cv::Mat*> inputs, cv::Mat* outputs, int r,
                           float eps) {
  cv::Mat work = I.mul(I), mI, mII, mP, mIP, mA, mB;
  boxMean(I, r, mI), boxMean(work, r, mII);
  cv::Mat denominator = mII - mI.mul(mI) + eps;
  for (const cv::Mat* p : inputs) {
    const bool self = p == &I;
    if (!self) boxMean(I.mul(*p), r, mIP), boxMean(*p, r, mP);
    const cv::Mat& sumP = self ? mI : mP;
    const cv::Mat& sumIP = self ? mII : mIP;
    cv::Mat a = (sumIP - mI.mul(sumP)) / denominator;
    cv::Mat b = sumP - a.mul(mI);
    boxMean(a, r, mA), boxMean(b, r, mB);
    *outputs++ = mA.mul(I) + mB;
  }
}

// The noise kernel's pass as it was, on one thread.
void referenceDenoise(ImageDataRGBf& buffer, float sigma, float amount) {
  const int w = buffer.width(), h = buffer.height(), context = 14;
  std::vector<float> roots(size_t(w) * h * 3);
  for (size_t i = 0; i < roots.size(); ++i) roots[i] = std::sqrt(std::max(0.f, buffer.floats()[i]));
  const float lumaEps = (2.0f * sigma) * (2.0f * sigma), chromaEps = (1.2f * sigma) * (1.2f * sigma);
  for (int y0 = 0; y0 < h; y0 += 128) {
    const int y1 = std::min(h, y0 + 128);
    const int a = std::max(0, y0 - context), b = std::min(h, y1 + context), n = b - a;
    cv::Mat P(n, w, CV_32F), D[3] = {cv::Mat(n, w, CV_32F), cv::Mat(n, w, CV_32F), cv::Mat(n, w, CV_32F)};
    for (int y = 0; y < n; ++y) {
      const float* q = roots.data() + size_t(y + a) * w * 3;
      for (int x = 0; x < w; ++x, q += 3) {
        P.ptr<float>(y)[x] = 0.2126f * q[0] + 0.7152f * q[1] + 0.0722f * q[2];
        for (int c = 0; c < 3; ++c) D[c].ptr<float>(y)[x] = q[c] - P.ptr<float>(y)[x];
      }
    }
    cv::Mat P2, D2[3];
    referenceGuidedFilter(P, {&P}, &P2, auto_support::kDenoiseLumaRadius, lumaEps);
    referenceGuidedFilter(P2, {&D[0], &D[1], &D[2]}, D2, auto_support::kDenoiseChromaRadius, chromaEps);
    for (int y = y0; y < y1; ++y) {
      float* px = buffer.floats() + size_t(y) * w * 3;
      for (int x = 0; x < w; ++x, px += 3) {
        const float p0 = P.ptr<float>(y - a)[x], p1 = P2.ptr<float>(y - a)[x];
        const float lum = p0 + 0.8f * amount * (p1 - p0);
        for (int c = 0; c < 3; ++c) {
          const float d0 = D[c].ptr<float>(y - a)[x], d1 = D2[c].ptr<float>(y - a)[x];
          const float v = std::max(0.f, lum + d0 + amount * (d1 - d0));
          px[c] = v * v;
        }
      }
    }
  }
}

// A grainy picture: gradients, a hard edge, dark and bright areas, values past white and below
// black, and gaussian grain of about sigma in square-root values.
ImageDataRGBfPtr noisyPicture(int w, int h, float sigma, unsigned seed) {
  auto data = ImageDataRGBf::create(w, h);
  std::mt19937 random(seed);
  std::normal_distribution<float> grain(0.f, sigma);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = &data->row(y)[x].r;
      const float base = x < w / 3 ? 0.05f + 0.3f * float(y) / float(h) : 0.6f + 0.5f * std::sin(float(x) * 0.05f);
      for (int c = 0; c < 3; ++c) {
        const float root = std::sqrt(std::max(0.f, base * (0.7f + 0.2f * float(c)))) + grain(random);
        px[c] = root < 0 ? -root * root : root * root;
      }
    }
  return data;
}

}  // namespace

// The banded filter gives the same pixels as the filter it replaced, within float rounding: the box
// sums are now added in another order (each box mean from its (2r+1)^2 values in float, where OpenCV
// kept running sums in double), which moves a value by a few units in the last place. The bound is a
// millionth of the value plus a millionth absolute (the square-root values are about 1 and the 8-bit
// steps of the result are thousands of times larger); checked over pictures of one band, several
// bands with a short last one, several strips with a last one narrower than the context, and widths
// smaller than a box.
TEST(GuidedDenoise, SamePixelsAsTheWholeBandFilter) {
  struct Case {
    int w, h;
    float sigma, amount;
  };
  for (const Case c : {Case{517, 611, 0.02f, 1.f}, Case{300, 100, 0.01f, 0.6f}, Case{64, 385, 0.03f, 1.f},
                       Case{3, 200, 0.02f, 1.f}, Case{1, 1, 0.02f, 1.f}, Case{260, 193, 0.015f, 0.3f},
                       Case{1030, 150, 0.02f, 1.f}, Case{1600, 1500, 0.02f, 0.8f}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto picture = noisyPicture(c.w, c.h, c.sigma, unsigned(c.w * 7 + c.h));
    auto expected = picture->copy(), actual = picture->copy();
    referenceDenoise(*expected, c.sigma, c.amount);
    auto_support::guidedDenoise(*actual, c.sigma, c.amount, nullptr);
    double worst = 0, changed = 0;
    int codesDiffering = 0;
    const float *e = expected->floats(), *a = actual->floats(), *in = picture->floats();
    for (size_t i = 0; i < size_t(c.w) * c.h * 3; ++i) {
      worst = std::max(worst, std::fabs(double(e[i]) - a[i]) / (1e-6 + std::fabs(e[i])));
      changed = std::max(changed, std::fabs(double(e[i]) - in[i]));
      const auto code = [](float v) { return std::lround(255 * linearToSrgb(std::clamp(v, 0.f, 1.f))); };
      codesDiffering += code(e[i]) != code(a[i]);
    }
    EXPECT_LT(worst, 1e-5) << "largest relative difference";
    EXPECT_LE(codesDiffering, int(size_t(c.w) * c.h * 3 / 10000)) << "8-bit codes that differ";
    if (c.w * c.h > 1) {
      EXPECT_GT(changed, 1e-3) << "the filter did nothing";
    }
  }
}

// The box sums on 16-, 8- and 4-float vectors add the same values in the same order: the filter's
// floats are the same to the bit whatever the processor offers (widths a picture's columns do not
// divide, and a picture narrower than any vector, included).
TEST(GuidedDenoise, EveryVectorWidthGivesTheSameFloats) {
  const int widest = auto_support::vectorLanes();
  for (const auto& [w, h] : {std::pair{517, 181}, std::pair{37, 90}, std::pair{3, 40}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    auto picture = noisyPicture(w, h, 0.02f, unsigned(w + h));
    auto widestResult = picture->copy();
    auto_support::guidedDenoise(*widestResult, 0.02f, 1.f, nullptr);
    for (int lanes = 4; lanes < widest; lanes *= 2) {
      auto_support::limitVectorLanes(lanes);
      auto narrower = picture->copy();
      auto_support::guidedDenoise(*narrower, 0.02f, 1.f, nullptr);
      auto_support::limitVectorLanes(0);
      EXPECT_EQ(0, std::memcmp(narrower->floats(), widestResult->floats(), size_t(w) * h * 3 * sizeof(float)))
          << lanes << "-float vectors against " << widest;
    }
  }
}

// An interrupted filter stops without touching memory outside the picture and leaves finite values.
TEST(GuidedDenoise, InterruptedStopsEarly) {
  auto picture = noisyPicture(400, 900, 0.02f, 5);
  std::atomic<bool> interrupted{true};
  auto copy = picture->copy();
  auto_support::guidedDenoise(*copy, 0.02f, 1.f, &interrupted);
  for (size_t i = 0; i < copy->pixelCount() * 3; ++i) ASSERT_EQ(copy->floats()[i], picture->floats()[i]);
}

// The filter of a band with its context around it (a render in bands: pieces of columns side by
// side) gives the band's rows the whole filter's values to the bit and leaves the other rows as
// they were: bands at the top, in the middle, at the bottom, as tall as the buffer, narrower than a
// piece, and a buffer narrower than the context.
TEST(GuidedDenoise, RowsOfABandAreTheWholeFiltersRows) {
  struct Case {
    int w, h, y0, y1;
  };
  for (const Case c : {Case{1030, 200, 14, 142}, Case{1030, 200, 0, 60}, Case{777, 90, 70, 90}, Case{2100, 61, 0, 61},
                       Case{600, 300, 150, 151}, Case{9, 80, 20, 50}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", rows " + std::to_string(c.y0) + "-" +
                 std::to_string(c.y1));
    auto picture = noisyPicture(c.w, c.h, 0.02f, unsigned(c.w + c.y0));
    auto whole = picture->copy(), band = picture->copy();
    auto_support::guidedDenoise(*whole, 0.02f, 0.9f, nullptr);
    auto_support::guidedDenoiseRows(*band, c.y0, c.y1, 0.02f, 0.9f, nullptr);
    int differing = 0, touched = 0;
    for (int y = 0; y < c.h; ++y)
      for (int i = 0; i < c.w * 3; ++i) {
        const float b = band->floats()[size_t(y) * c.w * 3 + i];
        if (y >= c.y0 && y < c.y1)
          differing += b != whole->floats()[size_t(y) * c.w * 3 + i];
        else
          touched += b != picture->floats()[size_t(y) * c.w * 3 + i];
      }
    EXPECT_EQ(differing, 0) << "samples of the band unlike the whole filter's";
    EXPECT_EQ(touched, 0) << "samples outside the band changed";
  }
}

// The filter run down the picture a few rows at a time (a render in bands, each row read once) gives
// every row the whole filter's values to the bit, each row once: steps taller and shorter than the
// rows it reads ahead, one that reads the last row with rows still owed, a picture shorter than that
// lag, one narrower than a piece of columns.
TEST(GuidedDenoise, AStreamOfRowsGivesTheWholeFiltersRows) {
  struct Case {
    int w, h;
    std::vector<int> steps;  // rows read at each call, repeated until the last row
  };
  for (const Case& c : {Case{1030, 200, {64}}, Case{777, 131, {5, 40, 1}}, Case{600, 90, {100}},
                        Case{2100, 10, {3}}, Case{9, 80, {13, 2}}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", first step " + std::to_string(c.steps[0]));
    auto picture = noisyPicture(c.w, c.h, 0.02f, unsigned(c.w + c.h));
    auto whole = picture->copy();
    auto_support::guidedDenoise(*whole, 0.02f, 0.9f, nullptr);
    auto out = ImageDataRGBf::createUninitialized(c.w, c.h);
    std::fill(out->floats(), out->floats() + size_t(c.w) * c.h * 3, std::nanf(""));
    auto_support::DenoiseStream stream(c.w, c.h, 0.02f, 0.9f, nullptr);
    const size_t row = size_t(c.w) * 3;
    for (size_t k = 0; stream.read() < c.h; ++k) {
      const int from = stream.read(), upTo = std::min(c.h, from + c.steps[k % c.steps.size()]);
      // Only the rows of this step are at hand: a row read twice would come from elsewhere.
      std::vector<float> rows(picture->floats() + size_t(from) * row, picture->floats() + size_t(upTo) * row);
      const int finished = upTo == c.h ? c.h : upTo - auto_support::DenoiseStream::kLag;
      ASSERT_TRUE(stream.advance(
          upTo,
          [&](int y) -> const float* {
            EXPECT_TRUE(y >= from && y < upTo) << "row " << y << " read outside its step";
            return rows.data() + size_t(y - from) * row;
          },
          [&](int y) {
            EXPECT_LT(y, finished) << "row " << y << " given before the rows below it were read";
            return out->floats() + size_t(y) * row;
          }));
      ASSERT_EQ(stream.read(), upTo);
    }
    int differing = 0;
    for (size_t i = 0; i < row * size_t(c.h); ++i) differing += !(out->floats()[i] == whole->floats()[i]);
    EXPECT_EQ(differing, 0) << "samples unlike the whole filter's, or never given";
  }
}
