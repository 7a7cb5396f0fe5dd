// The weighted mean of per-pixel values round each pixel, as the automatic layers read it near a
// clipped area: on a coarse grid of cells `step` pixels wide laid from the buffer's first row and
// column (so a render in bands, each starting on a multiple of the step, sees the whole picture's
// cells), box-filtered over `lowRadius` cells each side and interpolated back bilinearly.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "rova/kernels/Kernels.h"

namespace rova::auto_support {

// The neighbourhood radius, as a share of the picture's long side, over which the layers spread what
// they do round a clipped area: wide enough that a correction withdrawn at the clip fades across the
// area's border instead of stopping at it, small enough that a blown sun or lamp still gets its own.
inline constexpr double kClippedRadius = 0.04;

// The grid for a neighbourhood of `radius` pixels: cells a quarter of it wide, the box over as many
// cells, and the buffer's context a region kernel reading it needs on each side.
struct NeighbourhoodGrid {
  explicit NeighbourhoodGrid(double radius)
      : step(std::max(1, int(radius / 4))),
        lowRadius(std::max(1, int(std::lround(radius / step)))),
        margin(int(std::ceil(radius)) + 2 * step + 2) {}
  int step, lowRadius, margin;
};

// N values a pixel. After build(), row(y, k) gives channel k's means along buffer row y.
template <int N>
class NeighbourhoodMean {
 public:
  // fill(y, out, scratch) writes row y's weighted values and weights, 2N floats a pixel (value times
  // weight, then weight, for each of the N); `scratch` is the calling thread's own. Where a
  // neighbourhood weighs nothing, the mean is `none`. With `sample` over 1 only every sample-th row
  // and, in it, every sample-th pixel is read (the others of `out` are not). False when interrupted.
  template <class Fill>
  bool build(int w, int h, int step, int lowRadius, float none, const Fill& fill, const std::atomic<bool>* interrupted,
             int sample = 1) {
    w_ = w, step_ = step;
    const int lw = (w + step - 1) / step, lh = (h + step - 1) / step;
    lh_ = lh;
    std::array<cv::Mat, N> sums, weights;
    for (int k = 0; k < N; ++k) sums[k].create(lh, lw, CV_32F), weights[k].create(lh, lw, CV_32F);
    detail::parallelRows(lh, 4, [&](int r0, int r1) {
      std::vector<float> row(size_t(w) * 2 * N), scratch;
      std::vector<double> sum(size_t(lw) * N), weight(size_t(lw) * N);
      for (int r = r0; r < r1; ++r) {
        std::fill(sum.begin(), sum.end(), 0.0), std::fill(weight.begin(), weight.end(), 0.0);
        for (int y = r * step; y < std::min(h, (r + 1) * step); y += sample) {
          fill(y, row.data(), scratch);
          for (int x = 0; x < w; x += sample) {
            const size_t c = size_t(x / step);
            for (int k = 0; k < N; ++k)
              sum[c * N + k] += row[2 * N * size_t(x) + 2 * k], weight[c * N + k] += row[2 * N * size_t(x) + 2 * k + 1];
          }
        }
        for (int c = 0; c < lw; ++c)
          for (int k = 0; k < N; ++k)
            sums[k].template at<float>(r, c) = float(sum[size_t(c) * N + k]),
                                          weights[k].template at<float>(r, c) = float(weight[size_t(c) * N + k]);
      }
    });
    if (stopped(interrupted)) return false;
    const cv::Size window(2 * lowRadius + 1, 2 * lowRadius + 1);
    const float inv = 1.f / float(step);
    wide_ = size_t(w) + 4;  // room for the last four pixels' loads
    for (int k = 0; k < N; ++k) {
      cv::boxFilter(sums[k], sums[k], CV_32F, window, cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
      cv::boxFilter(weights[k], weights[k], CV_32F, window, cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
      cv::Mat mean(lh, lw, CV_32F);
      for (int r = 0; r < lh; ++r)
        for (int c = 0; c < lw; ++c) {
          const float wsum = weights[k].template at<float>(r, c);
          mean.template at<float>(r, c) = wsum > 1e-3f ? sums[k].template at<float>(r, c) / wsum : none;
        }
      // At full width on each grid row (cell centres at (c + 0.5) * step); each pixel row then blends
      // two of these rows.
      means_[k].assign(wide_ * size_t(lh), 0.f);
      for (int r = 0; r < lh; ++r) {
        const float* mr = mean.template ptr<float>(r);
        float* out = means_[k].data() + wide_ * size_t(r);
        for (int x = 0; x < w; ++x) {
          const float gx = std::clamp((x + 0.5f) * inv - 0.5f, 0.f, float(lw - 1));
          const int c0 = std::min(int(gx), lw - 1), c1 = std::min(c0 + 1, lw - 1);
          out[x] = mr[c0] + (mr[c1] - mr[c0]) * (gx - float(c0));
        }
      }
    }
    return !stopped(interrupted);
  }

  // Along buffer row y, channel k: the two grid rows to blend (from column 0, with four floats of
  // room past the row's end) and the second's weight.
  struct Rows {
    const float *m0, *m1;
    float t;
  };
  Rows row(int y, int k) const {
    const float gy = std::clamp((y + 0.5f) * (1.f / float(step_)) - 0.5f, 0.f, float(lh_ - 1));
    const int r0 = std::min(int(gy), lh_ - 1), r1 = std::min(r0 + 1, lh_ - 1);
    return {means_[k].data() + wide_ * size_t(r0), means_[k].data() + wide_ * size_t(r1), gy - float(r0)};
  }

 private:
  static bool stopped(const std::atomic<bool>* interrupted) {
    return interrupted && interrupted->load(std::memory_order_relaxed);
  }
  int w_ = 0, step_ = 1, lh_ = 1;
  size_t wide_ = 0;
  std::array<std::vector<float>, N> means_;
};

}  // namespace rova::auto_support
