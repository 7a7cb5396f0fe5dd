/*
 * Tests the engine's effects on small pictures made in code. Most tests render a picture through
 * one layer of one effect with `renderWith`, then compare output pixels with the source, with a
 * second render, or with fixed numbers. Effect values must be set before the render that should
 * see them. Where a test changes an effect after its layer is added (texture overlay, camera
 * profile), it renders the same processor again. Region renders are checked against the same
 * rectangle copied out of the full render, so an effect must give the same pixels whatever part of
 * the picture is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fstream>

#include "common/TestSupport.h"
#include "engine/rova/EngineTestFiles.h"
#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/Color.h"
#include "rova/codecs/Codecs.h"
#include "rova/effects/DcpProfile.h"
#include "rova/effects/EffectIDs.h"
#include "rova/effects/LensCorrectionEffect.h"
#include "rova/effects/WhiteBalanceEffect.h"
#include "rova/reader/ImageReader.h"

using namespace rova;
using proctest::makeImage;
using proctest::px;

namespace {

// Renders the picture through one layer holding one effect with the given values.
ImageDataRGBfPtr renderWith(const ImagePtr& image, const char* id,
                            std::initializer_list<std::pair<const char*, float>> values, RectRoiF region = {},
                            Size fit = {}) {
  // Each named value is set on the layer's first and only effect before the layer reaches the
  // processor. `region` and `fit` are passed to `proctest::render` as given, empty by default.
  auto p = proctest::makeProcessor(image);
  auto layer = proctest::makeLayer(image, {id});
  for (auto& [name, v] : values) layer->effectAtIndex(0)->setParameterValue(name, v);
  p->addLayer(layer);
  return proctest::render(*p, region, fit);
}

// Neutral grey: R, G and B all equal `v` at every pixel, 8 x 8 unless another size is given.
ImagePtr grey(float v, int w = 8, int h = 8) {
  return makeImage(w, h, [v](int, int, float* c) { c[0] = c[1] = c[2] = v; });
}

}  // namespace

// Every listed id must be supported, built, report the same id and expose parameters; an unknown
// id gives a null effect.
TEST(Effects, FactoryMakesEveryEngineEffectWithItsParameters) {
  auto& f = EffectFactory::instance();
  for (const char* id :
       {effect_id::kDevelopCommon, effect_id::kRawDevelopCommon, effect_id::kWhiteBalance, effect_id::kRawWhiteBalance,
        effect_id::kSharpen, effect_id::kLensCorrection, effect_id::kTextureOverlay, effect_id::kDodgeBurn}) {
    EXPECT_TRUE(f.isSupported(id)) << id;
    auto e = f.makeEffectWithID(id);
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->id(), id);
    EXPECT_FALSE(e->getParameters().empty()) << id;
  }
  EXPECT_EQ(f.makeEffectWithID("ROVANoSuchEffect"), nullptr);
  auto sharpen = f.makeEffectWithID(effect_id::kSharpen);
  auto names = sharpen->getParameters();
  // The order matters: later code reaches parameters by index, and the fifth (`Adaptive`) must
  // stay hidden.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].identifier(), "Amount");
  EXPECT_EQ(names[1].identifier(), "Radius");
  EXPECT_EQ(names[2].identifier(), "Masking");
  EXPECT_EQ(names[3].identifier(), "Dehalo");
  EXPECT_EQ(names[4].identifier(), "Adaptive");  // hidden: the automatic enhancement's switch
  EXPECT_TRUE(names[4].isHidden());
  auto raw = f.makeEffectWithID(effect_id::kRawDevelopCommon)->getParameters();
  // The camera profile test below relies on this last parameter, reaching it through
  // `params.back()`.
  EXPECT_EQ(raw.back().identifier(), "Texture");

  // setParameters takes values and optional data by identifier, keeps ranges; copies are deep.
  ParameterList list = sharpen->getParameters();
  // `Amount` (index 0) is set to 40 and `Masking` (index 2) gets optional text. After the copy,
  // the original's `Amount` is changed to 10, so the copy still reading 40 shows it holds its own
  // parameters; its max of 100 shows the range survived `setParameters`.
  list[0].setValue(40);
  list[2].setOptionalData(std::string("x"));
  sharpen->setParameters(list);
  auto copy = sharpen->copy();
  sharpen->setParameterValue("Amount", 10);
  EXPECT_EQ(copy->parameterValue("Amount"), 40.f);
  EXPECT_EQ(copy->getParameters()[2].optionalText(), "x");
  EXPECT_EQ(copy->getParameters()[0].maxValue(), 100.f);
}

// Exposure +1 must double 0.05, 0.2 and 0.39 exactly (to 0.1, 0.4, 0.78), which `EXPECT_FLOAT_EQ`
// checks, while 1.0 stays within 1e-4 of 1.0. Exposure -1 halves 1.0 to 0.5.
TEST(Effects, ExposureDoublesLinearValuesBelowTheShoulderAndRollsOffAbove) {
  auto image = makeImage(4, 1, [](int x, int, float* c) {
    const float v[] = {0.05f, 0.2f, 0.39f, 1.0f};
    c[0] = c[1] = c[2] = v[x];
  });
  auto out = renderWith(image, effect_id::kDevelopCommon, {{"Exposure", 1}});
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ(px(*out, 0, 0)[1], 0.1f);
  EXPECT_FLOAT_EQ(px(*out, 1, 0)[1], 0.4f);
  EXPECT_FLOAT_EQ(px(*out, 2, 0)[1], 0.78f);
  EXPECT_NEAR(px(*out, 3, 0)[1], 1.0f, 1e-4f);  // the old white stays white
  auto darker = renderWith(image, effect_id::kDevelopCommon, {{"Exposure", -1}});
  EXPECT_FLOAT_EQ(px(*darker, 3, 0)[1], 0.5f);
}

TEST(Effects, DevelopControlsMoveToneAndColourTheWayTheySay) {
  // Gamma ramp over 16 pixels with red raised by 1.3. At x = 8, G = (8.5 / 16)^2.2 ≈ 0.249 and R ≈
  // 0.323, a channel spread of about 0.075.
  auto ramp = makeImage(16, 1, [](int x, int, float* c) {
    c[0] = c[1] = c[2] = std::pow((x + 0.5f) / 16, 2.2f);
    c[0] *= 1.3f;  // a little colour
  });
  const auto base = ramp->source()->data();
  // `lum` uses Rec. 709 luminance weights; `sat` is the spread between the largest and smallest
  // channel, 0 for grey.
  auto lum = [](const float* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; };
  auto sat = [](const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); };

  // Pixel 2 stands for the darks and pixel 13 for the lights of the ramp.
  auto contrast = renderWith(ramp, effect_id::kDevelopCommon, {{"Contrast", 60}});
  EXPECT_LT(lum(px(*contrast, 2, 0)), lum(px(*base, 2, 0)));    // darks darker
  EXPECT_GT(lum(px(*contrast, 13, 0)), lum(px(*base, 13, 0)));  // lights lighter
  auto shadows = renderWith(ramp, effect_id::kDevelopCommon, {{"Shadows", 80}});
  EXPECT_GT(lum(px(*shadows, 3, 0)), lum(px(*base, 3, 0)) * 1.1f);
  // Lifting shadows may move the brightest pixel (x = 15) by at most 0.01.
  EXPECT_NEAR(lum(px(*shadows, 15, 0)), lum(px(*base, 15, 0)), 0.01f);
  auto highlights = renderWith(ramp, effect_id::kDevelopCommon, {{"Highlights", -80}});
  EXPECT_LT(lum(px(*highlights, 12, 0)), lum(px(*base, 12, 0)));
  auto blacks = renderWith(ramp, effect_id::kDevelopCommon, {{"Blacks", 100}});
  EXPECT_GT(lum(px(*blacks, 0, 0)), lum(px(*base, 0, 0)));
  auto saturation = renderWith(ramp, effect_id::kDevelopCommon, {{"Saturation", 50}});
  // +50 must widen the spread by more than 30%, -100 must remove it (within 1e-5), and vibrance
  // only needs to widen it.
  EXPECT_GT(sat(px(*saturation, 8, 0)), sat(px(*base, 8, 0)) * 1.3f);
  auto grey = renderWith(ramp, effect_id::kDevelopCommon, {{"Saturation", -100}});
  EXPECT_NEAR(sat(px(*grey, 8, 0)), 0.f, 1e-5f);
  auto vibrance = renderWith(ramp, effect_id::kDevelopCommon, {{"Vibrance", 60}});
  EXPECT_GT(sat(px(*vibrance, 8, 0)), sat(px(*base, 8, 0)));
}

TEST(Effects, TemperatureWarmsAndTintTurnsMagenta) {
  auto image = grey(0.3f);
  // The same check on two effects whose temperature is in different units: 50 for the develop
  // slider, 9000 for the white balance effect.
  for (auto [id, warm, name] : {std::tuple{effect_id::kDevelopCommon, 50.f, "Temperature"},
                                std::tuple{effect_id::kWhiteBalance, 9000.f, "Temperature"}}) {
    auto out = renderWith(image, id, {{name, warm}});
    const float* c = px(*out, 1, 1);
    EXPECT_GT(c[0], c[2] * 1.1f) << id;
    // On grey 0.3, warming may shift colour but must keep Rec. 709 luminance within 1e-3 of 0.3.
    EXPECT_NEAR(0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2], 0.3f, 1e-3f) << id;  // grey keeps its luminance
  }
  auto magenta = renderWith(image, effect_id::kWhiteBalance, {{"Tint", 60}});
  EXPECT_LT(px(*magenta, 1, 1)[1], px(*magenta, 1, 1)[0]);
  // The default setting is the picture as shot.
  auto same = renderWith(image, effect_id::kWhiteBalance, {});
  // Exact equality: with no values set, white balance leaves the pixel untouched. For this picture
  // the reported default is 6500 with tint 0.
  EXPECT_EQ(px(*same, 1, 1)[0], 0.3f);
  float t = 0, tint = 99;
  EXPECT_TRUE(getDefaultTemperatureTint(*image, t, tint));
  EXPECT_EQ(t, 6500.f);
  EXPECT_EQ(tint, 0.f);
}

TEST(Effects, PickedPointAndAutomaticEstimateNeutraliseACast) {
  // A bluish grey picked on screen needs a warmer setting; applying it makes the colour neutral.
  float t = 0, tint = 0;
  // The picked colour is given as sRGB values with the current setting 6500 / 0. The picture below
  // holds the same colour in linear light (via `srgbToLinear`), so rendering it with the returned
  // `t` and `tint` must bring R/G and B/G within 2% of 1.
  grfx_temperature_tint_for_picked_point(0.45f, 0.5f, 0.6f, 6500, 0, &t, &tint);
  EXPECT_GT(t, 6500.f);
  auto picked = makeImage(2, 2, [](int, int, float* c) {
    c[0] = srgbToLinear(0.45f), c[1] = srgbToLinear(0.5f), c[2] = srgbToLinear(0.6f);
  });
  auto out = renderWith(picked, effect_id::kWhiteBalance, {{"Temperature", t}, {"Tint", tint}});
  const float* c = px(*out, 0, 0);
  EXPECT_NEAR(c[0] / c[1], 1.f, 0.02f);
  EXPECT_NEAR(c[2] / c[1], 1.f, 0.02f);
  // Fixed mappings: 150 with `true` gives 100, and -50 with `false` gives -75.
  EXPECT_DOUBLE_EQ(grfx_map_tint_percents(150, true), 100);
  EXPECT_DOUBLE_EQ(grfx_map_tint_percents(-50, false), -75);

  // Auto: the estimate comes from the whole original, so a region renders as the full picture does.
  auto cast = makeImage(64, 48, [](int x, int y, float* c) {
    // `v` grows from 0.1 at the top-left towards 0.6 at the bottom-right; red is 1.25 x `v` and
    // blue 0.7 x `v`. At the sampled centre (32, 24), v = 0.1 + 0.5 * 56 / 112 = 0.35.
    const float v = 0.1f + 0.5f * float(x + y) / 112;
    c[0] = v * 1.25f, c[1] = v, c[2] = v * 0.7f;
  });
  auto full = renderWith(cast, effect_id::kWhiteBalance, {{"Auto", 1}});
  const float* f = px(*full, 32, 24);
  EXPECT_NEAR(f[0] / f[1], 1.f, 0.05f);
  EXPECT_NEAR(f[2] / f[1], 1.f, 0.05f);
  auto region = renderWith(cast, effect_id::kWhiteBalance, {{"Auto", 1}}, {10, 10, 20, 20});
  // The 20 x 20 region at (10, 10) must match the same rectangle of the full render within 1e-4. A
  // region rendered alone matching the full render shows the estimate does not come from the
  // region.
  EXPECT_LT(proctest::maxDifference(*region, *full->copy({10, 10, 20, 20})), 1e-4f);
}

TEST(Effects, SharpenRaisesEdgeContrastWithoutMovingFlatAreas) {
  // A vertical edge between columns 31 (0.1) and 32 (0.5). Row 16 is sampled: the two edge columns
  // must overshoot, while columns 5 and 60, far from the edge, stay within 1e-6.
  auto edge = makeImage(64, 32, [](int x, int, float* c) { c[0] = c[1] = c[2] = x < 32 ? 0.1f : 0.5f; });
  auto out = renderWith(edge, effect_id::kSharpen, {{"Amount", 80}, {"Masking", 0}});
  ASSERT_TRUE(out);
  EXPECT_LT(px(*out, 31, 16)[1], 0.1f);  // dark side of the edge darker
  EXPECT_GT(px(*out, 32, 16)[1], 0.5f);  // bright side brighter
  EXPECT_NEAR(px(*out, 5, 16)[1], 0.1f, 1e-6f);
  EXPECT_NEAR(px(*out, 60, 16)[1], 0.5f, 1e-6f);
  // Dehalo tames the overshoot; masking leaves faint texture alone.
  auto soft = renderWith(edge, effect_id::kSharpen, {{"Amount", 80}, {"Masking", 0}, {"Dehalo", 100}});
  EXPECT_LT(px(*soft, 32, 16)[1], px(*out, 32, 16)[1]);
  // Columns alternate between 0.3 and 0.302, a 0.002 texture. With masking 100, the output must
  // stay within 1e-5 of the source.
  auto faint = makeImage(64, 8, [](int x, int, float* c) { c[0] = c[1] = c[2] = 0.3f + (x % 2 ? 0.002f : 0.f); });
  auto masked = renderWith(faint, effect_id::kSharpen, {{"Amount", 80}, {"Masking", 100}});
  EXPECT_LT(proctest::maxDifference(*masked, *faint->source()->data()), 1e-5f);
  // Amount 0 changes nothing.
  auto none = renderWith(edge, effect_id::kSharpen, {});
  EXPECT_EQ(proctest::maxDifference(*none, *edge->source()->data()), 0.f);
}

TEST(Effects, SharpenGivesTheSamePixelsHoweverThePictureIsCutIntoBands) {
  // Sharpening works in bands of rows (their number set by the buffer's height and the cores), each
  // reading the lightness of the rows around it as it was before any band changed them. A region
  // render has another height, so other band boundaries: its pixels must be the full render's.
  auto texture = makeImage(97, 2100, [](int x, int y, float* c) {
    // Fixed per-pixel noise in [0, 0.999] from multiplying x and y by constants and XOR-ing them,
    // so every render sees the same picture.
    const unsigned hash = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
    const float noise = float(hash % 1000) / 1000.f;
    // A checkerboard of 13 x 17 cells (0.6 against 0.08) gives many strong edges across band
    // boundaries.
    const float base = (x / 13 + y / 17) % 2 ? 0.6f : 0.08f;
    c[0] = base + 0.05f * noise, c[1] = base * 0.8f + 0.03f * noise, c[2] = base * 0.5f + 0.04f * noise;
  });
  const std::initializer_list<std::pair<const char*, float>> values = {{"Amount", 80}, {"Masking", 35}};
  auto full = renderWith(texture, effect_id::kSharpen, values);
  ASSERT_TRUE(full);
  // This check comes first: if sharpening changed nothing, the equality checks below would pass
  // trivially.
  ASSERT_GT(proctest::maxDifference(*full, *texture->source()->data()), 0.01f);  // it sharpened
  // The regions differ in start row and height, including a narrower one (x 5 to 85) and the last
  // 67 rows (2033 + 67 = 2100), so each is cut into bands at different places than the full
  // picture.
  for (const RectRoiF region : {RectRoiF{0, 0, 97, 1999}, RectRoiF{0, 301, 97, 917}, RectRoiF{5, 1000, 80, 1100},
                                RectRoiF{0, 2033, 97, 67}}) {
    SCOPED_TRACE(testing::Message() << "rows " << region.y << " + " << region.height);
    auto part = renderWith(texture, effect_id::kSharpen, values, region);
    ASSERT_TRUE(part);
    // Exact 0: any difference from band boundaries would fail.
    EXPECT_EQ(proctest::maxDifference(
                  *part, *full->copy({int(region.x), int(region.y), int(region.width), int(region.height)})),
              0.f);
  }
}

TEST(Effects, DodgeAndBurnLiftDarkAreasAndHoldBackBrightOnes) {
  // Left half nearly black (0.02), right half bright (0.8). Dodge must raise the left above 0.026
  // and burn must lower the right below 0.72. With `Output` 1, the sides read above and below 0.5
  // instead.
  auto image = makeImage(64, 64, [](int x, int, float* c) { c[0] = c[1] = c[2] = x < 32 ? 0.02f : 0.8f; });
  auto out = renderWith(image, effect_id::kDodgeBurn, {{"Dodge", 80}, {"Burn", 80}});
  EXPECT_GT(px(*out, 5, 5)[0], 0.02f * 1.3f);
  EXPECT_LT(px(*out, 60, 5)[0], 0.8f * 0.9f);
  auto overlay = renderWith(image, effect_id::kDodgeBurn, {{"Output", 1}});
  EXPECT_GT(px(*overlay, 5, 5)[0], 0.5f);
  EXPECT_LT(px(*overlay, 60, 5)[0], 0.5f);
}

TEST(Effects, TextureOverlayCoversTheCanvasWithTheFile) {
  const auto dir = solvane::test::makeTempDir("texture");
  rova::codecs::Bitmap bitmap;
  ASSERT_TRUE(bitmap.allocate(8, 8, 3, 8));
  // Red 255 in the left four columns and black elsewhere, so the texture's left half is pure red.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      bitmap.row(y)[3 * x] = x < 4 ? 255 : 0, bitmap.row(y)[3 * x + 1] = bitmap.row(y)[3 * x + 2] = 0;
  rova::codecs::EncodeOptions png;
  png.format = rova::codecs::Format::PNG;
  const auto path = dir / "texture.png";
  enginetest::writeFile(path, rova::codecs::encode(bitmap, png, nullptr));
  // After covering, pixel (1, 4) must take the texture's red (1.0) and pixel (14, 4) its black
  // (0).
  auto image = grey(0.5f, 16, 8);  // wider than the texture: scaled to cover, cut at top and bottom
  auto p = proctest::makeProcessor(image);
  auto layer = proctest::makeLayer(image, {effect_id::kTextureOverlay});
  auto params = layer->effectAtIndex(0)->getParameters();
  // The first parameter's optional data is the texture file's path.
  params[0].setOptionalData(path.string());
  layer->effectAtIndex(0)->setParameters(params);
  p->addLayer(layer);
  auto out = proctest::render(*p);
  ASSERT_TRUE(out);
  EXPECT_NEAR(px(*out, 1, 4)[0], 1.f, 1e-4f);
  EXPECT_NEAR(px(*out, 14, 4)[0], 0.f, 1e-4f);
  layer->effectAtIndex(0)->setParameterValue("Amount", 50);
  out = proctest::render(*p);
  // At Amount 50, green at (1, 4) is half of grey 0.5 plus half of the texture's 0, giving 0.25.
  EXPECT_NEAR(px(*out, 1, 4)[1], 0.25f, 1e-4f);
}

TEST(Effects, LensCorrectionFromTheDatabaseOnlyWhenTheLensIsKnown) {
  auto image = proctest::makeTestPicture(120, 80);
  auto out = renderWith(image, effect_id::kLensCorrection, {});
  // Exact 0: a picture without lens data passes through unchanged.
  EXPECT_EQ(proctest::maxDifference(*out, *image->source()->data()), 0.f);  // no EXIF lens: nothing

  OrvantaExifData exif;
  exif.cameraName = "Canon";
  exif.cameraModel = "Canon EOS 5D Mark II";
  exif.lensModel = "Canon EF 24-105mm f/4L IS USM";
  exif.focalLength = 24;
  exif.fNumber = 4;
  // The rest depends on the installed lens database, so the test skips rather than fails without
  // it.
  if (!LensCorrectionEffect::hasProfileFor(exif)) GTEST_SKIP() << "lens database lacks the test lens";
  auto known = proctest::makeImage(
      120, 80, [](int x, int y, float* c) { c[0] = c[1] = c[2] = ((x / 10 + y / 10) % 2) ? 0.6f : 0.2f; }, exif);
  auto corrected = renderWith(known, effect_id::kLensCorrection, {});
  EXPECT_GT(proctest::maxDifference(*corrected, *known->source()->data()), 0.05f);
  auto region = renderWith(known, effect_id::kLensCorrection, {}, {30, 20, 40, 30});
  // A region must agree with the full correction within 2e-3, a looser bound than the white
  // balance check.
  EXPECT_LT(proctest::maxDifference(*region, *corrected->copy({30, 20, 40, 30})), 2e-3f);
}

TEST(Effects, CameraProfileToneCurveIsApplied) {
  // A little-endian camera profile with a name and a tone curve that halves every value.
  std::vector<unsigned char> f = {'I', 'I', 0x52, 0x43, 8, 0, 0, 0};
  auto u16 = [&f](uint16_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto u32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  // Two entries. The first holds its four ASCII bytes ("Test") inline.
  u16(2);
  u16(50936), u16(2), u32(4), f.insert(f.end(), {'T', 'e', 's', 't'});
  // Four floats stored at offset 38 = 8 (header) + 2 (count) + 24 (two 12-byte entries) + 4
  // (next-directory offset), which is right after the directory.
  u16(50940), u16(11), u32(4), u32(8 + 2 + 24 + 4);
  u32(0);
  // Two curve points, (0, 0) and (1, 0.5), so each value is halved: 0.4 becomes 0.2 below.
  for (float v : {0.f, 0.f, 1.f, 0.5f}) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    u32(b);
  }
  auto profile = DcpProfile::parse(f.data(), f.size());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name(), "Test");
  EXPECT_TRUE(profile->hasToneCurve());
  float c[3] = {0.4f, 0.4f, 0.4f};
  profile->applyLook(c);
  EXPECT_NEAR(c[1], 0.2f, 1e-3f);
  const unsigned char junk[] = "not a profile";
  // Bytes that are not a profile give null rather than an empty profile.
  EXPECT_EQ(DcpProfile::parse(junk, sizeof junk), nullptr);

  // Named by the RAW develop effect's "Texture" parameter.
  const auto dir = solvane::test::makeTempDir("dcp");
  enginetest::writeFile(dir / "camera.dcp", std::vector<uint8_t>(f.begin(), f.end()));
  auto image = grey(0.4f);
  auto p = proctest::makeProcessor(image);
  auto layer = proctest::makeLayer(image, {effect_id::kRawDevelopCommon});
  auto params = layer->effectAtIndex(0)->getParameters();
  // The profile's path goes into the `Texture` parameter. The list is applied only after the first
  // render, so `without` is the plain development and `with` must come out below 70% of it.
  params.back().setOptionalData((dir / "camera.dcp").string());
  p->addLayer(layer);
  auto without = proctest::render(*p);
  const float before = px(*without, 1, 1)[1];
  layer->effectAtIndex(0)->setParameters(params);
  auto with = proctest::render(*p);
  EXPECT_LT(px(*with, 1, 1)[1], before * 0.7f);
}

TEST(Effects, RawPictureDevelopsAlikeFromHalfAndFullSizeReads) {
  const auto dir = solvane::test::makeTempDir("raw");
  const auto path = (dir / "scene.dng").string();
  // A 96 x 64 Bayer DNG in 8-pixel squares of grey 0.18 and 0.05.
  enginetest::writeBayerDng(path, 96, 64, [](int x, int y) {
    const double v = ((x / 8 + y / 8) % 2) ? 0.18 : 0.05;
    return std::array<double, 3>{v, v, v};
  });
  const uint32_t flags = kReadDefaultFlags | kReadRawDevelop;
  auto full = ImageReader::instance().read(path, {}, flags, nullptr);
  auto half = ImageReader::instance().read(path, {}, flags | kReadFastRawPreview, nullptr);
  ASSERT_TRUE(full && half);
  ASSERT_TRUE(full->exif().isRaw);
  // Both reads go through the same layer: RAW develop, then sharpening at 50, rendered to fit 48 x
  // 32.
  auto developed = [](const ImagePtr& image, Size fit) {
    auto p = proctest::makeProcessor(image);
    auto layer = proctest::makeLayer(image, {effect_id::kRawDevelopCommon, effect_id::kSharpen});
    layer->effectAtIndex(1)->setParameterValue("Amount", 50);
    p->addLayer(layer);
    return proctest::render(*p, {}, fit);
  };
  auto fromFull = developed(full, {48, 32});
  auto fromHalf = developed(half, {48, 32});
  ASSERT_TRUE(fromFull && fromHalf);
  // The decode is the development: the RAW develop layer (without a camera profile) adds no
  // brightening of its own, and greys stay neutral.
  const float* grey = px(*fromFull, 18, 6);  // inside a mid-grey square
  const float before = full->imageData({48, 32})->at(18, 6).g;
  EXPECT_NEAR(grey[1], before, 0.06f * before);  // the sharpening moves it a little
  EXPECT_NEAR(grey[0] / grey[1], 1.f, 0.05f);
  // The preview from the half-size read looks like the one from the full read.
  float mean = 0, meanHalf = 0;
  // Mean green over a central 32 x 16 window of each preview. The half-size read must be within 5%
  // of the full read.
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 40; ++x) mean += px(*fromFull, x, y)[1], meanHalf += px(*fromHalf, x, y)[1];
  EXPECT_NEAR(meanHalf / mean, 1.f, 0.05f);
}
