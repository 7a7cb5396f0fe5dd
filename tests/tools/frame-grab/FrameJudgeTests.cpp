// The frame judge on small screens made by hand: a dark desktop with a window of detail (every pixel
// its own colour) before, a larger window of other detail after, and the pictures a change between
// them may or may not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FrameJudge.h"

namespace {

constexpr int kW = 200, kH = 120;

struct Screen {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kW) * kH, 0);
  uint32_t& at(int x, int y) { return pixels[size_t(y) * kW + size_t(x)]; }
  framejudge::Picture picture() const { return {kW, kH, pixels.data()}; }
  // A window of detail: each pixel a colour of its own (seeded, so two windows differ).
  void window(int x0, int y0, int w, int h, uint32_t seed) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x0 + x, y0 + y) = (seed * 2654435761u + uint32_t(y * 977 + x * 131)) & 0xffffff;
  }
  void fill(int x0, int y0, int w, int h, uint32_t colour) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) at(x, y) = colour;
  }
  void copyFrom(const Screen& from, int x0, int y0, int w, int h, int toX, int toY) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(toX + x, toY + y) = from.pixels[size_t(y0 + y) * kW + size_t(x0 + x)];
  }
};

// Before: a 64 x 48 window at 80,40. After: the window grown about its centre to 112 x 80 at 56,24.
constexpr framejudge::Area kBefore{80, 40, 64, 48}, kAfter{56, 24, 112, 80};
Screen before() {
  Screen s;
  s.window(80, 40, 64, 48, 1);
  return s;
}
Screen after() {
  Screen s;
  s.window(56, 24, 112, 80, 2);
  return s;
}

struct Case {
  std::string name;
  Screen frame;
  int displaced;  // -1: some; 0: none
  bool stray;
  int dx = 0, dy = 0;
};

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"the screen before", before(), 0, false});
  list.push_back({"the screen after", after(), 0, false});
  {
    // The window grown at once, its old picture kept where it stood and the rest not yet painted.
    Screen s = before();
    s.fill(56, 24, 112, 80, 0x111214);
    s.window(80, 40, 64, 48, 1);
    list.push_back({"old picture kept in place in the grown window", s, 0, false});
  }
  {
    // Half painted: the new picture's top rows over the old screen.
    Screen s = before();
    s.copyFrom(after(), 0, 0, kW, 60, 0, 0);
    list.push_back({"torn between the two", s, 0, false});
  }
  {
    // The change's own drawing: a plain panel growing from the old window's place.
    Screen s = before();
    s.fill(70, 34, 84, 60, 0x202020);
    list.push_back({"a plain panel growing", s, 0, false});
  }
  {
    // The garbled picture: the old content at the grown window's corner, and again where it stood.
    Screen s = before();
    s.window(56, 24, 64, 48, 1);
    s.window(80, 40, 64, 48, 1);
    list.push_back({"old picture at the new corner and in place", s, -1, false, -24, -16});
  }
  {
    // The new screen drawn at the old window's corner (an offset paint).
    Screen s = before();
    s.copyFrom(after(), 56, 24, 80, 56, 80, 40);
    list.push_back({"new picture shifted", s, -1, false, 24, 16});
  }
  {
    // A control of the old screen sliding a few pixels on its way out: the change's own motion.
    Screen s = before();
    s.copyFrom(before(), 80, 40, 32, 32, 85, 43);
    list.push_back({"a part sliding by its own motion", s, 0, false});
  }
  {
    // Something left on the desktop well away from both windows.
    Screen s = before();
    s.fill(4, 110, 30, 1, 0x808080);
    list.push_back({"a line left on the desktop", s, 0, true});
  }
  return list;
}

TEST(FrameJudge, TellsPicturesBetweenTwoScreensFromGarbledOnes) {
  const Screen b = before(), a = after();
  const framejudge::Judge judge(b.picture(), a.picture(), kBefore, kAfter);
  const framejudge::Area box = judge.judged();
  EXPECT_EQ(box.x, 56);
  EXPECT_EQ(box.y, 24);
  EXPECT_EQ(box.width, 112);
  EXPECT_EQ(box.height, 80);
  // Each corner moved 24,16 outwards; the centre stayed.
  const std::vector<std::pair<int, int>> moves{{-24, -16}, {-24, 16}, {24, -16}, {24, 16}};
  auto found = judge.moves();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, moves);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const framejudge::Verdict v = judge.judge(c.frame.picture());
    if (c.displaced) {
      EXPECT_GT(v.displacedTiles, 0);
      EXPECT_EQ(v.dx, c.dx);
      EXPECT_EQ(v.dy, c.dy);
    } else {
      EXPECT_EQ(v.displacedTiles, 0);
    }
    EXPECT_EQ(v.strayPixels > 0, c.stray);
    EXPECT_EQ(v.between(), !c.displaced && !c.stray);
  }
}

TEST(FrameJudge, APictureKeptWithinAPixelOfItsPlaceStandsThere) {
  // At a fractional scale the grown window's centre lands a pixel lower: the old picture kept about
  // the centre stands a pixel below where it stood until the window is painted.
  const framejudge::Area grown{56, 24, 112, 82};
  const Screen b = before();
  Screen a;
  a.window(56, 24, 112, 82, 2);
  const framejudge::Judge judge(b.picture(), a.picture(), kBefore, grown);
  for (const auto& move : judge.moves()) EXPECT_TRUE(std::abs(move.first) > 1 || std::abs(move.second) > 1);
  Screen kept;
  kept.window(80, 41, 64, 48, 1);
  EXPECT_TRUE(judge.judge(kept.picture()).between());
  // The same picture at the grown window's corner is no rounding.
  Screen corner = kept;
  corner.window(56, 24, 64, 48, 1);
  corner.window(80, 41, 64, 48, 1);
  EXPECT_GT(judge.judge(corner.picture()).displacedTiles, 0);
}

TEST(FrameJudge, PlainColoursAndRepeatedPatternsProveNoMove) {
  // A window of stripes (each column one of two colours) grows: the stripes' tiles repeat all along
  // it, so a picture with them at another place shows nothing moved.
  Screen b, a;
  for (int y = 40; y < 88; ++y)
    for (int x = 80; x < 144; ++x) b.at(x, y) = (x % 2) ? 0xffffff : 0x000080;
  a.fill(56, 24, 112, 80, 0x303030);
  Screen frame = a;
  for (int y = 24; y < 72; ++y)
    for (int x = 56; x < 120; ++x) frame.at(x, y) = (x % 2) ? 0xffffff : 0x000080;
  const framejudge::Judge judge(b.picture(), a.picture(), kBefore, kAfter);
  EXPECT_TRUE(judge.judge(frame.picture()).between());
}

TEST(FrameJudge, AWindowThatStaysLeavesTheDesktopAsItWas) {
  const Screen b = before();
  const framejudge::Judge judge(b.picture(), b.picture(), kBefore, kBefore);
  EXPECT_TRUE(judge.moves().empty());
  EXPECT_TRUE(judge.judge(b.picture()).between());
  Screen moved = b;
  moved.fill(0, 0, 10, 10, 0x010101);
  EXPECT_EQ(judge.judge(moved.picture()).strayPixels, 100);
}

}  // namespace
