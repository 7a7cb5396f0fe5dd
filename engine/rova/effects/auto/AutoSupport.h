#pragma once
// Internal: small pieces shared by the automatic effects.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "rova/ImageData.h"
#include "rova/PagesAhead.h"
#include "rova/Parallel.h"
#include "rova/effects/Effect.h"
#include "rova/effects/Parameter.h"
#include "rova/kernels/AutoSimd.h"

namespace rova::auto_support {

// The "Amount" of an automatic effect as a fraction, 0..1.
inline double amountOf(const ParameterList& p) { return std::clamp(double(valueIn(p, "Amount")), 0.0, 100.0) / 100; }

// A radius (output pixels, at least 2) that is `share` of the picture's long side as rendered: canvas
// pixels times output pixels per canvas pixel. (info.scale counts from the file's full resolution, so
// for a reduced read of the file it would shrink the radius twice and the preview would lose the look
// of the export.)
inline double renderedRadius(const EffectRenderInfo& info, double share) {
  const AffineTransform& m = info.outputToCanvas;
  const double canvasPerOutput = std::sqrt(std::fabs(double(m.a) * m.d - double(m.b) * m.c));
  const double longSide = std::max(info.canvasSize.width, info.canvasSize.height);
  return std::max(2.0, share * (longSide > 0 && canvasPerOutput > 0 ? longSide / canvasPerOutput : 1000 * info.scale));
}

// Whether the pixel (x, y) of an analysis image is part of the picture: hidden (fully transparent)
// pixels say nothing about it and are left out of every statistic.
template <class Image>
bool isAnalysed(const Image& img, int x, int y) {
  return !img.alpha() || isVisibleAlpha(img.alpha()->row(y)[x]);
}

// The whole-picture statistics run on the worker threads in fixed pieces whose results are then
// combined in order: a sum or a list comes out the same on every run, whatever the threads did.

// body(i0, i1, part) for the pieces of [0, n) (kPiece items each); the parts in order.
inline constexpr size_t kPiece = 8192;
template <class Part, class Body>
std::vector<Part> inPieces(size_t n, Body&& body) {
  std::vector<Part> parts((n + kPiece - 1) / kPiece);
  parallelFor(int64_t(parts.size()), 1, [&](int64_t p0, int64_t p1) {
    for (int64_t p = p0; p < p1; ++p) body(size_t(p) * kPiece, std::min(n, size_t(p + 1) * kPiece), parts[size_t(p)]);
  });
  return parts;
}

// Room for n values in memory whose pages are asked for on the worker threads first; a vector of n
// values (value-initialised) and a copy of a vector made in such memory. The analysis makes several
// vectors of a few megabytes once a picture, and its one thread faulting their pages in was a third of
// its time.
template <class T>
void reserveFresh(std::vector<T>& v, size_t n) {
  v.reserve(n);
  populateInParallel(v.data(), n * sizeof(T));
}
template <class T>
std::vector<T> freshVector(size_t n) {
  std::vector<T> v;
  reserveFresh(v, n);
  v.resize(n);
  return v;
}
template <class T>
std::vector<T> freshCopy(const std::vector<T>& from) {
  std::vector<T> v;
  reserveFresh(v, from.size());
  v.assign(from.begin(), from.end());
  return v;
}

// body(y0, y1, part) for bands of an analysis image's rows (y0 even, so the analysed rows y0, y0 + 2,
// ... below y1 are the band's); the parts in order.
template <class Part, class Image, class Body>
std::vector<Part> inRowBands(const Image& img, Body&& body) {
  constexpr int kRows = 32;  // image rows a band, 16 of them analysed
  const int h = img.height();
  std::vector<Part> parts(size_t((h + kRows - 1) / kRows));
  parallelFor(int64_t(parts.size()), 1, [&](int64_t b0, int64_t b1) {
    for (int64_t b = b0; b < b1; ++b) body(int(b) * kRows, std::min(h, int(b + 1) * kRows), parts[size_t(b)]);
  });
  return parts;
}

// f(rgb, part) for every other pixel of every other row of an analysis image (hidden pixels left
// out: a quarter of its pixels is plenty for whole-picture statistics and keeps the first render
// quick), in row bands; the bands' parts in order.
template <class Part, class Image, class F>
std::vector<Part> forAnalysisPixels(const Image& img, F&& f) {
  return inRowBands<Part>(img, [&](int y0, int y1, Part& part) {
    // A part that gathers values (a vector) has room for all of its band's at once: grown as it
    // fills, it was copied a dozen times into fresh memory.
    if constexpr (requires { part.reserve(size_t(1)); })
      part.reserve(size_t((y1 - y0 + 1) / 2) * size_t((img.width() + 1) / 2));
    for (int y = y0; y < y1; y += 2) {
      const float* px = img.floats() + size_t(y) * img.width() * 3;
      const float* alpha = img.alpha() ? img.alpha()->row(y) : nullptr;
      for (int x = 0; x < img.width(); x += 2)
        if (!alpha || isVisibleAlpha(alpha[x])) f(px + 3 * x, part);
    }
  });
}

// keep(rgb) -> bool; the kept analysis pixels' values `value(rgb)`, in the order forAnalysisPixels
// visits them.
template <class T, class Image, class Keep, class Value>
std::vector<T> gatherAnalysisPixels(const Image& img, Keep&& keep, Value&& value) {
  auto parts = forAnalysisPixels<std::vector<T>>(img, [&](const float* c, std::vector<T>& out) {
    if (keep(c)) out.push_back(value(c));
  });
  size_t n = 0;
  for (const auto& p : parts) n += p.size();
  std::vector<T> all;
  reserveFresh(all, n);
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A histogram of values over a fixed range; values outside count in the end bins.
class Histogram {
 public:
  Histogram(double lo, double hi, int bins) : lo_(lo), hi_(hi), bins_(size_t(bins), 0.0) {}
  void add(double v, double weight = 1) {
    const double t = (v - lo_) / (hi_ - lo_) * double(bins_.size());
    bins_[size_t(std::clamp(t, 0.0, double(bins_.size() - 1)))] += weight;
    total_ += weight;
  }
  double total() const { return total_; }
  // The value under which a fraction q of the weight lies (interpolated within its bin).
  double percentile(double q) const {
    const double want = q * total_;
    double sum = 0;
    const double width = (hi_ - lo_) / double(bins_.size());
    for (size_t i = 0; i < bins_.size(); ++i) {
      if (sum + bins_[i] >= want && bins_[i] > 0) return lo_ + width * (double(i) + (want - sum) / bins_[i]);
      sum += bins_[i];
    }
    return hi_;
  }
  // The fraction of the weight below a value.
  double fractionBelow(double v) const {
    double sum = 0;
    const double t = (v - lo_) / (hi_ - lo_) * double(bins_.size());
    for (size_t i = 0; i < bins_.size() && double(i) < t; ++i) sum += bins_[i];
    return total_ > 0 ? sum / total_ : 0;
  }

 private:
  double lo_, hi_;
  std::vector<double> bins_;
  double total_ = 0;
};

// Brightening never takes a channel past this (just under what an 8-bit file holds as white).
inline constexpr float kTopChannel = 0.99f;

// Brings a pixel of luminance y to luminance t keeping its colour ratios. A channel that would end
// past kTopChannel is desaturated towards the luminance instead of clipping; pure black rises with
// a small flare so a lifted black stays neutral.
inline void scaleToLuminance(float* c, float y, float t) {
  constexpr float kFlare = 0.0005f;
  const float r = t / (y + kFlare);
  for (int k = 0; k < 3; ++k) c[k] = (std::max(c[k], 0.f) + kFlare) * r;
  const float mx = std::max({c[0], c[1], c[2]});
  if (mx > kTopChannel && t < kTopChannel) {
    const float s = (kTopChannel - t) / (mx - t);
    for (int k = 0; k < 3; ++k) c[k] = t + (c[k] - t) * s;
  }
}

// The same for four pixels at a time (channels r, g, b).
template <class V>
inline void scaleToLuminance(V& r, V& g, V& b, V y, V t) {
  constexpr float kFlare = 0.0005f;
  const V ratio = t / (y + kFlare);
  const V zero = t - t;
  r = ((r > zero ? r : zero) + kFlare) * ratio, g = ((g > zero ? g : zero) + kFlare) * ratio,
  b = ((b > zero ? b : zero) + kFlare) * ratio;
  V mx = r > g ? r : g;
  mx = mx > b ? mx : b;
  const auto over = mx > kTopChannel && t < kTopChannel;
  if (!simd::any(over)) return;
  const V s = over ? (kTopChannel - t) / (mx - t) : zero;
  r = over ? t + (r - t) * s : r, g = over ? t + (g - t) * s : g, b = over ? t + (b - t) * s : b;
}

inline double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The colour layer's gains on one pixel. A channel at the clip says only that it was at least that
// bright: a gain that lowers it (the blue a cool light pushed into the clip, the red a warm one did)
// would tint a blown highlight the opposite way (a white under a removed blue cast turning yellow). So
// from kClipFadeFrom on, as the channel nears the clip, it is taken no lower than its pixel's brightest
// other channel after the gains (never past its own value as received): a blown
// white comes back white, a saturated colour whose clipped channel the gains still leave on top is
// unchanged, and the change fades in over the last tenth under the clip instead of starting at it.
// Only in a picture that clips at white (`clipsAtWhite`): one that holds values past white (a RAW
// development's headroom) did not clip there, and its near-white channels are measured, not bounds.
inline constexpr float kClipFadeFrom = 0.9f, kClipFadeTo = 0.98f;
// How far a channel is taken as at the clip: nothing under kClipFadeFrom, all of it from kClipFadeTo.
inline float atClip(float v) {
  const float t = std::clamp((v - kClipFadeFrom) / (kClipFadeTo - kClipFadeFrom), 0.f, 1.f);
  return t * t * (3 - 2 * t);
}
// `around`, where given, says how far each channel is at the clip round the pixel (auto colour's
// ClipHoldKernel): a channel counts as at the clip as far as it is itself or as it is round it.
inline void applyColourGains(const float* in, const std::array<float, 3>& g, float* out, bool clipsAtWhite,
                             const float* around = nullptr) {
  const float o[3] = {in[0] * g[0], in[1] * g[1], in[2] * g[2]};
  const bool nearClip = clipsAtWhite & ((in[0] > kClipFadeFrom) | (in[1] > kClipFadeFrom) | (in[2] > kClipFadeFrom));
  out[0] = o[0], out[1] = o[1], out[2] = o[2];
  if (!nearClip) return;  // most pixels
  // The other channels as the clipped one is held to: one near the clip is itself taken at the clip as
  // far as it is near it. Along the border of an area clipped in two channels one of them falls away
  // from the clip while the other stays at it; held to the falling one's own value, the one at the clip
  // fell with it, and green, most of the lightness, drew a step round a blown light under a cool-green cast.
  // Where the falling one leaves the clip across a sharp edge, `around` spreads its being at the clip
  // over the neighbourhood (applyColourGainsAround).
  float held[3];
  for (int k = 0; k < 3; ++k) {
    const float at = around ? std::max(atClip(in[k]), around[k]) : atClip(in[k]);
    held[k] = (in[k] + (1 - in[k]) * std::clamp(at, 0.f, 1.f)) * g[k];
  }
  for (int k = 0; k < 3; ++k) {
    if (g[k] >= 1 || !(in[k] > kClipFadeFrom)) continue;
    const float target = std::min(in[k], std::max(held[(k + 1) % 3], held[(k + 2) % 3]));
    if (target <= o[k]) continue;
    out[k] = o[k] + atClip(in[k]) * (target - o[k]);
  }
}

// The colour layer's gains over a buffer of a picture that clips at white, each channel counted as at
// the clip as far as it is in the neighbourhood of `radius` pixels round each pixel (defined with the
// colour layer). Only rows [first, last) change (last -1: to the buffer's end), read with the
// neighbourhoods of the whole buffer: a band with its context around it.
void applyColourGainsAround(ImageDataRGBf& buffer, const std::array<float, 3>& g, double radius,
                            const std::atomic<bool>* interrupted = nullptr, int first = 0, int last = -1);
// Whether any sample of rows [first, last) of the buffer (all of them: last -1) is over `value`;
// looked for on every core.
bool anyOver(const ImageDataRGBf& buffer, float value, int first = 0, int last = -1);

}  // namespace rova::auto_support
