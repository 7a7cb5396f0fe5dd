#pragma once
// Internal: noise reduction's filtering of a whole picture, in bands of rows on all cores.
#include <atomic>
#include <functional>
#include <memory>

#include "rova/ImageData.h"
#include "rova/effects/Effect.h"

namespace rova::auto_support {

// Radii of the two guided filters (the luminance as its own guide, then the colour differences guided
// by the smoothed luminance) and the rows a filtered pixel depends on above and below it: each filter
// is two box filters deep.
inline constexpr int kDenoiseLumaRadius = 2, kDenoiseChromaRadius = 4;
inline constexpr int kDenoiseReach = 2 * (kDenoiseLumaRadius + kDenoiseChromaRadius);

// The widest vectors the filter's box sums run on here: 16 floats (AVX-512), 8 (AVX2) or 4. Every
// width gives the same floats; limitVectorLanes(n) keeps them to n or fewer (0: the widest), so a
// test can show that.
int vectorLanes();
void limitVectorLanes(int lanes);

// Smooths the noise of `buffer` (linear light) in place: in square-root values (noise of roughly even
// size from shadows to highlights), the luminance is smoothed where it is flat (a guided filter with
// eps (2 sigma)^2), the colour differences wider along the edges of the smoothed luminance (eps
// (1.2 sigma)^2); `amount` (0..1) mixes the filtered values in, the luminance's at 0.8 of it (some
// grain stays: a picture with none looks painted).
//
// The filters run row by row through rings of a few rows (their box sums worked out once for every
// product they need), so a worker's whole state is a few megabytes it reuses band after band; no
// full-size intermediate is made. Returns early, leaving a partly filtered buffer, when
// *interrupted becomes true.
void guidedDenoise(ImageDataRGBf& buffer, float sigma, float amount, const std::atomic<bool>* interrupted);

// The same filter where only rows [y0, y1) of `buffer` are wanted (a band with its context rows
// around it): those rows get the very values guidedDenoise gives them, the others are left as they
// were. The rows are cut into pieces of columns filtered side by side on all cores, so a band a few
// hundred rows tall keeps every core busy.
void guidedDenoiseRows(ImageDataRGBf& buffer, int y0, int y1, float sigma, float amount,
                       const std::atomic<bool>* interrupted);

// The same filter over a picture `width` x `height` whose rows come top to bottom a band at a time (a
// render in bands): each piece of columns keeps its rings from one band to the next, so every row is
// filtered once, where a band with its context rows around it filters them again. The rows given are
// guidedDenoise's values.
class DenoiseStream : public RowStream {
 public:
  DenoiseStream(int width, int height, float sigma, float amount, const std::atomic<bool>* interrupted);
  ~DenoiseStream() override;
  DenoiseStream(const DenoiseStream&) = delete;
  DenoiseStream& operator=(const DenoiseStream&) = delete;

  // Rows read below the last row finished.
  static constexpr int kLag = kDenoiseReach;
  int lag() const override { return kLag; }
  // Reads rows [read(), upTo) through in(row) (interleaved RGB from column 0) and writes the rows
  // that are then finished through out(row): [read() - kLag, upTo - kLag) within the picture, or on
  // to its last row when upTo is its height. false when interrupted (the rows written are not all
  // filtered then).
  bool advance(int upTo, const std::function<const float*(int)>& in,
               const std::function<float*(int)>& out) override;
  int read() const { return read_; }

 private:
  struct Pieces;
  int w_, h_;
  float lumaEps_, chromaEps_, amount_;
  const std::atomic<bool>* interrupted_;
  int read_ = 0;
  std::unique_ptr<Pieces> pieces_;
};

}  // namespace rova::auto_support
