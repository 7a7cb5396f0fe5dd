#pragma once
// What a camera RAW says about its white beside LibRaw's own reading: the white a DNG states as a
// chromaticity (AsShotWhiteXY), turned into the balance that makes it grey, and the level at which
// each colour of the sensor really clipped in this picture (it can lie under the white level the
// file or LibRaw's tables give).
#include <libraw/libraw.h>

namespace rova::codecs::detail {

// The white as shot, as CIE 1931 x, y, when the file states it that way (AsShotWhiteXY).
struct StatedWhiteXY {
  bool given = false;
  double x = 0, y = 0;
};

// Makes `raw` note, while it opens a file, the white the file states as x, y into `into`, which must
// outlive the opening.
void listenForStatedWhiteXY(LibRaw& raw, StatedWhiteXY* into);

// The white balance multipliers (green 1) under which the light of chromaticity (x, y) is grey,
// through the DNG's colour matrices (interpolated between its two illuminants by the light's
// temperature), its camera calibration and analog balance. False when the file gives no matrix or
// the chromaticity is no light's.
bool balanceForWhiteXY(const LibRaw& raw, double x, double y, float mul[4]);

// Where each channel (red, green, blue) clipped, as a share of the sensor's nominal white over the
// black level: 1 where the picture never clipped that channel or clipped it at the nominal white.
struct SensorClip {
  float fraction[3] = {1, 1, 1};
  // The raw level each of LibRaw's four filter colours stopped at where it clipped under the nominal
  // white (0: none found).
  unsigned stop[4] = {};
};

// Measures SensorClip on the unpacked mosaic (a Bayer sensor's; other sensors keep 1).
SensorClip measureSensorClip(const LibRaw& raw);

}  // namespace rova::codecs::detail
