/*
 * Converts float RGB pixels between colour spaces with lcms2 and builds the ICC bytes the engine
 * hands out. openProfile makes the built-in profiles: sRGB, linear Rec. 709, Adobe RGB and
 * ProPhoto. Conversions between built-in types go through float transforms that transformFor
 * caches per pair, and that runTransform spreads over parallel chunks. An embedded ICC profile is
 * read once into a ProfileDescription with one of three paths into linear Rec. 709 (direct sRGB,
 * curve tables plus a matrix, or an lcms2 transform), and a small cache keeps the last ones. CMYK
 * and CIELAB samples get their own converters. gSpacesMutex guards both the colour-space map and
 * the transform map.
 */
#include "rova/Color.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "rova/Parallel.h"

namespace rova {

namespace {

// A matrix profile with one curve for every channel (the curve stays the caller's).
cmsHPROFILE makeMatrixProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve,
                              const char* description) {
  if (!curve) return nullptr;
  // lcms2 takes one curve per channel, so the caller's single curve is passed three times; freeing
  // it stays with the caller, as the overload below does.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  if (p) {
    // The description tag is written in en-US, which is the locale createColorSpace reads the name
    // back from with cmsGetProfileInfoASCII.
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  }
  return p;
}

cmsHPROFILE makeMatrixProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma,
                              const char* description) {
  // A pure power curve; gamma 1.0 gives the linear profile used for kColorProfileNative and
  // kColorProfileWorking.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE p = makeMatrixProfile(white, primaries, curve, description);
  if (curve) cmsFreeToneCurve(curve);
  return p;
}

const cmsCIExyY kD65{0.3127, 0.3290, 1.0};
const cmsCIExyY kD50{0.3457, 0.3585, 1.0};
const cmsCIExyYTRIPLE kRec709{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kAdobe{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kProPhoto{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};

// A new lcms profile for one of our types (the caller closes it); nullptr for an unknown type.
cmsHPROFILE openProfile(ImageDataColorProfileType type) {
  switch (type) {
    case kColorProfileSRGB:
    case kColorProfileGeneric:
    case kColorProfileGray: {
      // Generic and Gray share this sRGB profile, which is why sameSpace treats all three as one
      // space.
      cmsHPROFILE p = cmsCreate_sRGBProfile();
      if (p) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", "sRGB IEC61966-2.1");
        cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
      }
      return p;
    }
    case kColorProfileNative:
    case kColorProfileWorking:
      return makeMatrixProfile(kD65, kRec709, 1.0, "Linear Rec. 709 RGB");
    case kColorProfileAdobeRGB:
      // 563/256 ≈ 2.1992 is the power of the Adobe RGB curve.
      return makeMatrixProfile(kD65, kAdobe, 563.0 / 256.0, "Adobe RGB (1998)");
    case kColorProfileProPhoto:
      return makeMatrixProfile(kD50, kProPhoto, 1.8, "ProPhoto RGB");
    default:
      return nullptr;
  }
}

// The creation date every profile we make states (the header's dateTimeNumber): lcms2 writes the
// time the profile was made, which made two exports of one photo with the same settings differ.
// The profile describes a colour space whose definition has no date of its own to give.
constexpr uint16_t kProfileDate[6] = {2000, 1, 1, 0, 0, 0};

std::vector<uint8_t> profileBytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  // Called twice: first with no buffer, to learn the size into n, then to fill a buffer of that
  // size.
  if (!cmsSaveProfileToMem(p, nullptr, &n) || n == 0) return {};
  std::vector<uint8_t> out(n);
  // The header is 128 bytes and the edits below reach byte 99, so anything shorter is refused.
  if (!cmsSaveProfileToMem(p, out.data(), &n) || n < 128) return {};
  for (size_t i = 0; i < 6; ++i) {
    // Six 16-bit fields at bytes 24 to 35, each written high byte first because ICC headers are
    // big-endian.
    out[24 + 2 * i] = uint8_t(kProfileDate[i] >> 8);
    out[25 + 2 * i] = uint8_t(kProfileDate[i] & 255);
  }
  // A profile ID (the MD5 of the header and tags) would no longer match: none is stated then.
  std::fill(out.begin() + 84, out.begin() + 100, uint8_t(0));
  return out;
}

// Guards gSpaces and also gTransforms, which transformFor reaches through the reference below.
std::mutex gSpacesMutex;
std::map<int, ColorSpacePtr> gSpaces;
// Transforms live for the process; they are deleted at exit so leak checkers see a clean end.
struct TransformCache {
  std::map<std::pair<int, int>, cmsHTRANSFORM> map;
  ~TransformCache() {
    for (auto& [key, t] : map)
      if (t) cmsDeleteTransform(t);
  }
};
TransformCache gTransformCache;
// gTransforms is an alias of the cache's map, so entries added through it are deleted by
// ~TransformCache at static destruction.
std::map<std::pair<int, int>, cmsHTRANSFORM>& gTransforms = gTransformCache.map;

// Float transforms are thread-safe without the cache; made once per pair and kept for the process.
cmsHTRANSFORM transformFor(ImageDataColorProfileType src, ImageDataColorProfileType dst) {
  // The lock is held while the transform is built, so two threads asking for a new pair build it
  // only once.
  std::lock_guard lock(gSpacesMutex);
  auto key = std::make_pair(int(src), int(dst));
  if (auto it = gTransforms.find(key); it != gTransforms.end()) return it->second;
  cmsHPROFILE a = openProfile(src), b = openProfile(dst);
  cmsHTRANSFORM t = nullptr;
  if (a && b)
    t = cmsCreateTransformTHR(nullptr, a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                              cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  if (a) cmsCloseProfile(a);
  if (b) cmsCloseProfile(b);
  // A failed build is stored as nullptr too, so an impossible pair is not retried and keeps
  // returning nullptr.
  gTransforms[key] = t;
  return t;
}

// Runs a transform over interleaved float RGB in parallel chunks.
void runTransform(cmsHTRANSFORM t, const float* src, float* dst, size_t pixels) {
  constexpr size_t kChunk = 16384;
  // Rounds up. For example, 40000 pixels give 3 chunks, the last holding 40000 − 32768 = 7232
  // pixels.
  const int64_t chunks = int64_t((pixels + kChunk - 1) / kChunk);
  parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c) {
      // n clamps the last chunk. The offsets are multiplied by 3 because the buffers hold three
      // interleaved floats per pixel.
      size_t start = size_t(c) * kChunk, n = std::min(kChunk, pixels - start);
      cmsDoTransform(t, src + start * 3, dst + start * 3, cmsUInt32Number(n));
    }
  });
}

bool sameSpace(ImageDataColorProfileType a, ImageDataColorProfileType b) {
  auto canon = [](ImageDataColorProfileType t) {
    // These folds match openProfile, which builds the same profile for each folded group; a pair
    // that folds together needs no transform.
    if (t == kColorProfileGeneric || t == kColorProfileGray) return kColorProfileSRGB;
    if (t == kColorProfileWorking) return kColorProfileNative;
    return t;
  };
  return canon(a) == canon(b);
}

// ---- embedded profiles ----

constexpr int kFineCurveSteps = 4096;  // intervals of the fine curve tables (float input)

// Row-major 3 x 3 matrix of a profile's colorants (columns: red, green, blue in XYZ, D50).
bool colorantMatrix(cmsHPROFILE p, std::array<double, 9>& m) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    // Each colorant tag holds the XYZ of one primary, which becomes column c of the row-major
    // matrix.
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
    if (!xyz) return false;
    m[size_t(c)] = xyz->X;
    m[size_t(3 + c)] = xyz->Y;
    m[size_t(6 + c)] = xyz->Z;
  }
  return true;
}

bool invert(const std::array<double, 9>& m, std::array<double, 9>& out) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  // Cofactor expansion along the first row. The inverse below is the adjugate divided by this
  // determinant.
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // Written negated so that a NaN determinant also fails, as well as a near-singular one.
  if (!(std::fabs(det) > 1e-12)) return false;
  out = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  return true;
}

// XYZ (D50) to linear Rec. 709: the inverse of the colorants lcms2 gives our linear profile.
const std::array<double, 9>* xyzToLinear709() {
  // A function-local static, so the profile is read and inverted once, on first use, even with
  // many threads calling.
  static const auto m = []() -> std::optional<std::array<double, 9>> {
    cmsHPROFILE p = openProfile(kColorProfileNative);
    std::array<double, 9> c{}, inv{};
    const bool ok = p && colorantMatrix(p, c) && invert(c, inv);
    if (p) cmsCloseProfile(p);
    if (!ok) return std::nullopt;
    return inv;
  }();
  // nullptr when lcms2 could not give or invert the colorants; describeShaper then refuses the
  // shaper path.
  return m ? &*m : nullptr;
}

float fineLookup(const std::vector<float>& t, float v) {
  // Clamps to 0..1 before scaling, so out-of-range input takes the end values of the table.
  v = v > 0.f ? std::min(v, 1.f) : 0.f;  // NaN gives 0
  const float x = v * float(kFineCurveSteps);
  // The table has kFineCurveSteps + 1 entries, so capping i leaves t[i + 1] in range. For v = 1, x
  // = 4096, i = 4095 and the fraction is 1, which returns t[4096].
  const int i = std::min(int(x), kFineCurveSteps - 1);
  return t[size_t(i)] + (t[size_t(i) + 1] - t[size_t(i)]) * (x - float(i));
}

// Runs body over pixel ranges of a buffer in parallel pieces.
void forPixelPieces(size_t pixels, const std::function<void(size_t, size_t)>& body) {
  constexpr size_t kPiece = 16384;
  // Each piece is 16384 pixels. body gets a half-open pixel range whose end is clamped to the
  // buffer's pixel count.
  parallelFor(int64_t((pixels + kPiece - 1) / kPiece), 1,
              [&](int64_t p0, int64_t p1) { body(size_t(p0) * kPiece, std::min(pixels, size_t(p1) * kPiece)); });
}

class ProfileDescription final : public EmbeddedProfile {
 public:
  ~ProfileDescription() override {
    if (transform_) cmsDeleteTransform(transform_);
  }

  // Reads the profile; false when it is not an RGB profile lcms2 can use.
  bool describe(const std::vector<uint8_t>& icc) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!in) return false;
    // The shaper path is tried first; describeFloat only runs when the profile is RGB but has a
    // lookup table or no usable curves.
    const bool ok = cmsGetColorSpace(in) == cmsSigRgbData && (describeShaper(in) || describeFloat(in));
    cmsCloseProfile(in);
    return ok;
  }

  Path path() const override { return path_; }
  // 256 entries, the curve at i/255, for callers that look up 8-bit samples directly.
  const float* curve8(int c) const override { return path_ == Path::Shaper ? curve8_[size_t(c)].data() : nullptr; }
  const float* curve16(int c) const override {
    if (path_ != Path::Shaper) return nullptr;
    // The 65536-entry tables are built on first request, through the fine tables, once even under
    // concurrent callers; the members are mutable for this reason.
    std::call_once(once16_, [this] {
      for (size_t k = 0; k < 3; ++k) {
        curve16_[k].resize(65536);
        for (int i = 0; i < 65536; ++i) curve16_[k][size_t(i)] = fineLookup(fine_[k], float(i) / 65535.f);
      }
    });
    return curve16_[size_t(c)].data();
  }
  const float* matrix() const override { return path_ == Path::Shaper ? matrix_.data() : nullptr; }

  void toLinear(const float* src, float* dst, size_t pixels) const override {
    switch (path_) {
      // The matrix is near the identity and the curve matches sRGB here, so the exact sRGB formula
      // replaces the tables.
      case Path::Srgb:
        forPixelPieces(pixels, [&](size_t p0, size_t p1) {
          for (size_t i = p0 * 3; i < p1 * 3; ++i) dst[i] = srgbToLinear(src[i]);
        });
        break;
      case Path::Shaper:
        forPixelPieces(pixels, [&](size_t p0, size_t p1) {
          const float* m = matrix_.data();
          for (size_t i = p0 * 3; i < p1 * 3; i += 3) {
            // Decode each channel through its fine curve, then map through matrix_ straight into
            // linear Rec. 709.
            const float r = fineLookup(fine_[0], src[i]), g = fineLookup(fine_[1], src[i + 1]),
                        b = fineLookup(fine_[2], src[i + 2]);
            dst[i] = m[0] * r + m[1] * g + m[2] * b;
            dst[i + 1] = m[3] * r + m[4] * g + m[5] * b;
            dst[i + 2] = m[6] * r + m[7] * g + m[8] * b;
          }
        });
        break;
      case Path::Float:
        runTransform(transform_, src, dst, pixels);
        break;
    }
  }

 private:
  // A matrix with one curve per channel, used as the profile is (no lookup-table tag, which lcms2
  // would take instead for the perceptual intent).
  bool describeShaper(cmsHPROFILE in) {
    const cmsTagSignature tables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                      cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
    for (auto t : tables)
      if (cmsIsTag(in, t)) return false;
    const std::array<double, 9>* toLinear = xyzToLinear709();
    std::array<double, 9> colorants{};
    if (!toLinear || !cmsIsMatrixShaper(in) || !colorantMatrix(in, colorants)) return false;
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (size_t c = 0; c < 3; ++c) {
      const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, trcs[c]));
      if (!curve) return false;
      curve8_[c].resize(256);
      // An 8-bit table sampled at i/255, and a fine table of 4097 evenly spaced samples that
      // fineLookup interpolates.
      for (int i = 0; i < 256; ++i) curve8_[c][size_t(i)] = cmsEvalToneCurveFloat(curve, float(i) / 255.f);
      fine_[c].resize(kFineCurveSteps + 1);
      for (int i = 0; i <= kFineCurveSteps; ++i)
        fine_[c][size_t(i)] = cmsEvalToneCurveFloat(curve, float(i) / float(kFineCurveSteps));
    }
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 3; ++c) {
        double v = 0;
        // matrix_ = xyzToLinear709 × colorants: the profile's linear RGB goes to D50 XYZ and then
        // to linear Rec. 709 in one product.
        for (size_t k = 0; k < 3; ++k) v += (*toLinear)[r * 3 + k] * colorants[k * 3 + c];
        matrix_[r * 3 + c] = float(v);
      }
    // Set only after the tables and matrix are filled, since isSrgb reads both.
    path_ = isSrgb() ? Path::Srgb : Path::Shaper;
    return true;
  }

  // The working space's own encoding: the colorants of sRGB (the matrix into linear Rec. 709 is the
  // identity within a few thousandths) and the sRGB curve within half an 8-bit step everywhere.
  bool isSrgb() const {
    constexpr float kMatrixTolerance = 0.002f, kCurveTolerance = 0.5f / 255.f;
    for (size_t i = 0; i < 9; ++i)
      if (std::fabs(matrix_[i] - (i % 4 == 0 ? 1.f : 0.f)) > kMatrixTolerance) return false;
    for (size_t c = 0; c < 3; ++c)
      for (int i = 0; i <= kFineCurveSteps; ++i)
        if (!(std::fabs(linearToSrgb(fine_[c][size_t(i)]) - float(i) / float(kFineCurveSteps)) <= kCurveTolerance))
          return false;
    return true;
  }

  bool describeFloat(cmsHPROFILE in) {
    cmsHPROFILE out = openProfile(kColorProfileNative);
    if (!out) return false;
    // The perceptual intent with default flags, so lcms2 may use the profile's tables.
    transform_ = cmsCreateTransformTHR(nullptr, in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(out);
    // Float is set even when the transform fails; describe then returns false and embeddedProfile
    // keeps nullptr for these bytes.
    path_ = Path::Float;
    return transform_ != nullptr;
  }

  Path path_ = Path::Float;
  // curve8_ and fine_ are filled only on the shaper paths, matrix_ likewise; the float path uses
  // transform_ alone.
  std::array<std::vector<float>, 3> curve8_, fine_;
  mutable std::array<std::vector<float>, 3> curve16_;
  mutable std::once_flag once16_;
  std::array<float, 9> matrix_{};
  cmsHTRANSFORM transform_ = nullptr;
};

}  // namespace

std::shared_ptr<const EmbeddedProfile> embeddedProfile(const std::vector<uint8_t>& icc) {
  // A few profiles at a time: a batch of photos from one camera or one editor shares one.
  constexpr size_t kKept = 8;
  static std::mutex mutex;
  static std::deque<std::pair<std::vector<uint8_t>, std::shared_ptr<const EmbeddedProfile>>> kept;
  // Shorter than an ICC header; nothing is cached for such input.
  if (icc.size() < 128) return nullptr;
  {
    std::lock_guard lock(mutex);
    // Matched on the whole byte content, not on a description or an ID.
    for (const auto& [bytes, profile] : kept)
      if (bytes == icc) return profile;
  }
  // Parsing runs without the lock, so a slow profile does not hold up lookups of the cached ones.
  auto made = std::make_shared<ProfileDescription>();
  std::shared_ptr<const EmbeddedProfile> profile;
  if (made->describe(icc)) profile = std::move(made);
  std::lock_guard lock(mutex);
  // Unusable profiles are kept as nullptr too, so repeating the same bytes skips reparsing. A hit
  // does not move its entry, so the earliest inserted is dropped first.
  kept.emplace_front(icc, profile);
  if (kept.size() > kKept) kept.pop_back();
  return profile;
}

namespace {

// ---- samples of other colour models ----

// A press characterised by its paper and the 16 overprints of its four inks (CIE XYZ, D50, paper
// of Y = 100: coated offset per ISO 12647-2, the FOGRA39 measurements Debian ships in
// icc-profiles-free under the zlib licence) and the printed area of each ink's tone values 0, 10,
// ..., 100 %. The colour of a tone is the Yule-Nielsen modified Neugebauer model of the printed
// areas (n = 1.6): within 2.4 CIELAB units (mean) of the 1617 measured patches.
struct PressModel {
  static constexpr double kN = 1.6;
  // Index: cyan 8, magenta 4, yellow 2, black 1 (set when the ink is printed).
  static constexpr double kPrimaries[16][3] = {
      {84.48, 87.62, 74.57}, {2.02, 2.10, 1.73}, {69.17, 74.16, 7.04}, {1.84, 2.04, 0.82},
      {33.03, 16.79, 15.01}, {1.61, 1.18, 0.89}, {30.20, 16.02, 2.30}, {1.56, 1.31, 0.65},
      {15.02, 22.93, 52.85}, {0.91, 1.18, 1.79}, {8.16, 18.42, 6.74},  {0.89, 1.31, 0.85},
      {5.67, 4.10, 15.67},   {0.99, 0.87, 1.08}, {3.66, 3.80, 3.13},   {0.93, 0.97, 0.69}};
  static constexpr double kArea[4][11] = {
      {0, 0.1059, 0.2141, 0.3208, 0.4317, 0.5388, 0.6467, 0.7493, 0.8453, 0.9284, 1},
      {0, 0.1118, 0.2234, 0.3378, 0.4515, 0.5646, 0.6725, 0.7739, 0.8667, 0.9419, 1},
      {0, 0.1055, 0.2130, 0.3244, 0.4362, 0.5464, 0.6554, 0.7601, 0.8558, 0.9351, 1},
      {0, 0.1101, 0.2174, 0.3268, 0.4320, 0.5385, 0.6392, 0.7412, 0.8344, 0.9230, 1}};

  static double area(int ink, double tone) {
    // Tones step by 10 % between the eleven table entries. For tone 0.25, x = 2.5 and i = 2,
    // giving halfway between entries 2 and 3; tone 1 gives i = 9 with fraction 1, so entry 10.
    const double x = std::clamp(tone, 0.0, 1.0) * 10;
    const int i = std::min(int(x), 9);
    return kArea[ink][i] + (kArea[ink][i + 1] - kArea[ink][i]) * (x - i);
  }

  // Media-relative XYZ (the paper as the PCS white) of tone values 0..1 of cyan, magenta, yellow, black.
  static cmsCIEXYZ colour(const double tone[4]) {
    double a[4];
    for (int k = 0; k < 4; ++k) a[k] = area(k, tone[k]);
    double sum[3] = {0, 0, 0};
    for (int p = 0; p < 16; ++p) {
      double w = 1;
      // Bit (3 − k) of p says whether ink k is printed in overprint p. Its weight is that ink's
      // area, or the unprinted share when the bit is clear.
      for (int k = 0; k < 4; ++k) w *= (p >> (3 - k)) & 1 ? a[k] : 1 - a[k];
      for (int c = 0; c < 3; ++c) sum[c] += w * std::pow(kPrimaries[p][c], 1 / kN);
    }
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const double white[3] = {d50->X, d50->Y, d50->Z};
    double xyz[3];
    // Dividing by the paper's own value maps the paper to D50 white. With all tones 0, only p = 0
    // has weight 1, so the result is exactly D50.
    for (int c = 0; c < 3; ++c) xyz[c] = std::pow(sum[c], kN) / kPrimaries[0][c] * white[c];
    return {xyz[0], xyz[1], xyz[2]};
  }

  // The lcms2 sampler callback receives each grid node as four 16-bit ink values and writes
  // encoded Lab. Returning TRUE keeps the sampling going.
  static cmsInt32Number sample(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const double tone[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    const cmsCIEXYZ xyz = colour(tone);
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
  }

  // An output profile of the press: CMYK to CIELAB through a 17-point table (AToB0, which lcms2 takes
  // for every intent), the paper as its media white.
  static std::vector<uint8_t> profile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    if (!p) return {};
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
    bool ok = false;
    if (cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3)) {
      // 17 grid points on each of the 4 inks gives 17⁴ = 83521 nodes, each computed through
      // sample.
      cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
      // A lutAtoBType table holds curves around its grid (identities here).
      ok = clut && cmsStageSampleCLut16bit(clut, sample, nullptr, 0) &&
           cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut) &&
           cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
           cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
           cmsWriteTag(p, cmsSigAToB0Tag, lut);
      // A grid that never entered the pipeline is freed here; once inserted, cmsPipelineFree frees
      // it.
      if (clut && !cmsPipelineStageCount(lut)) cmsStageFree(clut);
      cmsPipelineFree(lut);
    }
    // The model's values are on a scale where the paper's Y is 100, and lcms2 wants the white on a
    // scale of 1.
    const cmsCIEXYZ paper{kPrimaries[0][0] / 100, kPrimaries[0][1] / 100, kPrimaries[0][2] / 100};
    ok = ok && cmsWriteTag(p, cmsSigMediaWhitePointTag, &paper);
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
      cmsMLUsetASCII(mlu, "en", "US", "Coated offset press (ISO 12647-2 model)");
      ok = ok && cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
      cmsMLUfree(mlu);
    }
    // Through profileBytes, so the press profile also carries the fixed date and no profile ID.
    std::vector<uint8_t> bytes = ok ? profileBytes(p) : std::vector<uint8_t>{};
    cmsCloseProfile(p);
    return bytes;
  }
};

// Inks through an lcms2 transform; inverted 8-bit inks are turned round first, a run at a time
// (lcms2's float pipeline takes no inverted integer input).
class InksToLinear final : public SamplesToLinear {
 public:
  InksToLinear(cmsHTRANSFORM t, bool inverted, int samples, int dstChannels)
      : transform_(t), inverted_(inverted), samples_(samples), dstChannels_(dstChannels) {}
  ~InksToLinear() override { cmsDeleteTransform(transform_); }
  void convert(const void* src, float* dst, size_t pixels) const override {
    if (!inverted_) {
      cmsDoTransform(transform_, src, dst, cmsUInt32Number(pixels));
      return;
    }
    constexpr size_t kRun = 256;
    // 8 bytes per pixel covers the most a pixel can hold here: 4 inks plus at most 4 extra
    // samples, all 8-bit, which cmykToLinear enforces.
    uint8_t run[kRun * 8];
    const auto* in = static_cast<const uint8_t*>(src);
    const size_t step = size_t(samples_);
    for (size_t done = 0; done < pixels; done += kRun) {
      const size_t n = std::min(kRun, pixels - done);
      // Inverts every sample of the run, extra samples included, before lcms2 sees it.
      for (size_t i = 0; i < n * step; ++i) run[i] = uint8_t(255 - in[done * step + i]);
      // The output advances by dstChannels floats per pixel, matching the stride rgbFloatFormat
      // declares.
      cmsDoTransform(transform_, run, dst + done * size_t(dstChannels_), cmsUInt32Number(n));
    }
  }

 private:
  cmsHTRANSFORM transform_;
  bool inverted_;
  int samples_, dstChannels_;
};

// Float RGB output with room for the caller's extra channels.
cmsUInt32Number rgbFloatFormat(int channels) {
  // For example, 4 channels give EXTRA_SH(1): three colour floats and one extra float per pixel in
  // the stride.
  return FLOAT_SH(1) | COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(std::max(0, channels - 3)) | BYTES_SH(4);
}

// CIELAB floats relative to a reference white: adapted to D50 (Bradford, linear in XYZ, so a matrix)
// and then through lcms2's Lab profile.
class LabToLinear final : public SamplesToLinear {
 public:
  LabToLinear(const cmsCIEXYZ& white, std::array<double, 9> adapt, cmsHTRANSFORM t, int dstChannels)
      : white_(white), adapt_(adapt), transform_(t), dstChannels_(dstChannels) {}
  ~LabToLinear() override { cmsDeleteTransform(transform_); }
  void convert(const void* src, float* dst, size_t pixels) const override {
    const float* in = static_cast<const float*>(src);
    constexpr size_t kRun = 256;
    float lab[kRun * 3];
    for (size_t done = 0; done < pixels; done += kRun) {
      const size_t n = std::min(kRun, pixels - done);
      for (size_t i = 0; i < n; ++i) {
        const float* p = in + (done + i) * 3;
        cmsCIELab l{p[0], p[1], p[2]};
        cmsCIEXYZ xyz;
        // Lab relative to the caller's white goes to XYZ under that white, then through adapt_ to
        // D50, then back to Lab under D50, which is what lcms2's Lab profile expects.
        cmsLab2XYZ(&white_, &xyz, &l);
        const auto& m = adapt_;
        const cmsCIEXYZ d50{m[0] * xyz.X + m[1] * xyz.Y + m[2] * xyz.Z, m[3] * xyz.X + m[4] * xyz.Y + m[5] * xyz.Z,
                            m[6] * xyz.X + m[7] * xyz.Y + m[8] * xyz.Z};
        cmsXYZ2Lab(cmsD50_XYZ(), &l, &d50);
        lab[i * 3] = float(l.L), lab[i * 3 + 1] = float(l.a), lab[i * 3 + 2] = float(l.b);
      }
      // Each run of up to 256 pixels is gathered as D50 Lab in the local buffer and converted in
      // one call.
      cmsDoTransform(transform_, lab, dst + done * size_t(dstChannels_), cmsUInt32Number(n));
    }
  }

 private:
  cmsCIEXYZ white_;
  std::array<double, 9> adapt_;
  cmsHTRANSFORM transform_;
  int dstChannels_;
};

}  // namespace

const std::vector<uint8_t>& standardPressProfile() {
  // Built once on first use; an empty vector means the model's profile could not be made, and
  // cmykToLinear then finds no input profile.
  static const std::vector<uint8_t> bytes = PressModel::profile();
  return bytes;
}

std::unique_ptr<SamplesToLinear> cmykToLinear(const std::vector<uint8_t>& icc, int depth, bool inverted,
                                              int extraSamples, int dstChannels) {
  // Inversion is only for 8-bit input. The limits on extra samples keep InksToLinear's
  // 8-byte-per-pixel run buffer big enough.
  if ((depth != 8 && depth != 16) || (inverted && depth != 8) || extraSamples < 0 || extraSamples > 4 ||
      dstChannels < 3 || dstChannels > 4)
    return nullptr;
  cmsHPROFILE in = icc.empty() ? nullptr : cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  if (in && cmsGetColorSpace(in) != cmsSigCmykData) {
    cmsCloseProfile(in);
    in = nullptr;
  }
  // The press model stands in when no profile was given, when it would not parse, or when it was
  // not CMYK.
  if (!in) {
    const auto& press = standardPressProfile();
    in = press.empty() ? nullptr : cmsOpenProfileFromMem(press.data(), cmsUInt32Number(press.size()));
  }
  cmsHPROFILE out = openProfile(kColorProfileNative);
  // BYTES_SH(depth / 8) gives 1 byte for 8-bit samples and 2 for 16-bit.
  const cmsUInt32Number format = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(extraSamples) | BYTES_SH(depth / 8);
  cmsHTRANSFORM t = in && out ? cmsCreateTransformTHR(nullptr, in, format, out, rgbFloatFormat(dstChannels),
                                                      INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
                              : nullptr;
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  // On success, the transform's ownership passes to InksToLinear, which deletes it.
  return t ? std::make_unique<InksToLinear>(t, inverted, 4 + extraSamples, dstChannels) : nullptr;
}

std::unique_ptr<SamplesToLinear> labToLinear(double whiteX, double whiteY, int dstChannels) {
  // x and y must be positive with x + y < 1, so the white's z = 1 − x − y is positive. D65, at
  // (0.3127, 0.3290), passes.
  if (!(whiteY > 0) || !(whiteX > 0) || whiteX + whiteY >= 1 || dstChannels < 3 || dstChannels > 4) return nullptr;
  const cmsCIExyY xyY{whiteX, whiteY, 1.0};
  cmsCIEXYZ white;
  cmsxyY2XYZ(&white, &xyY);
  std::array<double, 9> adapt{};
  // Bradford adaptation is linear, so adapting the three unit XYZ vectors gives the matrix's
  // columns.
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ unit{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
    cmsCIEXYZ column;
    if (!cmsAdaptToIlluminant(&column, &white, cmsD50_XYZ(), &unit)) return nullptr;
    adapt[size_t(c)] = column.X, adapt[size_t(3 + c)] = column.Y, adapt[size_t(6 + c)] = column.Z;
  }
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), out = openProfile(kColorProfileNative);
  cmsHTRANSFORM t = lab && out ? cmsCreateTransformTHR(nullptr, lab, TYPE_Lab_FLT, out, rgbFloatFormat(dstChannels),
                                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)
                               : nullptr;
  if (lab) cmsCloseProfile(lab);
  if (out) cmsCloseProfile(out);
  return t ? std::make_unique<LabToLinear>(white, adapt, t, dstChannels) : nullptr;
}

ColorSpace::ColorSpace(ImageDataColorProfileType type, std::vector<uint8_t> icc, std::string name, bool linear)
    : type_(type), icc_(std::move(icc)), name_(std::move(name)), linear_(linear) {}

ColorSpacePtr createColorSpace(ImageDataColorProfileType type) {
  if (!isValidColorProfileType(type)) return nullptr;
  {
    std::lock_guard lock(gSpacesMutex);
    // The lock is dropped while the profile is built, so two threads may build the same type at
    // once.
    if (auto it = gSpaces.find(type); it != gSpaces.end()) return it->second;
  }
  cmsHPROFILE p = openProfile(type);
  if (!p) return nullptr;
  char name[256] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
  auto cs = std::make_shared<const ColorSpace>(type, profileBytes(p), name,
                                               type == kColorProfileNative || type == kColorProfileWorking);
  cmsCloseProfile(p);
  std::lock_guard lock(gSpacesMutex);
  // emplace keeps whichever entry got in first, so every caller ends up with the same pointer for
  // a type.
  return gSpaces.emplace(type, cs).first->second;
}

ColorSpacePtr createColorSpace(int type) {
  return isValidColorProfileType(type) ? createColorSpace(ImageDataColorProfileType(type)) : nullptr;
}

ColorSpacePtr createColorSpaceFromICC(const uint8_t* icc, size_t size) {
  if (!icc || size < 128) return nullptr;
  cmsHPROFILE p = cmsOpenProfileFromMem(icc, cmsUInt32Number(size));
  if (!p) return nullptr;
  auto space = cmsGetColorSpace(p);
  char name[256] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
  cmsCloseProfile(p);
  // Gray is accepted here, but colorTransformBetween only converts between RGB spaces.
  if (space != cmsSigRgbData && space != cmsSigGrayData) return nullptr;
  // The type is Unknown, so isSameColorSpace compares such spaces by their bytes.
  return std::make_shared<const ColorSpace>(kColorProfileUnknown, std::vector<uint8_t>(icc, icc + size), name, false);
}

bool colorTransformIpp(const float* src, float* dst, ImageDataColorProfileType srcType,
                       ImageDataColorProfileType dstType, int dataType, Size size) {
  if (!src || !dst || dataType != kColorDataTypeRGBFloat || size.isEmpty()) return false;
  if (!isValidColorProfileType(srcType) || !isValidColorProfileType(dstType)) return false;
  const size_t pixels = size_t(size.width) * size_t(size.height);
  if (sameSpace(srcType, dstType)) {
    // Equal spaces need no work; the copy is skipped when converting in place.
    if (src != dst) std::copy_n(src, pixels * 3, dst);
    return true;
  }
  // Shared and cached for the process, so it is not deleted here, unlike the one-off transforms
  // below.
  cmsHTRANSFORM t = transformFor(srcType, dstType);
  if (!t) return false;
  runTransform(t, src, dst, pixels);
  return true;
}

bool colorTransformFromICC(const float* src, float* dst, size_t pixelCount, const std::vector<uint8_t>& icc,
                           ImageDataColorProfileType dstType) {
  if (!src || !dst || icc.empty()) return false;
  // The common case goes through the embeddedProfile cache and its fast paths instead of a fresh
  // lcms2 transform.
  if (sameSpace(dstType, kColorProfileNative)) {
    auto profile = embeddedProfile(icc);
    if (!profile) return false;
    profile->toLinear(src, dst, pixelCount);
    return true;
  }
  if (sameSpace(dstType, kColorProfileSRGB))
    if (auto profile = embeddedProfile(icc); profile && profile->path() == EmbeddedProfile::Path::Srgb) {
      if (src != dst) std::copy_n(src, pixelCount * 3, dst);
      return true;
    }
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  if (!in) return false;
  cmsHPROFILE out = openProfile(dstType);
  cmsHTRANSFORM t = nullptr;
  // Only RGB sources are converted; gray or CMYK profiles return false.
  if (out && cmsGetColorSpace(in) == cmsSigRgbData)
    t = cmsCreateTransformTHR(nullptr, in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!t) return false;
  runTransform(t, src, dst, pixelCount);
  cmsDeleteTransform(t);
  return true;
}

bool colorTransformBetween(const float* src, float* dst, size_t pixelCount, const ColorSpace& from,
                           const ColorSpace& to) {
  if (!src || !dst) return false;
  if (isSameColorSpace(from, to)) {
    if (src != dst) std::copy_n(src, pixelCount * 3, dst);
    return true;
  }
  const auto& a = from.iccData();
  const auto& b = to.iccData();
  if (a.empty() || b.empty()) return false;
  cmsHPROFILE in = cmsOpenProfileFromMem(a.data(), cmsUInt32Number(a.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
  cmsHTRANSFORM t = nullptr;
  // Both spaces must be RGB. A transform is built and deleted on every call, none are cached.
  if (in && out && cmsGetColorSpace(in) == cmsSigRgbData && cmsGetColorSpace(out) == cmsSigRgbData)
    t = cmsCreateTransformTHR(nullptr, in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                              cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!t) return false;
  runTransform(t, src, dst, pixelCount);
  cmsDeleteTransform(t);
  return true;
}

bool isSameColorSpace(const ColorSpace& a, const ColorSpace& b) {
  // Built-in types compare after folding aliases; as soon as either side is Unknown, the
  // comparison falls back to the ICC bytes.
  if (a.type() != kColorProfileUnknown && b.type() != kColorProfileUnknown) return sameSpace(a.type(), b.type());
  return a.iccData() == b.iccData();
}

ImageDataRGBfPtr convertColorProfile(const ImageDataRGBfPtr& src, ImageDataColorProfileType dstType) {
  if (!src || !isValidColorProfileType(dstType)) return nullptr;
  // An exact type match hands back the same image. Aliases such as Generic and sRGB still go
  // through colorTransformIpp, which copies.
  if (src->colorProfileType() == dstType) return src;
  auto out = ImageDataRGBf::createUninitialized(src->width(), src->height(), dstType);
  if (!out) return nullptr;
  if (!colorTransformIpp(src->floats(), out->floats(), src->colorProfileType(), dstType, kColorDataTypeRGBFloat,
                         {src->width(), src->height()}))
    return nullptr;
  return out;
}

bool convertColorProfileInPlace(ImageDataRGBf& data, ImageDataColorProfileType dstType) {
  if (data.colorProfileType() == dstType) return true;
  if (!colorTransformIpp(data.floats(), data.floats(), data.colorProfileType(), dstType, kColorDataTypeRGBFloat,
                         {data.width(), data.height()}))
    return false;
  // The type changes only after a successful conversion, so a failure leaves the recorded type as
  // it was.
  data.setColorProfileType(dstType);
  return true;
}

float srgbToLinear(float v) {
  float a = std::fabs(v);
  // The linear segment below 0.04045 joins the power curve. For example, 0.5 gives ((0.5 + 0.055)
  // / 1.055)^2.4 ≈ 0.214.
  float r = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  // copysign mirrors the curve for negative values, which out-of-gamut floats can have.
  return std::copysign(r, v);
}

float linearToSrgb(float v) {
  float a = std::fabs(v);
  // The inverse of srgbToLinear: 0.214 returns to about 0.5, and the 0.0031308 threshold is the
  // image of 0.04045.
  float r = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.f / 2.4f) - 0.055f;
  return std::copysign(r, v);
}

std::vector<uint8_t> rgbProfileBytes(const Chromaticities& space, const std::vector<float>& curve,
                                     const char* description) {
  // A tabulated curve needs at least its two ends.
  if (curve.size() < 2) return {};
  const cmsCIExyY white{space.white[0], space.white[1], 1.0};
  const cmsCIExyYTRIPLE primaries{
      {space.red[0], space.red[1], 1.0}, {space.green[0], space.green[1], 1.0}, {space.blue[0], space.blue[1], 1.0}};
  // lcms2 places the samples evenly over 0..1, and the same curve serves all three channels.
  cmsToneCurve* tone = cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(curve.size()), curve.data());
  cmsHPROFILE p = makeMatrixProfile(white, primaries, tone, description);
  if (tone) cmsFreeToneCurve(tone);
  if (!p) return {};
  std::vector<uint8_t> out = profileBytes(p);
  cmsCloseProfile(p);
  return out;
}

}  // namespace rova
