/*
 * Builds the open screen's view, wires its import button, and turns drag and file-panel events
 * into the view's blurred-photo and spring animations. The import click and the file chooser's
 * answer come back later, so they hold `alive_` only weakly and stop reaching this controller once
 * it is destroyed. Chosen files are validated first; then the title bar is taken out, the first
 * photo is blurred and the paths go to the delegate. `animatableViews` then hands those views, and
 * whether the blur shows, to whoever animates the change. Each method finds the view through
 * `mainView` and does nothing, or runs its completion at once, when that view is not a
 * `QVOpenView`.
 */
#include "Ombrel/Classes/Application/OpenScreen/QVOpenViewController.h"

#include "Ombrel/Classes/Application/MainWindow/QVExportImageDatasource.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenScreenServices.h"
#include "QVPlatform/NotificationCenter.h"

QVOpenViewController::QVOpenViewController() = default;

QVOpenViewController::~QVOpenViewController() { *alive_ = false; }

void QVOpenViewController::loadView() { setView(QVMake<QVOpenView>(CGRectMake(0, 0, 452, 440))); }

void QVOpenViewController::viewDidLoad() {
  QVOpenView* view = mainView();
  if (!view) return;
  // All four corners of the panel are rounded with a radius of 6.
  view->springView()->setRoundParams(QVRoundParams{kQVRectCornerAll, QVSMakeCornerRadii(6, 6, 6, 6)});
  // The title bar stays above the background and the blurred photo.
  view->titleBarContainer()->raise();
  // A weak copy: the view can outlive the controller and still hold this closure.
  std::weak_ptr<bool> alive = alive_;
  view->onImport = [this, alive] {
    if (alive.lock()) loadDocument();
  };
}

void QVOpenViewController::viewDidAppear() {
  QVOpenScreenServices::shared()->setAppLaunched();
  qv::NotificationCenter::defaultCenter().post(kQVOpenViewDidAppear);
}

QVOpenView* QVOpenViewController::mainView() { return dynamic_cast<QVOpenView*>(view()); }

void QVOpenViewController::insertTitleBarView(QWidget* view) {
  if (auto* open = mainView()) open->setTitleBarView(view);
}

void QVOpenViewController::updateBlurredImageWithURL(const std::optional<std::string>& url) {
  if (auto* open = mainView()) open->setBlurImageURL(url);
}

void QVOpenViewController::updateBlurredImageWithURL(const std::optional<std::string>& url,
                                                     std::function<void()> completion) {
  QVOpenView* open = mainView();
  if (!open) {
    if (completion) completion();
    return;
  }
  // Two empty URLs also compare equal here, so clearing twice waits the same way.
  if (url == open->blurImageURL()) {
    // The same photo again: the completion waits for the one being applied instead of being dropped.
    open->springView()->alsoWhenBlurredImageIsSetUp(std::move(completion));
    return;
  }
  // The completion is copied, not moved, because the check below may still need to call it.
  open->setBlurImageURL(url, [completion](bool) {
    if (completion) completion();
  });
  // A file that cannot be shown leaves nothing to wait for: the drop goes on, and the source list's
  // validation says what was refused.
  if (!open->springView()->isApplyingBlurredImage() && completion) completion();
}

void QVOpenViewController::waitForBlurredImageApply(std::function<void()> block) {
  if (auto* open = mainView()) {
    open->springView()->waitForBlurredImageToFinishSetup(std::move(block));
  } else if (block) {
    block();
  }
}

void QVOpenViewController::handleDragDidMoveWhileDragging(CGPoint location) {
  if (auto* open = mainView()) open->setDragLocation(location);
}

void QVOpenViewController::handleDragDidExitWithURLs(const std::vector<std::string>&) {
  if (auto* open = mainView()) open->setBlurImageURL(std::nullopt);
}

void QVOpenViewController::showAndHandleChooseFilesPanel() {
  QVOpenView* open = mainView();
  if (!open) return;
  // The panel pops up before the chooser opens, and pops out again if nothing usable comes back.
  open->springView()->popUp();
  std::weak_ptr<bool> alive = alive_;
  QVOpenScreenServices::shared()->showChooseFilesPanel(
      [this, alive](const std::optional<std::vector<std::string>>& chosen) {
        if (!alive.lock()) return;
        QVOpenView* view = mainView();
        if (!view) return;
        // Where none of the chosen files opens, the panel springs back before the alert says why.
        const std::vector<std::string> paths =
            chosen ? QVExportImageDatasource::validateFilenames(*chosen,
                                                                [view](const std::vector<std::string>& openable) {
                                                                  // Called by the validation with the files that can
                                                                  // be opened; an empty list means every chosen file
                                                                  // was refused.
                                                                  if (openable.empty()) view->springView()->popOut();
                                                                })
                   : std::vector<std::string>{};
        if (paths.empty()) {
          view->springView()->popOut();
          return;
        }
        // This order matters: the title bar leaves first, then the first photo is blurred, and the
        // flag is set before the delegate reads `animatableViews`.
        insertTitleBarView(nullptr);
        updateBlurredImageWithURL(paths.front());
        needToShowBlurredImageDuringAnimation_ = true;
        onDidOpenFiles(paths);
      });
}

void QVOpenViewController::onDidOpenFiles(const std::vector<std::string>& paths) {
  if (delegate_ && !paths.empty()) delegate_->openViewControllerDidOpenPaths(this, paths);
}

QVOpenAnimatableViews QVOpenViewController::animatableViews() {
  QVOpenAnimatableViews result;
  QVOpenView* open = mainView();
  // Null views are skipped, so a missing view leaves its key out of the map rather than mapping it
  // to null.
  auto put = [&](const char* key, QWidget* view) {
    if (view) result.views[key] = view;
  };
  if (open) {
    put(QVOpenViewControllerExportButtonKey, open->openButton());
    put(QVOpenViewControllerBackgroundViewKey, open->springView()->backgroundView());
    put(QVOpenViewControllerBlurredBackgroundViewKey, open->springView()->blurredView());
    put(QVOpenViewControllerControlsViewKey, open->controlsContainer());
    put(QVOpenViewControllerTitleBarKey, open->titleBarView());
    put(QVOpenViewControllerTitleBarContainerKey, open->titleBarContainer());
    put(QVOpenViewControllerSpringViewKey, open->springView());
  }
  result.blurIsShown = needToShowBlurredImageDuringAnimation_;
  return result;
}

// `f` uses a bottom-left origin. For example, f = (10, 20, 100, 50) inside 200×300 gives top
// 300−70 = 230, left 10, bottom 20 and right 200−110 = 90.
QVOpenViewController::EdgeInsets QVOpenViewController::edgeInsets(CGRect f, CGRect content) {
  EdgeInsets insets;
  insets.top = content.size.height - (f.origin.y + f.size.height);
  insets.left = f.origin.x;
  insets.bottom = f.origin.y;
  insets.right = content.size.width - (f.size.width + f.origin.x);
  return insets;
}

QVOpenViewController::EdgeInsets QVOpenViewController::contentsEdgeInset() {
  QVOpenView* open = mainView();
  CGRect spring = CGRectZero, content = CGRectZero;
  if (open) {
    QWidget* contentView = open->window();
    // In a `QVSolvaneWindow`, insets are measured against its content view rather than the whole
    // window.
    if (auto* window = dynamic_cast<QVSolvaneWindow*>(contentView)) contentView = window->contentView();
    // The spring view's frame in the window's content space.
    if (contentView && contentView != open->springView()) {
      const QRect r(open->springView()->mapTo(contentView, QPoint(0, 0)), open->springView()->size());
      content = CGRectMake(0, 0, contentView->width(), contentView->height());
      // The Qt rectangle has a top-left origin; it is flipped using the content height so that
      // `edgeInsets` can read it bottom-up.
      spring = QVGeometry::rectFromQtRect(QRectF(r), contentView->height());
    }
  }
  // With no view or content view, both rects stay zero and every inset is 0.
  return edgeInsets(spring, content);
}
