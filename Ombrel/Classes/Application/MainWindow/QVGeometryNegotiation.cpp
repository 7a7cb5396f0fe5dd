#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace {

// Blocks posted as events of their own type: a flush of the queued calls leaves them for the loop.
class NextTurnRunner : public QObject {
 public:
  static inline const QEvent::Type kType = QEvent::Type(QEvent::registerEventType());
  struct Block : QEvent {
    explicit Block(std::function<void()> b) : QEvent(kType), block(std::move(b)) {}
    std::function<void()> block;
  };
  using QObject::QObject;
  bool event(QEvent* event) override {
    if (event->type() != kType) return QObject::event(event);
    if (auto& block = static_cast<Block*>(event)->block) block();
    return true;
  }
};

class QtClock : public QVGeometryNegotiation::Clock {
 public:
  explicit QtClock(QObject* context) : context_(context) { since_.start(); }
  ~QtClock() override {
    delete timer_.data();
    delete runner_.data();
  }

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
  void nextTurn(std::function<void()> block) override {
    if (!context_) return;
    if (!runner_) runner_ = new NextTurnRunner(context_);
    QCoreApplication::postEvent(runner_, new NextTurnRunner::Block(std::move(block)));
  }
  void after(int ms, std::function<void()> block) override {
    if (context_) QTimer::singleShot(ms, context_, std::move(block));
  }

 private:
  QPointer<QObject> context_;
  QPointer<QTimer> timer_;
  QPointer<NextTurnRunner> runner_;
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
  if (!awaitsAnswers_ || !window_.canAwaitAnswers()) {
    waiting_.reset();
    (void)window_.sendGeometry(geometry);
    return;
  }
  if (unanswered_) {
    // The newest frame goes once the manager has answered the one sent.
    waiting_ = geometry;
    return;
  }
  if (geometry == window_.geometry()) return;
  sizeWhenAsked_ = window_.geometry().size();
  unanswered_ = geometry;
  ++request_;
  // Nothing is painted until the answer: the new layout painted into the window at its old size
  // would show cut (or, once an earlier step's answer came, drawn at that step's size); the old
  // picture stays where it stood meanwhile (bit gravity).
  window_.setPaintingHeld(true);
  if (window_.sendGeometry(geometry)) startAnswerTimeout();
}

void QVGeometryNegotiation::startAnswerTimeout() {
  clock_->startTimeout(kAnswerTimeoutMs, [this, alive = alive_] {
    if (*alive) answered(request_);
  });
}

void QVGeometryNegotiation::sent() {
  if (unanswered_) startAnswerTimeout();
}

void QVGeometryNegotiation::answered(uint64_t request) {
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
  QRect next;
  if (waiting_) {
    next = *waiting_;
    waiting_.reset();
  } else if (window_.geometry() != asked) {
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
    answeredAtMs_ = clock_->nowMs();
    runWhenAnswered();
    return;
  }
  requestWithinLimits(next);
  runWhenAnswered();
}

void QVGeometryNegotiation::reported(const QRect& geometry) {
  if (unanswered_ && geometry == *unanswered_) {
    // The answer to the request sent (a manager may report steps of its own before it), taken up
    // once Qt has given the report to the widget, so the next request is not undone by it.
    clock_->later([this, alive = alive_, request = request_] {
      if (*alive) answered(request);
    });
  } else if (!unanswered_ && lastAnswered_ && !askedAgain_ && geometry != *lastAnswered_ &&
             clock_->nowMs() - answeredAtMs_ < kLateReportMs) {
    // A report of an earlier step arriving after the answer: Qt has laid the window out at that
    // size again, so the frame answered is asked for once more.
    clock_->later([this, alive = alive_] {
      if (!*alive || unanswered_ || !lastAnswered_ || askedAgain_) return;
      askedAgain_ = true;
      requestWithinLimits(*lastAnswered_);
    });
  }
}

void QVGeometryNegotiation::windowHidden() {
  // A hidden window waits for no answer: its next frame goes straight through, and it paints when shown.
  clock_->stopTimeout();
  if (waiting_) window_.placeHidden(*waiting_);
  waiting_.reset();
  if (unanswered_) {
    unanswered_.reset();
    window_.setPaintingHeld(false);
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
    takeIn(sizeWhenAsked_);
    takeIn(unanswered_->size());
  }
  if (waiting_) takeIn(waiting_->size());
}
