// The RAW development on real picture content: DNGs made from the test photographs by a sensor of
// known colour (tools/dng) develop back into the photographs, and the default RAW preset on top
// leaves a good exposure alone and brings a poor one back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "DngWriter.h"
#include "common/TestSupport.h"
#include "engine/rova/EngineTestFiles.h"
#include "engine/rova/effects/ColourDifference.h"
#include "engine/rova/effects/EnhancePresets.h"
#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/Color.h"
#include "rova/FilePixels.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
using enhance::Lab;
using enhance::toLab;
namespace fs = std::filesystem;

namespace {

const char* kRawPhotos[] = {"astronaut", "coffee", "chelsea", "rocket"};

// A test photograph at twice its stored size (linear interpolation in linear light): the detail of a
// camera's picture is softer than its sensor's pixels (lens, low-pass filter), while the stored
// photographs are sharp to their last pixel, which no colour filter mosaic can hold.
ImagePtr photoAtItsOwnSize(const std::string& name) {
  const auto path = solvane::test::dataDir() / "enhance" / (name + ".png");
  return ImageReader::instance().read(path.string(), {}, kReadDefaultFlags, nullptr);
}

ImagePtr rawPhoto(const std::string& name) {
  auto small = photoAtItsOwnSize(name);
  if (!small) return nullptr;
  const auto& s = *small->imageData();
  const int w = 2 * s.width(), h = 2 * s.height();
  return proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    const double fx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, s.width() - 1.0),
                 fy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, s.height() - 1.0);
    const int x0 = std::min(int(fx), s.width() - 2), y0 = std::min(int(fy), s.height() - 2);
    const float ax = float(fx - x0), ay = float(fy - y0);
    const float* a = &s.row(y0)[x0].r;
    const float* b = &s.row(y0 + 1)[x0].r;
    for (int c = 0; c < 3; ++c)
      rgb[c] = (1 - ay) * ((1 - ax) * a[c] + ax * a[3 + c]) + ay * ((1 - ax) * b[c] + ax * b[3 + c]);
  });
}

fs::path makeDng(const fs::path& dir, const std::string& name, const solvane::dng::SensorSpec& spec,
                 const ImagePtr& picture = nullptr) {
  auto data = (picture ? picture : rawPhoto(name))->imageData();
  const fs::path p = dir / (name + ".dng");
  std::string error;
  EXPECT_TRUE(solvane::dng::writeBayerDng(p.string(), data->width(), data->height(), data->floats(), spec, &error))
      << error;
  return p;
}

ImagePtr develop(const fs::path& p, uint32_t extra = 0) {
  std::string error;
  auto image = ImageReader::instance().read(p.string(), {}, kReadDefaultFlags | kReadMetadata | kReadRawDevelop | extra,
                                            nullptr, &error);
  EXPECT_TRUE(image) << error;
  return image;
}

// With SOLVANE_RAW_LOOK set to a folder, pictures the tests make are written there as PNG to look at.
void look(const ImageDataRGBf& d, const std::string& name) {
  const char* dir = std::getenv("SOLVANE_RAW_LOOK");
  if (!dir) return;
  codecs::Bitmap b;
  b.allocate(d.width(), d.height(), 3, 8);
  FilePixelFormat format;
  format.colorSpace = kColorProfileSRGB;
  writeFilePixels(d, format, b.row(0), b.rowBytes());
  codecs::EncodeOptions o;
  o.format = codecs::Format::PNG;
  enginetest::writeFile(fs::path(dir) / (name + ".png"), codecs::encode(b, o, nullptr));
}

// A full-size development straight from the decoder, as an image.
ImageDataRGBfPtr decodeRaw(const fs::path& p, const codecs::DecodeRequest& request) {
  const auto bytes = enginetest::readFile(p);
  codecs::DecodeResult result;
  std::string error;
  EXPECT_TRUE(codecs::decode(bytes.data(), bytes.size(), "dng", request, result, &error)) << error;
  if (result.bitmap.empty()) return nullptr;
  EXPECT_TRUE(result.linear);
  auto data = ImageDataRGBf::create(result.bitmap.width, result.bitmap.height);
  for (int y = 0; y < data->height(); ++y) std::memcpy(data->row(y), result.bitmap.row(y), size_t(data->width()) * 12);
  return data;
}

double medianLuminance(const ImageDataRGBf& d) {
  std::vector<float> y(d.pixelCount());
  for (size_t i = 0; i < y.size(); ++i) {
    const float* c = d.floats() + 3 * i;
    y[i] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  }
  std::nth_element(y.begin(), y.begin() + y.size() / 2, y.end());
  return y[y.size() / 2];
}

}  // namespace

// At full size, with the sensor of the description (sRGB filters) and with filters that mix the
// primaries (so the colour matrix has work to do), the photograph comes back: its exposure (no
// brightening by the histogram), its colour and its detail.
TEST(RawDevelop, PlainDevelopGivesThePhotographBack) {
  const fs::path dir = solvane::test::makeTempDir("rawplain");
  solvane::dng::SensorSpec mixing;
  mixing.mixing = {0.8, 0.25, -0.05, 0.15, 0.75, 0.1, 0.0, 0.2, 0.8};
  for (const auto& [label, spec] : {std::pair{"sRGB filters", solvane::dng::SensorSpec{}}, {"mixing filters", mixing}})
    for (const char* name : kRawPhotos) {
      auto original = rawPhoto(name);
      auto developed = develop(makeDng(dir, name, spec));
      ASSERT_TRUE(developed);
      ASSERT_EQ(developed->size(), original->size());
      const double de = enhance::meanDeltaE(*developed->imageData(), *original->imageData());
      const double ev = std::log2(medianLuminance(*developed->imageData()) / medianLuminance(*original->imageData()));
      EXPECT_LT(de, 2.5) << name << ", " << label;
      EXPECT_LT(std::fabs(ev), 0.05) << name << ", " << label;
      std::printf("%s, %s: plain develop mean dE %.2f, median off by %.3f EV\n", name, label, de, ev);
      look(*developed->imageData(), std::string(name) + "-plain");
      look(*original->imageData(), std::string(name) + "-photo");
    }
}

// A DNG's BaselineExposure says how far over the sensor's white its picture's white lies: a picture
// stored two stops under the sensor's white, with the tag saying so, comes back all the same.
TEST(RawDevelop, BaselineExposureOfTheFileIsHonoured) {
  const fs::path dir = solvane::test::makeTempDir("rawbaseline");
  solvane::dng::SensorSpec spec;
  spec.pictureWhite = 0.25;
  spec.baselineExposure = 2.0;
  auto original = rawPhoto("coffee");
  auto developed = develop(makeDng(dir, "coffee", spec));
  ASSERT_TRUE(developed);
  EXPECT_NEAR(std::log2(medianLuminance(*developed->imageData()) / medianLuminance(*original->imageData())), 0, 0.05);
  EXPECT_LT(enhance::meanDeltaE(*developed->imageData(), *original->imageData()), 2.5);
}

namespace {

std::filesystem::path rawPreset() { return enhance::resourcesDir() / "Presets" / "DefaultRAWPreset.slvnr"; }

ImageDataRGBfPtr enhancedRaw(const ImagePtr& image, Size fit = {}, RectRoiF roi = {}) {
  std::vector<std::string> problems;
  auto p = enhance::enhancedProcessor(image, {rawPreset()}, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  return proctest::render(*p, roi, fit);
}

// Pixels an 8-bit file would hold at white in some channel.
size_t whiteClippedPixels(const ImageDataRGBf& d) {
  size_t n = 0;
  for (size_t i = 0; i < d.pixelCount(); ++i) {
    const float* c = d.floats() + 3 * i;
    if (linearToSrgb(std::min(std::max({c[0], c[1], c[2]}), 1.f)) >= 254.5f / 255) ++n;
  }
  return n;
}

}  // namespace

TEST(RawDevelop, DefaultPresetLeavesAGoodExposureAndBringsBackAPoorOne) {
  const fs::path dir = solvane::test::makeTempDir("rawpreset");
  for (const char* name : kRawPhotos) {
    auto original = rawPhoto(name);
    auto good = develop(makeDng(dir, name, {}));
    auto result = enhancedRaw(good);
    const double de = enhance::meanDeltaE(*result, *original->imageData());
    std::printf("%s: preset on good dE %.2f clipped %zu -> %zu\n", name, de, whiteClippedPixels(*original->imageData()),
                whiteClippedPixels(*result));
    EXPECT_LT(de, 3.0) << name;
    EXPECT_LE(whiteClippedPixels(*result), whiteClippedPixels(*original->imageData())) << name;
    look(*result, std::string(name) + "-preset");
    solvane::dng::SensorSpec under;
    under.exposureEV = -1.5;
    auto dark = develop(makeDng(dir, std::string(name), under));
    auto back = enhancedRaw(dark);
    const double off = std::log2(medianLuminance(*back) / medianLuminance(*original->imageData()));
    std::printf("%s: under by 1.5 EV: median %.4f -> %.4f (photo %.4f), %.2f EV off; dE %.2f\n", name,
                medianLuminance(*dark->imageData()), medianLuminance(*back), medianLuminance(*original->imageData()),
                off, enhance::meanDeltaE(*back, *original->imageData()));
    // Half a stop; the cat's own white falls short (0.8), and with that much unused headroom it is
    // brought to white like any underexposed picture, past its own key by what its white lacked.
    EXPECT_LT(std::fabs(off), std::strcmp(name, "chelsea") ? 0.5 : 0.75) << name;
    look(*back, std::string(name) + "-under-preset");
    // Over-exposed by a stop, part of it past the sensor's white: the RAW's headroom (the values
    // over 1 the develop keeps) is brought back under white.
    solvane::dng::SensorSpec over;
    over.exposureEV = 1;
    auto bright = develop(makeDng(dir, std::string(name), over));
    auto recovered = enhancedRaw(bright);
    const double plainError = enhance::meanDeltaE(*bright->imageData(), *original->imageData()),
                 recoveredError = enhance::meanDeltaE(*recovered, *original->imageData());
    std::printf("%s: over by 1 EV: dE %.2f -> %.2f, clipped %zu -> %zu\n", name, plainError, recoveredError,
                whiteClippedPixels(*bright->imageData()), whiteClippedPixels(*recovered));
    // The night scene is the exception: a stop too bright, its blown flame piles up at white no more
    // than a good photo's blown sky or lamps do, so it is not darkened (its headroom still rolls off
    // under white); it must not end much further off than it came.
    if (std::string(name) == "rocket")
      EXPECT_LT(recoveredError, 1.1 * plainError) << name;
    else
      EXPECT_LT(recoveredError, 0.9 * plainError) << name;
    EXPECT_EQ(whiteClippedPixels(*recovered), 0u) << name;
    look(*bright->imageData(), std::string(name) + "-over-plain");
    look(*recovered, std::string(name) + "-over-preset");
  }
}

// The preview decodes half the sensor's pixels without demosaicing; the same development follows,
// so the preview and the full-size render of the same region agree (plain and with the preset).
TEST(RawDevelop, PreviewAgreesWithTheFullSizeRender) {
  const fs::path dir = solvane::test::makeTempDir("rawpreview");
  const fs::path p = makeDng(dir, "chelsea", {});
  auto full = develop(p), half = develop(p, kReadFastRawPreview);
  ASSERT_TRUE(full && half);
  ASSERT_EQ(half->size(), (Size{full->size().width / 2, full->size().height / 2}));
  const RectRoiF region{80, 60, 320, 200};  // canvas pixels
  const RectRoiF halfRegion{40, 30, 160, 100};
  auto fullRender = enhancedRaw(full, {160, 100}, region);
  auto halfRender = enhancedRaw(half, {160, 100}, halfRegion);
  ASSERT_TRUE(fullRender && halfRender);
  ASSERT_EQ(fullRender->width(), halfRender->width());
  ASSERT_EQ(fullRender->height(), halfRender->height());
  EXPECT_LT(enhance::meanDeltaE(*fullRender, *halfRender), 1.5);
  EXPECT_NEAR(std::log2(medianLuminance(*fullRender) / medianLuminance(*halfRender)), 0, 0.05);
}

// Over the sensor's white one channel stops following the light: a bright orange ramp that runs two
// stops past the clip keeps its hue while it is measured and turns to grey, never to yellow or
// pink, where it is not; its lightness never drops as the light grows. The clipped channel is rebuilt
// from the other two, so the hue holds within a couple of degrees (rolled off, it drifted 7.5).
TEST(RawDevelop, HighlightsOverTheClipKeepTheirHue) {
  const fs::path dir = solvane::test::makeTempDir("rawclip");
  const int w = 256, h = 48;  // our own demosaicing takes 40 pixels a side or more
  const float orange[3] = {1.0f, 0.45f, 0.12f};
  auto ramp = proctest::makeData(w, h, [&](int x, int, float rgb[3]) {
    const float k = 4.0f * float(x) / (w - 1);
    for (int c = 0; c < 3; ++c) rgb[c] = orange[c] * k;
  });
  const fs::path p = dir / "ramp.dng";
  std::string error;
  ASSERT_TRUE(solvane::dng::writeBayerDng(p.string(), w, h, ramp->floats(), {}, &error)) << error;
  auto developed = develop(p);
  ASSERT_TRUE(developed);
  const auto& d = *developed->imageData();
  const Lab reference = toLab(orange);
  const double referenceHue = std::atan2(reference.b, reference.a) * 180 / M_PI;
  double lastL = 0, worst = 0;
  int measured = 0;
  for (int x = 4; x < w - 4; ++x) {
    const float* c = &d.row(h / 2)[x].r;
    // Compared in a range shown whole: the ramp brought down by its own brightest value.
    float shown[3];
    for (int k = 0; k < 3; ++k) shown[k] = c[k] / 5.f;
    const Lab lab = toLab(shown);
    const double chroma = std::hypot(lab.a, lab.b);
    if (chroma > 4 && lab.L > 15) {
      double dh = std::atan2(lab.b, lab.a) * 180 / M_PI - referenceHue;
      worst = std::max(worst, std::fabs(dh));
      EXPECT_LT(std::fabs(dh), 2.0) << "x " << x << " L " << lab.L << " chroma " << chroma;
      ++measured;
    }
    EXPECT_GE(lab.L, lastL - 0.5) << "x " << x;
    lastL = std::max(lastL, lab.L);
  }
  EXPECT_GT(measured, w / 4);
  std::printf("orange ramp: hue within %.1f degrees of the light's over %d pixels\n", worst, measured);
  look(d, "orange-ramp");
}

// A sunlit orange the sensor clipped in red only, on a grey wall: where red clipped, it is rebuilt
// from green and blue through the colour of the light around, so the orange keeps its hue and comes
// near its light, the same way at full size, at half size and in the denoised bands (no seams between
// ways of developing). The wall is dimmer than the orange and lies all around it: the light's colour
// in the orange's clipped cells must come from its own unclipped part, not from the wall or from the
// windows across the two (they mixed the wall's grey in, and the orange rolled off to grey: mean ΔE
// 24 to its light). A yellower orange takes its green past 85 % of green's clip (to 92 %) where red
// clipped: that green is still measured, so the light keeps its colour there too (it rolled off to
// grey: mean ΔE 24 where green passed 85 %).
TEST(RawDevelop, AChannelTheSensorClippedIsRebuiltFromTheOthers) {
  const fs::path dir = solvane::test::makeTempDir("rawrebuild");
  const int w = 320, h = 160;
  solvane::dng::SensorSpec spec;  // red clips at 2.27 x the picture's white, green at 1.25
  spec.iso = 1600;  // with a little noise, as a sensor has (flat columns of one value would read as a clip)
  spec.photonsAtWhite = 40000;
  spec.readNoise = 2;
  const double redClip = 1 / (spec.sensitivity[0] * spec.pictureWhite),
               greenClip = 1 / (spec.sensitivity[1] * spec.pictureWhite);
  struct Light {
    const char* name;
    std::array<float, 3> colour;
    float brightest;    // the light's level at the object's right edge (1.2 at its left)
    int greenPastKnee;  // how many of the measured pixels hold green over 85 % of its clip, at least
  };
  // The orange's green stays under 85 % of its clip; the amber's passes it where red is past 1.2 x its clip.
  for (const Light& light :
       {Light{"orange", {1.0f, 0.35f, 0.1f}, 2.9f, 0}, Light{"amber", {1.0f, 0.4f, 0.1f}, 2.9f, 2000}}) {
    SCOPED_TRACE(light.name);
    const auto& orange = light.colour;
    auto scene = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
      const bool object = x >= 24 && x < w - 24 && y >= 24 && y < h - 24;
      // Light across the object from a stop under red's clip to a third of a stop over it and more.
      const float k = 1.2f + (light.brightest - 1.2f) * float(x - 24) / float(w - 48);
      for (int c = 0; c < 3; ++c) rgb[c] = object ? orange[size_t(c)] * k : 0.25f;
    });
    const fs::path file = makeDng(dir, light.name, spec, scene);
    const auto full = develop(file), preview = develop(file, kReadFastRawPreview),
               denoised = develop(file, kReadFineDenoise);
    ASSERT_TRUE(full && preview && denoised);
    const auto& truth = *scene->imageData();
    const Lab reference = toLab(orange.data());
    const double referenceHue = std::atan2(reference.b, reference.a) * 180 / M_PI;
    std::vector<std::array<double, 3>> means;
    for (const auto& [label, picture] : {std::pair{"full size", full->imageData()},
                                         {"half size", preview->imageData()},
                                         {"denoised", denoised->imageData()}}) {
      const int step = w / picture->width();
      double worstHue = 0, sumDeltaE = 0;
      std::array<double, 3> mean{};
      int count = 0, pastKnee = 0;
      for (int y = 32; y < h - 32; y += step)
        for (int x = 32; x < w - 32; x += step) {
          const float* t = &truth.row(y)[x].r;
          if (t[0] < redClip * 1.02) continue;  // only where red clipped
          pastKnee += t[1] > 0.85 * greenClip;
          const float* c = &picture->row(y / step)[x / step].r;
          // Seen whole: both brought down by the same factor.
          const float shown[3] = {c[0] / 4, c[1] / 4, c[2] / 4}, meant[3] = {t[0] / 4, t[1] / 4, t[2] / 4};
          const Lab lab = toLab(shown);
          double dh = std::fabs(std::atan2(lab.b, lab.a) * 180 / M_PI - referenceHue);
          worstHue = std::max(worstHue, std::min(dh, 360 - dh));
          sumDeltaE += enhance::deltaE2000(lab, toLab(meant));
          for (int i = 0; i < 3; ++i) mean[size_t(i)] += c[i];
          ++count;
        }
      ASSERT_GT(count, 100) << label;
      EXPECT_GE(pastKnee * step * step, light.greenPastKnee) << label;
      for (auto& m : mean) m /= count;
      means.push_back(mean);
      std::printf(
          "%s clipped in red, %s: %d pixels (%d with green past 85 %%), hue within %.2f degrees, mean dE %.2f\n",
          light.name, label, count, pastKnee, worstHue, sumDeltaE / count);
      EXPECT_LT(worstHue, 2.0) << label;
      EXPECT_LT(sumDeltaE / count, 2.0) << label;
    }
    // The ways of developing agree on the rebuilt light.
    for (size_t i = 1; i < means.size(); ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(means[i][size_t(c)] / means[0][size_t(c)], 1.0, 0.02) << i << " " << c;
    look(*full->imageData(), std::string("rebuilt-") + light.name);
  }
}

// An amber light whose red clipped brightens smoothly past its green's clip: while green is measured
// the light keeps its colour, and once green clipped too only blue is left, too little of the light's
// own colour to go by, so it turns to grey. The turn runs along the light, as the light itself does:
// no neighbouring pixels far apart in colour (the samples of green near its clip were raised toward
// white ahead of the pixel's own turn, and the amber went to grey within two pixels: 8.7 dE between
// neighbours at full size, 12.7 in the denoised bands), at full size, at half size and in the denoised
// bands. Column means over the middle rows leave the sensor's noise out of the step.
TEST(RawDevelop, TheTurnToGreyPastASecondChannelsClipIsSmooth) {
  const fs::path dir = solvane::test::makeTempDir("rawturn");
  const int w = 640, h = 160;
  solvane::dng::SensorSpec spec;  // red clips at 2.27 x the picture's white, green at 1.25
  spec.iso = 1600;  // denoised in bands; the noise itself a base ISO's, so the ramp stays smooth
  spec.photonsAtWhite = 400000;
  spec.readNoise = 2;
  const double greenClip = 1 / (spec.sensitivity[1] * spec.pictureWhite);
  const float amber[3] = {1.0f, 0.4f, 0.1f};
  // From a stop under red's clip (the light's colour around is measured there) to green 28 % over its clip.
  const auto level = [&](int x) { return 1.2f + 2.8f * float(std::clamp(x - 24, 0, w - 48)) / float(w - 48); };
  auto scene = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    const bool object = x >= 24 && x < w - 24 && y >= 24 && y < h - 24;
    for (int c = 0; c < 3; ++c) rgb[c] = object ? amber[c] * level(x) : 0.25f;
  });
  const fs::path file = makeDng(dir, "amber-turn", spec, scene);
  const auto full = develop(file), preview = develop(file, kReadFastRawPreview),
             denoised = develop(file, kReadFineDenoise);
  ASSERT_TRUE(full && preview && denoised);
  for (const auto& [label, picture] : {std::pair{"full size", full->imageData()},
                                       {"half size", preview->imageData()},
                                       {"denoised", denoised->imageData()}}) {
    const int step = w / picture->width();
    // Lab of each column's mean over the middle rows, seen whole (brought down by 4).
    std::vector<Lab> column;
    std::vector<int> at;
    for (int x = 40; x < w - 40; x += step) {
      float mean[3] = {};
      int n = 0;
      for (int y = 48; y < h - 48; y += step, ++n)
        for (int c = 0; c < 3; ++c) mean[c] += (&picture->row(y / step)[x / step].r)[c];
      for (float& m : mean) m /= float(4 * n);
      column.push_back(toLab(mean));
      at.push_back(x);
    }
    double steepest = 0, firstChroma = std::hypot(column.front().a, column.front().b), lastChroma = 1e9;
    int where = 0;
    for (size_t i = 1; i < column.size(); ++i) {
      const double e = enhance::deltaE2000(column[i - 1], column[i]);
      if (e > steepest) steepest = e, where = at[i];
      lastChroma = std::hypot(column[i].a, column[i].b);
    }
    std::printf("amber past green's clip, %s: largest step between neighbours %.2f dE at x %d (green at %.3f of its "
                "clip), chroma %.1f -> %.1f\n",
                label, steepest, where, amber[1] * level(where) / greenClip, firstChroma, lastChroma);
    // The light's colour at the start, grey at the end, and no step on the way larger than a few dE
    // for each sensor pixel between neighbours (green's last twentieth under its clip spans about 33
    // of them here, in which the chroma of 52 goes).
    EXPECT_GT(firstChroma, 30) << label;
    EXPECT_LT(lastChroma, 1) << label;
    EXPECT_LT(steepest, 2.5 * step) << label;
  }
  look(*full->imageData(), "amber-turn");
}

// Denoising while decoding grows with the ISO speed the file states: a base-ISO file keeps every
// pixel, a high-ISO one comes out much closer to the clean picture, and the default preset on top
// never takes it further from it.
TEST(RawDevelop, DenoisingFollowsTheIsoSpeed) {
  const fs::path dir = solvane::test::makeTempDir("rawnoise");
  for (const char* name : {"coffee", "rocket"}) {
    auto original = rawPhoto(name);
    for (auto [iso, photons, readNoise] : {std::tuple{100, 40000.0, 2.0}, {3200, 1250.0, 8.0}}) {
      solvane::dng::SensorSpec spec;
      spec.iso = iso;
      spec.photonsAtWhite = photons;
      spec.readNoise = readNoise;
      const fs::path p = makeDng(dir, name, spec);
      auto plain = develop(p), denoised = develop(p, kReadFineDenoise);
      ASSERT_TRUE(plain && denoised);
      EXPECT_EQ(plain->exif().isoSpeed, iso);
      const double before = enhance::meanDeltaE(*plain->imageData(), *original->imageData()),
                   after = enhance::meanDeltaE(*denoised->imageData(), *original->imageData()),
                   enhanced = enhance::meanDeltaE(*enhancedRaw(denoised), *original->imageData());
      std::printf("%s ISO %d: mean dE %.2f, denoised %.2f, with the preset %.2f\n", name, iso, before, after, enhanced);
      if (iso <= 200)
        EXPECT_EQ(proctest::maxDifference(*plain->imageData(), *denoised->imageData()), 0.f) << name;
      else
        EXPECT_LT(after, 0.8 * before) << name;
      EXPECT_LT(enhanced, after + 0.3) << name << " ISO " << iso;
      if (iso > 200) look(*enhancedRaw(denoised), std::string(name) + "-iso3200-preset");
    }
  }
}

// A full-size development in bands gives the pixels of the development of the whole picture at once,
// over three bands of a picture three photographs tall. Denoised (each band by a LibRaw decoder of its
// own with context rows around it for the wavelet denoising, then our demosaicing) and plain (our own
// demosaicing, whose tiles then start at each band): the same pixels.
TEST(RawDevelop, BandsGiveTheWholeDevelopment) {
  const fs::path dir = solvane::test::makeTempDir("rawbands");
  auto original = rawPhoto("coffee")->imageData();
  const int w = original->width(), tile = original->height(), h = 3 * tile;
  auto tall = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    const float* px = &original->row(y % tile)[x].r;
    for (int c = 0; c < 3; ++c) rgb[c] = px[c];
  });
  for (auto [iso, photons, readNoise] : {std::tuple{100, 40000.0, 2.0}, {3200, 1250.0, 8.0}}) {
    SCOPED_TRACE("ISO " + std::to_string(iso));
    solvane::dng::SensorSpec spec;
    spec.iso = iso;
    spec.photonsAtWhite = photons;
    spec.readNoise = readNoise;
    const fs::path p = dir / ("tall-" + std::to_string(iso) + ".dng");
    std::string error;
    ASSERT_TRUE(solvane::dng::writeBayerDng(p.string(), w, h, tall->imageData()->floats(), spec, &error)) << error;
    codecs::DecodeRequest request;
    request.rawDenoise = iso > 200;
    request.rawBands = 1;
    const auto a = decodeRaw(p, request);
    request.rawBands = 3;
    const auto b = decodeRaw(p, request);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width(), b->width());
    ASSERT_EQ(a->height(), b->height());
    const float worst = proctest::maxDifference(*a, *b);
    EXPECT_EQ(worst, 0.f);
  }
}

// Our own demosaicing of a plain Bayer sensor against LibRaw's DHT, which it replaced: on DNGs of the
// test photographs at their own pixel size (detail up to the sensor's limit, where demosaicing errs
// most) its mean CIEDE2000 to the photograph is no higher, and within a twentieth on each; at twice
// their size (a camera's softer detail) lower on each.
TEST(RawDevelop, OwnDemosaicingIsAsFaithfulAsDht) {
  const fs::path dir = solvane::test::makeTempDir("rawdemosaic");
  double ours = 0, dht = 0;
  for (const char* name : kRawPhotos) {
    for (const bool ownSize : {true, false}) {
      auto original = ownSize ? photoAtItsOwnSize(name) : rawPhoto(name);
      const fs::path p = makeDng(dir, name, {}, original);
      codecs::DecodeRequest request;
      const auto own = decodeRaw(p, request);
      request.rawLibRawDemosaic = true;
      const auto reference = decodeRaw(p, request);
      ASSERT_TRUE(own && reference);
      const double deOwn = enhance::meanDeltaE(*own, *original->imageData()),
                   deDht = enhance::meanDeltaE(*reference, *original->imageData());
      std::printf("%s at %s size: mean dE %.3f, DHT %.3f\n", name, ownSize ? "its own" : "twice its", deOwn, deDht);
      if (ownSize) {
        ours += deOwn / std::size(kRawPhotos);
        dht += deDht / std::size(kRawPhotos);
        EXPECT_LT(deOwn, deDht + 0.05) << name;
        look(*own, std::string(name) + "-own-size");
        look(*reference, std::string(name) + "-own-size-dht");
      } else {
        EXPECT_LT(deOwn, deDht) << name;
      }
    }
  }
  std::printf("mean over the photographs at their own size: dE %.3f, DHT %.3f\n", ours, dht);
  EXPECT_LE(ours, dht);
}
// Our own development scales the sensor's levels as LibRaw's did (black level, white balance as
// shot, white level, colour matrix): on two flat colours seen through filters that mix the primaries,
// the two developments agree to LibRaw's 16-bit steps everywhere but at the edge between the colours,
// the picture's borders included.
TEST(RawDevelop, OwnDevelopmentKeepsTheLevelsOfLibRaw) {
  const fs::path dir = solvane::test::makeTempDir("rawlevels");
  const int w = 200, h = 160;
  auto flat = proctest::makeImage(
      w, h, [&](int x, int, float rgb[3]) { rgb[0] = 0.3f, rgb[1] = 0.5f, rgb[2] = x < w / 2 ? 0.2f : 0.9f; });
  solvane::dng::SensorSpec mixing;
  mixing.mixing = {0.8, 0.25, -0.05, 0.15, 0.75, 0.1, 0.0, 0.2, 0.8};
  const fs::path p = makeDng(dir, "flat", mixing, flat);
  codecs::DecodeRequest request;
  const auto own = decodeRaw(p, request);
  request.rawLibRawDemosaic = true;
  const auto reference = decodeRaw(p, request);
  ASSERT_TRUE(own && reference);
  float worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::abs(x - w / 2) > 4)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::fabs((&own->row(y)[x].r)[c] - (&reference->row(y)[x].r)[c]));
  EXPECT_LT(worst, 2e-4f);
  EXPECT_NEAR(own->row(h / 2)[w / 4].b, 0.2f, 1e-3f);
}

// The reader takes our own development straight into its image, block by block, turned by the file's
// orientation on the way: the same pixels as the decoder's bitmap turned afterwards, for every
// orientation (a picture of odd width and height, so every turn and mirror shows).
TEST(RawDevelop, ReaderTakesTheDevelopmentTurnedByTheOrientation) {
  const fs::path dir = solvane::test::makeTempDir("raworientation");
  auto original = photoAtItsOwnSize("coffee")->imageData();
  const int w = 301, h = 203;
  auto picture = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = (&original->row(y)[x].r)[c];
  });
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    solvane::dng::SensorSpec spec;
    spec.orientation = orientation;
    const fs::path p = makeDng(dir, "turned" + std::to_string(orientation), spec, picture);
    const auto stored = decodeRaw(p, {});
    auto read = develop(p);
    ASSERT_TRUE(stored && read);
    const auto turned = applyOrientation(stored, orientation);
    ASSERT_EQ(read->imageData()->width(), turned->width());
    ASSERT_EQ(read->imageData()->height(), turned->height());
    EXPECT_EQ(proctest::maxDifference(*read->imageData(), *turned), 0.f);
  }
}

// A scene of greys under a warm light, stored without the white balance as shot (a camera set to
// balance automatically): every way of developing it balances it automatically, to grey, as LibRaw's
// reference development does, from the whole picture (so bands agree); with the balance as shot
// stated (daylight), that balance is kept and the scene stays warm.
TEST(RawDevelop, AFileWithoutItsBalanceAsShotIsBalancedAutomatically) {
  const fs::path dir = solvane::test::makeTempDir("rawautobalance");
  const double light[3] = {1.3, 1.0, 0.6};
  auto scene = proctest::makeImage(384, 256, [&](int x, int y, float rgb[3]) {
    const double grey = 0.08 + 0.5 * ((x / 32 + 3 * (y / 32)) % 9) / 8.0;
    for (int c = 0; c < 3; ++c) rgb[c] = float(grey * light[c]);
  });
  struct Way {
    const char* name;
    codecs::DecodeRequest request;
    int iso = 0;
  } ways[4];
  ways[0].name = "our demosaicing";
  ways[1].name = "half size";
  ways[1].request.rawHalfSize = true;
  ways[2].name = "LibRaw's demosaicing in 4 bands";
  ways[2].request.rawLibRawDemosaic = true;
  ways[2].request.rawBands = 4;
  ways[3].name = "denoised at ISO 1600, in bands";
  ways[3].request.rawDenoise = true;
  ways[3].request.rawBands = 4;
  ways[3].iso = 1600;
  for (const bool stated : {false, true})
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(stated ? "balance as shot stated, " : "no balance as shot, ") + way.name);
      solvane::dng::SensorSpec spec;
      spec.asShotNeutral = stated;
      spec.iso = way.iso;
      const fs::path p = makeDng(dir, std::string(stated ? "stated" : "auto") + std::to_string(way.iso), spec, scene);
      const auto developed = decodeRaw(p, way.request);
      ASSERT_TRUE(developed);
      double mean[3] = {};
      for (size_t i = 0; i < developed->pixelCount(); ++i)
        for (int c = 0; c < 3; ++c) mean[c] += developed->floats()[3 * i + c];
      if (stated) {
        EXPECT_GT(mean[0] / mean[2], 1.6) << "the warm light as shot";
      } else {
        EXPECT_NEAR(mean[0] / mean[1], 1.0, 0.03);
        EXPECT_NEAR(mean[2] / mean[1], 1.0, 0.03);
      }
    }
  // One balance for the whole picture: with a red wall at the top, the bands below it are balanced
  // as the picture is developed in one piece.
  auto walled = proctest::makeImage(384, 256, [&](int x, int y, float rgb[3]) {
    const double grey = 0.08 + 0.5 * ((x / 32 + 3 * (y / 32)) % 9) / 8.0;
    for (int c = 0; c < 3; ++c) rgb[c] = float(y < 64 ? (c == 0 ? 0.6 : 0.05) : grey * light[c]);
  });
  solvane::dng::SensorSpec spec;
  spec.asShotNeutral = false;
  const fs::path p = makeDng(dir, "walled", spec, walled);
  codecs::DecodeRequest whole, bands;
  whole.rawLibRawDemosaic = bands.rawLibRawDemosaic = true;
  whole.rawBands = 1;
  bands.rawBands = 4;
  const auto a = decodeRaw(p, whole), b = decodeRaw(p, bands);
  ASSERT_TRUE(a && b);
  double sumA[3] = {}, sumB[3] = {};
  for (int y = 192; y < 256; ++y)
    for (int x = 0; x < a->width(); ++x)
      for (int c = 0; c < 3; ++c) sumA[c] += (&a->row(y)[x].r)[c], sumB[c] += (&b->row(y)[x].r)[c];
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sumB[c] / sumA[c], 1.0, 0.01) << c;
}

namespace {

// The colour of a developed pixel as a hue, whatever its brightness: brought under white as a whole
// when it lies over it (a RAW's headroom), so a tint that white would hide on screen still shows.
Lab hueOf(const float* rgb) {
  const float top = std::max({rgb[0], rgb[1], rgb[2], 1.f});
  const float shown[3] = {rgb[0] / top, rgb[1] / top, rgb[2] / top};
  return toLab(shown);
}

// The picture's linear Rec. 709 light as CIE 1931 x, y.
std::array<double, 2> chromaticityOf(const double rgb[3]) {
  const double X = 0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2];
  const double Y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  const double Z = 0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2];
  return {X / (X + Y + Z), Y / (X + Y + Z)};
}

// Share of the picture an 8-bit file would hold at white in some channel.
double clippedShare(const ImageDataRGBf& d) { return double(whiteClippedPixels(d)) / double(d.pixelCount()); }

}  // namespace

// A white lamp blown far past the sensor's white in a grey room, seen by a sensor whose channels
// differ strongly (its balance multiplies red by about three and blue by two), the sensor clipping at
// the file's white level and, as some cameras do, under it (the level the file states is no sensor's
// real stop): every pixel whose light the sensor clipped develops as a neutral white or grey, never
// the pink of the balance pushing the clipped channels apart, plain and after the RAW preset.
TEST(RawDevelop, ClippedHighlightsStayNeutralUnderAStrongBalance) {
  const fs::path dir = solvane::test::makeTempDir("rawblown");
  const int w = 320, h = 240;
  auto scene = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    const double grey = 0.06 + 0.3 * ((x / 40 + 2 * (y / 40)) % 5) / 4.0;
    const double r = std::hypot(x - 160.0, y - 110.0) / 45;
    const double lamp = 6.0 * std::exp(-r * r);
    const float tint[3] = {x < 40 ? 0.6f : 1.f, 1.f, y > 200 ? 0.5f : 1.f};  // a few coloured walls
    for (int c = 0; c < 3; ++c) rgb[c] = float(grey * tint[c] + lamp);
  });
  for (const double saturation : {1.0, 0.92}) {
    SCOPED_TRACE("sensor stops at " + std::to_string(saturation) + " of the white level");
    solvane::dng::SensorSpec spec;
    spec.sensitivity = {0.35, 1.0, 0.5};
    spec.saturation = saturation;
    spec.iso = 1600;
    const fs::path file = makeDng(dir, "lamp" + std::to_string(int(saturation * 100)), spec, scene);
    const auto developed = develop(file), preview = develop(file, kReadFastRawPreview),
               denoised = develop(file, kReadFineDenoise);
    ASSERT_TRUE(developed && preview && denoised);
    const auto enhanced = enhancedRaw(developed);
    const auto& truth = *scene->imageData();
    // Blown: the green channel (the most sensitive) clipped at the pixel and all round it, so the
    // demosaicing had nothing but clipped samples to go by.
    auto blown = [&](int x, int y) {
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (truth.row(y + dy)[x + dx].g * spec.pictureWhite < saturation) return false;
      return true;
    };
    // The preview (half the sensor's pixels, LibRaw's development) and the denoised development (LibRaw's
    // denoising in bands, then ours) go by the same clip.
    for (const auto& [label, picture] : {std::pair{"plain", developed->imageData()},
                                         {"preview", preview->imageData()},
                                         {"denoised", denoised->imageData()},
                                         {"RAW preset", enhanced}}) {
      const int step = w / picture->width();
      double worst = 0;
      size_t count = 0, tinted = 0;
      for (int y = 2; y < h - 2; y += step)
        for (int x = 2; x < w - 2; x += step) {
          if (!blown(x, y)) continue;
          const Lab lab = hueOf(&picture->row(y / step)[x / step].r);
          const double off = std::max(std::fabs(lab.a), std::fabs(lab.b));
          worst = std::max(worst, off);
          tinted += off > 2;
          ++count;
        }
      std::printf("blown lamp, sensor stopping at %.2f, %s: %zu blown pixels, worst a*/b* %.2f, %zu over 2\n",
                  saturation, label, count, worst, tinted);
      EXPECT_GT(count, 1000u / (step * step));
      EXPECT_LE(worst, 2.0) << label;
      look(*picture, std::string("lamp-") + label + std::to_string(int(saturation * 100)));
    }
  }
}

// A file that asks for +2.65 EV (BaselineExposure) over a bright sky its sensor held whole, only a
// small sun past the sensor's white: the mid-tones come out as bright as the file asks, and the sky
// stays under white (what lies over the exposure's white is brought under it by a shoulder), so no
// more than the sun clips.
TEST(RawDevelop, BaselineExposureKeepsWhatTheSensorHeld) {
  const fs::path dir = solvane::test::makeTempDir("rawbaselinesky");
  const double ev = 2.65, gain = std::exp2(ev);
  const int w = 384, h = 256, horizon = 140;
  auto scene = proctest::makeImage(w, h, [&](int x, int y, float rgb[3]) {
    const double sun = std::hypot(x - 300.0, y - 40.0) < 18 ? 30.0 : 0.0;
    if (y < horizon) {  // the sky over the intended white, a cloud brighter still
      const double k = 1.6 + 2.0 * (1 - double(y) / horizon);
      const double cloud = std::max(0.0, 1 - std::hypot((x - 110.0) / 60, (y - 70.0) / 22)) * 3.0;
      const double sky[3] = {0.45, 0.65, 1.0};
      for (int c = 0; c < 3; ++c) rgb[c] = float(sky[c] * k + cloud + sun);
    } else {  // water: dark mid-tones with a little of the sky in it
      const double ripple = 0.5 + 0.5 * std::sin(x * 0.21 + y * 0.9);
      const double water[3] = {0.06, 0.14, 0.22};
      for (int c = 0; c < 3; ++c) rgb[c] = float(water[c] * (1 + ripple));
    }
  });
  solvane::dng::SensorSpec spec;
  spec.pictureWhite = 1 / gain;  // the picture's white sits 2.65 stops under the sensor's
  spec.baselineExposure = ev;
  const auto developed = develop(makeDng(dir, "sky", spec, scene));
  ASSERT_TRUE(developed);
  const auto& d = *developed->imageData();
  const auto& truth = *scene->imageData();
  size_t sensorClipped = 0;
  double waterDeveloped = 0, waterTruth = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* t = &truth.row(y)[x].r;
      if (std::max({t[0], t[1], t[2]}) >= gain) ++sensorClipped;
      if (y > horizon + 4) {
        waterDeveloped += 0.2126 * d.row(y)[x].r + 0.7152 * d.row(y)[x].g + 0.0722 * d.row(y)[x].b;
        waterTruth += 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
      }
    }
  const double sensorShare = double(sensorClipped) / d.pixelCount(), plainShare = clippedShare(d);
  const auto enhanced = enhancedRaw(developed);
  std::printf(
      "+%.2f EV over a bright sky: the sensor clipped %.2f %%, the development %.2f %%, with the preset "
      "%.2f %%; the water %.3f EV off\n",
      ev, 100 * sensorShare, 100 * plainShare, 100 * clippedShare(*enhanced), std::log2(waterDeveloped / waterTruth));
  EXPECT_GT(sensorShare, 0.005);
  EXPECT_LT(plainShare, sensorShare + 0.01);
  EXPECT_LT(clippedShare(*enhanced), sensorShare + 0.01);
  EXPECT_NEAR(std::log2(waterDeveloped / waterTruth), 0, 0.05);
  look(d, "sky-plain");
  look(*enhanced, "sky-preset");
}

namespace {

double luminanceOf(const double* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// A patch's mean colour away from its edges (the demosaicing's colour fringes): column and row of
// square patches of `patch` pixels.
std::array<double, 3> patchMean(const ImageDataRGBf& d, int patch, int column, int row) {
  std::array<double, 3> sum{};
  int n = 0;
  for (int y = row * patch + 8; y < (row + 1) * patch - 8; ++y)
    for (int x = column * patch + 8; x < (column + 1) * patch - 8; ++x, ++n)
      for (int i = 0; i < 3; ++i) sum[size_t(i)] += (&d.row(y)[x].r)[i];
  for (auto& v : sum) v /= n;
  return sum;
}

// A colour's offset from its own grey (its hue and the balance of its channels), and its length over
// the grey's luminance (its saturation, whatever its light).
std::array<double, 3> offsetFromGrey(const std::array<double, 3>& c) {
  const double y = luminanceOf(c.data());
  return {c[0] - y, c[1] - y, c[2] - y};
}

double saturationOf(const std::array<double, 3>& c) {
  const auto d = offsetFromGrey(c);
  return std::hypot(d[0], d[1], d[2]) / luminanceOf(c.data());
}

double cosineOfHues(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const auto u = offsetFromGrey(a), v = offsetFromGrey(b);
  return (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (std::hypot(u[0], u[1], u[2]) * std::hypot(v[0], v[1], v[2]));
}

}  // namespace

// Under the shoulder of a stated exposure, light keeps its order whatever its colour: patches of a
// neutral, a sky blue, an orange and a green, each at the same luminance as the neutral beside it,
// from under the knee to well over the exposure's white (the sensor holding all of them), develop
// with the luminance of the neutral of their row (a saturated colour scaled down by its brightest
// channel would come out darker than a grey it matches), each row brighter than the one under it,
// each colour keeping its hue, and none reaching white.
TEST(RawDevelop, ShoulderKeepsTheOrderOfLightAcrossColours) {
  const fs::path dir = solvane::test::makeTempDir("rawshoulder");
  const double ev = 2.65, gain = std::exp2(ev);
  const double colours[][3] = {{1, 1, 1}, {0.45, 0.65, 1.0}, {1.0, 0.45, 0.12}, {0.3, 1.0, 0.25}};
  // The scene's luminance of each row, in units of the exposure's white: under the knee to more than
  // twice over it (the orange's red then at two thirds of the level where the neutral's sensor white
  // lands; past that level a colour's brightest channel may reach white while the sensor holds it).
  const double levels[] = {0.3, 0.7, 1.0, 1.5, 2.2};
  const int patch = 32, columns = int(std::size(colours)), rows = int(std::size(levels));
  auto scene = proctest::makeImage(columns * patch, rows * patch, [&](int x, int y, float rgb[3]) {
    const double* c = colours[x / patch];
    const double k = levels[y / patch] / luminanceOf(c);
    for (int i = 0; i < 3; ++i) rgb[i] = float(c[i] * k);
  });
  solvane::dng::SensorSpec spec;
  spec.pictureWhite = 1 / gain;
  spec.baselineExposure = ev;
  const auto developed = develop(makeDng(dir, "patches", spec, scene));
  ASSERT_TRUE(developed);
  const auto& d = *developed->imageData();
  std::vector<double> lastLuminance(size_t(columns), 0.0);
  for (int row = 0; row < rows; ++row) {
    const double neutral = luminanceOf(patchMean(d, patch, 0, row).data());
    for (int column = 0; column < columns; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + ", colour " + std::to_string(column));
      const auto c = patchMean(d, patch, column, row);
      const double luminance = luminanceOf(c.data());
      std::printf("scene luminance %.1f of white, colour %d: developed %.3f %.3f %.3f, luminance %.3f (neutral %.3f)\n",
                  levels[row], column, c[0], c[1], c[2], luminance, neutral);
      EXPECT_NEAR(std::log2(luminance / neutral), 0, 0.05);
      EXPECT_GT(luminance, lastLuminance[size_t(column)] * 1.02);
      lastLuminance[size_t(column)] = luminance;
      EXPECT_LT(linearToSrgb(float(std::min(std::max({c[0], c[1], c[2]}), 1.0))), 254.5f / 255);
      if (column > 0) {
        const std::array<double, 3> light{colours[column][0], colours[column][1], colours[column][2]};
        EXPECT_GT(cosineOfHues(c, light), 0.999);
      }
    }
  }
  look(d, "shoulder-patches");
}

// Under the shoulder a colour's brightest and dimmest channels bend as greys of their light do (the
// saturation a curve bending each channel gives, LibRaw's, the reference these files are judged by),
// while its hue stays the scene's (bent on their own, a sky's and a sea's channels turned by about 10
// degrees CIELAB): a sky blue, an orange, a green and a deep red with their brightest channel at 0.3
// to 0.9 of the exposure's white, each beside greys at the light of its brightest and of its dimmest
// channel, under a stated exposure of one stop and of 2.65. A colour wholly under the knee keeps the
// scene's saturation (kept over it, the sea under a +2.65 EV sky came out 3 dE from LibRaw's).
TEST(RawDevelop, ShoulderBendsAColoursChannelsAsGreysOfTheirLight) {
  const fs::path dir = solvane::test::makeTempDir("rawshouldersaturation");
  const double colours[][3] = {{0.45, 0.65, 1.0}, {1.0, 0.45, 0.12}, {0.3, 1.0, 0.25}, {1.0, 0.12, 0.1}};
  const double brightest[] = {0.3, 0.6, 0.75, 0.9};  // of the exposure's white
  // Each colour is a patch of three: the colour, a grey at its brightest channel's light, a grey at
  // its dimmest channel's.
  const int patch = 32, columns = 3 * int(std::size(colours)), rows = int(std::size(brightest));
  auto scene = proctest::makeImage(columns * patch, rows * patch, [&](int x, int y, float rgb[3]) {
    const double* c = colours[x / patch / 3];
    const double k = brightest[y / patch];
    const int part = x / patch % 3;
    for (int i = 0; i < 3; ++i)
      rgb[i] = float(k * (part == 0 ? c[i] : part == 1 ? std::max({c[0], c[1], c[2]}) : std::min({c[0], c[1], c[2]})));
  });
  for (const double ev : {1.0, 2.65}) {
    solvane::dng::SensorSpec spec;
    spec.pictureWhite = 1 / std::exp2(ev);
    spec.baselineExposure = ev;
    const auto developed = develop(makeDng(dir, "colours" + std::to_string(int(ev * 100)), spec, scene));
    ASSERT_TRUE(developed);
    const auto& d = *developed->imageData();
    const double knee = std::exp2(-ev);
    double worstSpread = 0, palest = 1;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < int(std::size(colours)); ++column) {
        SCOPED_TRACE("+" + std::to_string(ev) + " EV, brightest channel " + std::to_string(brightest[row]) +
                     ", colour " + std::to_string(column));
        const auto c = patchMean(d, patch, 3 * column, row);
        const auto high = patchMean(d, patch, 3 * column + 1, row), low = patchMean(d, patch, 3 * column + 2, row);
        const std::array<double, 3> light{colours[column][0], colours[column][1], colours[column][2]};
        // The spread of its channels, brightest over dimmest, against that of the greys of their light.
        const double spread = std::max({c[0], c[1], c[2]}) / std::min({c[0], c[1], c[2]});
        const double greys = luminanceOf(high.data()) / luminanceOf(low.data());
        worstSpread = std::max(worstSpread, std::fabs(spread / greys - 1));
        EXPECT_NEAR(spread / greys, 1, 0.03);
        EXPECT_GT(cosineOfHues(c, light), 0.999);
        const double kept = saturationOf(c) / saturationOf(light);
        palest = std::min(palest, kept);
        EXPECT_LT(kept, 1.03);
        if (brightest[row] < knee) {
          EXPECT_NEAR(kept, 1, 0.03);
        }
      }
    std::printf("+%.2f EV: channels spread as greys of their light within %.1f %%, saturation kept down to %.0f %%\n",
                ev, 100 * worstSpread, 100 * palest);
    look(d, "shoulder-saturation" + std::to_string(int(ev * 100)));
  }
}

// The shoulder starts as many stops under the exposure's white as the exposure lifts and ends at the
// sensor's white, as LibRaw's exposure shift with its highlights kept: a grey and an orange ramp
// through the sensor's whole range, under stated exposures of half a stop to 2.65, develop exactly
// (the file's exposure) up to the knee, bend there without a step in their slope, always grow, and
// reach white only where the sensor does.
TEST(RawDevelop, ShoulderSpansTheExposuresLiftOnEachSideOfItsWhite) {
  const fs::path dir = solvane::test::makeTempDir("rawshoulderramp");
  const int w = 512, h = 32;
  for (const double ev : {0.5, 1.5, 2.65}) {
    const double gain = std::exp2(ev), knee = 1 / gain;
    for (const auto& [name, light] : {std::pair{"grey", std::array<double, 3>{1, 1, 1}},
                                      std::pair{"orange", std::array<double, 3>{1.0, 0.45, 0.12}}}) {
      SCOPED_TRACE(std::string(name) + " at +" + std::to_string(ev) + " EV");
      // Scene light along the ramp, its brightest channel from 0 to 5 % over the sensor's white.
      auto at = [&](int x) { return 1.05 * gain * std::pow(double(x) / (w - 1), 2.0); };
      auto ramp = proctest::makeImage(w, h, [&](int x, int, float rgb[3]) {
        for (int i = 0; i < 3; ++i) rgb[i] = float(light[size_t(i)] * at(x));
      });
      solvane::dng::SensorSpec spec;
      spec.pictureWhite = 1 / gain;
      spec.baselineExposure = ev;
      const auto developed = develop(makeDng(dir, std::string(name) + std::to_string(int(ev * 100)), spec, ramp));
      ASSERT_TRUE(developed);
      const auto& d = *developed->imageData();
      double last = 0, lastAt8 = 0, sceneAt8 = 0, lastSlope = 0, brightest = 0;
      for (int x = 8; x < w - 8; ++x) {
        const float* c = &d.row(h / 2)[x].r;
        const double scene = at(x), luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        brightest = std::max({c[0], c[1], c[2]});
        if (scene < 0.95 * knee && scene > 0.05) EXPECT_NEAR(brightest / scene, 1, 0.02) << "x " << x;
        if (scene > 0.02 && scene < gain) EXPECT_GT(luminance, last) << "x " << x;
        if (scene < 0.98 * gain) EXPECT_LT(linearToSrgb(float(brightest)), 254.5f / 255) << "x " << x;
        // No step in the slope: across the knee the growth of the developed light for the scene's over
        // eight pixels stays near that of the eight before.
        if (x % 8 == 0) {
          const double slope = (luminance - lastAt8) / (scene - sceneAt8);
          if (scene > 0.7 * knee && scene < 1.1 * knee && lastSlope > 0)
            EXPECT_NEAR(slope / lastSlope, 1, 0.1) << "x " << x;
          lastAt8 = luminance, sceneAt8 = scene, lastSlope = slope;
        }
        last = luminance;
      }
      EXPECT_GT(brightest, 0.97);
    }
  }
}

// A DNG that states its white as a chromaticity only (AsShotWhiteXY, no AsShotNeutral) is balanced
// to that white, not from its picture: half orange and half grey, under daylight and under a warm
// light, the grey half comes out grey (an automatic balance would pull it away from the orange).
TEST(RawDevelop, AWhiteStatedAsAChromaticityIsUsed) {
  const fs::path dir = solvane::test::makeTempDir("rawwhitexy");
  const double lights[][3] = {{1, 1, 1}, {1.25, 1, 0.62}};
  for (const auto& light : lights) {
    const auto xy = chromaticityOf(light);
    SCOPED_TRACE("white x " + std::to_string(xy[0]) + " y " + std::to_string(xy[1]));
    auto scene = proctest::makeImage(256, 128, [&](int x, int y, float rgb[3]) {
      const double k = 0.15 + 0.5 * ((x / 32 + y / 32) % 4) / 3.0;
      const double surface[3] = {x < 128 ? 0.9 : 1.0, x < 128 ? 0.4 : 1.0, x < 128 ? 0.1 : 1.0};
      for (int c = 0; c < 3; ++c) rgb[c] = float(0.7 * k * surface[c] * light[c]);
    });
    solvane::dng::SensorSpec spec;
    spec.asShotNeutral = false;
    spec.asShotWhiteXY = xy;
    const fs::path file = makeDng(dir, "xy" + std::to_string(int(light[2] * 100)), spec, scene);
    for (const uint32_t preview : {0u, uint32_t(kReadFastRawPreview)}) {
      const auto developed = develop(file, preview);
      ASSERT_TRUE(developed);
      const auto& d = *developed->imageData();
      double a = 0, b = 0;
      int n = 0;
      for (int y = 2; y < d.height() - 2; ++y)
        for (int x = d.width() / 2 + 4; x < d.width() - 2; ++x) {
          const Lab lab = toLab(&d.row(y)[x].r);
          a += lab.a, b += lab.b, ++n;
        }
      std::printf("white stated as x %.4f y %.4f%s: the grey half a* %.2f b* %.2f\n", xy[0], xy[1],
                  preview ? ", preview" : "", a / n, b / n);
      EXPECT_LT(std::fabs(a / n), 2.0);
      EXPECT_LT(std::fabs(b / n), 2.0);
    }
  }
}

// A monochrome DNG, its one sample a pixel stored as LinearRaw or as a colour filter array that names
// no filters, develops as grey: the photograph's luminance at the file's exposure, each pixel's three
// channels equal.
TEST(RawDevelop, AMonochromeFileDevelopsAsGrey) {
  const fs::path dir = solvane::test::makeTempDir("rawmono");
  auto original = rawPhoto("coffee");
  const auto& o = *original->imageData();
  for (const auto layout :
       {solvane::dng::SensorSpec::Layout::LinearRawGrey, solvane::dng::SensorSpec::Layout::UnfilteredGrey}) {
    const bool linearRaw = layout == solvane::dng::SensorSpec::Layout::LinearRawGrey;
    SCOPED_TRACE(linearRaw ? "LinearRaw" : "no filters named");
    solvane::dng::SensorSpec spec;
    spec.layout = layout;
    auto developed = develop(makeDng(dir, linearRaw ? "linear" : "unfiltered", spec, original));
    ASSERT_TRUE(developed);
    const auto& d = *developed->imageData();
    ASSERT_EQ(d.width(), o.width());
    ASSERT_EQ(d.height(), o.height());
    float spread = 0;
    double offL = 0;
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        const float* c = &d.row(y)[x].r;
        spread = std::max(spread, std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}));
        const float* t = &o.row(y)[x].r;
        const float luminance = 0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2];
        const float grey[3] = {luminance, luminance, luminance};
        offL += std::fabs(toLab(c).L - toLab(grey).L);
      }
    offL /= double(d.pixelCount());
    std::printf("monochrome, %s: channels within %.5f, lightness off by %.2f on average\n",
                linearRaw ? "LinearRaw" : "no filters named", spread, offL);
    EXPECT_EQ(spread, 0.f);
    EXPECT_LT(offL, 1.0);
  }
}

// The RAW preset adds no cast where the plain development has none: on a neutral scene and on a
// dark room lit by a lighter's flame (a file without its balance as shot, balanced automatically, by
// a sensor whose channels differ strongly; and by one that stops under the white level its file
// states, whose blown flame the development must not tint), the preset's mean b* stays within 3 of
// the plain development's.
TEST(RawDevelop, RawPresetAddsNoCast) {
  const fs::path dir = solvane::test::makeTempDir("rawcast");
  auto neutral = proctest::makeImage(384, 256, [&](int x, int y, float rgb[3]) {
    const double grey = 0.05 + 0.6 * ((x / 32 + 3 * (y / 32)) % 9) / 8.0;
    for (int c = 0; c < 3; ++c) rgb[c] = float(grey);
  });
  auto lighter = proctest::makeImage(384, 256, [&](int x, int y, float rgb[3]) {
    // A dim room and a hand in the flame's warm light, the flame's core blown.
    const double room = 0.015 + 0.02 * ((x / 48 + y / 48) % 3);
    const double hand = std::hypot((x - 180.0) / 70, (y - 200.0) / 40) < 1 ? 0.12 : 0;
    const double fx = (x - 190.0) / 14, fy = (y - 110.0) / 40;
    const double flame = std::exp(-(fx * fx + fy * fy));
    const double glow = std::exp(-std::hypot(x - 190.0, y - 120.0) / 90);
    const double warm[3] = {1.0, 0.62, 0.28}, core[3] = {1.0, 0.85, 0.5};
    for (int c = 0; c < 3; ++c)
      rgb[c] = float((room + hand * (0.8 - 0.25 * c)) * (0.4 + 2.0 * glow) * warm[c] + 7 * flame * core[c]);
  });
  const struct {
    const char* name;
    ImagePtr scene;
    bool stated;
    double saturation;
  } cases[] = {{"neutral", neutral, true, 1.0},
               {"lighter", lighter, false, 1.0},
               {"lighter, sensor stopping under its white", lighter, false, 0.9}};
  Lab plainOfTheLighter{0, 0, 0};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [name, scene, stated, saturation] = cases[i];
    solvane::dng::SensorSpec spec;
    spec.asShotNeutral = stated;
    spec.saturation = saturation;
    if (!stated) spec.sensitivity = {0.4, 1.0, 0.55};
    const auto developed = develop(makeDng(dir, "cast" + std::to_string(i), spec, scene));
    ASSERT_TRUE(developed);
    const auto enhanced = enhancedRaw(developed);
    auto meanLab = [](const ImageDataRGBf& d) {
      Lab sum{0, 0, 0};
      for (size_t i = 0; i < d.pixelCount(); ++i) {
        const Lab lab = toLab(d.floats() + 3 * i);
        sum.L += lab.L, sum.a += lab.a, sum.b += lab.b;
      }
      const double n = double(d.pixelCount());
      return Lab{sum.L / n, sum.a / n, sum.b / n};
    };
    const Lab plain = meanLab(*developed->imageData()), preset = meanLab(*enhanced);
    std::printf("%s: mean L* a* b* plain %.1f %.2f %.2f, with the RAW preset %.1f %.2f %.2f\n", name, plain.L, plain.a,
                plain.b, preset.L, preset.a, preset.b);
    EXPECT_LT(std::fabs(preset.b - plain.b), 3.0) << name;
    // The automatic balance leaves out what the sensor clipped, at the file's white or under it: the
    // blown flame does not pull the balance away.
    if (saturation < 1) EXPECT_NEAR(plain.b, plainOfTheLighter.b, 1.0) << name;
    if (!stated) plainOfTheLighter = plain;
    look(*developed->imageData(), "cast" + std::to_string(i) + "-plain");
    look(*enhanced, "cast" + std::to_string(i) + "-preset");
  }
}
