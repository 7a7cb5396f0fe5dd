#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowEdges.h"

#include <QMouseEvent>
#include <algorithm>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "QVAppKit/QVFramelessWindow.h"
#include "QVAppKit/QVWindowMoving.h"
#include "QVAppKit/QVWindowResizing.h"

unsigned QVSolvaneWindowEdges::edgesAt(QPoint p) const {
  if (window_.sizeMode() == QVScreenModeOpen || !QVWindowResizing::isResizable(&window_)) return 0;
  const CGSize min = window_.minSize(), max = window_.maxSize();
  if (min.width == max.width && min.height == max.height && max.width > 0) return 0;
  const int margin = window_.shadowMargin();
  const QRect inner = window_.rect().adjusted(margin, margin, -margin, -margin);
  const int reach = QVFramelessWindow::kResizeMargin;
  const int out = std::min(reach, margin);
  const QRect band = inner.adjusted(-out, -out, out, out);
  return unsigned(QVFramelessResizeEdges(band.size(), p - band.topLeft(), 2 * reach));
}

bool QVSolvaneWindowEdges::mouseEvent(QMouseEvent* mouse) {
  const auto type = mouse->type();
  if (edges_) {
    if (type == QEvent::MouseMove) {
      const QPointF d = mouse->globalPosition() - startPointer_;
      window_.setFrame(window_.frameForAspectResize(startFrame_, edges_, CGPointMake(d.x(), -d.y())), true, false);
    } else if (type == QEvent::MouseButtonRelease) {
      edges_ = 0;
    }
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
      const bool main = e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge);
      window_.setCursor(main ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      window_.setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    return false;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
    if (window_.aspectRatio() > 0) {
      edges_ = edges;
      startPointer_ = mouse->globalPosition();
      startFrame_ = window_.frame();
      return true;
    }
    QVWindowMoving::armResizeWithPress(&window_, *mouse, Qt::Edges(int(edges)));
    return true;
  }
  return false;
}
