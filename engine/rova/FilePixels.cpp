#include "rova/FilePixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "rova/Color.h"
#include "rova/LargeBufferReuse.h"
#include "rova/Parallel.h"

namespace rova {

namespace {

template <class T>
inline T quantise(float v, float scale, float offset) {
  const float x = v * scale + offset;
  if (!(x > 0)) return 0;  // also NaN
  constexpr float kMax = float(std::numeric_limits<T>::max());
  if (x >= kMax) return std::numeric_limits<T>::max();
  return T(x);
}

// Every row of the data into the file pixels, each component made a sample by `toSample`.
template <class T, class ToSample>
void writeRows(const ImageDataRGBf& data, const FilePixelFormat& format, uint8_t* out, size_t bytesPerRow,
               ToSample toSample) {
  const int width = data.width(), height = data.height();
  const bool filler = format.channels == 4;
  // The alpha is coverage, not colour: never through a curve, always to the nearest step, so a
  // file's 8- or 16-bit alpha comes back exactly.
  const ImageDataF* alpha = filler ? data.alpha().get() : nullptr;
  constexpr float kAlphaScale = float(std::numeric_limits<T>::max());
  const auto rows = [&](int64_t y0, int64_t y1) {
    for (int y = int(y0); y < int(y1); ++y) {
      const float* in = data.floats() + size_t(y) * size_t(width) * 3;
      const float* a = alpha ? alpha->row(y) : nullptr;
      uint8_t* row = out + size_t(y) * bytesPerRow;
      for (int x = 0; x < width; ++x, in += 3) {
        for (int c = 0; c < 3; ++c) {
          const T v = toSample(in[c]);
          if constexpr (sizeof(T) == 2) {
            *row++ = uint8_t(v);
            *row++ = uint8_t(v >> 8);
          } else {
            *row++ = v;
          }
        }
        if (a) {
          const T v = quantise<T>(a[x], kAlphaScale, 0.5f);
          *row++ = uint8_t(v);
          if constexpr (sizeof(T) == 2) *row++ = uint8_t(v >> 8);
        } else if (filler) {
          for (size_t b = 0; b < sizeof(T); ++b) *row++ = 0xFF;
        }
      }
    }
  };
  if (static_cast<const void*>(out) != static_cast<const void*>(data.floats())) {
    parallelFor(height, rowsPerPiece(width), rows);
    return;
  }
  // Into the floats' own memory (rows packed, fewer bytes a row than the floats): a row's pixels land
  // at or before where its floats were, each pixel written after it is read (uint8_t stores may
  // alias the floats, so they stay in that order), so the first rows go one after the other. From
  // then on, every row whose pixels land wholly within rows already read can go at once, and each
  // such wave is larger than the last by the ratio of the two row sizes.
  const size_t floatRow = size_t(width) * 3 * sizeof(float);
  int64_t done = std::min<int64_t>(height, 4);
  rows(0, done);
  while (done < height) {
    const int64_t next = std::min<int64_t>(height, int64_t(size_t(done) * floatRow / bytesPerRow));
    const int64_t first = done;
    parallelFor(next - first, rowsPerPiece(width), [&](int64_t a, int64_t b) { rows(first + a, first + b); });
    done = next;
  }
}

// The rounding of the format as what quantise() adds before truncating.
float offsetFor(const FilePixelFormat& format) {
  return format.rounding == FilePixelFormat::Rounding::Nearest ? 0.5f : 0.0f;
}

// The sRGB tone curve sampled at 65537 points of linear light (0..1), read with linear interpolation:
// the curve is smooth enough that the result stays within a small fraction of a 16-bit step of the
// exact curve, and the toe below the first sample is the curve's own straight line.
constexpr int kCurveSteps = 65536;
const std::vector<float>& srgbCurveTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kCurveSteps + 2);
    for (int i = 0; i <= kCurveSteps; ++i)
      t[size_t(i)] = float(1.055 * std::pow(double(i) / kCurveSteps, 1 / 2.4) - 0.055);
    t[kCurveSteps + 1] = t[kCurveSteps];
    return t;
  }();
  return table;
}

inline float srgbCurve(const float* table, float v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 1;
  if (v <= 0.0031308f) return v * 12.92f;
  const float x = v * kCurveSteps;
  const int i = int(x);
  const float f = x - float(i);
  return table[i] + f * (table[i + 1] - table[i]);
}

template <class T>
void writeRows(const ImageDataRGBf& data, const FilePixelFormat& format, uint8_t* out, size_t bytesPerRow) {
  constexpr float kScale = float(std::numeric_limits<T>::max());
  const float offset = offsetFor(format);
  writeRows<T>(data, format, out, bytesPerRow, [=](float v) { return quantise<T>(v, kScale, offset); });
}

// 8-bit sRGB bytes of linear light: a table of 65536 steps (index round(v x 65535)) gives the byte
// within one of the exact one (a step of the index moves the output by at most a twentieth of a
// byte), and the linear levels where each byte begins (exact, in doubles) settle it: near black,
// where a step of the index is widest against a byte, the table alone rounded 16-bit 123 (0.48 of a
// byte) up to 1.
struct SrgbBytes {
  std::vector<uint8_t> table;
  std::array<float, 256> begins{};  // begins[k]: the least level whose byte is k + 1
  uint8_t operator()(float v) const {
    int b = table[quantise<uint16_t>(v, 65535.f, 0.5f)];
    if (b < 255 && v >= begins[size_t(b)])
      ++b;
    else if (b > 0 && v < begins[size_t(b - 1)])
      --b;
    return uint8_t(b);
  }
};
const SrgbBytes& srgbBytes(FilePixelFormat::Rounding rounding) {
  auto make = [](float offset) {
    SrgbBytes s;
    s.table.resize(65536);
    const float* curve = srgbCurveTable().data();
    for (size_t i = 0; i < s.table.size(); ++i)
      s.table[i] = quantise<uint8_t>(srgbCurve(curve, float(i) / 65535), 255.f, offset);
    for (int k = 0; k < 255; ++k) {
      // The byte is floor(255 x curve(v) + offset): k + 1 from curve(v) = (k + 1 - offset) / 255 on.
      const double e = (k + 1 - double(offset)) / 255;
      const double level = e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
      // The float nearest the level may lie below it: the next one up is the first at or past it.
      float f = float(level);
      if (double(f) < level) f = std::nextafter(f, 2.f);
      s.begins[size_t(k)] = f;
    }
    s.begins[255] = 2.f;
    return s;
  };
  static const SrgbBytes nearest = make(0.5f), towardZero = make(0.f);
  return rounding == FilePixelFormat::Rounding::Nearest ? nearest : towardZero;
}

// Linear-light Rec. 709 data (native or working) into sRGB: the same primaries and white, so the
// conversion is the tone curve alone, applied row by row straight into the file pixels instead of
// through a full-size converted copy.
template <class T>
void writeRowsThroughSrgbCurve(const ImageDataRGBf& data, const FilePixelFormat& format, uint8_t* out,
                               size_t bytesPerRow) {
  if constexpr (sizeof(T) == 1) {
    const SrgbBytes& bytes = srgbBytes(format.rounding);
    writeRows<T>(data, format, out, bytesPerRow, [&bytes](float v) { return bytes(v); });
  } else {
    const float* table = srgbCurveTable().data();
    const float offset = offsetFor(format);
    writeRows<T>(data, format, out, bytesPerRow,
                 [=](float v) { return quantise<T>(srgbCurve(table, v), 65535.f, offset); });
  }
}

// Linear-light Rec. 709 data going to sRGB: the tone curve alone, no colour transform.
bool goesThroughSrgbCurve(ImageDataColorProfileType source, const FilePixelFormat& format) {
  return format.colorSpace == kColorProfileSRGB && (source == kColorProfileNative || source == kColorProfileWorking);
}

bool needsColorTransform(ImageDataColorProfileType source, const FilePixelFormat& format) {
  return format.colorSpace != kColorProfileUnknown && format.colorSpace != source &&
         !goesThroughSrgbCurve(source, format);
}

}  // namespace

bool writesEachComponentAlone(ImageDataColorProfileType source, const FilePixelFormat& format) {
  return !needsColorTransform(source, format);
}

bool writeFilePixels(const ImageDataRGBf& data, const FilePixelFormat& format, uint8_t* out, size_t bytesPerRow,
                     ImageDataColorProfileType* writtenColorSpace) {
  // In place only as writeFilePixelsInPlace asks: packed rows, which never overtake the floats.
  if (static_cast<const void*>(out) == static_cast<const void*>(data.floats()) &&
      bytesPerRow != size_t(data.width()) * format.bytesPerPixel())
    return false;
  if ((format.depth != 8 && format.depth != 16) || (format.channels != 3 && format.channels != 4) ||
      (!out && data.pixelCount() > 0))
    return false;
  if (bytesPerRow < size_t(data.width()) * format.bytesPerPixel()) return false;
  if (goesThroughSrgbCurve(data.colorProfileType(), format)) {
    if (format.depth == 16)
      writeRowsThroughSrgbCurve<uint16_t>(data, format, out, bytesPerRow);
    else
      writeRowsThroughSrgbCurve<uint8_t>(data, format, out, bytesPerRow);
    if (writtenColorSpace) *writtenColorSpace = kColorProfileSRGB;
    return true;
  }
  const ImageDataRGBf* source = &data;
  ImageDataRGBfPtr converted;
  if (needsColorTransform(data.colorProfileType(), format)) {
    converted = ImageDataRGBf::createUninitialized(data.width(), data.height(), format.colorSpace);
    if (!converted) return false;
    converted->setAlpha(data.alpha());
    if (!colorTransformIpp(data.floats(), converted->floats(), data.colorProfileType(), format.colorSpace,
                           kColorDataTypeRGBFloat, Size{data.width(), data.height()}))
      return false;
    clamp(*converted);
    source = converted.get();
  }
  if (format.depth == 16)
    writeRows<uint16_t>(*source, format, out, bytesPerRow);
  else
    writeRows<uint8_t>(*source, format, out, bytesPerRow);
  if (writtenColorSpace) *writtenColorSpace = source->colorProfileType();
  return true;
}

bool writeFilePixelsInPlace(ImageDataRGBf& data, const FilePixelFormat& format,
                            ImageDataColorProfileType* writtenColorSpace) {
  const size_t bytesPerRow = size_t(data.width()) * format.bytesPerPixel();
  if (!writeFilePixels(data, format, reinterpret_cast<uint8_t*>(data.floats()), bytesPerRow, writtenColorSpace))
    return false;
  detail::releasePixelsPast(data.floats(), data.byteCount(), bytesPerRow * size_t(data.height()));
  return true;
}

}  // namespace rova
