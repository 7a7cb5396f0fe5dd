// Solvane: the desktop program.
//
//   Solvane [PHOTO...]                 opens the photos (in the running instance, if there is one)
//   Solvane --screenshot OUT.png ...   also writes the main window to OUT.png once it has settled,
//                                      then quits the normal way (for looking at the window under
//                                      Xvfb: xvfb-run -s "-screen 0 1600x1000x24" Solvane --screenshot a.png)
//   Solvane --screenshot-menu OUT.png  the same with the top bar's menu open
//   Solvane ... --plugin-press-done-after S
//                                      test hook of a plug-in run: S seconds after launch (or as
//                                      soon after as the button takes clicks) clicks the plug-in
//                                      screen's or gallery's DONE button in the window (with --screenshot the
//                                      picture is taken just before, without quitting) and prints
//                                      how long the run took to end; the alerts that follow are
//                                      printed and answered with their first button
//   Solvane ... --plugin-close-after S the same, but closes the main window instead of clicking
//                                      DONE (as the window manager's close does: the run is cancelled)
//
// Start-up order: the application object (without a display: one line, status 1); the hand-over to a running instance
// (this process then exits); the engine; the application delegate (which starts the application core); launching; the
// files of the command line, or the main window when there are none; the main loop.
#include <QIcon>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ombrel/Classes/Application/Alerts/QVModalAlerts.h"
#include "Ombrel/Classes/Application/AppDelegate/QVAppDelegate.h"
#include "Ombrel/Classes/Application/AppDelegate/QVApplication.h"
#include "Ombrel/Classes/Application/AppDelegate/QVApplicationLaunch.h"
#include "Ombrel/Classes/Application/AppDelegate/QVSingleInstance.h"
#include "Ombrel/Classes/Application/Controllers/QVMainScreens.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryExportPanelAdapter.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginController.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginSingleImageViewController.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Helpers/QVSPluginModeManager.h"
#include "QVAppKit/QVDisplayCheck.h"
#include "QVAppKit/QVEventLoopProbe.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVImageBridge.h"
#include "QVAppKit/QVKeyRepeats.h"
#include "QVAppKit/QVMainExecutorBridge.h"
#include "QVAppKit/QVSolvaneTopBarView.h"
#include "QVApplicationInfo/QVApplicationInfo.h"
#include "QVBase/NumberText.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/NotificationCenter.h"
#include "rova/Heap.h"
#include "rova/ImageData.h"
#include "rova/codecs/SafeFile.h"

namespace {

struct Options {
  std::vector<std::string> arguments;  // everything, for plug-in mode
  std::vector<std::string> paths;
  std::string screenshot;
  bool withMenu = false;  // --screenshot-menu: the same with the top bar's menu open
  double pressDoneAfter = -1;
  bool closeInstead = false;  // --plugin-close-after
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "--screenshot") == 0 || std::strcmp(argv[i], "--screenshot-menu") == 0) && i + 1 < argc) {
      options.withMenu = std::strcmp(argv[i], "--screenshot-menu") == 0;
      options.screenshot = argv[++i];
    } else if ((std::strcmp(argv[i], "--plugin-press-done-after") == 0 ||
                std::strcmp(argv[i], "--plugin-close-after") == 0) &&
               i + 1 < argc) {
      options.closeInstead = std::strcmp(argv[i], "--plugin-close-after") == 0;
      options.pressDoneAfter = qv::leadingNumber(argv[++i]).value_or(0);
    } else if (argv[i][0] == '-') {
      // Options of the launcher ("-QVPluginMode", "-QVLightroomPluginOwner") and of Qt.
    } else {
      options.paths.emplace_back(argv[i]);
    }
  }
  return options;
}

// Writes the main window to `file` now.
void saveScreenshot(const std::shared_ptr<QVAppDelegate>& delegate, const std::string& file, bool withMenu) {
  QWidget* window = delegate->solvaneWindowController()->window();
  // An open menu is a window of its own: then the screen around the main window is taken.
  const QPixmap picture =
      withMenu ? window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height())
               : window->grab();
  const bool saved = picture.save(QString::fromStdString(file));
  std::fprintf(saved ? stdout : stderr, "%s %s (%dx%d, device pixel ratio %.1f)\n", saved ? "wrote" : "cannot write",
               file.c_str(), picture.width(), picture.height(), picture.devicePixelRatio());
  std::fflush(stdout);
}

// Tells when the main window has settled: every photo named on the command line has been enhanced
// (one processing notification each) and then nothing of the window was painted for a while, so
// the picture shows the photos and no fade caught half way. A fixed delay took the open screen on a
// busy machine, before the photos had arrived.
class SettleWatch : public QObject {
 public:
  SettleWatch(QWidget* window, size_t photos, std::function<void(bool settled)> then)
      : window_(window), photosLeft_(photos), then_(std::move(then)) {
    token_ = qv::NotificationCenter::defaultCenter().addObserver(
        kQVAppDidProcessImageNotification, nullptr, [this](const qv::Notification& notification) {
          // Posted from the processing threads: counted on this one.
          auto key = notification.object ? *std::static_pointer_cast<std::string>(notification.object) : std::string();
          QMetaObject::invokeMethod(this, [this, key] {
            if (processed_.insert(key).second && photosLeft_ > 0) --photosLeft_;
          });
        });
    window_->installEventFilter(this);
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] { finishIfSettled(); });
    quiet_.start();
    giveUp_.setSingleShot(true);
    connect(&giveUp_, &QTimer::timeout, this, [this] { finish(false); });
    giveUp_.start(kGiveUpMs);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) quiet_.start();
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kQuietMs = 700;
  static constexpr int kGiveUpMs = 90000;

  void finishIfSettled() {
    if (photosLeft_ == 0) {
      finish(true);
    } else {
      quiet_.start();
    }
  }
  void finish(bool settled) {
    if (done_) return;
    done_ = true;
    token_.reset();
    window_->removeEventFilter(this);
    quiet_.stop();
    giveUp_.stop();
    then_(settled);
  }

  QWidget* window_;
  size_t photosLeft_;
  std::function<void(bool)> then_;
  std::set<std::string> processed_;
  qv::ObserverToken token_;
  QTimer quiet_, giveUp_;
  bool done_ = false;
};

// The window once it has settled, then quits.
void takeScreenshot(const std::shared_ptr<QVAppDelegate>& delegate, const std::string& file, bool withMenu,
                    size_t photos) {
  QWidget* window = delegate->solvaneWindowController()->window();
  auto* watch = new SettleWatch(window, photos, [delegate, file, withMenu, window](bool settled) {
    if (!settled) std::fprintf(stderr, "the window did not settle within 90 s: taken as it is\n");
    auto take = [delegate, file, withMenu] {
      saveScreenshot(delegate, file, withMenu);
      // Quits without the close question (the photos were only looked at); the application's own
      // terminate path would ask it, since photos are open.
      QCoreApplication::exit(0);
    };
    if (!withMenu) {
      take();
      return;
    }
    auto* bar = delegate->solvaneWindowController()->visibleTitleBar();
    bar->showMenu(bar->solvaneButton());
    // The menu is a window of its own: taken once it has been painted and has settled.
    QTimer::singleShot(0, window, [window, take] {
      auto* again = new SettleWatch(window, 0, [take](bool) { take(); });
      again->setParent(window);
    });
  });
  watch->setParent(window);
}

std::chrono::steady_clock::time_point donePressedAt;
const char* endedAfter = "DONE";

// The test hook's alerts: printed for the script that reads them and answered with the first
// button, so a run that fails ends without anyone at the screen.
class PrintingAlertRunner : public QVAlertRunner {
 public:
  QVAlertResponse runModal(const QVAlertSpec& spec) override {
    std::printf("plug-in: alert \"%s\": %s\n", spec.messageText.c_str(), spec.informativeText.c_str());
    std::fflush(stdout);
    return {};
  }
};

// The plug-in screen's DONE button, when the window shows it and a click at its centre would reach it
// (the row stays locked until the photo is enhanced).
QWidget* clickableDoneButton(const std::shared_ptr<QVAppDelegate>& delegate, QPoint* centre) {
  // The plug-in panel of the screen shown: the single image's, or the gallery's for several photos.
  auto controller = delegate->solvaneWindowController();
  QVPluginExportViewController* panel = nullptr;
  if (auto* single = controller->singleScreen()) {
    if (auto* screen = dynamic_cast<QVPluginSingleImageViewController*>(single->controller()))
      panel = screen->pluginExportViewController();
  } else if (auto* gallery = controller->galleryScreen()) {
    if (auto* adapter = dynamic_cast<QVGalleryExportPanelAdapter*>(gallery->controller()->exportViewController()))
      panel = dynamic_cast<QVPluginExportViewController*>(adapter->exportViewController());
  }
  QWidget* button = panel ? panel->pluginBeginView()->actionButton() : nullptr;
  if (!button || !button->isVisible()) return nullptr;
  QWidget* top = button->window();
  *centre = button->mapTo(top, button->rect().center());
  QWidget* hit = top->childAt(*centre);
  return hit && (hit == button || button->isAncestorOf(hit)) ? button : nullptr;
}

// A left click at `point` of the window, delivered as the window system delivers one: Qt finds the
// widget under it.
void clickWindow(QWidget* top, QPoint point) {
  QWindow* window = top->windowHandle();
  const QPointF global = top->mapToGlobal(QPointF(point));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

// The plug-in run's DONE, clicked on the screen S seconds after launch, or as soon after as the
// button takes clicks; with a screenshot file the window is taken just before and, as NAME-saving,
// while the results are saved.
void pressDoneAfter(const std::shared_ptr<QVAppDelegate>& delegate, double seconds, const std::string& screenshot,
                    bool closeInstead, int attempt = 0) {
  // Timers still pending when the loop ends are destroyed with the application object: they must
  // not hold the delegate, which has to go before it.
  QTimer::singleShot(int(seconds * 1000), [weak = std::weak_ptr(delegate), screenshot, closeInstead, attempt] {
    auto delegate = weak.lock();
    if (!delegate) return;
    QPoint centre;
    QWidget* button = clickableDoneButton(delegate, &centre);
    if (!button) {
      // About 20 s more for the photo to be enhanced, then the run is given up as failed.
      if (attempt == 80) {
        std::fprintf(stderr, "plug-in: no DONE button on the screen to press\n");
        QCoreApplication::exit(2);
        return;
      }
      pressDoneAfter(delegate, 0.25, screenshot, closeInstead, attempt + 1);
      return;
    }
    if (!screenshot.empty()) saveScreenshot(delegate, screenshot, false);
    donePressedAt = std::chrono::steady_clock::now();
    if (closeInstead) {
      endedAfter = "the close";
      std::printf("plug-in: closing the window\n");
      std::fflush(stdout);
      button->window()->close();
      return;
    }
    std::printf("plug-in: DONE pressed\n");
    std::fflush(stdout);
    clickWindow(button->window(), centre);
    // And once the panel shows the saving progress titled after the host.
    if (!screenshot.empty()) {
      std::string saving = screenshot;
      const size_t dot = saving.rfind('.');
      saving.insert(dot == std::string::npos ? saving.size() : dot, "-saving");
      QTimer::singleShot(1100, [weak = std::weak_ptr(delegate), saving] {
        if (auto live = weak.lock()) saveScreenshot(live, saving, false);
      });
    }
  });
}

// ---- A plug-in run's abrupt ends: the host still hears how the run ended, "ok" last ----

std::shared_ptr<QVHostNotifier>& abruptNotifier() {
  static std::shared_ptr<QVHostNotifier> notifier;
  return notifier;
}
bool mainReturned = false;
int signalPipe[2] = {-1, -1};

void onEndingSignal(int signal) {
  // A second signal ends the process the default way, should the orderly end below hang.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
  errno = saved;
}

// The toolkit ends the process with exit(1) when the display goes away (the X server gone), from
// inside the event loop: the host is told the run failed (unless it heard the end already), and the
// status becomes the one that agrees with what it heard.
void onExitWithoutReturn(int status, void*) {
  if (mainReturned || !abruptNotifier()) return;
  const int agreed = QVPluginController::endAbruptly(*abruptNotifier(), QVSPluginModeManager::shared(), 0,
                                                     "the display could no longer be reached");
  abruptNotifier()->flush();
  if (agreed != status) {
    std::fflush(nullptr);
    std::_Exit(agreed);
  }
}

// SIGTERM, SIGINT and SIGHUP during a plug-in run: handled on the main thread, where the run's state
// lives; the host hears the cancel and "ok", then the program quits the orderly way with 128 + the
// signal.
void watchAbruptEnds(QCoreApplication& app) {
  abruptNotifier() = QVHostNotifier::makeDefault();
  // The bus connection is made before the exit handler is registered, so that it is torn down only
  // after the handler has run (exit undoes registrations in reverse order).
  abruptNotifier()->flush();
  ::on_exit(onExitWithoutReturn, nullptr);
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1) return;
    notifier->setEnabled(false);
    const int status =
        QVPluginController::endAbruptly(*abruptNotifier(), QVSPluginModeManager::shared(), number, std::string());
    abruptNotifier()->flush();
    QVLogInfo("plug-in run ended by signal %d: exit status %d", int(number), status);
    QCoreApplication::exit(status);
  });
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG, which every writer reports (and the safe
  // writer undoes), instead of ending the process with the file half written.
  rova::configureHeap();  // before any thread: freed memory is taken again, not faulted in afresh
  rova::codecs::reportFileSizeLimitAsError();
  // Without a display (a login over SSH, one that cannot be reached) the program says so in one line
  // and ends with 1, not with Qt's abort.
  QVDisplayCheck::StartUp startUp("Solvane", 1);
  QVApplication app(argc, argv);
  startUp.done();
  QCoreApplication::setApplicationName(QString::fromUtf8(QVApplicationInfo::displayName));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(QVApplicationInfo::shortVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("app.solvane.Solvane"));
  const Options options = parse(argc, argv);
  // Paths stay the bytes the command line gave (a file name need not be UTF-8).
  auto paths = QVSingleInstance::absolutePaths(options.paths, QVSingleInstance::currentFolder());

  // A plug-in run is its own instance: its photos belong to the host's run, so it neither hands
  // them to a running Solvane nor takes another invocation's.
  const bool pluginRun = QVAppLink::isPluginRunArguments(options.arguments);
  if (pluginRun) watchAbruptEnds(app);
  QVSingleInstance instance;
  if (!pluginRun) {
    switch (instance.handOverToRunningInstance(paths)) {
      case QVSingleInstance::HandOver::Delivered:
        // With no photos the running Solvane only comes to the front.
        if (paths.empty()) {
          std::printf("Solvane is already running: its window was brought to the front\n");
        } else {
          std::printf("Solvane is already running: %zu %s handed over\n", paths.size(),
                      paths.size() == 1 ? "photo" : "photos");
        }
        return 0;
      case QVSingleInstance::HandOver::Queued:
        // Taken, but the running instance finishes the export it is making first.
        std::printf("Solvane is already running: %zu %s handed over; %s once the export under way has finished\n",
                    paths.size(), paths.size() == 1 ? "photo" : "photos", paths.size() == 1 ? "it opens" : "they open");
        return 0;
      case QVSingleInstance::HandOver::Unanswered:
        // Starting a second instance would share the running one's stores: this one gives up.
        std::fprintf(stderr, "Solvane is already running but does not answer; try again later\n");
        return 1;
      case QVSingleInstance::HandOver::LockUnwritable:
        std::fprintf(stderr, "Solvane cannot start: its lock file cannot be written: %s\n", instance.lockProblem().c_str());
        return 1;
      case QVSingleInstance::HandOver::NotRunning:
        break;
    }
  }

  // Under the test hook no alert waits for a hand, from the launch on.
  if (options.pressDoneAfter >= 0) QVModalAlerts::setRunner(std::make_shared<PrintingAlertRunner>());
  // Previews are converted for the screen on the threads that make them, not on this one.
  QVImageBridge::installDisplayPreparation();
  // A held key's repeats that pass for presses of their own on a loaded machine run nothing.
  QVKeyRepeats::install();
  // Whether the keyboard opened a window, known from the first press.
  QVFocusRing::install();
  auto delegate = QVLaunchApplication(app, options.arguments, paths, instance);
  if (options.pressDoneAfter >= 0) {
    pressDoneAfter(delegate, options.pressDoneAfter, options.screenshot, options.closeInstead);
  } else if (!options.screenshot.empty()) {
    takeScreenshot(delegate, options.screenshot, options.withMenu, paths.size());
  }

  // SOLVANE_STALL_LOG_MS=N: every stall of the main loop over N ms is logged as it ends (how long a
  // click would have waited), so that a run under load shows where the window stops answering.
  std::unique_ptr<QVEventLoopProbe> stallProbe;
  if (const int stallLogMs = qEnvironmentVariableIntValue("SOLVANE_STALL_LOG_MS"); stallLogMs > 0) {
    stallProbe = std::make_unique<QVEventLoopProbe>(10);
    stallProbe->setLogThreshold(stallLogMs);
    stallProbe->start();
  }
  const int status = app.exec();
  stallProbe.reset();
  if (donePressedAt != std::chrono::steady_clock::time_point()) {
    std::printf("plug-in: the run ended %.0f ms after %s\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - donePressedAt).count(),
                endedAfter);
    std::printf("plug-in: exit status %d\n", status);
  }
  QVMainExecutorBridge::uninstall();
  mainReturned = true;
  return status;
}
