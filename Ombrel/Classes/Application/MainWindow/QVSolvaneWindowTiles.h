#pragma once
// The pictures the window paints round its content: the drop shadow, drawn from tiles blurred once
// per corner radii and pixel ratio, and the rounded corners cut after everything else is painted.
//
// Main thread only.
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <functional>
#include <vector>

#include "QVAppKit/QVRoundParams.h"

// The window's shadow around a content of the window's size less `margin` on each side.
class QVSolvaneWindowShadow {
 public:
  // The whole window's shadow (device pixels), made once per size, ratio, radii and margin.
  const QPixmap& picture(QSize windowSize, qreal dpr, const QVCornerRadii& radii, int margin);

 private:
  QPixmap blurred(QSize windowSize, qreal dpr, const QVCornerRadii& radii, int margin) const;

  QPixmap shadow_;
  QSize shadowFor_;
  QVCornerRadii radiiFor_;
  int marginFor_ = -1;
  // The blurred tiles, one per corner radii and pixel ratio: the modes switch between a few radii,
  // and a mode change must not blur again.
  struct Tile {
    QVCornerRadii radii;
    qreal dpr = 0;
    int margin = 0;
    QPixmap tile;
  };
  std::vector<Tile> tiles_;
};

// The window's rounded corners, cut after everything else is painted: inside each corner square
// the content keeps only what lies within the rounded shape (antialiased), and the window's
// shadow shows through the rest. Clipping the whole content to the shape instead would make it
// render as one picture every time anything in it changes. Covers the whole window, above the
// content; lets the mouse through.
class QVSolvaneWindowCorners : public QWidget {
 public:
  struct Source {
    std::function<QRect()> content;  // the content's rectangle in the window
    std::function<QVCornerRadii()> radii;
    std::function<const QPixmap&()> shadow;  // none without a compositor
  };
  QVSolvaneWindowCorners(QWidget* window, Source source);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Tile {
    QRect rect;  // in the content's space
    QImage coverage;
  };
  void makeTiles(QSize size, const QVCornerRadii& radii, qreal dpr);

  Source source_;
  std::vector<Tile> tiles_;
  QSize tilesFor_;
  qreal tilesDpr_ = 0;
  QVCornerRadii tilesRadii_;
};
