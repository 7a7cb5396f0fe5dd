// HEIC pictures decoded by libavcodec's HEVC decoder (given to libheif by the codec) against the same
// bytes decoded by libheif's own libde265: the same planes, bit for bit, in each form x265 writes
// (4:2:0 as phones do, 4:2:2, 4:4:4, monochrome, 8 and 10 bits, odd sizes); a picture it refuses
// decoded by libde265; damaged picture data refused with a reason, never a crash, and read exactly
// where libde265 reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "common/Bitmaps.h"
#include "common/HeifFiles.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/HeifHevc.h"

namespace codecs = rova::codecs;
using namespace solvane::test::heif;

namespace {

// One of the libavcodec decoder's switches set for a scope, then back as the program has it.
struct DecoderSwitch {
  DecoderSwitch(void (*set)(bool), bool on, bool usual) : set_(set), usual_(usual) { set(on); }
  ~DecoderSwitch() { set_(usual_); }
  DecoderSwitch(const DecoderSwitch&) = delete;
  DecoderSwitch& operator=(const DecoderSwitch&) = delete;

 private:
  void (*set_)(bool);
  bool usual_;
};
// libavcodec's decoder off for a scope: libde265 decodes.
struct AvcodecPreferred : DecoderSwitch {
  explicit AvcodecPreferred(bool on) : DecoderSwitch(codecs::detail::preferAvcodecHevc, on, true) {}
};
// libavcodec's decoder asked first, refusing every picture, for a scope.
struct AvcodecRefusing : DecoderSwitch {
  AvcodecRefusing() : DecoderSwitch(codecs::detail::avcodecHevcRefusesEverything, true, false) {}
};

// A grainy picture with edges and gradients, so the coded picture uses more than flat blocks.
codecs::Bitmap grainyHevcPicture(int w, int h, int channels, int depth) {
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> grain(-0.06, 0.06);
  return solvane::test::bitmapOf(w, h, channels, depth, [&](int x, int y, int c, double top) {
    const double base = ((x / 9 + y / 7) % 2 ? 0.7 : 0.3) * (0.5 + 0.5 * double(x + c * y) / (w + h));
    return (base + grain(noise)) * top;
  });
}

using HeifPicture = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

// The file's primary picture as its decoder gives it (its coded chroma, asked for, so libheif converts
// nothing; its own bit depth); null with libheif's reason.
HeifPicture codedPlanes(const std::vector<uint8_t>& file, heif_chroma chroma, std::string& error) {
  HeifPicture none(nullptr, heif_image_release);
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
  heif_image_handle* handle = nullptr;
  if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(ctx.get(), &handle);
  if (e.code != heif_error_Ok) {
    error = e.message;
    return none;
  }
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> h(handle, heif_image_handle_release);
  heif_image* img = nullptr;
  const heif_colorspace space = chroma == heif_chroma_monochrome ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
  e = heif_decode_image(handle, &img, space, chroma, nullptr);
  if (e.code != heif_error_Ok) {
    error = e.message;
    return none;
  }
  return HeifPicture(img, heif_image_release);
}

// Where two decoded pictures first differ (their form, a plane's size or depth, a row); empty when
// they are the same picture, sample for sample.
std::string firstDifference(const heif_image* a, const heif_image* b) {
  if (heif_image_get_colorspace(a) != heif_image_get_colorspace(b)) return "colour space";
  if (heif_image_get_chroma_format(a) != heif_image_get_chroma_format(b)) return "chroma";
  for (const heif_channel ch : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
    const std::string name = "channel " + std::to_string(int(ch));
    if (heif_image_has_channel(a, ch) != heif_image_has_channel(b, ch)) return name + " present in one only";
    if (!heif_image_has_channel(a, ch)) continue;
    const int w = heif_image_get_width(a, ch), h = heif_image_get_height(a, ch);
    if (w != heif_image_get_width(b, ch) || h != heif_image_get_height(b, ch)) return name + ": size";
    const int bits = heif_image_get_bits_per_pixel_range(a, ch);
    if (bits != heif_image_get_bits_per_pixel_range(b, ch)) return name + ": bit depth";
    int sa = 0, sb = 0;
    const uint8_t* pa = heif_image_get_plane_readonly(a, ch, &sa);
    const uint8_t* pb = heif_image_get_plane_readonly(b, ch, &sb);
    const size_t rowBytes = size_t(w) * (bits > 8 ? 2 : 1);
    for (int y = 0; y < h; ++y)
      if (std::memcmp(pa + size_t(y) * sa, pb + size_t(y) * sb, rowBytes) != 0) return name + ": row " + std::to_string(y);
  }
  return {};
}

}  // namespace

TEST(HeifHevc, LibavcodecDecodesTheSamePlanesAsLibde265) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  ASSERT_TRUE(codecs::detail::heifHevcThroughAvcodec()) << "libavcodec's HEVC decoder is installed (scripts/deps.sh)";
  struct Case {
    const char* name;
    int w, h, channels, depth;
    const char* chroma;
    heif_chroma coded;
    int bits;
  };
  const Case cases[] = {
      {"8-bit 4:2:0, as phones write", 200, 150, 3, 8, "420", heif_chroma_420, 8},
      {"8-bit 4:2:0, odd size", 63, 47, 3, 8, "420", heif_chroma_420, 8},
      {"10-bit 4:2:0", 160, 120, 3, 16, "420", heif_chroma_420, 10},
      {"8-bit 4:2:2", 120, 90, 3, 8, "422", heif_chroma_422, 8},
      {"8-bit 4:4:4", 120, 90, 3, 8, "444", heif_chroma_444, 8},
      {"10-bit 4:4:4", 96, 64, 3, 16, "444", heif_chroma_444, 10},
      {"8-bit monochrome", 130, 70, 1, 8, "420", heif_chroma_monochrome, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FileSpec spec;
    spec.chroma = k.chroma;
    const Written file = writeHeif(grainyHevcPicture(k.w, k.h, k.channels, k.depth), spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    std::string error;
    HeifPicture byLibde265(nullptr, heif_image_release);
    {
      const AvcodecPreferred off(false);
      const uint64_t before = codecs::detail::avcodecHevcDecodes();
      byLibde265 = codedPlanes(file.bytes, k.coded, error);
      EXPECT_EQ(codecs::detail::avcodecHevcDecodes(), before) << "libde265 decoded this one";
    }
    ASSERT_TRUE(byLibde265) << error;
    const uint64_t before = codecs::detail::avcodecHevcDecodes();
    const HeifPicture byAvcodec = codedPlanes(file.bytes, k.coded, error);
    ASSERT_TRUE(byAvcodec) << error;
    EXPECT_EQ(codecs::detail::avcodecHevcDecodes(), before + 1) << "libavcodec decoded this one";
    EXPECT_EQ(heif_image_get_bits_per_pixel_range(byAvcodec.get(), heif_channel_Y), k.bits);
    EXPECT_EQ(heif_image_get_width(byAvcodec.get(), heif_channel_Y), k.w);
    EXPECT_EQ(heif_image_get_height(byAvcodec.get(), heif_channel_Y), k.h);
    EXPECT_EQ(firstDifference(byLibde265.get(), byAvcodec.get()), "");
    // And through the codec, as the gallery, the preview and the export read it.
    codecs::DecodeResult res;
    EXPECT_TRUE(codecs::decode(file.bytes.data(), file.bytes.size(), "heic", {}, res, &error)) << error;
    EXPECT_EQ(res.bitmap.width, k.w);
  }
}

// A picture libavcodec's decoder refuses is decoded by libde265, in every read (whole, reduced from the
// planes) and for a grid's tiles: the same pixels as libde265 alone gives.
TEST(HeifHevc, APictureLibavcodecRefusesIsDecodedByLibde265) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  ASSERT_TRUE(codecs::detail::heifHevcThroughAvcodec());
  FileSpec spec;
  spec.chroma = "420";
  const codecs::Bitmap picture = grainyHevcPicture(192, 96, 3, 8);
  const Written single = writeHeif(picture, spec);
  ASSERT_FALSE(single.bytes.empty()) << single.error;
  codecs::Bitmap halves[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(halves[i].allocate(96, 96, 3, 8));
    for (int y = 0; y < 96; ++y) std::memcpy(halves[i].row(y), picture.row(y) + i * 96 * 3, 96 * 3);
  }
  const Written left = writeHeif(halves[0], spec), right = writeHeif(halves[1], spec);
  ASSERT_FALSE(left.bytes.empty() || right.bytes.empty());
  const std::vector<uint8_t> grid = gridOfTwo(left.bytes, right.bytes, 96, 96);
  ASSERT_FALSE(grid.empty());
  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    rova::Size fit;
  };
  const Case cases[] = {
      {"one picture, whole", &single.bytes, {}},
      {"one picture, reduced from the planes", &single.bytes, {64, 64}},
      {"a grid of two tiles, whole", &grid, {}},
      {"a grid of two tiles, reduced from the planes", &grid, {64, 64}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    codecs::DecodeRequest req;
    req.fitSize = k.fit;
    std::string error;
    codecs::DecodeResult byLibde265;
    {
      const AvcodecPreferred off(false);
      ASSERT_TRUE(codecs::decode(k.file->data(), k.file->size(), "heic", req, byLibde265, &error)) << error;
    }
    const uint64_t decodes = codecs::detail::avcodecHevcDecodes();
    const uint64_t refusals = codecs::detail::avcodecHevcRefusals();
    codecs::DecodeResult res;
    {
      const AvcodecRefusing refusing;
      EXPECT_TRUE(codecs::decode(k.file->data(), k.file->size(), "heic", req, res, &error)) << error;
    }
    EXPECT_GT(codecs::detail::avcodecHevcRefusals(), refusals) << "libavcodec was asked first and refused";
    EXPECT_EQ(codecs::detail::avcodecHevcDecodes(), decodes);
    EXPECT_EQ(res.bitmap.width, byLibde265.bitmap.width);
    EXPECT_EQ(res.bitmap.height, byLibde265.bitmap.height);
    EXPECT_TRUE(res.bitmap.pixels == byLibde265.bitmap.pixels) << "the pixels libde265 decodes";
  }
}

// Damaged picture data of the right length (libheif finds nothing wrong with the boxes): refused with
// a reason where neither decoder can decode it, and read exactly where libde265 reads it (libavcodec's
// refusals decoded again by libde265).
TEST(HeifHevc, DamagedPictureDataIsRefusedWithoutACrash) {
  ASSERT_TRUE(haveEncoder(heif_compression_HEVC));
  ASSERT_TRUE(codecs::detail::heifHevcThroughAvcodec());
  FileSpec spec;
  spec.chroma = "420";
  const Written file = writeHeif(grainyHevcPicture(96, 64, 3, 8), spec);
  ASSERT_FALSE(file.bytes.empty()) << file.error;
  Extent picture;
  for (const Extent& x : extentsIn(file.bytes))
    if (x.item == primaryItem(file.bytes)) picture = x;
  ASSERT_GT(picture.length, 64u);
  struct Case {
    const char* name;
    bool refused;  // by both decoders
    std::function<void(uint8_t* data, size_t n)> damage;
  };
  std::vector<Case> cases = {
      {"a NAL unit said to be longer than the data", true, [](uint8_t* d, size_t) { std::memset(d, 0x7f, 2); }},
      {"the data all zeros", true, [](uint8_t* d, size_t n) { std::memset(d, 0, n); }},
      {"a NAL unit of nothing but its length", true,
       [](uint8_t* d, size_t n) {
         std::memset(d, 0, n);
         d[3] = uint8_t(n - 4 > 255 ? 255 : n - 4);
       }},
      {"the slice's data overwritten", false,
       [](uint8_t* d, size_t n) {
         std::mt19937 r(3);
         for (size_t i = n / 3; i < n; ++i) d[i] = uint8_t(r());
       }},
      {"the slice's header overwritten", false,
       [](uint8_t* d, size_t n) {
         std::mt19937 r(5);
         for (size_t i = 4; i < std::min<size_t>(n, 24); ++i) d[i] = uint8_t(r());
       }},
  };
  // And a few bytes anywhere in the data, in many places: whatever it makes of them, no crash.
  for (unsigned seed = 1; seed <= 40; ++seed)
    cases.push_back({"bytes overwritten at random", false, [seed](uint8_t* d, size_t n) {
                       std::mt19937 r(seed);
                       for (int i = 0; i < 1 + int(seed % 8); ++i) d[r() % n] = uint8_t(r());
                     }});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> damaged = file.bytes;
    k.damage(damaged.data() + picture.offset, picture.length);
    bool libde265Read = false;
    {
      const AvcodecPreferred off(false);
      codecs::DecodeResult res;
      libde265Read = codecs::decode(damaged.data(), damaged.size(), "heic", {}, res, nullptr);
    }
    codecs::DecodeResult res;
    std::string error;
    const bool read = codecs::decode(damaged.data(), damaged.size(), "heic", {}, res, &error);
    EXPECT_EQ(read, libde265Read);
    if (k.refused) EXPECT_FALSE(read);
    if (!read) {
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(res.bitmap.empty());
    } else {
      EXPECT_EQ(res.bitmap.width, 96);
      EXPECT_EQ(res.bitmap.height, 64);
    }
  }
}
