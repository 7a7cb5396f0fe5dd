#pragma once
// Resizing the window from its edges: the cursor over the edge band (the shadow margin, or a few
// points inside a window without one), and a press there resizing it. With a kept aspect ratio the
// window resizes itself as the pointer moves, since window systems take no aspect hint from Qt;
// otherwise the window system resizes it.
//
// Main thread only.
#include <QPointF>
#include <QSize>

#include "QVBase/Geometry.h"

class QMouseEvent;
class QVSolvaneWindow;

class QVSolvaneWindowEdges {
 public:
  explicit QVSolvaneWindowEdges(QVSolvaneWindow& window) : window_(window) {}
  // A mouse event of any widget of the window; true when it was taken.
  bool mouseEvent(QMouseEvent* event);
  // Under Wayland the compositor resizes (only it can keep the far edge in place there), also with
  // an aspect ratio: from the drag on (its last size comes after the release) until the program sets
  // a frame, each size it gives the window is narrowed to the window's shape by the sides dragged.
  void windowResized(QSize from);
  void frameSetByProgram() { compositorEdges_ = 0; }
  // How far the edge band reaches outside the painted edge into a shadow margin of that width
  // (points): the rest of the margin takes no input.
  static int outerReach(int shadowMargin);

 private:
  // The edges (Qt::Edges) under a point of the window; none where it may not be resized.
  unsigned edgesAt(QPoint windowPoint) const;

  QVSolvaneWindow& window_;
  // An aspect-kept resize under way; the edges of the last drag the compositor took.
  unsigned edges_ = 0, compositorEdges_ = 0;
  QPointF startPointer_;
  CGRect startFrame_ = CGRectZero;
};
