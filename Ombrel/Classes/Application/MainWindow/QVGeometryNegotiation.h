#pragma once
// A top-level window's frame changes under a window manager. There every new geometry is a request
// the manager answers later, and Qt lays the window out again at every size it reports: reports of
// earlier steps arriving after later requests drew the window at old sizes. So one request is out
// at a time:
// - a frame asked for while one is unanswered waits, and the newest waiting frame wins;
// - the window paints nothing between a request and its answer, then paints the step and sends
//   the waiting frame;
// - a manager that never answers holds the next frame up `kAnswerTimeoutMs` at most; a frame given
//   up on (or one the manager answered with a step of its own) is asked for again, once;
// - a manager that refuses (it reports the window where it was) is answered at once, not asked again;
// - a report of an earlier step arriving within `kLateReportMs` after the answer (Qt has laid the
//   window out at that size again) asks for the answered frame again, once; later ones are the
//   user's or the manager's own doing and stand;
// - the window's limits take in the size the manager holds the window at while a request is out,
//   and the frames still to come (a manager applies new limits to the window it holds: a minimum
//   above that size had it grow the window on its own, racing the request);
// - a hidden window waits for no answer.
// Without a manager, for a hidden window, or while the manager keeps the window's size itself
// (maximised, full screen: a request would be refused and held painting for nothing) frames go
// straight through. Under Wayland the
// compositor alone places windows and keeps a window's top-left where it is: a window shown on its
// own that grows in either direction is shown anew at its new size instead (it would run off the
// screen; placed anew it is whole, as any new window).
//
// The window is reached through `Window`, time through `Clock`, so the rules run in tests against a
// fake window manager and a manual clock.
//
// Main thread only.
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

class QVGeometryNegotiation {
 public:
  static constexpr int kAnswerTimeoutMs = 150;
  static constexpr int kLateReportMs = 400;

  // What the negotiation asks of the window.
  class Window {
   public:
    virtual ~Window() = default;
    // The geometry as Qt has it (the size asked for, as soon as asked).
    virtual QRect geometry() const = 0;
    // Whether answers can be waited for: the window is shown and has its native window.
    virtual bool canAwaitAnswers() const = 0;
    // Hands a geometry to the window system (a request under a manager).
    virtual void sendGeometry(const QRect& geometry) = 0;
    // Whether the manager keeps the window's size itself (maximised, full screen).
    virtual bool sizeKeptByManager() const { return false; }
    // Gives a hidden window the geometry it shows up with.
    virtual void placeHidden(const QRect& geometry) = 0;
    // Painting held (between a request and its answer) or let go again.
    virtual void setPaintingHeld(bool held) = 0;
    // The step just answered is painted now (a shown window), before the next is asked for.
    virtual void paintNow() = 0;
    // The limits taken in anew, with `asking` the size about to be asked for (or empty); after a
    // request also the parts laid out at the size asked for (`laidOut`).
    virtual void takeInLimits(QSize asking, bool laidOut) = 0;
    // Whether the window is shown on its own (no parent it is placed from).
    virtual bool shownOnItsOwn() const { return false; }
    // Hides the window and shows it again at `geometry`, placed anew by the compositor.
    virtual void showAnew(const QRect& geometry) { sendGeometry(geometry); }
  };

  // Time as the negotiation sees it.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
    // One timeout at a time: starting it again replaces the one running.
    virtual void startTimeout(int ms, std::function<void()> fire) = 0;
    virtual void stopTimeout() = 0;
    // Runs `block` after the event being handled (a report is taken up once Qt has handed it on).
    virtual void later(std::function<void()> block) = 0;
  };
  // Qt's timers and event loop; `context` owns the timer.
  static std::unique_ptr<Clock> qtClock(QObject* context);

  QVGeometryNegotiation(Window& window, std::unique_ptr<Clock> clock);
  ~QVGeometryNegotiation();

  // Whether a window manager answers (set when the window is shown).
  void setAwaitsAnswers(bool awaits) { awaitsAnswers_ = awaits; }
  bool awaitsAnswers() const { return awaitsAnswers_; }
  // Whether the compositor alone places the window (Wayland).
  void setPlacedByCompositor(bool placed) { placedByCompositor_ = placed; }

  // A new frame from the program (asked again once more if a step of the manager's own answers it).
  void ask(const QRect& geometry);
  // The window system reported the native window's geometry.
  void reported(const QRect& geometry);
  // The window hidden, or its size now kept by the manager (maximised, full screen): no answer is
  // waited for any longer, the frame waiting goes at once.
  void stopAwaiting();
  // Runs the block once nothing is out or waiting (at once when nothing is).
  void whenAnswered(std::function<void()> block);

  bool awaiting() const { return unanswered_.has_value(); }
  // The size the manager still holds the window at while a request is out.
  std::optional<QSize> sizeHeld() const { return unanswered_ ? std::optional<QSize>(whenAsked_.size()) : std::nullopt; }
  // The frame that goes next, once the one out is answered.
  const std::optional<QRect>& waiting() const { return waiting_; }
  // Widens limits of the user's resizing to take in `sizes` and, while a request is out, the size
  // the manager holds the window at, the size asked for and the one waiting.
  void widenLimits(QSize& min, QSize& max, std::initializer_list<QSize> sizes) const;

 private:
  void request(const QRect& geometry);
  // `request` with the limits taken in on both sides of it.
  void requestWithinLimits(const QRect& geometry);
  // `refused`: the manager reported the window where it stood when asked.
  void answered(uint64_t request, bool refused = false);
  void runWhenAnswered();

  Window& window_;
  std::unique_ptr<Clock> clock_;
  bool awaitsAnswers_ = false;
  bool placedByCompositor_ = false;
  std::optional<QRect> unanswered_;
  QRect whenAsked_;       // the geometry the manager holds the window at while a request is out
  uint64_t request_ = 0;  // the number of the last request sent while awaiting answers
  std::optional<QRect> waiting_;
  std::vector<std::function<void()>> whenAnswered_;
  bool askedAgain_ = false;            // the last frame asked for has been asked for a second time
  std::optional<QRect> lastAnswered_;  // the last frame answered as asked, and when
  QRect lastMade_;                     // the geometry the manager made of it, as reported
  int64_t answeredAtMs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
