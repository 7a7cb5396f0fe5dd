/*
 * Decides which edges of the window lie under the pointer, picks the matching resize cursor and
 * starts an edge resize on a left press. With a kept aspect ratio and no compositor placing the
 * window, `mouseEvent` resizes the frame itself from the press's start frame and pointer.
 * Otherwise the window system resizes it; under Wayland with an aspect ratio, `windowResized` then
 * narrows each size the compositor gives back.
 */
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowEdges.h"

#include <QMouseEvent>
#include <algorithm>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "QVAppKit/QVFramelessWindow.h"
#include "QVAppKit/QVWindowMoving.h"
#include "QVAppKit/QVWindowResizing.h"

unsigned QVSolvaneWindowEdges::edgesAt(QPoint p) const {
  if (!QVWindowResizing::isResizable(&window_)) return 0;
  const CGSize min = window_.minSize(), max = window_.maxSize();
  // Equal nonzero limits mean a fixed size, so no edge takes a press.
  if (min.width == max.width && min.height == max.height && max.width > 0) return 0;
  const int margin = window_.shadowMargin();
  const QRect inner = window_.rect().adjusted(margin, margin, -margin, -margin);
  const int reach = QVFramelessWindow::kResizeMargin;
  const int out = outerReach(margin);
  // The band is the content rectangle widened by the outer reach, so without a shadow margin
  // (reach 0) it starts at the painted edge itself.
  const QRect band = inner.adjusted(-out, -out, out, out);
  return unsigned(QVFramelessResizeEdges(band.size(), p - band.topLeft(), 2 * reach));
}

int QVSolvaneWindowEdges::outerReach(int shadowMargin) {
  return std::clamp(shadowMargin, 0, QVFramelessWindow::kResizeMargin);
}

bool QVSolvaneWindowEdges::mouseEvent(QMouseEvent* mouse) {
  const auto type = mouse->type();
  if (edges_) {
    if (type == QEvent::MouseMove) {
      const QPointF d = mouse->globalPosition() - startPointer_;
      // Every delta is taken from the press, not from the last move, so rounding does not build
      // up; y is negated because Qt's y grows downwards and the screens' coordinates grow upwards.
      window_.setFrame(window_.frameForAspectResize(startFrame_, edges_, CGPointMake(d.x(), -d.y())), true, false);
    } else if (type == QEvent::MouseButtonRelease) {
      edges_ = 0;
    }
    // During a drag every mouse event is taken, so nothing beneath reacts to it.
    return true;
  }
  if (!window_.userInteractionEnabled()) return false;
  const unsigned edges = edgesAt(window_.mapFromGlobal(mouse->globalPosition().toPoint()));
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
    const auto e = Qt::Edges(int(edges));
    const bool horizontal = e & (Qt::LeftEdge | Qt::RightEdge), vertical = e & (Qt::TopEdge | Qt::BottomEdge);
    if (!edges) {
      window_.unsetCursor();
    } else if (horizontal && vertical) {
      // Top-left and bottom-right share the falling diagonal cursor; the other two corners take
      // the rising one.
      const bool main = e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge);
      window_.setCursor(main ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      window_.setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    return false;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
    // Only here does the window resize itself; under Wayland it falls through to the compositor.
    if (window_.aspectRatio() > 0 && !window_.placedByCompositor()) {
      edges_ = edges;
      startPointer_ = mouse->globalPosition();
      startFrame_ = window_.frame();
      return true;
    }
    compositorEdges_ = window_.placedByCompositor() && window_.aspectRatio() > 0 ? edges : 0;
    QVWindowMoving::armResizeWithPress(&window_, *mouse, Qt::Edges(int(edges)));
    return true;
  }
  return false;
}

void QVSolvaneWindowEdges::windowResized(QSize from) {
  const double aspect = window_.aspectRatio();
  if (!compositorEdges_ || aspect <= 0 || !from.isValid()) return;
  // The compositor changes the dragged sides only; the window takes the size of its shape those
  // sides make, and the compositor keeps the edges across from them where they stand.
  const QSize to = window_.size();
  const double dx = to.width() - from.width(), dy = to.height() - from.height();
  const unsigned e = compositorEdges_;
  const int m = 2 * window_.shadowMargin();
  const CGRect kept = QVSolvaneWindowShapes::aspectResizedFrame(
      CGRectMake(0, 0, from.width() - m, from.height() - m), e, (e & Qt::LeftEdge) ? -dx : dx,
      (e & Qt::BottomEdge) ? -dy : dy, aspect, window_.minSize(), window_.maxSize());
  const QSize keptSize(int(kept.size.width) + m, int(kept.size.height) + m);
  // Resizing only when the size differs leaves a size that already fits the shape untouched.
  if (keptSize != to) window_.resize(keptSize);
}
