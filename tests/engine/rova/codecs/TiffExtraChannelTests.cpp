// A TIFF's extra channels, as libtiff writes them: alpha only where ExtraSamples says associated (1)
// or unassociated (2) alpha; an unspecified one (0: a spot colour, a press's mask) is left out of the
// picture, with a note, and the picture reads as the same file without it.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/TestSupport.h"
#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;
namespace fs = std::filesystem;

namespace {

constexpr int kTiffWidth = 24, kTiffHeight = 16;

// A TIFF of `colours` samples (RGB or CMYK) and the extra samples of `extra` (each its
// ExtraSamples value), 8 bits, contiguous; an extra sample is 0 and 255 in stripes.
std::vector<uint8_t> tiffWithExtras(const fs::path& path, bool cmyk, const std::vector<uint16_t>& extra) {
  const int colours = cmyk ? 4 : 3, spp = colours + int(extra.size());
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_TRUE(t);
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kTiffWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kTiffHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  if (cmyk) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (!extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kTiffHeight);
  std::vector<uint8_t> row(size_t(kTiffWidth) * spp);
  for (int y = 0; y < kTiffHeight; ++y) {
    for (int x = 0; x < kTiffWidth; ++x)
      for (int c = 0; c < spp; ++c)
        row[size_t(x) * spp + c] = c < colours ? uint8_t(40 + 7 * x + 5 * y + 30 * c) : ((x / 3) % 2 ? 255 : 0);
    TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
  }
  TIFFClose(t);
  std::vector<uint8_t> bytes(fs::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST(TiffExtraChannels, OnlyChannelsThatSayAlphaAreAlpha) {
  const fs::path dir = solvane::test::makeTempDir("tiff-extra");
  struct Case {
    const char* name;
    bool cmyk;
    std::vector<uint16_t> extra;
    bool alpha, premultiplied;
    size_t notes;
  } cases[] = {
      {"RGB and an unspecified channel", false, {EXTRASAMPLE_UNSPECIFIED}, false, false, 1},
      {"RGB and unassociated alpha", false, {EXTRASAMPLE_UNASSALPHA}, true, false, 0},
      {"RGB and associated alpha", false, {EXTRASAMPLE_ASSOCALPHA}, true, true, 0},
      {"RGB, alpha and an unspecified channel",
       false,
       {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED},
       true,
       false,
       1},
      {"CMYK and a spot channel", true, {EXTRASAMPLE_UNSPECIFIED}, false, false, 1},
      {"CMYK and unassociated alpha", true, {EXTRASAMPLE_UNASSALPHA}, true, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t> plain = tiffWithExtras(dir / "plain.tif", k.cmyk, {});
    const std::vector<uint8_t> file = tiffWithExtras(dir / "extra.tif", k.cmyk, k.extra);
    std::mutex mutex;
    std::vector<std::string> notes;
    codecs::setNoteHandler([&](const std::string& line) {
      std::lock_guard lock(mutex);
      notes.push_back(line);
    });
    codecs::ImageInfo info;
    ASSERT_TRUE(codecs::readInfo(file.data(), file.size(), "tif", info, nullptr));
    EXPECT_EQ(info.hasAlpha, k.alpha);
    codecs::DecodeResult res, plainRes;
    std::string error;
    ASSERT_TRUE(codecs::decode(file.data(), file.size(), "tif", {}, res, &error)) << error;
    codecs::setNoteHandler(nullptr);
    ASSERT_TRUE(codecs::decode(plain.data(), plain.size(), "tif", {}, plainRes, &error)) << error;
    EXPECT_EQ(res.info.hasAlpha, k.alpha);
    EXPECT_EQ(res.info.premultipliedAlpha, k.premultiplied);
    EXPECT_EQ(notes.size(), k.notes);
    const int colourChannels = plainRes.bitmap.channels;
    ASSERT_EQ(res.bitmap.channels, colourChannels + (k.alpha ? 1 : 0));
    ASSERT_EQ(res.bitmap.depth, plainRes.bitmap.depth);
    // The colours are the file's without its extra channels (premultiplied ones kept as stored, an
    // unassociated alpha's pixels too); an alpha channel is the stripes.
    const size_t sample = res.bitmap.bytesPerSample();
    for (int y = 0; y < kTiffHeight; ++y)
      for (int x = 0; x < kTiffWidth; ++x) {
        const uint8_t* p = res.bitmap.row(y) + size_t(x) * res.bitmap.bytesPerPixel();
        const uint8_t* q = plainRes.bitmap.row(y) + size_t(x) * plainRes.bitmap.bytesPerPixel();
        const bool opaque = (x / 3) % 2 == 1;
        if (!k.alpha || opaque || !k.cmyk)
          ASSERT_EQ(std::memcmp(p, q, sample * size_t(colourChannels)), 0) << x << "," << y;
        if (k.alpha) {
          const double a = sample == 1 ? p[colourChannels] / 255.0 : reinterpret_cast<const float*>(p)[colourChannels];
          ASSERT_EQ(a, opaque ? 1.0 : 0.0) << x << "," << y;
        }
      }
  }
}
