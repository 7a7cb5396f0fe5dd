/*
 * Takes file drags over the window that the screens inside it do not take. The local file paths a
 * drag carries are passed through qv::validURLs and kept while the drag lasts, and the delegate
 * hears of the drag's entry, moves, exit and drop only while that kept list is non-empty. Qt's
 * drag events are mapped onto the draggingEntered, Updated, Exited and Ended steps. A copy is
 * offered only while paths are kept, and the list is cleared when the drag leaves or drops.
 */
#include "Ombrel/Classes/Application/MainWindow/QVOpenDragView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "QVAppKit/QVFileNames.h"
#include "QVPlatform/FileAdditions.h"

QVOpenDragView::~QVOpenDragView() {
  // The fetcher exists only once initialize has run, hence the check.
  if (promisesFetcher_) promisesFetcher_->stop();
}

void QVOpenDragView::initialize() {
  QVBasicView::initialize();
  // The screens sit inside the drag view: drags over them, which they do not take, come here.
  setAcceptDrops(true);
  promisesFetcher_ = QVFilePromisesFetcher::make();
}

QVDragOperation QVOpenDragView::currentDraggingOperation() const {
  // Example: a drag carrying only remote URLs keeps no paths, so it gets None and is refused.
  return URLs_.empty() ? QVDragOperation::None : QVDragOperation::Copy;
}

std::vector<std::string> QVOpenDragView::pathsFromMimeData(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // Only local file URLs become paths, and missing data or data without URLs gives an empty
    // list.
    if (url.isLocalFile()) paths.push_back(QVPathFromFileURL(url));
  }
  return paths;
}

QVDragOperation QVOpenDragView::draggingEntered(const QMimeData* data) {
  // A disabled view refuses the drag and leaves the kept list as it was.
  if (!draggingEnabled_) return QVDragOperation::None;
  completeURLFetchingAndNotify(qv::validURLs(pathsFromMimeData(data)));
  return currentDraggingOperation();
}

void QVOpenDragView::completeURLFetchingAndNotify(const std::vector<std::string>& urls) {
  URLs_ = urls;
  // An entry is reported only when at least one path passed.
  if (!URLs_.empty() && delegate_) delegate_->openDragViewDidEnter(this);
}

QVDragOperation QVOpenDragView::draggingUpdated(CGPoint location) {
  if (!draggingEnabled_) return QVDragOperation::None;
  if (delegate_ && !URLs_.empty()) delegate_->openDragViewDidMoveWhileDragging(this, location);
  return currentDraggingOperation();
}

void QVOpenDragView::draggingExited() {
  if (delegate_ && !URLs_.empty()) delegate_->openDragViewDidExit(this);
}

void QVOpenDragView::draggingEnded() { URLs_.clear(); }

bool QVOpenDragView::performDragOperation() {
  if (delegate_ && !URLs_.empty()) delegate_->openDragViewDidDrop(this);
  return true;
}

void QVOpenDragView::dragEnterEvent(QDragEnterEvent* event) {
  if (draggingEntered(event->mimeData()) == QVDragOperation::Copy) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void QVOpenDragView::dragMoveEvent(QDragMoveEvent* event) {
  if (draggingUpdated(pointFromQtPoint(event->position())) == QVDragOperation::Copy) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void QVOpenDragView::dragLeaveEvent(QDragLeaveEvent* event) {
  draggingExited();
  // The delegate is told first, because draggingExited reports only while paths are still kept.
  draggingEnded();
  event->accept();
}

void QVOpenDragView::dropEvent(QDropEvent* event) {
  // Disabling dragging during a drag makes the drop be refused even though paths are kept.
  const bool copy = currentDraggingOperation() == QVDragOperation::Copy && draggingEnabled_;
  if (copy) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    performDragOperation();
  } else {
    event->ignore();
  }
  // The list is cleared on both branches, so the next drag starts empty.
  draggingEnded();
}
