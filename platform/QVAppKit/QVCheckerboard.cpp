#include "QVAppKit/QVCheckerboard.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
const QColor kLight(255, 255, 255);
const QColor kDark(204, 204, 204);
}  // namespace

void QVCheckerboard::fill(QPainter& painter, const QRectF& rect, double square) {
  if (rect.isEmpty() || square <= 0) return;
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.fillRect(rect, kLight);
  const int columns = int(std::ceil(rect.width() / square)), rows = int(std::ceil(rect.height() / square));
  for (int row = 0; row < rows; ++row) {
    for (int column = row % 2; column < columns; column += 2) {
      painter.fillRect(QRectF(rect.left() + column * square, rect.top() + row * square, square, square), kDark);
    }
  }
  painter.restore();
}

bool QVCheckerboard::hasTransparency(const QImage& picture) {
  if (picture.isNull() || !picture.hasAlphaChannel()) return false;
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    if (std::any_of(line, line + argb.width(), [](QRgb pixel) { return qAlpha(pixel) < 255; })) return true;
  }
  return false;
}

QImage QVCheckerboard::flattened(const QImage& picture, double dpr) {
  if (!hasTransparency(picture)) return picture;
  QImage out(picture.size(), QImage::Format_RGB32);
  {
    QPainter painter(&out);
    fill(painter, QRectF(QPointF(), QSizeF(picture.size())), kSquare * std::max(1.0, dpr));
    painter.drawImage(QPoint(), picture);
  }
  out.setDevicePixelRatio(picture.devicePixelRatio());
  return out;
}
