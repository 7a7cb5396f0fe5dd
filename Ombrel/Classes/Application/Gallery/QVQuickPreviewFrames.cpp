#include "Ombrel/Classes/Application/Gallery/QVQuickPreviewFrames.h"

#include <algorithm>
#include <cmath>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowShapes.h"

CGRect QVQuickPreviewFrames::windowFrameForImageSize(CGSize imageSize, bool centered, CGRect parent, CGRect own) {
  const CGSize& p = parent.size;
  double width = 0, height = 0;
  const bool hasSize = imageSize.width > 0 && imageSize.height > 0;
  const double ratio = hasSize ? imageSize.width / imageSize.height : (p.height > 0 ? p.width / p.height : 1.0);
  if (hasSize && ratio < 1) {
    height = std::ceil(p.height * kPortraitHeightFactor);
    width = std::ceil(ratio * p.height * kPortraitHeightFactor);
  } else {
    width = std::ceil(p.width * kLandscapeWidthFactor);
    height = std::ceil(p.width * kLandscapeWidthFactor / ratio);
  }
  CGPoint origin;
  if (centered) {
    origin = CGPointMake(std::ceil(parent.origin.x + p.width / 2 - width / 2),
                         std::ceil(parent.origin.y + p.height / 2 - height / 2));
  } else {
    origin =
        CGPointMake(own.origin.x + own.size.width / 2 - width / 2, own.origin.y + own.size.height / 2 - height / 2);
  }
  return CGRectMake(origin.x, origin.y, width, height);
}

CGRect QVQuickPreviewFrames::windowFrameInArea(CGSize imageSize, bool centered, CGRect area, CGRect own, double bar) {
  // The photo's place is the window below its bar: worked out for that part (same centre), so the
  // photo fills it without bands at its sides.
  auto withoutBar = [bar](CGRect r) {
    return CGRectMake(r.origin.x, r.origin.y + bar / 2, r.size.width, std::max(0.0, r.size.height - bar));
  };
  const CGRect photo = windowFrameForImageSize(imageSize, centered, withoutBar(area), withoutBar(own));
  const CGRect frame = CGRectMake(photo.origin.x, photo.origin.y - bar / 2, photo.size.width, photo.size.height + bar);
  return QVSolvaneWindowShapes::frameFittedInVisibleRect(frame, area, bar);
}
