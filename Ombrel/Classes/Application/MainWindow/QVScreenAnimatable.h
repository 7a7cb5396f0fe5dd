#pragma once
// The screens as the animated transitions see them. They live beside the screen contract, below
// the screens, so a screen implements them without including the transitions.
//
// Main thread only.
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QVBase/Geometry.h"
#include "QVPlatform/ImageIO/NSImage.h"

// A screen taking part in transitions: its mode, its view and its animatable parts by key.
class QVExportContainerAnimatable {
 public:
  virtual ~QVExportContainerAnimatable() = default;
  virtual int64_t containerMode() const = 0;
  virtual QWidget* containerView() = 0;
  virtual std::map<std::string, QWidget*> animatableViews() { return {}; }
  // The open screen: whether its blurred photo shows during the transitions.
  virtual bool blurIsShown() { return false; }
  // The photo at the path as the screen already holds it in memory (a thumbnail, a preview);
  // none when it has none at hand. Never loads.
  virtual NSImageRef shownImageAtPath(const std::string& path) { return nullptr; }
};

// The gallery as the transitions see it.
class QVExportGalleryAnimatable : public QVExportContainerAnimatable {
 public:
  int64_t containerMode() const override { return 2; }
  virtual void setShouldStartProcessingThumbsOnLayout(bool start) {}
  // Cell rectangles in the gallery's view (bottom-left space).
  virtual std::vector<CGRect> cellRects() = 0;
  // The cell the gallery left for one photo (zero when none).
  virtual CGRect lonelyCachedCellRect() { return CGRectZero; }
  // The rectangle of a row's cell; zero when there is none.
  virtual CGRect cellRectForItem(int row) = 0;
  virtual double cellInset() { return 12; }
  virtual std::vector<std::string> imagePaths() = 0;
};
