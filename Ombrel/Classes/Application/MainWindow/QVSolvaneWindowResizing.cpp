#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"

#include <QWidget>
#include <chrono>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcWindowFrames, "solvane.window.frames", QtWarningMsg)

double QVMonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The window as its geometry negotiation sees it.
struct QVSolvaneWindowResizing::Port : QVGeometryNegotiation::Window {
  explicit Port(QVSolvaneWindowResizing& r) : resizing(r) {}
  QRect geometry() const override { return resizing.surface_.geometry(); }
  bool canAwaitAnswers() const override { return resizing.surface_.shown(); }
  bool sizeKeptByManager() const override { return resizing.surface_.sizeKeptByManager(); }
  void sendGeometry(const QRect& geometry) override { resizing.send(geometry); }
  void placeHidden(const QRect& geometry) override { resizing.surface_.setGeometry(geometry); }
  void setPaintingHeld(bool held) override { resizing.surface_.setPaintingHeld(held); }
  void paintNow() override {
    const QSize size = resizing.surface_.geometry().size();
    qCDebug(lcWindowFrames, "%.1f paint answered %dx%d", QVMonotonicMs(), size.width(), size.height());
    resizing.surface_.paintNow();
    // The window's own colour stood in the part it grew by from the manager's resize until here.
    qCDebug(lcWindowFrames, "%.1f painted", QVMonotonicMs());
  }
  void takeInLimits(QSize asking, bool laidOut) override {
    resizing.applyLimits(asking);
    if (laidOut) resizing.surface_.layOut(geometry().size());
  }
  bool shownOnItsOwn() const override { return resizing.surface_.shownOnItsOwn(); }
  void showAnew(const QRect& geometry) override { resizing.surface_.showAnew(geometry); }
  QVSolvaneWindowResizing& resizing;
};

QVSolvaneWindowResizing::QVSolvaneWindowResizing(Surface& surface, std::unique_ptr<QVGeometryNegotiation::Clock> clock)
    : surface_(surface),
      port_(std::make_unique<Port>(*this)),
      negotiation_(std::make_unique<QVGeometryNegotiation>(*port_, std::move(clock))),
      max_(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) {}

QVSolvaneWindowResizing::~QVSolvaneWindowResizing() = default;

void QVSolvaneWindowResizing::setAwaitsAnswers(bool awaits) { negotiation_->setAwaitsAnswers(awaits); }
bool QVSolvaneWindowResizing::awaitsAnswers() const { return negotiation_->awaitsAnswers(); }
void QVSolvaneWindowResizing::setPlacedByCompositor(bool placed) { negotiation_->setPlacedByCompositor(placed); }
void QVSolvaneWindowResizing::ask(const QRect& geometry) {
  // A change that forgets the old picture (a new screen's shape in one step) shows the window's bare
  // colour over all of it from the manager's resize until the paint that follows its answer: on a
  // loaded machine seconds, over a window grown to the gallery before its first paint. The new
  // screen is drawn at the new size first, so the window system shows it from the resize on (a
  // motion's first frame likewise, where its caller asks). Only a change sent now: one that waits
  // behind a request out goes later with the old picture kept.
  if ((!keepsOldPicture_ || drawsAhead_) && surface_.shown() && !negotiation_->awaiting() &&
      geometry.size() != surface_.geometry().size()) {
    const double began = QVMonotonicMs();
    if (surface_.drawAhead(geometry.size()))
      qCDebug(lcWindowFrames, "%.1f drawn ahead %dx%d in %.1f ms", QVMonotonicMs(), geometry.width(),
              geometry.height(), QVMonotonicMs() - began);
  }
  negotiation_->ask(geometry);
}
void QVSolvaneWindowResizing::reported(const QRect& geometry) {
  qCDebug(lcWindowFrames, "%.1f reported %d,%d %dx%d", QVMonotonicMs(), geometry.x(), geometry.y(), geometry.width(),
          geometry.height());
  negotiation_->reported(geometry);
}
void QVSolvaneWindowResizing::stopAwaiting() { negotiation_->stopAwaiting(); }

void QVSolvaneWindowResizing::whenAnswered(std::function<void()> block) {
  negotiation_->whenAnswered(std::move(block));
}
bool QVSolvaneWindowResizing::awaiting() const { return negotiation_->awaiting(); }

std::optional<QSize> QVSolvaneWindowResizing::sizeHeld() const {
  const std::optional<QSize> held = negotiation_->sizeHeld();
  if (held && *held == surface_.geometry().size()) return std::nullopt;
  return held;
}

QRect QVSolvaneWindowResizing::target() const {
  // A frame waiting for the manager's answer is the window's frame already.
  if (negotiation_->waiting()) return *negotiation_->waiting();
  return surface_.geometry();
}

void QVSolvaneWindowResizing::send(const QRect& geometry) {
  // The window system shows the old picture until the window is painted at the new size; by
  // default at the new top-left corner, so a window growing or shrinking round its centre showed a
  // frame of its content shifted. The gravity keeps that picture where it stood.
  setBitGravity(bitGravityFor(geometry));
  qCDebug(lcWindowFrames, "%.1f send %d,%d %dx%d gravity %d", QVMonotonicMs(), geometry.x(), geometry.y(),
          geometry.width(), geometry.height(), bitGravity_);
  surface_.setGeometry(geometry);
}

void QVSolvaneWindowResizing::setBitGravity(int gravity) {
  if (gravity != bitGravity_ && surface_.setBitGravity(gravity)) bitGravity_ = gravity;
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
