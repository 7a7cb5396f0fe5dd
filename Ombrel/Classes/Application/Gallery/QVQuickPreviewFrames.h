#pragma once
// Where the quick preview's window goes for a photo, as a function of the photo's size, the main
// window's frame and the preview's own frame (screens' coordinates, bottom-left origin, y up).
//
// A portrait photo (width / height below 1) takes the main window's full height; any other 0.8 of
// its width; both keep the photo's aspect and are rounded up to whole points. Centred, the origin
// centres that size on the main window, rounded up; otherwise the preview keeps its own centre.
// A photo of no size (an unreadable file) takes 0.8 of the main window's width at the main
// window's aspect, so the frame is never undefined.
#include "QVBase/Geometry.h"

struct QVQuickPreviewFrames {
  static constexpr double kLandscapeWidthFactor = 0.8;
  static constexpr double kPortraitHeightFactor = 1.0;

  static CGRect windowFrameForImageSize(CGSize imageSize, bool centered, CGRect parentFrame, CGRect ownFrame);

  // The window inside `area` (the main window's part between its title bar and its export band,
  // within the screen): the photo below the preview's own title bar of `bar` points is sized and
  // placed as above against the area's part below that bar, the bar added on top, then the window
  // is shrunk about its centre (the photo's shape kept) and moved until it lies in the area. So it
  // never covers the main window's title bar nor stands beside the export button.
  static CGRect windowFrameInArea(CGSize imageSize, bool centered, CGRect area, CGRect ownFrame, double bar);
};
