// bench_export_menu_spring [cycles]
// Frame time of the export menu springing open and shut (the list rolling in, the slider riding
// beside it, the panel's click mask following) over the single-image compare of a 24-megapixel
// photo (6000 x 4000) in a 2560 x 1440 window at device pixel ratio 2. Each frame moves the
// animation clock by 1/60 s and paints what changed into the window's backing store.
// Prints the mean and worst frame times. Target: mean at most 8 ms, no frame over 16 ms.
// Runs on Qt's offscreen platform at scale 2 unless QT_QPA_PLATFORM / QT_SCALE_FACTOR say otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../BenchPictures.h"
#include "../BenchSupport.h"
#include "Ombrel/Classes/Application/Common/QVExportDatasource.h"
#include "Ombrel/Classes/Application/Common/QVSImageViewController.h"
#include "Ombrel/Classes/Application/Export/QVExportViewController.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVPlatform/MainExecutor.h"

namespace {

NSImageRef picture(int w, int h) {
  rova::codecs::Bitmap b = bench::makePicture(w, h);
  auto data = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) std::copy(b.row(y), b.row(y) + 3 * w, data->data() + size_t(y) * w * 3);
  return NSImage::imageWithCGImage(CGImageCreate(size_t(w), size_t(h), 8, 24, size_t(w) * 3,
                                                 CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaNone,
                                                 data));
}

class Source : public QVExportViewControllerDataSource {
 public:
  std::optional<std::vector<std::string>> exportControllerPathsToShare() override {
    return std::vector<std::string>{"/photos/a.jpg"};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const double W = 2560, H = 1440;
  QVAnimationDriver::shared().useManualClock();
  qv::MainExecutor::shared().useManualClock();
  QVExportDatasource::setTargetOfferedQuery([](uint64_t t) { return t == 0 || t == 2 || t == 5; });

  std::printf("making the 24-megapixel source...\n");
  const NSImageRef photo = picture(6000, 4000);
  QVSImageViewController vc(photo);
  vc.updateCompareImage(photo);
  QWidget* window = vc.view();
  vc.rootView()->setFrame(CGRectMake(0, 0, W, H));
  Source source;
  QVExportViewController panel;
  panel.setDataSource(&source);
  QVEmbedInContainer(panel.view(), vc.rootView());
  window->show();
  for (int i = 0; i < 100 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  auto frame = [&] {
    QVAnimationDriver::shared().advance(1.0 / 60);
    qv::MainExecutor::shared().advance(1.0 / 60);
    QApplication::processEvents();
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &update);
  };
  for (int i = 0; i < 90; ++i) frame();  // the begin row fades in; display-sized pictures made

  QVExportSpringMenu* menu = panel.exportBeginView()->exportMenu();
  std::vector<double> times;
  QElapsedTimer timer;
  const double cpuStart = bench::cpuSeconds();
  for (int c = 0; c < cycles; ++c) {
    for (bool open : {true, false}) {
      if (open)
        menu->switchExpanded();
      else
        menu->switchAndHandleMenu(kQVExportTypeNone);
      for (int i = 0; i < 90; ++i) {
        timer.start();
        frame();
        times.push_back(timer.nsecsElapsed() / 1e6);
      }
    }
  }
  const double cpuPerFrame = (bench::cpuSeconds() - cpuStart) * 1000.0 / double(times.size());
  double sum = 0, worst = 0;
  int over8 = 0;
  for (double t : times) sum += t, worst = std::max(worst, t), over8 += t > 8;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("export menu open and shut %d times, %zu frames over a %gx%g window (%s), device pixel ratio %.1f\n",
              cycles, times.size(), W, H, qPrintable(QGuiApplication::platformName()), window->devicePixelRatioF());
  std::printf("mean %.2f ms, worst %.2f ms per frame (target: mean at most 8 ms, none over 16 ms); CPU %.2f ms\n",
              sum / double(times.size()), worst, cpuPerFrame);
  std::printf("median %.2f ms, 99th percentile %.2f ms, %d frames over 8 ms\n", sorted[sorted.size() / 2],
              sorted[sorted.size() * 99 / 100], over8);
  return 0;
}
