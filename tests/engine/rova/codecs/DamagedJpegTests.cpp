// JPEGs damaged in their compressed data are refused with libjpeg's reason, at full size and
// reduced, into a bitmap and into a row sink; the harmless oddities of real files (padding bytes
// before the end marker, bytes after it, stray bytes between the header's segments) still read as
// the undamaged file. DamagedJpegKindsTests judges more kinds of damage against libjpeg's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/rova/codecs/OnePieceJpeg.h"
#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;

namespace {

// Detail everywhere, so that every block costs many bits and any flipped bit matters.
codecs::Bitmap busyPicture(int w, int h) {
  codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(w, h, 3, 8));
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      for (int c = 0; c < 3; ++c)
        b.row(y)[x * 3 + c] = uint8_t((x * 3 + y * 2 + c * 50) / 2 + (state >> (24 + c)) % 64);
    }
  return b;
}

// A row sink that keeps nothing: the decode's way into it is what counts.
struct NullSink : codecs::RowSink {
  bool begin(int, int, int, const codecs::ImageInfo&) override { return true; }
  void rows(int, int, const uint8_t*, size_t) override {}
};

}  // namespace

TEST(DamagedJpeg, CorruptDataIsRefusedAndHarmlessOdditiesAreNot) {
  // Large enough for the decodes in bands and through a second thread (2 MP and over).
  const codecs::Bitmap source = busyPicture(1800, 1200);
  const std::vector<uint8_t> clean = codecs::jpegtest::encodeInOnePiece(source, 90, false);
  const size_t scan = codecs::detail::jpegHeaderLength(clean.data(), clean.size());
  ASSERT_GT(scan, 0u);
  const size_t end = clean.size() - 2;  // the end-of-image marker
  auto flip = [&](std::vector<uint8_t>& f, size_t at, int count) {
    for (int i = 0; i < count; ++i) {
      const size_t k = at + size_t(i) * 97;
      // Never makes or breaks a marker or a stuffed byte.
      if (f[k] != 0xFF && (f[k] ^ 0x5A) != 0xFF && f[k - 1] != 0xFF) f[k] ^= 0x5A;
    }
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool refused;
  } cases[] = {
      {"40 bytes flipped early in the scan", [&](auto& f) { flip(f, scan + 2000, 40); }, true},
      {"40 bytes flipped in the middle", [&](auto& f) { flip(f, scan + (end - scan) / 2, 40); }, true},
      {"cut in the middle", [&](auto& f) { f.resize(scan + (end - scan) / 2); }, true},
      // What a scan that lost step leaves: the picture's last block decoded far from the data's end,
      // before the rest of the data.
      {"thousands of bytes of data between the scan's end and the end marker",
       [&](auto& f) {
         std::vector<uint8_t> data(f.begin() + std::ptrdiff_t(scan + 5000), f.begin() + std::ptrdiff_t(scan + 7703));
         std::replace(data.begin(), data.end(), uint8_t(0xFF), uint8_t(0x35));  // no markers
         f.insert(f.begin() + std::ptrdiff_t(end), data.begin(), data.end());
       },
       true},
      // Padding of one repeated byte leaves every block where it was, however long.
      {"thousands of bytes of one value between the scan's end and the end marker",
       [&](auto& f) { f.insert(f.begin() + std::ptrdiff_t(end), 2703, uint8_t(0x35)); }, false},
      {"a few padding bytes before the end marker",
       [&](auto& f) { f.insert(f.begin() + std::ptrdiff_t(end), 4, uint8_t(0)); }, false},
      {"bytes after the end marker", [&](auto& f) { f.insert(f.end(), 5000, uint8_t(0x12)); }, false},
      {"stray bytes between the header's segments",
       [&](auto& f) { f.insert(f.begin() + 2 + 18 /* after the JFIF segment */, 3, uint8_t(0)); }, false},
  };
  codecs::DecodeResult cleanRes;
  ASSERT_TRUE(codecs::decode(clean.data(), clean.size(), "jpg", {}, cleanRes, nullptr));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = clean;
    k.damage(file);
    for (const rova::Size fit : {rova::Size{}, rova::Size{450, 300}})
      for (const bool sink : {false, true}) {
        SCOPED_TRACE(testing::Message() << "fit " << fit.width << (sink ? " into a sink" : " into a bitmap"));
        NullSink rows;
        codecs::DecodeRequest req;
        req.fitSize = fit;
        req.rowSink = sink ? &rows : nullptr;
        codecs::DecodeResult res;
        std::string error;
        const bool read = codecs::decode(file.data(), file.size(), "jpg", req, res, &error);
        EXPECT_EQ(read, !k.refused) << error;
        if (k.refused) {
          EXPECT_EQ(error.rfind("JPEG: ", 0), 0u) << error;
          EXPECT_GT(error.size(), 6u);
        } else if (fit.width == 0 && !sink) {
          ASSERT_EQ(res.bitmap.pixels.size(), cleanRes.bitmap.pixels.size());
          EXPECT_TRUE(res.bitmap.pixels == cleanRes.bitmap.pixels) << "the same picture as the undamaged file";
        }
      }
  }
}
