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
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  if (p) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  }
  return p;
}

cmsHPROFILE makeMatrixProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma,
                              const char* description) {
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
      return makeMatrixProfile(kD65, kAdobe, 563.0 / 256.0, "Adobe RGB (1998)");
    case kColorProfileProPhoto:
      return makeMatrixProfile(kD50, kProPhoto, 1.8, "ProPhoto RGB");
    default:
      return nullptr;
  }
}

std::vector<uint8_t> profileBytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  if (!cmsSaveProfileToMem(p, nullptr, &n) || n == 0) return {};
  std::vector<uint8_t> out(n);
  if (!cmsSaveProfileToMem(p, out.data(), &n)) return {};
  return out;
}

std::mutex gMutex;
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
std::map<std::pair<int, int>, cmsHTRANSFORM>& gTransforms = gTransformCache.map;

// Float transforms are thread-safe without the cache; made once per pair and kept for the process.
cmsHTRANSFORM transformFor(ImageDataColorProfileType src, ImageDataColorProfileType dst) {
  std::lock_guard lock(gMutex);
  auto key = std::make_pair(int(src), int(dst));
  if (auto it = gTransforms.find(key); it != gTransforms.end()) return it->second;
  cmsHPROFILE a = openProfile(src), b = openProfile(dst);
  cmsHTRANSFORM t = nullptr;
  if (a && b)
    t = cmsCreateTransformTHR(nullptr, a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                              cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  if (a) cmsCloseProfile(a);
  if (b) cmsCloseProfile(b);
  gTransforms[key] = t;
  return t;
}

// Runs a transform over interleaved float RGB in parallel chunks.
void runTransform(cmsHTRANSFORM t, const float* src, float* dst, size_t pixels) {
  constexpr size_t kChunk = 16384;
  const int64_t chunks = int64_t((pixels + kChunk - 1) / kChunk);
  parallelFor(chunks, 1, [&](int64_t c0, int64_t c1) {
    for (int64_t c = c0; c < c1; ++c) {
      size_t start = size_t(c) * kChunk, n = std::min(kChunk, pixels - start);
      cmsDoTransform(t, src + start * 3, dst + start * 3, cmsUInt32Number(n));
    }
  });
}

bool sameSpace(ImageDataColorProfileType a, ImageDataColorProfileType b) {
  auto canon = [](ImageDataColorProfileType t) {
    if (t == kColorProfileGeneric || t == kColorProfileGray) return kColorProfileSRGB;
    if (t == kColorProfileWorking) return kColorProfileNative;
    return t;
  };
  return canon(a) == canon(b);
}

// ---- embedded profiles ----

constexpr int kCurveSteps = 4096;  // intervals of the fine curve tables (float input)

// Row-major 3 x 3 matrix of a profile's colorants (columns: red, green, blue in XYZ, D50).
bool colorantMatrix(cmsHPROFILE p, std::array<double, 9>& m) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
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
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (!(std::fabs(det) > 1e-12)) return false;
  out = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  return true;
}

// XYZ (D50) to linear Rec. 709: the inverse of the colorants lcms2 gives our linear profile.
const std::array<double, 9>* xyzToLinear709() {
  static const auto m = []() -> std::optional<std::array<double, 9>> {
    cmsHPROFILE p = openProfile(kColorProfileNative);
    std::array<double, 9> c{}, inv{};
    const bool ok = p && colorantMatrix(p, c) && invert(c, inv);
    if (p) cmsCloseProfile(p);
    if (!ok) return std::nullopt;
    return inv;
  }();
  return m ? &*m : nullptr;
}

float fineLookup(const std::vector<float>& t, float v) {
  v = v > 0.f ? std::min(v, 1.f) : 0.f;  // NaN gives 0
  const float x = v * float(kCurveSteps);
  const int i = std::min(int(x), kCurveSteps - 1);
  return t[size_t(i)] + (t[size_t(i) + 1] - t[size_t(i)]) * (x - float(i));
}

// Runs body over pixel ranges of a buffer in parallel pieces.
void forPixelPieces(size_t pixels, const std::function<void(size_t, size_t)>& body) {
  constexpr size_t kPiece = 16384;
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
    const bool ok = cmsGetColorSpace(in) == cmsSigRgbData && (describeShaper(in) || describeFloat(in));
    cmsCloseProfile(in);
    return ok;
  }

  Path path() const override { return path_; }
  const float* curve8(int c) const override { return path_ == Path::Shaper ? curve8_[size_t(c)].data() : nullptr; }
  const float* curve16(int c) const override {
    if (path_ != Path::Shaper) return nullptr;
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
      case Path::Srgb:
        forPixelPieces(pixels, [&](size_t p0, size_t p1) {
          for (size_t i = p0 * 3; i < p1 * 3; ++i) dst[i] = srgbToLinear(src[i]);
        });
        break;
      case Path::Shaper:
        forPixelPieces(pixels, [&](size_t p0, size_t p1) {
          const float* m = matrix_.data();
          for (size_t i = p0 * 3; i < p1 * 3; i += 3) {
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
      for (int i = 0; i < 256; ++i) curve8_[c][size_t(i)] = cmsEvalToneCurveFloat(curve, float(i) / 255.f);
      fine_[c].resize(kCurveSteps + 1);
      for (int i = 0; i <= kCurveSteps; ++i)
        fine_[c][size_t(i)] = cmsEvalToneCurveFloat(curve, float(i) / float(kCurveSteps));
    }
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 3; ++c) {
        double v = 0;
        for (size_t k = 0; k < 3; ++k) v += (*toLinear)[r * 3 + k] * colorants[k * 3 + c];
        matrix_[r * 3 + c] = float(v);
      }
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
      for (int i = 0; i <= kCurveSteps; ++i)
        if (!(std::fabs(linearToSrgb(fine_[c][size_t(i)]) - float(i) / float(kCurveSteps)) <= kCurveTolerance))
          return false;
    return true;
  }

  bool describeFloat(cmsHPROFILE in) {
    cmsHPROFILE out = openProfile(kColorProfileNative);
    if (!out) return false;
    transform_ = cmsCreateTransformTHR(nullptr, in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(out);
    path_ = Path::Float;
    return transform_ != nullptr;
  }

  Path path_ = Path::Float;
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
  if (icc.size() < 128) return nullptr;
  {
    std::lock_guard lock(mutex);
    for (const auto& [bytes, profile] : kept)
      if (bytes == icc) return profile;
  }
  auto made = std::make_shared<ProfileDescription>();
  std::shared_ptr<const EmbeddedProfile> profile;
  if (made->describe(icc)) profile = std::move(made);
  std::lock_guard lock(mutex);
  kept.emplace_front(icc, profile);
  if (kept.size() > kKept) kept.pop_back();
  return profile;
}

ColorSpace::ColorSpace(ImageDataColorProfileType type, std::vector<uint8_t> icc, std::string name, bool linear)
    : type_(type), icc_(std::move(icc)), name_(std::move(name)), linear_(linear) {}

ColorSpacePtr createColorSpace(ImageDataColorProfileType type) {
  if (!isValidColorProfileType(type)) return nullptr;
  {
    std::lock_guard lock(gMutex);
    if (auto it = gSpaces.find(type); it != gSpaces.end()) return it->second;
  }
  cmsHPROFILE p = openProfile(type);
  if (!p) return nullptr;
  char name[256] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
  auto cs = std::make_shared<const ColorSpace>(type, profileBytes(p), name,
                                               type == kColorProfileNative || type == kColorProfileWorking);
  cmsCloseProfile(p);
  std::lock_guard lock(gMutex);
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
  if (space != cmsSigRgbData && space != cmsSigGrayData) return nullptr;
  return std::make_shared<const ColorSpace>(kColorProfileUnknown, std::vector<uint8_t>(icc, icc + size), name, false);
}

bool colorTransformIpp(const float* src, float* dst, ImageDataColorProfileType srcType,
                       ImageDataColorProfileType dstType, int dataType, Size size) {
  if (!src || !dst || dataType != kColorDataTypeRGBFloat || size.isEmpty()) return false;
  if (!isValidColorProfileType(srcType) || !isValidColorProfileType(dstType)) return false;
  const size_t pixels = size_t(size.width) * size_t(size.height);
  if (sameSpace(srcType, dstType)) {
    if (src != dst) std::copy_n(src, pixels * 3, dst);
    return true;
  }
  cmsHTRANSFORM t = transformFor(srcType, dstType);
  if (!t) return false;
  runTransform(t, src, dst, pixels);
  return true;
}

bool colorTransformFromICC(const float* src, float* dst, size_t pixelCount, const std::vector<uint8_t>& icc,
                           ImageDataColorProfileType dstType) {
  if (!src || !dst || icc.empty()) return false;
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
  if (a.type() != kColorProfileUnknown && b.type() != kColorProfileUnknown) return sameSpace(a.type(), b.type());
  return a.iccData() == b.iccData();
}

ImageDataRGBfPtr convertColorProfile(const ImageDataRGBfPtr& src, ImageDataColorProfileType dstType) {
  if (!src || !isValidColorProfileType(dstType)) return nullptr;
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
  data.setColorProfileType(dstType);
  return true;
}

float srgbToLinear(float v) {
  float a = std::fabs(v);
  float r = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(r, v);
}

float linearToSrgb(float v) {
  float a = std::fabs(v);
  float r = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.f / 2.4f) - 0.055f;
  return std::copysign(r, v);
}

std::vector<uint8_t> rgbProfileBytes(const Chromaticities& space, const std::vector<float>& curve,
                                     const char* description) {
  if (curve.size() < 2) return {};
  const cmsCIExyY white{space.white[0], space.white[1], 1.0};
  const cmsCIExyYTRIPLE primaries{
      {space.red[0], space.red[1], 1.0}, {space.green[0], space.green[1], 1.0}, {space.blue[0], space.blue[1], 1.0}};
  cmsToneCurve* tone = cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(curve.size()), curve.data());
  cmsHPROFILE p = makeMatrixProfile(white, primaries, tone, description);
  if (tone) cmsFreeToneCurve(tone);
  if (!p) return {};
  std::vector<uint8_t> out = profileBytes(p);
  cmsCloseProfile(p);
  return out;
}

}  // namespace rova
