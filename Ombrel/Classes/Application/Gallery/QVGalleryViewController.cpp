#include "Ombrel/Classes/Application/Gallery/QVGalleryViewController.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryCollectionView.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryModel.h"
#include "Ombrel/Classes/Application/Gallery/QVGalleryServices.h"
#include "Ombrel/Classes/Application/MainWindow/QVExportImageDatasource.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/Services/QVTextAdditions.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/QVAbstractScroller.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVGuard.h"
#include "QVAppKit/QVScrollView.h"
#include "QVAppKit/QVShadowRenderer.h"
#include "QVAppKit/QVSliderView.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/MainExecutor.h"
#include "QVPlatform/NotificationCenter.h"

namespace {

// The gallery's own background under the quick preview's corners. The preview floats over the
// gallery with its corners cut round, the bottom right one by 30 points; a wide photo's preview
// reaches down to the export pill there, and through the cut the pill showed as if laid over the
// preview's corner. Painted above the gallery's controls under each corner square of the preview,
// the background lets the preview cover all of its frame and still look round against the gallery.
class QVQuickPreviewCornerCover : public QWidget {
 public:
  QVQuickPreviewCornerCover(QWidget* gallery, QVSolvaneWindow* preview) : QWidget(gallery), preview_(preview) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    preview->installEventFilter(this);
    // The window's frame animation resizes the content after the window's own events.
    if (QWidget* content = preview->contentView()) content->installEventFilter(this);
    if (QWidget* window = gallery->window()) window->installEventFilter(this);
    hide();
  }
  ~QVQuickPreviewCornerCover() override {
    if (preview_) preview_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) follow();
    return false;
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QVUIStyle::themeBGColor()); }

 private:
  // Takes the place of the preview's corners as the gallery sees them; hidden with the preview.
  void follow() {
    QWidget* gallery = parentWidget();
    QWidget* content = preview_ ? preview_->contentView() : nullptr;
    if (!gallery || !content || !preview_->isVisible()) {
      hide();
      return;
    }
    const QRect frame(gallery->mapFromGlobal(content->mapToGlobal(QPoint(0, 0))), content->size());
    const QVCornerRadii radii = preview_->cornerRadii();
    QRegion corners;
    auto add = [&](double radius, bool right, bool bottom) {
      const int side = int(std::ceil(radius));
      corners += QRect(right ? frame.right() + 1 - side : frame.left(),
                       bottom ? frame.bottom() + 1 - side : frame.top(), side, side);
    };
    add(radii.topLeft, false, false);
    add(radii.topRight, true, false);
    add(radii.bottomRight, true, true);
    add(radii.bottomLeft, false, true);
    corners &= gallery->rect();
    if (corners.isEmpty()) {
      hide();
      return;
    }
    const QRect bounds = corners.boundingRect();
    setGeometry(bounds);
    setMask(corners.translated(-bounds.topLeft()));
    show();
    raise();
  }

  QVGuard<QVSolvaneWindow> preview_;
};

// A picture of the grid blurred once, laid over it while an export runs.
class QVGalleryBlurredView : public QVView {
 public:
  using QVView::QVView;
  void setPicture(QPixmap picture) {
    picture_ = std::move(picture);
    update();
  }
  const QPixmap& picture() const { return picture_; }

 protected:
  void drawContent(QPainter& painter) override {
    if (!picture_.isNull()) painter.drawPixmap(QRectF(rect()), picture_, QRectF(picture_.rect()));
  }

 private:
  QPixmap picture_;
};

// The local key-down monitor: key presses in the gallery's window or the quick preview's.
class QVGalleryKeyMonitor : public QObject {
 public:
  QVGalleryKeyMonitor(QVGalleryViewController* controller) : controller_(controller) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !controller_->view()) return false;
    QWidget* window = widget->window();
    const bool inGallery = window == controller_->view()->window();
    const bool inPreview = controller_->hasQuickPreviewController() &&
                           window == static_cast<QWidget*>(controller_->quickPreviewController()->window());
    if (!inGallery && !inPreview) return false;
    return controller_->keyDownMonitor(static_cast<QKeyEvent*>(event));
  }

 private:
  QVGalleryViewController* controller_;
};

std::string formatCount(const std::string& format, const std::string& value) {
  std::string text = format;
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

QVGalleryViewController::QVGalleryViewController(std::shared_ptr<QVGalleryServices> services)
    : services_(services ? std::move(services) : QVGalleryServices::shared()) {}

QVGalleryViewController::~QVGalleryViewController() {
  alive_.reset();
  keyDownMonitor_.reset();
  quickPreview_.reset();
  exportPanel_.reset();
}

void QVGalleryViewController::loadView() {
  root_ = QVMake<QVView>(CGRectMake(0, 0, 800, 600));
  setView(root_);
}

void QVGalleryViewController::viewDidLoad() {
  QVOverlayedViewController::viewDidLoad();
  backgroundView_ = QVMake<QVView>(CGRectMake(0, 0, 10, 10));
  backgroundView_->setBackgroundColor(QVUIStyle::themeBGColor());
  root_->addSubview(backgroundView_);
  backgroundView_->lower();
  model_ = new QVGalleryModel(services_, root_);
  model_->setPictureBackground(QVUIStyle::themeBGColor());
  {
    // A photo whose picture does not decode leaves the gallery as a deleted one does: no cell, not
    // counted in the export (the alert names it with its reason).
    std::weak_ptr<int> alive = alive_;
    model_->setRefusedPhotoHandler([this, alive](const std::string& path) {
      if (!alive.lock()) return;
      const std::vector<std::string> all = model_->paths();
      const auto it = std::find(all.begin(), all.end(), path);
      if (it != all.end()) removeItemsAtIndexPaths({int(it - all.begin())});
    });
  }
  collectionView_ = new QVGalleryCollectionView(root_);
  cell_ = new QVPreviewCollectionViewCell(model_, collectionView_);
  cell_->setSelectionStyle(QVUIStyle::cellSelectionStyle());
  cell_->setDelegate(this);
  collectionView_->setItemDelegate(cell_);
  collectionView_->setModel(model_);
  setupCollectionView();
  std::weak_ptr<int> alive = alive_;
  QObject::connect(collectionView_->selectionModel(), &QItemSelectionModel::selectionChanged, collectionView_,
                   [this, alive] {
                     if (alive.lock()) onSelectionChanged();
                   });
  collectionView_->onContextMenu = [this](const QPoint& position) {
    if (QMenu* menu = createContextMenu()) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(position);
    }
  };
  root_->addConstraint([this] { layoutSubviews(); });
  reloadData();
  configureExportViewController();
  progressLabel_ = QVMake<QVLabel>();
  progressLabel_->setBackgroundColor(QColor(0, 0, 0, 160));
  progressLabel_->setTitleColor(Qt::white);
  progressLabel_->setFont(QVFonts::systemFontOfSize(12, QFont::DemiBold));
  progressLabel_->setAlignment(QVTextAlignmentCenter);
  progressLabel_->setUserInteractionEnabled(false);
  progressLabel_->setHidden(true);
  root_->addSubview(progressLabel_);
  progressTimer_ = new QTimer(root_);
  progressTimer_->setInterval(kProgressIntervalMs);
  QObject::connect(progressTimer_, &QTimer::timeout, root_, [this, alive] {
    if (alive.lock()) updateProcessingProgress();
  });
  progressTimer_->start();
  layoutSubviews();
}

std::string QVGalleryViewController::processingProgressText(size_t left, size_t total) {
  if (left == 0) return {};
  return QVLocalizedFormat("Enhancing photos: %lu of %lu left", {std::to_string(left), std::to_string(total)});
}

void QVGalleryViewController::updateProcessingProgress() {
  if (!model_ || !progressLabel_) return;
  model_->setPendingPaths(services_->photosBeingProcessed());
  const size_t left = model_->pendingCount(), total = size_t(model_->rowCount());
  const std::string text = processingProgressText(left, total);
  if (left != loggedPending_) {
    QVLog(1, "gallery: %zu of %zu photos being enhanced", left, total);
    // What the window says and which cells carry the mark, for whoever reads the log (the walks).
    std::string marked;
    std::set<std::string> named;
    for (const std::string& path : model_->paths()) {
      if (!model_->isPending(path) || !named.insert(path).second) continue;
      marked += (marked.empty() ? "" : " | ") + qv::lastPathComponent(path);
    }
    QVLog(1, "gallery progress shown: \"%s\"; marked: %s", text.c_str(), marked.empty() ? "none" : marked.c_str());
    loggedPending_ = left;
  }
  if (progressLabel_->isHidden() != text.empty() || (progressLabel_->title().value_or("") != text)) {
    progressLabel_->setTitle(text);
    progressLabel_->setHidden(text.empty());
    layoutSubviews();
  }
  if (left > 0 && cell_ && collectionView_) {
    cell_->advancePendingPhase();
    collectionView_->viewport()->update();
  }
}

void QVGalleryViewController::setupCollectionView() {
  auto* scroller = new QVAbstractScroller();
  scroller->setCornerRadius(5);
  scroller->setKnobColor(QColor::fromRgbF(0.2235294133424759, 0.24313725531101227, 0.2666666805744171, 1));
  scroller->setScrollerWidth(4);
  scroller->setKnobSlotWidth(4);
  collectionView_->scrollView()->setVerticalScroller(scroller);
}

void QVGalleryViewController::configureExportViewController() {
  exportPanel_ = QVGalleryExportPanel::make(this);
  if (!exportPanel_) return;
  exportPanel_->updateWithExportState(0);
  if (QWidget* panel = exportPanel_->view()) QVEmbedInContainer(panel, root_);
}

void QVGalleryViewController::layoutSubviews() {
  if (!root_) return;
  const QRect bounds = root_->rect();
  if (backgroundView_) backgroundView_->setGeometry(bounds);
  const QRect grid = bounds.adjusted(0, int(kTopInset), 0, 0);
  if (collectionView_) collectionView_->setGeometry(grid);
  if (blurredView_) blurredView_->setGeometry(grid);
  if (progressLabel_ && !progressLabel_->isHidden()) {
    const CGSize text = progressLabel_->intrinsicContentSize();
    const int w = int(std::ceil(text.width)) + 24, h = 22;
    progressLabel_->setGeometry(QRect(grid.left() + (grid.width() - w) / 2, grid.top() + 6, w, h));
    progressLabel_->setCornerRadius(h / 2.0);
    progressLabel_->raise();
  }
}

bool QVGalleryViewController::shouldStartProcessingThumbsOnLayout() const {
  return model_ ? model_->shouldStartProcessingThumbs() : true;
}

void QVGalleryViewController::setShouldStartProcessingThumbsOnLayout(bool start) {
  view();
  model_->setShouldStartProcessingThumbs(start);
}

QVQuickPreviewWindowController* QVGalleryViewController::quickPreviewController() {
  if (!quickPreview_) {
    quickPreview_ = std::make_unique<QVQuickPreviewWindowController>();
    quickPreview_->setDelegate(this);
    std::weak_ptr<int> alive = alive_;
    quickPreview_->setPlacementArea([this, alive] { return alive.lock() ? quickPreviewArea() : CGRectZero; });
    if (root_ && quickPreview_->window()) new QVQuickPreviewCornerCover(root_, quickPreview_->window());
  }
  return quickPreview_.get();
}

std::vector<std::string> QVGalleryViewController::paths() const {
  if (!datasource_) return {};
  return datasource_->imagesPaths().value_or(std::vector<std::string>{});
}

// ---- Appearing ----

void QVGalleryViewController::viewWillAppear() {
  if (keyDownMonitor_) return;
  keyDownMonitor_ = std::make_unique<QVGalleryKeyMonitor>(this);
  qApp->installEventFilter(keyDownMonitor_.get());
}

void QVGalleryViewController::viewWillDisappear() {
  if (isQuickpreviewVisible()) quickPreview_->window()->close();
  keyDownMonitor_.reset();
}

// ---- Reloading ----

void QVGalleryViewController::update() {
  reloadData();
  if (exportPanel_) exportPanel_->reload();
}

void QVGalleryViewController::reloadData() {
  view();
  model_->setPaths(paths());
}

void QVGalleryViewController::reloadLastCells(uint64_t) {
  view();
  // The rows inserted are the list's real growth, whatever count the caller expected.
  model_->setPaths(paths());
  if (exportPanel_) exportPanel_->updateExportedItemsCount();
}

void QVGalleryViewController::insertIndexPath(const std::set<int>&) {
  view();
  model_->setPaths(paths());
}

std::vector<CGRect> QVGalleryViewController::cellRects() {
  return collectionView_ ? collectionView_->cellRects() : std::vector<CGRect>{};
}

CGRect QVGalleryViewController::cellRectForItemAtIndexPath(int row, bool reverseCoordinateSpace) const {
  if (!collectionView_) return CGRectZero;
  CGRect rect = collectionView_->cellRectForItem(row, reverseCoordinateSpace);
  // The grid lies below the title bar inside the screen's view.
  if (!reverseCoordinateSpace) rect.origin.y += kTopInset;
  return rect;
}

NSImageRef QVGalleryViewController::shownImageAtPath(const std::string& path) {
  if (!model_) return nullptr;
  NSImageRef processed = model_->processedImage(path);
  return processed ? processed : model_->originalImage(path);
}

std::map<std::string, QWidget*> QVGalleryViewController::animatableViews() {
  std::map<std::string, QWidget*> views{{kQVGalleryViewControllerCollectionViewKey, collectionView_},
                                        {kQVGalleryViewControllerBackgroundViewKey, backgroundView_}};
  if (exportPanel_) {
    if (QWidget* button = exportPanel_->exportPhotosButton()) {
      views[kQVGalleryViewControllerExportPhotosButtonKey] = button;
    } else {
      for (const auto& [key, view] : exportPanel_->animatableViews()) views[key] = view;
    }
  }
  return views;
}

QVQuickPreviewScreen* QVGalleryViewController::quickPreviewViewController() const {
  return isQuickpreviewVisible() ? quickPreview_->singleImageViewController() : nullptr;
}

void QVGalleryViewController::willPrepareToHideWindow() {
  if (isQuickpreviewVisible()) hideQuickpreview();
}

bool QVGalleryViewController::exportPanelIsPluginPanel() { return services_->isPluginMode(); }

uint64_t QVGalleryViewController::exportState() const { return exportPanel_ ? exportPanel_->currentState() : 0; }

// ---- Start over, blur ----

void QVGalleryViewController::prepareToStartOver(std::function<void()> block) {
  if (collectionView_) collectionView_->scrollView()->setVerticalScroller(nullptr);
  if (isQuickpreviewVisible()) hideQuickpreview();
  if (exportState() == 1 && exportPanel_ && exportPanel_->view()) {
    QPointer<QWidget> panel = exportPanel_->view();
    NSViewExtensions::appear(panel, false, true, 0.2, [panel, block] {
      if (panel) panel->setParent(nullptr);
      if (block) block();
    });
    return;
  }
  if (block) block();
}

void QVGalleryViewController::startOver() {
  if (delegate_) delegate_->removeAllItemsInGalleryController(this);
}

void QVGalleryViewController::enableCollectionControls(bool enabled) {
  if (collectionView_) collectionView_->setGridEnabled(enabled);
}

void QVGalleryViewController::showBlur() {
  if (isQuickpreviewVisible()) hideQuickpreview();
  enableCollectionControls(false);
  if (!collectionView_) return;
  if (!blurredView_) {
    blurredView_ = QVMake<QVGalleryBlurredView>(CGRectMake(0, 0, 10, 10));
    blurredView_->setParent(root_);
  }
  // One picture of the grid over its background, blurred once. The radius is a standard deviation
  // in points; the box blur's radius is two of them, in pixels.
  const QPixmap grab = collectionView_->grab();
  const double ratio = grab.devicePixelRatio();
  QImage image(grab.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(QVUIStyle::themeBGColor());
  {
    QPainter painter(&image);
    QPixmap unscaled = grab;
    unscaled.setDevicePixelRatio(1);
    painter.drawPixmap(0, 0, unscaled);
  }
  QVBlurImage(image, 2 * kBlurRadius * ratio);
  // The blur thins out at the edges: laid over the background again, the picture stays opaque and
  // nothing sharp shows through.
  QImage opaque(image.size(), QImage::Format_RGB32);
  opaque.fill(QVUIStyle::themeBGColor());
  {
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
  }
  QPixmap picture = QPixmap::fromImage(opaque);
  picture.setDevicePixelRatio(ratio);
  static_cast<QVGalleryBlurredView*>(blurredView_.data())->setPicture(picture);
  layoutSubviews();
  blurredView_->show();
  blurredView_->raise();
  if (exportPanel_ && exportPanel_->view()) exportPanel_->view()->raise();
}

void QVGalleryViewController::hideBlur() {
  enableCollectionControls(true);
  if (blurredView_) {
    blurredView_->hide();
    blurredView_->deleteLater();
    blurredView_ = nullptr;
  }
}

// ---- Export panel ----

void QVGalleryViewController::exportControllerDidStart(QVGalleryExportPanel* panel) {
  showBlur();
  onExportVCStateChange(panel ? panel->currentState() : exportState());
}

void QVGalleryViewController::exportControllerDidCancel(QVGalleryExportPanel* panel) {
  const uint64_t state = panel ? panel->currentState() : exportState();
  // A cancel after photos were written leaves the end view up (how many, and where) until DONE: the grid
  // stays blurred under it, as under a finished export's, or its words stand unreadable over the photos.
  if (state != 2) hideBlur();  // 2: the end view
  onExportVCStateChange(state);
}

void QVGalleryViewController::exportControllerDidFinish(QVGalleryExportPanel* panel) {
  hideBlur();
  onExportVCStateChange(panel ? panel->currentState() : exportState());
}

void QVGalleryViewController::exportControllerDidChangeExportState(QVGalleryExportPanel*, uint64_t state) {
  qv::NotificationCenter::defaultCenter().post(kQVExportViewStateDidChangeNotification,
                                               std::make_shared<uint64_t>(state == 0 ? 1 : 0));
}

void QVGalleryViewController::onExportVCStateChange(uint64_t state) {
  if (auto* window = dynamic_cast<QVSolvaneWindow*>(windowOfView())) window->setImportMoreButtonEnabled(state == 0);
}

QWidget* QVGalleryViewController::windowOfView() const { return root_ ? root_->window() : nullptr; }

// ---- Selection and deleting ----

std::set<int> QVGalleryViewController::selectedRows() const {
  std::set<int> rows;
  if (!collectionView_ || !collectionView_->selectionModel()) return rows;
  for (const QModelIndex& index : collectionView_->selectionModel()->selectedIndexes()) rows.insert(index.row());
  return rows;
}

void QVGalleryViewController::selectRows(const std::set<int>& rows) {
  view();
  QItemSelection selection;
  for (int row : rows) {
    const QModelIndex index = model_->index(row);
    if (index.isValid()) selection.select(index, index);
  }
  collectionView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!rows.empty())
    collectionView_->selectionModel()->setCurrentIndex(model_->index(*rows.begin()), QItemSelectionModel::NoUpdate);
}

std::vector<std::string> QVGalleryViewController::photoPathsAtIndexPaths(const std::set<int>& rows) const {
  // Rows are the grid's: the photo a row stands for is the one its cell shows.
  const std::vector<std::string> all = model_ ? model_->paths() : paths();
  std::vector<std::string> result;
  for (int row : rows) {
    if (row >= 0 && size_t(row) < all.size()) result.push_back(all[size_t(row)]);
  }
  return result;
}

void QVGalleryViewController::removeItemsAtIndexPaths(const std::set<int>& rows) {
  view();
  const std::vector<std::string> all = model_->paths();
  if (rows.size() == all.size()) {
    startOver();
    return;
  }
  const std::vector<std::string> removed = photoPathsAtIndexPaths(rows);
  std::optional<std::string> lonePath;
  std::vector<int> left;
  for (int row = 0; row < int(all.size()); ++row) {
    if (!rows.count(row)) left.push_back(row);
  }
  if (all.size() - removed.size() == 1 && left.size() == 1) {
    lonelyCachedCellRect_ = collectionView_ ? collectionView_->cellRectForItem(left.front()) : CGRectZero;
    lonePath = all[size_t(left.front())];
  }
  if (lonePath) {
    if (!delegate_ || !delegate_->answersDidLeaveASingleImage()) return;
    QVExportImageDatasource* storage = datasource_ ? datasource_->exportPathStorage() : nullptr;
    if (storage) storage->saveTempPath(*lonePath);
    std::weak_ptr<int> alive = alive_;
    auto services = services_;
    delegate_->galleryViewControllerDidLeaveASingleImageWithPath(this, *lonePath, [services, removed, storage] {
      services->deleteImagesWithPaths(removed);
      if (storage) storage->clearTempPaths();
    });
    // The window may have left the gallery at once, destroying this controller with it.
    if (alive.lock()) validateQuickPreviewVisibility();
    return;
  }
  services_->deleteImagesWithPaths(removed);
  // The source list tells the main window at once, which may have reloaded the grid already: the
  // rows go by their photos, never by number, so no photo left loses its cell.
  model_->removePaths(removed);
  if (exportPanel_) exportPanel_->reload();
  validateQuickPreviewVisibility();
}

// ---- Context menu ----

std::vector<std::string> QVGalleryViewController::contextMenuTitles() const {
  if (services_->isPluginMode()) return {};
  const size_t selected = selectedRows().size();
  const std::string count = selected ? std::to_string(selected) : qv::QVSLocalization::localizedStringForKey("All");
  // One selected photo is "Image"; several, or all, are "Images".
  const bool one = selected == 1;
  return {formatCount(qv::QVSLocalization::localizedStringForKey(one ? "Export %@ Image..." : "Export %@ Images..."),
                      count),
          formatCount(qv::QVSLocalization::localizedStringForKey(one ? "Delete %@ Image..." : "Delete %@ Images..."),
                      count)};
}

QMenu* QVGalleryViewController::createContextMenu() {
  const std::vector<std::string> titles = contextMenuTitles();
  if (titles.empty()) return nullptr;
  auto* menu = new QMenu(collectionView_);
  menu->setStyleSheet(QVUIStyle::menuStyleSheet());
  std::weak_ptr<int> alive = alive_;
  QObject::connect(menu->addAction(QString::fromStdString(titles[0])), &QAction::triggered, menu, [this, alive] {
    if (alive.lock()) selectMenuExportImages();
  });
  QObject::connect(menu->addAction(QString::fromStdString(titles[1])), &QAction::triggered, menu, [this, alive] {
    if (alive.lock()) selectMenuRemoveImages();
  });
  return menu;
}

void QVGalleryViewController::selectMenuExportImages() {
  const std::set<int> rows = selectedRows();
  const std::vector<std::string> chosen = rows.empty() ? paths() : photoPathsAtIndexPaths(rows);
  if (!chosen.empty() && exportPanel_) exportPanel_->exportPhotosToDisk(chosen);
}

void QVGalleryViewController::selectMenuRemoveImages() {
  const std::set<int> rows = selectedRows();
  if (rows.empty()) {
    startOver();
  } else {
    removeItemsAtIndexPaths(rows);
  }
}

// ---- Keys ----

bool QVGalleryViewController::keyDownMonitor(QKeyEvent* event) {
  // The keys this controller hands on to the grid pass the monitor again: let them through.
  if (forwardingKeyDown_) return false;
  // A control the keyboard moved to (its ring shows: the export menu, a window button) takes its
  // own keys; Escape stays the screen's (it closes the innermost thing open).
  if (QWidget* focus = QApplication::focusWidget();
      focus && event->key() != Qt::Key_Escape && QVFocusRing::isShowing(focus))
    return false;
  // A slider holding the keyboard moves by its keys (the preview's strength, opened by Space, holds
  // it without a ring): the arrows stepped to another photo under a user setting the strength, and a
  // screen reader, told nothing of the slider, said nothing.
  if (auto* slider = dynamic_cast<QVSliderView*>(QApplication::focusWidget());
      slider && slider->valueForKey(event->key()))
    return false;
  if (!collectionView_ || !collectionView_->enabled()) return true;
  // Space and Escape act once a press. Repeats of a held key (or of one released while the program
  // was busy: the window system repeats it meanwhile) flipped the preview open and shut with each
  // one, and the first press's answer could be undone before it was seen.
  // The repeats are taken where the press would be, and do nothing.
  if (event->isAutoRepeat() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape))
    return !services_->isFilePanelShown() && (event->key() == Qt::Key_Space || isQuickpreviewVisible());
  if (!handleKeyDownEvent(event->key(), event->modifiers())) return false;
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_Left ||
      event->key() == Qt::Key_Right) {
    const bool stepped = isQuickpreviewVisible() && selectedRows().size() >= 2 &&
                         (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right);
    if (!stepped) keyDown(event);
  }
  return true;
}

bool QVGalleryViewController::handleKeyDownEvent(int key, Qt::KeyboardModifiers) {
  if (services_->isFilePanelShown()) return false;
  switch (key) {
    case Qt::Key_Space:
      setQuickpreviewShown(!isQuickpreviewVisible());
      return true;
    case Qt::Key_Escape: {
      // Closes the innermost thing open: the preview's menu or slider, else the preview (as space
      // does); without a preview it is not ours.
      if (!isQuickpreviewVisible()) return false;
      QVQuickPreviewScreen* screen = quickPreview_->singleImageViewController();
      if (screen && screen->closeOpenControl()) return true;
      setQuickpreviewShown(false);
      return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
      if (services_->isPluginMode()) return true;
      if (!services_->isImportExportMenuEnabled()) return false;
      const std::set<int> rows = selectedRows();
      if (rows.empty()) return true;
      removeItemsAtIndexPaths(rows);
      return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (isQuickpreviewVisible() && selectedRows().size() >= 2) {
        if (key == Qt::Key_Left) {
          quickPreview_->showPrevImage();
        } else {
          quickPreview_->showNextImage();
        }
      }
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

void QVGalleryViewController::keyDown(QKeyEvent* event) {
  // The arrows move the grid's selection, as in any grid of pictures.
  if (!collectionView_) return;
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
  forwardingKeyDown_ = true;
  QApplication::sendEvent(collectionView_, &copy);
  forwardingKeyDown_ = false;
}

// ---- Quick preview ----

bool QVGalleryViewController::isQuickpreviewVisible() const {
  return quickPreview_ && quickPreview_->window() && quickPreview_->window()->isVisible() && !quickPreview_->hidden();
}

void QVGalleryViewController::doubleClickGallaryItem(int) {
  if (!isQuickpreviewVisible()) showQuickpreview();
}

void QVGalleryViewController::showQuickpreview() {
  std::set<int> rows = selectedRows();
  // Nothing chosen, but the keyboard is on a cell of the focused grid (it starts on the first, and a
  // screen reader has said its name): that cell is chosen, as a click would, and shown.
  if (rows.empty() && collectionView_ && collectionView_->hasFocus() && collectionView_->currentIndex().isValid()) {
    selectRows({collectionView_->currentIndex().row()});
    rows = selectedRows();
  }
  const std::vector<std::string> selected = photoPathsAtIndexPaths(rows);
  if (selected.empty()) return;
  auto* preview = quickPreviewController();
  preview->setImagePaths(selected);
  preview->setSelectedIdx(0);
  const int first = *rows.begin();
  collectionView_->scrollTo(model_->index(first), QAbstractItemView::EnsureVisible);
  std::weak_ptr<int> alive = alive_;
  qv::MainExecutor::shared().async([this, alive, first] {
    if (!alive.lock() || !quickPreview_) return;
    quickPreview_->showFromRect(collectionItemFrameInScreenCoodinates(first),
                                dynamic_cast<QVSolvaneWindow*>(windowOfView()));
  });
}

void QVGalleryViewController::setQuickpreviewShown(bool shown) {
  // A key that comes while the preview grows or shrinks is not lost: it acts once the motion has
  // ended (an Escape during a slow opening closes the preview as soon as it is open).
  if (quickPreview_ && quickPreview_->animatesResize()) {
    std::weak_ptr<int> alive = alive_;
    quickPreview_->whenResizeEnds([this, alive, shown] {
      if (alive.lock() && isQuickpreviewVisible() != shown) setQuickpreviewShown(shown);
    });
    return;
  }
  if (shown) {
    showQuickpreview();
  } else {
    hideQuickpreview();
  }
}

void QVGalleryViewController::hideQuickpreview() {
  if (!quickPreview_) return;
  const std::vector<std::string> all = model_ ? model_->paths() : paths();
  const std::string selected = quickPreview_->selectedPath();
  int row = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == selected) {
      row = int(i);
      break;
    }
  }
  quickPreview_->hideToRect(row >= 0 ? collectionItemFrameInScreenCoodinates(row) : CGRectZero);
}

void QVGalleryViewController::validateQuickPreviewVisibility() {
  if (!isQuickpreviewVisible()) return;
  const std::vector<std::string> selected = photoPathsAtIndexPaths(selectedRows());
  const std::vector<std::string>& shown = quickPreview_->imagePaths();
  if (std::set<std::string>(shown.begin(), shown.end()) == std::set<std::string>(selected.begin(), selected.end()))
    return;
  if (!selected.empty() && paths().size() >= 2) {
    const std::string previous = quickPreview_->selectedPath();
    quickPreview_->changeImagePaths(selected);
    const auto it = std::find(selected.begin(), selected.end(), previous);
    quickPreview_->setSelectedIdx(it == selected.end() ? 0 : int64_t(it - selected.begin()));
  } else {
    hideQuickpreview();
  }
}

void QVGalleryViewController::onSelectionChanged() {
  if (!isQuickpreviewVisible()) return;
  const std::vector<std::string> selected = photoPathsAtIndexPaths(selectedRows());
  if (!selected.empty()) quickPreview_->changeImagePaths(selected);
}

CGRect QVGalleryViewController::collectionItemFrameInScreenCoodinates(int row) const {
  if (!collectionView_ || !model_ || !collectionView_->window()) return CGRectZero;
  QModelIndex index = model_->index(row);
  QRect item = collectionView_->visualRect(index);
  // A cell scrolled away stands in with the first visible one.
  if (!item.intersects(collectionView_->viewport()->rect())) {
    const std::vector<int> visible = collectionView_->visibleRows();
    if (visible.empty()) return CGRectZero;
    index = model_->index(visible.front());
    item = collectionView_->visualRect(index);
  }
  const CGRect image = cell_->imageFrameForIndex(index, CGRectMake(0, 0, item.width(), item.height()));
  // The image frame is y-up inside the item; flip it into the item's Qt space.
  const QRect inItem(int(image.origin.x), int(item.height() - image.origin.y - image.size.height),
                     int(image.size.width), int(image.size.height));
  const QPoint topLeft = collectionView_->viewport()->mapToGlobal(item.topLeft() + inItem.topLeft());
  return QVSolvaneWindow::screenRectFromQtRect(QRect(topLeft, inItem.size()));
}

CGRect QVGalleryViewController::quickPreviewArea() const {
  if (!root_ || !root_->isVisible()) return CGRectZero;
  // Below the title bar, above the band the export button stands in (as far above the button as
  // the button stands above the window's bottom edge), a margin in from each side.
  QRect area = root_->rect().adjusted(0, int(kTopInset), 0, 0);
  if (exportPanel_) {
    if (QWidget* button = exportPanel_->exportPhotosButton(); button && button->isVisible()) {
      const QRect pill(button->mapTo(root_, QPoint(0, 0)), button->size());
      const int below = std::max(0, root_->height() - (pill.y() + pill.height()));
      area.setBottom(std::min(area.bottom(), pill.y() - below - 1));
    }
  }
  area.adjust(int(kQuickPreviewMargin), int(kQuickPreviewMargin), -int(kQuickPreviewMargin), -int(kQuickPreviewMargin));
  if (area.isEmpty()) return CGRectZero;
  // On the screen as the program places its windows: the window's own position and the area's place in
  // it. (Under Wayland Qt does not know where the compositor keeps the window, and its global mapping
  // then disagrees with the position the preview is placed from.)
  const QWidget* window = root_->window();
  const QPoint topLeft = window->geometry().topLeft() + root_->mapTo(window, area.topLeft());
  return QVSolvaneWindow::screenRectFromQtRect(QRect(topLeft, area.size()));
}

void QVGalleryViewController::quickPreviewClickStartOverMenuItem(QVQuickPreviewWindowController*) {
  if (delegate_) delegate_->clickStartOverInGalleryController(this);
}
