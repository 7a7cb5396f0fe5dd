#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

// A 3000 x 2000 photo-like picture for the gallery benchmarks: a sky gradient and thirty ellipses
// whose hues follow the index, so that every photo (and every thumbnail) differs. `lift` brightens
// the whole picture by that many steps of value.
inline QImage galleryBenchPhoto(int index, int lift) {
  QImage image(3000, 2000, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, 1400);
  sky.setColorAt(0, QColor::fromHsv((index * 41) % 360, 110, 150 + lift));
  sky.setColorAt(1, QColor::fromHsv((index * 41 + 30) % 360, 60, 190 + lift));
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 30; ++i) {
    p.setBrush(QColor::fromHsv((index * 41 + i * 13) % 360, 120, 70 + lift + i * 4));
    p.drawEllipse(QPointF((i * 397 + index * 61) % 3000, 1100 + (i * 53) % 900), 200 + i * 9, 120 + i * 5);
  }
  return image;
}
