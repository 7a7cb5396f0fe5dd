#include "rova/codecs/RawLevels.h"

#include <algorithm>
#include <atomic>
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

// LibRaw's colour (0 red, 1 green, 2 blue, 3 the second green) of the filter at (y, x).
int filterColourAt(const LibRaw& raw, int y, int x) {
  return int(raw.imgdata.idata.filters >> ((((y << 1) & 14) | (x & 1)) << 1) & 3);
}

// The field of ColourField from the unpacked mosaic, trusting a sample up to kHighlightKnee of the
// level where its colour clipped (`top`, raw units).
// The share of the sensor's white a window's brightest colour must reach to tell of the light that
// clipped beside it (more than a stop and a half under any clip, it is another light's).
constexpr double kBrightEnough = 0.35;
// How far the samples of one colour in a window may differ, as a share of its brightest colour's.
constexpr double kEdge = 0.25;
std::shared_ptr<const ColourField> measureColourField(const LibRaw& raw, const double top[4]) {
  const auto& s = raw.imgdata.sizes;
  const auto& c = raw.imgdata.color;
  const uint16_t* mosaic = raw.imgdata.rawdata.raw_image;
  const size_t pitch = s.raw_pitch / sizeof(uint16_t);
  constexpr int kCell = ColourField::kCell;
  auto field = std::make_shared<ColourField>();
  field->columns = (s.width + kCell - 1) / kCell;
  field->rows = (s.height + kCell - 1) / kCell;
  field->colour.assign(size_t(field->columns) * field->rows * 3, 0.f);
  double black[4], perRange[4], trusted[4];
  int channel[4];
  for (int k = 0; k < 4; ++k) {
    black[k] = double(c.black) + c.cblack[k];
    perRange[k] = 1 / std::max(1.0, double(c.maximum) - black[k]);
    trusted[k] = black[k] + kHighlightKnee * (top[k] - black[k]);
    channel[k] = k == 3 ? 1 : k;
  }
  // Colours of the four places of a 2 x 2 filter group (the pattern repeats every two rows here: a
  // plain Bayer sensor), so at a red sample's sides lie greens and at its corners blues.
  int kind[2][2];
  bool present[3] = {};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) present[channel[kind[y][x] = filterColourAt(raw, y, x)]] = true;
  for (int y = 2; y < 16; ++y)
    for (int x = 0; x < 2; ++x)
      if (filterColourAt(raw, y, x) != kind[y & 1][x]) return nullptr;
  if (!present[0] || !present[1] || !present[2]) return nullptr;
  int redRow = 0, redColumn = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      if (channel[kind[y][x]] == 0) redRow = y, redColumn = x;
  std::vector<float>& colour = field->colour;
  std::atomic<bool> passed{false};
  parallelFor(field->rows, 1, [&](int64_t r0, int64_t r1) {
    for (int64_t row = r0; row < r1; ++row) {
      const int y0 = int(row) * kCell, y1 = std::min(int(s.height), y0 + kCell) & ~1;
      for (int column = 0; column < field->columns; ++column) {
        const int x0 = column * kCell, x1 = std::min(int(s.width), x0 + kCell) & ~1;
        double sum[3] = {};
        int groups = 0;
        // Each red sample with the four greens beside it and the four blues at its corners: the three
        // colours centred on one place, so a steep gradient of light (a lamp's edge) gives no colour.
        // (Red samples on the picture's edge have no window: the first is two samples further in.)
        for (int y = y0 + redRow + (y0 + redRow < 1 ? 2 : 0); y < std::min(int(s.height) - 1, y1); y += 2) {
          const uint16_t* rows[3];
          for (int dy = -1; dy <= 1; ++dy) rows[dy + 1] = mosaic + size_t(y + dy + s.top_margin) * pitch + s.left_margin;
          for (int x = x0 + redColumn + (x0 + redColumn < 1 ? 2 : 0); x < std::min(int(s.width) - 1, x1); x += 2) {
            double group[3] = {}, least[3] = {1e9, 1e9, 1e9}, most[3] = {};
            bool trust = true;
            for (int dy = -1; dy <= 1 && trust; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int k = kind[(y + dy) & 1][(x + dx) & 1];
                const double v = rows[dy + 1][x + dx];
                if (v > trusted[k]) {
                  trust = false;
                  break;
                }
                const double share = std::max(0.0, v - black[k]) * perRange[k];
                group[channel[k]] += share;
                least[channel[k]] = std::min(least[channel[k]], share);
                most[channel[k]] = std::max(most[channel[k]], share);
              }
            if (!trust) {
              passed.store(true, std::memory_order_relaxed);
              continue;
            }
            // Only light bright enough to be the light that clipped beside it (a dim wall around a
            // blown orange is not), weighed by its light once more: the brightest light held near a
            // clip is the likeliest (a white cup's rim, not the red cup under it).
            const double r = group[0], g = group[1] / 4, b = group[2] / 4, light = r + g + b;
            const double brightest = std::max(std::max(r, g), b);
            if (brightest < kBrightEnough) continue;
            // A window across the edge of two lights (an orange on a wall) mixes them into a colour
            // neither has: its greens or its blues differ by more than a quarter of its light.
            if (most[1] - least[1] > kEdge * brightest || most[2] - least[2] > kEdge * brightest) continue;
            sum[0] += light * r, sum[1] += light * g, sum[2] += light * b;
            ++groups;
          }
        }
        // Too dark a cell says little of its colour (its noise would).
        const double total = sum[0] + sum[1] + sum[2];
        if (groups == 0 || !(total > 1e-4 * groups)) continue;
        float* out = colour.data() + (size_t(row) * field->columns + column) * 3;
        for (int i = 0; i < 3; ++i) out[i] = float(sum[i] / total);
      }
    }
  });
  if (!passed) return nullptr;  // nothing near a clip: nothing to rebuild
  // Cells without a trusted group take their neighbours' mean, ring after ring.
  std::vector<float> next = colour;
  for (int pass = 0; pass < ColourField::kReach; ++pass) {
    bool missing = false, filled = false;
    for (int row = 0; row < field->rows; ++row)
      for (int column = 0; column < field->columns; ++column) {
        float* out = next.data() + (size_t(row) * field->columns + column) * 3;
        if (out[0] + out[1] + out[2] > 0) continue;
        float mean[3] = {};
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int r = row + dy, q = column + dx;
            if (r < 0 || q < 0 || r >= field->rows || q >= field->columns) continue;
            const float* in = colour.data() + (size_t(r) * field->columns + q) * 3;
            if (in[0] + in[1] + in[2] > 0) {
              for (int i = 0; i < 3; ++i) mean[i] += in[i];
              ++n;
            }
          }
        if (n == 0) {
          missing = true;
          continue;
        }
        for (int i = 0; i < 3; ++i) out[i] = mean[i] / float(n);
        filled = true;
      }
    colour = next;
    if (!missing || !filled) break;
  }
  return field;
}

}  // namespace

bool ColourField::at(float x, float y, float rgb[3]) const {
  if (columns == 0 || rows == 0) return false;
  const float cx = std::clamp(x / kCell - 0.5f, 0.f, float(columns - 1));
  const float cy = std::clamp(y / kCell - 0.5f, 0.f, float(rows - 1));
  const int x0 = std::min(int(cx), columns - 1), y0 = std::min(int(cy), rows - 1);
  const int x1 = std::min(x0 + 1, columns - 1), y1 = std::min(y0 + 1, rows - 1);
  const float fx = cx - float(x0), fy = cy - float(y0);
  const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  const float ws[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  float sum[3] = {}, weight = 0;
  for (int i = 0; i < 4; ++i) {
    const float* c = colour.data() + (size_t(ys[i]) * columns + xs[i]) * 3;
    if (!(c[0] + c[1] + c[2] > 0) || !(ws[i] > 0)) continue;
    for (int k = 0; k < 3; ++k) sum[k] += ws[i] * c[k];
    weight += ws[i];
  }
  if (!(weight > 1e-4f)) return false;
  for (int k = 0; k < 3; ++k) rgb[k] = sum[k] / weight;
  return true;
}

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
  double clipLevel[4];
  for (int k = 0; k < 4; ++k) clipLevel[k] = clip.stop[k] ? double(clip.stop[k]) : double(c.maximum);
  clip.field = measureColourField(raw, clipLevel);
  return clip;
}

void fadeTowardGrey(float o[3], float t) {
  if (!(t > 0)) return;
  // CIE XYZ (D65) of Rec. 709 and, for the two columns the fade moves, back.
  const float X = (0.4124f * o[0] + 0.3576f * o[1] + 0.1805f * o[2]) / 0.95047f,
              Y = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2],
              Z = (0.0193f * o[0] + 0.1192f * o[1] + 0.9505f * o[2]) / 1.08883f;
  if (t >= 1 || !(Y > 0)) {
    const float grey = std::max(0.f, Y);
    for (int i = 0; i < 3; ++i) o[i] += std::clamp(t, 0.f, 1.f) * (grey - o[i]);
    return;
  }
  // a* and b* are differences of these cube roots from Y's; scaled together toward it, the hue holds.
  const float fy = std::cbrt(Y), fx = std::cbrt(X), fz = std::cbrt(Z);
  const float x = fx + t * (fy - fx), z = fz + t * (fy - fz);
  const float dX = (x * x * x - X) * 0.95047f, dZ = (z * z * z - Z) * 1.08883f;
  o[0] += 3.2406255f * dX - 0.4986286f * dZ;
  o[1] += -0.9689307f * dX + 0.0415175f * dZ;
  o[2] += 0.0557101f * dX + 1.0569959f * dZ;
}

void ClipRebuild::lightAt(float x, float y, float light[3]) const {
  if (field && field->at((x + 0.5f) * toSensor, (y + 0.5f) * toSensor, light)) {
    for (int i = 0; i < 3; ++i) light[i] *= balance[i];
    return;
  }
  light[0] = light[1] = light[2] = 1;  // no colour found around: the picture's white
}

void ClipRebuild::mosaic(const float* m, int width, int height, int left, int top, const int colours[4],
                         float* out) const {
  float rebuilt[3], held[3];
  for (int i = 0; i < 3; ++i) rebuilt[i] = kHighlightKnee * clip[i], held[i] = kHeld * clip[i];
  // The four sides weigh twice the four corners: they lie nearer.
  static constexpr int kDy[8] = {-1, 1, 0, 0, -1, -1, 1, 1}, kDx[8] = {0, 0, -1, 1, -1, 1, -1, 1};
  static constexpr float kWeight[8] = {2, 2, 2, 2, 1, 1, 1, 1};
  const int outWidth = width - 2;
  const float white = blown();
  for (int y = 1; y + 1 < height; ++y) {
    const int rowPhase = ((top + y) & 1) * 2;
    const float* row = m + size_t(y) * width;
    float* to = out + size_t(y - 1) * outWidth - 1;
    for (int x = 1; x + 1 < width; ++x) {
      const int c = colours[rowPhase + ((left + x) & 1)];
      const float v = row[x];
      to[x] = v;
      if (!(v > rebuilt[c])) continue;
      // Samples of the other colours beside it under their clips.
      float seen = 0, weights[3] = {}, seenOf[3] = {};
      for (int k = 0; k < 8; ++k) {
        const int yy = y + kDy[k], xx = x + kDx[k];
        const int n = colours[((top + yy) & 1) * 2 + ((left + xx) & 1)];
        const float u = m[size_t(yy) * width + xx];
        if (n == c || !(u < held[n])) continue;
        seen += kWeight[k] * u;
        seenOf[n] += kWeight[k] * u;
        weights[n] += kWeight[k];
      }
      if ((weights[0] > 0) + (weights[1] > 0) + (weights[2] > 0) < 2) {
        // A sample under its clip is the sensor's measurement (an amber's green beside its clipped red,
        // its blue held): raised early, the pixels around read it as clipped ahead of their own turn to
        // grey (explain's trust), and the light went from its colour to grey within two pixels. Unless
        // the colour held beside it says, through the light's colour, that it should hold more than it
        // does (explain's reach): then it clipped around here, its level pulled under the clip by
        // denoising (a white lamp's blue beside its held red), and it goes to white as it nears its clip.
        // Beside nothing held, likewise.
        float early = 1;
        for (int n = 0; n < 3; ++n)
          if (weights[n] > 0) {
            float light[3];
            lightAt(float(left + x), float(top + y), light);
            const float said = seenOf[n] / weights[n] * light[c] / light[n];
            if (light[n] > 0 && said > 0)
              early = 1 - std::clamp((v / said - kLeastReach) / (kFullReach - kLeastReach), 0.f, 1.f);
          }
        const float share = v / clip[c];
        const float raise = std::max(easedBetween(share, kHeld, 1), early * towardHeldClip(share));
        to[x] = v + raise * std::max(0.f, white - v);
        continue;
      }
      float light[3];
      lightAt(float(left + x), float(top + y), light);
      const float expected = weights[0] * light[0] + weights[1] * light[1] + weights[2] * light[2];
      if (!(expected > 0)) continue;
      float mean[3];
      for (int i = 0; i < 3; ++i) mean[i] = weights[i] > 0 ? seenOf[i] / weights[i] : 0.f;
      const float agree = agreement(mean, light, c);
      if (!(agree > 0)) continue;  // another light than this place's
      const float estimate = std::min(kMostOverClip * clip[c], seen * light[c] / expected);
      to[x] = v + agree * towardClip(v / clip[c]) * std::max(0.f, estimate - v);
    }
  }
}

float ClipRebuild::agreement(const float held[3], const float light[3], int clipped) const {
  int i = clipped == 0 ? 1 : 0, j = clipped == 2 ? 1 : 2;
  if (!(light[i] > 0)) std::swap(i, j);
  if (!(light[i] > 0)) return 0;
  // What j should hold, from i through the light, against what it holds; a colour the light has
  // little of is near the sensor's floor in both, where their ratio says nothing.
  const float floor = kAgreementFloor * blown();
  const float said = std::max(0.f, held[i]) * light[j] / light[i], seen = std::max(0.f, held[j]);
  const float q = (std::min(said, seen) + floor) / (std::max(said, seen) + floor);
  return std::clamp((q - kLeastAgreement) / (kFullAgreement - kLeastAgreement), 0.f, 1.f);
}

float ClipRebuild::explain(const float v[3], const float share[3], const float light[3], float* trust) const {
  // The two channels furthest from their clips are held; the nearest is what is tested against them.
  // A white cup's rim whose green clipped, beside a red cup, is no red light (its green would then lie
  // under the clip the sensor saw), and taking that colour would paint the rim pink. The second may be
  // past the knee itself (an orange lamp: red clipped, green at 90 % of its clip): it is still what the
  // sensor measured, so the pixel keeps the light's colour until that second channel nears its own
  // clip. Not where the third has passed the knee too: every channel near its clip is a white light
  // blown, whose colour the light around (a mean over lights of several colours) would only tint.
  const int top = share[0] >= share[1] ? (share[0] >= share[2] ? 0 : 2) : (share[1] >= share[2] ? 1 : 2);
  const int second = share[(top + 1) % 3] >= share[(top + 2) % 3] ? (top + 1) % 3 : (top + 2) % 3;
  const int third = 3 - top - second;
  *trust = share[second] > kHighlightKnee ? (1 - towardHeldClip(share[second])) *
                                                (1 - easedBetween(share[third], kHighlightKnee, kSecondKnee))
                                          : 1.f;
  const float seen = v[second] + v[third], expected = light[second] + light[third];
  if (!(seen > 0 && expected > 0 && v[top] > 0)) return 0;
  const float reach = seen * light[top] / (expected * v[top]);
  return std::clamp((reach - kLeastReach) / (kFullReach - kLeastReach), 0.f, 1.f) * agreement(v, light, top);
}

void ClipRebuild::pixel(float v[3], float x, float y) const {
  float share[3], seen = 0, expected = 0;
  bool near = false;
  int held = 0;
  float light[3] = {1, 1, 1};
  for (int i = 0; i < 3; ++i) {
    share[i] = v[i] / clip[i];
    near = near || share[i] > kHighlightKnee;
    held += share[i] < kHeld;
  }
  if (!near) return;
  if (held < 2) {
    const float white = blown();
    for (int i = 0; i < 3; ++i) v[i] += towardHeldClip(share[i]) * std::max(0.f, white - v[i]);
    return;
  }
  lightAt(x, y, light);
  for (int i = 0; i < 3; ++i)
    if (share[i] < kHeld) seen += v[i], expected += light[i];
  if (!(expected > 0)) return;
  float agree = 1;
  if (held == 2) {
    int clipped = 0;
    for (int i = 0; i < 3; ++i)
      if (!(share[i] < kHeld)) clipped = i;
    agree = agreement(v, light, clipped);
    if (!(agree > 0)) return;  // another light than this place's
  }
  for (int i = 0; i < 3; ++i)
    if (share[i] > kHighlightKnee) {
      const float estimate = std::min(kMostOverClip * clip[i], seen * light[i] / expected);
      v[i] += agree * towardClip(share[i]) * std::max(0.f, estimate - v[i]);
    }
}

}  // namespace rova::codecs::detail
