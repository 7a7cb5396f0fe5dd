#pragma once
// Transparent parts of a photo as image programs show them: over a checkerboard of white and light
// grey squares, not over whatever lies beneath (a black or dark background would make them look
// like black pixels of the photo).
//
// Main thread only (QPainter on images is safe on any thread, but the screens call this there).
#include <QImage>
#include <QRectF>

class QPainter;

namespace QVCheckerboard {

// The side of a square in points.
inline constexpr double kSquare = 8;

// Fills `rect` (the painter's space) with the checkerboard, squares of `square` units of that space
// counted from the rect's top left corner.
void fill(QPainter& painter, const QRectF& rect, double square = kSquare);

// Whether the picture has a pixel that is not fully opaque.
bool hasTransparency(const QImage& picture);

// The picture laid over the checkerboard (squares of kSquare points at the picture's device pixel
// ratio `dpr`), opaque; the picture itself when it has no transparent pixel.
QImage flattened(const QImage& picture, double dpr);

}  // namespace QVCheckerboard
