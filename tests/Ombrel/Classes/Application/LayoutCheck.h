#pragma once
// What a laid-out view shows, measured from the widgets' geometry and their fonts (never pixels):
// each label's drawn text and each control's frame in one view's coordinates, and what covers
// what. A control is a view that takes the keyboard (pop-ups, buttons, sliders, fields, lists);
// what lies inside a control is the control's own.
#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "QVAppKit/QVLabel.h"

namespace layout_check {

struct Piece {
  QWidget* view = nullptr;
  QRectF rect;       // in the root's coordinates: a label's text as drawn, a control's frame
  bool label = false;
  bool cut = false;  // a label whose text is wider than the room it is given (drawn shortened)
  std::string name;
};

inline std::string nameOf(QWidget* view) {
  if (auto* label = dynamic_cast<QVLabel*>(view)) return "label \"" + label->title().value_or("") + "\"";
  if (auto* label = qobject_cast<QLabel*>(view)) return "label \"" + label->text().toStdString() + "\"";
  if (auto* combo = qobject_cast<QComboBox*>(view)) return "pop-up \"" + combo->currentText().toStdString() + "\"";
  if (auto* button = qobject_cast<QAbstractButton*>(view)) return "button \"" + button->text().toStdString() + "\"";
  const QString name = view->accessibleName().isEmpty() ? QString::fromLatin1(view->metaObject()->className())
                                                         : view->accessibleName();
  return "control \"" + name.toStdString() + "\"";
}

// Where a text of `advance` points sits in `room` under a horizontal alignment.
inline QRectF textIn(const QRectF& room, double advance, Qt::Alignment alignment) {
  const double width = std::min(advance, room.width());
  double x = room.left();
  if (alignment & Qt::AlignRight) x = room.right() - width;
  if (alignment & Qt::AlignHCenter) x = room.center().x() - width / 2;
  return QRectF(x, room.top(), width, room.height());
}

inline void collect(QWidget* root, QWidget* view, std::vector<Piece>& out) {
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow() || !widget->isVisibleTo(root) || widget->width() <= 0 ||
        widget->height() <= 0)
      continue;
    const QPoint origin = widget->mapTo(root, QPoint(0, 0));
    if (auto* label = dynamic_cast<QVLabel*>(widget)) {
      if (!label->title() || label->title()->empty()) continue;
      QFont spaced = label->font();
      if (label->spacing() != 0) spaced.setLetterSpacing(QFont::AbsoluteSpacing, label->spacing());
      const double advance = QFontMetricsF(spaced).horizontalAdvance(label->drawnText());
      const QRectF room = label->qtRectFromRect(label->textFrame()).intersected(QRectF(label->rect()));
      const Qt::Alignment alignment = QVLabel::alignmentFromAlignment(label->alignment()).value_or(Qt::AlignLeft);
      Piece piece{widget, textIn(room, advance, alignment).translated(origin), true, advance > room.width() + 0.5,
                  nameOf(widget)};
      out.push_back(piece);
      continue;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty() || label->wordWrap()) continue;
      const double advance = label->fontMetrics().horizontalAdvance(label->text());
      const QRectF room = QRectF(label->contentsRect());
      out.push_back({widget, textIn(room, advance, label->alignment()).translated(origin), true,
                     advance > room.width() + 0.5, nameOf(widget)});
      continue;
    }
    if (widget->focusPolicy() & Qt::TabFocus) {
      out.push_back({widget, QRectF(widget->rect()).translated(origin), false, false, nameOf(widget)});
      continue;
    }
    collect(root, widget, out);
  }
}

// Everything `root` shows, labels and controls.
inline std::vector<Piece> pieces(QWidget* root) {
  std::vector<Piece> out;
  collect(root, root, out);
  return out;
}

inline std::string describe(const QRectF& r) {
  return std::to_string(int(std::round(r.width()))) + "x" + std::to_string(int(std::round(r.height()))) + " at (" +
         std::to_string(int(std::round(r.x()))) + "," + std::to_string(int(std::round(r.y()))) + ")";
}

// The room between two rectangles (0 when they touch or cross).
inline double gapBetween(const QRectF& a, const QRectF& b) {
  const double dx = std::max({0.0, b.left() - a.right(), a.left() - b.right()});
  const double dy = std::max({0.0, b.top() - a.bottom(), a.top() - b.bottom()});
  return std::max(dx, dy);
}

// Every fault of the layout: a label cut, a label's text under a control, two controls closer than
// `gap` points (drawn as one), one line each.
inline std::vector<std::string> faults(QWidget* root, double gap = 4) {
  const std::vector<Piece> all = pieces(root);
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cut) out.push_back(all[i].name + " is cut (" + describe(all[i].rect) + ")");
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Piece &a = all[i], &b = all[j];
      if (a.label && b.label) continue;
      const double between = gapBetween(a.rect, b.rect);
      const bool overlap = a.rect.intersects(b.rect);
      if ((a.label || b.label) && overlap) {
        const Piece &label = a.label ? a : b, &control = a.label ? b : a;
        out.push_back(label.name + " (" + describe(label.rect) + ") lies under " + control.name + " (" +
                      describe(control.rect) + ")");
      } else if (!a.label && !b.label && (overlap || between < gap)) {
        out.push_back(a.name + " (" + describe(a.rect) + ") and " + b.name + " (" + describe(b.rect) + ") touch (" +
                      std::to_string(int(std::round(between))) + " points apart)");
      }
    }
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace layout_check
