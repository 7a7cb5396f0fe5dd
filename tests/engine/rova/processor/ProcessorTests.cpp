#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/rova/processor/ProcessorTestSupport.h"
#include "rova/effects/EffectIDs.h"
#include "rova/effects/auto/AutoEffects.h"
#include "rova/kernels/RenderPool.h"

using namespace rova;
using proctest::makeImage;
using proctest::px;

namespace {

// A processor over the picture with a develop layer brightening it by `exposure`.
std::shared_ptr<ImageProcessor> brightened(const ImagePtr& image, float exposure) {
  auto p = proctest::makeProcessor(image);
  auto layer = proctest::makeLayer(image, {effect_id::kDevelopCommon});
  layer->effectAtIndex(0)->setParameterValue("Exposure", exposure);
  p->addLayer(layer);
  return p;
}

// A develop + sharpen + dodge-and-burn stack over the test picture.
std::shared_ptr<ImageProcessor> makeStack(const ImagePtr& image) {
  auto p = proctest::makeProcessor(image);
  auto develop = proctest::makeLayer(image, {effect_id::kDevelopCommon, effect_id::kSharpen});
  develop->effectAtIndex(0)->setParameterValue("Exposure", 0.5f);
  develop->effectAtIndex(0)->setParameterValue("Contrast", 30);
  develop->effectAtIndex(1)->setParameterValue("Amount", 60);
  p->addLayer(develop);
  auto dodge = proctest::makeLayer(image, {effect_id::kDodgeBurn});
  p->addLayer(dodge);
  return p;
}

// An effect whose kernel sets the render's interrupt flag as soon as it touches a pixel.
class InterruptingEffect : public EffectBase<InterruptingEffect> {
 public:
  InterruptingEffect() : EffectBase("TestInterruptingEffect", {}) {}
  static inline std::shared_ptr<std::atomic<bool>> flag;

 protected:
  std::unique_ptr<EffectKernel> makeKernel(const ParameterList&, const EffectRenderInfo&,
                                           const EffectParametersContextPtr&) const override {
    struct K : EffectKernel {
      void applyRow(float* rgb, int n, int, int) const override {
        flag->store(true);
        for (int i = 0; i < 3 * n; ++i) rgb[i] = 1;
      }
    };
    return std::make_unique<K>();
  }
};

}  // namespace

TEST(Processor, RegionRenderEqualsTheSameCropOfTheFullRender) {
  auto image = proctest::makeTestPicture(160, 120);
  auto p = makeStack(image);
  auto full = proctest::render(*p);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->width(), 160);
  EXPECT_GT(proctest::maxDifference(*full, *image->source()->data()), 0.05f);  // the stack does change pixels
  auto region = proctest::render(*p, {37, 21, 64, 50});
  ASSERT_TRUE(region);
  auto crop = full->copy({37, 21, 64, 50});
  EXPECT_LT(proctest::maxDifference(*region, *crop), 2e-3f);

  // The same at half size: regions aligned to the output grid.
  auto halfFull = proctest::render(*p, {}, {80, 60});
  auto halfRegion = proctest::render(*p, {40, 20, 60, 50}, {30, 25});
  ASSERT_TRUE(halfFull && halfRegion);
  EXPECT_EQ(halfFull->width(), 80);
  EXPECT_LT(proctest::maxDifference(*halfRegion, *halfFull->copy({20, 10, 30, 25})), 2e-3f);
}

TEST(Processor, FitSizeLowResAndCropDecideTheOutput) {
  auto image = proctest::makeTestPicture(200, 100);
  auto p = proctest::makeProcessor(image);
  ImageProcessorSettings s;
  s.outputSize = {50, 50};
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(p->getLastResult()->width(), 50);
  EXPECT_EQ(p->getLastResult()->height(), 25);
  s.outputSize = {};
  s.lowRes = true;
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(p->getLastResult()->width(), 60);
  EXPECT_EQ(p->getLastResult()->height(), 30);

  // A crop renders its own frame; without applyCrop the canvas.
  p->setCropDescription({0.f, 10, 20, 40, 30});
  auto cropped = proctest::render(*p);
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->width(), 40);
  EXPECT_EQ(cropped->height(), 30);
  EXPECT_NEAR(px(*cropped, 0, 0)[0], image->source()->data()->row(20)[10].r, 1e-5f);
  ImageProcessorSettings whole;
  whole.applyCrop = false;
  ASSERT_TRUE(p->startProcessing(whole));
  EXPECT_EQ(p->getLastResult()->width(), 200);
  // A region outside the frame renders nothing.
  ImageProcessorSettings outside;
  outside.region = {500, 500, 10, 10};
  EXPECT_FALSE(p->startProcessing(outside));
}

TEST(Processor, OrientationTurnsTheCanvas) {
  // Stored 4 x 2 with a marker at the stored top-left; orientation 6 stands it upright (2 x 4),
  // the marker going to the top-right.
  auto image = makeImage(4, 2, [](int x, int y, float* c) { c[0] = c[1] = c[2] = (x == 0 && y == 0) ? 1.f : 0.f; });
  auto p = proctest::makeProcessor(image);
  p->setOrientation(6);
  EXPECT_EQ(p->canvasSize(), (Size{2, 4}));
  auto out = proctest::render(*p);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 2);
  EXPECT_NEAR(px(*out, 1, 0)[0], 1.f, 1e-5f);
  EXPECT_NEAR(px(*out, 0, 0)[0], 0.f, 1e-5f);
  p->setOrientation(9);  // ignored
  EXPECT_EQ(p->orientation(), 6);
}

TEST(Processor, InterruptingStopsTheRenderAndDeliversNothing) {
  auto image = proctest::makeTestPicture(256, 256);
  auto p = makeStack(image);
  ASSERT_TRUE(proctest::render(*p));
  auto before = p->getLastResult();

  // Already set: nothing is rendered.
  ImageProcessorSettings s;
  s.useCache = false;
  s.interrupted = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(p->startProcessing(s));
  EXPECT_EQ(p->getLastResult(), before);

  // Set during the render (by the first pixel the first layer touches).
  InterruptingEffect::flag = std::make_shared<std::atomic<bool>>(false);
  auto layer = std::make_shared<AdjustmentLayer>(0);
  layer->addEffect(std::make_shared<InterruptingEffect>());
  p->addLayer(layer, 1);
  s.interrupted = InterruptingEffect::flag;
  EXPECT_FALSE(p->startProcessing(s));
  EXPECT_TRUE(InterruptingEffect::flag->load());
  EXPECT_EQ(p->getLastResult(), before);
}

TEST(Processor, CacheAnswersUnchangedStatesAndFollowsChanges) {
  auto image = proctest::makeTestPicture(64, 48);
  auto p = makeStack(image);
  ImageProcessorSettings s;
  ASSERT_TRUE(p->startProcessing(s));
  auto first = p->getLastResult();
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(p->getLastResult(), first);  // answered from the cache
  std::dynamic_pointer_cast<AdjustmentLayer>(p->layerAtIndex(1))->effectAtIndex(0)->setParameterValue("Exposure", -1);
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_NE(p->getLastResult(), first);
  EXPECT_LT(px(*p->getLastResult(), 5, 5)[0], px(*first, 5, 5)[0]);
  p->clearCache();
  EXPECT_EQ(p->getLastResult(), nullptr);
}

TEST(Processor, OriginalsThumbnailsAndOverlays) {
  auto image = proctest::makeTestPicture(400, 300);
  auto p = makeStack(image);
  EXPECT_EQ(p->getOriginalImage(), image);
  auto low = p->getOriginalImageWithRawDevelop(false, true);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->width(), 120);  // 0.3 of the canvas
  EXPECT_EQ(low->height(), 90);
  auto fullRes = p->getOriginalImageWithRawDevelop(true, false);
  EXPECT_LT(proctest::maxDifference(*fullRes, *image->source()->data()), 1e-5f);
  auto thumb = p->getOriginalThumbnail();
  EXPECT_EQ(thumb->width(), ImageProcessor::kThumbnailSide);
  ASSERT_TRUE(proctest::render(*p));
  EXPECT_EQ(p->getLastResultThumbnail()->width(), ImageProcessor::kThumbnailSide);

  // Clipped highlights marked red.
  auto bright = makeImage(4, 4, [](int x, int, float* c) { c[0] = c[1] = c[2] = x < 2 ? 1.5f : 0.5f; });
  auto q = proctest::makeProcessor(bright);
  q->setShowHotPixels(true);
  auto out = proctest::render(*q);
  EXPECT_EQ(px(*out, 0, 0)[1], 0.f);
  EXPECT_EQ(px(*out, 0, 0)[0], 1.f);
  EXPECT_EQ(px(*out, 3, 0)[1], 0.5f);
}

TEST(Processor, PreviewAndBackgroundProcessorsSplitAtAnImageLayer) {
  auto image = proctest::makeTestPicture(40, 30);
  auto p = makeStack(image);
  auto texture = std::make_shared<ImageLayer>(makeImage(40, 30, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.3f; }));
  p->addLayer(texture);
  auto sub = proctest::makeLayer(image, {effect_id::kDevelopCommon}, 1);
  p->addLayer(sub);
  auto [preview, background] = p->getImageLayerPreviewAndBackgroundProcessors(texture);
  ASSERT_TRUE(preview && background);
  EXPECT_EQ(preview->getLayersCount(), 2u);
  EXPECT_EQ(preview->layerAtIndex(0)->level(), 0u);
  EXPECT_EQ(background->getLayersCount(), 3u);
  EXPECT_TRUE(proctest::render(*preview));
  auto none = p->getImageLayerPreviewAndBackgroundProcessors(sub);
  EXPECT_FALSE(none.first);
}

TEST(Processor, ShrinkingAveragesFineDetailInsteadOfAliasingIt) {
  // Lines one pixel wide every third pixel, shrunk to 0.4: every output pixel covers 2.5 source
  // pixels and an exact box average lies in 0.2..0.4; a box over 2 x 2 points stays above 0.15
  // where point samples fall to 0.06.
  auto lines = makeImage(600, 40, [](int x, int, float* c) { c[0] = c[1] = c[2] = x % 3 == 0 ? 1.f : 0.f; });
  auto p = proctest::makeProcessor(lines);
  auto out = proctest::render(*p, {}, {240, 16});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width(), 240);
  float lo = 1, hi = 0;
  for (int x = 2; x < 238; ++x) lo = std::min(lo, px(*out, x, 8)[0]), hi = std::max(hi, px(*out, x, 8)[0]);
  EXPECT_GT(lo, 0.12f);
  EXPECT_LE(hi, 0.5f);
}

TEST(Processor, ShrinkingByAnyFactorIsTheMeanOfFourBilinearReads) {
  // Every output pixel is the mean of bilinear reads at the four quarter points of its area, the
  // picture's edges repeated; mirrored pictures read their columns backwards.
  const int w = 203, h = 97;
  auto image = makeImage(w, h, [](int x, int y, float* c) {
    for (int k = 0; k < 3; ++k) c[k] = float((x * 7919 + y * 104729 + k * 31) % 1000) / 1000.f;
  });
  const ImageDataRGBf& src = *image->source()->data();
  auto bilinear = [&](double x, double y, int c) {
    x = std::clamp(x, 0.0, double(w - 1)), y = std::clamp(y, 0.0, double(h - 1));
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = px(src, x0, y0)[c] * (1 - fx) + px(src, x1, y0)[c] * fx;
    const double bottom = px(src, x0, y1)[c] * (1 - fx) + px(src, x1, y1)[c] * fx;
    return top * (1 - fy) + bottom * fy;
  };
  for (int orientation : {1, 2}) {
    SCOPED_TRACE(orientation);
    auto p = proctest::makeProcessor(image);
    p->setOrientation(orientation);
    auto out = proctest::render(*p, {}, {150, 150});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width(), 150);
    ASSERT_EQ(out->height(), 72);
    const double scale = 150.0 / w;
    float worst = 0;
    for (int y = 0; y < out->height(); ++y)
      for (int x = 0; x < out->width(); ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (double dy : {0.25, 0.75})
            for (double dx : {0.25, 0.75}) {
              const double cx = (x + dx) / scale, cy = (y + dy) / scale;
              sum += bilinear((orientation == 2 ? w - cx : cx) - 0.5, cy - 0.5, c);
            }
          worst = std::max(worst, std::fabs(px(*out, x, y)[c] - float(sum / 4)));
        }
    EXPECT_LT(worst, 1e-4f);
  }
  // Squeezed far more down than across (each output row reads more than a few source rows).
  ImageLayer layer(image);
  ImageTransformSettings t;
  t.outputSize = {225, 22};
  layer.setTransformSettings(t);
  auto squeezed = layer.getWorkingImage();
  ASSERT_TRUE(squeezed);
  ASSERT_EQ(squeezed->width(), 225);
  const double sx = double(w) / 225, sy = double(h) / 22;
  float worst = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 225; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (double dy : {0.25, 0.75})
          for (double dx : {0.25, 0.75}) sum += bilinear((x + dx) * sx - 0.5, (y + dy) * sy - 0.5, c);
        worst = std::max(worst, std::fabs(px(*squeezed, x, y)[c] - float(sum / 4)));
      }
  EXPECT_LT(worst, 1e-4f);
}

TEST(Processor, RendersOfOneSizeReuseBuffersButNeverOneStillHeld) {
  auto image = proctest::makeTestPicture(64, 48);
  auto p = makeStack(image);
  auto develop = std::dynamic_pointer_cast<AdjustmentLayer>(p->layerAtIndex(1));
  ImageProcessorSettings s;
  s.useCache = false;
  ASSERT_TRUE(p->startProcessing(s));
  auto first = p->getLastResult();
  const auto firstPixels = first->copy();
  const float* firstBuffer = first->floats();
  // The first result is still held (by the caller and the processor): the next render writes elsewhere.
  develop->effectAtIndex(0)->setParameterValue("Exposure", -1);
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_NE(p->getLastResult()->floats(), firstBuffer);
  EXPECT_EQ(proctest::maxDifference(*first, *firstPixels), 0);
  // Once dropped, its buffer is used again, and what was in it leaves no trace (sharpening's plane
  // is reused too): the same state renders the same pixels.
  first.reset();
  develop->effectAtIndex(0)->setParameterValue("Exposure", 0.5f);
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(p->getLastResult()->floats(), firstBuffer);
  EXPECT_EQ(proctest::maxDifference(*p->getLastResult(), *firstPixels), 0);
  // A region render (margins of context) and then the whole picture again still match.
  auto region = proctest::render(*p, {8, 8, 32, 24});
  ASSERT_TRUE(region);
  EXPECT_LT(proctest::maxDifference(*region, *firstPixels->copy({8, 8, 32, 24})), 2e-3f);
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(proctest::maxDifference(*p->getLastResult(), *firstPixels), 0);
}

TEST(RenderPool, KeepsAFewFreeBuffersOfOneSmallSize) {
  detail::RenderPool pool;
  const Size size{100, 50};
  auto a = pool.rgb(size);
  const float* aPixels = a->floats();
  auto b = pool.rgb(size);
  EXPECT_NE(b->floats(), aPixels);
  a.reset();
  EXPECT_EQ(pool.rgb(size)->floats(), aPixels);
  EXPECT_EQ(pool.rgb(size, kColorProfileWorking)->colorProfileType(), kColorProfileWorking);
  // Colour buffers and planes are separate; at most a few of each are kept, even when all are in use.
  auto plane = pool.plane(size);
  std::vector<ImageDataRGBfPtr> held;
  for (size_t i = 0; i < detail::RenderPool::kMaxRgb + 2; ++i) held.push_back(pool.rgb(size));
  EXPECT_EQ(pool.keptBytes(), detail::RenderPool::kMaxRgb * held[0]->byteCount() + plane->byteCount());
  // Another size drops them all; a size over the bound is never kept.
  pool.rgb({10, 10});
  EXPECT_EQ(pool.keptBytes(), 10u * 10 * 12);
  auto big = pool.rgb({int(detail::RenderPool::kMaxPixels / 1000) + 1, 1000});
  ASSERT_TRUE(big);
  EXPECT_EQ(pool.keptBytes(), 0u);
  pool.plane(size);
  pool.clear();
  EXPECT_EQ(pool.keptBytes(), 0u);
}

// A picture's transparency is read with the same geometry as its colour: the full render, a region
// and a reduced render carry it; a picture layer's transparent parts let what lies below show.
TEST(Processor, TransparencyFollowsTheRenderAndLetsLowerLayersShow) {
  auto withAlpha = [](const ImageDataRGBfPtr& data) {
    auto alpha = ImageDataF::create(data->width(), data->height());
    for (int y = 0; y < data->height(); ++y)
      for (int x = 0; x < data->width(); ++x) alpha->at(x, y) = x < 20 ? 1.f : x == 20 ? 0.5f : 0.f;
    EXPECT_TRUE(data->setAlpha(alpha));
    return Image::make(data);
  };
  auto image = withAlpha(proctest::makeTestPicture(40, 30)->imageData({}, {}, false));
  auto p = makeStack(image);
  auto full = proctest::render(*p);
  ASSERT_TRUE(full && full->alpha());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(full->alpha()->at(x, y), image->source()->data()->alpha()->at(x, y));
  auto region = proctest::render(*p, {8, 8, 24, 16});
  ASSERT_TRUE(region && region->alpha());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(region->alpha()->at(x, y), full->alpha()->at(x + 8, y + 8));
  auto half = proctest::render(*p, {}, {20, 15});
  ASSERT_TRUE(half && half->alpha());
  EXPECT_EQ(half->alpha()->at(5, 7), 1.f);
  EXPECT_EQ(half->alpha()->at(15, 7), 0.f);

  // A red picture below a green one whose right half is transparent (over garish blue).
  auto red = makeImage(40, 30, [](int, int, float* c) { c[0] = 1, c[1] = c[2] = 0; });
  auto green = withAlpha(proctest::makeData(
      40, 30, [](int x, int, float* c) { c[0] = 0, c[1] = x < 21 ? 1.f : 0.f, c[2] = x < 21 ? 0.f : 1.f; }));
  auto stack = proctest::makeProcessor(red);
  stack->addLayer(std::make_shared<ImageLayer>(green));
  auto out = proctest::render(*stack);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->alpha());  // the canvas is the opaque red picture
  EXPECT_EQ(out->at(5, 5), (PixelRGB<float>{0, 1, 0}));
  EXPECT_EQ(out->at(35, 5), (PixelRGB<float>{1, 0, 0}));
  EXPECT_NEAR(out->at(20, 5).r, 0.5f, 1e-6);
}

// A render made once into a smaller size (an export's preview) leaves its result to the caller
// alone: nothing the processor keeps for later renders holds it, so the caller may turn its floats
// into the file's bytes in place.
TEST(Processor, ASingleRenderKeepsNoHoldOnItsResult) {
  auto p = brightened(proctest::makeTestPicture(96, 64), 0.5f);
  ImageProcessorSettings s;
  s.useCache = false;
  s.exportMode = true;
  s.consumeSource = true;
  s.outputSize = {48, 32};
  ASSERT_TRUE(p->startProcessing(s));
  auto result = p->getLastResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width(), 48);
  p->releaseLastResult();
  EXPECT_EQ(result.use_count(), 1);
}

// An export makes the kernels of the layers above the first adjusting one while that one renders.
// Noise reduction's kernel is made from the picture's pixels, which a single render then works in:
// it has to be made before, or it reads what the layers below it made of them. Every way of making the kernels
// gives the same pixels.
TEST(Processor, KernelsMadeBesideAnExportsRenderGiveThePixelsOfKernelsMadeBefore) {
  auto noisy = [] {
    std::mt19937 random(7);
    std::normal_distribution<float> grain(0, 0.03f);
    auto base = proctest::makeTestPicture(800, 600)->imageData({}, {}, false);
    return makeImage(800, 600, [&](int x, int y, float* c) {
      for (int k = 0; k < 3; ++k) c[k] = std::max(0.f, proctest::px(*base, x, y)[k] + grain(random));
    });
  };
  auto stack = [](const ImagePtr& image, float noiseReduction) {
    // A point layer first, then layers whose kernels take a while to make (the whole-picture
    // analysis), then the one made from the picture: made in turn beside the render, it would come
    // after the render had taken the picture.
    auto p = brightened(image, 0.2f);
    for (const char* id : {effect_id::kAutoColor, effect_id::kAutoTone}) p->addLayer(proctest::makeLayer(image, {id}));
    auto denoise = proctest::makeLayer(image, {effect_id::kNoiseReduction});
    denoise->effectAtIndex(0)->setParameterValue("Amount", noiseReduction);
    p->addLayer(denoise);
    for (const char* id : {effect_id::kSharpen, effect_id::kVibrance, effect_id::kLocalContrast})
      p->addLayer(proctest::makeLayer(image, {id}));
    return p;
  };
  auto renderOnce = [&](bool exportMode, bool consumeSource, float noiseReduction = 100) {
    auto p = stack(noisy(), noiseReduction);
    ImageProcessorSettings s;
    s.useCache = false;
    s.exportMode = exportMode;
    s.consumeSource = consumeSource;
    return p->startProcessing(s) ? p->getLastResult() : nullptr;
  };
  auto before = renderOnce(false, false);
  ASSERT_TRUE(before);
  auto withoutDenoising = renderOnce(false, false, 0);
  ASSERT_TRUE(withoutDenoising);
  ASSERT_GT(proctest::maxDifference(*before, *withoutDenoising), 1e-3f);  // the noise reduction does something
  for (bool consume : {false, true}) {
    auto beside = renderOnce(true, consume);
    ASSERT_TRUE(beside);
    EXPECT_EQ(proctest::maxDifference(*beside, *before), 0) << (consume ? "in the picture's buffer" : "in a copy");
  }
}

// An effect whose kernel is made from the picture: it notes where and on what that happened.
class PictureReading : public EffectBase<PictureReading> {
 public:
  struct Seen {
    std::thread::id thread;
    bool pixels = false;
  };
  explicit PictureReading(std::shared_ptr<Seen> seen) : EffectBase("test.PictureReading", {}), seen_(std::move(seen)) {}
  bool makesKernelFromPicture() const override { return true; }

 protected:
  std::unique_ptr<EffectKernel> makeKernel(const ParameterList&, const EffectRenderInfo&,
                                           const EffectParametersContextPtr& context) const override {
    seen_->thread = std::this_thread::get_id();
    seen_->pixels = context && context->originalImage() && context->originalImage()->source()->data();
    return nullptr;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// Above layers made beside the render (they take the analysis's time), a kernel made from the
// picture is still made first, on the render's own thread, while the picture's pixels are whole.
TEST(Processor, AnExportMakesKernelsFromThePictureBeforeItsRenderTakesThePicture) {
  auto image = proctest::makeTestPicture(400, 300);
  auto p = brightened(image, 0.2f);
  for (const char* id : {effect_id::kAutoColor, effect_id::kAutoTone}) p->addLayer(proctest::makeLayer(image, {id}));
  auto seen = std::make_shared<PictureReading::Seen>();
  auto reading = std::make_shared<AdjustmentLayer>(0);
  auto effect = std::make_shared<PictureReading>(seen);
  effect->setContext(std::make_shared<EffectParametersContext>(image));
  reading->addEffect(effect);
  p->addLayer(reading);
  ImageProcessorSettings s;
  s.useCache = false;
  s.exportMode = true;
  s.consumeSource = true;
  ASSERT_TRUE(p->startProcessing(s));
  EXPECT_EQ(seen->thread, std::this_thread::get_id());
  EXPECT_TRUE(seen->pixels);
  EXPECT_EQ(image->source()->data(), nullptr);  // the render did take the picture's buffer
}

TEST(Processor, ASingleRenderWorksInThePicturesOwnBufferOnlyWhenNobodyElseReadsIt) {
  // Develop and sharpening (a point and a region kernel), neither reading the picture's analysis.
  auto stack = [](const ImagePtr& image) {
    auto p = proctest::makeProcessor(image);
    auto layer = proctest::makeLayer(image, {effect_id::kDevelopCommon, effect_id::kSharpen});
    layer->effectAtIndex(0)->setParameterValue("Exposure", 0.5f);
    layer->effectAtIndex(1)->setParameterValue("Amount", 60);
    p->addLayer(layer);
    return p;
  };
  ImageProcessorSettings s;
  s.useCache = false;
  s.exportMode = true;
  auto reference = [&] {
    auto p = stack(proctest::makeTestPicture(96, 64));
    return p->startProcessing(s) ? p->getLastResult() : nullptr;
  }();
  ASSERT_TRUE(reference);
  s.consumeSource = true;

  // Nobody else holds the decoded pixels: the result is made in their buffer, equal to what a copy
  // gives, and the picture is gone from the processor (a second render finds nothing to enhance
  // rather than enhancing the result again).
  {
    auto image = proctest::makeTestPicture(96, 64);
    const float* decoded = image->source()->data()->floats();
    auto p = stack(image);
    ASSERT_TRUE(p->startProcessing(s));
    EXPECT_EQ(p->getLastResult()->floats(), decoded);
    EXPECT_EQ(proctest::maxDifference(*p->getLastResult(), *reference), 0);
    EXPECT_EQ(image->source()->data(), nullptr);
    EXPECT_EQ(image->size(), (Size{96, 64}));
    EXPECT_FALSE(p->startProcessing(s));
  }
  // Someone else still reads the pixels, or the render is not the whole picture at its own size:
  // they are copied and stay as they were.
  for (bool held : {true, false}) {
    auto image = proctest::makeTestPicture(96, 64);
    auto pixels = held ? image->source()->data() : nullptr;
    const auto before = image->source()->data()->copy();
    auto p = stack(image);
    s.region = held ? RectRoiF{} : RectRoiF{0, 0, 96, 64};
    s.outputSize = held ? Size{} : Size{48, 32};
    ASSERT_TRUE(p->startProcessing(s));
    ASSERT_TRUE(image->source()->data());
    EXPECT_EQ(proctest::maxDifference(*image->source()->data(), *before), 0);
    if (held) EXPECT_EQ(proctest::maxDifference(*p->getLastResult(), *reference), 0);
    EXPECT_TRUE(p->startProcessing(s));
  }
}

namespace {

// The default JPEG preset's effects, a layer each, and one layer at part strength.
void addPresetLayers(ImageProcessor& p, const ImagePtr& image, float noiseStrength = 1) {
  for (const char* id : {effect_id::kNoiseReduction, effect_id::kSharpen, effect_id::kAutoColor, effect_id::kAutoTone,
                         effect_id::kVibrance, effect_id::kLocalContrast}) {
    auto layer = proctest::makeLayer(image, {id});
    if (id == effect_id::kNoiseReduction) layer->setEffectAmount(noiseStrength);
    p.addLayer(layer);
  }
  auto partial = proctest::makeLayer(image, {effect_id::kLocalContrast});
  partial->setEffectAmount(0.6f);
  p.addLayer(partial);
}

// A picture grainy enough for noise reduction (the first stage of a render in bands, which runs
// ahead of the others), and dark on the left so local contrast has shadows to open.
ImageDataRGBfPtr grainyPicture() {
  std::mt19937 rng(3);
  std::normal_distribution<float> grain(0, 0.04f);
  auto clean = proctest::makeTestPicture(1500, 1100)->source()->data();
  return proctest::makeData(1500, 1100, [&](int x, int y, float* c) {
    for (int k = 0; k < 3; ++k)
      c[k] =
          std::max(0.f, proctest::px(*clean, x, y)[k] * (x < 700 ? 0.08f : 0.7f) + grain(rng) * (x < 700 ? 0.3f : 1));
  });
}

// A warm cast over texture fine enough for sharpening and coarse enough for local contrast, and
// blown highlights (clipped white, as a JPEG holds them) straddling the bands' boundaries: the
// colour layer then holds the clip round them, and the tone layer darkens round what nears white.
ImageDataRGBfPtr castPicture() {
  std::mt19937 rng(5);
  std::normal_distribution<float> grain(0, 0.01f);
  struct Blown {
    int x, y, r;
  };
  constexpr Blown blown[] = {{300, 320, 70}, {900, 640, 130}, {1250, 190, 45}, {600, 900, 90}};
  return proctest::makeData(1500, 1100, [&](int x, int y, float* c) {
    const float texture = ((x / 6 + y / 6) % 2 ? 0.08f : 0.f) + 0.25f * float((x / 180 + y / 150) % 3);
    const float base = 0.1f + 0.35f * float(y) / 1100 + texture;
    const float cast[3] = {1.25f, 1.f, 0.7f};
    for (int k = 0; k < 3; ++k) c[k] = std::clamp(base * cast[k] + grain(rng), 0.f, 1.f);
    for (const Blown& b : blown) {
      const int d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y);
      if (d2 < b.r * b.r)
        c[0] = c[1] = c[2] = 1.f;
      else if (d2 < 4 * b.r * b.r)
        for (int k = 0; k < 3; ++k) c[k] = std::max(c[k], 0.93f);
    }
  });
}

}  // namespace

// An export renders a packed picture a band of rows at a time (neither the picture's floats nor the
// result are ever whole); the rows are those of the whole render: every effect of the default preset
// and a layer at part strength, on a grainy picture (noise reduction, the first stage, reads each
// row once and runs ahead of the others; at part strength it blends over the rows below it) and on
// one with a cast and blown highlights, where every layer that reads round a pixel (sharpening,
// local contrast, the colour layer's hold on the clip, the tone layer's darkening near white)
// reads across the bands' boundaries: a margin cut short shows.
TEST(Processor, ARenderInBandsGivesTheWholeRendersRows) {
  const ImageDataRGBfPtr pictures[] = {grainyPicture(), castPicture()};
  struct Case {
    int picture;
    float noiseStrength;
    RectRoiF region;
  };
  for (const Case c : {Case{0, 1, {}}, Case{0, 1, {100, 250, 1300, 700}}, Case{0, 0.7f, {}}, Case{1, 1, {}}}) {
    const RectRoiF region = c.region;
    SCOPED_TRACE("picture " + std::to_string(c.picture) + ", " + std::to_string(region.width) + " at noise strength " +
                 std::to_string(c.noiseStrength));
    const ImageDataRGBfPtr& floats = pictures[c.picture];
    auto whole = Image::make(floats);
    auto packed = proctest::packedImage(floats);
    auto reference = proctest::makeProcessor(whole);
    addPresetLayers(*reference, whole, c.noiseStrength);
    auto want = proctest::render(*reference);
    ASSERT_TRUE(want);
    EXPECT_GT(proctest::maxDifference(*want, *floats), 0.02f);  // the preset changes the picture
    auto p = proctest::makeProcessor(packed);
    addPresetLayers(*p, packed, c.noiseStrength);
    ImageProcessorSettings s;
    s.region = region;
    s.useCache = false;
    s.exportMode = true;
    ImageDataRGBfPtr got;
    int next = 0, bands = 0;
    s.bands = [&](int y, const ImageDataRGBf& rows, Size size) {
      if (!got) got = ImageDataRGBf::createUninitialized(size.width, size.height);
      EXPECT_EQ(y, next);  // in order, none missing
      next = y + rows.height();
      ++bands;
      for (int r = 0; r < rows.height(); ++r) std::copy(rows.row(r), rows.row(r) + rows.width(), got->row(y + r));
      return true;
    };
    ASSERT_TRUE(p->startProcessing(s));
    EXPECT_TRUE(p->lastRenderWasInBands());
    EXPECT_EQ(p->getLastResult(), nullptr);
    ASSERT_TRUE(got);
    EXPECT_GT(bands, 4);
    EXPECT_EQ(next, got->height());
    const RectRoi r = region.isZero() ? RectRoi{0, 0, 1500, 1100} : RectRoi{100, 250, 1300, 700};
    auto crop = want->copy(r);
    ASSERT_TRUE(crop);
    // Sums over other spans of rows round differently in the last bits; a 16-bit code is 1.5e-5.
    EXPECT_LT(proctest::maxDifference(*got, *crop), 1e-5f);
    // The packed picture was never unpacked.
    EXPECT_TRUE(packed->source()->packed() != nullptr);
  }
}

namespace {

// The whole picture of an export's render in bands, the bands put together; nullptr when the render
// failed or did not go in bands.
ImageDataRGBfPtr exportedInBands(ImageProcessor& p) {
  ImageProcessorSettings s;
  s.useCache = false;
  s.exportMode = true;
  ImageDataRGBfPtr got;
  s.bands = [&](int y, const ImageDataRGBf& rows, Size size) {
    if (!got) got = ImageDataRGBf::createUninitialized(size.width, size.height);
    for (int r = 0; r < rows.height(); ++r) std::copy(rows.row(r), rows.row(r) + rows.width(), got->row(y + r));
    return true;
  };
  return p.startProcessing(s) && p.lastRenderWasInBands() ? got : nullptr;
}

// A region effect that reads round a pixel only where the pixel is bright: such a pixel takes the
// mean of its column over kReach rows a side, any other is halved. A band without a bright pixel can
// tell that it reads nothing round it; the effect counts how often a band said so.
class BrightSpreading : public EffectBase<BrightSpreading> {
 public:
  static constexpr int kReach = 40;
  static constexpr float kBright = 0.9f;
  struct Counts {
    std::atomic<int> alone{0}, withContext{0};
  };
  explicit BrightSpreading(std::shared_ptr<Counts> counts)
      : EffectBase("test.BrightSpreading", {}), counts_(std::move(counts)) {}

 protected:
  std::unique_ptr<EffectKernel> makeKernel(const ParameterList&, const EffectRenderInfo&,
                                           const EffectParametersContextPtr&) const override {
    struct K : EffectKernel {
      std::shared_ptr<Counts> counts;
      EffectKernelKind kind() const override { return EffectKernelKind::Region; }
      int margin() const override { return kReach; }
      static bool bright(const float* rgb) { return std::max({rgb[0], rgb[1], rgb[2]}) > kBright; }
      void applyRegion(ImageDataRGBf& buffer) const override { applyRegionRows(buffer, 0, buffer.height()); }
      void applyRegionRows(ImageDataRGBf& buffer, int y0, int y1) const override {
        const ImageDataRGBfPtr in = buffer.copy();
        for (int y = std::max(0, y0); y < std::min(y1, buffer.height()); ++y)
          for (int x = 0; x < buffer.width(); ++x) {
            float* out = &buffer.row(y)[x].r;
            if (!bright(&in->row(y)[x].r)) {
              for (int c = 0; c < 3; ++c) out[c] *= 0.5f;
              continue;
            }
            const int a = std::max(0, y - kReach), b = std::min(buffer.height(), y + kReach + 1);
            for (int c = 0; c < 3; ++c) {
              float sum = 0;
              for (int k = a; k < b; ++k) sum += (&in->row(k)[x].r)[c];
              out[c] = sum / float(b - a);
            }
          }
      }
      bool readsContextOf(const std::function<const ImageDataRGBf*()>& band) const override {
        const ImageDataRGBf* rows = band();
        const bool reads = !rows || std::any_of(rows->data(), rows->data() + rows->pixelCount(),
                                                [](const PixelRGB<float>& p) { return bright(&p.r); });
        ++(reads ? counts->withContext : counts->alone);
        return reads;
      }
    };
    auto k = std::make_unique<K>();
    k->counts = counts_;
    return k;
  }

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace

// A band whose region kernel reads nothing round it (the colour layer's clip hold where nothing is
// near the clip) is made from its own rows, the others with their context: the rows are the whole
// render's either way, at full strength and at part strength (blended over the rows below).
TEST(Processor, ABandThatReadsNothingRoundItGivesTheWholeRendersRows) {
  // Bright only in a stripe across the middle: the bands above and below it read nothing round them.
  auto floats = proctest::makeData(300, 900, [](int x, int y, float* c) {
    const bool stripe = y > 420 && y < 470 && x > 100 && x < 200;
    for (int k = 0; k < 3; ++k) c[k] = stripe ? 0.95f : 0.1f + 0.6f * float((x * 7 + y * 3 + k * 11) % 97) / 97.f;
  });
  auto whole = Image::make(floats);
  auto packed = proctest::packedImage(floats);
  for (const float amount : {1.f, 0.6f}) {
    SCOPED_TRACE("amount " + std::to_string(amount));
    auto layered = [&](const ImagePtr& image, const std::shared_ptr<BrightSpreading::Counts>& counts) {
      auto p = proctest::makeProcessor(image);
      auto layer = std::make_shared<AdjustmentLayer>(0);
      auto effect = std::make_shared<BrightSpreading>(counts);
      effect->setContext(std::make_shared<EffectParametersContext>(image));
      layer->addEffect(effect);
      layer->setEffectAmount(amount);
      p->addLayer(layer);
      return p;
    };
    auto reference = layered(whole, std::make_shared<BrightSpreading::Counts>());
    auto want = proctest::render(*reference);
    ASSERT_TRUE(want);
    const auto counts = std::make_shared<BrightSpreading::Counts>();
    auto got = exportedInBands(*layered(packed, counts));
    ASSERT_TRUE(got);
    EXPECT_GT(counts->alone.load(), 4);
    EXPECT_GE(counts->withContext.load(), 1);
    EXPECT_EQ(proctest::maxDifference(*got, *want), 0.f);
  }
}

// A bright picture with a cool cast, blown in places in its upper half, bright under the clip below
// that, then dim: the colour layer holds the clip round what is blown, and the tone layer darkens it,
// reading the gain round each pixel near white. A band with a pixel near the clip says it reads round
// it (the colour layer's hold), one of the dim part does not and is made from its own rows; the rows
// are the whole render's.
TEST(Processor, ABrightPicturesBandsGiveTheWholeRendersRows) {
  auto floats = proctest::makeData(1200, 1400, [](int x, int y, float* c) {
    const float texture = float((x * 13 + y * 7) % 101) / 101.f;
    if (y < 700) {
      const bool blown = (x / 150 + y / 150) % 3 == 0;
      c[0] = blown ? 0.96f : 0.45f + 0.2f * texture, c[1] = blown ? 1.f : 0.65f + 0.2f * texture,
      c[2] = blown ? 1.f : 0.75f + 0.2f * texture;
    } else if (y < 1000) {  // bright, under the clip
      c[0] = 0.4f + 0.2f * texture, c[1] = 0.55f + 0.2f * texture, c[2] = 0.65f + 0.2f * texture;
    } else {
      c[0] = 0.15f + 0.2f * texture, c[1] = 0.25f + 0.25f * texture, c[2] = 0.3f + 0.3f * texture;
    }
  });
  auto whole = Image::make(floats);
  auto packed = proctest::packedImage(floats);
  auto layered = [](const ImagePtr& image) {
    auto p = proctest::makeProcessor(image);
    for (const char* id : {effect_id::kAutoColor, effect_id::kAutoTone}) p->addLayer(proctest::makeLayer(image, {id}));
    return p;
  };
  auto want = proctest::render(*layered(whole));
  ASSERT_TRUE(want);
  EXPECT_GT(proctest::maxDifference(*want, *floats), 0.02f);  // the layers change the picture
  auto got = exportedInBands(*layered(packed));
  ASSERT_TRUE(got);
  EXPECT_LT(proctest::maxDifference(*got, *want), 1e-5f);
}

// Greys under a warm light, blown white in places across the bands' boundaries in the upper part and
// well under the clip below: the colour layer takes the cast out and holds white at the clip, reading
// the neighbourhood round each pixel near it. A band with a pixel near the clip says it reads round
// its rows, one of the lower part says it does not (and is made from its own rows); the rows are the
// whole render's either way.
TEST(Processor, TheColourLayersHoldOnTheClipReadsRoundTheBandsNearIt) {
  auto floats = proctest::makeData(1200, 900, [](int x, int y, float* c) {
    const int i = x * 7 + y * 13;
    const float v = (y < 600 ? 0.75f : 0.55f) * float(i % 41) / 40 + 0.05f;
    const float tint = 0.1f * (float(i % 11) / 10 - 0.5f);
    c[0] = 1.25f * v * (1 + tint), c[1] = v, c[2] = 0.7f * v * (1 - tint);
    const int dx = x - 400 - (y / 200) * 150, dy = y % 200 - 128;
    if (y < 600 && dx * dx + dy * dy < 50 * 50) c[0] = c[1] = c[2] = 1.f;
  });
  auto whole = Image::make(floats);
  auto packed = proctest::packedImage(floats);
  EffectRenderInfo info;
  info.canvasSize = whole->size();
  info.exportMode = true;
  auto colour = EffectFactory::instance().makeEffectWithID(effect_id::kAutoColor,
                                                           std::make_shared<EffectParametersContext>(whole));
  const auto hold = colour->makeKernel(info);
  ASSERT_TRUE(hold && hold->kind() == EffectKernelKind::Region) << "no hold on the clip for this cast";
  for (const auto& [y0, reads] : {std::pair{64, true}, std::pair{320, true}, std::pair{704, false}}) {
    const auto band = floats->copy({0, y0, 1200, 64});
    EXPECT_EQ(hold->readsContextOf([&] { return band.get(); }), reads) << "rows from " << y0;
  }
  auto layered = [](const ImagePtr& image) {
    auto p = proctest::makeProcessor(image);
    p->addLayer(proctest::makeLayer(image, {effect_id::kAutoColor}));
    return p;
  };
  auto want = proctest::render(*layered(whole));
  ASSERT_TRUE(want);
  auto got = exportedInBands(*layered(packed));
  ASSERT_TRUE(got);
  EXPECT_LT(proctest::maxDifference(*got, *want), 1e-5f);
}

// A render in bands that stops part way (its sink refuses a band, or the render is interrupted
// between bands) says so and ends: the stage running ahead on its own thread stops too, no band is
// handed over after the one refused, and there is no result.
TEST(Processor, ARenderInBandsThatStopsPartWayFailsAndEnds) {
  auto packed = proctest::packedImage(grainyPicture());
  enum class Stop { Refused, Interrupted, Threw };
  for (const Stop stop : {Stop::Refused, Stop::Interrupted, Stop::Threw}) {
    const bool interrupt = stop == Stop::Interrupted;
    SCOPED_TRACE(interrupt ? "interrupted" : stop == Stop::Threw ? "the sink threw" : "a band refused");
    auto p = proctest::makeProcessor(packed);
    addPresetLayers(*p, packed);
    ImageProcessorSettings s;
    s.useCache = false;
    s.exportMode = true;
    s.interrupted = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> bands{0};
    s.bands = [&](int, const ImageDataRGBf&, Size) {
      ++bands;
      if (bands < 3) return true;
      if (stop == Stop::Threw) throw std::runtime_error("the disk is full");
      if (interrupt) s.interrupted->store(true);
      return interrupt;
    };
    // What the sink threw reaches the caller, as any failure of the render does: never a result.
    if (stop == Stop::Threw)
      EXPECT_THROW(p->startProcessing(s), std::runtime_error);
    else
      EXPECT_FALSE(p->startProcessing(s));
    EXPECT_FALSE(p->lastRenderWasInBands());
    EXPECT_EQ(p->getLastResult(), nullptr);
    // The third band was the last taken (an interrupted render may have one band under way then).
    EXPECT_GE(bands, 3);
    EXPECT_LE(bands, interrupt ? 4 : 3);
  }
}
