#pragma once
// Whether a render is made whole or a band of rows at a time, and why. The one place that decides:
// the reader asks it when an export's file is opened (read packed or as floats), the processor when
// a render is asked for, the render once it knows its layers. Each gives what it knows: a plain
// description of the picture and of what each stage above it needs.
#include <span>

namespace rova {

struct BandPicture {
  bool described = true;  // its header could be read
  bool shown = true;      // the bottom picture is enabled
  bool raw = false;       // a camera RAW or DNG: developed whole
  int bitsPerSample = 8;  // samples as stored (a picture already in floats: 32, isFloat)
  bool isFloat = false;
  bool hasAlpha = false;
  int channels = 3;
  // Taken one to one: the export's box takes it at its own size, and its rows are read without
  // resampling or lens geometry.
  bool atOwnSize = true;
};

// What one stage of the render (a layer, or what is drawn over the result) needs of the rows below it.
enum class StageNeed {
  Rows,              // its rows and a margin around them (point and region kernels): what a band gives
  AnotherPicture,    // a picture above the bottom, read with its own placement
  Composite,         // a layer that is neither picture nor adjustment: made whole from its sublayers
  Mask,              // a mask over the canvas
  BlendedSublayers,  // sublayers blended into their parent's result
  Overlay,           // marks drawn over the whole result (the mask shown, hot or cold pixels)
};

struct BandDecision {
  bool bands = false;
  const char* reason = "";  // why, in a few words, for tests and logs
};

class ImageLayer;

// The bottom picture as it is held for the render (its placement aside: the render knows that): a
// picture read packed keeps its 8-bit samples, any other is whole in floats already.
BandPicture bandPicture(const ImageLayer* bottom);

BandDecision decideBands(const BandPicture& picture, std::span<const StageNeed> stages = {});

}  // namespace rova
