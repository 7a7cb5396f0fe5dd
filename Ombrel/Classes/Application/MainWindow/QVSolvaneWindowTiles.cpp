#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowTiles.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

#include "QVAppKit/QVRoundParams.h"
#include "QVAppKit/QVShadowRenderer.h"

// ---- Shadow ----

QPixmap QVSolvaneWindowShadow::blurred(QSize windowSize, qreal dpr, const QVCornerRadii& radii, int margin) const {
  const QRect inner = QRect(QPoint(0, 0), windowSize).adjusted(margin, margin, -margin, -margin);
  QPixmap shape(QSize(int(std::ceil(windowSize.width() * dpr)), int(std::ceil(windowSize.height() * dpr))));
  shape.setDevicePixelRatio(dpr);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(QVRoundedRectPath(QRectF(inner).translated(0, 6), QVRoundParams{kQVRectCornerAll, radii}), Qt::black);
  }
  QVShadowRenderer renderer;
  QPoint origin;
  const QPixmap& blurredShape = renderer.shadowFor(shape, QColor(0, 0, 0, 150), 18 * dpr, &origin);
  QPixmap shadow(shape.size());
  shadow.setDevicePixelRatio(dpr);
  shadow.fill(Qt::transparent);
  QPainter p(&shadow);
  p.drawPixmap(QPointF(origin) / dpr, blurredShape);
  return shadow;
}

const QPixmap& QVSolvaneWindowShadow::picture(QSize size, qreal dpr, const QVCornerRadii& radii, int margin) {
  if (shadowFor_ == size && shadow_.devicePixelRatio() == dpr && marginFor_ == margin &&
      QVSCornerRadiiIsEqual(radiiFor_, radii))
    return shadow_;
  // The shadow of a small window with the same corners is blurred once per radii and pixel ratio;
  // any size is then drawn from its pieces (corners as they are, edges stretched), so resizing and
  // frame animations never blur again.
  const double radius = std::max({radii.topLeft, radii.topRight, radii.bottomRight, radii.bottomLeft});
  const int corner = int(std::ceil(radius)) + 2 * margin;  // a corner piece's side
  const int tile = 2 * corner + 2;
  const int width = size.width(), height = size.height();
  if (width < 2 * corner || height < 2 * corner) {
    shadow_ = blurred(size, dpr, radii, margin);
  } else {
    auto found = std::find_if(tiles_.begin(), tiles_.end(), [&](const Tile& t) {
      return t.dpr == dpr && t.margin == margin && QVSCornerRadiiIsEqual(t.radii, radii);
    });
    if (found == tiles_.end()) {
      tiles_.push_back({radii, dpr, margin, blurred(QSize(tile, tile), dpr, radii, margin)});
      found = std::prev(tiles_.end());
    }
    const QPixmap& shadowTile = found->tile;
    shadow_ = QPixmap(QSize(int(std::ceil(width * dpr)), int(std::ceil(height * dpr))));
    shadow_.setDevicePixelRatio(dpr);
    shadow_.fill(Qt::transparent);
    QPainter p(&shadow_);
    const double c = corner, w = width, h = height, mid = tile - 2 * c;
    auto piece = [&](double tx, double ty, double tw, double th, double sx, double sy, double sw, double sh) {
      p.drawPixmap(QRectF(tx, ty, tw, th), shadowTile, QRectF(sx * dpr, sy * dpr, sw * dpr, sh * dpr));
    };
    piece(0, 0, c, c, 0, 0, c, c);
    piece(w - c, 0, c, c, tile - c, 0, c, c);
    piece(0, h - c, c, c, 0, tile - c, c, c);
    piece(w - c, h - c, c, c, tile - c, tile - c, c, c);
    piece(c, 0, w - 2 * c, c, c, 0, mid, c);
    piece(c, h - c, w - 2 * c, c, c, tile - c, mid, c);
    piece(0, c, c, h - 2 * c, 0, c, c, mid);
    piece(w - c, c, c, h - 2 * c, tile - c, c, c, mid);
    piece(c, c, w - 2 * c, h - 2 * c, c, c, mid, mid);
  }
  shadowFor_ = size;
  radiiFor_ = radii;
  marginFor_ = margin;
  return shadow_;
}

// ---- Corners ----

QVSolvaneWindowCorners::QVSolvaneWindowCorners(QWidget* window, Source source)
    : QWidget(window), source_(std::move(source)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void QVSolvaneWindowCorners::paintEvent(QPaintEvent*) {
  const QRect inner = source_.content();
  const QVCornerRadii r = source_.radii();
  const qreal dpr = devicePixelRatioF();
  if (tilesFor_ != inner.size() || tilesDpr_ != dpr || !QVSCornerRadiiIsEqual(tilesRadii_, r)) {
    makeTiles(inner.size(), r, dpr);
  }
  QPainter painter(this);
  const QPixmap& shadow = source_.shadow();
  for (const Tile& tile : tiles_) {
    const QRectF target = QRectF(tile.rect).translated(inner.topLeft());
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(target, tile.coverage);
    if (!shadow.isNull()) {
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
      painter.drawPixmap(target, shadow, QRectF(target.topLeft() * dpr, target.size() * dpr));
    }
  }
}

void QVSolvaneWindowCorners::makeTiles(QSize size, const QVCornerRadii& radii, qreal dpr) {
  tiles_.clear();
  const QPainterPath shape =
      QVRoundedRectPath(QRectF(QPointF(0, 0), QSizeF(size)), QVRoundParams{kQVRectCornerAll, radii});
  auto add = [&](double radius, bool right, bool bottom) {
    const int side = int(std::ceil(radius));
    if (side <= 0) return;
    const QRect rect(right ? size.width() - side : 0, bottom ? size.height() - side : 0, side, side);
    QImage coverage(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))), QImage::Format_ARGB32_Premultiplied);
    coverage.setDevicePixelRatio(dpr);
    coverage.fill(Qt::transparent);
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-rect.topLeft());
    p.fillPath(shape, Qt::black);
    p.end();
    tiles_.push_back({rect, std::move(coverage)});
  };
  add(radii.topLeft, false, false);
  add(radii.topRight, true, false);
  add(radii.bottomRight, true, true);
  add(radii.bottomLeft, false, true);
  tilesFor_ = size;
  tilesDpr_ = dpr;
  tilesRadii_ = radii;
}
