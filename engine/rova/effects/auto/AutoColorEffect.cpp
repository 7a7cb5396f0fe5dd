#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "rova/Parallel.h"
#include "rova/effects/auto/AutoEffects.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/effects/auto/NeighbourhoodMean.h"

namespace rova {
namespace {

class GainKernel : public EffectKernel {
 public:
  explicit GainKernel(std::array<float, 3> g) : g_(g) {}
  void applyRow(float* px, int n, int, int) const override {
    for (int i = 0; i < n; ++i, px += 3) px[0] *= g_[0], px[1] *= g_[1], px[2] *= g_[2];
  }

 private:
  std::array<float, 3> g_;
};

class ClipHoldKernel : public EffectKernel {
 public:
  ClipHoldKernel(std::array<float, 3> g, double radius, const std::atomic<bool>* interrupted)
      : g_(g), radius_(radius), grid_(radius), interrupted_(interrupted) {}
  EffectKernelKind kind() const override { return EffectKernelKind::Region; }
  int margin() const override { return grid_.margin; }
  int rowStep() const override { return grid_.step; }
  void applyRegion(ImageDataRGBf& buffer) const override {
    auto_support::applyColourGainsAround(buffer, g_, radius_, interrupted_);
  }
  // A band with its context: the neighbourhoods read the context, the gains go on the band's rows
  // alone (the context is some hundred rows a side at full size, the band a few dozen).
  void applyRegionRows(ImageDataRGBf& buffer, int y0, int y1) const override {
    auto_support::applyColourGainsAround(buffer, g_, radius_, interrupted_, std::clamp(y0, 0, buffer.height()),
                                         std::clamp(y1, 0, buffer.height()));
  }
  // The neighbourhoods are read only for pixels near the clip: a band with none takes its gains
  // alone (most bands of most pictures).
  bool readsContextOf(const std::function<const ImageDataRGBf*()>& band) const override {
    const ImageDataRGBf* rows = band();
    return !rows || auto_support::anyOver(*rows, auto_support::kClipFadeFrom);
  }

 private:
  std::array<float, 3> g_;
  double radius_;
  auto_support::NeighbourhoodGrid grid_;
  const std::atomic<bool>* interrupted_;
};

}  // namespace

AutoColorEffect::AutoColorEffect()
    : EffectBase(effect_id::kAutoColor, {Parameter("Amount", 0, 100, 100), Parameter("Remainder", 0, 1, 0, true)}) {}

std::unique_ptr<EffectKernel> AutoColorEffect::makeKernel(const ParameterList& p, const EffectRenderInfo& info,
                                                          const EffectParametersContextPtr& context) const {
  const double amount = auto_support::amountOf(p);
  if (amount <= 0 || !context) return nullptr;
  auto analysis = enhance_analysis::shared(context);
  // The ordinary layer removes the cast beyond its dead zone (a slight warmth stays as the mood of
  // the light). "Remainder" set: this layer completes an ordinary one above it, so that together
  // they remove the whole cast as far as the estimate is sure (the automatic colour temperature).
  const bool remainder = valueIn(p, "Remainder") >= 0.5f;
  const double share =
      remainder ? std::max(0.0, analysis->colourSureness - analysis->colourStrength) : analysis->colourStrength;
  const std::array<float, 3> applied = enhance_analysis::partialGains(analysis->fullGains, amount * share);
  if (std::fabs(applied[0] - 1) < 1e-4f && std::fabs(applied[2] - 1) < 1e-4f) return nullptr;
  if (analysis->overWhite || std::min({applied[0], applied[1], applied[2]}) >= 1)
    return std::make_unique<GainKernel>(applied);
  return std::make_unique<ClipHoldKernel>(applied, auto_support::renderedRadius(info, auto_support::kClippedRadius),
                                          info.interrupted);
}

}  // namespace rova

namespace rova::auto_support {

bool anyOver(const ImageDataRGBf& buffer, float value, int first, int last) {
  const int w = buffer.width(), h = buffer.height();
  if (last < 0) last = h;
  first = std::clamp(first, 0, h), last = std::clamp(last, first, h);
  // On every core: a whole buffer on one was a serial stretch of the render.
  std::atomic<bool> found{false};
  detail::parallelRows(last - first, int(std::min<int64_t>(64, rowsPerPiece(w))), [&](int r0, int r1) {
    const float* px = buffer.floats() + size_t(first + r0) * w * 3;
    if (!found.load(std::memory_order_relaxed) &&
        std::any_of(px, px + size_t(r1 - r0) * w * 3, [value](float v) { return v > value; }))
      found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

// The hold of a channel at the clip (applyColourGains) is read from its pixel's other channels, each
// as far as it is itself at the clip. Where one of them leaves the clip across a sharp edge (blue round
// a blown light under a cool cast, green still clipped beyond it), its reading turns from a bound into a
// value in one pixel, and the clipped channel, most of the lightness when it is green, fell with it
// there: a step where the input had next to none. A channel's being at the clip is a property of the
// area, not of one pixel: each channel counts as at the clip as far as it is there itself or in the
// neighbourhood round the pixel, so across such an edge the hold fades over the neighbourhood (the
// one the darkening reads round a clipped area) instead of stopping at the edge. A pixel whose
// channels are all clear of the clip is never held; one deep inside a blown area is held as before.
void applyColourGainsAround(ImageDataRGBf& buffer, const std::array<float, 3>& g, double radius,
                            const std::atomic<bool>* interrupted, int first, int last) {
  const int w = buffer.width(), h = buffer.height();
  if (last < 0) last = h;
  first = std::clamp(first, 0, h), last = std::clamp(last, first, h);
  if (w < 1 || last <= first) return;
  const int rows = last - first;
  const int piece = int(std::min<int64_t>(64, rowsPerPiece(w)));
  // Nothing near the clip in the rows to change (most regions of most pictures): the gains alone,
  // without the neighbourhood (a pixel clear of the clip is never held, whatever is round it).
  if (!anyOver(buffer, kClipFadeFrom, first, last)) {
    detail::parallelRows(rows, piece, [&](int r0, int r1) {
      float* px = buffer.floats() + size_t(first + r0) * w * 3;
      for (size_t i = 0; i < size_t(r1 - r0) * w; ++i, px += 3) px[0] *= g[0], px[1] *= g[1], px[2] *= g[2];
    });
    return;
  }
  const NeighbourhoodGrid grid(radius);
  NeighbourhoodMean<3> neighbourhood;
  // The clip round a pixel is read over a neighbourhood many pixels wide: a sample every quarter of a
  // grid cell's width says as much as every pixel.
  const int sample = std::max(1, grid.step / 4);
  auto fill = [&](int y, float* out, std::vector<float>&) {
    const float* px = buffer.floats() + size_t(y) * w * 3;
    for (int x = 0; x < w; x += sample, px += 3 * sample, out += 6 * sample) {
      const bool near = std::max({px[0], px[1], px[2]}) > kClipFadeFrom;
      for (int k = 0; k < 3; ++k) out[2 * k] = near ? atClip(px[k]) : 0.f, out[2 * k + 1] = 1;
    }
  };
  const bool spread = neighbourhood.build(w, h, grid.step, grid.lowRadius, 0.f, fill, interrupted, sample);
  detail::parallelRows(rows, std::min(32, piece), [&](int r0, int r1) {
    for (int y = first + r0; y < first + r1; ++y) {
      NeighbourhoodMean<3>::Rows rows[3];
      for (int k = 0; k < 3; ++k) rows[k] = neighbourhood.row(y, k);
      float* px = buffer.floats() + size_t(y) * w * 3;
      for (int x = 0; x < w; ++x, px += 3) {
        const float in[3] = {px[0], px[1], px[2]};
        if (std::max({in[0], in[1], in[2]}) <= kClipFadeFrom) {  // never held
          px[0] *= g[0], px[1] *= g[1], px[2] *= g[2];
          continue;
        }
        // A pixel on a clipped area's edge has about half its neighbourhood in the area: from there on in
        // the channel counts as at the clip in full, and outwards less, to nothing a neighbourhood away.
        float around[3] = {0, 0, 0};
        if (spread)
          for (int k = 0; k < 3; ++k) {
            const float t = std::clamp(2 * (rows[k].m0[x] + (rows[k].m1[x] - rows[k].m0[x]) * rows[k].t), 0.f, 1.f);
            around[k] = t * t * (3 - 2 * t);
          }
        applyColourGains(in, g, px, true, around);
      }
    }
  });
}

}  // namespace rova::auto_support
