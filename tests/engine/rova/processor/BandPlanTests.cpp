/*
 * Tests which renders go in bands, from two sides: decideBands alone, given a picture description
 * and a list of stage needs, and a real export through a processor whose band sink counts the rows
 * it is handed. The first test builds each case from one base BandPicture with a single field
 * changed, and expects a verdict and a non-empty reason. The second sets up layers on a packed or
 * a plain float picture. A render in bands must hand the sink rows adding up to the picture's
 * height and keep no result; a whole render must hand over no rows and keep its result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/MaskImage.h"
#include "rova/effects/EffectIDs.h"
#include "rova/layers/ImageLayer.h"
#include "rova/processor/BandPlan.h"

using namespace rova;

// Each way a picture or a stage keeps a render whole, and the pictures and stages that go in bands:
// the first need that keeps it whole decides, wherever it stands among the stages.
TEST(BandPlan, EachPictureAndStageDecidesWholeOrBands) {
  // The default description is the picture that goes in bands: the first case expects bands from
  // it with no stages at all.
  const BandPicture jpeg;
  // Each case copies the base and applies one change, so a verdict of whole can come only from
  // that one field.
  auto with = [&](auto change) {
    BandPicture p = jpeg;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    BandPicture picture;
    std::vector<StageNeed> stages;
    bool bands;
  };
  using N = StageNeed;
  // The needs that keep a render whole stand first, last or between Rows stages ("a mask"), so the
  // verdict cannot depend on where the need stands.
  const Case cases[] = {
      {"an 8-bit RGB picture, no stages", jpeg, {}, true},
      {"grey", with([](BandPicture& p) { p.channels = 1; }), {}, true},
      {"stages that read rows and margins", jpeg, {N::Rows, N::Rows}, true},
      {"not described", with([](BandPicture& p) { p.described = false; }), {}, false},
      {"hidden", with([](BandPicture& p) { p.shown = false; }), {}, false},
      {"a camera RAW", with([](BandPicture& p) { p.raw = true; }), {}, false},
      {"16 bits", with([](BandPicture& p) { p.bitsPerSample = 16; }), {}, false},
      {"floats", with([](BandPicture& p) { p.bitsPerSample = 32, p.isFloat = true; }), {}, false},
      {"transparent", with([](BandPicture& p) { p.hasAlpha = true, p.channels = 4; }), {}, false},
      {"four channels, opaque (CMYK)", with([](BandPicture& p) { p.channels = 4; }), {}, false},
      {"made smaller", with([](BandPicture& p) { p.atOwnSize = false; }), {}, false},
      {"another picture", jpeg, {N::Rows, N::AnotherPicture}, false},
      {"a composite layer", jpeg, {N::Composite}, false},
      {"a mask", jpeg, {N::Rows, N::Mask, N::Rows}, false},
      {"blended sublayers", jpeg, {N::BlendedSublayers}, false},
      {"an overlay", jpeg, {N::Overlay}, false},
  };
  for (const Case& c : cases) {
    const BandDecision d = decideBands(c.picture, c.stages);
    EXPECT_EQ(d.bands, c.bands) << c.name << ": " << d.reason;
    // A reason is expected in every case, whichever way the decision went, and it is printed when
    // the verdict is wrong.
    EXPECT_NE(std::string(d.reason), "") << c.name;
  }
}

// The processor and the render describe the picture and the layers to that decision as they are: an
// export of a packed picture goes in bands with adjustment layers (plain, with plain sublayers), and
// whole (still giving its result) with each thing that needs the whole picture.
TEST(BandPlan, AnExportAsksWithItsPictureAndLayers) {
  const int w = 160, h = 120;
  // One 160 x 120 float buffer serves every case; at 339 it is either wrapped as packed or handed
  // over as plain floats.
  const ImageDataRGBfPtr floats = proctest::makeTestPicture(w, h)->source()->data();
  struct Case {
    const char* name;
    bool packed;
    std::function<void(ImageProcessor&, const ImagePtr&)> setUp;
    Size output;
    bool bands;
  };
  auto adjust = [](ImageProcessor& p, const ImagePtr& image) {
    p.addLayer(proctest::makeLayer(image, {effect_id::kDevelopCommon}));
    p.addLayer(proctest::makeLayer(image, {effect_id::kSharpen}));
  };
  // The parent layer sits at level 0 with the given opacity and the sharpen layer at level 1
  // beneath it; at opacity 1 the export goes in bands, at 0.5 it renders whole.
  auto withSublayer = [](float opacity) {
    return [opacity](ImageProcessor& p, const ImagePtr& image) {
      auto parent = proctest::makeLayer(image, {effect_id::kDevelopCommon});
      parent->setOpacity(opacity);
      p.addLayer(parent);
      p.addLayer(proctest::makeLayer(image, {effect_id::kSharpen}, 1));
    };
  };
  const Case cases[] = {
      {"adjustment layers", true, adjust, {}, true},
      {"a plain layer with a sublayer", true, withSublayer(1), {}, true},
      {"the picture in floats", false, adjust, {}, false},
      {"made smaller", true, adjust, {w / 2, h / 2}, false},
      {"a masked layer",
       true,
       [](ImageProcessor& p, const ImagePtr& image) {
         auto layer = proctest::makeLayer(image, {effect_id::kDevelopCommon});
         layer->setMask(MaskImage::make(w, h));
         p.addLayer(layer);
       },
       {},
       false},
      {"a picture above",
       true,
       [&](ImageProcessor& p, const ImagePtr&) { p.addLayer(std::make_shared<ImageLayer>(Image::make(floats))); },
       {},
       false},
      {"a layer at part strength over a sublayer", true, withSublayer(0.5f), {}, false},
      {"hot pixels shown", true, [](ImageProcessor& p, const ImagePtr&) { p.setShowHotPixels(true); }, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePtr image = c.packed ? proctest::packedImage(floats) : Image::make(floats);
    auto p = proctest::makeProcessor(image);
    c.setUp(*p, image);
    ImageProcessorSettings s;
    // With the cache off, every case really renders, so lastRenderWasInBands reports this render
    // and not a cached one.
    s.useCache = false;
    s.exportMode = true;
    s.outputSize = c.output;
    int rows = 0;
    // The sink adds up the height of each band and accepts it by returning true.
    s.bands = [&](int, const ImageDataRGBf& band, Size) {
      rows += band.height();
      return true;
    };
    ASSERT_TRUE(p->startProcessing(s));
    EXPECT_EQ(p->lastRenderWasInBands(), c.bands);
    if (c.bands) {
      // For 120 rows, bands of any heights must add up to exactly 120.
      EXPECT_EQ(rows, h);
    } else {
      EXPECT_EQ(rows, 0);
      EXPECT_TRUE(p->getLastResult() != nullptr);
    }
  }
}
