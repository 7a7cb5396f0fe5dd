#pragma once
// A row of equal segments, one selected: a filled rounded bar with a thin line between segments,
// titles centred, the selected one in its own colour on a darker fill. A click on a segment
// selects it and sends the action; `setSelectedSegment` from code never sends it.
//
// By keys each segment is a Tab stop of its own: Tab and Shift+Tab go through the segments before
// they leave the control, Left and Right move between them, and the segment the keyboard is on
// shows the focus ring round itself; Space, Return or Enter select it as a click does. A screen
// reader reads the control as page tabs, the keyboard's segment as the focused one.
//
// Main thread only.
#include <QColor>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QVSegmentedControl : public QWidget {
 public:
  using Action = std::function<void(QVSegmentedControl*)>;

  explicit QVSegmentedControl(QWidget* parent = nullptr);

  void setAction(Action action) { action_ = std::move(action); }
  void setTitles(const std::vector<std::string>& titles);
  const std::vector<std::string>& titles() const { return titles_; }
  int segmentCount() const { return int(titles_.size()); }
  int selectedSegment() const { return selected_; }
  // Silent; -1 or an index outside the segments selects none.
  void setSelectedSegment(int index);
  // A click as the user makes it.
  void clickSegment(int index);
  // The segment under a point of the widget, -1 outside.
  int segmentAtPoint(QPointF point) const;
  QRectF rectForSegment(int index) const;
  // The segment the keyboard is on (kept while the control does not hold the focus), -1 none.
  int focusedSegment() const { return focused_; }
  // Whether the ring shows now, round the focused segment.
  bool showsFocusRing() const { return ring_ && hasFocus() && focused_ >= 0; }

  void setTextColor(const QColor& color);
  void setSelectedTextColor(const QColor& color);
  void setBackgroundColor(const QColor& color);
  void setHighlightedColor(const QColor& color);
  void setLineColor(const QColor& color);
  QColor selectedTextColor() const { return selectedTextColor_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  Action action_;
  std::vector<std::string> titles_;
  int selected_ = -1;
  int pressed_ = -1;
  int focused_ = -1;
  bool ring_ = false;
  void focusSegment(int index);
  QColor textColor_ = Qt::white;
  QColor selectedTextColor_ = QColor(29, 181, 101);
  QColor backgroundColor_ = QColor(59, 59, 59);
  QColor highlightedColor_ = QColor(30, 30, 30);
  QColor lineColor_ = QColor(30, 30, 30);
};
