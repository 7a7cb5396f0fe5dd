// Large JPEGs are encoded in strips on several threads and joined into one scan. The joined file must
// be a valid JPEG to any reader (restart markers in sequence, so a strict one-piece decode finds no
// fault) and hold exactly the pixels a one-piece encode would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <opencv2/core.hpp>

// After <cstdio>: the library's header expects FILE and size_t declared.
#include <jpeglib.h>

#include "engine/rova/codecs/OnePieceJpeg.h"
#include "rova/Color.h"
#include "rova/codecs/Codecs.h"

using namespace rova::codecs;

namespace {

struct Decoded {
  int width = 0, height = 0, warnings = 0;
  std::vector<uint8_t> pixels;
};

// libjpeg alone, in one piece, counting its warnings (a restart marker out of sequence is one).
Decoded decodeStrictly(const std::vector<uint8_t>& file) {
  Decoded out;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = int(d.output_width), out.height = int(d.output_height);
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.pixels.data() + size_t(d.output_scanline) * size_t(out.width) * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  out.warnings = int(err.num_warnings);
  jpeg_destroy_decompress(&d);
  return out;
}

// A height that is not a whole number of strips, and a fourth (ignored) component as bitmaps hand over.
Bitmap picture(int w, int h) {
  Bitmap b;
  EXPECT_TRUE(b.allocate(w, h, 4, 8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.row(y) + 4 * x;
      p[0] = uint8_t(x * 7 + y), p[1] = uint8_t((x ^ y) * 3), p[2] = uint8_t(y * 5 - x), p[3] = 255;
    }
  return b;
}

}  // namespace

// The file depends on the picture alone, not on the cores the encode found: one thread writes the
// same strips (and bytes) as eight, so a one-core container pays no second Huffman pass.
TEST(JpegStripEncode, JoinedStripsDecodeStrictlyToTheOnePieceEncodesPixelsOnAnyNumberOfCores) {
  const Bitmap b = picture(1800, 1500);
  const RowSource rows{b.width, b.height, 4, [&b](int y) { return b.row(y); }};
  const int threads = cv::getNumThreads();
  for (auto [quality, fullChroma] : {std::pair{0.92, true}, std::pair{0.8, false}}) {  // 8- and 16-row MCUs
    SCOPED_TRACE(quality);
    EncodeOptions o;
    o.quality = quality;
    o.icc = std::vector<uint8_t>(600, 7);  // carried once, in the first strip's header
    cv::setNumThreads(std::max(threads, 4));
    const std::vector<uint8_t> strips = encodeJPEG(rows, o, nullptr);
    cv::setNumThreads(1);
    const std::vector<uint8_t> oneCore = encodeJPEG(rows, o, nullptr);
    cv::setNumThreads(threads);
    ASSERT_FALSE(strips.empty());
    EXPECT_EQ(strips, oneCore);
    const std::vector<uint8_t> whole = jpegtest::encodeInOnePiece(b, int(quality * 100 + 0.5), fullChroma);
    ASSERT_NE(strips.size(), whole.size());  // the joined file really came from strips (standard tables)

    const Decoded a = decodeStrictly(strips), b1 = decodeStrictly(whole);
    EXPECT_EQ(a.warnings, 0);
    EXPECT_EQ(a.width, 1800);
    EXPECT_EQ(a.height, 1500);
    EXPECT_EQ(a.pixels, b1.pixels);
    // And the engine's own reader, which decodes such files in bands, agrees.
    DecodeResult res;
    ASSERT_TRUE(decode(strips.data(), strips.size(), "jpg", {}, res, nullptr));
    ASSERT_EQ(res.bitmap.channels, 3);
    EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.end(), res.bitmap.pixels.begin()));
  }
}

// Strips encoded ahead, as an export in bands hands its finished rows over, give the file an encode
// afterwards gives, and spare its work: a strip is taken only while its rows are the rows it was made
// from, at the quality asked, and the first strip is made again when the file carries a profile.
TEST(JpegStripEncode, StripsEncodedAheadGiveTheFileOfAnEncodeAfterwards) {
  struct Case {
    const char* name;
    int band;             // rows handed over at a time
    double aheadQuality;  // the quality the strips were encoded at ahead
    bool profile;         // the file carries a profile (the first strip is made again)
    int changedRow;       // a row changed after its strip was encoded ahead, or -1
    int changedByte;      // which byte of that row
    int reads;            // rows the final encode reads: checksums, and strips made again
  };
  // 1800 x 1500: 24 strips of 64 rows at 4:4:4 (12 of 128 at 4:2:0), the last one short. Every
  // strip taken reads its rows once, for the checksum; a strip made again reads them once more.
  const Bitmap original = picture(1800, 1500);
  for (const Case& c : {
           Case{"all taken", 64, 0.92, false, -1, 0, 1500}, Case{"bands across strips", 100, 0.92, false, -1, 0, 1500},
           Case{"with a profile", 64, 0.92, true, -1, 0, 1500},  // the first strip made, not checked
           Case{"a row changed later", 64, 0.92, false, 700, 9, 1500 + 64},
           // The last strip is short (1500 = 23 x 64 + 28); its last row's last byte.
           Case{"the last byte changed later", 64, 0.92, false, 1499, 1800 * 4 - 1, 1500 + 28},
           Case{"another quality", 64, 0.8, false, -1, 0, 1500},  // every strip made, none checked
       }) {
    SCOPED_TRACE(c.name);
    Bitmap b = original;
    std::atomic<int> reads{0};  // the strips are encoded and checked on several threads
    const RowSource counted{b.width, b.height, 4, [&](int y) {
                              ++reads;
                              return static_cast<const uint8_t*>(b.row(y));
                            }};
    const int group = c.aheadQuality >= 0.9 ? 64 : 128;
    JpegStripsAhead ahead(b.width, b.height, 4, c.aheadQuality);
    for (int y = c.band; y < b.height + c.band; y += c.band) {
      ahead.rowsReady(counted, std::min(y, b.height));
      EXPECT_LE(std::min(ahead.stripsEncoded() * group, b.height), std::min(y, b.height))
          << "a strip encoded before its rows came";
    }
    EXPECT_EQ(ahead.stripsEncoded(), (1500 + group - 1) / group);
    if (c.changedRow >= 0) b.row(c.changedRow)[c.changedByte] ^= 0x40;
    EncodeOptions o;
    o.quality = 0.92;
    if (c.profile) o.icc = std::vector<uint8_t>(600, 7);
    const RowSource plain{b.width, b.height, 4, [&b](int y) { return static_cast<const uint8_t*>(b.row(y)); }};
    const std::vector<uint8_t> expected = encodeJPEG(plain, o, nullptr);
    reads = 0;
    const std::vector<uint8_t> got = encodeJPEG(counted, o, nullptr, &ahead);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got == expected) << "not the bytes of an encode afterwards";
    EXPECT_EQ(reads.load(), c.reads) << "strips made again that could have been taken, or taken that had changed";
  }
  // The file written while strips are still being encoded ahead (on their own thread): the strip
  // under way is waited for, the others are encoded then, and the bytes are the same.
  {
    const Bitmap& b = original;
    const RowSource rows{b.width, b.height, 4, [&b](int y) { return static_cast<const uint8_t*>(b.row(y)); }};
    EncodeOptions o;
    o.quality = 0.92;
    const std::vector<uint8_t> expected = encodeJPEG(rows, o, nullptr);
    JpegStripsAhead ahead(b.width, b.height, 4, 0.92);
    ahead.rowsReady(rows, b.height);
    const std::vector<uint8_t> got = encodeJPEG(rows, o, nullptr, &ahead);
    EXPECT_TRUE(got == expected) << "not the bytes of an encode afterwards";
  }
}
