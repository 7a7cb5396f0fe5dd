// Fixtures are described with designated initialisers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/rova/EngineTestFiles.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
using namespace enginetest;

namespace {

using Path = EmbeddedProfile::Path;

std::vector<uint8_t> bytesOf(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  std::vector<uint8_t> out;
  if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
    out.resize(n);
    if (!cmsSaveProfileToMem(p, out.data(), &n)) out.clear();
  }
  if (p) cmsCloseProfile(p);
  return out;
}

void describe(cmsHPROFILE p, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

const cmsCIExyY kD65{0.3127, 0.3290, 1.0};
const cmsCIExyY kD50{0.3457, 0.3585, 1.0};
const cmsCIExyYTRIPLE kRec709{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kAdobe{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kProPhoto{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
const cmsCIExyYTRIPLE kP3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

// An RGB matrix profile whose three channels share one curve (freed here).
std::vector<uint8_t> matrixProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve,
                                   const char* name) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (p) describe(p, name);
  return bytesOf(p);
}

cmsToneCurve* gamma(double g) { return cmsBuildGamma(nullptr, g); }
// The sRGB curve as IEC 61966-2-1 gives it (parametric type 4).
cmsToneCurve* srgbCurve() {
  const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}
// The sRGB curve as a table of 1024 points, as many camera and editor profiles store it.
cmsToneCurve* srgbTable() {
  std::vector<cmsUInt16Number> t(1024);
  for (size_t i = 0; i < t.size(); ++i) t[i] = cmsUInt16Number(std::lround(srgbToLinear(float(i) / 1023.f) * 65535));
  return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(t.size()), t.data());
}

// An input profile of lookup tables only: Adobe RGB sampled on a 17-point grid into Lab.
std::vector<uint8_t> lookupTableProfile() {
  cmsHPROFILE adobe = cmsOpenProfileFromMem(createColorSpace(kColorProfileAdobeRGB)->iccData().data(),
                                            cmsUInt32Number(createColorSpace(kColorProfileAdobeRGB)->iccData().size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(adobe, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(adobe);
  cmsCloseProfile(lab);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
  cmsStageSampleCLut16bit(
      grid,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), in, out, 1);
        return TRUE;
      },
      toLab, 0);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(pipe, cmsAT_END, grid);
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigLabData);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  describe(p, "Lookup-table RGB");
  cmsPipelineFree(pipe);
  cmsDeleteTransform(toLab);
  return bytesOf(p);
}

// Linear Rec. 709 into CIELAB (D65), without clipping: wide-gamut colours keep their difference.
Lab labOf(const float* rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  return {116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))};
}

// The transform every embedded profile took before: lcms2's float pipeline, uncached and unchanged.
std::vector<float> floatPipeline(const std::vector<uint8_t>& icc, const std::vector<float>& encoded) {
  const auto& working = createColorSpace(kColorProfileNative)->iccData();
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(working.data(), cmsUInt32Number(working.size()));
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  std::vector<float> linear(encoded.size());
  if (t) {
    cmsDoTransform(t, encoded.data(), linear.data(), cmsUInt32Number(encoded.size() / 3));
    cmsDeleteTransform(t);
  }
  return linear;
}

struct ProfileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  Path path;
};

std::vector<ProfileCase> profileCases() {
  return {
      {"sRGB (lcms2's own)",
       [] {
         cmsHPROFILE p = cmsCreate_sRGBProfile();
         return bytesOf(p);
       },
       Path::Srgb},
      {"sRGB, 1024-point curves", [] { return matrixProfile(kD65, kRec709, srgbTable(), "Camera colour"); },
       Path::Srgb},
      {"named sRGB, gamma 2.2 curves", [] { return matrixProfile(kD65, kRec709, gamma(2.2), "sRGB IEC61966-2.1"); },
       Path::Shaper},
      {"Adobe RGB", [] { return matrixProfile(kD65, kAdobe, gamma(563.0 / 256), "Adobe RGB (1998)"); }, Path::Shaper},
      {"ProPhoto RGB", [] { return matrixProfile(kD50, kProPhoto, gamma(1.8), "ProPhoto RGB"); }, Path::Shaper},
      {"Display P3", [] { return matrixProfile(kD65, kP3, srgbCurve(), "Display P3"); }, Path::Shaper},
      {"lookup tables", lookupTableProfile, Path::Float},
  };
}

// Every 8-bit code of each channel in steps of 15 (and the ends): 18^3 colours, as a square image.
constexpr int kSide = 77;  // 77 x 77 >= 18^3
Rgb8 codeAt(int x, int y) {
  const int i = std::min(y * kSide + x, 18 * 18 * 18 - 1);
  return {uint8_t(15 * (i % 18)), uint8_t(15 * (i / 18 % 18)), uint8_t(15 * (i / 324))};
}

}  // namespace

TEST(EmbeddedProfile, TakesEachProfileByItsContentAndKeepsTheColoursOfTheFloatPipeline) {
  // Each profile's path is chosen by its colorants, curves and tables (a name says nothing), and the
  // pixels read through it, from 8- and 16-bit files, from the float conversion and from a large
  // JPEG converted while it decodes, stay within a fraction of a just-noticeable difference of
  // lcms2's float pipeline: they agree to within about 0.006, and a looser bound would let a matrix a
  // little off pass.
  constexpr double kMaxDeltaE = 0.05;
  std::vector<float> encoded;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (uint8_t v : codeAt(x, y)) encoded.push_back(float(v) / 255.f);
  const auto codes8 = makeBitmap(kSide, kSide, codeAt);
  const auto codes16 =
      makeBitmap16(kSide, kSide, 3, [](int x, int y, int c) { return uint16_t(257 * codeAt(x, y)[size_t(c)]); });
  auto worst = [&](const std::vector<float>& want, const float* got) {
    double e = 0;
    for (size_t i = 0; i < want.size(); i += 3) e = std::max(e, deltaE2000(labOf(&want[i]), labOf(got + i)));
    return e;
  };
  for (const auto& c : profileCases()) {
    SCOPED_TRACE(c.name);
    const auto icc = c.make();
    ASSERT_GT(icc.size(), 128u);
    auto profile = embeddedProfile(icc);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->path(), c.path);
    EXPECT_EQ(embeddedProfile(icc), profile);  // made once, kept
    const auto want = floatPipeline(icc, encoded);

    std::vector<float> floats(encoded.size());
    profile->toLinear(encoded.data(), floats.data(), encoded.size() / 3);
    EXPECT_LT(worst(want, floats.data()), kMaxDeltaE) << "float conversion";

    for (const auto* bitmap : {&codes8, &codes16}) {
      const auto file =
          codecs::encode(*bitmap, {.format = codecs::Format::PNG, .depth = bitmap->depth, .icc = icc}, nullptr);
      auto img = ImageReader::instance().readBytes(file.data(), file.size(), "png", {}, kReadDefaultFlags, nullptr);
      ASSERT_TRUE(img);
      EXPECT_LT(worst(want, img->imageData()->floats()), kMaxDeltaE) << bitmap->depth << "-bit file";
    }
  }
}

TEST(EmbeddedProfile, LargeJpegsInSrgbOrAMatrixProfileConvertWhileDecoding) {
  // A JPEG of a megapixel or more is converted as it decodes: one tagged sRGB reads exactly as the
  // untagged file; one in Adobe RGB matches the float pipeline on the decoded codes.
  const auto picture = makeBitmap(1200, 900, [](int x, int y) {
    return Rgb8{uint8_t(x * 7 % 256), uint8_t(y * 3 % 256), uint8_t((x + 2 * y) % 256)};
  });
  auto read = [](const std::vector<uint8_t>& file, uint32_t flags) -> ImageDataRGBfPtr {
    auto img = ImageReader::instance().readBytes(file.data(), file.size(), "jpg", {}, flags, nullptr);
    return img ? img->imageData() : nullptr;
  };
  const auto untagged =
      read(codecs::encode(picture, {.format = codecs::Format::JPEG, .quality = 0.95}, nullptr), kReadDefaultFlags);
  ASSERT_TRUE(untagged);
  const size_t samples = untagged->pixelCount() * 3;

  const auto srgb = profileCases()[1].make();
  const auto tagged =
      read(codecs::encode(picture, {.format = codecs::Format::JPEG, .quality = 0.95, .icc = srgb}, nullptr),
           kReadDefaultFlags);
  ASSERT_TRUE(tagged);
  EXPECT_TRUE(std::equal(untagged->floats(), untagged->floats() + samples, tagged->floats()));

  const auto adobe = profileCases()[3].make();
  const auto file = codecs::encode(picture, {.format = codecs::Format::JPEG, .quality = 0.95, .icc = adobe}, nullptr);
  const auto inAdobe = read(file, kReadDefaultFlags);
  const auto asStored = read(file, kReadDefaultFlags & ~kReadEmbeddedProfile);
  ASSERT_TRUE(inAdobe && asStored);
  // The decoded codes, every 97th pixel, through the float pipeline.
  std::vector<float> codes, got;
  for (size_t i = 0; i < samples; i += 3 * 97)
    for (size_t k = 0; k < 3; ++k) {
      codes.push_back(std::round(linearToSrgb(asStored->floats()[i + k]) * 255) / 255);
      got.push_back(inAdobe->floats()[i + k]);
    }
  const auto want = floatPipeline(adobe, codes);
  double e = 0;
  for (size_t i = 0; i < want.size(); i += 3) e = std::max(e, deltaE2000(labOf(&want[i]), labOf(&got[i])));
  EXPECT_LT(e, 0.05);
}

TEST(EmbeddedProfile, RefusesWhatIsNoRgbProfile) {
  const std::vector<uint8_t> garbage(512, 7);
  EXPECT_EQ(embeddedProfile(garbage), nullptr);
  EXPECT_EQ(embeddedProfile({}), nullptr);
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  const auto grey = bytesOf(cmsCreateGrayProfile(cmsD50_xyY(), g));
  cmsFreeToneCurve(g);
  ASSERT_GT(grey.size(), 128u);
  EXPECT_EQ(embeddedProfile(grey), nullptr);
}

// Every profile the engine writes states one creation date, not the clock's: the same photo exported
// with the same settings is the same bytes, whenever it is exported. lcms2 reads each back whole.
TEST(EmbeddedProfile, ProfilesWeWriteCarryNoClock) {
  const Chromaticities p3{{0.3127, 0.3290}, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
  std::vector<float> curve(256);
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = std::pow(float(i) / 255, 2.2f);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"sRGB", createColorSpace(kColorProfileSRGB)->iccData()},
      {"Adobe RGB", createColorSpace(kColorProfileAdobeRGB)->iccData()},
      {"ProPhoto", createColorSpace(kColorProfileProPhoto)->iccData()},
      {"linear Rec. 709", createColorSpace(kColorProfileNative)->iccData()},
      {"the press profile", standardPressProfile()},
      {"a matrix profile made twice", rgbProfileBytes(p3, curve, "P3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.bytes.size(), 128u);
    cmsHPROFILE p = cmsOpenProfileFromMem(c.bytes.data(), cmsUInt32Number(c.bytes.size()));
    ASSERT_TRUE(p);
    struct tm when {};
    EXPECT_TRUE(cmsGetHeaderCreationDateTime(p, &when));
    cmsCloseProfile(p);
    EXPECT_EQ(when.tm_year + 1900, 2000);
    EXPECT_EQ(when.tm_mon, 0);
    EXPECT_EQ(when.tm_mday, 1);
    EXPECT_EQ(when.tm_hour * 3600 + when.tm_min * 60 + when.tm_sec, 0);
  }
  EXPECT_EQ(rgbProfileBytes(p3, curve, "P3"), cases[5].bytes);
}
