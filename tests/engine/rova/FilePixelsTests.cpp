#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rova/Color.h"
#include "rova/FilePixels.h"
#include "rova/ImageData.h"
#include "rova/codecs/Codecs.h"
#include "rova/reader/ImageReader.h"

using namespace rova;

namespace {

ImageDataRGBfPtr oneRow(const std::vector<float>& values, ImageDataColorProfileType type = kColorProfileSRGB) {
  auto d = ImageDataRGBf::createUninitialized(int(values.size() / 3), 1, type);
  std::copy(values.begin(), values.end(), d->floats());
  return d;
}

}  // namespace

TEST(FilePixels, QuantisesEveryComponentByTheFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto data = oneRow({0.5f, 1.5f, -0.25f, nan, 0.999f, 0.0f});
  struct Case {
    const char* name;
    FilePixelFormat format;
    std::vector<uint8_t> expected;
  };
  FilePixelFormat nearest8, truncated8, truncated16x4;
  truncated8.rounding = FilePixelFormat::Rounding::TowardZero;
  truncated16x4.depth = 16;
  truncated16x4.channels = 4;
  truncated16x4.rounding = FilePixelFormat::Rounding::TowardZero;
  const Case cases[] = {
      {"nearest, 8 bits", nearest8, {128, 255, 0, 0, 255, 0}},
      {"truncated, 8 bits", truncated8, {127, 255, 0, 0, 254, 0}},
      // 0.5 x 65535 = 32767.5 and 0.999 x 65535 = 65469.4 truncate; little-endian; opaque filler.
      {"truncated, 16 bits and filler",
       truncated16x4,
       {0xFF, 0x7F, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xBD, 0xFF, 0, 0, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.expected.size() + 3, 0xAA);
    ImageDataColorProfileType written = kColorProfileUnknown;
    ASSERT_TRUE(writeFilePixels(*data, c.format, out.data(), c.expected.size(), &written));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.expected.size())), c.expected);
    EXPECT_EQ(out.back(), 0xAA) << "nothing is written past the row";
    EXPECT_EQ(written, kColorProfileSRGB) << "the data's own colour space is kept";
  }
}

TEST(FilePixels, ConvertsIntoTheAskedColourSpaceAndRefusesWhatItCannotWrite) {
  const auto linear = oneRow({0.2f, 0.2f, 0.2f, 1.0f, 1.0f, 1.0f}, kColorProfileNative);
  FilePixelFormat srgb;
  srgb.colorSpace = kColorProfileSRGB;
  std::vector<uint8_t> exact(6);
  ImageDataColorProfileType written = kColorProfileUnknown;
  ASSERT_TRUE(writeFilePixels(*linear, srgb, exact.data(), exact.size(), &written));
  EXPECT_EQ(written, kColorProfileSRGB);
  const int expected = int(std::lround(255 * linearToSrgb(0.2f)));
  EXPECT_NEAR(exact[0], expected, 1);
  EXPECT_EQ(exact[3], 255);

  std::vector<uint8_t> out(64);
  FilePixelFormat bad;
  bad.depth = 12;
  EXPECT_FALSE(writeFilePixels(*linear, bad, out.data(), out.size()));
  bad = {};
  bad.channels = 2;
  EXPECT_FALSE(writeFilePixels(*linear, bad, out.data(), out.size()));
  EXPECT_FALSE(writeFilePixels(*linear, FilePixelFormat{}, out.data(), 5)) << "a row that does not fit";
}

// Linear data into sRGB goes through a tabulated tone curve: it must stay within one step of the
// exact lcms2 transform at both depths and both roundings, over the whole range (the toe, every
// table interval, the top) and for values outside it.
TEST(FilePixels, TabulatedSrgbCurveMatchesTheExactTransformWithinOneStep) {
  std::vector<float> values;
  for (int i = 0; i <= 200000; ++i) values.push_back(std::pow(float(i) / 200000, 2.2f));
  for (float v : {-0.5f, -1e-6f, 0.0031308f, 0.0031309f, 0.5f, 0.9999999f, 1.0f, 1.2f, 40.0f}) values.push_back(v);
  constexpr int kWidth = 1000;
  while (values.size() % (3 * kWidth)) values.push_back(0.25f);
  const int height = int(values.size() / (3 * kWidth));
  auto linear = ImageDataRGBf::createUninitialized(kWidth, height, kColorProfileWorking);
  ASSERT_TRUE(linear);
  std::copy(values.begin(), values.end(), linear->floats());
  auto exact = ImageDataRGBf::createUninitialized(kWidth, height, kColorProfileSRGB);
  ASSERT_TRUE(colorTransformIpp(linear->floats(), exact->floats(), kColorProfileWorking, kColorProfileSRGB,
                                kColorDataTypeRGBFloat, {kWidth, height}));
  clamp(*exact);
  for (int depth : {8, 16}) {
    for (auto rounding : {FilePixelFormat::Rounding::Nearest, FilePixelFormat::Rounding::TowardZero}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, rounding " << int(rounding));
      FilePixelFormat format;
      format.depth = depth;
      format.rounding = rounding;
      FilePixelFormat asIs = format;
      format.colorSpace = kColorProfileSRGB;
      const size_t rowBytes = size_t(kWidth) * format.bytesPerPixel();
      std::vector<uint8_t> fast(rowBytes * size_t(height)), reference(rowBytes * size_t(height));
      ImageDataColorProfileType written = kColorProfileUnknown;
      ASSERT_TRUE(writeFilePixels(*linear, format, fast.data(), rowBytes, &written));
      EXPECT_EQ(written, kColorProfileSRGB);
      ASSERT_TRUE(writeFilePixels(*exact, asIs, reference.data(), rowBytes));
      int worst = 0;
      size_t worstAt = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        auto at = [&](const std::vector<uint8_t>& b) {
          return depth == 8 ? int(b[i]) : int(b[2 * i] | b[2 * i + 1] << 8);
        };
        const int d = std::abs(at(fast) - at(reference));
        if (d > worst) worst = d, worstAt = i;
      }
      EXPECT_LE(worst, 1) << "at linear " << values[worstAt];
    }
  }
}

// Written into the floats' own memory, the pixels are byte for byte those written into a bitmap of
// their own: every depth and layout, the curve, a colour transform and none, odd widths, one row
// and a picture past malloc's own mappings (whose unused pages go back), with and without alpha.
TEST(FilePixels, WritingInPlaceGivesTheSameBytesAsABitmapOfItsOwn) {
  struct Case {
    int width, height, depth, channels;
    ImageDataColorProfileType source, target;
    bool alpha;
  };
  const Case cases[] = {
      {1, 1, 8, 3, kColorProfileSRGB, kColorProfileUnknown, false},
      {7, 1, 16, 3, kColorProfileNative, kColorProfileSRGB, false},
      {33, 5, 8, 3, kColorProfileNative, kColorProfileSRGB, false},
      {33, 17, 16, 3, kColorProfileNative, kColorProfileSRGB, false},
      {31, 9, 8, 4, kColorProfileSRGB, kColorProfileUnknown, true},
      {31, 40, 16, 4, kColorProfileNative, kColorProfileSRGB, true},
      {13, 11, 16, 4, kColorProfileSRGB, kColorProfileUnknown, false},
      {29, 23, 8, 3, kColorProfileNative, kColorProfileAdobeRGB, false},
      {2001, 1503, 8, 3, kColorProfileNative, kColorProfileSRGB, false},
      {2001, 1503, 16, 3, kColorProfileNative, kColorProfileSRGB, false},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.depth << " bits, " << c.channels
                                    << " components, " << c.source << " to " << c.target);
    auto data = ImageDataRGBf::createUninitialized(c.width, c.height, c.source);
    ASSERT_TRUE(data);
    float* f = data->floats();
    for (size_t i = 0, n = data->pixelCount() * 3; i < n; ++i)
      f[i] = i % 97 == 5 ? nan : float(int((i * 2654435761u) % 1300) - 100) / 1000.f;  // -0.1 .. 1.2
    if (c.alpha) {
      auto a = ImageDataF::createUninitialized(c.width, c.height);
      for (size_t i = 0; i < a->pixelCount(); ++i) a->data()[i] = float(i % 11) / 10.f;
      ASSERT_TRUE(data->setAlpha(a));
    }
    FilePixelFormat format;
    format.depth = c.depth;
    format.channels = c.channels;
    format.colorSpace = c.target;
    const size_t rowBytes = size_t(c.width) * format.bytesPerPixel(), bytes = rowBytes * size_t(c.height);
    std::vector<uint8_t> own(bytes);
    ImageDataColorProfileType ownSpace = kColorProfileUnknown, inPlaceSpace = kColorProfileUnknown;
    ASSERT_TRUE(writeFilePixels(*data, format, own.data(), rowBytes, &ownSpace));
    ASSERT_TRUE(writeFilePixelsInPlace(*data, format, &inPlaceSpace));
    EXPECT_EQ(inPlaceSpace, ownSpace);
    const uint8_t* inPlace = reinterpret_cast<const uint8_t*>(data->floats());
    size_t differing = 0;
    for (size_t i = 0; i < bytes; ++i) differing += inPlace[i] != own[i];
    EXPECT_EQ(differing, 0u) << "of " << bytes << " bytes";
  }
  // Padded rows in the floats' memory would be overtaken: refused, nothing written.
  auto data = oneRow({0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f});
  EXPECT_FALSE(writeFilePixels(*data, FilePixelFormat{}, reinterpret_cast<uint8_t*>(data->floats()), 8));
  EXPECT_EQ(data->floats()[5], 0.25f);
}

namespace {

// The bitmap written as a PNG and read back as the reader reads a file: into linear light.
ImagePtr readAsPng(const rova::codecs::Bitmap& b) {
  std::string error;
  rova::codecs::EncodeOptions options;
  options.format = rova::codecs::Format::PNG;
  const auto png = rova::codecs::encode(b, options, &error);
  EXPECT_FALSE(png.empty()) << error;
  auto img = ImageReader::instance().readBytes(png.data(), png.size(), "png", {}, kReadDefaultFlags, nullptr, &error);
  EXPECT_TRUE(img) << error;
  return img;
}

}  // namespace

// Every 8-bit sRGB code read into linear light (as the reader reads a file) and written back to 8
// and 16 bits of sRGB, rounded to the nearest step, is the code again: a plain export of an 8-bit
// photo changes no pixel.
TEST(FilePixels, EveryEightBitCodeComesBackFromLinearLight) {
  rova::codecs::Bitmap b;
  ASSERT_TRUE(b.allocate(256, 2, 3, 8));
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 2; ++y) {
      uint8_t* p = b.row(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t((x * 91 + y * 128) % 256);
    }
  const ImagePtr img = readAsPng(b);
  ASSERT_TRUE(img);
  const ImageDataRGBf& linear = *img->imageData();
  ASSERT_EQ(linear.colorProfileType(), kColorProfileNative);
  for (int depth : {8, 16}) {
    SCOPED_TRACE(testing::Message() << depth << " bits");
    FilePixelFormat format;
    format.depth = depth;
    format.colorSpace = kColorProfileSRGB;
    const size_t rowBytes = 256 * 3 * size_t(depth / 8);
    std::vector<uint8_t> out(rowBytes * 2);
    ASSERT_TRUE(writeFilePixels(linear, format, out.data(), rowBytes));
    int wrong = 0;
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 256 * 3; ++i) {
        const int want = b.row(y)[i];
        const int got =
            depth == 8 ? out[size_t(y) * rowBytes + size_t(i)]
                       : out[size_t(y) * rowBytes + size_t(i) * 2] | out[size_t(y) * rowBytes + size_t(i) * 2 + 1] << 8;
        if (got != (depth == 8 ? want : want * 257)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Every 16-bit sRGB code read into linear light and written to 8 bits of sRGB, rounded to the
// nearest step, is the nearest 8-bit code (code x 255 / 65535, rounded): near black, where a linear
// table's step is widest against a byte, none rounds the other way (16-bit 123, 0.48 of a byte, is 0).
TEST(FilePixels, EverySixteenBitCodeRoundsToTheNearestByte) {
  rova::codecs::Bitmap b;
  ASSERT_TRUE(b.allocate(256, 256, 3, 16));
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      auto* p = reinterpret_cast<uint16_t*>(b.row(y)) + 3 * x;
      const unsigned i = unsigned(y * 256 + x);
      p[0] = uint16_t(i), p[1] = uint16_t(65535 - i), p[2] = uint16_t((i * 7919u) % 65536u);
    }
  const ImagePtr img = readAsPng(b);
  ASSERT_TRUE(img);
  const ImageDataRGBf& linear = *img->imageData();
  ASSERT_EQ(linear.colorProfileType(), kColorProfileNative);
  FilePixelFormat format;
  format.colorSpace = kColorProfileSRGB;
  std::vector<uint8_t> out(256 * 3 * 256);
  ASSERT_TRUE(writeFilePixels(linear, format, out.data(), 256 * 3));
  int wrong = 0, firstWrong = -1;
  for (int y = 0; y < 256; ++y)
    for (int i = 0; i < 256 * 3; ++i) {
      const unsigned code = reinterpret_cast<const uint16_t*>(b.row(y))[i];
      if (out[size_t(y) * 256 * 3 + size_t(i)] != (code * 255 + 32767) / 65535) {
        ++wrong;
        if (firstWrong < 0) firstWrong = int(code);
      }
    }
  EXPECT_EQ(wrong, 0) << "of 196,608 samples; the first at 16-bit " << firstWrong;
}
