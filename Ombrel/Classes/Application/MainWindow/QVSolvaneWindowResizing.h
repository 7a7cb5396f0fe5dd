#pragma once
// How a window's frame changes reach the window system, with nothing but the window's own content
// on the screen. Each change goes with the bit gravity that keeps the old picture where it stood
// on the screen (or forgets it where a new layout would show offset in it), and the server fills
// what the window uncovers with the window's own colour (no compositor keeps pictures) until the
// window is painted at its new size: never the manager's frame or what lay beneath. Only the
// window's own rendering is used, for its own window: nothing of the screen is read and the server
// is never held.
//
// Under a window manager one request is out at a time (QVGeometryNegotiation: the newest waiting
// frame wins, painting waits for the answer, a frame answered elsewhere is asked again). A window
// whose size the manager keeps (maximised, full screen) waits for no answer. The window's size
// limits, which bind the user's resizing only, always take in the sizes the window is given and,
// while a request is out, the size the manager still holds it at.
//
// The window is reached through `Surface` and time through QVGeometryNegotiation's `Clock`, so the
// rules run in tests against a fake window manager. Main thread only.
#include <QLoggingCategory>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"

// The frame changes' timeline (requests, reports, paints) with the system's monotonic time in ms, to
// line them up with frame grabs: QT_LOGGING_RULES="solvane.window.frames.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcWindowFrames)
// The monotonic clock's milliseconds (the grabber's and the trace's common time).
double QVMonotonicMs();

class QVSolvaneWindowResizing {
 public:
  // What the unit asks of the window (its widget and native window).
  class Surface {
   public:
    virtual ~Surface() = default;
    // The geometry as Qt has it (the size asked for, as soon as asked).
    virtual QRect geometry() const = 0;
    // Shown, with its native window made.
    virtual bool shown() const = 0;
    // Shown on its own (no parent it is placed from).
    virtual bool shownOnItsOwn() const = 0;
    // Maximised or full screen: the manager keeps its size.
    virtual bool sizeKeptByManager() const { return false; }
    // Hands a geometry to the window system; Qt lays the window out at its size at once.
    virtual void setGeometry(const QRect& geometry) = 0;
    // X11's bit gravity for the changes that follow (0 forgets the picture); false when the window
    // has no native window to take it yet.
    virtual bool setBitGravity(int gravity) = 0;
    // Painting held until the window system has made the size asked for, or let go.
    virtual void setPaintingHeld(bool held) = 0;
    // Paints the window now, at the size it has.
    virtual void paintNow() = 0;
    // Qt's limits for the user's resizing.
    virtual void setSizeLimits(QSize min, QSize max) = 0;
    // Lays the window's parts out at `size` (the size asked for, which Qt may not have yet).
    virtual void layOut(QSize size) = 0;
    // Lays the window out and draws it at `size` for the window system to show the moment the
    // window has that size, before the window's own paint (X11: its background); false where
    // nothing is drawn ahead.
    virtual bool drawAhead(QSize size) {
      (void)size;
      return false;
    }
    // Hides the window and shows it again at `geometry`, placed anew by the compositor (Wayland).
    virtual void showAnew(const QRect& geometry) = 0;
  };

  QVSolvaneWindowResizing(Surface& surface, std::unique_ptr<QVGeometryNegotiation::Clock> clock);
  ~QVSolvaneWindowResizing();

  // Whether a window manager answers (set when the window is shown) and whether the compositor
  // alone places the window (Wayland).
  void setAwaitsAnswers(bool awaits);
  bool awaitsAnswers() const;
  void setPlacedByCompositor(bool placed);

  // A new geometry from the program.
  void ask(const QRect& geometry);
  // The window system reported the native window's geometry.
  void reported(const QRect& geometry);
  // The window hidden, or its size now kept by the manager: no answer is waited for.
  void stopAwaiting();
  // Runs the block once nothing is out or waiting (at once when nothing is).
  void whenAnswered(std::function<void()> block);
  bool awaiting() const;
  // The size the window manager still holds the native window at while a change of size is out.
  std::optional<QSize> sizeHeld() const;
  // The geometry the window has once what was asked for is made.
  QRect target() const;

  // The limits of the user's resizing (window pixels; an empty maximum is none), applied at once.
  void setLimits(QSize min, QSize max);

  // The bit gravity the next change to `to` is sent with.
  int bitGravityFor(const QRect& to) const;
  // The gravity (1 north-west ... 5 centre ... 9 south-east) that keeps the old picture where it
  // stood from `from` to `to`: an edge kept on each axis, else the centre, else the top-left.
  static int bitGravityKeepingPicture(const QRect& from, const QRect& to);
  // Whether changes keep the old picture (on by default): a new screen's picture fits the old
  // frame nowhere, and the manager's own steps would show it offset.
  void setKeepsOldPicture(bool keeps) { keepsOldPicture_ = keeps; }
  bool keepsOldPicture() const { return keepsOldPicture_; }
  // While set, a change of size sent now is drawn ahead even where it keeps the old picture: a
  // motion that takes its end size at once (the open screen's panel growing inside a window sized
  // for the whole motion) shows its first frame from the manager's resize on, not the window's
  // bare colour round the old picture until its paint after the answer.
  void setDrawsAhead(bool draws) { drawsAhead_ = draws; }
  // While set, a change of size drops the old picture (content laid out anew at every size).
  void setDropsPictureOnResize(bool drops) { dropsPicture_ = drops; }
  // Whether the window fills what it uncovers with its own colour (no compositor keeps pictures).
  void setFillsUncovered(bool fills) { fillsUncovered_ = fills; }
  bool fillsUncovered() const { return fillsUncovered_; }
  // The bit gravity last given to the window.
  int bitGravity() const { return bitGravity_; }

 private:
  struct Port;
  void send(const QRect& geometry);
  void applyLimits(QSize asking);
  void setBitGravity(int gravity);

  Surface& surface_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<QVGeometryNegotiation> negotiation_;
  QSize min_, max_;
  int bitGravity_ = 1;
  bool keepsOldPicture_ = true, drawsAhead_ = false, dropsPicture_ = false, fillsUncovered_ = false;
};
