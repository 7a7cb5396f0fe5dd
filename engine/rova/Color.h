#pragma once
// Colour spaces and transforms of the engine (lcms2 underneath).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rova/ImageData.h"

namespace rova {

// A colour space the engine can describe: its profile type and an ICC profile of it.
class ColorSpace {
 public:
  ColorSpace(ImageDataColorProfileType type, std::vector<uint8_t> icc, std::string name, bool linear);
  ImageDataColorProfileType type() const { return type_; }
  const std::vector<uint8_t>& iccData() const { return icc_; }
  const std::string& name() const { return name_; }
  bool isLinear() const { return linear_; }

 private:
  ImageDataColorProfileType type_;
  std::vector<uint8_t> icc_;
  std::string name_;
  bool linear_;
};
using ColorSpacePtr = std::shared_ptr<const ColorSpace>;

// The colour space of a profile type (made once, shared); nullptr for kColorProfileUnknown and for
// values outside the enumeration.
ColorSpacePtr createColorSpace(ImageDataColorProfileType type);
ColorSpacePtr createColorSpace(int type);
// A colour space over an embedded ICC profile (RGB or grey); nullptr when lcms2 refuses it.
ColorSpacePtr createColorSpaceFromICC(const uint8_t* icc, size_t size);

// Data type codes of colorTransformIpp.
inline constexpr int kColorDataTypeRGBFloat = 2;

// Converts width x height pixels of interleaved float RGB from one profile type to another (src and
// dst may be the same buffer). Values outside 0..1 pass through unclamped where the math allows.
// False for an unknown type, a data type other than kColorDataTypeRGBFloat or an empty size.
bool colorTransformIpp(const float* src, float* dst, ImageDataColorProfileType srcType,
                       ImageDataColorProfileType dstType, int dataType, Size size);
// How samples stored in an embedded RGB profile reach linear Rec. 709 (the native and working
// types), decided once per profile and kept for the process: a profile that is sRGB by its colorants
// and curves (whatever its name) needs nothing beyond the sRGB curve; a matrix with a curve per
// channel becomes per-channel tables and one 3 x 3 matrix; only profiles with lookup tables go
// through lcms2's float pipeline.
class EmbeddedProfile {
 public:
  enum class Path { Srgb, Shaper, Float };
  virtual ~EmbeddedProfile() = default;
  virtual Path path() const = 0;
  // Shaper: each channel's linear value of every 8-bit and 16-bit code (r, g, b tables), and the
  // row-major matrix from those values to linear Rec. 709. Empty for the other paths.
  virtual const float* curve8(int channel) const = 0;
  virtual const float* curve16(int channel) const = 0;
  virtual const float* matrix() const = 0;
  // Encoded float RGB (0..1 as stored) to linear Rec. 709, in parallel pieces; in place allowed.
  virtual void toLinear(const float* src, float* dst, size_t pixels) const = 0;
};
// The kept description of an RGB profile; nullptr for a profile lcms2 refuses or one of another
// colour space.
std::shared_ptr<const EmbeddedProfile> embeddedProfile(const std::vector<uint8_t>& icc);

// Converts float RGB pixels from an arbitrary ICC profile into a profile type (in place allowed).
bool colorTransformFromICC(const float* src, float* dst, size_t pixelCount, const std::vector<uint8_t>& icc,
                           ImageDataColorProfileType dstType);
// Converts float RGB pixels between two colour spaces over their ICC profiles (relative colorimetric,
// in place allowed, run in parallel chunks). False when either profile is not an RGB profile that
// lcms2 takes; `dst` is then untouched.
bool colorTransformBetween(const float* src, float* dst, size_t pixelCount, const ColorSpace& from,
                           const ColorSpace& to);
// Whether two colour spaces are the same profile (the same engine type, or the same ICC bytes).
bool isSameColorSpace(const ColorSpace& a, const ColorSpace& b);
// The same for whole buffers: a new buffer in the target type (a shared copy when already there).
ImageDataRGBfPtr convertColorProfile(const ImageDataRGBfPtr& src, ImageDataColorProfileType dstType);
// Converts in place and retags the buffer.
bool convertColorProfileInPlace(ImageDataRGBf& data, ImageDataColorProfileType dstType);

// Samples of a colour model other than RGB or grey (a press's CMYK, CIELAB) turned into linear
// Rec. 709 float RGB through lcms2. convert() may run on several threads at once.
class SamplesToLinear {
 public:
  virtual ~SamplesToLinear() = default;
  // `pixels` pixels of the model's samples (each followed by the extra samples the transform was
  // made for, which are skipped) into the transform's floats a pixel (3 or 4): RGB, then whatever
  // the caller keeps in a fourth (left untouched).
  virtual void convert(const void* src, float* dst, size_t pixels) const = 0;
};
// CMYK samples of 8 or 16 bits (0 is no ink; or, 8 bits only, full ink when `inverted`, as Adobe
// writes CMYK JPEGs)
// from the CMYK profile `icc`; from the standard press profile when `icc` is empty, or not a CMYK
// profile lcms2 takes. `extraSamples` samples of the same size follow each pixel's four inks; the
// output has `dstChannels` (3 or 4) floats a pixel. Perceptual rendering. nullptr when lcms2 cannot
// build the transform.
std::unique_ptr<SamplesToLinear> cmykToLinear(const std::vector<uint8_t>& icc, int depth, bool inverted,
                                              int extraSamples = 0, int dstChannels = 3);
// CIELAB as three floats a pixel (L* 0..100, a*, b*) relative to the reference white of chromaticity
// (whiteX, whiteY), adapted to the profile connection's D50 by the Bradford transform (as lcms2's
// profiles of the working space are); no extra samples, `dstChannels` (3 or 4) floats out a pixel.
std::unique_ptr<SamplesToLinear> labToLinear(double whiteX = 0.3457, double whiteY = 0.3585, int dstChannels = 3);
// The standard press profile of CMYK files without one (an ICC profile built with lcms2).
const std::vector<uint8_t>& standardPressProfile();

// sRGB tone curve helpers (exact, for tests and fast paths).
float srgbToLinear(float v);
float linearToSrgb(float v);

// Chromaticities (x, y) of an RGB space's white point and primaries.
struct Chromaticities {
  double white[2], red[2], green[2], blue[2];
};
// An ICC profile (a matrix and the same curve for each channel) of a colour space stated by its
// chromaticities and a curve: `curve` holds the linear value (0..1) of codes evenly spaced over 0..1,
// at least two. For colour given as code points rather than as a profile (a HEIF's nclx box). Empty
// when lcms2 refuses the values.
std::vector<uint8_t> rgbProfileBytes(const Chromaticities& space, const std::vector<float>& curve,
                                     const char* description);

}  // namespace rova
