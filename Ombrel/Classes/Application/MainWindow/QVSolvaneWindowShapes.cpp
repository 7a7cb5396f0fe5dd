/*
 * Computes the main window's sizes and frames from screen metrics, with no window or state
 * involved. `shapeForMode` picks each mode's frame, limits and corner radii, and the gallery's
 * sizes are cut to the screen's available area. The image functions size a window around a photo
 * and bound it. `frameFittedInVisibleRect` pulls a frame onto the screen, and `zoomedFrame` builds
 * on it, using `sizeAsMade` to recognise a window already at its largest. The animator and the
 * aspect-keeping drag return fresh frames for each step.
 */
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowShapes.h"

#include <algorithm>
#include <cmath>

namespace QVSolvaneWindowShapes {

namespace {
// Bits are tested one by one in `aspectResizedFrame`, so a corner drag sets two of them together.
constexpr unsigned kTop = 1, kLeft = 2, kRight = 4, kBottom = 8;
}

// An unknown mode returns from the switch's default before `known` and the per-mode flags are set,
// so every field keeps its default value.
QVSolvaneWindowShape shapeForMode(int64_t mode, const QVSolvaneScreenMetrics& metrics) {
  QVSolvaneWindowShape shape;
  switch (mode) {
    case QVScreenModeOpen:
      shape.frameSize = shape.maxSize = kOpenSize;
      shape.minSize = kOpenMinSize;
      shape.radii = QVSMakeCornerRadii(6, 6, 6, 6);
      break;
    case QVScreenModeSingle:
      shape.frameSize = shape.maxSize = kSingleSize;
      // 800 x 600 with a shorter side of 360 scales by 0.6, which gives a limit of 480 x 360.
      shape.minSize = minSizeKeepingShape(kSingleSize, kSingleMinSide);
      shape.radii = QVSMakeCornerRadii(6, 6, 30, 6);
      break;
    case QVScreenModeGallery:
      shape.minSize = galleryWindowMinSize(metrics);
      shape.frameSize = galleryWindowSize(metrics);
      shape.maxSize = galleryWindowMaxSize(metrics);
      shape.radii = QVSMakeCornerRadii(6, 6, 30, 6);
      break;
    default:
      return shape;
  }
  shape.known = true;
  shape.showsTitleBar = mode != QVScreenModeOpen;
  shape.showsImportMoreButton = mode != QVScreenModeOpen && !metrics.pluginMode;
  shape.movableByBackground = mode != QVScreenModeGallery;
  return shape;
}

CGSize windowSizeForMode(int64_t mode, const QVSolvaneScreenMetrics& metrics) {
  if (mode == QVScreenModeGallery) return galleryWindowSize(metrics);
  if (mode == QVScreenModeOpen) return kOpenSize;
  return CGSizeZero;
}

CGSize galleryWindowSize(const QVSolvaneScreenMetrics& metrics) {
  // Example: an available area of 1280 x 800 with a 28-point container gives min(1008, 1280) x
  // min(752, 800) = 1008 x 752.
  return CGSizeMake(std::min(kGalleryMinWidth, metrics.visibleSize.width),
                    std::min(kGalleryMinContentHeight + metrics.titleBarContainerHeight, metrics.visibleSize.height));
}

CGSize galleryWindowMinSize(const QVSolvaneScreenMetrics& metrics) {
  const CGSize opened = galleryWindowSize(metrics);
  // Each side is cut to the opening size, so the minimum never exceeds it: with the 1008 x 752
  // above, the minimum is 544 x 448.
  return CGSizeMake(std::min(kGalleryMinContentSize.width, opened.width),
                    std::min(kGalleryMinContentSize.height + metrics.titleBarContainerHeight, opened.height));
}

CGSize minSizeKeepingShape(CGSize size, double minSide) {
  const double shorter = std::min(size.width, size.height);
  // The negated test also catches a NaN side. A size whose shorter side is already at or below
  // `minSide` comes back unchanged, so the result never grows.
  if (!(shorter > minSide)) return size;
  const double scale = minSide / shorter;
  return CGSizeMake(std::round(size.width * scale), std::round(size.height * scale));
}

CGSize galleryWindowMaxSize(const QVSolvaneScreenMetrics& metrics) { return metrics.mainScreenSize; }

bool isUsableImageSize(CGSize s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0;
}

CGSize maxWindowSizeForImageSize(CGSize imageSize) { return CGSizeMake(2 * imageSize.width, 2 * imageSize.height); }

CGSize fitWindowSizeFromImageSize(CGSize imageSize, CGSize mainScreenSize) {
  // Example: a 4000 x 3000 photo on a 1920 x 1080 main screen has r of about 1.33, giving 768 x
  // 576; the cap of 8000 x 6000 changes nothing. A 300 x 200 photo gives 768 x 512, capped to 600
  // x 400.
  if (!isUsableImageSize(imageSize)) return kSingleSize;
  const double r = imageSize.width / imageSize.height;
  CGSize size;
  if (r >= 1) {
    size.width = std::round(mainScreenSize.width / 2.5);
    size.height = std::round(size.width / r);
  } else {
    size.height = std::round(mainScreenSize.height / 1.5);
    size.width = std::round(size.height * r);
  }
  const CGSize cap = maxWindowSizeForImageSize(imageSize);
  return CGSizeMake(std::min(size.width, cap.width), std::min(size.height, cap.height));
}

Limits limitsAroundImage(CGSize fitted, double scale, CGSize imageSize) {
  // A zero, negative or NaN scale counts as 1. The orientation and the minimum are judged on the
  // size divided by the scale, while the maximum uses the size multiplied by it.
  if (!(scale > 0)) scale = 1;
  const CGSize s = CGSizeMake(fitted.width / scale, fitted.height / scale);
  const double r = s.height > 0 ? s.width / s.height : 1;
  Limits limits;
  limits.minSize = r >= 1 ? CGSizeMake(std::max(800.0, s.width), std::max(600.0, s.height))
                          : CGSizeMake(std::max(600.0, s.width), std::max(800.0, s.height));
  // Whole points: a fractional side (427 x 1.2 = 512.4) came out a point either way as the window
  // stood, by its origin's rounding, so a zoom did not find the window at its largest size.
  limits.maxSize = CGSizeMake(std::min(2 * imageSize.width, std::round(fitted.width * scale)),
                              std::min(2 * imageSize.height, std::round(fitted.height * scale)));
  return limits;
}

CGRect frameFittedInVisibleRect(CGRect frame, CGRect visible, double fixedTop) {
  // When the visible height does not exceed the fixed top, no part is left to scale, so the frame
  // is returned untouched.
  if (!(visible.size.width > 0 && visible.size.height > fixedTop)) return frame;
  CGRect fitted = frame;
  const double partWidth = frame.size.width, partHeight = frame.size.height - fixedTop;
  if (partWidth > 0 && partHeight > 0) {
    // Example: a 2000 x 1228 frame with a 28-point top, on a 1440 x 900 area, has a part of 2000 x
    // 1200; the scale is min(1, 0.72, 0.727) = 0.72, giving 1440 x 892, recentred on the old
    // centre.
    const double scale = std::min({1.0, visible.size.width / partWidth, (visible.size.height - fixedTop) / partHeight});
    if (scale < 1) {
      // Whole points (the small epsilon keeps a side that fits exactly from losing one).
      fitted.size = CGSizeMake(std::min(visible.size.width, std::floor(partWidth * scale + 1e-6)),
                               std::min(visible.size.height, std::floor(partHeight * scale + 1e-6) + fixedTop));
      fitted.origin = CGPointMake(std::round(frame.origin.x + (frame.size.width - fitted.size.width) / 2),
                                  std::round(frame.origin.y + (frame.size.height - fitted.size.height) / 2));
    }
  }
  // After this cut the size is no larger than the area, so each clamp's upper bound is at least
  // its lower bound.
  fitted.size.width = std::min(fitted.size.width, visible.size.width);
  fitted.size.height = std::min(fitted.size.height, visible.size.height);
  const double right = visible.origin.x + visible.size.width, top = visible.origin.y + visible.size.height;
  fitted.origin.x = std::clamp(fitted.origin.x, visible.origin.x, right - fitted.size.width);
  fitted.origin.y = std::clamp(fitted.origin.y, visible.origin.y, top - fitted.size.height);
  return fitted;
}

CGSize sizeAsMade(CGSize size, double scale, double margin) {
  if (!(scale > 0)) scale = 1;
  // The step is round(scale), never below 1. Example: 539 points at 1.75 is 943 pixels, cut to
  // 942, and read back as 538.
  const double step = std::max(1.0, std::round(scale));
  auto side = [&](double points) {
    const double outer = std::round(points) + 2 * margin;
    const double pixels = std::floor(std::round(outer * scale) / step) * step;
    return std::round(pixels / scale) - 2 * margin;
  };
  return CGSizeMake(side(size.width), side(size.height));
}

CGRect zoomedFrame(CGRect frame, CGSize maxSize, CGRect visible, double scale, double margin) {
  // The limit counts only when both sides are positive; otherwise the visible area's size is the
  // largest.
  const bool limited = maxSize.width > 0 && maxSize.height > 0;
  // In whole points, as the window's limits are: a fractional size turns into pixels a pixel either
  // way by where the window stands.
  CGSize largest = limited ? CGSizeMake(std::round(maxSize.width), std::round(maxSize.height)) : visible.size;
  if (!(largest.width > 0 && largest.height > 0)) return frame;
  if (visible.size.width > 0 && visible.size.height > 0) {
    // A limit larger than the screen's area shrinks to it with its shape (the photo's).
    const double scale = std::min({1.0, visible.size.width / largest.width, visible.size.height / largest.height});
    if (scale < 1)
      largest = CGSizeMake(std::floor(largest.width * scale + 1e-6), std::floor(largest.height * scale + 1e-6));
  }
  // The window is at its largest as asked (less than a point off: the limit in whole points) or as
  // the window system made it (at 1.75 a point short of an even-pixel limit): asked again, it would
  // come back the same size, a point off the centre (the window moved 2 pixels at each press).
  const auto same = [&frame](CGSize size) {
    return std::abs(size.width - frame.size.width) < 1 && std::abs(size.height - frame.size.height) < 1;
  };
  // The last test compares against the unrounded limit, so a window sitting at a fractional
  // maximum also stays put.
  if (same(largest) || same(sizeAsMade(largest, scale, margin)) || (limited && same(maxSize))) return frame;
  // Grown about the old centre; the fit that follows moves the frame only if it crosses the area's
  // edges.
  const CGRect grown = CGRectMake(std::round(frame.origin.x + (frame.size.width - largest.width) / 2),
                                  std::round(frame.origin.y + (frame.size.height - largest.height) / 2),
                                  largest.width, largest.height);
  return frameFittedInVisibleRect(grown, visible);
}

CGPoint centerPointForWindowWithSize(CGRect visible, CGSize size) {
  // The origin may be fractional, since nothing here rounds it.
  return CGPointMake(visible.origin.x + (visible.size.width - size.width) * 0.5,
                     visible.origin.y + (visible.size.height - size.height) * 0.5);
}

CGRect animatorFrame(CGSize initial, CGSize target, CGRect screen, uint64_t n, uint64_t count) {
  CGSize size = target;
  // When n is at least count, or count is 0, the target is used. Example: 800 x 600 to 1008 x 752,
  // at n = 1 of 4, gives 852 x 638.
  if (count > 0 && n < count) {
    const double t = double(n) / double(count);
    size = CGSizeMake(initial.width + t * (target.width - initial.width),
                      initial.height + t * (target.height - initial.height));
  }
  const CGPoint origin = centerPointForWindowWithSize(screen, size);
  return CGRectMake(origin.x, origin.y, size.width, size.height);
}

uint64_t animatorFrameCount(double duration, double framesPerSecond) {
  const double frames = duration * framesPerSecond;
  // A non-finite or non-positive product gives 0 frames; `animatorFrame` then returns the target
  // at once. For example, 0.25 s at 60 fps gives 15 frames.
  if (!std::isfinite(frames) || frames <= 0) return 0;
  return uint64_t(std::trunc(frames));
}

CGRect aspectResizedFrame(CGRect start, unsigned edges, double dx, double dy, double aspect, CGSize minSize,
                          CGSize maxSize) {
  // With y pointing up, dragging the top edge up (dy > 0) adds height, and dragging the bottom
  // edge up removes it.
  double w = start.size.width, h = start.size.height;
  if (edges & kRight) w += dx;
  if (edges & kLeft) w -= dx;
  if (edges & kTop) h += dy;
  if (edges & kBottom) h -= dy;
  const bool horizontal = edges & (kLeft | kRight), vertical = edges & (kTop | kBottom);
  double minW = minSize.width, maxW = maxSize.width > 0 ? maxSize.width : 1e9;
  double minH = minSize.height, maxH = maxSize.height > 0 ? maxSize.height : 1e9;
  if (aspect > 0) {
    // The side the pointer moved most decides; the other follows the ratio.
    if (horizontal && vertical) {
      if (std::abs(w - start.size.width) / start.size.width >= std::abs(h - start.size.height) / start.size.height) {
        h = w / aspect;
      } else {
        w = h * aspect;
      }
    } else if (horizontal) {
      h = w / aspect;
    } else {
      w = h * aspect;
    }
    // The limits are folded into width only, and the height is derived from it afterwards.
    // Example: an aspect of 1.5 with a minimum of 600 x 500 gives a least width of max(600, 750) =
    // 750.
    minW = std::max(minW, minH * aspect);
    maxW = std::min(maxW, maxH * aspect);
    // Using min(minW, maxW) as the lower bound keeps the clamp valid when the minimum exceeds the
    // maximum; the maximum then wins.
    w = std::clamp(w, std::min(minW, maxW), maxW);
    h = w / aspect;
  } else {
    w = std::clamp(w, std::min(minW, maxW), maxW);
    h = std::clamp(h, std::min(minH, maxH), maxH);
  }
  // Rounding happens after the ratio is applied, so the result can differ from the exact aspect by
  // under a point.
  w = std::round(w);
  h = std::round(h);
  CGRect frame = start;
  frame.size = CGSizeMake(w, h);
  // The edges opposite the dragged ones stay; a side-only drag keeps the top edge.
  if (edges & kLeft) frame.origin.x = start.origin.x + start.size.width - w;
  // The origin is the bottom-left corner, so it leaves the top edge in place whenever the bottom
  // is dragged or no vertical edge is. Only a drag of the top edge alone keeps the origin where it
  // was.
  if (edges & kBottom || !(edges & kTop)) frame.origin.y = start.origin.y + start.size.height - h;
  return frame;
}

}  // namespace QVSolvaneWindowShapes
