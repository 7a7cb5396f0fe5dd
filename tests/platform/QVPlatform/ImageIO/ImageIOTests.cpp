/*
 * Tests a writer and reader pair by encoding synthetic bitmaps with CGImageDestination and
 * decoding them again with CGImageSource, checking pixels, depth, colour profile, alpha,
 * thumbnails and the metadata dictionaries. Most tests follow one path: gradientImage or a
 * hand-built buffer becomes a CGImageRef, writeToData encodes it in memory with exampleProperties
 * or the case's own properties, and a source created on those bytes is queried. Tests that need
 * real files write into a directory from makeTempDir. The last test checks how a destination
 * replaces an existing file and which file names map to a type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "QVPlatform/ImageIO/ImageIO.h"
#include "common/TestSupport.h"
#include "rova/Color.h"
#include "rova/codecs/Codecs.h"

namespace fs = std::filesystem;
using qv::Value;

namespace {

// An 8-bit RGB image whose pixel (x, y) is (x * 4, y * 4, 100).
CGImageRef gradientImage(size_t w, size_t h) {
  // Tightly packed RGB with three bytes per pixel and no row padding, so the stride passed to
  // CGImageCreate below is exactly w * 3.
  auto buf = std::make_shared<std::vector<uint8_t>>(w * h * 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Row-major offset: for w = 40, pixel (20, 10) starts at byte (10 * 40 + 20) * 3 = 1260 and
      // receives (80, 40, 100), the sample the round-trip test reads back.
      uint8_t* p = buf->data() + (y * w + x) * 3;
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 4);
      p[2] = 100;
    }
  // 8 bits per component, 24 per pixel, no alpha, device RGB; the buffer is handed over as a
  // shared pointer.
  return CGImageCreate(w, h, 8, 24, w * 3, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone, buf);
}

// Metadata used by several tests: orientation 6 at the top level plus EXIF, TIFF, GPS and IPTC
// dictionaries, whose values the round-trip tests compare, the floating ones within small
// tolerances.
Value exampleProperties() {
  Value props = qv::Dictionary{};
  props.set(kCGImagePropertyOrientation, 6);
  props.set("{Exif}", qv::Dictionary{{"FNumber", 2.8},
                                     {"ExposureTime", 0.004},
                                     {"ISOSpeedRatings", qv::Array{200}},
                                     {"DateTimeOriginal", "2023:01:02 03:04:05"},
                                     {"LensModel", "Lens 50"}});
  props.set("{TIFF}", qv::Dictionary{{"Make", "Maker"}, {"Model", "Body X"}});
  props.set("{GPS}", qv::Dictionary{{"Latitude", 48.8583},
                                    {"LatitudeRef", "N"},
                                    {"Longitude", 2.2945},
                                    {"LongitudeRef", "E"},
                                    {"Altitude", 35.5}});
  props.set("{IPTC}", qv::Dictionary{{"Keywords", qv::Array{"tower", "night"}}, {"Caption/Abstract", "Caption"}});
  return props;
}

// Encodes one image into a fresh in-memory buffer. Failures are reported with EXPECT because
// gtest's ASSERT cannot be used in a function that returns a value, so the caller carries on with
// whatever bytes were produced.
std::shared_ptr<std::vector<uint8_t>> writeToData(const CGImageRef& img, const char* type, const Value& props) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto dest = CGImageDestinationCreateWithData(data, type, 1);
  EXPECT_TRUE(dest);
  CGImageDestinationAddImage(dest, img, props);
  std::string error;
  // The error text filled in by a failed finalize is appended to the failure message.
  EXPECT_TRUE(CGImageDestinationFinalize(dest, &error)) << error;
  return data;
}

}  // namespace

TEST(ImageIO, DestinationsWriteMetadataThatSourcesReadBack) {
  // Each of these four formats must round-trip the same properties; SCOPED_TRACE names the format
  // in any failure.
  const char* types[] = {kUTTypeJPEG, kUTTypePNG, kUTTypeTIFF, kUTTypeWebP};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    auto data = writeToData(gradientImage(40, 30), type, exampleProperties());
    // The source is built from the bytes alone, so the type checked next is the one the reader
    // detected, not the one asked for.
    auto src = CGImageSourceCreateWithData(*data);
    ASSERT_TRUE(src);
    EXPECT_EQ(CGImageSourceGetType(src), type);
    EXPECT_EQ(CGImageSourceGetCount(src), 1u);
    Value p = CGImageSourceCopyPropertiesAtIndex(src, 0);
    EXPECT_EQ(p[kCGImagePropertyPixelWidth].asInt(), 40);
    EXPECT_EQ(p[kCGImagePropertyPixelHeight].asInt(), 30);
    EXPECT_EQ(p[kCGImagePropertyDepth].asInt(), 8);
    // The orientation given at the top level must also come back in the TIFF dictionary below.
    EXPECT_EQ(p[kCGImagePropertyOrientation].asInt(), 6);
    EXPECT_EQ(p[kCGImagePropertyColorModel].asString(), "RGB");
    EXPECT_NEAR(p["{Exif}"]["FNumber"].asDouble(), 2.8, 1e-4);
    EXPECT_NEAR(p["{Exif}"]["ExposureTime"].asDouble(), 0.004, 1e-6);
    EXPECT_EQ(p["{Exif}"]["ISOSpeedRatings"][0].asInt(), 200);
    EXPECT_EQ(p["{Exif}"]["DateTimeOriginal"].asString(), "2023:01:02 03:04:05");
    // A TIFF states its size in its main directory only: the EXIF pixel sizes are for compressed data.
    const bool tiff = std::string(type) == kUTTypeTIFF;
    // For TIFF the EXIF PixelXDimension is expected to read as 0, and for the other formats as the
    // width of 40.
    EXPECT_EQ(p["{Exif}"]["PixelXDimension"].asInt(), tiff ? 0 : 40);
    EXPECT_EQ(p["{TIFF}"]["Make"].asString(), "Maker");
    EXPECT_EQ(p["{TIFF}"]["Orientation"].asInt(), 6);
    EXPECT_NEAR(p["{GPS}"]["Latitude"].asDouble(), 48.8583, 1e-4);
    EXPECT_EQ(p["{GPS}"]["LongitudeRef"].asString(), "E");
    EXPECT_NEAR(p["{GPS}"]["Altitude"].asDouble(), 35.5, 1e-3);
    if (std::string(type) == kUTTypeJPEG || std::string(type) == kUTTypeTIFF) {  // IPTC lives in these formats
      // ASSERT so that the element access on the next line is only made when both keywords are
      // present.
      ASSERT_EQ(p["{IPTC}"]["Keywords"].size(), 2u);
      EXPECT_EQ(p["{IPTC}"]["Keywords"][1].asString(), "night");
      EXPECT_EQ(p["{IPTC}"]["Caption/Abstract"].asString(), "Caption");
    }
    // The sRGB profile of the image is embedded.
    EXPECT_EQ(p[kCGImagePropertyProfileName].asString(), "sRGB IEC61966-2.1");
    auto img = CGImageSourceCreateImageAtIndex(src, 0);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 40u);
    // Gradient pixel (20, 10) is (20 * 4, 10 * 4, 100) = (80, 40, 100); componentsPerPixel is used
    // because the decoded image may not have the three components written.
    const uint8_t* px = img->row(10) + 20 * img->componentsPerPixel();
    // JPEG and WebP may be off by up to 6 levels per sample, while PNG and TIFF must return the
    // exact values.
    const int tol = std::string(type) == kUTTypeJPEG || std::string(type) == kUTTypeWebP ? 6 : 0;
    EXPECT_NEAR(px[0], 80, tol);
    EXPECT_NEAR(px[1], 40, tol);
    EXPECT_NEAR(px[2], 100, tol);
  }
}

// An export keeps only the header and metadata of its photo for the writer (a JPEG's picture data
// goes): a source for the properties reads the same properties from them as from the whole file, and
// gives no pixels it does not have.
TEST(ImageIO, PropertiesOfAKeptHeaderAreTheWholeFiles) {
  // Files go to a temporary directory so that the path-based sources read real files.
  const fs::path dir = solvane::test::makeTempDir("imageio-properties");
  for (const char* type : {kUTTypeJPEG, kUTTypePNG, kUTTypeTIFF}) {
    SCOPED_TRACE(type);
    // The file name takes the preferred extension of the format, the name such a file normally
    // has.
    const fs::path path =
        dir / (std::string("photo.") + rova::codecs::preferredExtension(rova::codecs::formatForTypeIdentifier(type)));
    auto data = writeToData(gradientImage(40, 30), type, exampleProperties());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    // Properties read through an ordinary source on the whole file are the reference that the
    // properties-only source must equal.
    const Value whole = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithURL(path), 0);
    ASSERT_EQ(whole["{TIFF}"]["Make"].asString(), "Maker");
    std::shared_ptr<const void> kept;
    {
      rova::codecs::Bytes bytes;
      ASSERT_TRUE(bytes.open(path, nullptr));
      kept = bytes.holdMetadata();
    }
    // A properties-only source on the same path must report the same type and exactly the same
    // properties, yet decode no image and make no thumbnail, even when a thumbnail from the full
    // image is demanded.
    auto src = CGImageSourceCreateForPropertiesWithURL(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(CGImageSourceGetType(src), type);
    EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(src, 0), whole);
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(src, 0), nullptr);
    EXPECT_EQ(CGImageSourceCreateThumbnailAtIndex(
                  src, 0,
                  Value(qv::Dictionary{{kCGImageSourceThumbnailMaxPixelSize, 16},
                                       {kCGImageSourceCreateThumbnailFromImageAlways, true}})),
              nullptr);
  }
}

TEST(ImageIO, DepthCompressionAndProfileOfWrittenFiles) {
  // A 16-bit image written as a 16-bit LZW TIFF with an Adobe RGB profile keeps all three.
  const size_t w = 20, h = 10;
  // Three 16-bit samples per pixel make 6 bytes per pixel, 1200 bytes for the 20 x 10 image.
  auto buf = std::make_shared<std::vector<uint8_t>>(w * h * 6);
  auto* s = reinterpret_cast<uint16_t*>(buf->data());
  // Samples i * 97 run from 0 to 599 * 97 = 58103, spread over most of the 16-bit range and stored
  // in host byte order.
  for (size_t i = 0; i < w * h * 3; ++i) s[i] = uint16_t(i * 97);
  auto img16 = CGImageCreate(w, h, 16, 48, w * 6, CGColorSpaceCreateWithName(kCGColorSpaceAdobeRGB1998),
                             kCGImageAlphaNone | kCGBitmapByteOrder16Little, buf);
  ASSERT_TRUE(img16);
  // Each TIFF Compression value is written and must then be found in the Compression tag that
  // readMetadata parses out of the file.
  for (int compression : {1, 5, 8, 32773}) {
    SCOPED_TRACE(compression);
    // Depth 16 at the top level asks for 16-bit samples; the compression goes in the TIFF
    // dictionary.
    Value props = qv::Dictionary{{"Depth", 16}, {"{TIFF}", qv::Dictionary{{"Compression", compression}}}};
    auto data = writeToData(img16, kUTTypeTIFF, props);
    rova::ImageMetadata m;
    // The metadata is parsed straight from the encoded bytes by the codec layer, without going
    // through CGImageSource.
    rova::codecs::readMetadata(data->data(), data->size(), "tif", m);
    // ASSERT so that the dereference on the next line only happens when the tag exists.
    ASSERT_TRUE(m.find("Exif.Image.Compression"));
    EXPECT_EQ(m.find("Exif.Image.Compression")->numbers.at(0), compression == 8 ? 8 : compression);
    auto src = CGImageSourceCreateWithData(*data);
    ASSERT_TRUE(src);
    Value p = CGImageSourceCopyPropertiesAtIndex(src, 0);
    EXPECT_EQ(p[kCGImagePropertyDepth].asInt(), 16);
    EXPECT_EQ(p[kCGImagePropertyProfileName].asString(), "Adobe RGB (1998)");
    auto back = CGImageSourceCreateImageAtIndex(src, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bitsPerComponent, 16u);
    EXPECT_EQ(0, std::memcmp(back->bytes, buf->data(), buf->size()));  // lossless, exact
  }
  // JPEG 2000 at quality 1 is reversible: 16 bits and the profile kept, every sample exact.
  {
    auto src = CGImageSourceCreateWithData(
        *writeToData(img16, kUTTypeJPEG2000, Value(qv::Dictionary{{kCGImageDestinationLossyCompressionQuality, 1.0}})));
    ASSERT_TRUE(src);
    EXPECT_EQ(CGImageSourceGetType(src), kUTTypeJPEG2000);
    Value p = CGImageSourceCopyPropertiesAtIndex(src, 0);
    EXPECT_EQ(p[kCGImagePropertyDepth].asInt(), 16);
    EXPECT_EQ(p[kCGImagePropertyProfileName].asString(), "Adobe RGB (1998)");
    auto back = CGImageSourceCreateImageAtIndex(src, 0);
    ASSERT_TRUE(back);
    // Comparing the whole buffer byte for byte also checks that the samples come back in the same
    // little-endian layout.
    EXPECT_EQ(0, std::memcmp(back->bytes, buf->data(), buf->size()));
  }
  // The same image as PNG without a depth asked: 16 bits kept; as JPEG: 8 bits.
  auto png = CGImageSourceCreateWithData(*writeToData(img16, kUTTypePNG, {}));
  EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(png, 0)[kCGImagePropertyDepth].asInt(), 16);
  auto jpg = CGImageSourceCreateWithData(*writeToData(img16, kUTTypeJPEG, {}));
  EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(jpg, 0)[kCGImagePropertyDepth].asInt(), 8);
  // Values of the wrong kind are left out; the rest is written.
  Value odd = qv::Dictionary{{"{Exif}", qv::Dictionary{{"FNumber", "not a number"}, {"ExposureTime", 0.01}}}};
  auto oddSrc = CGImageSourceCreateWithData(*writeToData(gradientImage(8, 8), kUTTypeJPEG, odd));
  Value oddProps = CGImageSourceCopyPropertiesAtIndex(oddSrc, 0);
  // FNumber given as a string must be absent from the read-back EXIF, while ExposureTime beside it
  // still arrives.
  EXPECT_FALSE(oddProps["{Exif}"].find("FNumber"));
  EXPECT_NEAR(oddProps["{Exif}"]["ExposureTime"].asDouble(), 0.01, 1e-6);
  // Lower quality gives a smaller JPEG.
  auto big = writeToData(gradientImage(64, 64), kUTTypeJPEG,
                         Value(qv::Dictionary{{kCGImageDestinationLossyCompressionQuality, 1.0}}));
  auto small = writeToData(gradientImage(64, 64), kUTTypeJPEG,
                           Value(qv::Dictionary{{kCGImageDestinationLossyCompressionQuality, 0.2}}));
  // The same 64 x 64 gradient at quality 1.0 and 0.2; only the encoded sizes are compared.
  EXPECT_LT(small->size(), big->size());
}

// A picture handed to a file in linear light is encoded display-referred: in the colour space asked
// for, else sRGB; a picture already in its colour space keeps every sample.
TEST(ImageIO, LinearLightIsEncodedDisplayReferred) {
  const size_t w = 8, h = 4;
  // Builds a w x h image whose every sample is value (0..1) scaled to the depth: at 0.2 that is 51
  // for 8 bits and 13107 for 16 bits, the 16-bit samples copied in host order.
  auto flat = [&](CGColorSpaceRef space, int depth, double value) {
    const size_t bytes = size_t(depth / 8);
    auto buf = std::make_shared<std::vector<uint8_t>>(w * h * 3 * bytes);
    for (size_t i = 0; i < w * h * 3; ++i) {
      if (depth == 8) {
        (*buf)[i] = uint8_t(std::lround(value * 255));
      } else {
        const auto v = uint16_t(std::lround(value * 65535));
        std::memcpy(buf->data() + i * 2, &v, 2);
      }
    }
    // Only 16-bit images get the little-endian flag; 8-bit ones take no byte-order flag.
    return CGImageCreate(w, h, size_t(depth), size_t(depth) * 3, w * 3 * bytes, std::move(space),
                         kCGImageAlphaNone | (depth == 16 ? kCGBitmapByteOrder16Little : 0), buf);
  };
  // Wraps the ICC data of a named space as the Value given for kQVImageDestinationColorSpace.
  auto icc = [](const char* name) { return Value(CGColorSpaceCopyICCData(CGColorSpaceCreateWithName(name))); };
  // The space of the linear-light pictures, whose samples the test expects to be converted when
  // written.
  const auto linear = CGColorSpaceCreateWithProfileType(rova::kColorProfileNative);
  const double srgbOfFifth = rova::linearToSrgb(0.2f);  // about 0.484
  // Linear 0.2 encoded with the 563/256 exponent of Adobe RGB, about 0.481.
  const double adobeOfFifth = std::pow(0.2, 256.0 / 563.0);
  // depth is the bits per component expected in the decoded image; profile is a substring its
  // colour-space name must contain.
  struct Case {
    const char* name;
    CGImageRef image;
    const char* type;
    Value properties;
    double expected;  // the first sample read back, 0..1
    int depth;
    const char* profile;
  } cases[] = {
      {"linear 16-bit to JPEG: sRGB", flat(linear, 16, 0.2), kUTTypeJPEG, Value(), srgbOfFifth, 8, "sRGB"},
      {"linear 16-bit to a 16-bit TIFF: sRGB", flat(linear, 16, 0.2), kUTTypeTIFF, Value(qv::Dictionary{{"Depth", 16}}),
       srgbOfFifth, 16, "sRGB"},
      {"linear 8-bit to PNG: sRGB", flat(linear, 8, 0.2), kUTTypePNG, Value(), srgbOfFifth, 8, "sRGB"},
      {"linear, Adobe RGB asked for", flat(linear, 16, 0.2), kUTTypeJPEG,
       Value(qv::Dictionary{{kQVImageDestinationColorSpace, icc(kCGColorSpaceAdobeRGB1998)}}), adobeOfFifth, 8,
       "Adobe RGB"},
      {"sRGB stays as it is", flat(CGColorSpaceCreateDeviceRGB(), 8, 0.2), kUTTypePNG, Value(), 0.2, 8, "sRGB"},
      {"sRGB asked for an sRGB picture: as it is", flat(CGColorSpaceCreateDeviceRGB(), 8, 0.2), kUTTypePNG,
       Value(qv::Dictionary{{kQVImageDestinationColorSpace, icc(kCGColorSpaceSRGB)}}), 0.2, 8, "sRGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    auto src = CGImageSourceCreateWithData(*writeToData(c.image, c.type, c.properties));
    ASSERT_TRUE(src);
    auto back = CGImageSourceCreateImageAtIndex(src, 0);
    ASSERT_TRUE(back);
    ASSERT_EQ(int(back->bitsPerComponent), c.depth);
    // The first sample of the first pixel scaled to 0..1, with 16-bit data read low byte first.
    const double first = c.depth == 8 ? back->bytes[0] / 255.0 : (back->bytes[0] | back->bytes[1] << 8) / 65535.0;
    // Tolerance of 1.5 levels at 8 bits, and two 16-bit levels plus 1e-4 at 16 bits.
    EXPECT_NEAR(first, c.expected, c.depth == 8 ? 1.5 / 255 : 2.0 / 65535 + 1e-4);
    auto space = CGImageSourceCopyColorSpace(src);
    ASSERT_TRUE(space);
    // The colour space is matched by substring, so "sRGB" accepts the full name of an sRGB
    // profile.
    EXPECT_NE(space->name.find(c.profile), std::string::npos) << space->name;
  }
}

TEST(ImageIO, ThumbnailsFollowTheOptions) {
  // Orientation 6 is stored with the PNG so that the transform option below has a rotation to
  // apply.
  auto data = writeToData(gradientImage(60, 40), kUTTypePNG, Value(qv::Dictionary{{kCGImagePropertyOrientation, 6}}));
  auto src = CGImageSourceCreateWithData(*data);
  ASSERT_TRUE(src);
  // A PNG has no embedded thumbnail: nothing unless the image may be used.
  EXPECT_EQ(
      CGImageSourceCreateThumbnailAtIndex(src, 0, Value(qv::Dictionary{{kCGImageSourceThumbnailMaxPixelSize, 30}})),
      nullptr);
  // A thumbnail at most 30 pixels on its longer side, made from the image when the file has none,
  // with the orientation applied.
  Value opts = qv::Dictionary{{kCGImageSourceThumbnailMaxPixelSize, 30},
                              {kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                              {kCGImageSourceCreateThumbnailWithTransform, true}};
  auto t = CGImageSourceCreateThumbnailAtIndex(src, 0, opts);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 20u);  // turned to 40 x 60, fitted into 30
  EXPECT_EQ(t->height, 30u);
  // Without the transform the stored 60 x 40 is fitted as it is: 60 scales to 30 and 40 to 20.
  opts.set(kCGImageSourceCreateThumbnailWithTransform, false);
  t = CGImageSourceCreateThumbnailAtIndex(src, 0, opts);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 30u);
  EXPECT_EQ(t->height, 20u);
  // Never enlarged.
  opts.set(kCGImageSourceThumbnailMaxPixelSize, 500);
  // A 500-pixel limit leaves the 60-pixel width unchanged.
  EXPECT_EQ(CGImageSourceCreateThumbnailAtIndex(src, 0, opts)->width, 60u);
}

TEST(ImageIO, SourcesOfFilesAndBadInput) {
  const fs::path dir = solvane::test::makeTempDir("imageio");
  // A TIFF carrying the example metadata, written to disk for the URL-based source.
  auto data = writeToData(gradientImage(16, 16), kUTTypeTIFF, Value(exampleProperties()));
  const fs::path tif = dir / "a.tif";
  std::ofstream(tif, std::ios::binary)
      .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
  auto src = CGImageSourceCreateWithURL(tif);
  ASSERT_TRUE(src);
  // The type is reported as its uniform type identifier string.
  EXPECT_EQ(CGImageSourceGetType(src), "public.tiff");
  // Copy to a new file with its metadata, overriding one value.
  const fs::path out = dir / "b.jpg";
  auto dest = CGImageDestinationCreateWithURL(out, kUTTypeJPEG, 1);
  // Copying from a source merges the override into the source's metadata: Model is replaced, while
  // Make and the IPTC keywords come through unchanged.
  CGImageDestinationAddImageFromSource(dest, src, 0,
                                       Value(qv::Dictionary{{"{TIFF}", qv::Dictionary{{"Model", "Body Y"}}}}));
  ASSERT_TRUE(CGImageDestinationFinalize(dest));
  EXPECT_FALSE(CGImageDestinationFinalize(dest));  // only once
  Value p = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithURL(out), 0);
  EXPECT_EQ(p["{TIFF}"]["Make"].asString(), "Maker");
  EXPECT_EQ(p["{TIFF}"]["Model"].asString(), "Body Y");
  EXPECT_EQ(p["{IPTC}"]["Keywords"].size(), 2u);
  // After a successful finalize, no temporary file with the .partial suffix is left beside the
  // output.
  EXPECT_FALSE(fs::exists(dir / "b.jpg.partial"));

  // A missing file, a directory and three bytes that are no image all give null sources, and a
  // null source reports an empty type.
  EXPECT_EQ(CGImageSourceCreateWithURL(dir / "missing.jpg"), nullptr);
  EXPECT_EQ(CGImageSourceCreateWithURL(dir), nullptr);
  EXPECT_EQ(CGImageSourceCreateWithData({1, 2, 3}), nullptr);
  EXPECT_EQ(CGImageSourceGetType(nullptr), "");
  // The source holds a single image, so index 1 gives a null Value.
  EXPECT_TRUE(CGImageSourceCopyPropertiesAtIndex(src, 1).isNull());
  // An unknown type identifier, and an image count of 2 for JPEG, are refused when the destination
  // is created.
  EXPECT_EQ(CGImageDestinationCreateWithURL(out, "com.example.unknown", 1), nullptr);
  EXPECT_EQ(CGImageDestinationCreateWithURL(out, kUTTypeJPEG, 2), nullptr);
  auto empty = CGImageDestinationCreateWithURL(dir / "c.png", kUTTypePNG, 1);
  EXPECT_FALSE(CGImageDestinationFinalize(empty));  // no image added
  // A failed finalize leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir / "c.png"));
  auto unwritable = CGImageDestinationCreateWithURL(dir / "no" / "such" / "d.png", kUTTypePNG, 1);
  CGImageDestinationAddImage(unwritable, gradientImage(4, 4));
  // The parent directories do not exist, so finalize fails.
  EXPECT_FALSE(CGImageDestinationFinalize(unwritable));
  // Images whose layout does not fit their buffer are refused.
  auto tiny = std::make_shared<std::vector<uint8_t>>(10);
  // Four rows of 12 bytes need 48 bytes, more than the 10 in the buffer.
  EXPECT_EQ(CGImageCreate(4, 4, 8, 24, 12, nullptr, kCGImageAlphaNone, tiny), nullptr);
  // 7 bits per component and 21 per pixel, on the same short buffer, are refused too.
  EXPECT_EQ(CGImageCreate(4, 4, 7, 21, 12, nullptr, kCGImageAlphaNone, tiny), nullptr);
}

TEST(ImageIO, AlphaIsKeptWhereTheFormatHasIt) {
  const size_t w = 8, h = 8;
  // RGBA with four bytes per pixel and alpha last.
  auto buf = std::make_shared<std::vector<uint8_t>>(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) {
    uint8_t* p = buf->data() + i * 4;
    p[0] = 100;
    p[1] = 50;
    p[2] = 25;
    p[3] = 128;  // premultiplied by one half
  }
  auto img = CGImageCreate(w, h, 8, 32, w * 4, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast, buf);
  ASSERT_TRUE(img);
  auto back = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(*writeToData(img, kUTTypePNG, {})), 0);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->hasAlpha());
  // Pixel (3, 3) of the 8-wide image: unpremultiplied, 100 * 255 / 128 is about 199.2, so 199
  // within one level.
  const uint8_t* p = back->row(3) + 3 * 4;
  EXPECT_NEAR(p[0], 199, 1);  // stored unpremultiplied
  EXPECT_EQ(p[3], 128);
  // JPEG has no alpha, so the colour over white is 100 + 255 * (1 - 128 / 255) = 227, compared
  // within 3 for the lossy encoding.
  auto jpeg = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(*writeToData(img, kUTTypeJPEG, {})), 0);
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(jpeg->hasAlpha());
  EXPECT_NEAR(jpeg->row(3)[3 * jpeg->componentsPerPixel()], 100 + 127, 3);  // composited over white

  // Every format with alpha keeps a real one, unpremultiplied; an alpha opaque everywhere (8 or
  // 16 bits, premultiplied or not) is left out.
  auto opaque8 = std::make_shared<std::vector<uint8_t>>(*buf);
  for (size_t i = 0; i < w * h; ++i) (*opaque8)[i * 4 + 3] = 255;
  // Every byte is 0xFF, so every 16-bit sample is 65535: white with fully opaque alpha.
  auto opaque16 = std::make_shared<std::vector<uint8_t>>(w * h * 8, uint8_t(0xFF));
  const CGImageRef opaque[] = {
      CGImageCreate(w, h, 8, 32, w * 4, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast, opaque8),
      CGImageCreate(w, h, 16, 64, w * 8, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaLast | kCGBitmapByteOrder16Little,
                    opaque16)};
  // Quality 1.0 keeps WebP and JPEG 2000 exact like PNG and TIFF, so the unpremultiplied 199 can
  // be checked in every format.
  const Value lossless = qv::Dictionary{{kCGImageDestinationLossyCompressionQuality, 1.0}};
  for (const char* type : {kUTTypePNG, kUTTypeTIFF, kUTTypeWebP, kUTTypeJPEG2000}) {
    SCOPED_TRACE(type);
    auto kept = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(*writeToData(img, type, lossless)), 0);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->hasAlpha());
    // Indexed with four 8-bit components per pixel, since the decoded image has alpha.
    EXPECT_NEAR(kept->row(3)[3 * 4], 199, 1);
    EXPECT_EQ(kept->row(3)[3 * 4 + 3], 128);
    for (const auto& o : opaque) {
      ASSERT_TRUE(o);
      auto src = CGImageSourceCreateWithData(*writeToData(o, type, lossless));
      // Each fully opaque input must be written without an alpha channel.
      EXPECT_FALSE(CGImageSourceCopyPropertiesAtIndex(src, 0)[kCGImagePropertyHasAlpha].asBool(true));
    }
  }
}

// Bitmaps as the export hands them over (RGB plus an ignored fourth component, 8 or 16 bits, either
// byte order) are written with every sample mapped exactly and with their metadata and profile.
TEST(ImageIO, ExportLayoutsKeepEverySampleTheMetadataAndTheProfile) {
  // 300 x 7 pixels give 6300 colour samples to check for each case.
  const size_t w = 300, h = 7;
  struct Case {
    const char* name;
    size_t bits;
    uint32_t order;
    const char* type;
    int depth;
  };
  const Case cases[] = {
      {"16-bit little-endian into a 16-bit TIFF", 16, kCGBitmapByteOrder16Little, kUTTypeTIFF, 16},
      {"16-bit little-endian into an 8-bit PNG", 16, kCGBitmapByteOrder16Little, kUTTypePNG, 8},
      {"16-bit big-endian into a 16-bit PNG", 16, kCGBitmapByteOrder16Big, kUTTypePNG, 16},
      {"8-bit into a 16-bit TIFF", 8, kCGBitmapByteOrderDefault, kUTTypeTIFF, 16},
      {"8-bit into a JPEG", 8, kCGBitmapByteOrderDefault, kUTTypeJPEG, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four components per pixel whatever the depth: three colours and a fourth that is skipped.
    const size_t bytes = c.bits / 8, rowBytes = w * 4 * bytes;
    auto buf = std::make_shared<std::vector<uint8_t>>(rowBytes * h);
    std::vector<uint32_t> codes(w * h * 3);
    for (size_t i = 0; i < w * h; ++i)
      for (size_t k = 0; k < 4; ++k) {
        // The top c.bits bits of a 32-bit product of the sample index, so codes scatter over
        // 0..255 or 0..65535. The fourth component gets a code too but is not recorded, since it
        // must be skipped.
        const uint32_t code = uint32_t((i * 3 + k) * 2654435761u) >> (32 - c.bits);
        uint8_t* p = buf->data() + (i * 4 + k) * bytes;
        if (k < 3) codes[i * 3 + k] = code;
        if (bytes == 1) {
          p[0] = uint8_t(code);
        } else {
          const bool big = c.order == kCGBitmapByteOrder16Big;
          // 16-bit samples are laid out high byte first for big-endian and low byte first
          // otherwise.
          p[big ? 0 : 1] = uint8_t(code >> 8);
          p[big ? 1 : 0] = uint8_t(code);
        }
      }
    auto img = CGImageCreate(w, h, c.bits, 4 * c.bits, rowBytes, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                             kCGImageAlphaNoneSkipLast | c.order, buf);
    ASSERT_TRUE(img);
    Value props = exampleProperties();
    // Depth sets the bit depth of the written file for each case.
    props.set("Depth", c.depth);
    auto src = CGImageSourceCreateWithData(*writeToData(img, c.type, props));
    ASSERT_TRUE(src);
    Value p = CGImageSourceCopyPropertiesAtIndex(src, 0);
    EXPECT_EQ(p[kCGImagePropertyDepth].asInt(), c.depth);
    EXPECT_EQ(p[kCGImagePropertyProfileName].asString(), "sRGB IEC61966-2.1");
    EXPECT_NEAR(p["{Exif}"]["FNumber"].asDouble(), 2.8, 1e-4);
    EXPECT_EQ(p["{TIFF}"]["Model"].asString(), "Body X");
    // For TIFF the EXIF PixelXDimension is expected as 0, and for PNG and JPEG as the width of
    // 300.
    EXPECT_EQ(p["{Exif}"]["PixelXDimension"].asInt(), std::string(c.type) == kUTTypeTIFF ? 0 : int64_t(w));
    if (std::string(c.type) == kUTTypeJPEG) continue;  // lossy: the samples are the lossless formats' to show
    auto back = CGImageSourceCreateImageAtIndex(src, 0);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->bitsPerComponent, size_t(c.depth));
    // The expected output is the input rescaled by outMax / inMax and rounded: the 8-bit code 200
    // into 16 bits gives 200 * 65535 / 255 = 51400, and 51400 back to 8 bits gives 200.
    const uint32_t inMax = (1u << c.bits) - 1, outMax = (1u << c.depth) - 1;
    int wrong = 0;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        for (size_t k = 0; k < 3; ++k) {
          // Offsets use the decoded image's own component count; 16-bit results are read low byte
          // first.
          const uint8_t* q = back->row(y) + (x * back->componentsPerPixel() + k) * size_t(c.depth / 8);
          const uint32_t got = c.depth == 8 ? q[0] : uint32_t(q[0] | q[1] << 8);
          const uint32_t want = uint32_t(std::lround(double(codes[(y * w + x) * 3 + k]) * outMax / inMax));
          // Mismatches are counted rather than reported one by one, so a wrong mapping gives one
          // failure instead of thousands.
          wrong += got != want;
        }
    EXPECT_EQ(wrong, 0);
  }
}

// An 8-bit export is encoded from the image's own rows (the fourth component skipped); the file is
// the one the same pixels give through the copying path (here a 16-bit image of the same codes).
TEST(ImageIO, JpegFromTheImageRowsEqualsTheCopiedBitmap) {
  const size_t w = 64, h = 40;
  auto rgbx = std::make_shared<std::vector<uint8_t>>(w * h * 4);
  auto rgb16 = std::make_shared<std::vector<uint8_t>>(w * h * 6);
  for (size_t i = 0; i < w * h; ++i)
    for (size_t k = 0; k < 4; ++k) {
      // The code depends on column, row and component; the fourth component holds 0x5A, a value
      // that must not reach the file.
      const uint8_t code = uint8_t(((i % w) * 4 + (i / w) * 3 * k + k * 50) & 0xFF);
      (*rgbx)[i * 4 + k] = k < 3 ? code : 0x5A;
      if (k < 3) (*rgb16)[(i * 3 + k) * 2] = (*rgb16)[(i * 3 + k) * 2 + 1] = code;  // code x 257
    }
  auto space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  auto direct = CGImageCreate(w, h, 8, 32, w * 4, space, kCGImageAlphaNoneSkipLast, rgbx);
  // A 16-bit sample of code * 257 rescales to exactly code at 8 bits, since code * 257 * 255 /
  // 65535 = code, so both images hold the same 8-bit pixels.
  auto copied = CGImageCreate(w, h, 16, 48, w * 6, space, kCGImageAlphaNone | kCGBitmapByteOrder16Little, rgb16);
  ASSERT_TRUE(direct && copied);
  const auto a = writeToData(direct, kUTTypeJPEG, exampleProperties());
  const auto b = writeToData(copied, kUTTypeJPEG, exampleProperties());
  ASSERT_FALSE(a->empty());
  // The two encodings, metadata included, must be the same byte for byte.
  EXPECT_TRUE(*a == *b);
}

// Replacing a user's file: its permissions stay, a link planted beside it is never followed, a
// failed write leaves it whole, and names no destination writes are refused by their extension.
TEST(ImageIO, DestinationsReplaceFilesSafelyAndKnowTheirExtensions) {
  const fs::path dir = solvane::test::makeTempDir("imageio-safe");
  // victim is the file the planted link points to, and its contents must survive the write.
  const fs::path out = dir / "private.png", victim = dir / "victim";
  std::ofstream(out) << "old";
  std::ofstream(victim) << "precious";
  // The existing output is readable and writable only by its owner, and the replacement must keep
  // those bits.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  // The name beside the output with the .partial suffix is taken by a symbolic link to victim
  // before the write.
  fs::create_symlink(victim, dir / "private.png.partial");
  auto dest = CGImageDestinationCreateWithURL(out, kUTTypePNG, 1);
  CGImageDestinationAddImage(dest, gradientImage(8, 8));
  std::string error;
  ASSERT_TRUE(CGImageDestinationFinalize(dest, &error)) << error;
  // Only the permission bits are compared, masked with perms::all.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(CGImageSourceGetType(CGImageSourceCreateWithURL(out)), "public.png");
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  // Three entries must remain, as many as before the write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  // An output named like a folder: the error says so and nothing is written.
  fs::create_directory(dir / "folder.jpg");
  auto intoFolder = CGImageDestinationCreateWithURL(dir / "folder.jpg", kUTTypeJPEG, 1);
  CGImageDestinationAddImage(intoFolder, gradientImage(8, 8));
  EXPECT_FALSE(CGImageDestinationFinalize(intoFolder, &error));
  // The error text must name the cause.
  EXPECT_NE(error.find("a folder has that name"), std::string::npos) << error;

  // Extensions match without regard to case (a.JPEG). Formats with no destination, a name without
  // an extension, and a path whose only extension is on a directory all give the empty string.
  const std::pair<const char*, const char*> types[] = {
      {"a.jpg", kUTTypeJPEG}, {"a.JPEG", kUTTypeJPEG}, {"a.png", kUTTypePNG},
      {"a.tif", kUTTypeTIFF}, {"a.tiff", kUTTypeTIFF}, {"a.webp", kUTTypeWebP},
      {"a.gif", ""},          {"a.heic", ""},          {"a", ""},
      {"dir.png/a", ""},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(CGImageDestinationTypeForPath(name), type) << name;
}
