#pragma once
// What a camera RAW says about its white beside LibRaw's own reading: the white a DNG states as a
// chromaticity (AsShotWhiteXY), turned into the balance that makes it grey, and the level at which
// each colour of the sensor really clipped in this picture (it can lie under the white level the
// file or LibRaw's tables give).
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// Where a channel stops being trusted on the way to its clip: the share of its clip it has reached.
// Over it a sample is rebuilt from the other colours around it (ClipRebuild), or, where nothing
// around holds, the pixel turns to grey of its own luminance as it reaches the clip.
constexpr float kHighlightKnee = 0.85f;

// How far a share of a clip has gone from `from` (0) to `to` (1), eased at both ends, so that what
// is rebuilt or rolled off grows smoothly with the light.
inline float easedBetween(float share, float from, float to) {
  const float u = std::clamp((share - from) / (to - from), 0.f, 1.f);
  return u * u * (3 - 2 * u);
}

// How far a sample has gone from kHighlightKnee of its clip to the clip.
inline float towardClip(float share) { return easedBetween(share, kHighlightKnee, 1); }

// Under this share of its clip a sample is the sensor's measurement (over it, the clip's).
constexpr float kHeldShare = 0.99f;
// Where a channel that has not clipped stops being trusted beside one that has: a light whose one
// colour clipped may hold a second near its clip (an orange lamp, red clipped and green at 90 %), and
// that second colour is still what the sensor measured; only in the last few hundredths under the clip
// may it have clipped in the samples around it (noise, demosaicing), so the pixel turns to grey there.
constexpr float kSecondKnee = 0.94f;

// How far a channel beside a clipped one has gone from kSecondKnee of its clip to kHeldShare.
inline float towardHeldClip(float share) { return easedBetween(share, kSecondKnee, kHeldShare); }

// Takes a linear Rec. 709 colour `o` the share `t` (0 to 1) of the way to the grey of its own luminance
// along its hue's line in CIELAB: lightness and hue kept, chroma scaled by 1 - t. Mixed in linear
// light instead, a saturated colour on its way to grey passes through other hues (an orange through
// yellower ones, 7 degrees at a fifth of its chroma), which a turn over several pixels shows.
void fadeTowardGrey(float o[3], float t);

// The colour of the light around each place of the picture, as a coarse grid: for each cell of
// kCell x kCell sensor pixels, the red, green and blue (over the black level, as shares of the
// sensor's white, before any white balance) summed over the cell's 2 x 2 filter groups whose every
// sample lies under kHighlightKnee of where its colour clipped, as a colour of sum 1; a cell without
// such groups takes the mean colour of its neighbours that have one, ring after ring (up to kReach
// cells away). One field for every way of developing (full size, bands, half size), so they agree.
struct ColourField {
  static constexpr int kCell = 32, kReach = 16;
  int columns = 0, rows = 0;
  std::vector<float> colour;  // 3 a cell, row by row; all 0 where nothing was found within reach

  // The colour at picture coordinates (x, y) of the sensor, bilinear between the cells' centres over
  // the cells that have one; false where none of the four has one.
  bool at(float x, float y, float rgb[3]) const;
};

// Where each channel (red, green, blue) clipped, as a share of the sensor's nominal white over the
// black level: 1 where the picture never clipped that channel or clipped it at the nominal white.
struct SensorClip {
  float fraction[3] = {1, 1, 1};
  // The raw level each of LibRaw's four filter colours stopped at where it clipped under the nominal
  // white (0: none found).
  unsigned stop[4] = {};
  // The colour of the light around each place, where the picture has a Bayer mosaic and some sample
  // in it passed kHighlightKnee of its clip (else null: nothing to rebuild).
  std::shared_ptr<const ColourField> field;
};

// Measures SensorClip on the unpacked mosaic (a Bayer sensor's; other sensors keep 1 and no field).
SensorClip measureSensorClip(const LibRaw& raw);

// Rebuilds what the sensor clipped where another colour still holds: a sample over kHighlightKnee of
// its colour's clip is raised (never lowered) toward the level the samples of the other colours beside
// it that are under their clip (kHeld of it) give through the colour of the light there (the field;
// white where the field has none), fully at the clip. That needs both other colours held: from one, the
// light's colour alone would set two of three channels (a field made partly of a red cup beside a
// white one painted the white cup's rim red). A sample without them goes to the white of the highest
// clip as it nears its own (towardHeldClip): what clipped two colours or more has too little of its
// own colour left to go by (left at their clips, the balance would push the colours apart, and
// demosaicing would mix that colour into the rebuilt light around); but a sample still well under its
// clip beside others that clipped (an orange's green beside its clipped red) is a measurement, kept.
// Values are white-balanced camera colour in any one unit.
struct ClipRebuild {
  // A rebuilt sample goes at most this far over its clip (two stops): a light's colour with little of
  // the held colour in it would otherwise raise that colour's noise without bound.
  static constexpr float kMostOverClip = 4;
  static constexpr float kHeld = kHeldShare;
  const ColourField* field = nullptr;
  float clip[3] = {1, 1, 1};     // each channel's clip in the values' unit
  float balance[3] = {1, 1, 1};  // the white balance, times which a field colour is in that unit's colour
  float toSensor = 1;            // sensor pixels a pixel of the values spans

  // Two held colours each say what the clipped one should be through the light's colour; where they
  // disagree, the light around is another's (a red cup's beside a pale one): how far they agree,
  // 0 (not at all, under kLeastAgreement of each other) to 1 (within kFullAgreement).
  // Levels under this share of the highest clip count as the sensor's floor in that comparison.
  static constexpr float kLeastAgreement = 0.8f, kFullAgreement = 0.9f, kAgreementFloor = 0.01f;
  // `held`: the two held colours' levels (the `clipped` one's is not read), `light` the light's colour.
  float agreement(const float held[3], const float light[3], int clipped) const;

  // The level of a white whose every channel clipped: the highest clip.
  float blown() const { return std::max(std::max(clip[0], clip[1]), clip[2]); }

  // How far the light around must reach what a pixel's channel nearest its clip holds, as a share of
  // it, for its colour to be taken at all, and fully.
  static constexpr float kLeastReach = 0.9f, kFullReach = 0.97f;
  // How far `light` (in the values' unit) explains a developed pixel `v` near a clip (`share`: each
  // channel's share of its clip), 0 to 1: scaled to the two channels furthest from their clips, the
  // light's colour must reach what the third holds, and those two must stand to each other as in that
  // light. `trust`: how far the second of them is still the sensor's measurement (1 under the knee).
  float explain(const float v[3], const float share[3], const float light[3], float* trust) const;

  // The light's colour at (x, y) of the values, in their unit's colour.
  void lightAt(float x, float y, float light[3]) const;
  // A mosaic of `width` x `height` samples whose sample (0, 0) lies at (left, top) of the picture
  // (`colours` as BayerDemosaic's, in picture coordinates) into `out`, its samples but the outermost
  // row and column on each side ((width - 2) x (height - 2)) rebuilt.
  void mosaic(const float* m, int width, int height, int left, int top, const int colours[4], float* out) const;
  // One pixel whose three channels come from one 2 x 2 filter group (half size), at (x, y).
  void pixel(float v[3], float x, float y) const;
};

}  // namespace rova::codecs::detail
