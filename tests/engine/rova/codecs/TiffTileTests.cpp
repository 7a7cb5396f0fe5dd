// Tiled TIFFs whose tiles are far larger than their picture: a tile costs its whole size in memory
// before any of it is read, so one of 65520 x 65520 on an 8 x 8 picture (a 300-byte file) took 12.6 GB
// and six minutes. Such tiles are refused; the picture's size rounded up to 16, and the usual tiles of
// up to 1024 on a small picture, read as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;

namespace {

void putLe(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An 8 x 8 RGB picture of grey 128 in one uncompressed tile of tileSide x tileSide, whose data holds
// the whole tile only when `whole` (else the picture's 192 bytes).
std::vector<uint8_t> tiledTiff(uint32_t tileSide, bool whole) {
  const uint32_t side = 8;
  const size_t data = whole ? size_t(tileSide) * tileSide * 3 : size_t(side) * side * 3;
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  const uint32_t bitsAt = uint32_t(8 + data), ifdAt = bitsAt + 6;
  putLe(b, ifdAt, 4);
  b.insert(b.end(), data, 128);
  for (int i = 0; i < 3; ++i) putLe(b, 8, 2);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {{256, 3, 1, side},
                 {257, 3, 1, side},
                 {258, 3, 3, bitsAt},
                 {259, 3, 1, 1},
                 {262, 3, 1, 2},
                 {277, 3, 1, 3},
                 {284, 3, 1, 1},
                 {322, 4, 1, tileSide},
                 {323, 4, 1, tileSide},
                 {324, 4, 1, 8},
                 {325, 4, 1, uint32_t(data)}};
  putLe(b, std::size(entries), 2);
  for (const Entry& e : entries) {
    putLe(b, e.tag, 2), putLe(b, e.type, 2), putLe(b, e.count, 4);
    putLe(b, e.value, e.type == 3 && e.count == 1 ? 2 : 4);
    if (e.type == 3 && e.count == 1) putLe(b, 0, 2);
  }
  putLe(b, 0, 4);
  return b;
}

}  // namespace

TEST(TiffTiles, TilesLargerThanThePictureAreRefusedBeforeTheyCostMemory) {
  struct Case {
    uint32_t tileSide;
    bool whole, reads;
  } cases[] = {
      {16, true, true},                             // the picture's size rounded up to 16
      {256, true, true},                            // a writer's usual tile on a small picture
      {1024, true, true},    {2048, false, false},  // 12 MB a tile for 192 bytes of picture
      {65520, false, false},                        // 12.6 GB a tile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tileSide);
    const std::vector<uint8_t> file = tiledTiff(c.tileSide, c.whole);
    codecs::DecodeResult res;
    std::string error;
    EXPECT_EQ(codecs::decode(file.data(), file.size(), "tif", {}, res, &error), c.reads) << error;
    if (c.reads) {
      ASSERT_EQ(res.bitmap.width, 8);
      EXPECT_EQ(res.bitmap.row(7)[7 * 3], 128);
    } else {
      EXPECT_NE(error.find("tile"), std::string::npos) << error;
    }
  }
}
