#include "rova/processor/BandPlan.h"

#include "rova/layers/ImageLayer.h"

namespace rova {

BandPicture bandPicture(const ImageLayer* bottom) {
  BandPicture picture;
  picture.described = bottom && bottom->pyramid();
  if (!picture.described) return picture;
  picture.shown = bottom->isEnabled();
  picture.hasAlpha = bottom->pyramid()->hasAlpha();
  if (!bottom->pyramid()->packed()) picture.bitsPerSample = 32, picture.isFloat = true;
  return picture;
}

BandDecision decideBands(const BandPicture& picture, std::span<const StageNeed> stages) {
  // Bands read the picture's packed 8-bit samples a band at a time: a deeper picture (or one whole in
  // floats already) would lose the read that makes its floats as the decoder gives its rows, and a
  // RAW is developed whole.
  if (!picture.described) return {false, "the picture could not be described"};
  if (!picture.shown) return {false, "the picture is hidden"};
  if (picture.raw) return {false, "a camera RAW is developed whole"};
  if (picture.bitsPerSample != 8 || picture.isFloat) return {false, "not 8-bit samples"};
  if (picture.hasAlpha || (picture.channels != 1 && picture.channels != 3))
    return {false, "not an opaque grey or RGB picture"};
  // A picture made smaller is resampled, which a band of rows does not do.
  if (!picture.atOwnSize) return {false, "not taken at its own size"};
  for (StageNeed need : stages) switch (need) {
      case StageNeed::Rows:
        break;
      case StageNeed::AnotherPicture:
        return {false, "another picture above the bottom"};
      case StageNeed::Composite:
        return {false, "a layer made whole from its sublayers"};
      case StageNeed::Mask:
        return {false, "a masked layer"};
      case StageNeed::BlendedSublayers:
        return {false, "sublayers blended into their parent"};
      case StageNeed::Overlay:
        return {false, "marks drawn over the whole result"};
    }
  return {true, "in bands"};
}

}  // namespace rova
