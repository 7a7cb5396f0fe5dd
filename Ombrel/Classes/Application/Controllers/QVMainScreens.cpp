/*
 * Implements the main window's three screens: each forwards to its screen controller and answers
 * the host's calls for focus, Tab order, export and drops in its own way. A drop arrives in two
 * calls. `dragEntered` shows what the drop would do and runs `ready` once that shows. `acceptDrop`
 * then has the host validate the paths and either leaves for another screen, replaces the photo or
 * grows the gallery. Callbacks that may outlive the open and single screens check a shared
 * `alive_` flag that their destructors clear.
 */
#include "Ombrel/Classes/Application/Controllers/QVMainScreens.h"

#include <QApplication>

#include "Ombrel/Classes/Application/Gallery/QVGalleryModel.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenSpringView.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenView.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginSingleImageViewController.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVSolvaneTopBarView.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/MainExecutor.h"

// ---- Open screen ----

QVOpenMainScreen::QVOpenMainScreen(QVMainScreenHost* host, QVOpenViewControllerDelegate* delegate, QWidget* titleBar)
    : host_(host), vc_(std::make_unique<QVOpenViewController>()) {
  vc_->setDelegate(delegate);
  if (titleBar) vc_->insertTitleBarView(titleBar);
}

// `alive_` is cleared first, so a pending blurred-image or delayed curtain callback does nothing
// once the screen is gone.
QVOpenMainScreen::~QVOpenMainScreen() {
  *alive_ = false;
  vc_->setDelegate(nullptr);
}

void QVOpenMainScreen::enter() {
  if (QWidget* window = vc_->view()->window(); window && window->isVisible()) vc_->viewDidAppear();
}

QWidget* QVOpenMainScreen::firstControl() {
  QVOpenView* view = vc_->mainView();
  return view ? view->openButton() : nullptr;
}

// With no paths, `ready` still runs, so a caller waiting for the drop to show goes on.
void QVOpenMainScreen::dragEntered(const std::vector<std::string>& paths, bool, std::function<void()> ready) {
  if (paths.empty()) {
    if (ready) ready();
    return;
  }
  vc_->updateBlurredImageWithURL(paths.front(), std::move(ready));
}

void QVOpenMainScreen::acceptDrop(const std::vector<std::string>& paths) {
  // The callback captures the flag and the host pointer, not `this`. The move to the next screen
  // waits until the blurred photo has been applied.
  std::weak_ptr<bool> alive = alive_;
  QVMainScreenHost* host = host_;
  vc_->waitForBlurredImageApply([alive, host, paths] {
    if (auto live = alive.lock(); live && *live) host->handleTransitionFromOpenViewWithPaths(paths);
  });
}

// While the spring view applies the blurred photo, the host counts the screen as busy with a drop,
// and queued drops wait.
bool QVOpenMainScreen::isTakingDrop() {
  QVOpenView* open = vc_->mainView();
  return open && open->springView() && open->springView()->isApplyingBlurredImage();
}

// ---- Single image ----

// A plug-in run shows the host's photo with the plug-in panel (Done and the slider) instead of the
// export panel.
QVSingleMainScreen::QVSingleMainScreen(QVMainScreenHost* host, std::shared_ptr<QVSingleImageFacade> facade)
    : host_(host), vc_(QVMakeSingleImageViewController(host->isPluginMode(), std::move(facade))) {
  // The window's title bar lies over the top of the photo: the labels stand below it.
  vc_->view();
  // The labels' top margin is the title bar's height plus half the compare view's usual margin.
  vc_->compareView()->setLabelsTopMargin(QVSolvaneTopBarView::kHeight + QVSCompareView::kLabelsTopMargin / 2);
}

QVSingleMainScreen::~QVSingleMainScreen() { *alive_ = false; }

NSImageRef QVSingleMainScreen::shownImageAtPath(const std::string& path) {
  if (vc_->imagePath() != path) return nullptr;
  // The first of the preview, the original and the blurred view that holds an image wins. Nothing
  // is returned when `path` is not the shown photo.
  for (QVImageView* view : {vc_->fullsizePreviewImageView(), vc_->fullsizeOriginalImageView(), vc_->blurredPreview()})
    if (view->image()) return view->image();
  return nullptr;
}

uint64_t QVSingleMainScreen::exportState() { return vc_->exportState(); }

std::vector<QWidget*> QVSingleMainScreen::tabStops() {
  // The photo, its before/after line, then the panel below it in its own order (EXPORT and the
  // strength, or the rows an export shows), which the screen places anew at each change of state.
  std::vector<QWidget*> stops{vc_->compareView(), vc_->splitLineMouseTrackingView()};
  const std::vector<QWidget*> panel = QVFocusRing::tabStopsInChain(vc_->sliderContainer());
  stops.insert(stops.end(), panel.begin(), panel.end());
  return stops;
}

void QVSingleMainScreen::showArrivingFromGallery(const std::string& path) {
  vc_->showProcessedImageWithPath(path, false);
  // In state 1 the curtain stays out until `didArriveFromGallery` slides it in.
  if (vc_->currentState() == 1) vc_->keepCurtainOut();
}

void QVSingleMainScreen::didArriveFromGallery() {
  if (vc_->currentState() != 1) return;
  // The curtain starts 0.1 s after arrival. When its animation ends, the controller finishes the
  // transition to its current state.
  qv::MainExecutor::shared().asyncAfter(0.1, [this, alive = alive_] {
    if (!*alive) return;
    Controller* vc = vc_.get();
    vc->performCurtainAnimation([vc](bool) { vc->onEndTransitionToState(vc->currentState()); });
  });
}

bool QVSingleMainScreen::exportWithExportType(uint64_t type) {
  vc_->exportViewController()->exportAllImagesWithExportType(type);
  return true;
}

void QVSingleMainScreen::showBlurredPreview(bool show) {
  blurred_ = show;
  vc_->showBlurredPreview(show);
}

void QVSingleMainScreen::transitToNewSingleViewWithPath(const std::string& path) {
  vc_->transitToNewSingleViewWithPath(path);
}

void QVSingleMainScreen::dragEntered(const std::vector<std::string>& paths, bool replaceKey,
                                     std::function<void()> ready) {
  // The plug-in screen shows nothing for a drag; the drop itself is ignored.
  if (host_->isPluginMode()) {
    if (ready) ready();
    return;
  }
  // Exactly one path with the replace key held starts no transition: the preview blurs and
  // `replaceKey_` tells `acceptDrop` to replace the photo.
  if (replaceKey && paths.size() == 1) {
    replaceKey_ = true;
    showBlurredPreview(true);
    return;
  }
  // Any state change under way is cut before the host begins the move to the gallery (mode 2).
  // `ready` runs when the host's `done` callback fires.
  vc_->cancelStateTransition();
  host_->beginTransition(2, [ready = std::move(ready)](QVMainScreen*) {
    if (ready) ready();
  });
}

void QVSingleMainScreen::dragExited(const std::vector<std::string>&) {
  // A drag leaving while an export's state is not 0 changes nothing.
  if (exportState() != 0) return;
  host_->cancelTransition();
  showBlurredPreview(false);
  replaceKey_ = false;
}

void QVSingleMainScreen::acceptDrop(const std::vector<std::string>& paths) {
  if (host_->isPluginMode()) return;
  const std::vector<std::string> valid = host_->updatePaths(paths);
  if (valid.empty()) {
    host_->cancelTransition();
    // A refused photo dragged to replace this one leaves this one as it was.
    if (replaceKey_) {
      replaceKey_ = false;
      showBlurredPreview(false);
    }
    return;
  }
  // Only a single valid photo replaces. `replacePaths` empties the open list and validates the
  // dropped paths again.
  if (replaceKey_ && valid.size() == 1) {
    replaceKey_ = false;
    showBlurredPreview(false);
    const std::vector<std::string> replaced = host_->replacePaths(paths);
    if (!replaced.empty()) transitToNewSingleViewWithPath(replaced.front());
    return;
  }
  // More than one open path means the drop grew the list. For example, 1 shown plus 3 dropped
  // gives 4 paths, and the gallery reloads its last 3 cells.
  if (host_->imagePaths().size() > 1) {
    const size_t grown = host_->imagePaths().size() - 1;
    host_->finishTransition(2, [grown](QVMainScreen* end) {
      if (auto* gallery = dynamic_cast<QVGalleryMainScreen*>(end)) gallery->reloadLastCells(grown);
    });
    return;
  }
  // The photo shown was dropped again.
  host_->cancelTransition();
}

// ---- Gallery ----

QVGalleryMainScreen::QVGalleryMainScreen(QVMainScreenHost* host)
    : host_(host), vc_(std::make_unique<QVGalleryViewController>()) {
  // The data source and delegate are set before `reloadData`, so the first load reads this
  // screen's paths.
  vc_->setDatasource(this);
  vc_->setDelegate(this);
  vc_->reloadData();
}

QVGalleryMainScreen::~QVGalleryMainScreen() {
  vc_->setDelegate(nullptr);
  vc_->setDatasource(nullptr);
}

QWidget* QVGalleryMainScreen::firstControl() {
  QVGalleryCollectionView* grid = vc_->collectionView();
  // The start cell is made current before the grid takes the focus.
  if (grid) grid->makeStartCellCurrent();
  return grid;
}

std::vector<QWidget*> QVGalleryMainScreen::tabStops() {
  // The grid, then its export panel (the floating EXPORT button).
  std::vector<QWidget*> stops{vc_->collectionView()};
  if (QVGalleryExportPanel* panel = vc_->exportViewController()) {
    const std::vector<QWidget*> own = QVFocusRing::tabStopsInChain(panel->view());
    stops.insert(stops.end(), own.begin(), own.end());
  }
  return stops;
}

size_t QVGalleryMainScreen::rowCount() const { return size_t(vc_->model()->rowCount()); }

bool QVGalleryMainScreen::startOverFromOwnWindow() {
  if (!vc_->isQuickpreviewVisible()) return false;
  QVQuickPreviewWindowController* preview = vc_->quickPreviewController();
  // The preview's Start Over is used only while the preview window is the active one.
  if (!preview->window() || QApplication::activeWindow() != preview->window()) return false;
  preview->onStartOverMenuItem();
  return true;
}

bool QVGalleryMainScreen::selectAll() {
  std::set<int> rows;
  // Every row, from 0 to `rowCount() - 1`, is selected.
  for (int row = 0; row < vc_->model()->rowCount(); ++row) rows.insert(row);
  vc_->selectRows(rows);
  return true;
}

bool QVGalleryMainScreen::exportWithExportType(uint64_t type) {
  // An open quick preview that shows a single-image export screen exports first.
  if (QVQuickPreviewScreen* preview = vc_->quickPreviewViewController()) {
    if (auto* single = dynamic_cast<QVExportSingleImageViewController*>(preview->viewController())) {
      single->exportViewController()->exportAllImagesWithExportType(type);
      return true;
    }
  }
  if (QVGalleryExportPanel* panel = vc_->exportViewController()) {
    panel->exportAllImagesWithExportType(type);
    return true;
  }
  return false;
}

void QVGalleryMainScreen::acceptDrop(const std::vector<std::string>& paths) {
  const size_t before = host_->imagePaths().size();
  if (host_->updatePaths(paths).empty()) return;
  // Photos already open are not added again: only the growth becomes rows.
  const size_t grown = host_->imagePaths().size() - before;
  if (grown) reloadLastCells(grown);
}
