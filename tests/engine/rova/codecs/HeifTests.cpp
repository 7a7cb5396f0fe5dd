// HEIC and AVIF files written here by libheif's own encoders (x265, aom), with a rotation or mirror
// (irot/imir), an EXIF block that states the same turn, 8 and 10 bits, alpha, thumbnails and nclx
// colour; read back through our codec and the engine's reader and compared with the picture they
// were made from and with libheif's own decode of the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <lcms2.h>
#include <libheif/heif.h>
#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/Bitmaps.h"
#include "common/HeifFiles.h"
#include "common/TestSupport.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/Image.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/DecodeAllowance.h"
#include "rova/reader/ImageReader.h"

namespace codecs = rova::codecs;
using namespace solvane::test::heif;

namespace {

// A picture that shows any turn: red grows to the right, green downwards, blue on the diagonal.
codecs::Bitmap pattern(int w, int h, int channels, int depth) {
  return solvane::test::bitmapOf(w, h, channels, depth, [w, h](int x, int y, int c, double top) {
    const double v[4] = {0.1 + 0.8 * x / (w - 1), 0.1 + 0.8 * y / (h - 1), 0.2 + 0.6 * (x + y) / (w + h - 2),
                         0.5 + 0.5 * x / (w - 1)};
    return v[c] * top;
  });
}

double sampleOf(const codecs::Bitmap& b, int x, int y, int c) {
  if (b.depth == 16) {
    uint16_t u;
    std::memcpy(&u, b.row(y) + (size_t(x) * b.channels + c) * 2, 2);
    return u / 65535.0;
  }
  return b.row(y)[size_t(x) * b.channels + c] / 255.0;
}

// Mean and largest difference of the samples of two bitmaps of one size, in 0..1.
std::pair<double, double> difference(const codecs::Bitmap& a, const codecs::Bitmap& b) {
  double sum = 0, most = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.channels; ++c) {
        const double d = std::fabs(sampleOf(a, x, y, c) - sampleOf(b, x, y, c));
        sum += d;
        most = std::max(most, d);
      }
  return {sum / (double(a.width) * a.height * a.channels), most};
}

// libheif's own decode of the file's primary image (its transforms applied), as interleaved samples
// in the file's depth: 8-bit, or the 10-bit values stretched to 16 bits.
codecs::Bitmap libheifDecode(const std::vector<uint8_t>& bytes, bool deep, bool alpha) {
  codecs::Bitmap out;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_image_handle* h = nullptr;
  heif_image* img = nullptr;
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code ||
      heif_context_get_primary_image_handle(ctx.get(), &h).code)
    return out;
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  if (heif_decode_image(h, &img, heif_colorspace_RGB, chroma, nullptr).code == heif_error_Ok) {
    int stride = 0;
    const uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(img, heif_channel_interleaved);
    const int ht = heif_image_get_height(img, heif_channel_interleaved);
    EXPECT_TRUE(out.allocate(w, ht, alpha ? 4 : 3, deep ? 16 : 8));
    for (int y = 0; y < ht; ++y) {
      if (!deep) {
        std::memcpy(out.row(y), p + size_t(y) * stride, out.rowBytes());
        continue;
      }
      const auto* s = reinterpret_cast<const uint16_t*>(p + size_t(y) * stride);
      auto* d = reinterpret_cast<uint16_t*>(out.row(y));
      for (size_t i = 0; i < size_t(w) * out.channels; ++i) d[i] = uint16_t((s[i] * 65535u + 511u) / 1023u);
    }
    heif_image_release(img);
  }
  heif_image_handle_release(h);
  return out;
}

// A camera's EXIF block (TIFF-structured) that states an orientation.
std::vector<uint8_t> cameraExif(int orientation) {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Solvane Test Camera Co.";
  exif["Exif.Image.Model"] = "HIF-10";
  exif["Exif.Image.Orientation"] = uint16_t(orientation);
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
  exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  exif["Exif.Photo.LensModel"] = "Test 24-70mm";
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
  return {blob.begin(), blob.end()};
}

// An XMP packet naming the photo's creator ("A. Photographer"), with more attributes on its
// description when given.
std::string creatorXmp(const std::string& attributes = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " +
         attributes +
         ">"
         "<dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

const rova::MetadataEntry* entry(const rova::ImageMetadata& m, const std::string& key) {
  for (const auto& e : m.entries)
    if (e.key == key) return &e;
  return nullptr;
}

}  // namespace

TEST(Heif, SignaturesAreTheBrandsOfTheFtypBox) {
  auto ftyp = [](const char* major, std::vector<const char*> compatible) {
    std::vector<uint8_t> b(16 + 4 * compatible.size() + 8, 0);
    const uint32_t size = uint32_t(16 + 4 * compatible.size());
    b[3] = uint8_t(size);
    std::memcpy(b.data() + 4, "ftyp", 4);
    std::memcpy(b.data() + 8, major, 4);
    for (size_t i = 0; i < compatible.size(); ++i) std::memcpy(b.data() + 16 + 4 * i, compatible[i], 4);
    return b;
  };
  struct Case {
    const char* major;
    std::vector<const char*> compatible;
    codecs::Format format;
  } cases[] = {
      {"heic", {"mif1", "heic"}, codecs::Format::HEIF},  // a phone's HEIC
      {"mif1", {"heic", "miaf"}, codecs::Format::HEIF},  // a camera's HIF
      {"heix", {"mif1"}, codecs::Format::HEIF},
      {"hevc", {"msf1"}, codecs::Format::HEIF},
      {"avif", {"mif1", "miaf"}, codecs::Format::AVIF},
      {"mif1", {"avif", "miaf"}, codecs::Format::AVIF},
      {"avis", {"msf1"}, codecs::Format::AVIF},
      {"msf1", {"iso8"}, codecs::Format::HEIF},
      {"crx ", {"crx ", "isom"}, codecs::Format::Unknown},  // a camera RAW in the same container
      {"isom", {"iso2", "mp41"}, codecs::Format::Unknown},  // a video
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.major));
    const auto b = ftyp(c.major, c.compatible);
    EXPECT_EQ(codecs::detectFormat(b.data(), b.size(), "heic"), c.format);
  }
  EXPECT_STREQ(codecs::typeIdentifier(codecs::Format::HEIF), "public.heic");
  EXPECT_STREQ(codecs::typeIdentifier(codecs::Format::AVIF), "public.avif");
  EXPECT_EQ(codecs::formatForTypeIdentifier("public.heif"), codecs::Format::HEIF);
  // Read only: no HEIF is ever written.
  std::string error;
  codecs::EncodeOptions o;
  o.format = codecs::Format::HEIF;
  EXPECT_TRUE(codecs::encode(pattern(8, 8, 3, 8), o, &error).empty());
}

// Each file is shown as libheif shows it: its transform applied once (the EXIF block states the same
// turn and is not applied again), 8 or 10 bits, alpha kept; the pixels are libheif's own and those
// of the picture it was made from.
TEST(Heif, PhotosReadTurnedOnceAsLibheifDecodesThem) {
  struct Case {
    const char* name;
    heif_compression_format codec;
    int depth, channels, orientation;
  } cases[] = {
      {"HEIC 8-bit turned 90", heif_compression_HEVC, 8, 3, 6},
      {"HEIC 8-bit upright", heif_compression_HEVC, 8, 3, 1},
      {"HEIC 10-bit turned 180", heif_compression_HEVC, 16, 3, 3},
      {"AVIF 8-bit mirrored and turned", heif_compression_AV1, 8, 3, 5},
      {"HEIC 10-bit turned 270", heif_compression_HEVC, 16, 3, 8},
      {"AVIF 8-bit turned 270", heif_compression_AV1, 8, 3, 8},
      {"AVIF 8-bit with alpha, mirrored", heif_compression_AV1, 8, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!haveEncoder(c.codec)) {
      ADD_FAILURE() << "libheif has no encoder for this codec";
      continue;
    }
    const codecs::Bitmap stored = pattern(96, 64, c.channels, c.depth);
    FileSpec spec;
    spec.codec = c.codec;
    spec.orientation = c.orientation;
    spec.exif = cameraExif(c.orientation);
    const Written file = writeHeif(stored, spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    const std::string ext = c.codec == heif_compression_AV1 ? "avif" : "heic";

    codecs::ImageInfo info;
    std::string error;
    ASSERT_TRUE(codecs::readInfo(file.bytes.data(), file.bytes.size(), ext, info, &error)) << error;
    const rova::Size shown = codecs::orientedSize({96, 64}, c.orientation);
    EXPECT_EQ(info.format, c.codec == heif_compression_AV1 ? codecs::Format::AVIF : codecs::Format::HEIF);
    EXPECT_EQ(info.size.width, shown.width);
    EXPECT_EQ(info.size.height, shown.height);
    EXPECT_EQ(info.orientation, 1) << "the file's own transform is applied by the decode";
    EXPECT_EQ(info.bitsPerSample, c.depth);
    EXPECT_EQ(info.hasAlpha, c.channels == 4);

    codecs::DecodeResult res;
    ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), ext, {}, res, &error)) << error;
    ASSERT_EQ(res.bitmap.width, shown.width);
    ASSERT_EQ(res.bitmap.height, shown.height);
    ASSERT_EQ(res.bitmap.depth, c.depth);
    ASSERT_EQ(res.bitmap.channels, c.channels);
    const codecs::Bitmap theirs = libheifDecode(file.bytes, c.depth == 16, c.channels == 4);
    ASSERT_EQ(theirs.width, res.bitmap.width);
    const auto [mean, most] = difference(res.bitmap, theirs);
    EXPECT_LT(most, 1e-9) << "libheif's own decode differs";
    // The picture it was made from, turned once by the orientation: a turn missed or made twice
    // moves the gradients by half the picture.
    const codecs::Bitmap turned = codecs::orientBitmap(stored, c.orientation);
    const auto [meanSource, mostSource] = difference(res.bitmap, turned);
    EXPECT_LT(meanSource, 0.01);
    EXPECT_LT(mostSource, 0.08);

    // Through the engine's reader (orientation applied as for every format): the same size, no
    // second turn, and the colours of the decode in linear light.
    auto img = rova::ImageReader::instance().readBytes(file.bytes.data(), file.bytes.size(), ext, {},
                                                       rova::kReadDefaultFlags | rova::kReadMetadata, nullptr, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img->width(), shown.width);
    EXPECT_EQ(img->height(), shown.height);
    EXPECT_EQ(img->exif().orientation, 1);
    const auto data = img->imageData();
    double worst = 0;
    for (int y = 0; y < shown.height; y += 3)
      for (int x = 0; x < shown.width; x += 3) {
        const auto p = data->at(x, y);
        const float got[3] = {p.r, p.g, p.b};
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::fabs(rova::linearToSrgb(got[ch]) - sampleOf(theirs, x, y, ch)));
      }
    EXPECT_LT(worst, 0.6 / 255) << "the reader's colours are not the decode's";
  }
}

// The camera's tags are read from the file's EXIF and XMP items and kept by an export; the EXIF
// orientation reads as upright, since the picture is turned already.
TEST(Heif, CameraTagsAreReadAndKeptByTheExport) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  FileSpec spec;
  spec.orientation = 6;
  spec.exif = cameraExif(6);
  spec.xmp = creatorXmp("xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"");
  const Written file = writeHeif(pattern(64, 48, 3, 8), spec);
  ASSERT_FALSE(file.bytes.empty()) << file.error;
  rova::ImageMetadata meta;
  ASSERT_TRUE(codecs::readMetadata(file.bytes.data(), file.bytes.size(), "heic", meta));
  for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.ExposureTime", "Exif.Photo.FNumber",
                          "Exif.Photo.ISOSpeedRatings", "Exif.Photo.DateTimeOriginal", "Xmp.dc.creator"})
    EXPECT_TRUE(entry(meta, key)) << key;
  EXPECT_EQ(meta.exif.cameraName, "Solvane Test Camera Co.");
  EXPECT_EQ(meta.exif.cameraModel, "HIF-10");
  EXPECT_FLOAT_EQ(meta.exif.fNumber, 2.8f);
  EXPECT_FLOAT_EQ(meta.exif.isoSpeed, 400.f);
  EXPECT_EQ(meta.exif.orientation, 1);
  ASSERT_TRUE(entry(meta, "Exif.Image.Orientation"));
  EXPECT_EQ(entry(meta, "Exif.Image.Orientation")->text, "1");
  ASSERT_TRUE(entry(meta, "Xmp.tiff.Orientation"));
  EXPECT_EQ(entry(meta, "Xmp.tiff.Orientation")->text, "1");

  // The export: the decoded picture written as a JPEG with the metadata read.
  codecs::DecodeResult res;
  std::string error;
  ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", {}, res, &error)) << error;
  codecs::EncodeOptions o;
  o.format = codecs::Format::JPEG;
  o.metadata = meta.entries;
  const auto jpeg = codecs::encode(res.bitmap, o, &error);
  ASSERT_FALSE(jpeg.empty()) << error;
  rova::ImageMetadata written;
  ASSERT_TRUE(codecs::readMetadata(jpeg.data(), jpeg.size(), "jpg", written));
  for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.ExposureTime", "Exif.Photo.FNumber",
                          "Exif.Photo.ISOSpeedRatings", "Exif.Photo.DateTimeOriginal", "Exif.Photo.LensModel"}) {
    ASSERT_TRUE(entry(written, key)) << key;
    // Numbers as values (a writer may reduce 28/10 to 14/5), texts as written.
    if (entry(meta, key)->isNumeric)
      EXPECT_EQ(entry(written, key)->numbers, entry(meta, key)->numbers) << key;
    else
      EXPECT_EQ(entry(written, key)->text, entry(meta, key)->text) << key;
  }
  EXPECT_EQ(written.exif.orientation, 1);
  codecs::ImageInfo info;
  ASSERT_TRUE(codecs::readInfo(jpeg.data(), jpeg.size(), "jpg", info, &error));
  EXPECT_EQ(info.size.width, 48) << "written as shown, upright";
  EXPECT_EQ(info.size.height, 64);
  EXPECT_EQ(info.orientation, 1);
}

// Embedded previews: the file's own thumbnail, turned as the picture is. Reduced reads: the picture
// decoded and made smaller, thumbnail or not; both look like the full decode.
TEST(Heif, PreviewsComeFromTheFilesThumbnailAndReducedReadsFromThePicture) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  const codecs::Bitmap stored = pattern(256, 160, 3, 8);
  for (const bool withThumbnail : {true, false}) {
    SCOPED_TRACE(withThumbnail ? "with a thumbnail" : "without a thumbnail");
    FileSpec spec;
    spec.orientation = 8;
    spec.thumbnailBox = withThumbnail ? 64 : 0;
    const Written file = writeHeif(stored, spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    codecs::Bitmap preview;
    std::string error;
    EXPECT_EQ(codecs::decodeEmbeddedPreview(file.bytes.data(), file.bytes.size(), "heic", preview, &error),
              withThumbnail);
    if (withThumbnail) {
      EXPECT_EQ(preview.width, 40) << "turned as the picture";
      EXPECT_EQ(preview.height, 64);
      EXPECT_EQ(preview.depth, 8);
    }
    codecs::DecodeRequest req;
    req.fitSize = {30, 30};
    codecs::DecodeResult res;
    ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", req, res, &error)) << error;
    // Covering the box (19 x 30 of the 160 x 256 picture as shown), well below full size.
    EXPECT_GE(res.bitmap.height, 30);
    EXPECT_GE(res.bitmap.width, 18);
    EXPECT_LE(res.bitmap.height, 31);
    EXPECT_NEAR(res.scale, double(res.bitmap.width) / 160, 1e-9);
    const codecs::Bitmap full = codecs::orientBitmap(stored, 8);
    // Each preview pixel against the middle of the area of the picture it stands for.
    double sum = 0;
    for (int y = 0; y < res.bitmap.height; ++y)
      for (int x = 0; x < res.bitmap.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int fx = std::min(full.width - 1, int((x + 0.5) * full.width / res.bitmap.width));
          const int fy = std::min(full.height - 1, int((y + 0.5) * full.height / res.bitmap.height));
          sum += std::fabs(sampleOf(res.bitmap, x, y, c) - sampleOf(full, fx, fy, c));
        }
    EXPECT_LT(sum / (3.0 * res.bitmap.width * res.bitmap.height), 0.02);

    // The reader's thumbnails take the same ways.
    auto img = rova::ImageReader::instance().readBytes(file.bytes.data(), file.bytes.size(), "heic", {30, 30},
                                                       rova::kReadDefaultFlags, nullptr, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img->source()->originalSize().width, 160);
    EXPECT_EQ(img->source()->originalSize().height, 256);
  }
}

// Colour stated by nclx code points: BT.2020 primaries convert as lcms2 converts them; PQ and HLG are
// tone-mapped to SDR (BT.2390's EETF from a 1000 cd/m² grade, reference white 203 cd/m² at 1): dark
// tones kept, the peak at white, in order.
TEST(Heif, NclxColourIsConvertedAndHdrToneMapped) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  ASSERT_TRUE(haveEncoder(heif_compression_AV1));
  // A flat picture of one 10-bit code (an 8-bit one for AV1) per file, read back through the engine's reader.
  auto readFlat = [](const heif_color_profile_nclx& nclx, int code, std::vector<uint8_t>* icc,
                     heif_compression_format codec = heif_compression_HEVC) -> std::array<float, 3> {
    const bool deep = codec == heif_compression_HEVC;
    codecs::Bitmap flat;
    EXPECT_TRUE(flat.allocate(16, 16, 3, deep ? 16 : 8));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 48; ++x) {
        if (deep)
          reinterpret_cast<uint16_t*>(flat.row(y))[x] = uint16_t((code * 65535 + 511) / 1023);
        else
          flat.row(y)[x] = uint8_t(code);
      }
    FileSpec spec;
    spec.codec = codec;
    spec.nclx = &nclx;
    const Written file = writeHeif(flat, spec);
    EXPECT_FALSE(file.bytes.empty()) << file.error;
    const std::string ext = deep ? "heic" : "avif";
    codecs::ImageInfo info;
    codecs::readInfo(file.bytes.data(), file.bytes.size(), ext, info, nullptr);
    if (icc) *icc = info.icc;
    std::string error;
    auto img = rova::ImageReader::instance().readBytes(file.bytes.data(), file.bytes.size(), ext, {},
                                                       rova::kReadDefaultFlags, nullptr, &error);
    EXPECT_TRUE(img) << error;
    if (!img) return {-1, -1, -1};
    const auto px = img->imageData()->at(8, 8);
    return {px.r, px.g, px.b};
  };
  auto nclxOf = [](int primaries, int transfer) {
    heif_color_profile_nclx n{};
    n.version = 1;
    heif_nclx_color_profile_set_color_primaries(&n, uint16_t(primaries));
    heif_nclx_color_profile_set_transfer_characteristics(&n, uint16_t(transfer));
    heif_nclx_color_profile_set_matrix_coefficients(&n, 9);
    n.full_range_flag = 1;
    return n;
  };

  // sRGB stated by code points reads as a file without a profile.
  std::vector<uint8_t> icc;
  const auto srgb = readFlat(nclxOf(1, 13), 150, &icc, heif_compression_AV1);
  EXPECT_TRUE(icc.empty());
  EXPECT_NEAR(srgb[1], rova::srgbToLinear(150 / 255.f), 0.008);

  // BT.2020 primaries with the sRGB curve: lcms2's own conversion of the code into linear BT.709.
  const auto wide = readFlat(nclxOf(9, 13), 700, &icc);
  EXPECT_FALSE(icc.empty());
  {
    const cmsCIExyY d65{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE bt2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    const cmsCIExyYTRIPLE bt709{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const double srgbParams[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* srgbCurve = cmsBuildParametricToneCurve(nullptr, 4, srgbParams);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* in[3] = {srgbCurve, srgbCurve, srgbCurve};
    cmsToneCurve* out[3] = {linear, linear, linear};
    cmsHPROFILE from = cmsCreateRGBProfile(&d65, &bt2020, in), to = cmsCreateRGBProfile(&d65, &bt709, out);
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    const float code[3] = {700 / 1023.f, 700 / 1023.f, 700 / 1023.f};
    float expected[3];
    cmsDoTransform(t, code, expected, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    cmsFreeToneCurve(srgbCurve);
    cmsFreeToneCurve(linear);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(wide[c], expected[c], 0.006) << c;
  }

  // PQ: 50 cd/m² (below the knee) keeps its level against the 203 cd/m² white; 10000 cd/m² is white.
  auto pqCode = [](double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32, p = std::pow(nits / 10000, m1);
    return int(std::lround(std::pow((c1 + c2 * p) / (1 + c3 * p), m2) * 1023));
  };
  const auto pqDark = readFlat(nclxOf(9, 16), pqCode(50), nullptr);
  EXPECT_NEAR(pqDark[1], 50.0 / 203, 0.02);
  const auto pqPeak = readFlat(nclxOf(9, 16), 1023, nullptr);
  EXPECT_NEAR(pqPeak[1], 1.0, 0.01);
  const auto pqWhite = readFlat(nclxOf(9, 16), pqCode(203), nullptr);
  EXPECT_GT(pqWhite[1], pqDark[1]);
  EXPECT_LT(pqWhite[1], pqPeak[1]);
  EXPECT_GT(pqWhite[1], 0.7) << "reference white stays bright";

  // HLG: 75 % (its reference white) bright, the top at white, darker codes darker.
  const auto hlgWhite = readFlat(nclxOf(9, 18), 767, nullptr);
  const auto hlgPeak = readFlat(nclxOf(9, 18), 1023, nullptr);
  const auto hlgDark = readFlat(nclxOf(9, 18), 300, nullptr);
  EXPECT_NEAR(hlgPeak[1], 1.0, 0.01);
  EXPECT_GT(hlgWhite[1], 0.7);
  EXPECT_LT(hlgWhite[1], hlgPeak[1]);
  EXPECT_LT(hlgDark[1], 0.15);
}

// Broken and cut-off files are refused with a reason, never read past their end.
TEST(Heif, DamagedFilesAreRefused) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  FileSpec spec;
  const Written file = writeHeif(pattern(64, 48, 3, 8), spec);
  ASSERT_FALSE(file.bytes.empty()) << file.error;
  for (const size_t keep : {size_t(24), file.bytes.size() / 3, file.bytes.size() - 40}) {
    SCOPED_TRACE(keep);
    const std::vector<uint8_t> cut(file.bytes.begin(), file.bytes.begin() + ptrdiff_t(keep));
    codecs::DecodeResult res;
    std::string error;
    EXPECT_FALSE(codecs::decode(cut.data(), cut.size(), "heic", {}, res, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(res.bitmap.empty());
  }
}

namespace {

// Every extent of the file's data but the primary picture's: its thumbnail's (libheif writes a
// thumbnail as a grid of one tile).
std::vector<Extent> thumbnailExtents(const std::vector<uint8_t>& f) {
  std::vector<Extent> out;
  const uint32_t primary = primaryItem(f);
  for (const Extent& x : extentsIn(f))
    if (x.item != primary) out.push_back(x);
  return out;
}

}  // namespace

// A reduced read is the file's primary picture as libheif decodes it (heif-convert's picture), in
// its shape, whatever the thumbnail holds (nothing, garbage, another picture) and whatever size the
// file declares (a size disagreeing with the coded picture, with and without a rotation).
TEST(Heif, ReducedReadsAreThePrimaryPictureInItsOwnShape) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  const codecs::Bitmap wide = pattern(256, 64, 3, 8);
  codecs::Bitmap other = pattern(256, 64, 3, 8);
  for (auto& v : other.pixels) v = uint8_t(255 - v);
  struct Case {
    const char* name;
    int orientation;
    bool thumbnail;
    const codecs::Bitmap* thumbnailPicture;
    std::function<bool(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"a thumbnail of another picture", 1, true, &other, [](auto&) { return true; }},
      {"an empty thumbnail", 1, true, nullptr,
       [](std::vector<uint8_t>& f) {
         const auto extents = thumbnailExtents(f);
         for (const Extent& x : extents)
           for (int i = 0; i < x.lengthBytes; ++i) f[x.lengthAt + size_t(i)] = 0;
         return !extents.empty();
       }},
      {"a thumbnail of garbage", 1, true, nullptr,
       [](std::vector<uint8_t>& f) {
         const auto extents = thumbnailExtents(f);
         for (const Extent& x : extents)
           for (size_t i = 0; i < x.length && x.offset + i < f.size(); ++i) f[x.offset + i] = uint8_t(i * 37 + 11);
         return !extents.empty();
       }},
      {"a declared size of another shape", 1, false, nullptr,
       [](std::vector<uint8_t>& f) { return declareSize(f, 256, 90); }},
      {"a rotation with a declared size already turned", 6, false, nullptr,
       [](std::vector<uint8_t>& f) { return declareSize(f, 64, 256); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FileSpec spec;
    spec.orientation = k.orientation;
    spec.thumbnailBox = k.thumbnail ? 64 : 0;
    spec.thumbnailPicture = k.thumbnailPicture;
    Written file = writeHeif(wide, spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    ASSERT_TRUE(k.damage(file.bytes)) << "the file is made as the case needs";
    const codecs::Bitmap shown = libheifDecode(file.bytes, false, false);
    ASSERT_FALSE(shown.empty()) << "libheif decodes the primary picture";
    for (const int box : {0, 64, 16}) {
      SCOPED_TRACE(box);
      codecs::DecodeRequest req;
      req.fitSize = {box, box};
      codecs::DecodeResult res;
      std::string error;
      ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", req, res, &error)) << error;
      const codecs::Bitmap& b = res.bitmap;
      // The shape of the picture shown, within a pixel; covering the box.
      EXPECT_LE(std::abs(int64_t(b.width) * shown.height - int64_t(b.height) * shown.width),
                std::max(shown.width, shown.height));
      if (box) EXPECT_GE(std::max(b.width, b.height), box);
      if (!box) EXPECT_EQ(b.width, shown.width);
      EXPECT_EQ(res.info.size.width, shown.width);
      EXPECT_EQ(res.info.size.height, shown.height);
      double sum = 0;
      for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
          for (int c = 0; c < 3; ++c) {
            const int fx = std::min(shown.width - 1, int((x + 0.5) * shown.width / b.width));
            const int fy = std::min(shown.height - 1, int((y + 0.5) * shown.height / b.height));
            sum += std::fabs(sampleOf(b, x, y, c) - sampleOf(shown, fx, fy, c));
          }
      EXPECT_LT(sum / (3.0 * b.width * b.height), 0.03) << "the primary picture";
    }
  }
}

// A reduced read of a picture with transparent parts weighs each colour by its alpha: the colour the
// file keeps under fully transparent pixels (here green) does not bleed into the visible edge, in
// either depth.
TEST(Heif, ReducedReadsWeighColoursByAlpha) {
  struct Case {
    const char* name;
    heif_compression_format codec;
    int depth;
  } cases[] = {
      {"HEIC 8-bit", heif_compression_HEVC, 8},
      {"AVIF 8-bit", heif_compression_AV1, 8},
      {"HEIC 10-bit", heif_compression_HEVC, 16},
  };
  // Opaque red on the left 100 columns, transparent green on the rest: a 40-pixel read spans the
  // edge with pixels that are part one, part the other.
  constexpr int kWidth = 256, kHeight = 128, kEdge = 100;
  const double visible[3] = {200 / 255.0, 40 / 255.0, 60 / 255.0}, hidden[3] = {0, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(haveEncoder(c.codec));
    codecs::Bitmap picture;
    ASSERT_TRUE(picture.allocate(kWidth, kHeight, 4, c.depth));
    const double top = c.depth == 16 ? 65535 : 255;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const double v = ch == 3 ? (x < kEdge ? 1 : 0) : x < kEdge ? visible[ch] : hidden[ch];
          if (c.depth == 16)
            reinterpret_cast<uint16_t*>(picture.row(y))[4 * x + ch] = uint16_t(std::lround(v * top));
          else
            picture.row(y)[4 * x + ch] = uint8_t(std::lround(v * top));
        }
    FileSpec spec;
    spec.codec = c.codec;
    const Written file = writeHeif(picture, spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    codecs::DecodeRequest req;
    req.fitSize = {40, 40};
    codecs::DecodeResult res;
    std::string error;
    ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", req, res, &error)) << error;
    const codecs::Bitmap& b = res.bitmap;
    ASSERT_EQ(b.width, 40);
    ASSERT_EQ(b.channels, 4);
    int partly = 0;
    double worst = 0;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const double alpha = sampleOf(b, x, y, 3);
        if (alpha < 0.25) continue;
        partly += alpha < 0.9;
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::fabs(sampleOf(b, x, y, ch) - visible[ch]));
      }
    EXPECT_GT(partly, 0) << "the edge's pixels are part visible";
    // Unweighed, the edge's green reads 0.3 to 0.6 over the red's; weighed, the coding's own error.
    EXPECT_LT(worst, 0.08) << "a hidden colour bled into the visible edge";
  }
}

// A clean aperture is applied as libheif (and heif-convert) applies it: a crop inside the picture
// cuts it; one reaching outside the picture is cut to the picture, whatever size the file declares.
TEST(Heif, ACleanApertureIsCutToThePicture) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  const Written plain = writeHeif(pattern(400, 270, 3, 8), {});
  ASSERT_FALSE(plain.bytes.empty()) << plain.error;
  struct Case {
    uint32_t width, height;
    int32_t dx, dy;
    int shownWidth, shownHeight;  // heif-convert's picture
  } cases[] = {
      {300, 200, 0, 0, 300, 200},    // inside, centred
      {300, 200, 80, 50, 270, 185},  // inside, moved to the lower right: cut at the picture's edge
      {500, 340, 0, 0, 400, 270},    // larger than the picture
      {500, 340, 60, 40, 390, 265},  // larger and moved
      {600, 400, -50, -30, 400, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.dx) + "," +
                 std::to_string(c.dy));
    std::vector<uint8_t> file = plain.bytes;
    ASSERT_TRUE(addPrimaryProperty(file, cleanAperture(c.width, c.height, c.dx, c.dy)));
    const codecs::Bitmap theirs = libheifDecode(file, false, false);
    ASSERT_EQ(theirs.width, c.shownWidth);
    ASSERT_EQ(theirs.height, c.shownHeight);
    for (const int box : {0, 64}) {
      SCOPED_TRACE(box);
      codecs::DecodeRequest req;
      req.fitSize = {box, box};
      codecs::DecodeResult res;
      std::string error;
      ASSERT_TRUE(codecs::decode(file.data(), file.size(), "heic", req, res, &error)) << error;
      EXPECT_EQ(res.info.size.width, c.shownWidth);
      EXPECT_EQ(res.info.size.height, c.shownHeight);
      if (!box) {
        EXPECT_EQ(res.bitmap.width, c.shownWidth);
        EXPECT_LT(difference(res.bitmap, theirs).second, 1e-9);
      } else {
        EXPECT_LE(std::abs(int64_t(res.bitmap.width) * c.shownHeight - int64_t(res.bitmap.height) * c.shownWidth),
                  std::max(c.shownWidth, c.shownHeight));
      }
    }
  }
}

// A metadata item whose declared length passes the file's end: libheif refuses the file as it opens
// it (heif-convert says "references data outside of file bounds"), so the read fails with that
// reason, allocating nothing of the declared length (the codec bounds each block by the file's
// bytes too), and no metadata is made up.
TEST(Heif, AMetadataItemLongerThanTheFileIsRefusedWithLibheifsReason) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  FileSpec spec;
  spec.exif = cameraExif(1);
  spec.xmp = creatorXmp();
  const Written made = writeHeif(pattern(64, 48, 3, 8), spec);
  ASSERT_FALSE(made.bytes.empty()) << made.error;
  for (const char* carries : {"Solvane Test Camera", "A. Photographer"}) {
    SCOPED_TRACE(carries);
    std::vector<uint8_t> file = made.bytes;
    bool forged = false;
    for (const Extent& x : extentsIn(file)) {
      const std::string data(file.begin() + std::ptrdiff_t(x.offset),
                             file.begin() + std::ptrdiff_t(std::min(x.offset + x.length, file.size())));
      if (data.find(carries) == std::string::npos || x.lengthBytes < 4) continue;
      writeBe(file, x.lengthAt, x.lengthBytes, 0x1F000000u);  // 496 MB: under libheif's own limit
      forged = true;
    }
    ASSERT_TRUE(forged) << "the item's extent is found";
    rova::ImageMetadata meta;
    EXPECT_FALSE(codecs::readMetadata(file.data(), file.size(), "heic", meta));
    EXPECT_TRUE(meta.entries.empty());
    codecs::DecodeResult res;
    std::string error;
    EXPECT_FALSE(codecs::decode(file.data(), file.size(), "heic", {}, res, &error));
    EXPECT_NE(error.find("outside of file bounds"), std::string::npos) << error;
  }
}

// The pixel limit applies to the picture decoded, not to the size declared: a 512 x 256 picture that
// declares 64 x 32 is refused under a limit of 100,000 pixels, and read under the usual one.
TEST(Heif, ThePixelLimitIsThePicturesNotTheDeclaredSizes) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  Written file = writeHeif(pattern(512, 256, 3, 8), {});
  ASSERT_FALSE(file.bytes.empty()) << file.error;
  ASSERT_TRUE(declareSize(file.bytes, 64, 32));
  for (const int64_t limit : {int64_t(100000), int64_t(0)}) {
    SCOPED_TRACE(limit);
    rova::setMaxPixelCount(limit);  // 0: the usual limit
    codecs::DecodeResult res;
    std::string error;
    const bool read = codecs::decode(file.bytes.data(), file.bytes.size(), "heic", {}, res, &error);
    rova::setMaxPixelCount(0);
    EXPECT_EQ(read, limit == 0) << error;
    EXPECT_EQ(res.bitmap.empty(), limit != 0);
    if (limit) {
      EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    }
  }
}

// A reduced read at more than half the picture's size is made smaller by the reader too, to the
// smallest size covering the box (a 4000 x 3000 phone photo for a 2000-pixel preview): never the
// whole picture, which the engine would copy into floats only to sample it down.
TEST(Heif, ReducedReadsAtHalfSizeOrMoreAreMadeSmallerToo) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  const codecs::Bitmap stored = pattern(256, 192, 3, 8);
  const Written file = writeHeif(stored, FileSpec{});
  ASSERT_FALSE(file.bytes.empty()) << file.error;
  struct Case {
    int box, width, height;
  };
  for (const Case& k : {Case{128, 128, 96}, Case{200, 200, 150}, Case{256, 256, 192}, Case{400, 256, 192}}) {
    SCOPED_TRACE(k.box);
    codecs::DecodeRequest req;
    req.fitSize = {k.box, k.box};
    codecs::DecodeResult res;
    std::string error;
    ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", req, res, &error)) << error;
    EXPECT_EQ(res.bitmap.width, k.width);
    EXPECT_EQ(res.bitmap.height, k.height);
    EXPECT_NEAR(res.scale, double(k.width) / 256, 1e-9);
    EXPECT_EQ(res.info.size.width, 256) << "the picture's own size is told";
    // Red still grows to the right: the picture, not a crop of it.
    EXPECT_LT(res.bitmap.row(k.height / 2)[0] + 100, res.bitmap.row(k.height / 2)[size_t(k.width - 1) * 3]);
  }
}

namespace {

// Mean and largest CIEDE2000 difference between two RGB bitmaps of one size, their samples read as
// sRGB.
std::pair<double, double> deltaE(const codecs::Bitmap& a, const codecs::Bitmap& b) {
  double sum = 0, most = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      float p[3], q[3];
      for (int c = 0; c < 3; ++c) {
        p[c] = rova::srgbToLinear(float(sampleOf(a, x, y, c)));
        q[c] = rova::srgbToLinear(float(sampleOf(b, x, y, c)));
      }
      const double d = rova::deltaE2000(rova::toLab(p), rova::toLab(q));
      sum += d;
      most = std::max(most, d);
    }
  return {sum / (double(a.width) * a.height), most};
}

// Saturated and pale colours side by side, with detail finer than the chroma's (single-pixel lines of
// another colour), over the turn-showing gradients: a luma or chroma plane reduced off its place, or a
// matrix or range misread, moves the colours by several units of ΔE.
codecs::Bitmap colourfulPicture(int w, int h, int depth) {
  codecs::Bitmap b = pattern(w, h, 3, depth);
  const double top = depth == 16 ? 65535 : 255;
  const double patches[6][3] = {{0.95, 0.05, 0.05}, {0.05, 0.9, 0.1},  {0.1, 0.15, 0.95},
                                {0.98, 0.9, 0.1},   {0.85, 0.7, 0.75}, {0.02, 0.02, 0.03}};
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) {
      const double* c = patches[(x * 6) / w];
      const bool line = (x % 7 == 3) || (y % 5 == 2);
      for (int ch = 0; ch < 3; ++ch) {
        const double v = line ? 1 - c[ch] : c[ch];
        if (depth == 16)
          reinterpret_cast<uint16_t*>(b.row(y))[3 * x + ch] = uint16_t(std::lround(v * top));
        else
          b.row(y)[3 * x + ch] = uint8_t(std::lround(v * top));
      }
    }
  return b;
}

}  // namespace

// A preview or thumbnail is reduced from libheif's RGB planes, each made the read's size by area and
// only then interleaved: its colours are those of libheif's own interleaved RGB reduced by area,
// whatever the depth, subsampling, matrix, range or tiling.
TEST(Heif, ReducedReadsFromThePlanesKeepLibheifsColours) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  auto nclxOf = [](heif_matrix_coefficients matrix, bool full) {
    heif_color_profile_nclx n{};
    n.version = 1;
    n.color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    n.transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    n.matrix_coefficients = matrix;
    n.full_range_flag = full ? 1 : 0;
    return n;
  };
  const heif_color_profile_nclx full601 = nclxOf(heif_matrix_coefficients_ITU_R_BT_601_6, true),
                                narrow709 = nclxOf(heif_matrix_coefficients_ITU_R_BT_709_5, false),
                                narrow2020 =
                                    nclxOf(heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance, false),
                                full709 = nclxOf(heif_matrix_coefficients_ITU_R_BT_709_5, true);
  struct Case {
    const char* name;
    int depth;
    const char* chroma;
    const heif_color_profile_nclx* nclx;
    int box;
    int tile = 0;         // a grid of square tiles of this side, as phones save photos (0: one picture)
    int orientation = 1;  // EXIF style, written as rotation and mirror boxes
    bool clap = false;    // a clean aperture off the centre
  } cases[] = {
      {"8-bit 4:2:0, no colour box", 8, "420", nullptr, 128},
      {"8-bit 4:2:0, BT.601 full range", 8, "420", &full601, 128},
      {"8-bit 4:2:0, BT.709 narrow range", 8, "420", &narrow709, 128},
      {"8-bit 4:2:0, BT.709 full range, a third of the size", 8, "420", &full709, 86},
      {"10-bit 4:2:0, BT.2020 narrow range", 16, "420", &narrow2020, 128},
      {"10-bit 4:2:0, BT.709 full range", 16, "420", &full709, 64},
      {"10-bit 4:2:0, BT.601 full range, turned a quarter", 16, "420", &full601, 100, 0, 6},
      {"8-bit 4:4:4, BT.709 narrow range", 8, "444", &narrow709, 128},
      {"8-bit 4:2:0, BT.709 narrow range, turned a quarter", 8, "420", &narrow709, 128, 0, 6},
      {"8-bit 4:2:0, BT.601 full range, mirrored", 8, "420", &full601, 128, 0, 2},
      {"8-bit 4:2:0, BT.709 full range, a clean aperture", 8, "420", &full709, 100, 0, 1, true},
      {"8-bit 4:2:0, a grid of two tiles", 8, "420", nullptr, 128, 128},
      {"8-bit 4:2:0, a grid of 3 x 2 tiles, the last column cut", 8, "420", nullptr, 100, 96},
      {"10-bit 4:2:0, a grid of 3 x 2 tiles, the last column cut", 16, "420", nullptr, 100, 96},
  };
  constexpr int kWidth = 256, kHeight = 192;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec spec;
    spec.chroma = c.chroma;
    spec.nclx = c.nclx;
    spec.orientation = c.orientation;
    const codecs::Bitmap picture = colourfulPicture(kWidth, kHeight, c.depth);
    Written file = writeHeif(picture, spec);
    if (c.tile) {
      // The tiles row by row, those past the picture's edge filled with its last column and row.
      const int columns = (kWidth + c.tile - 1) / c.tile, rows = (kHeight + c.tile - 1) / c.tile;
      std::vector<std::vector<uint8_t>> tiles;
      for (int r = 0; r < rows; ++r)
        for (int col = 0; col < columns; ++col) {
          codecs::Bitmap tile;
          ASSERT_TRUE(tile.allocate(c.tile, c.tile, 3, c.depth));
          const size_t pixel = tile.bytesPerPixel();
          for (int y = 0; y < c.tile; ++y)
            for (int x = 0; x < c.tile; ++x)
              std::memcpy(tile.row(y) + pixel * size_t(x),
                          picture.row(std::min(r * c.tile + y, kHeight - 1)) +
                              pixel * size_t(std::min(col * c.tile + x, kWidth - 1)),
                          pixel);
          const Written one = writeHeif(tile, spec);
          ASSERT_FALSE(one.bytes.empty()) << one.error;
          tiles.push_back(one.bytes);
        }
      file.bytes = gridOf(tiles, uint32_t(columns), uint32_t(c.tile), uint32_t(c.tile), kWidth, kHeight);
    }
    if (c.clap) ASSERT_TRUE(addPrimaryProperty(file.bytes, cleanAperture(200, 150, 17, -9)));
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    // libheif's RGB of the whole picture (its transforms applied), reduced by area.
    const codecs::Bitmap whole = libheifDecode(file.bytes, c.depth == 16, false);
    ASSERT_FALSE(whole.empty());
    const double scale = double(c.box) / std::max(whole.width, whole.height);
    const int w = int(std::ceil(scale * whole.width)), h = int(std::ceil(scale * whole.height));
    codecs::DecodeRequest req;
    req.fitSize = {c.box, c.box};
    codecs::DecodeResult res;
    std::string error;
    ASSERT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", req, res, &error)) << error;
    ASSERT_EQ(res.bitmap.width, w);
    ASSERT_EQ(res.bitmap.height, h);
    EXPECT_EQ(res.bitmap.channels, 3);
    EXPECT_EQ(res.bitmap.depth, c.depth);
    EXPECT_EQ(res.info.size.width, whole.width);
    EXPECT_EQ(res.info.size.height, whole.height);
    codecs::Bitmap reference;
    ASSERT_TRUE(reference.allocate(w, h, 3, c.depth));
    const int type = c.depth == 16 ? CV_16UC3 : CV_8UC3;
    cv::resize(cv::Mat(whole.height, whole.width, type, const_cast<uint8_t*>(whole.row(0)), whole.rowBytes()),
               cv::Mat(h, w, type, reference.row(0), reference.rowBytes()), cv::Size(w, h), 0, 0, cv::INTER_AREA);
    const auto [mean, most] = deltaE(res.bitmap, reference);
    // The same planes reduced the same way: equal at 8 bits; a deep picture's samples are stretched to
    // 16 bits after the reduction rather than before, a rounding apart.
    EXPECT_LT(mean, c.depth == 8 ? 1e-9 : 0.1);
    EXPECT_LT(most, c.depth == 8 ? 1e-9 : 0.5);
    EXPECT_DOUBLE_EQ(rova::codecs::DecodeAllowance::shared().held(), 0) << "the decode gave its bytes back";
  }
}

namespace {

// The file's bytes with a 'free' box after its boxes, `length` bytes in all (at least 16 more).
std::vector<uint8_t> paddedWithFreeBox(std::vector<uint8_t> f, size_t length) {
  const size_t pad = length - f.size();
  const uint8_t box[8] = {uint8_t(pad >> 24), uint8_t(pad >> 16), uint8_t(pad >> 8), uint8_t(pad), 'f', 'r', 'e', 'e'};
  f.insert(f.end(), box, box + 8);
  f.resize(length, 0);
  return f;
}

void writeHeifFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// Waits for the coarse clock, which stamps a file's changes, to pass the file's last change: only
// then may what a read learns of it be kept (a change in the same tick could keep its stamp).
void untilChangeSettled(const std::filesystem::path& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct HeifFactsRead {
  codecs::ImageInfo info;
  rova::ImageMetadata meta;
  bool preview = false;
};

HeifFactsRead readAllFacts(const uint8_t* d, size_t n) {
  HeifFactsRead r;
  EXPECT_TRUE(codecs::readInfo(d, n, "heic", r.info, nullptr));
  codecs::readMetadata(d, n, "heic", r.meta);
  codecs::Bitmap preview;
  r.preview = codecs::decodeEmbeddedPreview(d, n, "heic", preview, nullptr);
  return r;
}

HeifFactsRead readFileFacts(const std::filesystem::path& path) {
  codecs::Bytes bytes;
  EXPECT_TRUE(bytes.open(path, nullptr));
  return readAllFacts(bytes.data(), bytes.size());
}

}  // namespace

// A photo through the gallery is asked its header, metadata and thumbnail many times: one parse of
// the file answers them while the file is unchanged; a file rewritten in place (the same length,
// its modification time given back) is read anew, and a caller's buffer is never taken for a file.
TEST(Heif, AFilesFactsAreLearntOnceWhileItIsUnchanged) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  FileSpec withAll;
  withAll.exif = cameraExif(1);
  withAll.xmp = creatorXmp();
  withAll.thumbnailBox = 32;
  const Written a = writeHeif(pattern(64, 48, 3, 8), withAll);
  const Written b = writeHeif(pattern(40, 56, 3, 8), {});
  ASSERT_FALSE(a.bytes.empty()) << a.error;
  ASSERT_FALSE(b.bytes.empty()) << b.error;
  const size_t length = std::max(a.bytes.size(), b.bytes.size()) + 16;
  const auto fileA = paddedWithFreeBox(a.bytes, length), fileB = paddedWithFreeBox(b.bytes, length);
  const std::filesystem::path path = solvane::test::makeTempDir("heif-facts") / "photo.heic";
  writeHeifFile(path, fileA);
  untilChangeSettled(path);

  // Each read of a caller's buffer parses it.
  const uint64_t first = codecs::detail::heifParses();
  const HeifFactsRead fromBuffer = readAllFacts(fileA.data(), fileA.size());
  ASSERT_EQ(fromBuffer.info.size.width, 64);
  ASSERT_TRUE(entry(fromBuffer.meta, "Exif.Image.Make"));
  ASSERT_TRUE(entry(fromBuffer.meta, "Xmp.dc.creator"));
  ASSERT_TRUE(fromBuffer.preview);
  readAllFacts(fileA.data(), fileA.size());
  EXPECT_EQ(codecs::detail::heifParses() - first, 8u) << "each question a parse, the thumbnail's decode one more";

  // The file's: its facts once, the thumbnail's decode each time; the reader's header questions
  // without a read.
  const uint64_t before = codecs::detail::heifParses(), readBefore = codecs::Bytes::bytesReadFromFiles();
  for (int i = 0; i < 3; ++i) {
    const HeifFactsRead r = readFileFacts(path);
    EXPECT_EQ(r.info.size.width, 64);
    EXPECT_EQ(r.info.icc, fromBuffer.info.icc);
    EXPECT_TRUE(entry(r.meta, "Exif.Image.Make"));
    EXPECT_TRUE(entry(r.meta, "Xmp.dc.creator"));
    EXPECT_EQ(r.meta.entries.size(), fromBuffer.meta.entries.size());
    EXPECT_TRUE(r.preview);
  }
  EXPECT_EQ(codecs::detail::heifParses() - before, 4u) << "the facts once, three thumbnails";
  const uint64_t readThen = codecs::Bytes::bytesReadFromFiles();
  EXPECT_EQ(rova::ImageReader::instance().getImageSize(path.string()).width, 64);
  EXPECT_TRUE(rova::ImageReader::instance().canOpenImage(path.string()));
  EXPECT_EQ(codecs::Bytes::bytesReadFromFiles(), readThen);
  uint32_t fromOwn = 0;
  EXPECT_TRUE(rova::ImageReader::instance().getThumbnailQuickly(path.string(), 32, -1, nullptr, &fromOwn));
  EXPECT_EQ(fromOwn, 1u) << "its own thumbnail";
  EXPECT_EQ(readThen - readBefore, 3 * length);

  // Rewritten in place: another picture of the same length, the old modification time given back.
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  writeHeifFile(path, fileB);
  const timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(rova::ImageReader::instance().getImageSize(path.string()).width, 40);
  const HeifFactsRead r = readFileFacts(path);
  EXPECT_EQ(r.info.size.width, 40);
  EXPECT_FALSE(entry(r.meta, "Exif.Image.Make"));
  EXPECT_FALSE(r.preview);
  // And once it has settled, what is kept of it is the new picture's.
  untilChangeSettled(path);
  for (int i = 0; i < 2; ++i) {
    const HeifFactsRead again = readFileFacts(path);
    EXPECT_EQ(again.info.size.width, 40);
    EXPECT_FALSE(entry(again.meta, "Exif.Image.Make"));
    EXPECT_FALSE(again.preview);
  }
  // Known to have no thumbnail: no quick picture, and the file not read for it.
  const uint64_t readNow = codecs::Bytes::bytesReadFromFiles();
  EXPECT_FALSE(rova::ImageReader::instance().getThumbnailQuickly(path.string(), 32));
  EXPECT_EQ(codecs::Bytes::bytesReadFromFiles(), readNow);
  EXPECT_EQ(rova::ImageReader::instance().getImageSize(path.string()).width, 40);
}
