// bench_gallery_stall [photos]
// How long the main loop stops answering while a gallery of photos is enhanced (what a click waits
// before anything looks at it). Two figures:
//  1. The display conversion of one engine preview (2000 x 1332, 16-bit, linear light): Qt's general
//     colour transform (as every view did it, each time it showed a preview), the bridge's first
//     conversion (the sRGB curve by table) and its next ones (kept while the bitmap lives).
//  2. 40 photos of 3000 x 2000 (or as many as asked) opened in the gallery through the application's
//     real facade (engine, loader, caches in a fresh SOLVANE_HOME) at device pixel ratio 2; a second
//     after the gallery shows, the quick preview opens on the first photo and the selection moves
//     to the next photo every 0.7 s, as a user looks through them while the rest are enhanced.
//     A probe (QVEventLoopProbe, 5 ms ticks) measures the main loop's stalls until no photo is
//     being enhanced: prints the worst, the 99th and 99.9th percentile, how many passed 50, 100 and
//     250 ms, and how long the enhancement took. Prints figures; never fails.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "GalleryPhotos.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryModel.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryServices.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryViewController.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVEventLoopProbe.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVImageBridge.h"
#include "QVAppKit/QVMainExecutorBridge.h"
#include "QVAppKit/QVSolvaneTopBarView.h"
#include "QVPlatform/ImageIO/CoreGraphics.h"
#include "QVPlatform/MainExecutor.h"

namespace {

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }
// This thread's processor time in ms: on a loaded machine the wall clock also counts the waits for a core.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void conversion() {
  // Three rounds, each with a bitmap of its own (so the first conversion is a first one each time).
  for (int round = 0; round < 3; ++round) {
    const size_t w = 2000, h = 1332;
    auto data = std::make_shared<std::vector<uint8_t>>(w * h * 8);
    auto* samples = reinterpret_cast<uint16_t*>(data->data());
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        uint16_t* p = samples + (y * w + x) * 4;
        p[0] = uint16_t(x * 65535 / w), p[1] = uint16_t(y * 65535 / h), p[2] = uint16_t((x + y) * 65535 / (w + h));
        p[3] = 65535;
      }
    const CGImageRef bitmap =
        CGImageCreate(w, h, 16, 64, w * 8, CGColorSpaceCreateWithProfileType(rova::kColorProfileNative),
                      kCGImageAlphaPremultipliedLast, data);
    QElapsedTimer timer;
    timer.start();
    double cpu = threadMs();
    QImage general(bitmap->bytes, int(w), int(h), qsizetype(w * 8), QImage::Format_RGBA64_Premultiplied);
    general = general.copy();
    const auto icc = CGColorSpaceCopyICCData(bitmap->colorSpace);
    general.setColorSpace(
        QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size()))));
    general.convertToColorSpace(QColorSpace::SRgb);
    const double qt = msSince(timer), qtCpu = threadMs() - cpu;
    timer.start();
    cpu = threadMs();
    const QImage first = QVImageBridge::imageFromCGImage(bitmap);
    const double bridgeFirst = msSince(timer), bridgeCpu = threadMs() - cpu;
    timer.start();
    for (int i = 0; i < 10; ++i) (void)QVImageBridge::imageFromCGImage(bitmap);
    const double bridgeNext = msSince(timer) / 10;
    std::printf(
        "a 2000 x 1332 16-bit linear-light preview to sRGB on the calling thread: Qt's colour transform %.1f ms (%.1f "
        "ms "
        "of processor); the bridge %.1f ms (%.1f ms of processor) the first time, %.3f ms each time after\n",
        qt, qtCpu, bridgeFirst, bridgeCpu, bridgeNext);
  }
}

class ListSource : public QVGalleryControllerDatasource {
 public:
  std::optional<std::vector<std::string>> imagesPaths() override { return paths; }
  std::vector<std::string> paths;
};

void stalls(int count) {
  QTemporaryDir dir;
  if (!std::getenv("SOLVANE_HOME")) setenv("SOLVANE_HOME", qPrintable(dir.filePath("home")), 1);
  ListSource source;
  for (int i = 0; i < count; ++i) {
    const QString path = dir.filePath(QStringLiteral("DSC_%1.jpg").arg(2000 + i));
    galleryBenchPhoto(i, 0).save(path, "JPEG", 90);
    source.paths.push_back(path.toStdString());
  }
  // As the program does: previews are converted for the screen on the threads that make them.
  QVImageBridge::installDisplayPreparation();
  QVAppLink::startEngine();
  QVAppLink::start();
  qv::MainExecutor::shared().useSystemClock();
  QVAnimationDriver::shared().useSystemClock();
  QVMainExecutorBridge::install();
  auto services = QVGalleryServices::shared();
  auto controller = std::make_unique<QVGalleryViewController>(services);
  controller->setDatasource(&source);
  auto* window = new QVSolvaneWindow();
  window->setTitleBarView(QVSolvaneTopBarView::topBar());
  QVEmbedInContainer(controller->view(), window->contentView());
  window->setFrame(CGRectMake(0, 0, 1280, 720));
  window->show();
  controller->reloadData();

  QVEventLoopProbe probe(5);
  QElapsedTimer clock;
  clock.start();
  probe.start();
  int shown = 0;
  QTimer browse;
  browse.setInterval(700);
  QObject::connect(&browse, &QTimer::timeout, [&] {
    // The quick preview on the first photo, then the next photo each time, as the arrow keys do.
    controller->selectRows({shown % count});
    if (shown++ == 0) controller->showQuickpreview();
  });
  QTimer::singleShot(1000, [&] { browse.start(); });
  double ended = -1;
  bool capped = false;
  QEventLoop loop;
  QTimer watch;
  watch.setInterval(100);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const bool busy = !services->photosBeingProcessed().empty();
    if ((!busy && clock.elapsed() > 3000) || clock.elapsed() > 300000) {
      ended = msSince(clock);
      capped = busy;
      loop.quit();
    }
  });
  watch.start();
  loop.exec();
  probe.stop();
  browse.stop();
  std::printf(
      "%d photos of 3000 x 2000 enhanced in the gallery in %.1f s%s, the quick preview moved to %d of them: main loop "
      "stalls worst %.0f ms, 99th percentile %.1f ms, 99.9th %.1f ms; %zu over 50 ms, %zu over 100 ms, %zu over 250 ms "
      "(%zu ticks of 5 ms)\n",
      count, ended / 1000, capped ? " (stopped at the limit, photos still being enhanced)" : "", shown, probe.worstMs(),
      probe.percentileMs(0.99), probe.percentileMs(0.999), probe.stallsOver(50), probe.stallsOver(100),
      probe.stallsOver(250), probe.ticks());
  controller->hideQuickpreview();
  QVAppLink::cancelImageOperationsAndWaitUntilDone(10);
  controller.reset();
  delete window;
  QVMainExecutorBridge::uninstall();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  QApplication app(argc, argv);
  QVFonts::loadOnce();
  conversion();
  stalls(argc > 1 ? std::max(2, std::atoi(argv[1])) : 40);
  return 0;
}
