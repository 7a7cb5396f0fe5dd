#pragma once
// Internal: the render of a processor's layer list (see ImageProcessor.h for the model).
#include <atomic>
#include <functional>
#include <vector>

#include "rova/CropDescription.h"
#include "rova/layers/BaseLayer.h"

namespace rova::detail {

class RenderPool;

struct RenderRequest {
  std::vector<BaseLayerPtr> layers;
  int orientation = 1;
  Size canvas;
  CropDescription crop = CropDescriptionNone;  // applied: the region is in its frame
  Size frame;                                  // the crop's size, or the canvas
  RectRoiF region;                             // inside the frame, not empty
  double scale = 1;                            // output pixels per canvas pixel
  Size outputSize;
  bool lowRes = false, quickPreview = false, exportMode = false;
  bool consumeSource = false;  // ImageProcessorSettings::consumeSource
  const std::atomic<bool>* interrupted = nullptr;
  RenderPool* pool = nullptr;  // working buffers kept between renders; nullptr: fresh memory
};

// nullptr when interrupted, when there is no picture or when memory is short.
ImageDataRGBfPtr render(const RenderRequest& request);

// Rows [y, y + rows.height()) of the requested output (`whole` its size), handed over in order;
// false stops the render. With consumeSource, rows are handed over only once the picture's rows
// down to their last one are read no more (PackedPixels::releaseRowsAbove), so the sink may write
// over those.
using BandSink = std::function<bool(int y, const ImageDataRGBf& rows, Size whole)>;
enum class BandRender { NotStreamable, Done, Failed };
// The render of `request` a band of about `bandRows` rows at a time, each band's pixels those of the
// whole render's rows: neither the whole output nor the picture's floats (when its source is packed)
// are ever made. NotStreamable, and nothing handed over, where decideBands says whole: the caller
// renders whole. Failed when interrupted, when memory is
// short or when the sink said stop.
BandRender renderInBands(const RenderRequest& request, int bandRows, const BandSink& sink);

}  // namespace rova::detail
