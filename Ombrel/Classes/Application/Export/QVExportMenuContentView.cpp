#include "Ombrel/Classes/Application/Export/QVExportMenuContentView.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>

#include "QVAppKit/NSView+TrackingLoop.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVPlatform/Log.h"

void QVExportMenuContentView::initialize() {
  QVRoundedView::initialize();
  setMouseDownCanMoveWindow(false);
  // Moves over a row reach the list (a widget without tracking would end them there).
  setMouseTracking(true);
  QVAccessibility::describe(this, {.role = QAccessible::PopupMenu});
}

void QVExportMenuContentView::setItems(std::vector<QVExportMenuItemPtr> items) {
  if (items == items_) return;
  items_ = std::move(items);
  updateUIWithCurrentItems();
}

CGSize QVExportMenuContentView::intrinsicContentSize() const {
  return CGSizeMake(kWidth, kRowHeight * double(items_.size()));
}

void QVExportMenuContentView::updateUIWithCurrentItems() {
  for (auto* row : itemViews_) {
    row->removeFromSuperview();
    row->deleteLater();
  }
  itemViews_.clear();
  highlightedItemView_ = nullptr;
  for (size_t i = 0; i < items_.size(); ++i) {
    auto* row = QVMake<QVExportMenuItemView>();
    row->setItem(items_[i]);
    row->setObjectName(QString("view%1").arg(i));
    row->setMouseTracking(true);
    QVAccessibility::describe(row, {.role = QAccessible::MenuItem,
                                    .name = [row] { return row->titleLabel()->title().value_or(""); },
                                    .press = [this, row] { chooseItemView(row); },
                                    .selected = [row] { return row->highlighted(); },
                                    .focused =
                                        [row] {
                                          const QWidget* focus = QApplication::focusWidget();
                                          return row->highlighted() && focus && focus->isAncestorOf(row);
                                        }});
    addSubview(row);
    itemViews_.push_back(row);
  }
  setNeedsLayout();
  layoutSubtreeIfNeeded();
}

void QVExportMenuContentView::layout() {
  QVRoundedView::layout();
  // Rows from the top down, each the list's width.
  const CGSize size = bounds().size;
  for (size_t i = 0; i < itemViews_.size(); ++i)
    itemViews_[i]->setFrame(CGRectMake(0, size.height - kRowHeight * double(i + 1), size.width, kRowHeight));
}

QVExportMenuItemView* QVExportMenuContentView::itemAtPoint(QPointF windowPoint) const {
  for (auto* row : itemViews_) {
    if (!row->window()) continue;
    const QPointF local = row->mapFrom(row->window(), windowPoint);
    if (QRectF(row->rect()).contains(local)) return row;
  }
  return nullptr;
}

void QVExportMenuContentView::highlightItemIfNeededAtPoint(QPointF windowPoint) {
  QVExportMenuItemView* row = itemAtPoint(windowPoint);
  if (row == highlightedItemView_) return;
  for (auto* view : itemViews_) view->setHighlighted(false);
  if (row) row->setHighlighted(true);
  highlightedItemView_ = row;
}

QVExportMenuItemView* QVExportMenuContentView::selectItemForLocationInWindow(QPointF windowPoint) {
  QVLogDebug("select");
  for (auto* view : itemViews_) view->setHighlighted(false);
  QVExportMenuItemView* row = itemAtPoint(windowPoint);
  if (row) row->setHighlighted(true);
  highlightedItemView_ = row;
  return row;
}

QVExportMenuItemView* QVExportMenuContentView::moveHighlight(int step) {
  if (itemViews_.empty() || step == 0) return highlightedItemView_;
  const int count = int(itemViews_.size());
  const auto at = std::find(itemViews_.begin(), itemViews_.end(), highlightedItemView_);
  int index = at == itemViews_.end() ? (step > 0 ? -1 : count) : int(at - itemViews_.begin());
  index = ((index + step) % count + count) % count;
  for (auto* view : itemViews_) view->setHighlighted(false);
  highlightedItemView_ = itemViews_[size_t(index)];
  highlightedItemView_->setHighlighted(true);
  return highlightedItemView_;
}

void QVExportMenuContentView::deselectAllItems() {
  for (auto* view : itemViews_) view->setHighlighted(false);
  highlightedItemView_ = nullptr;
}

void QVExportMenuContentView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() != Qt::NoButton) return QVRoundedView::mouseMoveEvent(event);
  event->accept();
  mouseMoved(event->scenePosition());
}

void QVExportMenuContentView::leaveEvent(QEvent* event) {
  QVRoundedView::leaveEvent(event);
  mouseExited();
}

void QVExportMenuContentView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QVRoundedView::mousePressEvent(event);
  event->accept();
  highlightItemIfNeededAtPoint(event->scenePosition());
  QPointer<QVExportMenuContentView> weak(this);
  NSViewTrackingLoop::runTrackingLoop(
      this,
      [weak](const QMouseEvent& e) {
        if (weak) weak->highlightItemIfNeededAtPoint(e.scenePosition());
      },
      [weak](const QMouseEvent&) {
        if (weak && weak->highlightedItemView_) weak->chooseItemView(weak->highlightedItemView_);
      });
}

void QVExportMenuContentView::chooseItemView(QVExportMenuItemView* row) {
  const QVExportMenuItemPtr item = row->item();
  row->setHighlighted(false);
  highlightedItemView_ = nullptr;
  if (delegate_) delegate_->exportMenuContentViewDidSelectExportMenuItem(this, item);
}
