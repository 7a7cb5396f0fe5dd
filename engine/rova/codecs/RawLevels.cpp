#include "rova/codecs/RawLevels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "rova/Parallel.h"

namespace rova::codecs::detail {

namespace {

constexpr int kAsShotWhiteXYTag = 0xc629;

uint32_t unsignedOf(const unsigned char* b, bool little) {
  return little ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                : uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}

// LibRaw hands every tag of the file's directories to this while it opens the file, the stream at
// the tag's value; a tag of the file's own image directories comes with the directory's number plus
// one from bit 20 on (tags of its EXIF directory and makers' notes are marked otherwise, in bits 16
// to 19, and a maker may use the number for something else). AsShotWhiteXY: two rationals (signed or
// not) or two floats.
void noteStatedWhite(void* context, int tag, int type, int count, unsigned order, void* stream, INT64) {
  const bool imageDirectory = (tag & 0xf0000) == 0 && (tag >> 20) > 0;
  if (!imageDirectory || (tag & 0xffff) != kAsShotWhiteXYTag || count != 2 || !stream) return;
  auto* into = static_cast<StatedWhiteXY*>(context);
  auto* in = static_cast<LibRaw_abstract_datastream*>(stream);
  const bool little = order == 0x4949;
  unsigned char bytes[16] = {};
  double xy[2] = {};
  if (type == 5 || type == 10) {  // (signed) rational
    if (in->read(bytes, 1, 16) != 16) return;
    for (int i = 0; i < 2; ++i) {
      const uint32_t n = unsignedOf(bytes + 8 * i, little), d = unsignedOf(bytes + 8 * i + 4, little);
      if (d == 0) return;
      xy[i] = type == 5 ? double(n) / d : double(int32_t(n)) / int32_t(d);
    }
  } else if (type == 11) {  // float
    if (in->read(bytes, 1, 8) != 8) return;
    for (int i = 0; i < 2; ++i) {
      const uint32_t bits = unsignedOf(bytes + 4 * i, little);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      xy[i] = f;
    }
  } else {
    return;
  }
  if (!(xy[0] > 0 && xy[1] > 0 && xy[0] + xy[1] < 1)) return;
  into->given = true;
  into->x = xy[0];
  into->y = xy[1];
}

// Colour temperatures of the EXIF light sources a DNG names its calibration illuminants by: 1
// daylight, 2 fluorescent, 3 tungsten, 4 flash, 9 fine weather, 10 cloudy, 11 shade, 12 to 16 the
// fluorescents (daylight, day white, cool white, white, warm white), 17 to 19 standard lights A, B
// and C, 20 to 23 D55, D65, D75 and D50, 24 ISO studio tungsten.
struct LightSource {
  int code;
  double kelvin;
};
constexpr LightSource kLightSources[] = {{1, 5500},  {2, 4150},  {3, 2850},  {4, 5500},  {9, 5500},
                                         {10, 6500}, {11, 7500}, {12, 6430}, {13, 5000}, {14, 4150},
                                         {15, 3450}, {16, 2940}, {17, 2856}, {18, 4874}, {19, 6774},
                                         {20, 5503}, {21, 6504}, {22, 7504}, {23, 5003}, {24, 3200}};

double temperatureOfLightSource(int code) {
  for (const LightSource& l : kLightSources)
    if (l.code == code) return l.kelvin;
  return 0;
}

// The correlated colour temperature of a chromaticity (McCamy's cubic approximation, close enough to
// choose between two calibration matrices).
double temperatureOfXY(double x, double y) {
  const double n = (x - 0.3320) / (0.1858 - y);
  return 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
}

bool hasMatrix(const libraw_dng_color_t& c) {
  for (const auto& row : c.colormatrix)
    for (const float v : row)
      if (v != 0) return true;
  return false;
}

// XYZ to camera of one calibration: its ColorMatrix, after its CameraCalibration when it has one.
void cameraOfXyz(const libraw_dng_color_t& c, int colours, double m[3][3]) {
  bool calibrated = true;
  for (int i = 0; i < colours; ++i) calibrated = calibrated && c.calibration[i][i] > 0;
  for (int i = 0; i < colours; ++i)
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      if (calibrated)
        for (int j = 0; j < colours; ++j) v += double(c.calibration[i][j]) * c.colormatrix[j][k];
      else
        v = c.colormatrix[i][k];
      m[i][k] = v;
    }
}

}  // namespace

void listenForStatedWhiteXY(LibRaw& raw, StatedWhiteXY* into) { raw.set_exifparser_handler(noteStatedWhite, into); }

bool balanceForWhiteXY(const LibRaw& raw, double x, double y, float mul[4]) {
  const auto& colour = raw.imgdata.color;
  if (!raw.imgdata.idata.dng_version || raw.imgdata.idata.colors != 3 || !(x > 0 && y > 0 && x + y < 1)) return false;
  const libraw_dng_color_t* a = hasMatrix(colour.dng_color[0]) ? &colour.dng_color[0] : nullptr;
  const libraw_dng_color_t* b = hasMatrix(colour.dng_color[1]) ? &colour.dng_color[1] : nullptr;
  if (!a) std::swap(a, b);
  if (!a) return false;
  double m[3][3];
  cameraOfXyz(*a, 3, m);
  const double ta = temperatureOfLightSource(a->illuminant), tb = b ? temperatureOfLightSource(b->illuminant) : 0;
  if (b && ta > 0 && tb > 0 && ta != tb) {
    // Weighed by inverse temperature, as colour matrices are interpolated between two illuminants.
    const double t = std::clamp(temperatureOfXY(x, y), 1500.0, 50000.0);
    const double w = std::clamp((1 / t - 1 / tb) / (1 / ta - 1 / tb), 0.0, 1.0);
    double mb[3][3];
    cameraOfXyz(*b, 3, mb);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) m[i][k] = w * m[i][k] + (1 - w) * mb[i][k];
  }
  const double xyz[3] = {x / y, 1, (1 - x - y) / y};
  const float* analog = colour.dng_levels.analogbalance;
  const bool balanced = analog[0] > 0 && analog[1] > 0 && analog[2] > 0;
  double neutral[3];
  for (int i = 0; i < 3; ++i) {
    neutral[i] = (m[i][0] * xyz[0] + m[i][1] * xyz[1] + m[i][2] * xyz[2]) * (balanced ? analog[i] : 1.0);
    if (!(neutral[i] > 0)) return false;
  }
  for (int i = 0; i < 3; ++i) mul[i] = float(neutral[1] / neutral[i]);
  mul[3] = mul[1];
  return true;
}

SensorClip measureSensorClip(const LibRaw& raw) {
  SensorClip clip;
  const auto& s = raw.imgdata.sizes;
  const auto& id = raw.imgdata.idata;
  const uint16_t* mosaic = raw.imgdata.rawdata.raw_image;
  if (!mosaic || id.filters < 1000 || id.filters == LIBRAW_XTRANS || id.colors != 3 ||
      s.top_margin + s.height > s.raw_height || s.left_margin + s.width > s.raw_width)
    return clip;
  const auto& c = raw.imgdata.color;
  const size_t pitch = s.raw_pitch / sizeof(uint16_t);
  // The top value of each of the four filter positions' colours and how many samples hold it.
  unsigned top[4] = {}, atTop[4] = {};
  std::mutex merge;
  parallelFor(s.height, rowsPerPiece(s.width), [&](int64_t y0, int64_t y1) {
    unsigned localTop[4] = {}, localCount[4] = {};
    for (int64_t y = y0; y < y1; ++y) {
      const uint16_t* row = mosaic + size_t(y + s.top_margin) * pitch + s.left_margin;
      for (int phase = 0; phase < 2; ++phase) {
        const int k = int(id.filters >> ((((int(y) << 1) & 14) | phase) << 1) & 3);
        unsigned t = localTop[k], n = localCount[k];
        for (int x = phase; x < s.width; x += 2) {
          const unsigned v = row[x];
          if (v > t)
            t = v, n = 1;
          else if (v == t)
            ++n;
        }
        localTop[k] = t, localCount[k] = n;
      }
    }
    std::lock_guard<std::mutex> lock(merge);
    for (int k = 0; k < 4; ++k) {
      if (localTop[k] > top[k])
        top[k] = localTop[k], atTop[k] = localCount[k];
      else if (localTop[k] == top[k])
        atTop[k] += localCount[k];
    }
  });
  // A sensor that clipped leaves many samples at exactly one top value; a picture that did not
  // rarely repeats its single brightest value. And a sensor clips in the top quarter of its range (the
  // white a file or LibRaw's tables state is at most that far over where the sensor really stops).
  constexpr unsigned kPileUp = 16;
  constexpr double kLowestClip = 0.75;
  for (int k = 0; k < 4; ++k) {
    const double black = double(c.black) + c.cblack[k];
    const double range = double(c.maximum) - black;
    if (atTop[k] < kPileUp || !(range > 0)) continue;
    const double share = (double(top[k]) - black) / range;
    if (share < kLowestClip || share >= 1) continue;
    const int channel = k == 3 ? 1 : k;
    clip.fraction[channel] = std::min(clip.fraction[channel], float(share));
    clip.stop[k] = top[k];
  }
  return clip;
}

}  // namespace rova::codecs::detail
