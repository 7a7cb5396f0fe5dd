#pragma once
// A camera RAW made from a known picture, for the tests and benchmarks of the RAW development: the
// picture (linear light, Rec. 709 primaries) is seen by a sensor whose three channels answer to its
// R, G and B with known sensitivities, laid out as an RGGB colour filter mosaic of `bits`-bit
// samples over a black level, and stored as a DNG whose ColorMatrix1 and AsShotNeutral (which may be
// left out) describe exactly that sensor. A faithful development of the file gives the picture back.
#include <array>
#include <cstdint>
#include <string>

namespace solvane::dng {

struct SensorSpec {
  // How strongly each channel answers to the picture's linear R, G and B (the most sensitive
  // channel sets the scale).
  std::array<double, 3> sensitivity{0.55, 1.0, 0.7};
  // Channel c first sees sum over k of mixing[3c + k] times the picture's channel k (identity: the
  // sensor's filters have sRGB's primaries; other rows mix them, as real filters do).
  std::array<double, 9> mixing{1, 0, 0, 0, 1, 0, 0, 0, 1};
  int bits = 14;              // the sensor's white is 2^bits - 1
  int blackLevel = 512;       // added to every sample
  double pictureWhite = 0.8;  // where the picture's white lands in the channel that sees most of it, 0..1 of range
  double exposureEV = 0;      // the picture brighter (+) or darker (-) before it meets the sensor; past white clips
  // Where the sensor stops, as a share of the white level the file states: a real sensor may clip a
  // little under the white its file (or a developer's table) gives.
  double saturation = 1;
  // Sensor noise: shot noise of `photons` electrons at the sensor's white (0: none) and a read noise
  // in samples; deterministic (a fixed seed).
  double photonsAtWhite = 0;
  double readNoise = 0;
  int iso = 0;  // written as the EXIF ISO speed when positive
  // The DNG BaselineExposure tag in EV when set (NaN: not written).
  double baselineExposure = __builtin_nan("");
  int orientation = 1;  // the TIFF Orientation tag (1..8): how the stored picture is to be turned
  // AsShotNeutral written (the white balance as shot); false: none, as a camera set to balance
  // automatically may leave it.
  bool asShotNeutral = true;
  // The AsShotWhiteXY tag (the white as shot as CIE 1931 x, y) when set (NaN: not written): the other
  // form a DNG may state its white in, usually without AsShotNeutral.
  std::array<double, 2> asShotWhiteXY{__builtin_nan(""), __builtin_nan("")};
  // How the samples are laid out: the RGGB mosaic, or one grey sample a pixel (a monochrome sensor:
  // its answer is the picture's Rec. 709 luminance) stored as LinearRaw or as a colour filter array
  // file that names no filters.
  enum class Layout { Bayer, LinearRawGrey, UnfilteredGrey };
  Layout layout = Layout::Bayer;
};

// Writes `rgb` (w x h pixels, three floats each, rows top to bottom) as a DNG at `path` (a grey
// layout in `spec`: the same picture seen by a sensor without colour filters).
// False with a reason in *error when the file cannot be written.
bool writeBayerDng(const std::string& path, int w, int h, const float* rgb, const SensorSpec& spec,
                   std::string* error = nullptr);

}  // namespace solvane::dng
