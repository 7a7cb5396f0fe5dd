#include "FrameJudge.h"

#include <algorithm>
#include <cstdlib>

namespace framejudge {

namespace {
// The hash of a tile: its rows' polynomial hashes (in kColumn) combined by a polynomial in kRow,
// in 64-bit arithmetic that wraps; rolled along rows and columns to index every place at once.
constexpr uint64_t kColumn = 1000003;
constexpr uint64_t kRow = 2654435761;

uint64_t power(uint64_t base, int n) {
  uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= base;
  return p;
}

uint32_t packPlace(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }
}  // namespace

Judge::Judge(Picture before, Picture after, Area windowBefore, Area windowAfter, int tile)
    : before_(before), after_(after), windowBefore_(windowBefore), windowAfter_(windowAfter), tile_(std::max(1, tile)) {
  const int left = std::max(0, std::min(windowBefore.x, windowAfter.x));
  const int top = std::max(0, std::min(windowBefore.y, windowAfter.y));
  const int right = std::min(before.width, std::max(windowBefore.x + windowBefore.width, windowAfter.x + windowAfter.width));
  const int bottom =
      std::min(before.height, std::max(windowBefore.y + windowBefore.height, windowAfter.y + windowAfter.height));
  if (right > left && bottom > top) judged_ = {left, top, right - left, bottom - top};
  // Where the window's picture would stand kept by each gravity but the right one: its corners'
  // and its centre's moves (the centre's in halves of a pixel, rounded either way below).
  const Area& b = windowBefore;
  const Area& a = windowAfter;
  const int fromX[3] = {b.x, b.x + b.width, 2 * b.x + b.width}, toX[3] = {a.x, a.x + a.width, 2 * a.x + a.width};
  const int fromY[3] = {b.y, b.y + b.height, 2 * b.y + b.height}, toY[3] = {a.y, a.y + a.height, 2 * a.y + a.height};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Corners with corners, the centre with the centre (index 2 is twice the centre).
      if ((i == 2) != (j == 2)) continue;
      const int div = i == 2 ? 2 : 1;
      const std::pair<int, int> move((toX[i] - fromX[i]) / div, (toY[j] - fromY[j]) / div);
      // A picture within a pixel of where it stood stands there (a fractional scale's rounding).
      if ((std::abs(move.first) > 1 || std::abs(move.second) > 1) &&
          std::find(moves_.begin(), moves_.end(), move) == moves_.end())
        moves_.push_back(move);
    }
  beforeIndex_ = indexOf(before_);
  afterIndex_ = indexOf(after_);
}

bool Judge::isMove(int dx, int dy) const {
  // A pixel either way: a fractional scale rounds the window's sides and centre.
  return std::any_of(moves_.begin(), moves_.end(),
                     [&](const auto& m) { return std::abs(m.first - dx) <= 1 && std::abs(m.second - dy) <= 1; });
}

bool Judge::inWindow(int x, int y) const {
  auto in = [x, y](const Area& w) { return x >= w.x && y >= w.y && x < w.x + w.width && y < w.y + w.height; };
  return in(windowBefore_) || in(windowAfter_);
}

uint64_t Judge::tileHash(Picture picture, int x, int y) const {
  uint64_t h = 0;
  for (int r = 0; r < tile_; ++r) {
    uint64_t row = 0;
    for (int c = 0; c < tile_; ++c) row = row * kColumn + picture.at(x + c, y + r);
    h = h * kRow + row;
  }
  return h;
}

Judge::Index Judge::indexOf(Picture picture) const {
  Index index;
  const Area a = judged_;
  const int places = a.width - tile_ + 1, rows = a.height - tile_ + 1;
  if (places <= 0 || rows <= 0) return index;
  // Each row's hash at every place, rolled along the row.
  const uint64_t dropColumn = power(kColumn, tile_);
  std::vector<uint64_t> rowHashes(size_t(a.height) * size_t(places));
  for (int y = 0; y < a.height; ++y) {
    uint64_t h = 0;
    for (int c = 0; c < a.width; ++c) {
      h = h * kColumn + picture.at(a.x + c, a.y + y);
      if (c >= tile_) h -= dropColumn * picture.at(a.x + c - tile_, a.y + y);
      if (c >= tile_ - 1) rowHashes[size_t(y) * size_t(places) + size_t(c - tile_ + 1)] = h;
    }
  }
  // Then rolled down each column of places.
  const uint64_t dropRow = power(kRow, tile_);
  index.reserve(size_t(places) * size_t(rows));
  for (int x = 0; x < places; ++x) {
    uint64_t h = 0;
    for (int y = 0; y < a.height; ++y) {
      h = h * kRow + rowHashes[size_t(y) * size_t(places) + size_t(x)];
      if (y >= tile_) h -= dropRow * rowHashes[size_t(y - tile_) * size_t(places) + size_t(x)];
      if (y >= tile_ - 1) index.emplace_back(h, packPlace(a.x + x, a.y + y - tile_ + 1));
    }
  }
  std::sort(index.begin(), index.end());
  return index;
}

bool Judge::sameTile(Picture a, int ax, int ay, Picture b, int bx, int by) const {
  for (int r = 0; r < tile_; ++r)
    for (int c = 0; c < tile_; ++c)
      if (a.at(ax + c, ay + r) != b.at(bx + c, by + r)) return false;
  return true;
}

bool Judge::foundOnceElsewhere(const Index& index, Picture screen, Picture frame, int x, int y, int& fromX,
                               int& fromY) const {
  const uint64_t h = tileHash(frame, x, y);
  const auto [first, last] =
      std::equal_range(index.begin(), index.end(), std::make_pair(h, uint32_t(0)),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  if (last - first != 1) return false;
  fromX = int(first->second & 0xffff);
  fromY = int(first->second >> 16);
  if (fromX == x && fromY == y) return false;
  return sameTile(frame, x, y, screen, fromX, fromY);
}

Verdict Judge::judge(Picture frame) const {
  Verdict v;
  // Outside both of the window's boxes, pixel by pixel.
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t p = frame.at(x, y);
      if (p == before_.at(x, y) || p == after_.at(x, y) || inWindow(x, y)) continue;
      if (v.strayPixels++ == 0) {
        v.strayX = x;
        v.strayY = y;
      }
    }
  // Inside them, tile by tile.
  const Area a = judged_;
  for (int y = a.y; y + tile_ <= a.y + a.height; y += tile_)
    for (int x = a.x; x + tile_ <= a.x + a.width; x += tile_) {
      if (sameTile(frame, x, y, before_, x, y) || sameTile(frame, x, y, after_, x, y)) continue;
      int fromX = 0, fromY = 0;
      bool fromBefore = true;
      if (!foundOnceElsewhere(beforeIndex_, before_, frame, x, y, fromX, fromY) || !isMove(x - fromX, y - fromY)) {
        fromBefore = false;
        if (!foundOnceElsewhere(afterIndex_, after_, frame, x, y, fromX, fromY) || !isMove(x - fromX, y - fromY))
          continue;
      }
      if (v.displacedTiles++ == 0) {
        v.fromBefore = fromBefore;
        v.dx = x - fromX;
        v.dy = y - fromY;
      }
    }
  return v;
}

}  // namespace framejudge
