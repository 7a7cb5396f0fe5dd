// Whether a picture grabbed while a window changes its frame lies between the screen before and the
// screen after, judged against the window's box (its native window, shadow included) in each:
//   - outside both boxes every picture shows what one of the screens shows there: anything else is
//     drawn where the window never stands ("stray");
//   - inside them a tile may show either screen as it stands there, or the change's own drawing (a
//     panel growing, a picture fading, a control moving), but never the window's picture moved by the
//     window's own move ("displaced"): the offset of one of its corners or of its centre between the
//     two boxes. That is an old picture kept at the wrong place while the window moves and grows: the
//     former content at the new top-left corner while another copy stands where it stood.
// A part counts as moved only where its tile's content is found once, and elsewhere, in that screen:
// plain colours and gradients repeat and prove nothing, detail (text, edges, a photo) does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace framejudge {

// Pixels row after row (0x00RRGGBB; the top byte is ignored).
struct Picture {
  int width = 0, height = 0;
  const uint32_t* pixels = nullptr;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xffffffu; }
};

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

struct Verdict {
  int displacedTiles = 0;  // tiles showing a part of a screen moved by the window's move
  bool fromBefore = true;  // the first such tile's screen (before or after) and how far it moved
  int dx = 0, dy = 0;
  int strayPixels = 0;  // pixels outside both boxes that neither screen shows (the first at strayX, strayY)
  int strayX = 0, strayY = 0;
  bool between() const { return displacedTiles == 0 && strayPixels == 0; }
};

class Judge {
 public:
  // Both pictures of one size; the window's box in each. `tile`: the side of the tiles judged, in pixels.
  Judge(Picture before, Picture after, Area windowBefore, Area windowAfter, int tile = 16);
  // The box round both of the window's boxes, on the screen: where its tiles are judged.
  Area judged() const { return judged_; }
  // The window's moves: the offsets of its corners and of its centre, those of more than a pixel.
  const std::vector<std::pair<int, int>>& moves() const { return moves_; }
  Verdict judge(Picture frame) const;

 private:
  // Every tile-sized window of a screen inside the judged box, by its content's hash: (hash, place).
  using Index = std::vector<std::pair<uint64_t, uint32_t>>;
  Index indexOf(Picture picture) const;
  uint64_t tileHash(Picture picture, int x, int y) const;
  bool sameTile(Picture a, int ax, int ay, Picture b, int bx, int by) const;
  // The one other place in the screen holding this tile's content; false where there is none or more.
  bool foundOnceElsewhere(const Index& index, Picture screen, Picture frame, int x, int y, int& fromX,
                          int& fromY) const;
  bool isMove(int dx, int dy) const;
  bool inWindow(int x, int y) const;

  Picture before_, after_;
  Area windowBefore_, windowAfter_;
  int tile_;
  Area judged_;
  std::vector<std::pair<int, int>> moves_;
  Index beforeIndex_, afterIndex_;
};

}  // namespace framejudge
