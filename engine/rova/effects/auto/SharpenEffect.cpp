#include "rova/effects/auto/SharpenEffect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#include "rova/Parallel.h"
#include "rova/effects/EffectIDs.h"
#include "rova/effects/ToneMath.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/kernels/AutoSimd.h"
#include "rova/kernels/Kernels.h"

namespace rova {
namespace {

class SharpenKernel : public EffectKernel {
 public:
  SharpenKernel(double amount, double sigma, double masking, double dehalo, const std::atomic<bool>* interrupted)
      : gain_(float(amount * 3)), sigma_(sigma), masking_(masking), dehalo_(float(dehalo)), interrupted_(interrupted) {}

  EffectKernelKind kind() const override { return EffectKernelKind::Region; }
  int margin() const override { return int(std::ceil(4 * sigma_)) + 3; }

  void applyRegion(ImageDataRGBf& buffer) const override { sharpenBetween(buffer, 0, buffer.height()); }
  // A band with its context around it: only the band's rows are sharpened, from the lightness of
  // the rows around them (which stay as they are). A band is a few dozen rows: its lightness is
  // worked out once, on every core, and its rows are then sharpened in twice as many pieces as there
  // are workers (the whole render's three bands a worker, each 16 rows at least, would leave most
  // cores idle; one piece a worker waited on whichever worker was busy elsewhere).
  void applyRegionRows(ImageDataRGBf& buffer, int y0, int y1) const override {
    const int w = buffer.width(), h = buffer.height();
    y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, y0, h);
    if (w <= 0 || y1 <= y0) return;
    const int context = int(std::ceil(4 * sigma_)) + 2;
    const int a = std::max(0, y0 - context), b = std::min(h, y1 + context);
    auto lightness = ImageDataF::createUninitialized(w, b - a);
    if (!lightness) return;
    cv::Mat p = detail::asMat(*lightness);
    parallelFor(b - a, 4, [&](int64_t r0, int64_t r1) {
      for (int64_t r = r0; r < r1; ++r) lightnessRow(buffer, a + int(r), p.ptr<float>(int(r)));
    });
    if (interrupted_ && interrupted_->load(std::memory_order_relaxed)) return;
    const int workers = onlineCores();
    const int pieceRows = std::max(4, (y1 - y0 + 2 * workers - 1) / (2 * workers));
    parallelFor((y1 - y0 + pieceRows - 1) / pieceRows, 1, [&](int64_t i0, int64_t i1) {
      auto blurredRows = ImageDataF::createUninitialized(w, pieceRows + 2);
      if (!blurredRows) return;
      const cv::Mat blurred = detail::asMat(*blurredRows);
      for (int64_t i = i0; i < i1 && !(interrupted_ && interrupted_->load(std::memory_order_relaxed)); ++i) {
        const int s0 = y0 + int(i) * pieceRows, s1 = std::min(y1, s0 + pieceRows);
        sharpenRows(buffer, p, blurred, a, b, s0, s1);
      }
    });
  }

 private:
  // Sharpens the buffer's rows [first, last).
  void sharpenBetween(ImageDataRGBf& buffer, int first, int last) const {
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || last <= first) return;
    // Each row is sharpened from the perceptual lightness of the rows around it as they were before
    // any was sharpened. No full-size lightness plane (4 bytes a pixel beside the picture at the
    // render's peak): each band of rows works out its own lightness as it goes down, before it
    // changes those rows, and the rows next to a boundary between bands, which the band across it
    // may have changed already, are kept before any band starts.
    const int context = int(std::ceil(4 * sigma_)) + 2;
    const int workers = onlineCores();
    // Three bands a worker: enough to even out the workers under load, few boundaries to keep.
    const int rows = last - first;
    const int bandRows = std::max(kStepRows, (rows + 3 * workers - 1) / (3 * workers));
    const int bands = (rows + bandRows - 1) / bandRows;
    // Working rows as engine buffers: a render in bands, which sharpens band after band, keeps them
    // for the next band (LargeBufferReuse) instead of mapping them afresh.
    auto edgeRows = ImageDataF::createUninitialized(w, std::max(1, (bands - 1) * 2 * context));
    if (!edgeRows) return;
    cv::Mat edges = detail::asMat(*edgeRows);
    auto edgeRow = [&](int boundary, int y) {  // the kept lightness of row y, near boundary 1 .. bands - 1
      return edges.ptr<float>((boundary - 1) * 2 * context + (y - (first + boundary * bandRows - context)));
    };
    parallelFor(bands - 1, 1, [&](int64_t k0, int64_t k1) {
      for (int k = int(k0) + 1; k <= int(k1); ++k) {
        const int at = first + k * bandRows;
        for (int y = std::max(0, at - context); y < std::min(h, at + context); ++y)
          lightnessRow(buffer, y, edgeRow(k, y));
      }
    });
    if (interrupted_ && interrupted_->load(std::memory_order_relaxed)) return;
    parallelFor(bands, 1, [&](int64_t b0, int64_t b1) {
      // The lightness of the rows a step reads (those of the step before it moved up as it goes on)
      // and their blur, kept from step to step: no fresh pages each step.
      auto windowRows = ImageDataF::createUninitialized(w, std::min(h, kStepRows + 2 * context));
      auto blurredRows = ImageDataF::createUninitialized(w, std::min(h, kStepRows + 2));
      if (!windowRows || !blurredRows) return;
      cv::Mat window = detail::asMat(*windowRows), blurred = detail::asMat(*blurredRows);
      for (int band = int(b0); band < int(b1); ++band) {
        const int y0 = first + band * bandRows, y1 = std::min(last, y0 + bandRows);
        int have0 = 0, have1 = 0;  // the rows the window holds
        for (int s0 = y0; s0 < y1; s0 += kStepRows) {
          if (interrupted_ && interrupted_->load(std::memory_order_relaxed)) return;
          const int s1 = std::min(y1, s0 + kStepRows);
          const int a = std::max(0, s0 - context), b = std::min(h, s1 + context);
          for (int y = a; y < b; ++y) {
            float* out = window.ptr<float>(y - a);
            if (y >= have0 && y < have1)  // worked out before the step above changed it (a >= have0)
              std::memmove(out, window.ptr<float>(y - have0), size_t(w) * sizeof(float));
            else if (y < y0 && band > 0)  // rows outside [first, last) are never changed
              std::copy_n(edgeRow(band, y), w, out);
            else if (y >= y1 && band < bands - 1)
              std::copy_n(edgeRow(band + 1, y), w, out);
            else
              lightnessRow(buffer, y, out);
          }
          have0 = a, have1 = b;
          sharpenRows(buffer, window.rowRange(0, b - a), blurred, a, b, s0, s1);
        }
      }
    });
  }

  // Rows sharpened in one step of a band, below the lightness of the rows around them. Each worker
  // holds a step's lightness with its context and the blur of the rows it reads (about 50 rows at
  // 24 MP): with every core at work that sits beside the full-size picture at the render's peak, so
  // steps stay short though the context rows are blurred again each step.
  static constexpr int kStepRows = 16;

  // The perceptual lightness (square root of luminance) of the picture's row y.
  static void lightnessRow(const ImageDataRGBf& buffer, int y, float* out) {
    const int w = buffer.width();
    const float* px = buffer.floats() + size_t(y) * w * 3;
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      auto_support::simd::F4 r, g, b;
      auto_support::simd::load3(px + 3 * x, r, g, b);
      const auto v = auto_support::simd::vsqrt(
          auto_support::simd::vmax(auto_support::simd::luminance(r, g, b), auto_support::simd::splat(0.f)));
      __builtin_memcpy(out + x, &v, 16);
    }
    for (; x < w; ++x) out[x] = std::sqrt(std::max(0.f, tone::luminance(px + 3 * x)));
  }

  // Sharpens the picture's rows [y0, y1) from `p`, the lightness of its rows [a, b) (all within the
  // blur's reach of them, or the picture's edge).
  void sharpenRows(ImageDataRGBf& buffer, const cv::Mat& p, const cv::Mat& blurredRoom, int a, int b, int y0,
                   int y1) const {
    const int w = buffer.width();
    const float threshold = float(masking_ * 0.06), reach = float(2 * sigma_);
    const float lo = 0.5f * threshold, hi = 1.5f * threshold;
    {
      // Only the rows the step reads are blurred (those it sharpens and one either side, for the
      // gradient), from the rows around them: `p` as a matrix of its own, so past its rows the edge
      // rows repeat (as at the picture's own edges), never what the memory around them holds.
      const int r0 = std::max(a, y0 - 1), r1 = std::min(b, y1 + 1);
      const cv::Mat rows(b - a, w, CV_32F, const_cast<uchar*>(p.data), p.step);
      cv::Mat blurred = blurredRoom.rowRange(0, r1 - r0);  // of the size asked: filled in place
      cv::GaussianBlur(rows.rowRange(r0 - a, r1 - a), blurred, cv::Size(0, 0), sigma_, sigma_, cv::BORDER_REPLICATE);
      using namespace auto_support::simd;
      const float slope = 1 / (hi - lo);
      const bool masking = masking_ > 0;
      for (int y = y0; y < y1; ++y) {
        const float* pp = p.ptr<float>(y - a);
        // The blurred row and its neighbours (edges repeated), for the 3 x 3 Sobel gradient of the
        // blurred lightness that decides the masking.
        const float* bp = blurred.ptr<float>(y - r0);
        const float* above = blurred.ptr<float>(std::max(0, y - r0 - 1));
        const float* below = blurred.ptr<float>(std::min(r1 - r0 - 1, y - r0 + 1));
        auto loadAt = [](const float* row, int i) {
          F4 v;
          __builtin_memcpy(&v, row + i, 16);
          return v;
        };
        auto gradient = [&](F4 t0, F4 t1, F4 t2, F4 m0, F4 m2, F4 b0, F4 b1, F4 b2) {
          // t/m/b: rows above, this and below; 0/1/2: columns left, here and right.
          const F4 gx = ((t2 - t0) + 2.f * (m2 - m0) + (b2 - b0)) * 0.125f;
          const F4 gy = ((b0 - t0) + 2.f * (b1 - t1) + (b2 - t2)) * 0.125f;
          return vsqrt(gx * gx + gy * gy);
        };
        int x = 0;
        auto_support::simd::forPixels4(
            buffer.floats() + size_t(y) * w * 3, w, [&](F4 & r, F4 & g, F4 & b) __attribute__((always_inline)) {
              F4 l, d, m = splat(1.f);
              if (x >= 1 && x + 5 <= w) {
                l = loadAt(pp, x);
                const F4 here = loadAt(bp, x);
                d = l - here;
                if (masking)
                  m = gradient(loadAt(above, x - 1), loadAt(above, x), loadAt(above, x + 1), loadAt(bp, x - 1),
                               loadAt(bp, x + 1), loadAt(below, x - 1), loadAt(below, x), loadAt(below, x + 1));
              } else {
                float lv[4], dv[4], e[8][4];
                for (int k = 0; k < 4; ++k) {
                  const int i = std::min(x + k, w - 1), il = std::max(0, i - 1), ir = std::min(w - 1, i + 1);
                  lv[k] = pp[i], dv[k] = pp[i] - bp[i];
                  const float v[8] = {above[il], above[i], above[ir], bp[il], bp[ir], below[il], below[i], below[ir]};
                  for (int j = 0; j < 8; ++j) e[j][k] = v[j];
                }
                auto f4 = [](const float* v) { return F4{v[0], v[1], v[2], v[3]}; };
                l = f4(lv), d = f4(dv);
                if (masking)
                  m = gradient(f4(e[0]), f4(e[1]), f4(e[2]), f4(e[3]), f4(e[4]), f4(e[5]), f4(e[6]), f4(e[7]));
              }
              x += 4;
              const auto changes = d != 0.f;
              if (!any(changes)) return;
              d = d / (1.f + dehalo_ * (d > 0.f ? splat(10.f) : splat(5.f)) * vabs(d));
              if (masking) {
                const F4 t = clamp((m * reach - lo) * slope, 0.f, 1.f);
                m = t * t * (3.f - 2.f * t);
              }
              const F4 q = vmax(l + gain_ * m * d, splat(0.f));
              const F4 y0v = l * l, y1v = q * q;
              const auto scales = changes && y0v > 1e-8f, lifts = changes && !(y0v > 1e-8f);
              const F4 ratio = y1v / (scales ? y0v : splat(1.f));
              r = scales ? r * ratio : lifts ? r + y1v : r;
              g = scales ? g * ratio : lifts ? g + y1v : g;
              b = scales ? b * ratio : lifts ? b + y1v : b;
            });
      }
    }
  }

  float gain_;
  double sigma_, masking_;
  float dehalo_;
  const std::atomic<bool>* interrupted_;
};

}  // namespace

SharpenEffect::SharpenEffect()
    : EffectBase(effect_id::kSharpen,
                 {Parameter("Amount", 0, 100, 0), Parameter("Radius", 0, 100, 50), Parameter("Masking", 0, 100, 35),
                  Parameter("Dehalo", 0, 100, 50), Parameter("Adaptive", 0, 1, 0, true)}) {}

std::unique_ptr<EffectKernel> SharpenEffect::makeKernel(const ParameterList& p, const EffectRenderInfo& info,
                                                        const EffectParametersContextPtr& context) const {
  double amount = std::clamp(double(valueIn(p, "Amount")), 0.0, 100.0) / 100;
  // "Adaptive" (the automatic enhancement's layer): only as much as the picture's softness asks for,
  // so a sharp photo is left alone.
  if (valueIn(p, "Adaptive") >= 0.5f && context) amount *= enhance_analysis::shared(context)->sharpenNeed;
  if (amount <= 0) return nullptr;
  const double radius = std::clamp(double(valueIn(p, "Radius")), 0.0, 100.0) / 100;
  const double sigma = std::max(0.3, (0.5 + 2.0 * radius) * info.scale);
  // A quick preview leaves out sharpening finer than half an output pixel: at that size it hardly
  // shows, and it is a neighbourhood pass over the whole preview.
  if (info.quickPreview && (0.5 + 2.0 * radius) * info.scale < 0.5) return nullptr;
  return std::make_unique<SharpenKernel>(amount, sigma, std::clamp(double(valueIn(p, "Masking")), 0.0, 100.0) / 100,
                                         std::clamp(double(valueIn(p, "Dehalo")), 0.0, 100.0) / 100, info.interrupted);
}

}  // namespace rova
