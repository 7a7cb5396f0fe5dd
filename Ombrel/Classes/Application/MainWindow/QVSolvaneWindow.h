#pragma once
// The application's frameless, translucent top-level window: the main window and the other
// windows built like it (export options, quick preview). Its shape follows a screen mode
// (QVSolvaneWindowShapes.h): size, limits, corner radii, title-bar and import-more visibility and
// whether a drag on the background moves it.
//
// Inside: the painted drop shadow where a compositor blends translucent windows (elsewhere the
// window is masked to its rounded shape), the content view with its corners cut after it painted
// (QVSolvaneWindowTiles.h) and the title-bar container along its top edge, above everything else.
// Frames are in the screens' coordinates (bottom-left origin, y up) and name the content's
// rectangle, without the shadow margin. With a kept aspect ratio the window resizes itself
// (window systems take no aspect hint from Qt); otherwise moving and resizing go through the window
// system. How frame changes reach the window system: QVSolvaneWindowResizing. Main thread only.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowShapes.h"
#include "QVAppKit/QVGuard.h"
#include "QVAppKit/QVRoundedView.h"
#include "QVAppKit/QVSolvaneTopBarView.h"

class QVSolvaneWindowAnimator;
class QVSolvaneWindowEdges;
class QVSolvaneWindowResizing;
class QVSolvaneWindowShadow;
class QWindow;

class QVSolvaneWindow : public QWidget {
 public:
  // The shadow's reach around the frame where a compositor runs.
  static constexpr int kShadowMargin = 28;
  // The content's colour, also what the X server fills uncovered parts of the window with.
  static inline const QColor kContentColour{17, 18, 20};

  QVSolvaneWindow();
  ~QVSolvaneWindow() override;

  // Whether translucent windows are blended (a compositor runs), whether a window manager runs
  // (frame changes are then requests it answers later) and whether the application runs as a
  // plug-in (the import-more button never shows then). Replaceable for tests and tools.
  static bool compositingActive();
  // The compositor started or stopped (QVX11 tells; tests call it): the frame stays where it is, the
  // window takes or drops the shadow's margin and its shape.
  void compositingChanged();
  // F11: full screen on or off; false (nothing done) where nobody would make the window full
  // screen (X11 without a window manager).
  bool toggleFullScreen();
  // Full screen: the content is the whole window, with no shadow margin and square corners.
  bool edgeToEdge() const;
  // The zoom button: the window grows to its largest allowed size about its centre (kept on the
  // screen), or, maximised by the window manager, gets its size back; at its largest nothing
  // happens (the button shows disabled there).
  void zoom();
  bool canZoom() const;
  // The corners as drawn now (square full screen).
  QVCornerRadii shownCornerRadii() const;
  static void setCompositingQuery(std::function<bool()> query);
  static bool windowManagerRuns();
  static void setWindowManagerQuery(std::function<bool()> query);
  static void setPluginModeQuery(std::function<bool()> query);
  // Takes the pictures drawn as the windows' background (a null image: none again) instead of the X
  // server, on any platform (tests); none: the X server's, on X11 only.
  static void setBackgroundSink(std::function<bool(const QImage&)> sink);

  // ---- Parts ----
  QVRoundedView* contentView() const { return content_; }
  QVView* titlebarContainer() const { return titlebarContainer_; }
  QVSolvaneTopBarView* titleBarView() const { return titleBarView_; }
  // Removes the old bar, embeds the new one in the container (filling it).
  void setTitleBarView(QVSolvaneTopBarView* view);
  std::map<std::string, QWidget*> animatableViews() const;
  int shadowMargin() const { return shadowMargin_; }
  // The painted shadow (device pixels, the whole window); none without a compositor.
  const QPixmap& shadowPicture();

  // ---- Interaction ----
  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool isMovableByWindowBackground() const;

  // ---- Title bar ----
  void setShowImportMoreButton(bool show);
  bool isShowImportMoreButton() const { return showImportMoreButton_; }
  void setImportMoreButtonEnabled(bool enabled);
  void setTopConstrolsVisible(bool visible);
  void setTitleBarVisible(bool visible);
  bool isTitleBarVisible() const;
  void updateTopControlsVisibility(int64_t mode);
  void updateImportMoreButtonVisibility(int64_t mode);
  void updateTitleBarVisibility(int64_t mode);
  void updateRoundedCorners(int64_t mode);
  QVCornerRadii cornerRadii() const { return radii_; }
  // Corners of a window that follows no screen mode (export options, quick preview).
  void setCornerRadii(const QVCornerRadii& radii);

  // ---- Shape ----
  int64_t sizeMode() const { return sizeMode_; }
  void setSizeMode(int64_t mode) { sizeMode_ = mode; }
  double defaultSizeScale() const { return defaultSizeScale_; }
  // What the shapes depend on, read from the window's screen and the main screen.
  QVSolvaneScreenMetrics screenMetrics() const;
  // The available area of the window's screen for its frame, in the screens' coordinates (zero
  // without one); under Wayland less the shadow's margin, which the compositor counts as window.
  CGRect visibleScreenFrame() const;
  CGRect screenFrame() const;

  void updateScreenSizeWithMode(int64_t mode, std::optional<CGPoint> position, bool animated);
  void updateScreenSizeWithMode(int64_t mode, bool animated) { updateScreenSizeWithMode(mode, std::nullopt, animated); }
  void updateWithCurrentSizeMode(bool animated, std::optional<CGPoint> position = std::nullopt);
  void updateWithCurrentSizeMode() { updateWithCurrentSizeMode(true); }
  void changeSizeMode(int64_t mode, bool animated, std::optional<CGPoint> position = std::nullopt);
  // Shapes the window around an image of that pixel size (mode 1).
  void updateWithContentSize(CGSize imageSize, std::optional<CGPoint> position, bool animated);
  // The frame `updateWithContentSize` gives the window (centred on the screen without a position).
  CGRect frameForContentSize(CGSize imageSize, std::optional<CGPoint> position = std::nullopt) const;
  void updateWithContentSize(CGSize imageSize) { updateWithContentSize(imageSize, std::nullopt, true); }
  void updateWindowShapeWithCurrentModeAndPreferredSize(CGSize imageSize, bool animated,
                                                        std::optional<CGPoint> position = std::nullopt);
  void updateWindowShapeWithCurrentModeAndAnimated(bool animated);
  CGSize windowSizeForMode(int64_t mode) const;
  CGSize galleryWindowMinSize() const;
  CGSize galleryWindowMaxSize() const;
  // The centred origin for a window of that size on the window's screen.
  CGPoint centerPointForWindowWithSize(CGSize size) const;

  // ---- Frame ----
  CGRect frame() const;
  // Moves and sizes the frame; animated frames slide over the standard duration (not under Wayland). Under a window
  // manager one request is out at a time, and nothing is painted until its answer (QVSolvaneWindowResizing).
  void setFrame(CGRect frame, bool display = true, bool animate = false);
  // Only this part of the window shows (the window's bottom-left space, corners rounded by
  // `radius`): a screen's panel growing inside a window sized once for the whole motion shows as the
  // window growing. None: the whole window again. Under Wayland (which takes no shape from the
  // program) nothing.
  void setShownPart(std::optional<CGRect> part, double radius = 0);
  const std::optional<CGRect>& shownPart() const { return shownPart_; }
  // The next change of size sent is drawn ahead at its size (X11 without a compositor: the window's
  // background, shown from the manager's resize on), `arrange` run first with the parts laid out
  // at that size (a motion places its pictures where its first frame shows them). None: changes
  // that keep the old picture draw nothing ahead again.
  void drawNextSizeAhead(std::function<void()> arrange);
  // The colour the X server fills what the window uncovers with until it is painted (no compositor):
  // a motion's own colour where its shape grows ahead of its paint; none: the content's colour.
  void setUncoveredColour(std::optional<QColor> colour);
  const std::optional<QColor>& uncoveredColour() const { return uncoveredColour_; }
  bool placedByCompositor() const { return placedByCompositor_; }  // Wayland: the compositor places it
  // Whether a frame change waits for the window manager's answer (tests).
  bool awaitsGeometryAnswer() const;
  // Whether a window manager answers frame changes late (known once shown; a frame that goes with a
  // new layout is then best made in one step).
  bool answersFramesLate() const;
  // Runs the block once the last frame asked for has been answered and painted (at once when none is out).
  void whenFrameAnswered(std::function<void()> block);
  QVSolvaneWindowResizing& resizing() const { return *resizing_; }
  void setPosition(CGPoint origin);
  // Limits of the user's resizing (frames set from code may lie outside them), and the width /
  // height kept by edge resizing (zero keeps none).
  CGSize minSize() const { return minSize_; }
  CGSize maxSize() const { return maxSize_; }
  void setMinSize(CGSize size);
  void setMaxSize(CGSize size);
  double aspectRatio() const { return aspectRatio_; }
  void setAspectRatio(CGSize size);

  // Frame-by-frame animation of the frame, centred on the window's screen; the completion runs once.
  void animateFrame(CGRect frame, double duration, std::function<void(double elapsed, CGRect frame)> progress,
                    std::function<void()> completion = nullptr);
  QVSolvaneWindowAnimator* windowAnimator() const { return windowAnimator_.get(); }

  // The frame in the screens' coordinates for a Qt global rectangle, and back.
  static CGRect screenRectFromQtRect(const QRect& rect);
  static QRect qtRectFromScreenRect(CGRect rect);
  std::function<bool()> shouldClose;  // told when the window closes (it may refuse)
  std::function<void()> willClose;
  std::function<void()> didShow;
  // Told before Tab or Shift+Tab moves the keyboard's focus (the window's stops are put in order).
  std::function<void()> willMoveFocusByTab;
  // Whether the window's own paint has reached the screen once: its native window exposed with
  // painting on (Qt paints and flushes the whole window then). Until then the server shows at most
  // a frame drawn ahead as the window's background, and a motion would show nothing of itself.
  bool hasShownOwnFrame() const { return ownFrameShown_; }
  // The frame for a drag of the edges from a start frame, keeping the aspect ratio (tests).
  CGRect frameForAspectResize(CGRect startFrame, unsigned edges, CGPoint delta) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Surface;

  // The parts laid out at `size`; the window drawn at it before a manager is asked for it.
  void layoutParts(QSize size);
  void watchNativeWindow();
  // Whether the server fills what the window uncovers with its colour (no compositor).
  void updateFills();
  void applyLimits();
  // Cuts the window to its shape (none with a compositor and no part shown).
  void updateMask();
  // The shadow's margin for the compositor and the window's state; keeping the content in place
  // asks for the frame round it (the compositor came or went), else the window as the manager
  // made it is laid out anew (full screen on or off).
  void updateShadowMargin(bool keepContentInPlace);
  // The frame's extents told to the manager and the pointer kept off the shadow (X11).
  void updateInputShape();
  CGRect zoomedFrame() const;
  void updateZoomButton();
  // X11: the window's first drawn frame as its background before it is mapped.
  void showFirstFrameAtMap();
  // X11 without a compositor: the window laid out and drawn at `size` as its background before a
  // change to that size is sent (a new screen's shape in one step shows it from the resize on).
  bool drawAhead(QSize size);
  // The window drawn at `size` (beyond its present shape where that is larger) as its background.
  bool drawAsBackground(QSize size, bool beyondShape);
  void dropFirstFrame();
  // An exposure or a paint asked for is handled now: the window's own frame reaches the screen.
  void noteOwnPaint();

  QPointer<QVRoundedView> content_;
  QPointer<QWidget> corners_;
  QVGuard<QVView> titlebarContainer_;
  QPointer<QVSolvaneTopBarView> titleBarView_;
  bool userInteractionEnabled_ = true;
  bool showImportMoreButton_ = false;
  int64_t sizeMode_ = QVScreenModeOpen;
  double defaultSizeScale_ = QVSolvaneWindowShapes::kDefaultSizeScale;
  QVCornerRadii radii_;
  std::optional<CGRect> shownPart_;
  double shownPartRadius_ = 0;
  CGSize minSize_ = CGSizeZero, maxSize_ = CGSizeZero;
  double aspectRatio_ = 0;
  int shadowMargin_ = 0;
  bool placedByCompositor_ = false, showingAnew_ = false;
  bool firstFrameShown_ = false;  // a drawn frame is the native window's background until painted
  bool ownFrameShown_ = false;    // the window's own paint has reached the screen
  QSize backgroundSize_;          // that frame's size
  bool drawingAhead_ = false;     // the window is being drawn for its background, not painted
  QSize drawnSize_;               // the size it is drawn at then
  std::function<void()> arrangeAhead_;  // run before the next change of size is drawn ahead
  bool arrangingAhead_ = false;         // that arrangement runs: a part shown comes with the size
  std::optional<QColor> uncoveredColour_;
  std::unique_ptr<Surface> surface_;
  std::unique_ptr<QVSolvaneWindowResizing> resizing_;
  QPointer<QWindow> watched_;
  std::shared_ptr<QVSolvaneWindowAnimator> windowAnimator_;
  uint64_t frameAnimation_ = 0;
  std::unique_ptr<QVSolvaneWindowShadow> shadow_;
  std::unique_ptr<QVSolvaneWindowEdges> edges_;
};
