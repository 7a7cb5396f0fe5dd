#pragma once
// The main window's shapes as plain functions of the screen sizes they depend on, so the sizes,
// limits, fits and centring are the same whether a window or a test asks.
//
// Everything is in the screens' coordinates: points, origin bottom left, y up.
#include <cstdint>

#include "QVAppKit/QVRoundParams.h"
#include "QVBase/Geometry.h"

// Screen modes: 0 open screen, 1 single image, 2 gallery.
enum QVScreenMode : int64_t { QVScreenModeOpen = 0, QVScreenModeSingle = 1, QVScreenModeGallery = 2 };

struct QVSolvaneWindowShape {
  bool known = false;  // false for a mode outside 0..2: nothing changes then
  CGSize frameSize = CGSizeZero;
  CGSize minSize = CGSizeZero;
  CGSize maxSize = CGSizeZero;
  QVCornerRadii radii;
  bool showsTitleBar = false;
  bool showsImportMoreButton = false;
  bool movableByBackground = true;
};

// What a window's shape depends on besides its mode.
struct QVSolvaneScreenMetrics {
  CGSize visibleSize = CGSizeZero;     // the available area of the window's screen (0 without a screen)
  CGSize mainScreenSize = CGSizeZero;  // the frame of the main screen
  double titleBarContainerHeight = 0;  // 0 without a container
  bool pluginMode = false;
};

namespace QVSolvaneWindowShapes {

inline constexpr CGSize kOpenSize{452, 440};
inline constexpr CGSize kSingleSize{800, 600};
inline constexpr double kGalleryMinWidth = 1008;
inline constexpr double kGalleryMinContentHeight = 724;
inline constexpr double kDefaultSizeScale = 1.5;
// The least each screen needs to be usable, which the user may shrink the window to (never above
// the size it opens at). The open screen: its panel's controls stacked from the logo down to the
// sample link, above the formats line, and the sample link's width. The single image: a photo
// whose shorter side still holds the split line's labels and the export band's button and slider.
// The gallery: two columns of cells, a row of them below the title bar, and the export band.
inline constexpr CGSize kOpenMinSize{344, 394};
inline constexpr double kSingleMinSide = 360;
inline constexpr CGSize kGalleryMinContentSize{544, 420};

QVSolvaneWindowShape shapeForMode(int64_t mode, const QVSolvaneScreenMetrics& metrics);
// 0 the open size, 2 the gallery's opening size, others zero.
CGSize windowSizeForMode(int64_t mode, const QVSolvaneScreenMetrics& metrics);
// The gallery opens at 1008 x (724 + the title bar's container), each side cut to the screen's
// available area. Its limit is what its content needs (`kGalleryMinContentSize`, the title bar's
// container added), never above the size it opens at.
CGSize galleryWindowSize(const QVSolvaneScreenMetrics& metrics);
CGSize galleryWindowMinSize(const QVSolvaneScreenMetrics& metrics);
CGSize galleryWindowMaxSize(const QVSolvaneScreenMetrics& metrics);

// The least size of `size`'s shape whose shorter side is `minSide`, never above `size` (the single
// image's limit around a photo's window).
CGSize minSizeKeepingShape(CGSize size, double minSide);

// Whether an image size can be fitted (both sides finite and above zero).
bool isUsableImageSize(CGSize imageSize);
// The window for an image: 2.5 times narrower than the main screen for landscape images, 1.5
// times lower than it for portrait ones, each side at most twice the image's. An unusable size
// fits as the single-image window's 800 x 600.
CGSize fitWindowSizeFromImageSize(CGSize imageSize, CGSize mainScreenSize);
CGSize maxWindowSizeForImageSize(CGSize imageSize);

struct Limits {
  CGSize minSize = CGSizeZero;
  CGSize maxSize = CGSizeZero;
};
// The limits around a fitted size F with scale s for an image I: never smaller than 800 x 600
// (600 x 800 for portrait shapes), never larger than twice the image nor F x s.
Limits limitsAroundImage(CGSize fitted, double scale, CGSize imageSize);

// A window frame that fits in the visible rectangle (its screen's available area): a frame larger
// than it shrinks about its centre to whole points, the part below a fixed-height top (the title bar
// above a picture) keeping its aspect; then the frame moves, if needed, to lie inside it. A frame
// that fits stays as it is; without a visible rectangle nothing changes.
CGRect frameFittedInVisibleRect(CGRect frame, CGRect visibleRect, double fixedTopHeight = 0);

// The size, in whole points, that a frame asked for at `size` has once the window system has made
// it at `scale` pixels a point, its native window `margin` points larger on every side (the
// shadow's band). The native window is whole pixels, and a manager keeps it to a multiple of the
// resize step in the window's hints: Qt gives a window without a step of its own one point, rounded
// to whole pixels (2 at 1.5 and 1.75, so an odd size loses a pixel: 960 x 540 points at 1.75 is
// 1680 x 944 pixels, read back as 960 x 539). Qt reads the native size back rounded to points.
CGSize sizeAsMade(CGSize size, double scale, double margin = 0);

// The zoom button's frame: the largest the window may be (its maximum size, or the visible
// rectangle's without one; a window of a kept shape keeps it), centred where the frame's centre
// was and moved only as far as it takes to lie in the visible rectangle. A frame already that large
// (as asked, or as the window system makes it at `scale` with `margin`: see sizeAsMade) is given
// back as it is: nothing moves.
CGRect zoomedFrame(CGRect frame, CGSize maxSize, CGRect visibleRect, double scale = 1, double margin = 0);

// The origin that centres a window of the size in the visible rectangle.
CGPoint centerPointForWindowWithSize(CGRect visibleRect, CGSize size);

// The animator's rectangle for frame n of N: initial + n x (target - initial) / N for each side,
// centred on the screen rectangle (its origin included). n = N gives the target's size exactly.
CGRect animatorFrame(CGSize initialSize, CGSize targetSize, CGRect screenRect, uint64_t n, uint64_t count);
// The animator's frame count for a duration at a rate: trunc(duration x rate), never negative.
uint64_t animatorFrameCount(double duration, double framesPerSecond);

// The frame after dragging the given edges by (dx, dy) (screens' coordinates: dy > 0 is up),
// keeping the aspect ratio (width / height; 0 keeps none) and the limits; the opposite edges stay.
// Edge bits are Qt::Edge values: 1 top, 2 left, 4 right, 8 bottom.
CGRect aspectResizedFrame(CGRect startFrame, unsigned edges, double dx, double dy, double aspectRatio, CGSize minSize,
                          CGSize maxSize);

}  // namespace QVSolvaneWindowShapes
