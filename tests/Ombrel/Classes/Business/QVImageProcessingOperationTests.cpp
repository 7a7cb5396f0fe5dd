#include "Ombrel/Classes/Business/QVImageProcessingOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "Ombrel/Classes/Business/QVImageLoadingOperation.h"
#include "Ombrel/Classes/Business/QVProcessingManager.h"
#include "QVCore/ImageProcessing/Processor/ProcessorTestSupport.h"
#include "QVCore/Model/Entities/QVPreset.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/ImageIO/NSImageAdditions.h"
#include "common/HeifFiles.h"
#include "common/TestSupport.h"
#include "rova/Color.h"
#include "rova/ColourDifference.h"
#include "rova/layers/ImageLayer.h"
#include "rova/processor/ImageProcessor.h"
#include "tests/Ombrel/Classes/Business/ExportManager/SaverTestImages.h"

namespace {

using solvane::test::dataDir;

std::shared_ptr<QVPreset> shippedPreset(const char* name, const char* folder) {
  auto path = qv::Bundle::mainBundle().pathForResource(name, "slvnr", folder);
  EXPECT_FALSE(path.empty()) << name;
  auto preset = QVPreset::initWithPath(path);
  EXPECT_TRUE(preset) << name;
  return preset;
}

// A photo as a camera whose lens the lens database knows writes it: the test photo as a JPEG with
// that camera's and lens's EXIF. Made once.
std::string knownLensPhoto() {
  static const std::string path = [] {
    auto source = CGImageSourceCreateWithURL((dataDir() / "enhance" / "chelsea.png").string());
    auto picture = source ? CGImageSourceCreateImageAtIndex(source, 0) : nullptr;
    auto jpeg = std::make_shared<std::vector<uint8_t>>();
    auto destination = CGImageDestinationCreateWithData(jpeg, kUTTypeJPEG, 1);
    CGImageDestinationAddImage(destination, picture, {});
    EXPECT_TRUE(picture && CGImageDestinationFinalize(destination));
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D Mark II";
    exif["Exif.Photo.LensModel"] = "Canon EF 24-105mm f/4L IS USM";
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(24, 1);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(4, 1);
    return solvane::test::writeJpegWithExif(*jpeg, exif, false, solvane::test::makeTempDir("lens") / "canon.jpg")
        .string();
  }();
  return path;
}

// One channel of a pixel on the 0..255 scale, for 8- and 16-bit bitmaps.
double channelAt(const CGImage& image, size_t x, size_t y, size_t k) {
  const size_t index = x * image.componentsPerPixel() + k;
  if (image.bitsPerComponent == 16) {
    uint16_t v;
    std::memcpy(&v, image.row(y) + 2 * index, 2);
    return v / 257.0;
  }
  return image.row(y)[index];
}

// Mean absolute difference of the colour channels of two bitmaps of the same size (0..255 scale).
double meanDifference(const NSImageRef& a, const NSImageRef& b) {
  auto x = a->CGImage(), y = b->CGImage();
  EXPECT_EQ(x->width, y->width);
  EXPECT_EQ(x->height, y->height);
  double sum = 0;
  size_t count = 0;
  for (size_t r = 0; r < std::min(x->height, y->height); ++r)
    for (size_t c = 0; c < std::min(x->width, y->width); ++c)
      for (size_t k = 0; k < 3; ++k) {
        sum += std::abs(channelAt(*x, c, r, k) - channelAt(*y, c, r, k));
        ++count;
      }
  return count ? sum / count : 0;
}

TEST(QVImageProcessingOperation, FitSizeByRenditionAndExportPreset) {
  auto resizing = std::make_shared<QVBatchPreset>();
  resizing->resizing()->setType(3);
  resizing->resizing()->setValue(std::string("1024x683"));
  struct Case {
    double w, h;
    int64_t type;
    std::shared_ptr<QVBatchPreset> batch;
    double fw, fh;
  } cases[] = {
      {6000, 4000, 1, nullptr, 2000, 2000.0 * 4000 / 6000},
      {6000, 4000, 0, nullptr, 198, 132},
      {6000, 4000, 2, nullptr, 0, 0},
      {1000, 800, 1, nullptr, 1000, 800},    // never enlarged
      {1536, 1024, 0, resizing, 1024, 683},  // the export preset wins for every type
      {1536, 1024, 1, resizing, 1024, 683},
      {1536, 1024, 2, resizing, 1024, 683},
  };
  for (const auto& c : cases) {
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath("/x.jpg", c.type, 2, c.batch);
    CGSize s = QVImageProcessingOperation::fitSizeForParams(*params, CGSizeMake(c.w, c.h));
    EXPECT_NEAR(s.width, c.fw, 0.01) << c.w << "x" << c.h << " type " << c.type;
    EXPECT_NEAR(s.height, c.fh, 0.01) << c.w << "x" << c.h << " type " << c.type;
  }
}

class ProcessingPipeline : public ::testing::Test {
 protected:
  std::shared_ptr<QVProcessingManager> manager =
      std::make_shared<QVProcessingManager>(QVRecordedOperationQueue::serialQueueWithName("test.processing"));
  void TearDown() override { manager->syncQueue()->waitUntilAllOperationsAreFinished(); }

  struct Result {
    std::string path;
    NSImageRef image, processed, lens;
  };
  Result process(const std::shared_ptr<QVImageTaskParams>& params) {
    std::promise<Result> done;
    manager->processImageWithTaskParams(
        params, [&](const std::string& path, NSImageRef image, NSImageRef processed, NSImageRef lens) {
          done.set_value({path, image, processed, lens});
        });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The operation has ended too: a next request of the same photo is a task of its own, not one
    // joining this operation as it ends (which hands back this one's pictures).
    manager->syncQueue()->waitUntilAllOperationsAreFinished();
    return future.get();
  }
};

TEST_F(ProcessingPipeline, RealPhotoPreviewWithTheDefaultPresetIsEnhanced) {
  const std::string photo = (dataDir() / "enhance" / "chelsea.png").string();
  auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4);
  params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
  auto result = process(params);
  EXPECT_EQ(result.path, photo);
  ASSERT_TRUE(result.image);
  ASSERT_TRUE(result.processed);
  EXPECT_FALSE(result.lens);
  EXPECT_EQ(result.image->CGImage()->width, result.processed->CGImage()->width);
  EXPECT_GT(meanDifference(result.image, result.processed), 1.0);
}

// Also with a lens the database knows: its correction is made only when a task asks for it.
TEST_F(ProcessingPipeline, WithoutPresetsTheRenderIsTheSource) {
  for (const std::string& photo : {(dataDir() / "enhance" / "coffee.png").string(), knownLensPhoto()}) {
    auto result = process(QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4));
    ASSERT_TRUE(result.image) << photo;
    ASSERT_TRUE(result.processed) << photo;
    EXPECT_LT(meanDifference(result.image, result.processed), 1.0) << photo;
  }
}

// An export for an 8-bit file renders at 8 bits and takes its source at 8 bits, for the strength
// blend; one at full strength hands back the render alone.
TEST_F(ProcessingPipeline, AnExportRendersAtItsFilesDepthAndTakesTheSourceOnlyToBlend) {
  const std::string photo = (dataDir() / "enhance" / "coffee.png").string();
  for (const bool keepsOriginal : {true, false}) {
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 2, 4, std::make_shared<QVBatchPreset>());
    params->setKeepsOriginal(keepsOriginal);
    auto result = process(params);
    ASSERT_TRUE(result.processed) << keepsOriginal;
    EXPECT_EQ(result.processed->CGImage()->bitsPerComponent, 8u) << keepsOriginal;
    if (!keepsOriginal) {
      EXPECT_FALSE(result.image);
      continue;
    }
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->CGImage()->bitsPerComponent, 8u);
    EXPECT_LT(meanDifference(result.image, result.processed), 1.0) << "no presets: the render is the source";
  }
}

// A known lens is corrected in a render of its own, kept as the original the screen compares with,
// before the render with the effects. An unknown one changes nothing: the lens and the effects go
// into one render, the result is the effects' alone, and no lens-corrected picture is made.
TEST_F(ProcessingPipeline, ALensIsRenderedAloneOnlyWhenTheDatabaseKnowsIt) {
  const std::string unknown = (dataDir() / "enhance" / "chelsea.png").string(), known = knownLensPhoto();
  for (const std::string& photo : {known, unknown}) {
    const bool lensKnown = photo == known;
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4);
    params->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
    params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
    auto effectsOnly = params->copy();
    effectsOnly->setLensCorrectionPreset(nullptr);
    const auto result = process(params), withoutLens = process(effectsOnly);
    ASSERT_TRUE(result.image && result.processed && withoutLens.processed) << photo;
    EXPECT_EQ(bool(result.lens), lensKnown) << photo;
    if (lensKnown) {
      // The lens moves the picture, and the effects go on top of the correction: the result stands
      // from the effects' picture alone about as far as the corrected picture from the source.
      const double lensMoves = meanDifference(result.image, result.lens);
      EXPECT_GT(lensMoves, 1.0);
      EXPECT_GT(meanDifference(result.lens, result.processed), 1.0);
      EXPECT_GT(meanDifference(withoutLens.processed, result.processed), lensMoves / 2) << "the lens corrected";
    } else {
      EXPECT_LE(meanDifference(withoutLens.processed, result.processed), 0.01) << "the effects' picture alone";
    }
  }
}

// A preview is converted for display on its worker only when a screen is to show it: its own
// request said so, or came at the screen's priority. The gallery's previews of every photo are not.
TEST_F(ProcessingPipeline, OnlyAPreviewAScreenShowsIsReadiedForDisplay) {
  auto prepared = std::make_shared<std::vector<const NSImage*>>();
  auto preparedMutex = std::make_shared<std::mutex>();
  NSImage::setDisplayPreparation([prepared, preparedMutex](const NSImageRef& image) {
    std::lock_guard guard(*preparedMutex);
    prepared->push_back(image.get());
  });
  struct Case {
    int64_t priority;
    bool shown;
    bool readied;
  } cases[] = {{2, false, false}, {3, false, false}, {2, true, true}, {4, false, true}};
  for (const Case& c : cases) {
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(knownLensPhoto(), 1, c.priority);
    params->setShownOnScreen(c.shown);
    params->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
    params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
    const auto result = process(params);
    ASSERT_TRUE(result.image && result.lens && result.processed);
    std::lock_guard guard(*preparedMutex);
    // All three when shown: the lens-corrected one is what the screen shows as the original.
    for (const NSImageRef& picture : {result.image, result.lens, result.processed})
      EXPECT_EQ(std::find(prepared->begin(), prepared->end(), picture.get()) != prepared->end(), c.readied)
          << "priority " << c.priority << ", shown " << c.shown;
  }
  NSImage::setDisplayPreparation(nullptr);
}

TEST_F(ProcessingPipeline, WithoutAnOriginalTheLensCorrectionAndTheEffectsRenderOnce) {
  // An export at full strength keeps no original: the lens correction goes into the one render with
  // the effects, no lens-corrected picture of its own is made, and the result is the two renders'.
  const std::string photo = knownLensPhoto();
  auto batch = std::make_shared<QVBatchPreset>();
  batch->format()->setColorSpace(1);
  auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 2, 4, batch);
  params->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
  params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
  auto only = params->copy();
  only->setKeepsOriginal(false);
  // The same export without the lens correction, and with it alone and without it, for how far the
  // lens correction alone moves the export's picture (the kept original is in the photo's own
  // encoding, not the export's: it is no measure here).
  auto effectsOnly = only->copy();
  effectsOnly->setKeepsOriginal(false);
  effectsOnly->setLensCorrectionPreset(nullptr);
  auto lensAlone = only->copy(), nothing = only->copy();
  lensAlone->setKeepsOriginal(false);
  lensAlone->effectsPresets().clear();
  nothing->setKeepsOriginal(false);
  nothing->effectsPresets().clear();
  nothing->setLensCorrectionPreset(nullptr);
  const auto twice = process(params), once = process(only), withoutLens = process(effectsOnly);
  const auto corrected = process(lensAlone), plain = process(nothing);
  ASSERT_TRUE(corrected.processed && plain.processed);
  ASSERT_TRUE(twice.lens && twice.processed && twice.image);
  ASSERT_TRUE(once.processed && withoutLens.processed);
  EXPECT_FALSE(once.lens);
  EXPECT_FALSE(once.image);
  EXPECT_LE(meanDifference(twice.processed, once.processed), 0.5);
  // The effects are there, not only the lens correction.
  EXPECT_GT(meanDifference(twice.lens, once.processed), 1.0);
  // And the lens correction is there, in both: each stands from the effects' export alone about as
  // far as the lens-corrected export from the plain one.
  const double lensMoves = meanDifference(plain.processed, corrected.processed);
  EXPECT_GT(lensMoves, 1.0);
  for (const NSImageRef& exported : {twice.processed, once.processed})
    EXPECT_GT(meanDifference(withoutLens.processed, exported), lensMoves / 2) << "the lens corrected";
}

TEST_F(ProcessingPipeline, UnreadableFileEndsWithNilImages) {
  auto dir = solvane::test::makeTempDir("unreadable");
  const std::string path = (dir / "broken.jpg").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  auto result = process(QVImageTaskParams::imageTaskParamsWithImagePath(path, 1, 4));
  EXPECT_EQ(result.path, path);
  EXPECT_FALSE(result.image);
  EXPECT_FALSE(result.processed);
  manager->syncQueue()->waitUntilAllOperationsAreFinished();  // the task ended: the queue moves on
  EXPECT_FALSE(manager->isRunning());
}

// Cancels itself from another thread while its second render is waited for. The cancel stops the
// queued render, whose empty answer wakes the operation's thread: that thread must find the
// operation cancelled, not a render that made nothing.
class CancelledInSecondRender : public QVImageProcessingOperation {
 public:
  using QVImageProcessingOperation::QVImageProcessingOperation;
  int renders = 0;
  std::thread canceller;
  std::shared_ptr<QVIPImage> render(QVRovaProcessor& processor, CGRect rect, CGSize fitSize) override {
    if (++renders == 2) {
      processor.setSuspendProcessing(true);  // the render stays queued
      canceller = std::thread([this] {
        while (!isLocked()) std::this_thread::yield();
        cancel();
      });
    }
    return QVImageProcessingOperation::render(processor, rect, fitSize);
  }
};

TEST(QVImageProcessingOperation, CancelDuringTheSecondRenderEndsWithoutProcessedImage) {
  const std::string photo = knownLensPhoto();
  auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4);
  params->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
  params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
  auto op = std::make_shared<CancelledInSecondRender>(params);
  bool called = false;
  op->addCallback([&] { called = true; });
  auto queue = QVRecordedOperationQueue::serialQueueWithName("test.cancel");
  queue->setObject(op, params->cacheKey());
  queue->waitUntilAllOperationsAreFinished();  // the queue's thread is released
  ASSERT_TRUE(op->canceller.joinable());
  op->canceller.join();  // the cancel has ended too
  EXPECT_EQ(op->renders, 2);
  EXPECT_TRUE(op->isCancelled());
  EXPECT_TRUE(op->originalImage());
  EXPECT_FALSE(op->processedImage());
  EXPECT_FALSE(called);
  if (auto p = op->processor()) p->setSuspendProcessing(false);
}

// A task that renders its picture once lets the decoded picture go before the render, so the
// render makes its result in that picture's buffer instead of a fresh copy of it: an export, with or
// without the source kept for a blend, and a screen's preview (its source kept as a bitmap), also
// with a lens preset for a lens the database does not know (one render). (The picture is larger
// than the analysis image, which would otherwise share its pixels.)
TEST(QVImageProcessingOperation, APictureRenderedOnceIsRenderedInTheDecodedPicturesOwnBuffer) {
  const std::string photo = solvane::test::gradientJpeg(1600, 1200);
  auto queue = QVRecordedOperationQueue::serialQueueWithName("test.export");
  struct Case {
    int64_t type;
    bool keepsOriginal, lensPreset;
  } cases[] = {{2, false, false}, {2, true, false}, {1, true, false}, {1, true, true}};
  for (const Case& c : cases) {
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(
        photo, c.type, 4, c.type == 2 ? std::make_shared<QVBatchPreset>() : nullptr);
    params->setKeepsOriginal(c.keepsOriginal);
    if (c.lensPreset) params->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
    params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
    auto op = QVImageProcessingOperation::initWithTaskParams(params);
    // The finished task lets its processor go: the test keeps it to look inside.
    auto processor = op->processor();
    queue->setObject(op, params->cacheKey());
    queue->waitUntilAllOperationsAreFinished();
    const std::string label = "type " + std::to_string(c.type) + ", original " + std::to_string(c.keepsOriginal) +
                              ", lens " + std::to_string(c.lensPreset);
    ASSERT_TRUE(op->processedImage()) << label;
    EXPECT_EQ(bool(op->originalImage()), c.keepsOriginal) << label;
    auto layer = std::dynamic_pointer_cast<rova::ImageLayer>(processor->cppProcessor()->layerAtIndex(0));
    ASSERT_TRUE(layer && layer->getSourceImage()) << label;
    EXPECT_EQ(layer->getSourceImage()->source()->data(), nullptr) << "the decoded pixels were copied, " << label;
  }
}

// A screen's renditions are made as a screen shows them, 8-bit sRGB: the source of a preview of an
// sRGB JPEG at its own size is the file's own pixels (within the decoders' rounding), the result
// without presets the same, and the lens-corrected picture of a known lens is 8-bit sRGB too. Linear
// light written as sRGB codes, or sRGB codes read as linear, would be tens of levels off.
TEST_F(ProcessingPipeline, AScreensRenditionsAreEightBitSrgbAsTheFileReads) {
  const std::string photo = solvane::test::gradientJpeg(600, 400);
  auto source = CGImageSourceCreateWithURL(photo);
  ASSERT_TRUE(source);
  auto file = NSImage::imageWithCGImage(CGImageSourceCreateImageAtIndex(source, 0));
  ASSERT_TRUE(file);
  const auto result = process(QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4));
  ASSERT_TRUE(result.image && result.processed);
  for (const NSImageRef& picture : {result.image, result.processed}) {
    auto bitmap = picture->CGImage();
    EXPECT_EQ(bitmap->bitsPerComponent, 8u);
    EXPECT_EQ(bitmap->colorSpace->profileType(), rova::kColorProfileSRGB);
    EXPECT_LT(meanDifference(picture, file), 0.75);
  }
  auto lensParams = QVImageTaskParams::imageTaskParamsWithImagePath(knownLensPhoto(), 1, 4);
  lensParams->setLensCorrectionPreset(shippedPreset("LensCorrection", "AdditionalPresets"));
  const auto lensed = process(lensParams);
  ASSERT_TRUE(lensed.lens);
  EXPECT_EQ(lensed.lens->CGImage()->bitsPerComponent, 8u);
  EXPECT_EQ(lensed.lens->CGImage()->colorSpace->profileType(), rova::kColorProfileSRGB);
}

// An export task at full strength renders in bands, whatever the photo's size and the memory free:
// its processor knows it is an export that renders once before it loads the picture, which it then
// reads packed. One that keeps the original to blend it back in renders whole. Either way the
// processed picture is the same.
TEST(QVImageProcessingOperation, AnExportAtFullStrengthRendersInBands) {
  const std::string photo = solvane::test::gradientJpeg(1600, 1200);
  auto queue = QVRecordedOperationQueue::serialQueueWithName("test.export.bands");
  NSImageRef processed[2];
  for (const bool keepsOriginal : {false, true}) {
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 2, 4, std::make_shared<QVBatchPreset>());
    params->setKeepsOriginal(keepsOriginal);
    params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
    auto op = QVImageProcessingOperation::initWithTaskParams(params);
    auto processor = op->processor();  // the finished task lets it go: kept to look inside
    queue->setObject(op, params->cacheKey());
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(processor) << keepsOriginal;
    EXPECT_EQ(processor->cppProcessor()->lastRenderWasInBands(), !keepsOriginal) << keepsOriginal;
    processed[keepsOriginal] = op->processedImage();
    ASSERT_TRUE(processed[keepsOriginal]) << keepsOriginal;
  }
  EXPECT_EQ(meanDifference(processed[false], processed[true]), 0.0);
}

// A resized export writes the size its preset asks, each side rounded to the nearest pixel and the edge asked
// for exactly, by every resizing type. The file is read reduced for the size (a JPEG by eighths, its sides
// rounded up), which must not shift the proportions the size was computed from: 3000 x 2250 read at 6/8 is
// 2250 x 1688, narrower than 4:3.
TEST(QVImageProcessingOperation, AResizedExportWritesTheSizeItsPresetAsks) {
  struct Case {
    int w, h;
    uint64_t type;
    const char* value;
    size_t fw, fh;
  } cases[] = {
      {3000, 2250, 1, "2048", 2048, 1536},       // long edge, read at 6/8
      {2400, 1800, 1, "2048", 2048, 1536},       // long edge, read at 7/8
      {2250, 3000, 1, "2048", 1536, 2048},       // portrait
      {3000, 3000, 1, "2048", 2048, 2048},       // square
      {3001, 2001, 1, "1000", 1000, 667},        // 666.78 rounds up
      {3000, 2250, 2, "1024", 1365, 1024},       // short edge: 1365.33
      {2250, 3000, 2, "1000", 1000, 1333},       // short edge of a portrait
      {3000, 2250, 3, "2048x2048", 2048, 1536},  // dimensions: the width limits
      {3000, 2250, 3, "4000x1200", 1600, 1200},  // dimensions: the height limits
  };
  auto queue = QVRecordedOperationQueue::serialQueueWithName("test.export.resized");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.type) + " " + c.value);
    auto preset = std::make_shared<QVBatchPreset>();
    preset->resizing()->setType(c.type);
    preset->resizing()->setValue(std::string(c.value));
    auto params = QVImageTaskParams::imageTaskParamsWithImagePath(solvane::test::gradientJpeg(c.w, c.h), 2, 4, preset);
    auto op = QVImageProcessingOperation::initWithTaskParams(params);
    queue->setObject(op, params->cacheKey());
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(op->processedImage() && op->processedImage()->CGImage());
    EXPECT_EQ(op->processedImage()->CGImage()->width, c.fw);
    EXPECT_EQ(op->processedImage()->CGImage()->height, c.fh);
  }
}

TEST(QVImageLoadingOperation, ThumbnailAndPreviewSizes) {
  const std::string portrait = solvane::test::gradientJpeg(400, 600);
  auto loader = std::make_shared<QVImageLoader>(QVRecordedOperationQueue::serialQueueWithName("test.loading"));
  struct Case {
    int64_t type;
    double w, h;
  } cases[] = {{0, 88, 132}, {1, 400, 600}, {2, 400, 600}};
  for (const auto& c : cases) {
    std::promise<NSImageRef> done;
    loader->loadImageAtPath(portrait, c.type, [&](const std::string& path, NSImageRef image) {
      EXPECT_EQ(path, portrait);
      done.set_value(image);
    });
    auto image = done.get_future().get();
    ASSERT_TRUE(image) << c.type;
    EXPECT_NEAR(image->size().width, c.w, 0.5) << c.type;
    EXPECT_NEAR(image->size().height, c.h, 0.5) << c.type;
  }
  loader->syncQueue()->waitUntilAllOperationsAreFinished();
}

}  // namespace

// A HEIF's export takes the size of its picture as decoded (heif-convert's), after its transforms,
// whatever size the file declares (ispe) and at every size asked: the declared size smaller, larger,
// turned, and a clean aperture reaching outside the picture.
TEST_F(ProcessingPipeline, AHeifExportTakesItsPicturesSizeNotTheDeclaredOne) {
  namespace heif = solvane::test::heif;
  ASSERT_TRUE(heif_have_encoder_for_format(heif_compression_HEVC));
  auto picture = [](int w, int h) {
    rova::codecs::Bitmap b;
    EXPECT_TRUE(b.allocate(w, h, 3, 8));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = b.row(y) + 3 * x;
        p[0] = uint8_t(40 + 160 * x / w), p[1] = uint8_t(40 + 160 * y / h), p[2] = 90;
      }
    return b;
  };
  struct Case {
    const char* name;
    int codedWidth, codedHeight;
    std::function<bool(std::vector<uint8_t>&)> change;
    int shownWidth, shownHeight;
  } cases[] = {
      {"declared smaller", 512, 256, [](auto& f) { return heif::declareSize(f, 64, 32); }, 512, 256},
      {"declared larger", 256, 128, [](auto& f) { return heif::declareSize(f, 1024, 512); }, 256, 128},
      {"declared turned", 512, 256, [](auto& f) { return heif::declareSize(f, 256, 512); }, 512, 256},
      {"a clean aperture over the picture", 400, 270,
       [](auto& f) { return heif::addPrimaryProperty(f, heif::cleanAperture(500, 340, 0, 0)); }, 400, 270},
  };
  const auto dir = solvane::test::makeTempDir("heif-export-size");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heif::Written file = heif::writeHeif(picture(c.codedWidth, c.codedHeight), {});
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    ASSERT_TRUE(c.change(file.bytes));
    const std::string path = (dir / (std::string(c.name) + ".heic")).string();
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(std::fwrite(file.bytes.data(), 1, file.bytes.size(), f), file.bytes.size());
      std::fclose(f);
    }
    // Full size, then fitted into a box smaller than the picture (never enlarged past it).
    for (const int box : {0, 100}) {
      SCOPED_TRACE(box);
      auto batch = std::make_shared<QVBatchPreset>();
      batch->format()->setColorSpace(1);
      if (box) {
        batch->resizing()->setType(3);
        batch->resizing()->setValue(std::to_string(box) + "x" + std::to_string(box));
      }
      auto params = QVImageTaskParams::imageTaskParamsWithImagePath(path, 2, 4, batch);
      params->setKeepsOriginal(false);
      const auto result = process(params);
      ASSERT_TRUE(result.processed);
      const auto written = result.processed->CGImage();
      const double scale = box ? std::min(1.0, double(box) / std::max(c.shownWidth, c.shownHeight)) : 1.0;
      EXPECT_NEAR(double(written->width), scale * c.shownWidth, 1.0);
      EXPECT_NEAR(double(written->height), scale * c.shownHeight, 1.0);
    }
  }
}

// A picture's colours as linear Rec. 709 floats, read through the colour space its bitmap is tagged with.
std::vector<float> linearColours(const NSImageRef& image) {
  auto bitmap = image->CGImage();
  const size_t w = bitmap->width, h = bitmap->height;
  std::vector<float> rgb(w * h * 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (size_t k = 0; k < 3; ++k) rgb[(y * w + x) * 3 + k] = float(channelAt(*bitmap, x, y, k) / 255.0);
  const auto type = bitmap->colorSpace ? bitmap->colorSpace->profileType() : rova::kColorProfileSRGB;
  EXPECT_TRUE(rova::colorTransformIpp(rgb.data(), rgb.data(), type, rova::kColorProfileNative,
                                      rova::kColorDataTypeRGBFloat, {int(w), int(h)}));
  return rgb;
}

// The strength slider's blend of a photo's preview at a mid strength shows what the export at that
// strength writes: the same mix of the same two pictures, whatever colour space and depth the export
// is written in. An export's source picture is made in its render's colour space (an sRGB export's
// matches the preview's blend exactly); one in another encoding (Adobe RGB) mixes that encoding's
// values at 8 bits, a few tenths of a unit of CIEDE2000 on average; an export without a preset renders
// linear floats at 16 bits and blends at that depth (at 8 bits linear its shadows would be steps).
TEST_F(ProcessingPipeline, APreviewsMidStrengthBlendShowsWhatTheExportAtThatStrengthWrites) {
  struct Case {
    int64_t space;  // -1: no preset (a plain save)
    int depth;      // the depth the file is written at, which the blend is made at
    double mean, worst;
  } cases[] = {{-1, 16, 0.5, 1.5}, {0, 16, 0.5, 1.5}, {1, 8, 0.05, 1.0}, {2, 8, 0.5, 4.0}};
  for (const char* name : {"chelsea.png", "coffee.png"}) {
    const std::string photo = (dataDir() / "enhance" / name).string();
    auto preview = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 1, 4);
    preview->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
    const auto shown = process(preview);
    ASSERT_TRUE(shown.image && shown.processed) << name;
    const auto a = linearColours(qv::blendWith(shown.processed, shown.image, 0.5, 8));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " written in colour space " + std::to_string(c.space) + " at " +
                   std::to_string(c.depth) + " bits");
      auto preset = std::make_shared<QVBatchPreset>();
      preset->format()->setColorSpace(c.space);
      auto params = QVImageTaskParams::imageTaskParamsWithImagePath(photo, 2, 4, c.space < 0 ? nullptr : preset);
      params->setKeepsOriginal(true);
      if (c.space >= 0 && c.depth == 16) params->setRenderDepth(16);
      params->effectsPresets().push_back(shippedPreset("DefaultJpegPreset", "Presets"));
      const auto written = process(params);
      ASSERT_TRUE(written.image && written.processed);
      EXPECT_EQ(written.image->CGImage()->colorSpace->profileType(),
                written.processed->CGImage()->colorSpace->profileType());
      EXPECT_EQ(written.processed->CGImage()->bitsPerComponent, size_t(c.depth));
      const auto b = linearColours(qv::blendWith(written.processed, written.image, 0.5, c.depth));
      ASSERT_EQ(a.size(), b.size());
      double sum = 0, worst = 0;
      for (size_t i = 0; i < a.size(); i += 3) {
        const double d = rova::deltaE2000(rova::toLab(&a[i]), rova::toLab(&b[i]));
        sum += d;
        worst = std::max(worst, d);
      }
      const double mean = sum / double(a.size() / 3);
      std::printf("%s, colour space %lld at %d bits: mean dE %.3f, max %.3f\n", name, (long long)c.space, c.depth,
                  mean, worst);
      EXPECT_LT(mean, c.mean);
      EXPECT_LT(worst, c.worst);
    }
  }
}
