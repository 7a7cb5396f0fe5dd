#include "Ombrel/Classes/Application/Controllers/QVSolvaneWindowController.h"

#include <QGuiApplication>
#include <utility>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Controllers/QVDropQueue.h"
#include "Ombrel/Classes/Application/Controllers/QVMainScreens.h"
#include "Ombrel/Classes/Application/Controllers/QVTransitionRunner.h"
#include "Ombrel/Classes/Application/Controllers/QVWindowTitleBars.h"
#include "Ombrel/Classes/Application/Export/QVExportViewController.h"
#include "Ombrel/Classes/Application/Feedback/QVFeedbackWindowController.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"
#include "Ombrel/Classes/Application/SoundManager/QVSoundManager.h"
#include "Ombrel/Classes/Helpers/QVSolvaneAlerts.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/MainExecutor.h"

namespace {

const char* modeLogName(int64_t mode) {
  static const char* const names[] = {"QVExportViewMode_Open", "QVExportViewMode_SingleView",
                                      "QVExportViewMode_MultipleView"};
  return mode >= 0 && mode < 3 ? names[mode] : "None";
}

// The screens as the "screen shown" line names them.
const char* shownScreenName(int64_t mode) {
  static const char* const names[] = {"open", "photo", "gallery"};
  return mode >= 0 && mode < 3 ? names[mode] : "none";
}

bool replaceKeyHeld() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); }

std::function<bool()>& replaceKeyQuery() {
  static std::function<bool()> query = replaceKeyHeld;
  return query;
}

// The title bar's height: sheets open below it.
constexpr double kSheetTopOffset = 36;

}  // namespace

void QVSolvaneWindowController::setReplaceKeyQuery(std::function<bool()> query) {
  replaceKeyQuery() = query ? std::move(query) : replaceKeyHeld;
}

std::shared_ptr<QVSolvaneWindowController> QVSolvaneWindowController::make() {
  std::shared_ptr<QVSolvaneWindowController> controller(new QVSolvaneWindowController());
  controller->build();
  return controller;
}

QVSolvaneWindowController::~QVSolvaneWindowController() {
  observers_.clear();
  transitions_.reset();
  drops_.reset();
  current_.reset();
  dragViewAssistant_.reset();
  if (dragView_) dragView_->setDelegate(nullptr);
  if (exportPathStorage_) exportPathStorage_->setDelegate(nullptr);
  delete window_.data();
}

void QVSolvaneWindowController::build() {
  services_ = QVWindowControllerServices::shared();
  auto* window = new QVSolvaneWindow();
  window->setWindowTitle(QStringLiteral("Solvane"));
  window_ = window;
  // The drag view covers the content; the screens sit inside it, so drags over them reach it.
  dragView_ = QVMake<QVOpenDragView>(CGRectMake(0, 0, 10, 10));
  QVEmbedInContainer(dragView_, window->contentView());
  vcContainer_ = QVMake<QVView>(CGRectMake(0, 0, 10, 10));
  QVEmbedInContainer(vcContainer_, dragView_);
  window->titlebarContainer()->raise();
  dragView_->setDelegate(this);
  dragViewAssistant_ = std::make_unique<QVDragViewAssistant>(dragView_);

  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  titleBars_ = std::make_unique<QVWindowTitleBars>(
      QVWindowTitleBars::Host{this, [weak] { return std::weak_ptr<QVSolvaneTopBarViewDelegate>(weak.lock()); },
                              [this] { return !imagePaths().empty(); }});
  transitions_ = std::make_unique<QVTransitionRunner>(
      QVTransitionRunner::Host{[weak](int64_t mode) -> std::unique_ptr<QVMainScreen> {
                                 auto self = weak.lock();
                                 return self ? self->viewControllerForMode(mode) : nullptr;
                               },
                               [this](int64_t to, std::unique_ptr<QVScreenTransition> transition) {
                                 completeTransition(to, std::move(transition));
                               }});
  drops_ = std::make_unique<QVDropQueue>(
      QVDropQueue::Host{[this] { return isSettledForDrop(); }, [this] { return current_.get(); },
                        [this](const std::vector<std::string>& paths) { processDroppedImagePaths(paths); },
                        [this](double seconds, std::function<void()> block) {
                          after(seconds, [block = std::move(block)](QVSolvaneWindowController&) { block(); });
                        }});
  window->shouldClose = [weak] {
    auto self = weak.lock();
    return !self || self->windowShouldClose();
  };
  window->willClose = [weak] {
    if (auto self = weak.lock(); self && self->delegate_)
      self->delegate_->solvaneWindowControllerWillCloseWindow(self.get());
  };
  window->didShow = [weak] {
    if (auto self = weak.lock(); self && self->current_) self->current_->enter();
  };
  // A screen places parts of itself anew as its state changes (the photo's panel once enhanced):
  // the order stands as Tab is pressed, whenever they came.
  window->willMoveFocusByTab = [weak] {
    if (auto self = weak.lock()) self->orderTabStops();
  };
  QVTransitionRunner::registerAnimatedTransitions([weak]() -> std::optional<QVAnimatedScreenTransition::Context> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    QVAnimatedScreenTransition::Context context;
    context.start = self->current_.get();
    context.container = self->vcContainer_;
    context.paths = self->transitionPaths();
    if (const CGSize size = self->firstImageSize(); size.width > 0 && size.height > 0) context.imageSize = size;
    context.windowNotYetPainted = (self->window_ && !self->window_->hasShownOwnFrame()) || self->motionless_;
    return context;
  });
  currentMode_ = 0;
  updateForCurrentMode();

  auto& center = qv::NotificationCenter::defaultCenter();
  auto on = [weak](void (QVSolvaneWindowController::*method)()) {
    return [weak, method](const qv::Notification&) {
      if (auto self = weak.lock()) ((*self).*method)();
    };
  };
  observers_.push_back(
      center.addObserver(kQVOpenSampleImageClicked, nullptr, on(&QVSolvaneWindowController::onOpenSampleImage)));
  observers_.push_back(
      center.addObserver(kQVShowFeedbackWindowClicked, nullptr, on(&QVSolvaneWindowController::showFeedbackWindow)));
  if (!isPluginMode()) {
    observers_.push_back(
        center.addObserver(kQVExportViewStateDidChangeNotification, nullptr, [weak](const qv::Notification& n) {
          auto self = weak.lock();
          if (auto state = QVSingleImageNotifications::objectValue<uint64_t>(n); self && state)
            self->titleBars_->exportStateChanged(*state, self->isPluginMode());
        }));
  }
}

void QVSolvaneWindowController::after(double seconds, std::function<void(QVSolvaneWindowController&)> block) {
  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  qv::MainExecutor::shared().asyncAfter(seconds, [weak, block = std::move(block)] {
    if (auto self = weak.lock()) block(*self);
  });
}

// ---- Screens and modes ----

QVScreenTransition* QVSolvaneWindowController::transition() const { return transitions_->current(); }

QVOpenMainScreen* QVSolvaneWindowController::openScreen() const {
  return dynamic_cast<QVOpenMainScreen*>(current_.get());
}
QVSingleMainScreen* QVSolvaneWindowController::singleScreen() const {
  return dynamic_cast<QVSingleMainScreen*>(current_.get());
}
QVGalleryMainScreen* QVSolvaneWindowController::galleryScreen() const {
  return dynamic_cast<QVGalleryMainScreen*>(current_.get());
}
QVOpenViewController* QVSolvaneWindowController::openViewController() const {
  auto* open = openScreen();
  return open ? open->controller() : nullptr;
}

std::unique_ptr<QVMainScreen> QVSolvaneWindowController::viewControllerForMode(int64_t mode) {
  switch (mode) {
    case 0:
      return std::make_unique<QVOpenMainScreen>(this, this, titleBars_->make());
    case 1: {
      auto single = std::make_unique<QVSingleMainScreen>(this, services_->singleImageFacade());
      const auto paths = imagePaths();
      if (!paths.empty()) single->controller()->showProcessedImageWithPath(paths.front());
      return single;
    }
    case 2:
      return std::make_unique<QVGalleryMainScreen>(this);
    default:
      return nullptr;
  }
}

void QVSolvaneWindowController::updateForCurrentMode() {
  updateForMode(currentMode_, viewControllerForMode(currentMode_));
}

void QVSolvaneWindowController::updateForMode(int64_t mode, std::unique_ptr<QVMainScreen> screen, bool shapeWindow,
                                              bool screenInPlace) {
  currentMode_ = mode;
  // The new screen is in the window before the window takes its shape: the change of size shows
  // the window as it is then (under a window manager its picture at the new size until painted),
  // and the screen leaving, laid out at the new size, is no picture of anything.
  present(std::move(screen));
  if (window_) {
    window_->updateTopControlsVisibility(mode);
    // Under a window manager the new screen's shape is taken in one step: a motion there is a round
    // trip per step, each step laid out and painted again late (the gallery's grid changed its
    // columns on the way), with the old picture shown where the manager put the window meanwhile.
    // A screen whose picture stands where the window goes (the transition put it there) has the
    // window cut round it in one step, keeping the picture where it stands.
    const bool inOneStep = window_->isVisible() && (window_->answersFramesLate() || screenInPlace);
    const bool animated = window_->isVisible() && !inOneStep;
    window_->setSizeMode(mode);
    const CGSize size = firstImageSize();
    if (shapeWindow && inOneStep && !screenInPlace) window_->resizing().setKeepsOldPicture(false);
    if (!shapeWindow) {
      // Already in shape: animating it again would move it away from where the motion ended.
    } else if (mode == 1 && (size.width > 0 && size.height > 0)) {
      window_->updateWithContentSize(size, std::nullopt, animated);
    } else {
      window_->updateWithCurrentSizeMode(animated);
    }
    window_->resizing().setKeepsOldPicture(true);
    window_->updateTopControlsVisibility(mode);
    logScreenShownWhenAnswered();
  }
}

void QVSolvaneWindowController::logScreenShownWhenAnswered() {
  if (!window_->isVisible()) return;
  // Once the window system has made the screen's frame (painted at once when it answers), the log
  // says which screen shows at which size: where a reader of the log (the walks) learns that the
  // screen has arrived, rather than from the picture standing still, which a loaded machine's slow
  // paints also do mid-motion.
  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  window_->resizing().whenAnswered([weak, shown = current_.get()] {
    auto self = weak.lock();
    if (!self || !self->window_ || self->current_.get() != shown || self->transition()) return;
    QVLogInfo("screen shown: %s %dx%d", shownScreenName(self->currentMode_), self->window_->width(),
              self->window_->height());
  });
}

void QVSolvaneWindowController::present(std::unique_ptr<QVMainScreen> screen) {
  // A transition still running (or running back after a cancel) would show the screen that goes
  // now: it stops without reporting.
  transitions_->stopAll();
  // Whether the control that has the focus leaves with the screen (asked before Qt, as the screen
  // hides, hands the focus on to a control of its choosing or to none).
  QWidget* focus = window_ ? window_->focusWidget() : nullptr;
  bool focusLeaves = !focus || !focus->isVisible();
  if (current_) {
    QWidget* view = current_->view();
    if (view && focus && view->isAncestorOf(focus)) focusLeaves = true;
    current_->leave();
    if (view) {
      view->hide();
      view->setParent(nullptr);
    }
  }
  current_ = std::move(screen);
  if (!current_) return;
  // A transition may have put it in already.
  if (current_->view()->parentWidget() != vcContainer_) QVEmbedInContainer(current_->view(), vcContainer_);
  current_->view()->show();
  current_->enter();
  QVWindowTitleBars::showMode(window_, currentMode_);
  // The focus that left with the screen goes to the new screen's first control (a screen reader says
  // where the user is now, never a control that is gone, nor only the window's name). Also while the
  // window is not the active one (photos handed over at launch before the window manager activated
  // it, a question in front that is closing): the control is then the window's own focus, which Qt
  // gives it once the window is active (else Qt would take the window's first Tab stop). Its ring
  // shows when the keyboard brought the screen, as for a window opened by a key.
  orderTabStops();
  QWidget* first = current_->firstControl();
  if (first && window_ && focusLeaves && first->isVisible()) QVFocusRing::takesFirstFocus(first);
}

void QVSolvaneWindowController::orderTabStops() {
  // The title bar's stops, then the screen's, whichever way the screen came (a motion's end or at
  // once) and whenever its parts were placed: Qt puts a control that enters the window last.
  if (!window_ || !current_) return;
  std::vector<QWidget*> stops;
  if (QVSolvaneTopBarView* bar = window_->titleBarView()) stops = bar->tabStops();
  const std::vector<QWidget*> own = current_->tabStops();
  if (own.empty()) return;
  stops.insert(stops.end(), own.begin(), own.end());
  QVFocusRing::chainTabStops(stops);
}

std::vector<std::string> QVSolvaneWindowController::transitionPaths() const {
  // The photo the gallery is leaving for is kept apart from the open list until it shows.
  if (exportPathStorage_ && exportPathStorage_->tempPaths() && !exportPathStorage_->tempPaths()->empty())
    return *exportPathStorage_->tempPaths();
  return imagePaths();
}

CGSize QVSolvaneWindowController::firstImageSize() const {
  const std::vector<std::string> paths = transitionPaths();
  return paths.empty() ? CGSizeZero : services_->imageSizeForPath(paths.front());
}

// ---- Paths ----

std::vector<std::string> QVSolvaneWindowController::imagePaths() const {
  return exportPathStorage_ ? exportPathStorage_->pathsOrEmpty() : std::vector<std::string>{};
}

bool QVSolvaneWindowController::isPluginMode() const { return services_->isPluginMode(); }

std::vector<std::string> QVSolvaneWindowController::updatePaths(const std::vector<std::string>& paths,
                                                                 const QVBeforeValidationAlerts& beforeAlerts) {
  // Validation may show alerts, whose loops run queued work: no queued drop starts meanwhile.
  ++validating_;
  const std::vector<std::string> valid = QVExportImageDatasource::validateFilenames(paths, beforeAlerts);
  --validating_;
  if (valid.empty()) {
    if (isPluginMode()) {
      if (window_) window_->hide();
      if (!pluginController_) pluginController_ = services_->makePluginController();
      pluginController_->cancelPlugin();
    }
    return {};
  }
  QVSoundManager::playDropSounds();
  if (exportPathStorage_) {
    exportPathStorage_->addPaths(valid);
  } else {
    exportPathStorage_ = std::make_unique<QVExportImageDatasource>(valid);
    exportPathStorage_->setDelegate(this);
  }
  services_->trackEventImageLoadWithPaths(valid);
  // Photos opened now are not exported yet, whatever an export of the same file did before.
  services_->setPhotosExported(valid, false);
  return valid;
}

std::vector<std::string> QVSolvaneWindowController::replacePaths(const std::vector<std::string>& paths) {
  exportPathStorage_.reset();
  return updatePaths(paths);
}

void QVSolvaneWindowController::updatePathsAndChangeMode(const std::vector<std::string>& paths) {
  updatePaths(paths);
  const int64_t mode = viewModeFromPathsCount(imagePaths().size());
  if (mode == 2 && currentMode_ == 2) {
    if (auto* gallery = galleryScreen()) gallery->update();
    return;
  }
  if (mode == currentMode_ && mode != 1) return;
  // From the one photo the gallery comes with the motion a drop makes (the photo shrinks into its
  // cell), whichever control handed the photos in. A transition already under way is cut instead.
  if (currentMode_ == 1 && mode == 2 && !transition()) {
    if (current_) current_->willTransitionAway();
    transitAndComplete(1, 2, nullptr, nullptr);
    return;
  }
  currentMode_ = mode;
  updateForCurrentMode();
}

void QVSolvaneWindowController::exportImagePathsDidChange(QVExportImageDatasource*) {
  if (currentMode_ != 2) return;
  if (imagePaths().empty()) {
    currentMode_ = 0;
    updateForCurrentMode();
  } else if (auto* gallery = galleryScreen()) {
    gallery->update();
  }
}

// ---- Entry points ----

void QVSolvaneWindowController::simulateDrop(const std::vector<std::string>& paths) {
  QVLog(1, "simulateDrop:");
  drops_->add(paths);
}

void QVSolvaneWindowController::dropLaunchPhotos(const std::vector<std::string>& paths) {
  launchDropPending_ = !paths.empty();
  simulateDrop(paths);
}

const std::vector<std::string>& QVSolvaneWindowController::queuedDropPaths() const { return drops_->queued(); }

bool QVSolvaneWindowController::isSettledForDrop() const {
  return current_ && !transition() && validating_ == 0 && !current_->isTakingDrop() && !isExportUnderWay();
}

bool QVSolvaneWindowController::isExportUnderWay() const {
  return (current_ && current_->exportState() == QVExportViewStateInProgress) || services_->isExporting() ||
         QVSolvanePanels::isSavePanelShowed();
}

void QVSolvaneWindowController::addImagesAtPaths(const std::vector<std::string>& paths) {
  QVLog(1, "addImagesAtPaths:");
  if (current_ && current_->exportState() != 0) return;
  updatePathsAndChangeMode(paths);
}

void QVSolvaneWindowController::addFilesViaOpenPanel() {
  QVLog(1, "addFilesViaOpenPanel");
  // On the open screen the panel is the screen's own: it springs up and shows the choice blurred.
  if (auto* open = openViewController()) {
    open->showAndHandleChooseFilesPanel();
    return;
  }
  openFiles();
}

void QVSolvaneWindowController::openFiles() {
  QVOverlayedViewController* overlayed = current_ ? current_->overlayed() : nullptr;
  if (overlayed) overlayed->showOverlay(true);
  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  QVSolvanePanels::showAndHandleChooseFilesPanelHandler([weak](const std::optional<std::vector<std::string>>& paths) {
    auto self = weak.lock();
    if (!self) return;
    if (auto* overlay = self->current_ ? self->current_->overlayed() : nullptr) overlay->showOverlay(false);
    if (!self->imagePaths().empty()) {
      if (paths) self->addImagesAtPaths(*paths);
    } else if (paths && !paths->empty()) {
      self->after(0.3,
                  [chosen = *paths](QVSolvaneWindowController& c) { c.handleTransitionFromOpenViewWithPaths(chosen); });
    }
  });
}

void QVSolvaneWindowController::installPlugins() {
  if (!pluginController_) pluginController_ = services_->makePluginController();
  pluginController_->installPlugins();
}

void QVSolvaneWindowController::onOpenSampleImage() {
  const std::vector<std::string> samples = services_->samplePaths();
  if (samples.empty()) return;
  simulateDrop({samples[services_->randomIndex(samples.size())]});
  services_->trackSampleImageOpened();
}

void QVSolvaneWindowController::showFeedbackWindow() {
  feedbackWC_ = std::make_unique<QVFeedbackWindowController>();
  // Over the window it was asked from, under Wayland too (where the compositor put it anywhere).
  feedbackWC_->setOverWindow(window_);
  feedbackWC_->show();
}

double QVSolvaneWindowController::sheetTopOffset() const {
  return kSheetTopOffset + (currentMode_ == 0 && current_ ? current_->sheetTopInset() : 0);
}

void QVSolvaneWindowController::placeSheet(QWidget* panel) const {
  if (!window_ || !panel) return;
  // A panel asked from another window of ours (the quick preview) opens over that one.
  if (QWidget* over = panel->parentWidget() ? panel->parentWidget()->window() : nullptr; over && over != window_) {
    const QRect frame = over->frameGeometry();
    panel->move(frame.x() + (frame.width() - panel->width()) / 2, frame.y() + int(QVSolvaneTopBarView::kHeight));
    return;
  }
  QWidget* content = window_->contentView();
  const QPoint origin = content->mapToGlobal(QPoint(0, 0));
  panel->move(origin.x() + (content->width() - panel->width()) / 2, origin.y() + int(sheetTopOffset()));
}

// ---- Drags ----

void QVSolvaneWindowController::openDragViewDidEnter(QVOpenDragView* view) {
  handleDraggingEntered(view->URLs(), nullptr);
}

void QVSolvaneWindowController::openDragViewDidMoveWhileDragging(QVOpenDragView*, CGPoint location) {
  if (currentMode_ == 0 && current_) current_->dragMoved(location);
}

void QVSolvaneWindowController::openDragViewDidExit(QVOpenDragView* view) {
  if (current_) current_->dragExited(view->URLs());
}

void QVSolvaneWindowController::openDragViewDidDrop(QVOpenDragView* view) { processDroppedImagePaths(view->URLs()); }

void QVSolvaneWindowController::handleDraggingEntered(const std::vector<std::string>& paths,
                                                      std::function<void()> completion) {
  if (!current_) return;
  current_->dragEntered(paths, replaceKeyQuery()(), std::move(completion));
}

void QVSolvaneWindowController::processDroppedImagePaths(const std::vector<std::string>& paths) {
  QVLog(1, "current mode is %s", modeLogName(currentMode_));
  if (current_) current_->acceptDrop(paths);
}

void QVSolvaneWindowController::openViewControllerDidOpenPaths(QVOpenViewController*,
                                                               const std::vector<std::string>& paths) {
  after(0.3, [paths](QVSolvaneWindowController& c) {
    if (c.current_ && c.currentMode_ == 0) c.current_->acceptDrop(paths);
  });
}

// ---- Transitions ----

void QVSolvaneWindowController::transitAndComplete(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end,
                                                   std::function<void(QVSolvaneWindowController&)> then) {
  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  transitions_->startAndComplete(from, to, std::move(end), [weak, then = std::move(then)] {
    if (auto self = weak.lock(); self && then) then(*self);
  });
}

void QVSolvaneWindowController::beginTransition(int64_t to, std::function<void(QVMainScreen* end)> done) {
  transitions_->begin(currentMode_, to, std::move(done));
}

void QVSolvaneWindowController::finishTransition(int64_t to, std::function<void(QVMainScreen* end)> prepare) {
  transitions_->finish(currentMode_, to, std::move(prepare));
}

void QVSolvaneWindowController::completeTransition(int64_t to, std::unique_ptr<QVScreenTransition> transition) {
  const bool inPlace = transition->endsWhereWindowGoes();
  transition->finishTransition();
  updateForMode(to, transition->takeEndScreen(), !transition->shapesWindow(), inPlace);
}

void QVSolvaneWindowController::cancelTransition() { transitions_->cancel(); }

void QVSolvaneWindowController::handleTransitionFromOpenViewWithPaths(const std::vector<std::string>& paths) {
  const bool atLaunch = std::exchange(launchDropPending_, false);
  // Where none of the photos opens, the open screen is itself again (no drop look, IMPORT lit)
  // before the alert that says why: behind the alert it would stand as if taking the drop until OK.
  const std::vector<std::string> valid = updatePaths(paths, [this](const std::vector<std::string>& openable) {
    if (!openable.empty()) return;
    if (auto* open = openViewController()) open->updateBlurredImageWithURL(std::nullopt);
  });
  if (valid.empty()) {
    if (auto* open = openViewController()) open->updateBlurredImageWithURL(std::nullopt);
    return;
  }
  const int64_t endMode = imagePaths().size() < 2 ? 1 : 2;
  // The valid images are enhanced as previews from now on, while their screen comes in: the screen
  // joins the work under way. One photo is shown as soon as its screen has come: its preview is
  // readied for display on its worker; the gallery's are readied only when one is opened.
  services_->processImagesAtPaths(valid, 1, endMode == 1);
  motionless_ = atLaunch;
  transitAndComplete(0, endMode, nullptr, nullptr);
  motionless_ = false;
}

void QVSolvaneWindowController::galleryDidLeaveASingleImageWithPath(const std::string& path,
                                                                    std::function<void()> animationCompletion) {
  auto single = std::make_unique<QVSingleMainScreen>(this, services_->singleImageFacade());
  single->showArrivingFromGallery(path);
  transitAndComplete(2, 1, std::move(single), [animationCompletion](QVSolvaneWindowController& self) {
    if (animationCompletion) animationCompletion();
    if (self.current_) self.current_->didArriveFromGallery();
  });
}

// ---- Closing and starting over ----

bool QVSolvaneWindowController::windowShouldClose() {
  QVLog(1, "windowShouldClose:");
  if (isPluginMode()) {
    if (!pluginController_) pluginController_ = services_->makePluginController();
    pluginController_->cancelPlugin();
    return false;
  }
  if ((currentMode_ == 1 || currentMode_ == 2) && !closeSessionsWithAlert(true, true)) return false;
  if (delegate_) {
    delegate_->solvaneWindowControllerWillCloseWindow(this);
    return false;
  }
  return true;
}

bool QVSolvaneWindowController::closeSessionsWithAlert(bool showQuitButton, bool showCancelButton) {
  // While an export writes the photos, "Save first" would start a second one: the question says
  // what is being written instead.
  const bool exporting =
      (current_ && current_->exportState() == QVExportViewStateInProgress) || services_->isExporting();
  const int64_t answer = QVSolvaneAlerts::showAlertWantStartOverWithQuitButton(
      showQuitButton, !services_->exported() && !exporting, showCancelButton, imagePaths().size(), exporting);
  QVLog(1, "closeSessionsWithAlert: %s question answered %lld", showQuitButton ? "quit" : "start-over",
        static_cast<long long>(answer));
  if ((answer == kAnswerQuit || answer == kAnswerStartOver) && current_) current_->willPrepareToHideWindow();
  switch (answer) {
    case kAnswerQuit:
      return true;
    case kAnswerStartOver:
      startOver();
      return false;
    case kAnswerSaveFirst:
      exportWithExportType(0);
      return false;
    default:
      return false;
  }
}

void QVSolvaneWindowController::onStartOverMenuItem(QVMenuItem*) {
  if (current_ && current_->startOverFromOwnWindow()) return;
  closeSessionsWithAlert(false, true);
}

void QVSolvaneWindowController::startOver() {
  QVLog(1, "startOver");
  services_->cancelProcessingAndClean(false);
  cancelTransition();
  if (exportPathStorage_) exportPathStorage_->clear();
  std::weak_ptr<QVSolvaneWindowController> weak = weak_from_this();
  const int64_t from = currentMode_;
  const bool prepares = current_ && current_->prepareToStartOver([weak, from] {
    if (auto self = weak.lock()) self->transitAndComplete(from, 0, nullptr, nullptr);
  });
  if (!prepares) {
    currentMode_ = 0;
    if (exportPathStorage_) exportPathStorage_->clear();
    updateForCurrentMode();
  }
  if (dragView_) dragView_->setDraggingEnabled(true);
  if (!isPluginMode()) titleBars_->removeExportSubmenus();
}

// ---- Export ----

void QVSolvaneWindowController::exportWithExportType(uint64_t type) {
  if (current_) current_->exportWithExportType(type);
}

void QVSolvaneWindowController::selectAllPhotos() {
  if (current_ && current_->selectAll()) QVLog(1, "selectAllPhotos: %zu", imagePaths().size());
}

void QVSolvaneWindowController::onExportMenuItemSelected(QVMenuItem* item) {
  if (item && item->representedObject().has_value()) exportWithExportType(uint64_t(item->tag()));
}

// ---- Title bar, menus and the window ----

QVMenu* QVSolvaneWindowController::titleBarItemsMenu() { return titleBars_->itemsMenu(); }
std::shared_ptr<QVMenu> QVSolvaneWindowController::titleBarItemsMenuShared() { return titleBars_->itemsMenuShared(); }

QVSolvaneTopBarView* QVSolvaneWindowController::visibleTitleBar() const {
  return QVWindowTitleBars::visible(window_, openViewController());
}

QVSolvaneTopBarView* QVSolvaneWindowController::createTitleBar(std::shared_ptr<QMenu> menu) {
  return titleBars_->create(window_, openViewController(), std::move(menu));
}

void QVSolvaneWindowController::setTitleBarMenu(std::shared_ptr<QMenu> menu) {
  titleBars_->setMenu(window_, openViewController(), std::move(menu));
}

void QVSolvaneWindowController::showWindow() {
  if (!window_) return;
  if (!window_->isVisible()) window_->updateWithCurrentSizeMode(false);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

bool QVSolvaneWindowController::isWindowVisible() const { return window_ && window_->isVisible(); }
bool QVSolvaneWindowController::isWindowMiniaturized() const { return window_ && window_->isMinimized(); }

void QVSolvaneWindowController::makeKeyAndOrderFront() {
  if (!window_) return;
  if (window_->isMinimized()) window_->showNormal();
  showWindow();
}

void QVSolvaneWindowController::closeWindow() {
  if (window_) window_->close();
}

bool QVSolvaneWindowController::validateMenuItem(QVMenuItem* item) {
  return QVMenuController::validateMenuItem(item, int64_t(imagePaths().size()));
}

void QVSolvaneWindowController::onHelpMenuItem(QVMenuItem* item) {
  QVMenuController::handleHelpMenuActionForItem(item);
}

void QVSolvaneWindowController::applyPlugin(QVMenuItem*) {
  qv::NotificationCenter::defaultCenter().post(kQVApplyPluginNotificationName);
}

void QVSolvaneWindowController::cancelPlugin(QVMenuItem*) {
  qv::NotificationCenter::defaultCenter().post(kQVCancelPluginNotificationName);
}
