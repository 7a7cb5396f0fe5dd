#include "Ombrel/Classes/Business/QVApp.h"

#include <atomic>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "Ombrel/Classes/Basic/QVQueueManager.h"
#include "Ombrel/Classes/Business/Cache/QVCacheManager.h"
#include "Ombrel/Classes/Business/NSResponder+ImageProcessing.h"
#include "Ombrel/Classes/Business/NetworkManager/QVSolvaneURL.h"
#include "Ombrel/Classes/Business/QVAppSettings.h"
#include "Ombrel/Classes/Business/QVImageSettingsManager.h"
#include "Ombrel/Classes/Business/QVProcessingManager.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVPlatform/ImageIO/CoreGraphics.h"
#include "QVPlatform/NotificationCenter.h"
#include "QVPlatform/PropertyList.h"
#include "common/HeifFiles.h"
#include "common/TestSupport.h"
#include "tests/Ombrel/Classes/Business/AppTestSupport.h"
#include "tests/Ombrel/Classes/Business/NetworkManager/LoopbackHTTPServer.h"
#include "tests/Ombrel/Classes/Common/Reachability/FakeReachabilityProbe.h"

namespace fs = std::filesystem;
using solvane::test::pumpMainUntil;

namespace {

// One colour channel of a pixel on the 0..255 scale (8- or 16-bit bitmaps).
double channel(const NSImageRef& image, size_t x, size_t y, size_t k) {
  auto bitmap = image->CGImage();
  const size_t index = x * bitmap->componentsPerPixel() + k;
  if (bitmap->bitsPerComponent == 16) {
    uint16_t v;
    std::memcpy(&v, bitmap->row(y) + 2 * index, 2);
    return v / 257.0;
  }
  return bitmap->row(y)[index];
}

// A channel's mean over the whole picture (0..255).
double meanChannel(const NSImageRef& image, size_t k) {
  auto bitmap = image->CGImage();
  double sum = 0;
  for (size_t y = 0; y < bitmap->height; ++y)
    for (size_t x = 0; x < bitmap->width; ++x) sum += channel(image, x, y, k);
  return sum / double(bitmap->width * bitmap->height);
}

// A blocker for a queue: as many operations as the queue runs at once, each running until released.
struct QueueBlocker {
  qv::DispatchSemaphore release{0};
  std::atomic<int64_t> running{0};
  std::vector<std::shared_ptr<qv::Operation>> operations;
  explicit QueueBlocker(const std::shared_ptr<QVRecordedOperationQueue>& queue) {
    const int64_t slots = std::max<int64_t>(1, queue->maxConcurrentOperationCount());
    for (int64_t i = 0; i < slots; ++i) {
      operations.push_back(qv::BlockOperation::make([this] {
        ++running;
        release.wait();
      }));
      queue->addOperation(operations.back());
    }
    while (running < slots) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void open() {
    for (size_t i = 0; i < operations.size(); ++i) release.signal();
  }
  ~QueueBlocker() {
    open();
    for (const auto& operation : operations) operation->waitUntilFinished();
  }
};

struct Delivery {
  std::string path;
  NSImageRef image, processed;
  bool onMain = false;
  int count = 0;
};

// Observes one image key; records deliveries.
struct RecordingObserver {
  std::shared_ptr<QVImageProcessingObserver> observer = QVImageProcessingObserver::make();
  std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
  void observe(const std::string& path, int64_t type) {
    auto d = delivery;
    observer->startImageProcessingObservationForPath(path, type, [d](const std::string& p, NSImageRef i, NSImageRef e) {
      d->path = p;
      d->image = i;
      d->processed = e;
      d->onMain = qv::MainExecutor::shared().isMainThread();
      ++d->count;
    });
  }
};

class QVAppFacade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Offline: the event tracker keeps its records (no upload is attempted).
    offline =
        std::make_unique<solvane::test::FakeProbeInstaller>(std::make_shared<solvane::test::FakeReachabilityProbe>(0));
    solvane::test::startFacadeOnce();
  }
  static void TearDownTestSuite() { offline.reset(); }
  static inline std::unique_ptr<solvane::test::FakeProbeInstaller> offline;
  void TearDown() override {
    QVApp::cancelImageOperationsAndWaitUntilDone();
    qv::MainExecutor::shared().runUntilIdle();
  }
  // A copy of a photo of tests/data in this test's folder.
  std::string photo(const std::string& name) {
    if (dir.empty()) dir = solvane::test::makeTempDir("facade");
    fs::copy_file(solvane::test::dataDir() / "enhance" / name, dir / name, fs::copy_options::overwrite_existing);
    return (dir / name).string();
  }
  solvane::test::AlertRecorder recorder;
  fs::path dir;
};

}  // namespace

// The facade headless on two real photos, as the screens use it.
TEST_F(QVAppFacade, TwoPhotosFromPreviewToQuit) {
  const std::string first = photo("astronaut.png"), second = photo("coffee.png");
  ASSERT_TRUE(QVApp::autoLensCorrectionEnabled()) << "the first start writes lens correction on";
  ASSERT_FALSE(QVApp::autoColorTemperatureEnabled());

  // Both processed as previews; each observer hears only its own key, on the main thread. What a
  // preview made is read back at once, while its stores (an encode and a write each) may still run:
  // a screen told of the preview never waits for them. The photos' lens is not one the lens database
  // knows: the correction changes nothing, and no lens-corrected picture is kept (the screen
  // compares with the source).
  RecordingObserver onFirst, onSecond, onSecondThumbnail;
  onFirst.observe(first, 1);
  onSecond.observe(second, 1);
  onSecondThumbnail.observe(second, 0);
  auto firstDone = std::make_shared<Delivery>();
  std::atomic<bool> readBackAtOnce{false};
  QVApp::processImageAtPath(first, 1, 4, [&, firstDone](const std::string& p, NSImageRef i, NSImageRef e) {
    firstDone->path = p;
    firstDone->image = i;
    firstDone->processed = e;
    readBackAtOnce = QVApp::processedImageAtPath(p, 1) == e && QVApp::originalImageAtPath(p, 1) == i;
    ++firstDone->count;
  });
  QVApp::processImagesAtPaths(qv::Array{second, 42}, 1);
  ASSERT_TRUE(pumpMainUntil([&] { return onFirst.delivery->count && onSecond.delivery->count && firstDone->count; }));
  for (auto* d : {onFirst.delivery.get(), onSecond.delivery.get(), firstDone.get()}) {
    EXPECT_TRUE(d->image && d->processed);
    EXPECT_EQ(d->count, 1);
  }
  EXPECT_TRUE(onFirst.delivery->onMain && onSecond.delivery->onMain);
  EXPECT_TRUE(readBackAtOnce);
  EXPECT_EQ(onFirst.delivery->path, first);
  EXPECT_EQ(onSecond.delivery->path, second);
  EXPECT_FALSE(onFirst.observer->observingImageProcessing()) << "one delivery per observation";
  EXPECT_FALSE(QVApp::lensedPreviewAtPath(first));
  const NSImageRef cachedProcessed = QVApp::processedImageAtPath(first, 1);
  ASSERT_TRUE(cachedProcessed);

  // The preview gave the photo its thumbnails too, with no request for them: stored, and told to
  // whoever observes the thumbnail's key; at the thumbnail's size, the enhanced one from the
  // enhanced preview.
  ASSERT_TRUE(pumpMainUntil([&] { return onSecondThumbnail.delivery->count > 0; }));
  const NSImageRef thumbnail = QVApp::processedImageAtPath(second, 0);
  ASSERT_TRUE(thumbnail && QVApp::originalImageAtPath(second, 0));
  EXPECT_EQ(onSecondThumbnail.delivery->processed, thumbnail);
  const CGSize box = QVSolvaneHelpers::sizeFromImageType(0), previewSize = onSecond.delivery->processed->size();
  EXPECT_LE(thumbnail->size().width, box.width);
  EXPECT_LE(thumbnail->size().height, box.height);
  EXPECT_TRUE(thumbnail->size().width == box.width || thumbnail->size().height == box.height);
  EXPECT_NEAR(thumbnail->size().width / thumbnail->size().height, previewSize.width / previewSize.height, 0.02);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(meanChannel(thumbnail, k), meanChannel(onSecond.delivery->processed, k), 2)
        << "the enhanced thumbnail shows the enhanced preview";

  // The second request is answered from the cache, and observers hear of it again.
  onFirst.observe(first, 1);
  auto again = std::make_shared<Delivery>();
  QVApp::processImageAtPath(first, 1, 4, [again](const std::string& p, NSImageRef i, NSImageRef e) {
    again->processed = e;
    again->path = p;
    ++again->count;
  });
  ASSERT_TRUE(pumpMainUntil([&] { return again->count && onFirst.delivery->count == 2; }));
  EXPECT_EQ(again->processed, cachedProcessed) << "the cached image itself, nothing rendered";
  EXPECT_EQ(onFirst.delivery->processed, cachedProcessed);

  // Strength 0.5: the source drawn over the processed image at opacity 0.5, and stored.
  const NSImageRef source = firstDone->image, processed = firstDone->processed;
  NSImageRef blended;
  QVApp::applyBoostAmount(0.5, first, source, processed, 8, [&blended](NSImageRef image) { blended = image; });
  ASSERT_TRUE(pumpMainUntil([&] { return blended != nullptr; }));
  EXPECT_DOUBLE_EQ(QVApp::boostAmountForImagePath(first), 0.5);
  const size_t cx = blended->CGImage()->width / 2, cy = blended->CGImage()->height / 2;
  for (size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(channel(blended, cx, cy, k), 0.5 * channel(source, cx, cy, k) + 0.5 * channel(processed, cx, cy, k),
                1.5);
  // The export entry blends the stored amount, and leaves an unset photo's processed image as is.
  NSImageRef exported, untouched;
  QVApp::applyBoostAmountIfNeededWithOriginalImage(source, processed, first, [&](NSImageRef i) { exported = i; });
  QVApp::applyBoostAmountIfNeededWithOriginalImage(source, processed, second, [&](NSImageRef i) { untouched = i; });
  EXPECT_EQ(untouched, processed);
  ASSERT_TRUE(pumpMainUntil([&] { return exported != nullptr; }));
  EXPECT_NE(exported, processed);

  // Validation of a too-small photo and an excluded file: the alerts and error events of the list.
  std::ofstream(dir / "scan.x3f") << "not an image";
  const size_t eventsBefore = solvane::test::storedErrorCodes().size();
  EXPECT_TRUE(QVSourceManager::validatedFilenames({first, (dir / "scan.x3f").string()}).empty());
  EXPECT_EQ(recorder.alerts->shown(), (std::vector<std::string>{"not supported: x3f", "less than minimum size"}));
  auto codes = solvane::test::storedErrorCodes();
  EXPECT_EQ(std::vector<int64_t>(codes.begin() + int64_t(eventsBefore), codes.end()), (std::vector<int64_t>{4, 1}));

  // Deleting a source path cancels its waiting tasks and posts "QVAppDidDeleteSourceItem".
  QVApp::sourceManager()->setImagesPaths({first, second});
  std::vector<std::string> deleted;
  auto token = qv::NotificationCenter::defaultCenter().addObserver(
      kQVAppDidDeleteSourceItemNotification, nullptr,
      [&deleted](const qv::Notification& n) { deleted.push_back(*n.objectAs<std::string>()); });
  // A cell's thumbnail request runs as the photo's preview (see below): that is what is waiting.
  const std::string waitingKey = *QVSolvaneHelpers::imageKeyAtPath(second, 1);
  {
    QueueBlocker blocker(QVApp::screenImagesManager()->syncQueue());
    std::atomic<bool> cancelledTaskReported{false};
    QVApp::processImageAtPath(second, 0, 3,
                              [&](const std::string&, NSImageRef, NSImageRef) { cancelledTaskReported = true; });
    auto& table = QVApp::screenImagesManager()->syncQueue()->operationsTable();
    ASSERT_TRUE(pumpMainUntil([&] { return table.objectForKeyedSubscript(waitingKey) != nullptr; }, 10));
    EXPECT_TRUE(QVApp::isProcessingImages());
    QVApp::sourceManager()->deleteImageWithPath(second);
    EXPECT_EQ(deleted, std::vector<std::string>{second});
    EXPECT_EQ(table.objectForKeyedSubscript(waitingKey), nullptr);
    EXPECT_EQ(QVApp::sourceManager()->imagesPaths(), std::vector<std::string>{first});
    blocker.open();
    QVApp::screenImagesManager()->syncQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(cancelledTaskReported);
  }

  // Quit while a full-size render runs returns promptly, with everything cleaned.
  const std::string large = (dir / "large.png").string();
  solvane::test::writePNG(large, 4000, 3000);
  QVApp::processImageAtPath(large, 2, 4, nullptr);
  ASSERT_TRUE(pumpMainUntil([] { return QVApp::processingManager()->syncQueue()->runningOperation() != nullptr; }, 10));
  const auto quitStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(QVApp::cancelImageOperationsAndWaitUntilDone());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - quitStart).count(), kQVQuitWaitLimit);
  EXPECT_TRUE(QVApp::sourceManager()->imagesPaths().empty());
  EXPECT_FALSE(QVApp::processedImageAtPath(first, 1));
  EXPECT_DOUBLE_EQ(QVApp::boostAmountForImagePath(first), 1.0) << "strengths are cleared";
}

// A HEIF file decodes only whole: its first picture is its own thumbnail when it has one that
// passes the reader's checks, with no decode of the picture; without one, the photo's preview
// makes it, so the picture is decoded once for both.
TEST_F(QVAppFacade, APreviewFinishedWhileTheStoreBacklogIsFullIsNotEnhancedAgain) {
  const std::string path = photo("rocket.png");
  // The stores cannot run and the backlog is full, as when the open screen's photos finish before
  // the gallery appears: a picture of our own waits to be stored and takes the whole bound.
  const size_t side = 4096;
  auto filler = NSImage::imageWithCGImage(CGImageCreate(side, side, 8, 24, side * 3, CGColorSpaceCreateDeviceRGB(),
                                                        kCGImageAlphaNone,
                                                        std::make_shared<std::vector<uint8_t>>(side * side * 3, 9)));
  QVCacheManager::setWaitingBytesLimit(filler->heldBytes());
  const std::shared_ptr<void> restoreLimit(nullptr, [](void*) {
    QVCacheManager::setWaitingBytesLimit(kQVCacheManagerWaitingBytesLimit);
  });
  NSImageRef first;
  {
    QueueBlocker stores(QVQueueManager::shared().cacheQueue());
    QVCacheManager::updateCacheImage(filler, (dir / "filler.png").string(), 1);
    std::atomic<int> done{0};
    QVApp::processImageAtPath(path, 1, 4, [&](const std::string&, NSImageRef, NSImageRef processed) {
      first = processed;
      ++done;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return done.load() > 0; }));
    ASSERT_TRUE(first);
    EXPECT_EQ(QVApp::processedImageAtPath(path, 1), first) << "kept until its store can be made";

    // The gallery asks for the photo: it is answered with that picture, not a second enhancement.
    NSImageRef second;
    QVApp::processImageAtPath(path, 1, 2, [&](const std::string&, NSImageRef, NSImageRef processed) {
      second = processed;
      ++done;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return done.load() > 1; }));
    EXPECT_EQ(second, first);
  }
  // Once the stores run, the deferred one is made: the picture is read back from the cache.
  QVQueueManager::shared().cacheQueue()->waitUntilAllOperationsAreFinished();
  for (int i = 0; i < 30'000 && QVCacheManager::waitingBytes() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QVQueueManager::shared().cacheQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(QVCacheManager::cachedProcessedImageAtPath(path, 1));
}

TEST_F(QVAppFacade, AHeifFilesFirstPictureIsItsOwnThumbnailOrComesFromItsPreview) {
  if (dir.empty()) dir = solvane::test::makeTempDir("facade");
  struct Case {
    const char* name;
    int thumbnailBox;
    bool previewMade;
  };
  for (const Case& k : {Case{"own thumbnail", 256, false}, Case{"none", 0, true}}) {
    SCOPED_TRACE(k.name);
    const std::string path = (dir / (std::string(k.name) + ".heic")).string();
    // Red grows to the right, green downwards.
    rova::codecs::Bitmap picture;
    ASSERT_TRUE(picture.allocate(640, 480, 3, 8));
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        uint8_t* p = picture.row(y) + size_t(x) * 3;
        p[0] = uint8_t(40 + x / 4), p[1] = uint8_t(60 + y / 4), p[2] = 90;
      }
    solvane::test::heif::FileSpec spec;
    spec.thumbnailBox = k.thumbnailBox;
    const auto file = solvane::test::heif::writeHeif(picture, spec);
    ASSERT_FALSE(file.bytes.empty()) << file.error;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                std::streamsize(file.bytes.size()));
    auto loaded = std::make_shared<Delivery>();
    std::atomic<bool> previewThen{false};
    QVApp::loadImageAtPath(path, 0, [&, loaded](const std::string& p, NSImageRef image) {
      previewThen = QVApp::processedImageAtPath(p, 1) != nullptr;
      loaded->image = image;
      ++loaded->count;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return loaded->count > 0; }));
    ASSERT_TRUE(loaded->image);
    const CGSize box = QVSolvaneHelpers::sizeFromImageType(0), size = loaded->image->size();
    EXPECT_TRUE(size.width <= box.width && size.height <= box.height);
    EXPECT_NEAR(size.width / size.height, 640.0 / 480.0, 0.03);
    EXPECT_EQ(previewThen.load(), k.previewMade);
    // The picture is the photo's either way: its left edge darker in red than its right.
    EXPECT_LT(channel(loaded->image, 2, size_t(size.height / 2), 0),
              channel(loaded->image, size_t(size.width) - 3, size_t(size.height / 2), 0) - 60);
  }
}

// A cell's enhanced thumbnail is made from the photo's preview, never by a render of its own: the
// request runs as the preview (joined by its key), and answers at the thumbnail's size.
TEST_F(QVAppFacade, AThumbnailRequestIsAnsweredByThePhotosPreview) {
  const std::string path = photo("chelsea.png");
  auto done = std::make_shared<Delivery>();
  const std::string thumbnailKey = *QVSolvaneHelpers::imageKeyAtPath(path, 0);
  const std::string previewKey = *QVSolvaneHelpers::imageKeyAtPath(path, 1);
  auto& table = QVApp::screenImagesManager()->syncQueue()->operationsTable();
  bool thumbnailOperation = true;
  {
    QueueBlocker blocker(QVApp::screenImagesManager()->syncQueue());
    QVApp::processImageAtPath(path, 0, 3, [done](const std::string& p, NSImageRef i, NSImageRef e) {
      done->path = p;
      done->image = i;
      done->processed = e;
      ++done->count;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return table.objectForKeyedSubscript(previewKey) != nullptr; }, 10));
    thumbnailOperation = table.objectForKeyedSubscript(thumbnailKey) != nullptr;
  }
  EXPECT_FALSE(thumbnailOperation);
  ASSERT_TRUE(pumpMainUntil([&] { return done->count > 0; }));
  ASSERT_TRUE(done->image && done->processed);
  EXPECT_EQ(done->path, path);
  const CGSize box = QVSolvaneHelpers::sizeFromImageType(0);
  for (const NSImageRef& image : {done->image, done->processed})
    EXPECT_TRUE(image->size().width <= box.width && image->size().height <= box.height);
  EXPECT_TRUE(QVApp::processedImageAtPath(path, 1)) << "the preview itself is kept for the photo's screen";
  EXPECT_EQ(QVApp::processedImageAtPath(path, 0), done->processed);
}

TEST_F(QVAppFacade, LoadingFullSizeAndTheExtensionsCacheRules) {
  const std::string path = photo("chelsea.png");
  // Source and blurred placeholder: loaded once, then answered from the cache on the caller's thread.
  NSImageRef loaded, blurred;
  QVApp::loadImageAtPath(path, 0, [&loaded](const std::string&, NSImageRef i) { loaded = i; });
  QVApp::loadBlurredImageAtPath(path, [&blurred](const std::string&, NSImageRef i) { blurred = i; });
  // The cache stores on its own queue, so the answer may come a moment before the stored copy.
  ASSERT_TRUE(pumpMainUntil(
      [&] { return loaded && blurred && QVApp::blurredImageAtPath(path) && QVApp::originalImageAtPath(path, 0); }, 30));
  EXPECT_EQ(blurred->size().width, loaded->size().width);
  NSImageRef again;
  QVApp::loadImageAtPath(path, 0, [&again](const std::string&, NSImageRef i) { again = i; });
  // Answered before the call returns. (Not necessarily the same object as the first answer: on a busy
  // machine the first load can end before the blurred one asks, and its decode then stores a second,
  // equal copy.)
  ASSERT_TRUE(again) << "answered at once from the cache";
  EXPECT_EQ(again->size().width, loaded->size().width);
  EXPECT_EQ(again->size().height, loaded->size().height);

  // A full-size request is processed and stores nothing.
  std::atomic<int> fullSize{0};
  NSImageRef fullSource, fullProcessed;
  QVApp::processImageAtPath(path, 2, 4, nullptr, [&](const std::string& p, NSImageRef i, NSImageRef e) {
    EXPECT_EQ(p, path);
    fullSource = i;
    fullProcessed = e;
    ++fullSize;
  });
  ASSERT_TRUE(pumpMainUntil([&] { return fullSize == 1; }));
  EXPECT_TRUE(fullSource && fullProcessed);
  EXPECT_FALSE(QVApp::originalImageAtPath(path, 2));
  EXPECT_FALSE(QVApp::processedImageAtPath(path, 2));
  ASSERT_TRUE(pumpMainUntil([] { return !QVApp::isProcessingImages(); }, 10));

  // Inside the photo-library extension no processed image is read from the cache, but a request is
  // still answered from it.
  std::atomic<int> previews{0};
  QVApp::processImageAtPath(path, 1, 4, [&](const std::string&, NSImageRef, NSImageRef) { ++previews; });
  ASSERT_TRUE(pumpMainUntil([&] { return previews == 1; }));
  // The cache stores on its own queue, so the answer may come a moment before the stored copy.
  ASSERT_TRUE(pumpMainUntil([&] { return QVApp::processedImageAtPath(path, 1) != nullptr; }));
  const NSImageRef cached = QVApp::processedImageAtPath(path, 1);
  QVAppSettings::setPhotosExtension(true);
  EXPECT_FALSE(QVApp::processedImageAtPath(path, 1));
  EXPECT_EQ(QVApp::appLocationType(), 2u);
  NSImageRef answered;
  QVApp::processImageAtPath(path, 1, 4, [&](const std::string&, NSImageRef, NSImageRef e) { answered = e; });
  const bool done = pumpMainUntil([&] { return answered != nullptr; });
  QVAppSettings::setPhotosExtension(false);
  ASSERT_TRUE(done);
  EXPECT_EQ(answered, cached);
}

TEST(QVAppFeedback, FormSentAndAnsweredOnTheMainThread) {
  solvane::test::LoopbackHTTPServer server([](const solvane::test::RecordedRequest&) {
    return solvane::test::CannedResponse{200, R"({"success": true})"};
  });
  QVSolvaneURL::setServiceAddress("http", server.url("").substr(std::strlen("http://")));
  QVApp::networkManager()->setConnectionProbe([] { return true; });
  bool onMain = false, called = false;
  std::optional<qv::Error> error;
  QVApp::sendFeedback({{"email", "a@b.c"}, {"message", "Hello"}},
                      [&](const std::optional<qv::Error>& e, const qv::Value&) {
                        called = true;
                        error = e;
                        onMain = qv::MainExecutor::shared().isMainThread();
                      });
  ASSERT_TRUE(pumpMainUntil([&] { return called; }, 20));
  EXPECT_FALSE(error);
  EXPECT_TRUE(onMain);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target.rfind("/views/feedback?", 0), 0u) << requests[0].target;
  EXPECT_NE(requests[0].body.find("Hello"), std::string::npos);
  QVSolvaneURL::setServiceAddress("", "");
  QVApp::networkManager()->setConnectionProbe(nullptr);
}

TEST_F(QVAppFacade, QuitGivesUpOnAnOperationThatDoesNotEnd) {
  QueueBlocker stuck(QVApp::processingManager()->syncQueue());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(QVApp::cancelImageOperationsAndWaitUntilDone(0.2));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 5.0);
}

TEST_F(QVAppFacade, StrengthBlendsCoalescePerPhotoAndAlwaysAnswer) {
  auto source =
      NSImage::imageWithCGImage(CGImageCreate(4, 4, 8, 24, 12, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone,
                                              std::make_shared<std::vector<uint8_t>>(48, 0)));
  auto processed =
      NSImage::imageWithCGImage(CGImageCreate(4, 4, 8, 24, 12, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone,
                                              std::make_shared<std::vector<uint8_t>>(48, 200)));
  std::mutex mutex;
  std::map<std::string, std::vector<NSImageRef>> answers;
  auto answer = [&](const std::string& who) {
    return [&, who](NSImageRef image) {
      std::lock_guard lock(mutex);
      answers[who].push_back(image);
    };
  };
  auto answered = [&](size_t count) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto& [who, list] : answers) n += list.size();
    return n == count;
  };
  // A burst of three for one photo and one request for another, all within the quiet period.
  QVApp::applyBoostAmount(0.9, "/a.jpg", source, processed, 8, answer("a1"));
  QVApp::applyBoostAmount(0.2, "/b.jpg", source, processed, 8, answer("b"));
  QVApp::applyBoostAmount(0.7, "/a.jpg", source, processed, 8, answer("a2"));
  QVApp::applyBoostAmount(0.25, "/a.jpg", source, processed, 16, answer("a3"));
  ASSERT_TRUE(pumpMainUntil([&] { return answered(4); }, 10));
  // Photo a's burst ran once, with its last amount; photo b was not displaced.
  EXPECT_EQ(answers["a1"][0], answers["a3"][0]);
  EXPECT_EQ(answers["a2"][0], answers["a3"][0]);
  ASSERT_TRUE(answers["a3"][0] && answers["b"][0]);
  EXPECT_EQ(answers["a3"][0]->CGImage()->bitsPerComponent, 16u);
  EXPECT_NEAR(channel(answers["a3"][0], 1, 1, 0), 0.25 * 200, 1.0);
  EXPECT_NEAR(channel(answers["b"][0], 1, 1, 0), 0.2 * 200, 1.0);
  EXPECT_DOUBLE_EQ(QVApp::boostAmountForImagePath("/a.jpg"), 0.25);
  EXPECT_DOUBLE_EQ(QVApp::boostAmountForImagePath("/b.jpg"), 0.2);

  // A blend cancelled while it waits for the queue still answers, with no image.
  {
    auto blending = QVQueueManager::shared().imageBlendingQueue();
    QueueBlocker busy(blending);
    QVApp::applyBoostAmount(0.5, "/c.jpg", source, processed, 8, answer("c"));
    ASSERT_TRUE(pumpMainUntil([&] { return blending->operationsTable().count() > 0; }, 10));
    QVApp::cancel();
  }
  ASSERT_TRUE(pumpMainUntil([&] { return answered(5); }, 10));
  EXPECT_EQ(answers["c"][0], nullptr);
  EXPECT_DOUBLE_EQ(QVApp::boostAmountForImagePath("/c.jpg"), 1.0);

  // Stored amounts of 0 and 1 answer at once, without blending.
  QVApp::imageSettingsManager()->updateAmount(0, "/d.jpg");
  NSImageRef immediate;
  QVApp::applyBoostAmountIfNeededWithOriginalImage(source, processed, "/d.jpg", [&](NSImageRef i) { immediate = i; });
  EXPECT_EQ(immediate, source);
}

TEST(QVAppStatistics, PayloadReachesTheServerWithItsFourKeys) {
  struct Case {
    const char* name;
    solvane::test::CannedResponse response;
    std::optional<int64_t> errorCode;
  } cases[] = {
      {"success", {200, R"({"success": true})"}, std::nullopt},
      {"answer without success", {200, R"({"message": "no"})"}, 102},
      {"server failure", {500, "{}"}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    solvane::test::LoopbackHTTPServer server([&c](const solvane::test::RecordedRequest&) { return c.response; });
    const std::string base = server.url("");
    QVSolvaneURL::setServiceAddress("http", base.substr(std::strlen("http://")));
    QVApp::networkManager()->setConnectionProbe([] { return true; });

    std::vector<std::shared_ptr<QVAppEvent>> events;
    for (int64_t code : {7, 8})
      events.push_back(QVAppEvent::eventWithType(QVAppEventTypeImageLoad, {{kQVCodeName, code}}, {}));
    EXPECT_EQ(events[0]->sessionID, QVApp::sessionID()) << "events carry the facade's session";
    std::optional<std::optional<qv::Error>> outcome;
    QVApp::shared()->eventTrackerDidTrackEventsOnline(*QVAppEventTracker::shared(), events,
                                                      [&outcome](const std::optional<qv::Error>& e) { outcome = e; });
    ASSERT_TRUE(pumpMainUntil([&] { return outcome.has_value(); }, 20));
    if (c.errorCode) {
      ASSERT_TRUE(*outcome);
      EXPECT_EQ((*outcome)->code, *c.errorCode);
      EXPECT_EQ((*outcome)->domain, kQVNetworkErrorDomain);
    } else {
      EXPECT_FALSE(*outcome);
    }

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target.rfind("/stats/upload?", 0), 0u) << requests[0].target;
    qv::Value payload = qv::PropertyList::fromJSON(requests[0].body, nullptr);
    ASSERT_TRUE(payload.isDictionary()) << requests[0].body;
    EXPECT_EQ(payload.size(), 4u);
    EXPECT_EQ(payload["os"].asString(), "mac");
    EXPECT_EQ(payload["pc_id"].asString().size(), 36u);
    EXPECT_EQ(payload["marketplace"], qv::Value(5));
    ASSERT_EQ(payload["objects"].size(), 2u);
    EXPECT_EQ(payload["objects"][0], qv::Value(events[0]->serializeDic()));
  }
  QVSolvaneURL::setServiceAddress("", "");
  QVApp::networkManager()->setConnectionProbe(nullptr);
}
