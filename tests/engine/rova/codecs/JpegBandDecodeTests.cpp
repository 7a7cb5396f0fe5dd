// Large JPEGs with restart markers decode in bands on several threads (those without, in bands
// whose decoders run through the data above them first); the bands must land where they
// belong, at full size and at DCT-reduced sizes, and a cut-off file must still be reported as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/rova/codecs/OnePieceJpeg.h"
#include "rova/codecs/Codecs.h"

using namespace rova;
using namespace rova::codecs;

namespace {

// Smooth, different in every row and column band, so a misplaced band shows as a large error.
uint8_t sample(int x, int y, int c) {
  switch (c) {
    case 0:
      return uint8_t(x % 2400 * 255 / 2399);
    case 1:
      return uint8_t(y % 1200 * 255 / 1199);
    default:
      return uint8_t((x + 2 * y) % 512 < 256 ? (x + 2 * y) % 256 : 255 - (x + 2 * y) % 256);
  }
}

std::vector<uint8_t> bigJpeg(double quality = 1.0, int width = 2400, int height = 1200) {
  Bitmap b;
  EXPECT_TRUE(b.allocate(width, height, 3, 8));
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 3; ++c) b.row(y)[x * 3 + c] = sample(x, y, c);
  EncodeOptions o;
  o.format = Format::JPEG;
  o.quality = quality;  // below 0.9 the chroma is halved both ways
  return encode(b, o, nullptr);
}

TEST(JpegBandDecode, FullAndReducedDecodesMatchTheSource) {
  struct Case {
    double quality;
    Size fit;
    int width, height, tolerance;
  };
  for (const Case& k : {Case{1.0, {}, 2400, 1200, 4}, Case{1.0, {900, 450}, 900, 450, 6},
                        Case{1.0, {600, 300}, 600, 300, 6}, Case{0.8, {900, 450}, 900, 450, 8}}) {
    SCOPED_TRACE(testing::Message() << k.quality << " " << k.width);
    const std::vector<uint8_t> file = bigJpeg(k.quality);
    ASSERT_FALSE(file.empty());
    DecodeRequest req;
    req.fitSize = k.fit;
    DecodeResult res;
    ASSERT_TRUE(decode(file.data(), file.size(), "jpg", req, res, nullptr));
    ASSERT_EQ(res.bitmap.width, k.width);
    ASSERT_EQ(res.bitmap.height, k.height);
    const double f = 2400.0 / k.width;
    int worst = 0;
    // Away from the edges, where a reduced pixel's footprint is fully inside the picture.
    for (int y = 2; y < k.height - 2; ++y)
      for (int x = 2; x < k.width - 2; ++x)
        for (int c = 0; c < 2; ++c) {
          const int want = sample(int((x + 0.5) * f), int((y + 0.5) * f), c);
          worst = std::max(worst, std::abs(int(res.bitmap.row(y)[x * 3 + c]) - want));
        }
    EXPECT_LE(worst, k.tolerance);
  }
}

TEST(JpegBandDecode, CutOffFileIsReportedNotFilledIn) {
  std::vector<uint8_t> file = bigJpeg();
  file.resize(file.size() / 2);
  for (Size fit : {Size{}, Size{600, 300}}) {
    DecodeRequest req;
    req.fitSize = fit;
    DecodeResult res;
    std::string error;
    EXPECT_FALSE(decode(file.data(), file.size(), "jpg", req, res, &error));
    EXPECT_NE(error.find("premature end"), std::string::npos) << error;
  }
}

// Keeps what a decoder streams, and how often each row came.
struct RecordingSink : RowSink {
  bool accept = true;
  bool slow = false;  // takes its time over each run of rows, so a decoder gets ahead of it
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  std::vector<int> deliveries;
  std::mutex mutex;
  bool begin(int w, int h, int ch, const ImageInfo&) override {
    width = w, height = h, channels = ch;
    pixels.assign(size_t(w) * h * ch, 0);
    deliveries.assign(size_t(h), 0);
    return accept;
  }
  void rows(int y, int count, const uint8_t* data, size_t rowBytes) override {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    for (int k = 0; k < count; ++k) {
      std::memcpy(&pixels[size_t(y + k) * rowBytes], data + size_t(k) * rowBytes, rowBytes);
      ++deliveries[size_t(y + k)];
    }
  }
};

// A cut-off file is reported, not filled in, whether its rows go to the request's sink or into a
// whole bitmap (an export's packed picture).
void expectCutOffReported(const std::vector<uint8_t>& cut, const DecodeRequest& toSink) {
  for (const bool sink : {true, false}) {
    DecodeResult res;
    std::string error;
    EXPECT_FALSE(decode(cut.data(), cut.size(), "jpg", sink ? toSink : DecodeRequest{}, res, &error))
        << (sink ? "to a sink" : "into a bitmap");
    EXPECT_NE(error.find("premature end"), std::string::npos) << error;
  }
}

TEST(JpegBandDecode, RowsStreamToASinkExactlyOnceAndEqualTheBitmap) {
  // In bands (full size and reduced), and in one piece (chroma halved vertically at full size, which
  // smooth upsampling keeps out of bands) with the rows handed over from a second thread.
  const std::vector<uint8_t> file = bigJpeg(), subsampled = bigJpeg(0.8);
  // A one-piece decode of a large picture (12 MP here) writes into a ring of rows the sink has
  // finished with: a slow sink makes the decoder wait for room, and every row must still arrive
  // once, as decoded.
  const std::vector<uint8_t> large = bigJpeg(0.8, 4000, 3000);
  struct Case {
    const std::vector<uint8_t>* file;
    Size fit;
    bool slowSink = false;
  };
  for (const Case& k : {Case{&file, {}}, Case{&file, {900, 450}}, Case{&subsampled, {}}, Case{&large, {}},
                        Case{&large, {}, true}}) {
    SCOPED_TRACE(testing::Message() << k.fit.width << (k.file == &file ? "" : " 4:2:0")
                                    << (k.file == &large ? " 12 MP" : "") << (k.slowSink ? " slow sink" : ""));
    const std::vector<uint8_t>& file = *k.file;
    const Size fit = k.fit;
    DecodeRequest plain;
    plain.fitSize = fit;
    DecodeResult want;
    ASSERT_TRUE(decode(file.data(), file.size(), "jpg", plain, want, nullptr));
    RecordingSink sink;
    sink.slow = k.slowSink;
    DecodeRequest req = plain;
    req.rowSink = &sink;
    DecodeResult res;
    ASSERT_TRUE(decode(file.data(), file.size(), "jpg", req, res, nullptr));
    EXPECT_TRUE(res.streamed);
    EXPECT_TRUE(res.bitmap.empty());
    EXPECT_DOUBLE_EQ(res.scale, want.scale);
    ASSERT_EQ(sink.width, want.bitmap.width);
    ASSERT_EQ(sink.height, want.bitmap.height);
    EXPECT_TRUE(std::all_of(sink.deliveries.begin(), sink.deliveries.end(), [](int n) { return n == 1; }));
    EXPECT_TRUE(std::equal(sink.pixels.begin(), sink.pixels.end(), want.bitmap.pixels.begin()));
  }
  // A sink that declines, a file too small for bands, and a cut-off file all leave the bitmap to do.
  RecordingSink declining;
  declining.accept = false;
  DecodeRequest req;
  req.rowSink = &declining;
  DecodeResult res;
  ASSERT_TRUE(decode(file.data(), file.size(), "jpg", req, res, nullptr));
  EXPECT_FALSE(res.streamed);
  EXPECT_EQ(res.bitmap.width, 2400);
  Bitmap small;
  ASSERT_TRUE(small.allocate(64, 64, 3, 8));
  std::fill(small.pixels.begin(), small.pixels.end(), uint8_t(90));
  const std::vector<uint8_t> smallFile = encode(small, {}, nullptr);
  RecordingSink unused;
  req.rowSink = &unused;
  ASSERT_TRUE(decode(smallFile.data(), smallFile.size(), "jpg", req, res, nullptr));
  EXPECT_FALSE(res.streamed);
  EXPECT_EQ(res.bitmap.width, 64);
  for (const auto* whole : {&file, &subsampled}) {
    std::vector<uint8_t> cut = *whole;
    cut.resize(cut.size() / 2);
    expectCutOffReported(cut, req);
  }
}

// A baseline file as most cameras and phones write it: no restart markers, one entropy-coded run.
std::vector<uint8_t> jpegWithoutRestarts(int width, int height, bool halvedChroma) {
  Bitmap b;
  EXPECT_TRUE(b.allocate(width, height, 3, 8));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) b.row(y)[x * 3 + k] = uint8_t(sample(x, y, k) ^ ((x * 31 + y * 17) & 15));
  return jpegtest::encodeInOnePiece(b, 92, !halvedChroma);
}

TEST(JpegBandDecode, AFileWithoutRestartMarkersInBandsGivesTheRowsOfOnePiece) {
  struct ChoiceBack {
    ~ChoiceBack() { setJpegSkipBands(std::nullopt); }
  } back;
  for (bool halved : {false, true}) {
    SCOPED_TRACE(halved ? "4:2:0" : "4:4:4");
    const std::vector<uint8_t> file = jpegWithoutRestarts(2400, 1800, halved);
    // At full size and reduced to half in the inverse DCT (as a preview decodes).
    for (Size fit : {Size{}, Size{1200, 900}}) {
      SCOPED_TRACE(fit.width);
      setJpegSkipBands(false);
      DecodeRequest plain;
      plain.fitSize = fit;
      DecodeResult whole;
      ASSERT_TRUE(decode(file.data(), file.size(), "jpg", plain, whole, nullptr));
      ASSERT_EQ(whole.bitmap.height, fit.height ? fit.height : 1800);
      for (bool bands : {true, false}) {
        setJpegSkipBands(bands);
        RecordingSink sink;
        DecodeRequest req = plain;
        req.rowSink = &sink;
        DecodeResult res;
        ASSERT_TRUE(decode(file.data(), file.size(), "jpg", req, res, nullptr));
        EXPECT_TRUE(res.streamed);
        ASSERT_EQ(sink.height, whole.bitmap.height);
        EXPECT_TRUE(std::all_of(sink.deliveries.begin(), sink.deliveries.end(), [](int n) { return n == 1; }));
        EXPECT_TRUE(std::equal(sink.pixels.begin(), sink.pixels.end(), whole.bitmap.pixels.begin()))
            << (bands ? "in bands" : "in one piece");
      }
      // Into a whole bitmap (an export's packed picture) with no sink.
      setJpegSkipBands(true);
      DecodeResult packed;
      ASSERT_TRUE(decode(file.data(), file.size(), "jpg", plain, packed, nullptr));
      EXPECT_FALSE(packed.streamed);
      EXPECT_TRUE(packed.bitmap.pixels == whole.bitmap.pixels) << "into a bitmap in bands";
    }
    // Cut off: a band finds the data short, and the one-piece decode reports it.
    setJpegSkipBands(true);
    std::vector<uint8_t> cut = file;
    cut.resize(cut.size() * 3 / 4);
    RecordingSink sink;
    DecodeRequest req;
    req.rowSink = &sink;
    expectCutOffReported(cut, req);
  }
}

}  // namespace
