// Files in colour models other than RGB and grey: CMYK JPEGs (plain, Adobe's inverted CMYK and YCCK)
// and CMYK TIFFs read through their own profile or the standard press profile, CIELAB TIFFs in their
// white point, and BigTIFF read as TIFF. Each is judged against lcms2's own transform of the same
// samples (and, where installed, against lcms2's tificc and jpgicc on the written file).
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/TestSupport.h"
#include "engine/rova/EngineTestFiles.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/codecs/Codecs.h"
#include "rova/reader/ImageReader.h"

namespace fs = std::filesystem;
namespace codecs = rova::codecs;

namespace {

constexpr int kW = 48, kH = 32;

// Ink amounts (0..1: cyan, magenta, yellow, black) of pixel (x, y): every mix of light and heavy inks.
std::array<double, 4> inksAt(int x, int y) {
  return {double(x % 12) / 11, double(y % 8) / 7, double((x / 12 + y / 8) % 4) / 3, double((x * 7 + y * 3) % 10) / 12};
}

// A CMYK profile unlike the standard press (a bluish paper, weaker black, a different dot gain) built
// with lcms2: CMYK to CIELAB through a table sampled from sRGB.
std::vector<uint8_t> testCmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
    double rgb[3];
    const double k = std::pow(in[3] / 65535.0, 0.8) * 0.85;
    const double paper[3] = {0.93, 0.95, 1.0};
    for (int c = 0; c < 3; ++c) rgb[c] = paper[c] * std::pow(1 - in[c] / 65535.0, 1.4) * (1 - k);
    cmsCIELab l;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &l, 1);
    cmsFloat2LabEncoded(out, &l);
    return TRUE;
  };
  EXPECT_TRUE(cmsStageSampleCLut16bit(clut, sampler, toLab, 0));
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  EXPECT_TRUE(cmsWriteTag(p, cmsSigAToB0Tag, lut));
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  cmsDeleteTransform(toLab);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<uint8_t> bytes(n);
  cmsSaveProfileToMem(p, bytes.data(), &n);
  cmsCloseProfile(p);
  return bytes;
}

// lcms2's own reading of CMYK samples (4 a pixel, 0 = no ink) through a profile into sRGB (0..1).
std::vector<double> lcmsCmykToSrgb(const std::vector<uint8_t>& samples, int depth, const std::vector<uint8_t>& icc) {
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())), out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(in, depth == 8 ? TYPE_CMYK_8 : TYPE_CMYK_16, out, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  const size_t pixels = samples.size() / 4 / size_t(depth / 8);
  std::vector<double> rgb(pixels * 3);
  cmsDoTransform(t, samples.data(), rgb.data(), cmsUInt32Number(pixels));
  cmsDeleteTransform(t);
  return rgb;
}

rova::Lab labOfSrgb(const double* srgb) {
  const float linear[3] = {rova::srgbToLinear(float(srgb[0])), rova::srgbToLinear(float(srgb[1])),
                           rova::srgbToLinear(float(srgb[2]))};
  return rova::toLab(linear);
}

double deltaE76(const rova::Lab& a, const rova::Lab& b) { return std::hypot(a.L - b.L, a.a - b.a, a.b - b.b); }

// The picture the engine reads from a file (linear Rec. 709).
rova::ImageDataRGBfPtr readLinear(const fs::path& p) {
  std::string error;
  auto img = rova::ImageReader::instance().read(p.string(), {}, rova::kReadDefaultFlags, nullptr, &error);
  EXPECT_TRUE(img) << p << ": " << error;
  return img ? img->imageData() : nullptr;
}

// Mean CIELAB difference (CIE 1976) between what the engine read and sRGB reference pixels.
double meanDeltaE(const rova::ImageDataRGBf& got, const std::vector<double>& srgb) {
  EXPECT_EQ(size_t(got.pixelCount()) * 3, srgb.size());
  if (size_t(got.pixelCount()) * 3 != srgb.size()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < got.pixelCount(); ++i) {
    float clipped[3];
    for (int c = 0; c < 3; ++c) clipped[c] = std::clamp(got.floats()[3 * i + c], 0.f, 1.f);
    sum += deltaE76(rova::toLab(clipped), labOfSrgb(&srgb[3 * i]));
  }
  return sum / double(got.pixelCount());
}

// 8-bit sRGB pixels of an RGB TIFF (an outside tool's output) as 0..1.
std::vector<double> readRgbTiff(const fs::path& p) {
  std::vector<double> out;
  TIFF* t = TIFFOpen(p.c_str(), "r");
  if (!t) return out;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
  for (uint32_t y = 0; y < h && spp >= 3 && bps == 8; ++y) {
    TIFFReadScanline(t, line.data(), y, 0);
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) out.push_back(line[size_t(x) * spp + c] / 255.0);
  }
  TIFFClose(t);
  return out;
}

// A JPEG of 8-bit RGB decoded with libjpeg, as 0..1.
std::vector<double> readRgbJpeg(const fs::path& p) {
  const auto bytes = enginetest::readFile(p);
  std::string error;
  codecs::DecodeResult res;
  std::vector<double> out;
  if (!codecs::decode(bytes.data(), bytes.size(), "jpg", {}, res, &error) || res.bitmap.channels != 3) return out;
  for (int y = 0; y < res.bitmap.height; ++y)
    for (int i = 0; i < res.bitmap.width * 3; ++i) out.push_back(res.bitmap.row(y)[i] / 255.0);
  return out;
}

bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct JpegErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// A CMYK JPEG of the given samples (0 = no ink), stored inverted with Adobe's marker (as Photoshop
// writes them) or plain without it, as CMYK or YCCK; quality 100. The samples the decoder gives back
// (after the compression's losses, 0 = no ink) go to `decoded`.
void writeCmykJpeg(const fs::path& p, const std::vector<uint8_t>& inks, bool adobe, bool ycck,
                   const std::vector<uint8_t>& icc, std::vector<uint8_t>& decoded) {
  std::vector<uint8_t> stored(inks);
  if (adobe)
    for (auto& v : stored) v = uint8_t(255 - v);
  jpeg_compress_struct c;
  JpegErrors err;
  c.err = jpeg_std_error(&err.pub);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = kW, c.image_height = kH, c.input_components = 4, c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
  for (int y = 0; y < kH; ++y) {
    JSAMPROW row = stored.data() + size_t(y) * kW * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  enginetest::writeFile(p, std::vector<uint8_t>(mem, mem + size));
  free(mem);

  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err.pub);
  jpeg_create_decompress(&d);
  const auto bytes = enginetest::readFile(p);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&d);
  decoded.assign(size_t(kW) * kH * 4, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = decoded.data() + size_t(d.output_scanline) * kW * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  if (adobe)
    for (auto& v : decoded) v = uint8_t(255 - v);
}

// A TIFF of `spp` interleaved samples a pixel (8 or 16 bits), the sample s of pixel (x, y) being
// value(x, y, s) in 0..1 of the sample's range; strips, LZW.
struct SampleTiff {
  int bits = 8, spp = 4;
  uint16_t photometric = PHOTOMETRIC_SEPARATED;
  bool alpha = false;       // the last sample is alpha
  bool associated = false;  // premultiplied
  std::vector<uint8_t> icc;
  const float* whitePoint = nullptr;
};
void writeSampleTiff(const fs::path& p, const SampleTiff& s, const std::function<uint32_t(int, int, int)>& value) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.spp));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(s.bits));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
  if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (s.alpha) {
    uint16_t extra[1] = {s.associated ? uint16_t(EXTRASAMPLE_ASSOCALPHA) : uint16_t(EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(s.icc.size()), s.icc.data());
  if (s.whitePoint) TIFFSetField(t, TIFFTAG_WHITEPOINT, s.whitePoint);
  std::vector<uint8_t> row(size_t(kW) * s.spp * (s.bits / 8));
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < s.spp; ++c) {
        const uint32_t v = value(x, y, c);
        if (s.bits == 8)
          row[size_t(x) * s.spp + c] = uint8_t(v);
        else
          reinterpret_cast<uint16_t*>(row.data())[size_t(x) * s.spp + c] = uint16_t(v);
      }
    ASSERT_GE(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 0);
  }
  TIFFClose(t);
}

// The ink samples of the fixture picture, 0 = no ink.
std::vector<uint8_t> inkSamples(int depth) {
  std::vector<uint8_t> out(size_t(kW) * kH * 4 * size_t(depth / 8));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const auto inks = inksAt(x, y);
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * kW + x) * 4 + c;
        if (depth == 8)
          out[i] = uint8_t(std::lround(inks[size_t(c)] * 255));
        else
          reinterpret_cast<uint16_t*>(out.data())[i] = uint16_t(std::lround(inks[size_t(c)] * 65535));
      }
    }
  return out;
}

}  // namespace

// CMYK JPEGs as Photoshop and other writers store them, each read through its embedded profile (or,
// without one, the standard press profile) as lcms2 reads the same samples, and as lcms2's jpgicc
// reads the file.
TEST(ColourModels, CmykJpegsReadThroughTheirProfile) {
  const fs::path dir = solvane::test::makeTempDir("cmyk-jpeg");
  const std::vector<uint8_t> profile = testCmykProfile();
  ASSERT_FALSE(profile.empty());
  struct Case {
    const char* name;
    bool adobe, ycck, embedded;
  };
  const Case cases[] = {{"plain CMYK", false, false, true},
                        {"Adobe inverted CMYK", true, false, true},
                        {"Adobe YCCK", true, true, true},
                        {"Adobe inverted CMYK, no profile", true, false, false}};
  const std::vector<uint8_t> inks = inkSamples(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".jpg");
    std::vector<uint8_t> decoded;
    writeCmykJpeg(file, inks, c.adobe, c.ycck, c.embedded ? profile : std::vector<uint8_t>{}, decoded);
    auto got = readLinear(file);
    ASSERT_TRUE(got);
    const auto& used = c.embedded ? profile : rova::standardPressProfile();
    const double dE = meanDeltaE(*got, lcmsCmykToSrgb(decoded, 8, used));
    std::printf("[ figures ] %s: mean dE %.3f from lcms2's transform\n", c.name, dE);
    EXPECT_LT(dE, 1.0);
    // The quick thumbnail (sRGB, from the same decode) shows the same colours.
    auto thumbnail = rova::ImageReader::instance().getThumbnailQuickly(file.string(), 64, 64, nullptr, nullptr);
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->colorProfileType(), rova::kColorProfileSRGB);
    for (size_t i = 0; i < thumbnail->pixelCount() * 3; ++i)
      thumbnail->floats()[i] = rova::srgbToLinear(thumbnail->floats()[i]);
    EXPECT_LT(meanDeltaE(*thumbnail, lcmsCmykToSrgb(decoded, 8, used)), 1.0);
    // The ink formula this replaces is far off: the profile matters.
    std::vector<double> formula;
    for (size_t i = 0; i < decoded.size(); i += 4)
      for (int k = 0; k < 3; ++k) formula.push_back((1 - decoded[i + k] / 255.0) * (1 - decoded[i + 3] / 255.0));
    EXPECT_GT(meanDeltaE(*got, formula), 3.0);
    if (c.embedded && haveTool("jpgicc")) {
      const fs::path judged = dir / (std::string(c.name) + "-jpgicc.jpg");
      ASSERT_EQ(std::system(("jpgicc -q100 '" + file.string() + "' '" + judged.string() + "' >/dev/null 2>&1").c_str()),
                0);
      const double judge = meanDeltaE(*got, readRgbJpeg(judged));
      std::printf("[ figures ] %s: mean dE %.3f from jpgicc\n", c.name, judge);
      EXPECT_LT(judge, 1.5);  // jpgicc's output is a JPEG again: its own losses count here
    }
  }
}

// CMYK TIFFs of 8 and 16 bits with the profile embedded (one with alpha, one without a profile).
TEST(ColourModels, CmykTiffsReadThroughTheirProfile) {
  const fs::path dir = solvane::test::makeTempDir("cmyk-tiff");
  const std::vector<uint8_t> profile = testCmykProfile();
  struct Case {
    const char* name;
    int bits;
    bool alpha, associated, embedded;
  };
  const Case cases[] = {{"8-bit", 8, false, false, true},
                        {"16-bit", 16, false, false, true},
                        {"8-bit with alpha", 8, true, false, true},
                        {"16-bit with premultiplied alpha", 16, true, true, true},
                        {"8-bit, no profile", 8, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> inks = inkSamples(c.bits);
    const fs::path file = dir / (std::string(c.name) + ".tif");
    SampleTiff spec;
    spec.bits = c.bits, spec.spp = c.alpha ? 5 : 4, spec.alpha = c.alpha, spec.associated = c.associated;
    const uint32_t top = c.bits == 8 ? 255 : 65535;
    if (c.embedded) spec.icc = profile;
    writeSampleTiff(file, spec, [&](int x, int y, int s) -> uint32_t {
      const uint32_t alpha = x < kW / 2 ? top : top / 2 + 1;
      if (s == 4) return alpha;
      const size_t i = (size_t(y) * kW + x) * 4 + s;
      const uint32_t ink = c.bits == 8 ? inks[i] : reinterpret_cast<const uint16_t*>(inks.data())[i];
      return c.associated ? uint32_t(std::lround(double(ink) * alpha / top)) : ink;
    });
    auto got = readLinear(file);
    ASSERT_TRUE(got);
    const double dE =
        meanDeltaE(*got, lcmsCmykToSrgb(inks, c.bits, c.embedded ? profile : rova::standardPressProfile()));
    std::printf("[ figures ] CMYK TIFF %s: mean dE %.3f from lcms2's transform\n", c.name, dE);
    EXPECT_LT(dE, 0.5);
    if (c.alpha) {
      ASSERT_TRUE(got->alpha());
      EXPECT_NEAR(got->alpha()->row(3)[2], 1.0f, 1e-6f);
      EXPECT_NEAR(got->alpha()->row(3)[kW - 2], float(top / 2 + 1) / float(top), 1e-6f);
    }
    if (c.embedded && c.bits == 8 && !c.alpha && haveTool("tificc")) {
      const fs::path judged = dir / (std::string(c.name) + "-tificc.tif");
      ASSERT_EQ(std::system(("tificc '" + file.string() + "' '" + judged.string() + "' >/dev/null 2>&1").c_str()), 0);
      const double judge = meanDeltaE(*got, readRgbTiff(judged));
      std::printf("[ figures ] CMYK TIFF %s: mean dE %.3f from tificc\n", c.name, judge);
      EXPECT_LT(judge, 1.0);
    }
  }
}

// The standard press profile is a press: the paper as white, all four inks darker than black ink
// alone, a blue cyan beyond sRGB's gamut.
TEST(ColourModels, StandardPressProfileLooksLikeCoatedOffset) {
  const auto& press = rova::standardPressProfile();
  ASSERT_FALSE(press.empty());
  auto toLinear = rova::cmykToLinear({}, 8, false);
  ASSERT_TRUE(toLinear);
  const uint8_t samples[] = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255, 255, 255, 255};
  float rgb[12];
  toLinear->convert(samples, rgb, 4);
  const rova::Lab paper = rova::toLab(rgb), black = rova::toLab(rgb + 3), cyan = rova::toLab(rgb + 6),
                  all = rova::toLab(rgb + 9);
  EXPECT_GT(paper.L, 99.0);
  EXPECT_LT(std::hypot(paper.a, paper.b), 1.0) << "the paper is the white of the picture";
  EXPECT_LT(black.L, 25.0);
  EXPECT_LT(all.L, black.L - 3) << "four inks print darker than black alone";
  EXPECT_LT(all.L, 10.0);
  EXPECT_LT(cyan.b, -30.0);
  EXPECT_LT(rgb[6], 0.f) << "a press's cyan lies outside sRGB and stays unclipped";
}

// CIELAB TIFFs (signed a* and b*, and ICC's unsigned encoding) made from an sRGB picture read back
// as that picture: in D50 by default, and in the white point the file states.
TEST(ColourModels, LabTiffsReadInTheirWhitePoint) {
  const fs::path dir = solvane::test::makeTempDir("lab-tiff");
  // The source picture: 8-bit sRGB, saturated and neutral colours.
  auto source = [](int x, int y, int c) {
    const int v[3] = {(x * 255) / (kW - 1), (y * 255) / (kH - 1), ((x + y) * 97) % 256};
    return v[c] / 255.0;
  };
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLabD50 = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  // D65: sRGB's own white, no adaptation (sRGB's matrix to XYZ, then CIELAB of D65).
  auto labOf = [&](int x, int y, bool d65) {
    double rgb[3] = {source(x, y, 0), source(x, y, 1), source(x, y, 2)};
    cmsCIELab l;
    if (!d65) {
      cmsDoTransform(toLabD50, rgb, &l, 1);
      return l;
    }
    double lin[3];
    for (int c = 0; c < 3; ++c) lin[c] = rova::srgbToLinear(float(rgb[c]));
    const cmsCIEXYZ xyz{0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2],
                        0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2],
                        0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]};
    const cmsCIEXYZ white{0.95047, 1.0, 1.08883};
    cmsXYZ2Lab(&white, &l, &xyz);
    return l;
  };
  static const float kD65[2] = {0.3127f, 0.3290f};
  struct Case {
    const char* name;
    int bits;
    uint16_t photometric;
    bool d65;
    double limit;
  };
  const Case cases[] = {{"CIELAB 8-bit, D50", 8, PHOTOMETRIC_CIELAB, false, 1.0},
                        {"CIELAB 16-bit, D50", 16, PHOTOMETRIC_CIELAB, false, 0.1},
                        {"ICC Lab 8-bit, D50", 8, PHOTOMETRIC_ICCLAB, false, 1.0},
                        {"CIELAB 8-bit, D65 white point", 8, PHOTOMETRIC_CIELAB, true, 1.0},
                        {"CIELAB 16-bit, D65 white point", 16, PHOTOMETRIC_CIELAB, true, 0.1}};
  std::vector<double> expected;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) expected.push_back(source(x, y, c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".tif");
    SampleTiff spec;
    spec.bits = c.bits, spec.spp = 3, spec.photometric = c.photometric;
    if (c.d65) spec.whitePoint = kD65;
    const bool signedAB = c.photometric == PHOTOMETRIC_CIELAB;
    writeSampleTiff(file, spec, [&](int x, int y, int s) -> uint32_t {
      const cmsCIELab l = labOf(x, y, c.d65);
      if (s == 0) return uint32_t(std::lround(std::clamp(l.L, 0.0, 100.0) / 100 * (c.bits == 8 ? 255 : 65535)));
      const double v = s == 1 ? l.a : l.b;
      if (c.bits == 8) return signedAB ? uint32_t(uint8_t(int8_t(std::lround(v)))) : uint32_t(std::lround(v + 128));
      return uint32_t(uint16_t(int16_t(std::lround(v * 256))));
    });
    auto got = readLinear(file);
    ASSERT_TRUE(got);
    const double dE = meanDeltaE(*got, expected);
    std::printf("[ figures ] %s: mean dE %.3f from its source\n", c.name, dE);
    EXPECT_LT(dE, c.limit);
  }
  cmsDeleteTransform(toLabD50);
}

// A BigTIFF reads as the classic TIFF of the same picture, uncompressed, LZW or tiled with ZIP.
TEST(ColourModels, BigTiffReadsAsClassicTiff) {
  const fs::path dir = solvane::test::makeTempDir("bigtiff");
  auto value = [](int x, int y, int c) { return double((x * 13 + y * 7 + c * 50) % 256) / 255; };
  struct Case {
    const char* name;
    enginetest::TiffSpec spec;
  };
  const Case cases[] = {
      {"uncompressed", {.width = 40, .height = 30}},
      {"LZW", {.width = 40, .height = 30, .compression = COMPRESSION_LZW}},
      {"tiled ZIP, 16-bit",
       {.width = 40, .height = 30, .bits = 16, .tiled = true, .compression = COMPRESSION_ADOBE_DEFLATE}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path classic = dir / (std::string(c.name) + ".tif"), big = dir / (std::string(c.name) + "-big.tif");
    enginetest::writeTiff(classic, c.spec, value);
    auto bigSpec = c.spec;
    bigSpec.bigTiff = true;
    enginetest::writeTiff(big, bigSpec, value);
    const auto bytes = enginetest::readFile(big);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[2], 43) << "a BigTIFF";
    EXPECT_EQ(codecs::detectFormat(bytes.data(), bytes.size(), "tif"), codecs::Format::TIFF);
    auto a = readLinear(classic), b = readLinear(big);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->pixelCount(), b->pixelCount());
    EXPECT_EQ(0, std::memcmp(a->floats(), b->floats(), a->pixelCount() * 3 * sizeof(float)));
  }
  // Big-endian BigTIFF's signature too.
  const uint8_t motorola[16] = {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
  EXPECT_EQ(codecs::detectFormat(motorola, sizeof motorola, ""), codecs::Format::TIFF);
}
