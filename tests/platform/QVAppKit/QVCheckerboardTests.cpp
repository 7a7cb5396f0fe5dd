#include "QVAppKit/QVCheckerboard.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// Transparent parts of a photo come out over light grey and white squares of 8 points at the
// picture's ratio, its opaque parts as they were; an opaque photo is handed back untouched.
TEST(QVCheckerboard, TransparentPartsLieOverTheSquaresAndOpaquePhotosStayAsTheyAre) {
  for (double dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    QImage photo(64, 64, QImage::Format_ARGB32);
    photo.fill(Qt::transparent);
    {
      QPainter painter(&photo);
      painter.fillRect(QRect(48, 48, 16, 16), QColor(200, 20, 20));
    }
    ASSERT_TRUE(QVCheckerboard::hasTransparency(photo));
    const QImage shown = QVCheckerboard::flattened(photo, dpr);
    EXPECT_FALSE(shown.hasAlphaChannel());
    const int square = int(8 * dpr);
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(204, 204, 204)) << "the first square is grey";
    EXPECT_EQ(shown.pixelColor(square + 1, 1), QColor(255, 255, 255)) << "the next one white";
    EXPECT_EQ(shown.pixelColor(square + 1, square + 1), QColor(204, 204, 204));
    EXPECT_EQ(shown.pixelColor(square - 1, 1), QColor(204, 204, 204)) << "squares of 8 points";
    EXPECT_EQ(shown.pixelColor(56, 56), QColor(200, 20, 20)) << "the opaque part as it was";
  }
  QImage opaque(16, 16, QImage::Format_ARGB32);
  opaque.fill(QColor(10, 20, 30));
  EXPECT_FALSE(QVCheckerboard::hasTransparency(opaque));
  EXPECT_EQ(QVCheckerboard::flattened(opaque, 1).cacheKey(), opaque.cacheKey()) << "the same picture";
  QImage rgb(16, 16, QImage::Format_RGB32);
  rgb.fill(Qt::black);
  EXPECT_FALSE(QVCheckerboard::hasTransparency(rgb));
}

}  // namespace
