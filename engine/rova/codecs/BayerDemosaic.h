#pragma once
// Demosaicing of a plain Bayer colour filter (a 2 x 2 pattern of red, two greens and blue), one tile
// at a time, so a picture is developed on every core with no pixel developed twice. The method is
// ratio-corrected demosaicing (L. Sanz Rodríguez, 2017): the direction of each pixel's interpolation
// from high-pass statistics that ignore the filter's own alternation of colours, green estimated
// from its neighbours corrected by the ratio of a low-pass image around them (so a hard edge does
// not overshoot), then red and blue as colour differences to green, along the better diagonal at
// red and blue pixels and from the four sides by their gradients at green ones.
#include <cstddef>
#include <vector>

// The steps run in AVX2 where the processor has it (twice the lanes of the baseline's SSE2). On the
// declarations as well as the definitions: clang makes a function multiversioned only when its first
// declaration says so. A coverage- or thread-sanitizer build (the fuzzers, the concurrency run) keeps
// one version: the loader runs a clone's resolver while it relocates, before the coverage hooks are
// bound or the thread sanitizer's runtime is set up, and the instrumented resolver calls into them,
// so a program holding one would crash as it loads.
#if defined(__SANITIZE_THREAD__)
#define AVX2_WHERE_AVAILABLE
#elif defined(__has_feature)
#if __has_feature(coverage_sanitizer) || __has_feature(thread_sanitizer)
#define AVX2_WHERE_AVAILABLE
#endif
#endif
#ifndef AVX2_WHERE_AVAILABLE
#define AVX2_WHERE_AVAILABLE [[gnu::target_clones("avx2", "default")]]
#endif

namespace rova::codecs::detail {

class BayerDemosaic {
 public:
  // Mosaic samples a tile reads on each side of the pixels it gives: each step reads a few pixels
  // around what the step before it gave. Even, so a tile starts on the pattern's phase.
  static constexpr int kBorder = 10;

  // `colours`: the filter's colour (0 red, 1 green, 2 blue) at the pattern's four places, indexed
  // (y & 1) * 2 + (x & 1) in the tile's coordinates; two greens on a diagonal, one red, one blue.
  // `ceiling`: the highest value a sample may hold (1: the sensor's white; more where clipped samples
  // were rebuilt over it), and the highest the demosaicing gives.
  explicit BayerDemosaic(const int colours[4], float ceiling = 1);

  // The tile's mosaic, `width` x `height` samples (each more than 2 x kBorder) row after row, values
  // in [0, ceiling]: the caller fills it, then calls run().
  float* mosaic(int width, int height);
  // Demosaics the mosaic. Pixels of rows and columns [kBorder, size - kBorder) are then complete.
  void run();
  // Row y of channel c (0 red, 1 green, 2 blue), `width` floats in [0, ceiling], complete in the inner part.
  const float* row(int channel, int y) const { return planes_[kRed + channel].data() + size_t(y) * width_; }

  static bool isPlainBayer(const int colours[4]);

 private:
  enum Plane { kMosaic, kDirectionVH, kDirectionPQ, kLowPass, kFirst, kSecond, kRed, kGreen, kBlue, kPlanes };

  float* plane(Plane p) { return planes_[p].data(); }
  const float* plane(Plane p) const { return planes_[p].data(); }

  // The ratio of detail along step `first` to all detail along `first` and `second`, into plane `out`.
  AVX2_WHERE_AVAILABLE void directions(ptrdiff_t first, ptrdiff_t second, Plane out);
  AVX2_WHERE_AVAILABLE void lowPass();
  AVX2_WHERE_AVAILABLE void greenAtRedAndBlue();
  AVX2_WHERE_AVAILABLE void redAndBlueAtBlueAndRed();
  void redAndBlueAtGreen();
  AVX2_WHERE_AVAILABLE void channelAtGreen(const float* q, const float* g, float* values) const;

  int colours_[4];
  float ceiling_ = 1;
  int width_ = 0, height_ = 0;
  std::vector<float> planes_[kPlanes];
};

}  // namespace rova::codecs::detail
