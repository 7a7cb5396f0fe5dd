#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"

#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <utility>

Q_LOGGING_CATEGORY(lcWindowFrames, "solvane.window.frames", QtWarningMsg)

double QVMonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The window as its geometry negotiation sees it.
struct QVSolvaneWindowResizing::Port : QVGeometryNegotiation::Window {
  explicit Port(QVSolvaneWindowResizing& r) : resizing(r) {}
  QRect geometry() const override { return resizing.surface_.geometry(); }
  bool canAwaitAnswers() const override { return resizing.surface_.shown(); }
  bool sendGeometry(const QRect& geometry) override { return resizing.send(geometry); }
  void placeHidden(const QRect& geometry) override { resizing.surface_.setGeometry(geometry); }
  void setPaintingHeld(bool held) override { resizing.surface_.setPaintingHeld(held); }
  void paintNow() override { resizing.paintAnswered(); }
  void takeInLimits(QSize asking, bool laidOut) override {
    resizing.applyLimits(asking);
    // At the size Qt has, or the one being drawn (a frame waiting has yet to be drawn).
    if (laidOut) resizing.surface_.layOut((resizing.drawing_ ? *resizing.drawing_ : geometry()).size());
  }
  bool shownOnItsOwn() const override { return resizing.surface_.shownOnItsOwn(); }
  void showAnew(const QRect& geometry) override { resizing.surface_.showAnew(geometry); }
  QVSolvaneWindowResizing& resizing;
};

QVSolvaneWindowResizing::QVSolvaneWindowResizing(Surface& surface, std::unique_ptr<QVGeometryNegotiation::Clock> clock)
    : surface_(surface),
      clock_(clock.get()),
      port_(std::make_unique<Port>(*this)),
      negotiation_(std::make_unique<QVGeometryNegotiation>(*port_, std::move(clock))),
      max_(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) {}

QVSolvaneWindowResizing::~QVSolvaneWindowResizing() { *alive_ = false; }

void QVSolvaneWindowResizing::setAwaitsAnswers(bool awaits) { negotiation_->setAwaitsAnswers(awaits); }
bool QVSolvaneWindowResizing::awaitsAnswers() const { return negotiation_->awaitsAnswers(); }
void QVSolvaneWindowResizing::setPlacedByCompositor(bool placed) { negotiation_->setPlacedByCompositor(placed); }
void QVSolvaneWindowResizing::ask(const QRect& geometry) { negotiation_->ask(geometry); }
void QVSolvaneWindowResizing::reported(const QRect& geometry) {
  qCDebug(lcWindowFrames, "%.1f reported %d,%d %dx%d", QVMonotonicMs(), geometry.x(), geometry.y(), geometry.width(),
          geometry.height());
  const std::optional<QSize> before = std::exchange(nativeSize_, geometry.size());
  negotiation_->reported(geometry);
  // The size an answer was given up on has come (or another one): the drawing goes up now.
  if (putUpOnArrival_ && before != geometry.size() && !negotiation_->awaiting())
    clock_->later([this, alive = alive_] {
      if (*alive && putUpOnArrival_ && !negotiation_->awaiting()) putUpAndDrop();
    });
}
void QVSolvaneWindowResizing::windowHidden() {
  // A hidden window has nothing to draw: a geometry still to be drawn goes at once.
  if (const std::optional<QRect> pending = std::exchange(drawing_, std::nullopt)) surface_.setGeometry(*pending);
  if (std::exchange(putUpOnArrival_, false)) surface_.setPaintingHeld(false);
  nativeSize_.reset();
  dropBackground();
  negotiation_->windowHidden();
}

void QVSolvaneWindowResizing::drawBeforeMap(QSize size) {
  nativeSize_ = size;
  if (surface_.drawAhead(size)) background_ = size;
  qCDebug(lcWindowFrames, "%.1f drawn for the first paint%s", QVMonotonicMs(), background_ ? ", as background" : "");
}

void QVSolvaneWindowResizing::drawingPutUp() { dropBackground(); }

void QVSolvaneWindowResizing::dropBackground() {
  if (!background_) return;
  background_.reset();
  surface_.dropDrawnBackground();
  qCDebug(lcWindowFrames, "%.1f background plain again", QVMonotonicMs());
}

void QVSolvaneWindowResizing::paintAnswered() {
  if (background_ && nativeSize_ && *nativeSize_ != surface_.geometry().size()) {
    // Given up on before the manager made the size: painted now, the new layout would show cut in
    // the window at its old size, and the resize that follows bare until the next paint. The
    // drawing stays the background (the server shows it as the size is made) and goes up then;
    // nothing is painted meanwhile.
    putUpOnArrival_ = true;
    surface_.setPaintingHeld(true);
    clock_->after(kLateSizeWaitMs, [this, alive = alive_, wait = ++lateWait_] {
      if (!*alive || !putUpOnArrival_ || wait != lateWait_) return;
      qCDebug(lcWindowFrames, "%.1f the size given up on never came", QVMonotonicMs());
      putUpAndDrop();
    });
    qCDebug(lcWindowFrames, "%.1f answer given up on: drawing kept for %dx%d", QVMonotonicMs(), background_->width(),
            background_->height());
    return;
  }
  putUpAndDrop();
}

void QVSolvaneWindowResizing::putUpAndDrop() {
  if (std::exchange(putUpOnArrival_, false)) surface_.setPaintingHeld(false);
  const QSize size = surface_.geometry().size();
  qCDebug(lcWindowFrames, "%.1f paint answered %dx%d", QVMonotonicMs(), size.width(), size.height());
  surface_.paintNow();
  qCDebug(lcWindowFrames, "%.1f painted", QVMonotonicMs());
  // Up on the screen (a repaint is flushed before it returns): later uncovered parts are painted.
  dropBackground();
}
void QVSolvaneWindowResizing::whenAnswered(std::function<void()> block) {
  negotiation_->whenAnswered(std::move(block));
}
bool QVSolvaneWindowResizing::awaiting() const { return negotiation_->awaiting(); }

std::optional<QSize> QVSolvaneWindowResizing::sizeHeld() const {
  // Qt's geometry keeps the old size while the new one is being drawn.
  const std::optional<QSize> held = negotiation_->sizeHeld();
  if (held && *held == (drawing_ ? drawing_->size() : surface_.geometry().size())) return std::nullopt;
  return held;
}

QRect QVSolvaneWindowResizing::target() const {
  // A frame waiting for the manager's answer, or still being drawn, is the window's frame already.
  if (negotiation_->waiting()) return *negotiation_->waiting();
  return drawing_ ? *drawing_ : surface_.geometry();
}

bool QVSolvaneWindowResizing::send(const QRect& geometry) {
  // The window system shows the old picture until the window is painted at the new size; by
  // default at the new top-left corner, so a window growing or shrinking round its centre showed a
  // frame of its content shifted. The gravity keeps that picture where it stood.
  // Under a manager without a compositor the server shows the window's colour (or its old picture)
  // from the moment the manager makes the size until the window is painted at it: the drawing is
  // made first, so that paint only puts it up. A drawing made while the manager worked held up its
  // answer and showed the window bare for the whole drawing.
  if (fillsUncovered_ && negotiation_->sizeHeld() && surface_.shown() &&
      geometry.size() != surface_.geometry().size()) {
    // Laid out now; drawn once the caller has placed what goes with the size.
    surface_.layOut(geometry.size());
    drawing_ = geometry;
    // On the loop's next turn: code that flushes queued calls while it sets a screen up (layouts
    // run at once) had the window drawn and asked for half-way through, showing the screen before.
    clock_->nextTurn([this, alive = alive_, geometry] {
      if (*alive) sendDrawn(geometry);
    });
    return false;
  }
  // A drawing of another size would show tiled where the window grows.
  if (geometry.size() != surface_.geometry().size()) dropBackground();
  setBitGravity(bitGravityFor(geometry));
  qCDebug(lcWindowFrames, "%.1f send %d,%d %dx%d gravity %d", QVMonotonicMs(), geometry.x(), geometry.y(),
          geometry.width(), geometry.height(), bitGravity_);
  surface_.setGeometry(geometry);
  return true;
}

void QVSolvaneWindowResizing::setBitGravity(int gravity) {
  if (gravity != bitGravity_ && surface_.setBitGravity(gravity)) bitGravity_ = gravity;
}

void QVSolvaneWindowResizing::sendDrawn(const QRect& geometry) {
  // Sent already (the window was hidden meanwhile).
  if (drawing_ != geometry) return;
  drawing_.reset();
  // Painting is held for this request as for the one given up on.
  putUpOnArrival_ = false;
  bool behind = false;
  if (surface_.shown()) {
    qCDebug(lcWindowFrames, "%.1f draw ahead %dx%d", QVMonotonicMs(), geometry.width(), geometry.height());
    behind = surface_.drawAhead(geometry.size());
  }
  // The drawing as the background fills the whole window at the new size: the old picture, kept,
  // would show the old layout in part of it until the paint.
  if (behind) {
    background_ = geometry.size();
    setBitGravity(0);
  } else {
    dropBackground();
    setBitGravity(bitGravityFor(geometry));
  }
  qCDebug(lcWindowFrames, "%.1f send drawn %d,%d %dx%d gravity %d%s", QVMonotonicMs(), geometry.x(), geometry.y(),
          geometry.width(), geometry.height(), bitGravity_, behind ? ", drawing behind" : "");
  surface_.setGeometry(geometry);
  negotiation_->sent();
}

int QVSolvaneWindowResizing::bitGravityFor(const QRect& to) const {
  // 0 is X11's ForgetGravity: the whole window shows its colour until painted. Content laid out
  // anew at every size (the quick preview) drops its picture, which kept in a corner of the grown
  // window showed it small and off-centre.
  if (!keepsOldPicture_ || (dropsPicture_ && fillsUncovered_)) return 0;
  return surface_.shown() ? bitGravityKeepingPicture(surface_.geometry(), to) : 1;
}

int QVSolvaneWindowResizing::bitGravityKeepingPicture(const QRect& from, const QRect& to) {
  // 0 for the near edge kept, 1 for the centre, 2 for the far edge; a tolerance of a pixel for the
  // rounding of an animated step.
  auto axis = [](int fromLow, int fromHigh, int toLow, int toHigh) {
    if (std::abs(toLow - fromLow) <= 1) return 0;
    if (std::abs(toHigh - fromHigh) <= 1) return 2;
    if (std::abs((toLow + toHigh) - (fromLow + fromHigh)) <= 2) return 1;
    return -1;
  };
  const int column = axis(from.left(), from.right() + 1, to.left(), to.right() + 1);
  const int row = axis(from.top(), from.bottom() + 1, to.top(), to.bottom() + 1);
  if (column < 0 || row < 0) return 1;
  return 1 + row * 3 + column;
}

void QVSolvaneWindowResizing::setLimits(QSize min, QSize max) {
  min_ = min;
  max_ = max.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : max;
  applyLimits(QSize());
}

void QVSolvaneWindowResizing::applyLimits(QSize asking) {
  // Frames set from code (shapes, animations) may lie outside the limits: they take in the size the
  // window has and the one asked for, and while a request is out the size the manager still holds
  // the window at and the one waiting (a manager applies new limits to the window it holds: a
  // minimum above that size had openbox grow the window on its own, racing the request).
  QSize min = min_, max = max_;
  negotiation_->widenLimits(min, max, {surface_.geometry().size(), asking});
  surface_.setSizeLimits(min, max.expandedTo(min));
}
