#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "rova/effects/auto/AutoEffects.h"
#include "rova/effects/auto/AutoSupport.h"
#include "rova/effects/auto/EnhanceAnalysis.h"
#include "rova/effects/auto/NeighbourhoodMean.h"
#include "rova/kernels/AutoSimd.h"
#include "rova/kernels/Kernels.h"

namespace rova {
namespace {

using auto_support::simd::F4;

// The tone curve tabulated over the square root of the channel value (even steps in shadows and
// lights); the Amount blends in that scale.
class ToneTable {
 public:
  ToneTable(const enhance_analysis::ToneCurve& curve, double amount) {
    std::vector<float> lut(kLut);
    for (int i = 0; i < kLut; ++i) {
      const double u = kMaxRoot * i / (kLut - 1);
      const double v = u + amount * (std::sqrt(std::max(0.0, curve.apply(u * u))) - u);
      lut[i] = float(v * v);
    }
    for (int i = 0; i < kLut; ++i) pairs_[i][0] = lut[i], pairs_[i][1] = lut[std::min(i + 1, kLut - 1)];
    topScale_ = lut.back() / (kMaxRoot * kMaxRoot);
  }
  // One curve for every channel, so a lifted veil gives back its colour too.
  F4 map(F4 c) const __attribute__((always_inline)) {
    using namespace auto_support::simd;
    const F4 v = vmax(c, splat(0.f));
    const F4 u = vsqrt(v);
    const F4 inTable = lookupPairs(pairs_, kLut, vmin(u * ((kLut - 1) / kMaxRoot), splat(float(kLut - 1))));
    return u >= kMaxRoot ? v * topScale_ : inTable;
  }

 private:
  static constexpr int kLut = 4096;
  static constexpr float kMaxRoot = 2;  // the table covers values up to 4
  float pairs_[kLut][2];                // each entry with the next, for lookupPairs
  float topScale_ = 1;                  // past the table the curve goes on in proportion
};

class ToneKernel : public EffectKernel {
 public:
  ToneKernel(const enhance_analysis::ToneCurve& curve, double amount) : table_(curve, amount) {}
  void applyRow(float* px, int n, int, int) const override {
    using namespace auto_support::simd;
    forPixels4(
        px, n, [&](F4 & r, F4 & g, F4 & b) __attribute__((always_inline)) {
          r = table_.map(r), g = table_.map(g), b = table_.map(b);
        });
  }

 private:
  ToneTable table_;
};

// Darkening a clipped picture. Where a channel reached white, the shoulder would lift it towards
// white while the channels under it keep the body's gain, which turns a clipped highlight's faint
// tint into a strong one (an overexposed white cup going yellow-green, a pale sky that clipped its
// blue going violet, yellow petals going orange). There the pixel is scaled as a whole, keeping its
// hue and saturation, by what the curve does to its middle channel: the brightest one that may still
// hold its value. Two channels at white make a highlight, which the shoulder keeps near white; one
// alone is a colour, which takes the body's gain. The per-channel curve gives way to it as the top
// channel nears white, so nothing jumps where a channel starts to clip.
//
// That gain rises steeply over the last tenth under white (the shoulder lands white on 0.92 from a
// body gain of about a half), and an area clipped in two channels is flat: taken pixel by pixel, the
// gain jumped at the area's border from what its neighbours got to the shoulder's top, and a
// saturated object lit from one side became a flat disc of colour with a hard edge where the input
// was smooth. So as the middle channel nears the clip (from half of white; in full where it is
// clipped and says nothing more) the pixel takes the mean gain of the bright pixels round it instead:
// at the border that is about what its neighbours get, deep inside a large clipped area the
// shoulder's top, and the correction fades across the border instead of stopping at it. Only bright
// pixels count (a white sky next to dark leaves keeps its gain up to the leaves), and a value over
// white (a RAW's headroom) keeps its own.
//
// Inside near-white texture (a pale surface pushed past white leaves small clipped islands in its grain)
// two things would draw an edge. Clipped pixels counted in full fill the mean with the shoulder's top,
// so an island stands at the top while the unclipped grain round it, a few hundredths under the clip,
// takes the curve's much lower gain just under white; and a cap at what the curve gives each pixel's own
// top channel puts that steep last stretch of the shoulder back. So a clipped pixel counts a tenth in
// the mean (the area takes what the gradation round it gets, and deep inside a large one the shoulder's
// top still), and the cap is what the curve gives white.
class DarkenKernel : public EffectKernel {
 public:
  DarkenKernel(const enhance_analysis::ToneCurve& curve, double amount, double radius,
               const std::atomic<bool>* interrupted)
      : table_(curve, amount), grid_(radius), interrupted_(interrupted) {}
  EffectKernelKind kind() const override { return EffectKernelKind::Region; }
  int margin() const override { return grid_.margin; }
  int rowStep() const override { return grid_.step; }
  // A pixel reads the gain round it only as its top channel nears white (from kWholeFrom on): a band
  // with none that bright takes the curve alone.
  bool readsContextOf(const std::function<const ImageDataRGBf*()>& band) const override {
    const ImageDataRGBf* rows = band();
    return !rows || auto_support::anyOver(*rows, kWholeFrom);
  }

  void applyRegion(ImageDataRGBf& buffer) const override {
    using namespace auto_support::simd;
    const int w = buffer.width(), h = buffer.height();
    if (w < 1 || h < 1) return;
    // No pixel near white (a band of a render in bands that says so, readsContextOf): the curve alone,
    // as the pixels below get it, without building the neighbourhood nobody reads.
    if (!auto_support::anyOver(buffer, kWholeFrom)) {
      detail::parallelRows(h, 32, [&](int y0, int y1) {
        forPixels4(
            buffer.floats() + size_t(y0) * w * 3, (y1 - y0) * w,
            [&](F4 & r, F4 & g, F4 & b) __attribute__((always_inline)) {
              r = table_.map(r), g = table_.map(g), b = table_.map(b);
            });
      });
      return;
    }
    // Each pixel's gain as a whole and its weight in the mean round it.
    auto_support::NeighbourhoodMean<1> neighbourhood;
    auto fill = [&](int y, float* out, std::vector<float>& row) {
      row.resize(size_t(w) * 3);
      std::copy_n(buffer.floats() + size_t(y) * w * 3, size_t(w) * 3, row.begin());
      forPixels4(
          row.data(), w, [&](F4 & red, F4 & green, F4 & blue) __attribute__((always_inline)) {
            const F4 weight = wholeWeight(red, green, blue) * aroundWeight(red, green, blue);
            red = weight * wholeGain(red, green, blue), green = weight;
          });
      for (int x = 0; x < w; ++x) out[2 * x] = row[3 * size_t(x)], out[2 * x + 1] = row[3 * size_t(x) + 1];
    };
    // None weighs anything: the shoulder's top, unused.
    if (!neighbourhood.build(w, h, grid_.step, grid_.lowRadius, 1.f, fill, interrupted_)) return;
    detail::parallelRows(h, 32, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const auto rows = neighbourhood.row(y, 0);
        const float *m0 = rows.m0, *m1 = rows.m1, ty = rows.t;
        forPixels4(
            buffer.floats() + size_t(y) * w * 3, w, [&](F4 & r, F4 & g, F4 & b) __attribute__((always_inline)) {
              F4 M0, M1;
              __builtin_memcpy(&M0, m0, sizeof M0), __builtin_memcpy(&M1, m1, sizeof M1);
              m0 += 4, m1 += 4;
              const F4 weight = wholeWeight(r, g, b);
              const F4 R = table_.map(r), G = table_.map(g), B = table_.map(b);
              if (!any(weight > 0.f)) {
                r = R, g = G, b = B;
                return;
              }
              const F4 own = wholeGain(r, g, b);
              // Where the middle channel is clipped, the neighbourhood's gain, never past what the
              // curve gives white (or the top channel itself, over white).
              const F4 middle = vmax(vmin(r, g), vmin(vmax(r, g), b)), top = vmax(vmax(r, g), b);
              const F4 t = clamp((middle - kMiddleClipFrom) * (1 / (kMiddleClipTo - kMiddleClipFrom)), 0.f, 1.f);
              const F4 clipped =
                  t * t * (3.f - 2.f * t) * clamp((kMiddleHeld - middle) * (1 / (kMiddleHeld - 1)), 0.f, 1.f);
              const F4 around = vmin(M0 + (M1 - M0) * ty, topGain(vmax(top, splat(1.f))));
              const F4 gain = own + clipped * (around - own);
              r = R + weight * (r * gain - R), g = G + weight * (g * gain - G), b = B + weight * (b * gain - B);
            });
      }
    });
  }

 private:
  // How far the pixel is scaled as a whole rather than channel by channel: as its top channel nears
  // white.
  static F4 wholeWeight(F4 r, F4 g, F4 b) __attribute__((always_inline)) {
    using namespace auto_support::simd;
    const F4 t = clamp((vmax(vmax(r, g), b) - kWholeFrom) * (1 / (kWholeTo - kWholeFrom)), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
  }
  // Never past what the curve gives the top channel itself: a value over white (a RAW's headroom)
  // still lands under white.
  F4 topGain(F4 top) const __attribute__((always_inline)) {
    using namespace auto_support::simd;
    return table_.map(top) / vmax(top, splat(1e-6f));
  }
  // How much a bright pixel counts in its neighbourhood's mean gain: a pixel whose middle channel is
  // clipped counts kClippedCounts as much as one still under the clip, so the mean round a clipped
  // area's border is what the gradation under the clip gets, not the shoulder's top.
  static F4 aroundWeight(F4 r, F4 g, F4 b) __attribute__((always_inline)) {
    using namespace auto_support::simd;
    const F4 middle = vmax(vmin(r, g), vmin(vmax(r, g), b));
    const F4 under = clamp((kMiddleClipTo - middle) * (1 / kClippedBand), 0.f, 1.f);
    return kClippedCounts + (1 - kClippedCounts) * under;
  }
  // What the curve does to the middle channel, as a gain for the whole pixel.
  F4 wholeGain(F4 r, F4 g, F4 b) const __attribute__((always_inline)) {
    using namespace auto_support::simd;
    const F4 top = vmax(vmax(r, g), b);
    const F4 middle = vmax(vmin(r, g), vmin(vmax(r, g), b));
    // Kept off black, where the toe would make the ratio meaningless.
    const F4 ref = vmax(middle, top * 0.05f);
    return vmin(table_.map(ref) / vmax(ref, splat(1e-6f)), topGain(top));
  }
  ToneTable table_;
  auto_support::NeighbourhoodGrid grid_;
  const std::atomic<bool>* interrupted_;
  // Between these top-channel values the per-channel curve gives way to the whole-pixel scaling.
  static constexpr float kWholeFrom = 0.7f, kWholeTo = 0.95f;
  // Between these middle-channel values the pixel's own gain gives way to its neighbourhood's.
  static constexpr float kMiddleClipFrom = 0.5f, kMiddleClipTo = 0.99f, kMiddleHeld = 1.05f;
  // A clipped pixel's weight in the neighbourhood's mean, and the band under kMiddleClipTo over which
  // it goes to a full one.
  static constexpr float kClippedCounts = 0.1f, kClippedBand = 0.02f;
};

}  // namespace

AutoToneEffect::AutoToneEffect(bool raw)
    : EffectBase(raw ? effect_id::kRawAutoTone : effect_id::kAutoTone, {Parameter("Amount", 0, 100, 100)}), raw_(raw) {}

std::unique_ptr<EffectKernel> AutoToneEffect::makeKernel(const ParameterList& p, const EffectRenderInfo& info,
                                                         const EffectParametersContextPtr& context) const {
  const double amount = auto_support::amountOf(p);
  if (amount <= 0 || !context) return nullptr;
  // The RAW decode already develops to the file's exposure, so the RAW variant measures the picture
  // as it is, like the ordinary one.
  auto analysis = enhance_analysis::shared(context);
  // Nothing to correct and no sharpening before it whose overshoot the ceiling would have to catch:
  // the picture is left exactly as it is.
  if (analysis->tone.isIdentity() && analysis->sharpenNeed <= 0) return nullptr;
  if (analysis->tone.exposureGain < 1)
    return std::make_unique<DarkenKernel>(
        analysis->tone, amount, auto_support::renderedRadius(info, auto_support::kClippedRadius), info.interrupted);
  return std::make_unique<ToneKernel>(analysis->tone, amount);
}

}  // namespace rova
