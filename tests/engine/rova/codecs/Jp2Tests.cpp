/*
 * Encodes synthetic gradient bitmaps to JPEG 2000 through codecs::encode, then checks what
 * detectFormat, readInfo and decode give back. The tests cover exact round trips at quality 1 for
 * each listed layout, files that shrink as quality drops while the error stays bounded, the
 * refusal of truncated files, and reduced-resolution decodes for a fit box. gradient builds every
 * input through the shared bitmapOf helper, and meanAbsoluteDifference scores lossy results
 * against the source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/Bitmaps.h"
#include "rova/Color.h"
#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;

namespace {

// A gradient of `channels` samples a pixel; every sample differs from its neighbours.
codecs::Bitmap gradient(int w, int h, int channels, int depth) {
  // t is the sample's top value. For the alpha channel (the last channel of a 2- or 4-channel
  // layout) the value falls from t at x = 0 to about t/2 at the right edge. Every other channel
  // stays below t: with w = 67, h = 45, t = 255, x = 10, y = 2, c = 1 it gives (10 + 4) * 255 /
  // 202 = 17.
  return solvane::test::bitmapOf(w, h, channels, depth, [w, h, channels](int x, int y, int c, double top) {
    const int t = int(top);
    return (c == channels - 1 && (channels == 2 || channels == 4)) ? t - (x * t) / (2 * w)
                                                                  : ((x + y * (c + 1)) * t) / (w + 3 * h);
  });
}

double meanAbsoluteDifference(const codecs::Bitmap& a, const codecs::Bitmap& b) {
  // n counts samples, not bytes, and b must share a's layout and length. At depth 16 each sample
  // is two bytes, read in native order; memcpy avoids misaligned uint16_t loads.
  const size_t n = a.pixels.size() / a.bytesPerSample();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int va, vb;
    if (a.depth == 16) {
      uint16_t x, y;
      std::memcpy(&x, a.pixels.data() + 2 * i, 2);
      std::memcpy(&y, b.pixels.data() + 2 * i, 2);
      va = x, vb = y;
    } else {
      va = a.pixels[i], vb = b.pixels[i];
    }
    sum += std::abs(va - vb);
  }
  return sum / double(n);
}

}  // namespace

// Quality 1 is reversible: every layout comes back sample for sample, with its profile.
TEST(Jpeg2000, ReversibleRoundTripsOfEveryLayoutKeepSamplesAndProfile) {
  // Comparing against these bytes shows the profile is carried through readInfo.
  const auto icc = rova::createColorSpace(rova::kColorProfileProPhoto)->iccData();
  struct Case {
    int channels, depth;
  } cases[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {3, 16}, {4, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.depth) + " bits");
    const codecs::Bitmap src = gradient(67, 45, c.channels, c.depth);
    codecs::EncodeOptions o;
    o.format = codecs::Format::JPEG2000;
    // Quality 1 selects the reversible path, which the byte-exact memcmp below relies on.
    o.quality = 1.0;
    o.depth = c.depth;
    o.icc = icc;
    std::string error;
    const auto bytes = codecs::encode(src, o, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    EXPECT_EQ(codecs::detectFormat(bytes.data(), bytes.size()), codecs::Format::JPEG2000);
    codecs::ImageInfo info;
    ASSERT_TRUE(codecs::readInfo(bytes.data(), bytes.size(), "jp2", info, &error)) << error;
    EXPECT_EQ(info.size.width, 67);
    EXPECT_EQ(info.size.height, 45);
    EXPECT_EQ(info.bitsPerSample, c.depth);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.hasAlpha, c.channels == 2 || c.channels == 4);
    EXPECT_EQ(info.icc, icc);
    codecs::DecodeResult res;
    ASSERT_TRUE(codecs::decode(bytes.data(), bytes.size(), "jp2", {}, res, &error)) << error;
    ASSERT_EQ(res.bitmap.pixels.size(), src.pixels.size());
    EXPECT_EQ(std::memcmp(res.bitmap.pixels.data(), src.pixels.data(), src.pixels.size()), 0);
  }
}

// Lower quality asks for a higher compression ratio: files shrink and samples stay close.
TEST(Jpeg2000, QualityMapsToACompressionRate) {
  // The ratio rises as quality falls, and quality 0.5 asks for 32:1.
  EXPECT_LT(codecs::detail::jpeg2000CompressionRatio(0.95), codecs::detail::jpeg2000CompressionRatio(0.85));
  EXPECT_NEAR(codecs::detail::jpeg2000CompressionRatio(0.5), 32.0, 1e-9);
  const codecs::Bitmap src = gradient(256, 192, 3, 8);
  // SIZE_MAX lets the first, lossless encode pass the shrinking check.
  size_t previous = SIZE_MAX;
  for (double q : {1.0, 0.9, 0.5, 0.1}) {
    SCOPED_TRACE(q);
    codecs::EncodeOptions o;
    o.format = codecs::Format::JPEG2000;
    o.quality = q;
    std::string error;
    const auto bytes = codecs::encode(src, o, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    EXPECT_LT(bytes.size(), previous);
    previous = bytes.size();
    if (q < 1.0) {
      // The allowance is raw bytes over the ratio, plus 10% and 512 bytes for headers. For 256 x
      // 192 x 3 = 147456 bytes at q = 0.5 it is 4608 * 1.1 + 512, about 5581 bytes.
      EXPECT_LE(double(bytes.size()),
                double(src.pixels.size()) / codecs::detail::jpeg2000CompressionRatio(q) * 1.1 + 512);
    }
    codecs::DecodeResult res;
    ASSERT_TRUE(codecs::decode(bytes.data(), bytes.size(), "jp2", {}, res, &error)) << error;
    EXPECT_LT(meanAbsoluteDifference(res.bitmap, src), q >= 0.5 ? 2.0 : 8.0);
  }
}

TEST(Jpeg2000, DamagedFilesAreRefusedWithAReason) {
  codecs::EncodeOptions o;
  o.format = codecs::Format::JPEG2000;
  o.quality = 1.0;
  std::string error;
  const auto bytes = codecs::encode(gradient(64, 64, 3, 8), o, &error);
  ASSERT_FALSE(bytes.empty());
  // The first cut keeps only the first 20 bytes; the second keeps a third of the file.
  for (size_t keep : {size_t(20), bytes.size() / 3}) {
    SCOPED_TRACE(keep);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(keep));
    codecs::DecodeResult res;
    error.clear();
    EXPECT_FALSE(codecs::decode(cut.data(), cut.size(), "jp2", {}, res, &error));
    EXPECT_NE(error.find("JPEG 2000"), std::string::npos) << error;
    // A refused decode must leave no partial bitmap behind.
    EXPECT_TRUE(res.bitmap.empty());
  }
}

// A fit box smaller than the picture is decoded from a lower resolution level of the wavelet.
TEST(Jpeg2000, FitSizesDecodeAReducedResolution) {
  codecs::EncodeOptions o;
  o.format = codecs::Format::JPEG2000;
  o.quality = 1.0;
  std::string error;
  const auto bytes = codecs::encode(gradient(256, 192, 3, 8), o, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  codecs::DecodeRequest request;
  request.fitSize = {100, 100};
  codecs::DecodeResult res;
  ASSERT_TRUE(codecs::decode(bytes.data(), bytes.size(), "jp2", request, res, &error)) << error;
  // Halving 256 x 192 once gives 128 x 96, which is still larger than the box, while a second
  // halving would be smaller. A 200 box gets full size because one halving is already too small.
  // info keeps the stored size, and scale reports the halving.
  EXPECT_EQ(res.bitmap.width, 128);
  EXPECT_EQ(res.bitmap.height, 96);
  EXPECT_EQ(res.info.size.width, 256);
  EXPECT_DOUBLE_EQ(res.scale, 0.5);
  request.fitSize = {200, 200};
  ASSERT_TRUE(codecs::decode(bytes.data(), bytes.size(), "jp2", request, res, &error)) << error;
  EXPECT_EQ(res.bitmap.width, 256);
}
