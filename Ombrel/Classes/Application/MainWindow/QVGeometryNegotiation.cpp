#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <utility>

namespace {

// At a fractional scale the native window's pixels, taken back to the program's, come out a pixel
// off the frame asked for (452 points at 1.75 are 791 pixels asked, 790 made, 451 reported): the
// same frame for the rules here, or no answer would ever come as asked.
bool sameFrameToAPixel(const QRect& a, const QRect& b) {
  return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
         std::abs(a.height() - b.height()) <= 1;
}

class QtClock : public QVGeometryNegotiation::Clock {
 public:
  explicit QtClock(QObject* context) : context_(context) { since_.start(); }
  ~QtClock() override { delete timer_.data(); }

  int64_t nowMs() const override { return since_.elapsed(); }
  void startTimeout(int ms, std::function<void()> fire) override {
    if (!context_) return;
    if (!timer_) {
      timer_ = new QTimer(context_);
      timer_->setSingleShot(true);
    }
    QObject::disconnect(timer_, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(timer_, &QTimer::timeout, context_, std::move(fire));
    timer_->start(ms);
  }
  void stopTimeout() override {
    if (timer_) timer_->stop();
  }
  void later(std::function<void()> block) override {
    if (context_) QMetaObject::invokeMethod(context_, std::move(block), Qt::QueuedConnection);
  }

 private:
  QPointer<QObject> context_;
  QPointer<QTimer> timer_;
  QElapsedTimer since_;
};

}  // namespace

std::unique_ptr<QVGeometryNegotiation::Clock> QVGeometryNegotiation::qtClock(QObject* context) {
  return std::make_unique<QtClock>(context);
}

QVGeometryNegotiation::QVGeometryNegotiation(Window& window, std::unique_ptr<Clock> clock)
    : window_(window), clock_(std::move(clock)) {}

QVGeometryNegotiation::~QVGeometryNegotiation() {
  *alive_ = false;
  clock_->stopTimeout();
}

void QVGeometryNegotiation::ask(const QRect& geometry) {
  askedAgain_ = false;
  requestWithinLimits(geometry);
}

void QVGeometryNegotiation::requestWithinLimits(const QRect& geometry) {
  // The limits take in both sizes while the geometry changes: limits narrowed to the new size first
  // would resize the window on their own, at its old top-left, a step before the move.
  window_.takeInLimits(geometry.size(), false);
  request(geometry);
  // A frame waiting for the manager's answer leaves the window at the size it asked for.
  window_.takeInLimits(geometry.size(), true);
}

void QVGeometryNegotiation::request(const QRect& geometry) {
  if (placedByCompositor_ && window_.shownOnItsOwn()) {
    const QSize now = window_.geometry().size();
    if (geometry.width() > now.width() || geometry.height() > now.height()) {
      waiting_.reset();
      window_.showAnew(geometry);
      return;
    }
  }
  if (!awaitsAnswers_ || !window_.canAwaitAnswers() || window_.sizeKeptByManager()) {
    waiting_.reset();
    window_.sendGeometry(geometry);
    return;
  }
  if (unanswered_) {
    // The newest frame goes once the manager has answered the one sent.
    waiting_ = geometry;
    return;
  }
  if (geometry == window_.geometry()) return;
  whenAsked_ = window_.geometry();
  unanswered_ = geometry;
  ++request_;
  // Nothing is painted until the answer: the new layout painted into the window at its old size
  // would show cut (or, once an earlier step's answer came, drawn at that step's size); the old
  // picture stays where it stood meanwhile (bit gravity).
  window_.setPaintingHeld(true);
  window_.sendGeometry(geometry);
  clock_->startTimeout(kAnswerTimeoutMs, [this, alive = alive_] {
    if (*alive) answered(request_);
  });
}

void QVGeometryNegotiation::answered(uint64_t request, bool refused) {
  // A report taken up late may belong to a request answered already.
  if (request != request_) return;
  clock_->stopTimeout();
  if (!unanswered_) return;
  const QRect asked = *unanswered_;
  unanswered_.reset();
  // The window stands at the size answered: the limits need no longer take in the one before.
  window_.takeInLimits(QSize(), false);
  window_.setPaintingHeld(false);
  // The step the manager has just made is painted now, before the next is asked for.
  window_.paintNow();
  // Refused: asking again would be refused again.
  if (refused) askedAgain_ = true;
  QRect next;
  if (waiting_) {
    next = *waiting_;
    waiting_.reset();
  } else if (!sameFrameToAPixel(window_.geometry(), asked)) {
    // Given up on, or a report of the manager's own step came last: the frame asked for is asked
    // again, once, so the window never rests laid out at a step of the motion.
    if (askedAgain_) {
      runWhenAnswered();
      return;
    }
    askedAgain_ = true;
    next = asked;
  } else {
    // Answered as asked; a report of the manager's own coming shortly after is taken up too.
    lastAnswered_ = asked;
    lastMade_ = window_.geometry();
    answeredAtMs_ = clock_->nowMs();
    runWhenAnswered();
    return;
  }
  requestWithinLimits(next);
  runWhenAnswered();
}

void QVGeometryNegotiation::reported(const QRect& geometry) {
  if (unanswered_ && sameFrameToAPixel(geometry, *unanswered_)) {
    // The answer to the request sent (a manager may report steps of its own before it), taken up
    // once Qt has given the report to the widget, so the next request is not undone by it.
    clock_->later([this, alive = alive_, request = request_] {
      if (*alive) answered(request);
    });
  } else if (unanswered_ && sameFrameToAPixel(geometry, whenAsked_)) {
    // The manager keeps the window where it was (a tiling manager, a size it will not give).
    clock_->later([this, alive = alive_, request = request_] {
      if (*alive) answered(request, true);
    });
  } else if (!unanswered_ && lastAnswered_ && !askedAgain_ && geometry != lastMade_ &&
             clock_->nowMs() - answeredAtMs_ < kLateReportMs) {
    // A report of an earlier step arriving after the answer: Qt has laid the window out at that
    // size again, so the frame answered is asked for once more. Judged against the size made,
    // exactly: the pixel of rounding allowed for an answer is a real step where the scale makes
    // sizes exact (at 1.25 an animation's last step but one, a point short, reported after the
    // last step's answer left the window a pixel short of its size).
    clock_->later([this, alive = alive_] {
      if (!*alive || unanswered_ || !lastAnswered_ || askedAgain_) return;
      askedAgain_ = true;
      requestWithinLimits(*lastAnswered_);
    });
  }
}

void QVGeometryNegotiation::stopAwaiting() {
  // A hidden window paints when shown; a window whose size the manager keeps is painted at the size
  // it reports. The next frame goes straight through.
  clock_->stopTimeout();
  if (waiting_) window_.placeHidden(*waiting_);
  waiting_.reset();
  if (unanswered_) {
    unanswered_.reset();
    window_.setPaintingHeld(false);
    if (window_.canAwaitAnswers()) window_.paintNow();
  }
  runWhenAnswered();
}

void QVGeometryNegotiation::whenAnswered(std::function<void()> block) {
  if (!block) return;
  whenAnswered_.push_back(std::move(block));
  runWhenAnswered();
}

void QVGeometryNegotiation::runWhenAnswered() {
  if (unanswered_ || waiting_ || whenAnswered_.empty()) return;
  // A block may close the window or ask for another frame: the list is taken first.
  auto blocks = std::exchange(whenAnswered_, {});
  for (auto& block : blocks) block();
}

void QVGeometryNegotiation::widenLimits(QSize& min, QSize& max, std::initializer_list<QSize> sizes) const {
  auto takeIn = [&](const QSize& size) {
    if (size.isEmpty()) return;
    min = min.boundedTo(size);
    max = max.expandedTo(size);
  };
  for (const QSize& size : sizes) takeIn(size);
  if (unanswered_) {
    takeIn(whenAsked_.size());
    takeIn(unanswered_->size());
  }
  if (waiting_) takeIn(waiting_->size());
}
