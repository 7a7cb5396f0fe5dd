/*
 * Backs the export options' preset lists: the model keeps a snapshot of the presets its source
 * function returns, the delegate paints each row, and the list view filters selection changes
 * through its owner's rule and draws a keyboard focus ring. The model calls its source once when
 * built and again only in reload, which wraps the new read in a model reset. The view asks the
 * rule inside selectionCommand, before the selection model changes, while selectRowSilently writes
 * to the selection model directly and so bypasses the rule. Focus events record whether focus came
 * by keyboard, and paintEvent draws the ring only in that case.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVSettingsPresetViews.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "QVAppKit/QVArtwork.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"

// ---- QVSettingsPresetListModel ----

QVSettingsPresetListModel::QVSettingsPresetListModel(Rows rows, QObject* parent)
    : QAbstractListModel(parent), source_(std::move(rows)) {
  // A null source yields an empty list instead of calling an empty std::function, which would
  // throw bad_function_call.
  rows_ = source_ ? source_() : decltype(rows_){};
}

int QVSettingsPresetListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows, so any valid parent index reports zero
  // children.
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant QVSettingsPresetListModel::data(const QModelIndex& index, int role) const {
  auto preset = presetAt(index.row());
  // presetAt checks bounds itself, so an invalid index (row -1) or a stale row past the end gives
  // null, and the result is an empty QVariant.
  if (!index.isValid() || !preset) return {};
  // The tooltip carries the full name, which the delegate may elide in the row.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdString(preset->name());
  return {};
}

std::shared_ptr<QVBatchPreset> QVSettingsPresetListModel::presetAt(int row) const {
  // Negative rows and rows past the end both give null instead of indexing outside the vector.
  return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)] : nullptr;
}

void QVSettingsPresetListModel::reload() {
  // The reset around the swap makes attached views drop their indexes and selection into the old
  // rows.
  beginResetModel();
  rows_ = source_ ? source_() : decltype(rows_){};
  endResetModel();
}

// ---- QVSettingsPresetCellDelegate ----

// The controls' fill: the selection reads as one of the window's controls, the checkmark carries
// the theme colour as the check boxes and the segmented control do.
QColor QVSettingsPresetCellDelegate::selectionColor() { return QVUIStyle::batchSettingsStyle()->controlBGColor; }

QRect QVSettingsPresetCellDelegate::iconRect(const QRect& row) {
  // 9 high, 1.1 times as wide, 5 from the leading edge, centred vertically.
  const int h = 9, w = 10;
  // Example: for a 20-high row with top 0 and left 0, the icon is at x 5, y (20 - 9) / 2 = 5 by
  // integer division, and is 10 by 9.
  return QRect(row.left() + 5, row.top() + (row.height() - h) / 2, w, h);
}

QRect QVSettingsPresetCellDelegate::titleRect(const QRect& row) {
  const QRect icon = iconRect(row);
  // QRect::right() is left + width - 1, so the +1 returns to the icon's outer edge. Example: a row
  // from x 0 that is 200 wide has its icon right at 14, which gives a title at x 20 that is 199 -
  // 14 - 8 = 177 wide and 17 high.
  return QRect(icon.right() + 1 + 5, row.top() + (row.height() - 17) / 2, row.right() - icon.right() - 8, 17);
}

void QVSettingsPresetCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  // The save/restore pair keeps this row's pen, brush, font and hints from carrying over to the
  // next row painted with the same painter.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  const QRect row = option.rect;
  if (selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(selectionColor());
    // The one-pixel inset at top and bottom leaves a gap between stacked fills; the corner radius
    // is 5.
    painter->drawRoundedRect(QRectF(row).adjusted(0, 1, 0, -1), 5, 5);
    const QRect icon = iconRect(row);
    // The pixmap is asked for at the device's pixel ratio so the checkmark stays sharp on dense
    // screens; 1.0 is used when there is no device.
    painter->drawPixmap(icon, QVArtwork::pixmap("checkmark", CGSizeMake(icon.width(), icon.height()),
                                                painter->device() ? painter->device()->devicePixelRatioF() : 1.0,
                                                QVUIStyle::themeColor()));
  } else if (option.state & QStyle::State_MouseOver) {
    // State_MouseOver reaches the delegate because the view turns on mouse tracking and WA_Hover
    // on its viewport; a selected row draws its fill instead of the hover fill.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(255, 255, 255, 14));
    painter->drawRoundedRect(QRectF(row).adjusted(0, 1, 0, -1), 5, 5);
  }
  QFont font = QVFonts::fontWithName("SF Pro Display", 12);
  painter->setFont(font);
  painter->setPen(Qt::white);
  const QRect title = titleRect(row);
  // Right elision to the title's width ends a long name with an ellipsis instead of cutting it at
  // the edge.
  const QString text =
      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width());
  painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text);
  painter->restore();
}

QSize QVSettingsPresetCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The width follows the view's rect, or 200 when the option has no width yet; the fixed
  // kRowHeight works with setUniformItemSizes, so the view can size every row from one.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 200, kRowHeight);
}

// ---- QVSettingsPresetTableView ----

QVSettingsPresetTableView::QVSettingsPresetTableView(int64_t tag, QWidget* parent) : QListView(parent), tag_(tag) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setUniformItemSizes(true);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  // A slim scroll bar in the window's greys, without arrows.
  setStyleSheet(QStringLiteral(
      "QListView { background: transparent; border: none; outline: none; }"
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0 2px 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 3px; min-height: 16px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  // With no filled viewport, the container's background shows behind the rows.
  viewport()->setAutoFillBackground(false);
  // The delegate is parented to the view, so Qt deletes it along with the view.
  setItemDelegate(new QVSettingsPresetCellDelegate(this));
}

int QVSettingsPresetTableView::selectedRow() const {
  if (!selectionModel()) return -1;
  const auto rows = selectionModel()->selectedRows();
  // Single selection leaves at most one selected row; with none, the result is -1.
  return rows.isEmpty() ? -1 : rows.front().row();
}

void QVSettingsPresetTableView::selectRowSilently(int row) {
  if (!selectionModel() || !model()) return;
  // Any row out of range, -1 included, clears the selection and leaves the current index as it is.
  if (row < 0 || row >= model()->rowCount()) {
    selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = model()->index(row, 0);
  // Going straight to the selection model skips selectionCommand, so the rule is never asked here.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

QItemSelectionModel::SelectionFlags QVSettingsPresetTableView::selectionCommand(const QModelIndex& index,
                                                                                const QEvent* event) const {
  const auto flags = QListView::selectionCommand(index, event);
  // With no rule, or when Qt would change nothing anyway, the base flags pass through unchanged.
  if (!rule_ || flags == QItemSelectionModel::NoUpdate || !selectionModel()) return flags;
  bool leavesRowSelected;
  if (index.isValid()) {
    // On a row, a Deselect, or a Toggle of the row that is already selected (for example a
    // Ctrl-click), takes that row out of the selection; any other command leaves it selected.
    const bool removes = (flags & QItemSelectionModel::Deselect) ||
                         ((flags & QItemSelectionModel::Toggle) && selectionModel()->isSelected(index));
    leavesRowSelected = !removes;
  } else {
    // On empty space the index is invalid: a Clear empties the list, and anything else keeps
    // whatever is already selected.
    leavesRowSelected = !(flags & QItemSelectionModel::Clear) && selectionModel()->hasSelection();
  }
  // A refusal returns NoUpdate, so the selection model is not touched and no selection signal
  // fires.
  return rule_(leavesRowSelected) ? flags : QItemSelectionModel::NoUpdate;
}

void QVSettingsPresetTableView::focusInEvent(QFocusEvent* event) {
  // QVFocusRing decides from the focus reason and the previous state whether the keyboard ring
  // shows; the repaint makes the ring appear or vanish at once.
  keyboardFocus_ = QVFocusRing::showsAfterFocusIn(event->reason(), keyboardFocus_);
  QListView::focusInEvent(event);
  viewport()->update();
}

void QVSettingsPresetTableView::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = QVFocusRing::keptAfterFocusOut(event->reason(), keyboardFocus_);
  QListView::focusOutEvent(event);
  viewport()->update();
}

void QVSettingsPresetTableView::mousePressEvent(QMouseEvent* event) {
  // A click leaves the keyboard's ring.
  if (keyboardFocus_) {
    keyboardFocus_ = false;
    viewport()->update();
  }
  QListView::mousePressEvent(event);
}

void QVSettingsPresetTableView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  // Drawing after the base paint puts the ring on top of the rows.
  if (!showsFocusRing()) return;
  QPainter painter(viewport());
  const QModelIndex current = currentIndex();
  // With no current row, the ring goes around the whole viewport; its radius of 5 matches the row
  // fills.
  const QRect row = current.isValid() ? visualRect(current) : viewport()->rect();
  QVFocusRing::draw(painter, QRectF(row), 5);
}
