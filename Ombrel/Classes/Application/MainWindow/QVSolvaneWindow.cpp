#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowAnimator.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowEdges.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowTiles.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVDisplayKind.h"
#include "QVAppKit/QVFramelessWindow.h"
#include "QVAppKit/QVGeometry.h"
#include "QVAppKit/QVGuard.h"
#include "QVAppKit/QVOverlayCanvas.h"
#include "QVAppKit/QVViewController.h"
#include "QVAppKit/QVWindowMoving.h"
#include "QVAppKit/QVWindowResizing.h"
#include "QVAppKit/QVX11.h"

namespace {

std::function<bool()>& compositingQuery() {
  static std::function<bool()> query;
  return query;
}

std::function<bool()>& windowManagerQuery() {
  static std::function<bool()> query;
  return query;
}

std::function<bool()>& pluginModeQuery() {
  static std::function<bool()> query;
  return query;
}

std::function<bool(const QImage&)>& backgroundSink() {
  static std::function<bool(const QImage&)> sink;
  return sink;
}

// Where the window's background pictures go: the X server, or a test's sink.
bool takesBackgroundPictures() {
  return backgroundSink() || QGuiApplication::platformName() == QLatin1String("xcb");
}

bool pluginMode() { return pluginModeQuery() ? pluginModeQuery()() : QVAppLink::isPluginMode(); }

double desktopFlipHeight() {
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

CGSize sizeOf(QSize s) { return CGSizeMake(s.width(), s.height()); }

}  // namespace

// ---- Set-up ----

QVSolvaneWindow::QVSolvaneWindow()
    : surface_(std::make_unique<Surface>(*this)),
      resizing_(std::make_unique<QVSolvaneWindowResizing>(*surface_, QVGeometryNegotiation::qtClock(this))),
      shadow_(std::make_unique<QVSolvaneWindowShadow>()),
      edges_(std::make_unique<QVSolvaneWindowEdges>(*this)) {
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  shadowMargin_ = compositingActive() ? kShadowMargin : 0;
  placedByCompositor_ = !QVDisplayKind::placesWindows(QVDisplayKind::current());
  resizing_->setPlacedByCompositor(placedByCompositor_);

  content_ = QVMake<QVRoundedView>(CGRectMake(0, 0, 10, 10));
  content_->setParent(this);
  content_->setBackgroundColor(kContentColour);
  titlebarContainer_ = QVMake<QVView>(CGRectMake(0, 0, 10, QVSolvaneTopBarView::kHeight));
  content_->addSubview(titlebarContainer_);
  corners_ = new QVSolvaneWindowCorners(this, {[this] { return content_->geometry(); },
                                               [this] { return shownCornerRadii(); },
                                               [this]() -> const QPixmap& { return shadowPicture(); }});
  corners_->raise();
  // Resizing from any child's edge band: the filter sees presses and moves of the whole window.
  qApp->installEventFilter(this);
  // A compositor started or stopped while the window lives: the shadow or the mask follows it.
  QVX11::watchCompositor(this, [this](bool) { compositingChanged(); });

  // The open screen's shape, at once.
  updateScreenSizeWithMode(QVScreenModeOpen, false);
  updateRoundedCorners(QVScreenModeOpen);
  updateTopControlsVisibility(QVScreenModeOpen);
}

QVSolvaneWindow::~QVSolvaneWindow() {
  if (qApp) qApp->removeEventFilter(this);
  if (watched_) watched_->removeEventFilter(this);
  if (frameAnimation_) QVAnimationDriver::shared().cancel(frameAnimation_);
  if (windowAnimator_) windowAnimator_->stop();
}

bool QVSolvaneWindow::compositingActive() {
  if (compositingQuery()) return compositingQuery()();
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return true;
  if (platform == QLatin1String("xcb")) return QVX11::compositorRuns();
  return platform == QLatin1String("offscreen");
}

void QVSolvaneWindow::setCompositingQuery(std::function<bool()> query) { compositingQuery() = std::move(query); }

bool QVSolvaneWindow::windowManagerRuns() {
  if (windowManagerQuery()) return windowManagerQuery()();
  return QVDisplayKind::current() == QVDisplayKind::Kind::X11Managed;
}

void QVSolvaneWindow::setWindowManagerQuery(std::function<bool()> query) { windowManagerQuery() = std::move(query); }
void QVSolvaneWindow::setBackgroundSink(std::function<bool(const QImage&)> sink) { backgroundSink() = std::move(sink); }
void QVSolvaneWindow::setPluginModeQuery(std::function<bool()> query) { pluginModeQuery() = std::move(query); }

// ---- Parts ----

void QVSolvaneWindow::setTitleBarView(QVSolvaneTopBarView* view) {
  if (view == titleBarView_) return;
  if (titleBarView_) {
    titleBarView_->removeFromSuperview();
    titleBarView_->deleteLater();
  }
  titleBarView_ = view;
  if (view) {
    QVEmbedInContainer(view, titlebarContainer_);
    view->setUserInteractionEnabled(userInteractionEnabled_);
    // The zoom button (and a double click on the bar) grows the window within its limits, where it is.
    if (QVWindowButton* zoomButton = view->resizeButton())
      zoomButton->setAction([this](QWidget*, QVWindowButton*) { zoom(); });
    updateZoomButton();
  }
  titlebarContainer_->raise();
}

std::map<std::string, QWidget*> QVSolvaneWindow::animatableViews() const {
  return titleBarView_ ? titleBarView_->animatableViews() : std::map<std::string, QWidget*>{};
}

void QVSolvaneWindow::setUserInteractionEnabled(bool enabled) {
  userInteractionEnabled_ = enabled;
  if (titleBarView_) titleBarView_->setUserInteractionEnabled(enabled);
  if (content_) content_->setUserInteractionEnabled(enabled);
}

bool QVSolvaneWindow::isMovableByWindowBackground() const {
  return QVSolvaneWindowShapes::shapeForMode(sizeMode_, screenMetrics()).movableByBackground;
}

// ---- Title bar ----

void QVSolvaneWindow::setShowImportMoreButton(bool show) {
  showImportMoreButton_ = show;
  if (titleBarView_) titleBarView_->setShowImportMoreButton(show);
}

void QVSolvaneWindow::setImportMoreButtonEnabled(bool enabled) {
  if (titleBarView_) titleBarView_->setEnableImportMoreButton(enabled);
}

void QVSolvaneWindow::setTopConstrolsVisible(bool visible) {
  setTitleBarVisible(visible);
  setShowImportMoreButton(visible && !pluginMode());
}

void QVSolvaneWindow::setTitleBarVisible(bool visible) {
  titlebarContainer_->setVisible(visible);
  if (visible) titlebarContainer_->raise();
}

bool QVSolvaneWindow::isTitleBarVisible() const { return !titlebarContainer_->isHidden(); }

void QVSolvaneWindow::updateTopControlsVisibility(int64_t mode) {
  updateImportMoreButtonVisibility(mode);
  updateTitleBarVisibility(mode);
}

void QVSolvaneWindow::updateImportMoreButtonVisibility(int64_t mode) {
  setShowImportMoreButton(mode != QVScreenModeOpen && !pluginMode());
}

void QVSolvaneWindow::updateTitleBarVisibility(int64_t mode) { setTitleBarVisible(mode != QVScreenModeOpen); }

void QVSolvaneWindow::updateRoundedCorners(int64_t mode) {
  const QVSolvaneWindowShape shape = QVSolvaneWindowShapes::shapeForMode(mode, screenMetrics());
  if (shape.known) setCornerRadii(shape.radii);
}

void QVSolvaneWindow::setCornerRadii(const QVCornerRadii& radii) {
  radii_ = radii;
  if (corners_) corners_->update();
  updateMask();
  update();
}

// ---- Shape ----

QVSolvaneScreenMetrics QVSolvaneWindow::screenMetrics() const {
  QVSolvaneScreenMetrics metrics;
  if (screen()) metrics.visibleSize = visibleScreenFrame().size;
  if (QScreen* main = QGuiApplication::primaryScreen()) metrics.mainScreenSize = sizeOf(main->geometry().size());
  metrics.titleBarContainerHeight = titlebarContainer_ ? titlebarContainer_->frame().size.height : 0;
  metrics.pluginMode = pluginMode();
  return metrics;
}

CGRect QVSolvaneWindow::visibleScreenFrame() const {
  QScreen* s = screen();
  if (!s) return CGRectZero;
  // Under Wayland the compositor takes the whole surface for the window, the shadow's margin too,
  // and places that on the screen: the frame fits the area less the margin. The gallery's frame, as
  // tall as a 1440-pixel screen at 2x, was placed with its shadow at the screen's top and its lower
  // edge cut off, "EXPORT 3 PHOTOS" with it. A window manager told the frame's extents places the
  // frame itself, its shadow free to go off the screen.
  const int m = placedByCompositor_ ? shadowMargin_ : 0;
  return screenRectFromQtRect(s->availableGeometry().adjusted(m, m, -m, -m));
}

CGRect QVSolvaneWindow::screenFrame() const {
  QScreen* s = screen();
  return s ? screenRectFromQtRect(s->geometry()) : CGRectZero;
}

CGPoint QVSolvaneWindow::centerPointForWindowWithSize(CGSize size) const {
  return QVSolvaneWindowShapes::centerPointForWindowWithSize(visibleScreenFrame(), size);
}

CGSize QVSolvaneWindow::windowSizeForMode(int64_t mode) const {
  return QVSolvaneWindowShapes::windowSizeForMode(mode, screenMetrics());
}
CGSize QVSolvaneWindow::galleryWindowMinSize() const {
  return QVSolvaneWindowShapes::galleryWindowMinSize(screenMetrics());
}
CGSize QVSolvaneWindow::galleryWindowMaxSize() const {
  return QVSolvaneWindowShapes::galleryWindowMaxSize(screenMetrics());
}

void QVSolvaneWindow::updateScreenSizeWithMode(int64_t mode, std::optional<CGPoint> position, bool animated) {
  const QVSolvaneWindowShape shape = QVSolvaneWindowShapes::shapeForMode(mode, screenMetrics());
  if (!shape.known) return;
  setMinSize(shape.minSize);
  setMaxSize(shape.maxSize);
  const CGPoint origin = position ? *position : centerPointForWindowWithSize(shape.frameSize);
  setFrame(CGRectMake(origin.x, origin.y, shape.frameSize.width, shape.frameSize.height), true, animated);
  setAspectRatio(shape.frameSize);
}

void QVSolvaneWindow::updateWithCurrentSizeMode(bool animated, std::optional<CGPoint> position) {
  updateScreenSizeWithMode(sizeMode_, position, animated);
  updateRoundedCorners(sizeMode_);
  updateTopControlsVisibility(sizeMode_);
}

void QVSolvaneWindow::changeSizeMode(int64_t mode, bool animated, std::optional<CGPoint> position) {
  sizeMode_ = mode;
  updateWithCurrentSizeMode(animated, position);
}

namespace {
// The single image's limits around a photo: its own size's for an unusable one (never a frame made
// of NaNs), else those around the photo fitted to the main screen.
QVSolvaneWindowShapes::Limits limitsForImage(CGSize imageSize, const QVSolvaneScreenMetrics& metrics, double scale) {
  if (!QVSolvaneWindowShapes::isUsableImageSize(imageSize))
    return {QVSolvaneWindowShapes::kSingleSize, QVSolvaneWindowShapes::kSingleSize};
  const CGSize fitted = QVSolvaneWindowShapes::fitWindowSizeFromImageSize(imageSize, metrics.mainScreenSize);
  return QVSolvaneWindowShapes::limitsAroundImage(fitted, scale, imageSize);
}
}  // namespace

CGRect QVSolvaneWindow::frameForContentSize(CGSize imageSize, std::optional<CGPoint> position) const {
  const CGSize size = limitsForImage(imageSize, screenMetrics(), defaultSizeScale_).maxSize;
  const CGPoint origin = position ? *position : centerPointForWindowWithSize(size);
  // Never larger than the screen's available area (a portrait photo's 800 points at 2x on a
  // 1440-pixel screen): the photo's shape is kept.
  return QVSolvaneWindowShapes::frameFittedInVisibleRect(CGRectMake(origin.x, origin.y, size.width, size.height),
                                                         visibleScreenFrame());
}

void QVSolvaneWindow::updateWithContentSize(CGSize imageSize, std::optional<CGPoint> position, bool animated) {
  updateRoundedCorners(sizeMode_);
  updateTopControlsVisibility(sizeMode_);
  const auto limits = limitsForImage(imageSize, screenMetrics(), defaultSizeScale_);
  const CGRect frame = frameForContentSize(imageSize, position);
  // Fitted in the screen, the limits stay within it; the user may shrink the window to what the
  // photo's screen needs, whatever the size it opens at.
  setMaxSize(
      CGSizeMake(std::min(limits.maxSize.width, frame.size.width), std::min(limits.maxSize.height, frame.size.height)));
  setMinSize(QVSolvaneWindowShapes::minSizeKeepingShape(frame.size, QVSolvaneWindowShapes::kSingleMinSide));
  setAspectRatio(frame.size);
  setFrame(frame, true, animated);
}

void QVSolvaneWindow::updateWindowShapeWithCurrentModeAndPreferredSize(CGSize imageSize, bool animated,
                                                                       std::optional<CGPoint> position) {
  updateWithContentSize(imageSize, position, animated);
  updateRoundedCorners(sizeMode_);
}

void QVSolvaneWindow::updateWindowShapeWithCurrentModeAndAnimated(bool animated) {
  updateScreenSizeWithMode(sizeMode_, animated);
  updateRoundedCorners(sizeMode_);
}

// ---- Frame ----

CGRect QVSolvaneWindow::screenRectFromQtRect(const QRect& rect) {
  return QVGeometry::rectFromQtRect(QRectF(rect), desktopFlipHeight());
}

QRect QVSolvaneWindow::qtRectFromScreenRect(CGRect rect) {
  return QVGeometry::qtRectFromRect(rect, desktopFlipHeight()).toRect();
}

CGRect QVSolvaneWindow::frame() const {
  const QRect outer = resizing_->target();
  return screenRectFromQtRect(outer.adjusted(shadowMargin_, shadowMargin_, -shadowMargin_, -shadowMargin_));
}

void QVSolvaneWindow::setFrame(CGRect target, bool display, bool animate) {
  edges_->frameSetByProgram();
  if (frameAnimation_) {
    QVAnimationDriver::shared().cancel(frameAnimation_);
    frameAnimation_ = 0;
  }
  auto apply = [this](CGRect rect) {
    // Hidden windows get their resize event only when shown: the parts follow the request now.
    resizing_->ask(qtRectFromScreenRect(rect).adjusted(-shadowMargin_, -shadowMargin_, shadowMargin_, shadowMargin_));
  };
  // Under Wayland a frame is never animated: the compositor keeps the window's top-left where it is.
  if (!animate || !isVisible() || !QVImplicitAnimationsEnabled() || placedByCompositor_) {
    apply(target);
    if (display && isVisible()) update();
    return;
  }
  const CGRect start = frame();
  QVGuard<QVSolvaneWindow> self(this);
  frameAnimation_ = QVAnimationDriver::shared().animate(
      kQVStandardAnimationDuration, QVTimingFunction::EaseInEaseOut,
      [self, start, target, apply](double t) {
        if (!self) return;
        apply(CGRectMake(start.origin.x + t * (target.origin.x - start.origin.x),
                         start.origin.y + t * (target.origin.y - start.origin.y),
                         std::round(start.size.width + t * (target.size.width - start.size.width)),
                         std::round(start.size.height + t * (target.size.height - start.size.height))));
        // The window system moves and resizes the window at once, keeping the old picture where it
        // stood; a repaint left for later would show every step laid out as the step before.
        self->repaint();
      },
      [self](bool) {
        if (self) self->frameAnimation_ = 0;
      });
}

bool QVSolvaneWindow::awaitsGeometryAnswer() const { return resizing_->awaiting(); }
bool QVSolvaneWindow::answersFramesLate() const { return resizing_->awaitsAnswers(); }
void QVSolvaneWindow::whenFrameAnswered(std::function<void()> block) { resizing_->whenAnswered(std::move(block)); }

void QVSolvaneWindow::setPosition(CGPoint origin) {
  CGRect f = frame();
  f.origin = origin;
  setFrame(f, false, false);
}

void QVSolvaneWindow::setMinSize(CGSize size) {
  minSize_ = size;
  applyLimits();
}

void QVSolvaneWindow::setMaxSize(CGSize size) {
  maxSize_ = size;
  applyLimits();
  updateZoomButton();
}

CGRect QVSolvaneWindow::zoomedFrame() const {
  // Judged in the window system's pixels too: at a fractional scale the window at its largest may
  // be a point short of the limit.
  return QVSolvaneWindowShapes::zoomedFrame(frame(), maxSize_, visibleScreenFrame(), devicePixelRatioF(),
                                            shadowMargin_);
}

bool QVSolvaneWindow::canZoom() const {
  const Qt::WindowStates state = windowState();
  if (state & Qt::WindowFullScreen) return false;
  // Maximised by the window manager's own command: zoom gives the window its size back.
  if (state & Qt::WindowMaximized) return true;
  return zoomedFrame() != frame();
}

void QVSolvaneWindow::zoom() {
  if (!canZoom()) return;
  if (windowState() & Qt::WindowMaximized) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
    return;
  }
  // The largest size the window may have, about its centre: never the manager's maximise, which
  // under a size limit only moved the window to the screen's corner (openbox) or was refused (xfwm4).
  setFrame(zoomedFrame(), true, true);
}

void QVSolvaneWindow::updateZoomButton() {
  // At its largest the zoom button shows disabled: pressing it would do nothing.
  if (titleBarView_ && titleBarView_->resizeButton()) titleBarView_->resizeButton()->setEnabled(canZoom());
}

void QVSolvaneWindow::applyLimits() {
  // The limits bind the user's resizing only; the resizing unit widens them to the sizes given.
  const int m = 2 * shadowMargin_;
  const QSize min(int(std::ceil(minSize_.width)) + m, int(std::ceil(minSize_.height)) + m);
  QSize max;
  // Full screen, the window takes the screen's size whatever its screen's limits (kept, a manager
  // left it at its size in the screen's corner, its buttons hidden).
  if (maxSize_.width > 0 && maxSize_.height > 0 && !(windowState() & Qt::WindowFullScreen))
    max = QSize(int(std::lround(maxSize_.width)) + m, int(std::lround(maxSize_.height)) + m);
  resizing_->setLimits(min, max);
}

void QVSolvaneWindow::setAspectRatio(CGSize size) {
  aspectRatio_ = size.width > 0 && size.height > 0 ? size.width / size.height : 0;
}

void QVSolvaneWindow::animateFrame(CGRect target, double duration,
                                   std::function<void(double elapsed, CGRect frame)> progress,
                                   std::function<void()> completion) {
  if (windowAnimator_) windowAnimator_->stop();
  windowAnimator_ = std::make_shared<QVSolvaneWindowAnimator>(this);
  std::weak_ptr<QVSolvaneWindowAnimator> animator = windowAnimator_;
  QVGuard<QVSolvaneWindow> self(this);
  windowAnimator_->animateFrame(target, duration, std::move(progress), [self, animator, completion] {
    if (completion) completion();
    if (self && self->windowAnimator_ == animator.lock()) self->windowAnimator_.reset();
  });
}

CGRect QVSolvaneWindow::frameForAspectResize(CGRect startFrame, unsigned edges, CGPoint delta) const {
  return QVSolvaneWindowShapes::aspectResizedFrame(startFrame, edges, delta.x, delta.y, aspectRatio_, minSize_,
                                                   maxSize_);
}

// ---- The window as its resizing sees it ----

struct QVSolvaneWindow::Surface : QVSolvaneWindowResizing::Surface {
  explicit Surface(QVSolvaneWindow& w) : window(w) {}
  QRect geometry() const override { return window.geometry(); }
  bool shown() const override { return window.isVisible() && window.windowHandle(); }
  bool shownOnItsOwn() const override { return window.isVisible() && !window.parentWidget(); }
  bool sizeKeptByManager() const override {
    return window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
  }
  void setGeometry(const QRect& geometry) override {
    // The first frame stands only at its own size: the X server tiles a background picture over a
    // window of another size (on a loaded machine the photos given at launch grew the window before
    // its first paint, and it showed the open screen in four offset pieces). The plain colour stands
    // in until the window's paint at the new size.
    if (geometry.size() != window.backgroundSize_) window.dropFirstFrame();
    window.setGeometry(geometry);
  }
  bool drawAhead(QSize size) override { return window.drawAhead(size); }
  bool setBitGravity(int gravity) override {
    if (!window.windowHandle() || !window.testAttribute(Qt::WA_WState_Created)) return false;
    QVX11::setBitGravity(&window, gravity);
    return true;
  }
  void setPaintingHeld(bool held) override { window.setUpdatesEnabled(!held); }
  void paintNow() override {
    // The manager has made the size: the shape is the new size's alone from now on. It goes out
    // before the paint: held back until Qt next sent its requests, partway into a long paint, the
    // old size's shape showed a block of the window's colour at the grown window's top-left.
    window.updateMask();
    QVX11::flush();
    if (window.isVisible()) window.repaint();
  }
  void setSizeLimits(QSize min, QSize max) override {
    window.setMinimumSize(min);
    window.setMaximumSize(max);
  }
  void layOut(QSize size) override {
    window.layoutParts(size);
    window.updateMask();
  }
  void showAnew(const QRect& geometry) override {
    // The screen shown is not entered again for it.
    window.showingAnew_ = true;
    window.hide();
    window.setGeometry(geometry);
    window.show();
    window.showingAnew_ = false;
  }
  QVSolvaneWindow& window;
};

// Watches the native window's geometry reports and gives it its background pixel.
void QVSolvaneWindow::watchNativeWindow() {
  QWindow* handle = windowHandle();
  if (!handle) return;
  if (handle != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = handle;
    handle->installEventFilter(this);
  }
  resizing_->setAwaitsAnswers(windowManagerRuns());
  updateFills();
}

void QVSolvaneWindow::updateFills() {
  // Without a compositor what the window uncovers before it is painted shows its own colour, never
  // the manager's frame or what lay beneath.
  if (!testAttribute(Qt::WA_WState_Created)) return;
  const bool fills = shadowMargin_ == 0;
  resizing_->setFillsUncovered(fills);
  // With a compositor it is cleared to nothing. The manager's frame round the window keeps its old
  // picture at its new top-left corner when the window moves and grows in one step (the compositor
  // moves that picture with the frame), and the window with no background left that copy showing
  // beside its own old picture kept where it stood: two offset copies of the screen until painted.
  QVX11::setBackgroundPixel(this, fills ? uncoveredColour_.value_or(kContentColour) : QColor(Qt::transparent));
}

void QVSolvaneWindow::setUncoveredColour(std::optional<QColor> colour) {
  if (uncoveredColour_ == colour) return;
  uncoveredColour_ = colour;
  // A frame drawn ahead stands as the background until painted: the colour takes over after it.
  if (!firstFrameShown_) updateFills();
}

void QVSolvaneWindow::compositingChanged() { updateShadowMargin(true); }

bool QVSolvaneWindow::edgeToEdge() const { return windowState() & Qt::WindowFullScreen; }

void QVSolvaneWindow::updateShadowMargin(bool keepContentInPlace) {
  // Full screen the content is the whole screen: no shadow round it, no rounded corners.
  const int margin = compositingActive() && !edgeToEdge() ? kShadowMargin : 0;
  if (margin != shadowMargin_) {
    // With the content kept, the frame stays where it is on the screen and the window round it takes
    // the shadow's margin or gives it up; else the manager has set the window's size (full screen
    // on or off) and the content takes the window as it stands.
    const CGRect content = frame();
    shadowMargin_ = margin;
    applyLimits();
    if (keepContentInPlace) setFrame(content, true, false);
    layoutParts(keepContentInPlace ? resizing_->target().size() : size());
    updateFills();
  }
  updateMask();
  updateInputShape();
  if (corners_) corners_->update();
  update();
}

void QVSolvaneWindow::updateInputShape() {
  if (!testAttribute(Qt::WA_WState_Created) || !windowHandle()) return;
  // The manager is told where the window's frame lies in the native window (the shadow is no part
  // of it), and the shadow takes no press: a press at the painted edge resizes (the edge band reaches
  // a few points outside it), one further out goes to what lies below.
  const double ratio = devicePixelRatioF();
  const int m = int(std::lround(shadowMargin_ * ratio));
  QVX11::setFrameExtents(this, QMargins(m, m, m, m));
  if (shadowMargin_ == 0) {
    QVX11::setInputRegion(this, std::nullopt);
    return;
  }
  const int reach = QVSolvaneWindowEdges::outerReach(shadowMargin_);
  const QRect native(QPoint(), (QSizeF(size()) * ratio).toSize());
  const int in = int(std::floor((shadowMargin_ - reach) * ratio));
  QVX11::setInputRegion(this, native.adjusted(in, in, -in, -in));
}

bool QVSolvaneWindow::toggleFullScreen() {
  // Without a window manager nobody takes the request: the buttons would hide on a window left at
  // its size. The window then stays as it is.
  if (!(windowState() & Qt::WindowFullScreen) && QVDisplayKind::current() == QVDisplayKind::Kind::X11Bare) return false;
  setWindowState(windowState() ^ Qt::WindowFullScreen);
  return true;
}

// ---- Painting and input ----

void QVSolvaneWindow::layoutParts(QSize size) {
  const QRect inner = QRect(QPoint(), size).adjusted(shadowMargin_, shadowMargin_, -shadowMargin_, -shadowMargin_);
  // Frames are taken from the bottom of the window as it stands: laid out for a size it does not
  // have yet (drawn ahead), the content still lies a margin below its top (placed from the bottom
  // margin alone, it was drawn a grown window's growth too high, its lower band empty).
  content_->setFrame(CGRectMake(shadowMargin_, height() - shadowMargin_ - inner.height(), inner.width(), inner.height()));
  if (corners_) {
    corners_->setGeometry(QRect(QPoint(), size));
    corners_->raise();
  }
  const double bar = QVSolvaneTopBarView::kHeight;
  titlebarContainer_->setFrame(CGRectMake(0, inner.height() - bar, inner.width(), bar));
  titlebarContainer_->raise();
  // A motion's pictures over the whole window: laid out with the parts when the window is drawn
  // ahead at a size it does not have yet (else they would be cut at the old size).
  for (QObject* child : children())
    if (auto* canvas = dynamic_cast<QVOverlayCanvas*>(child)) canvas->setGeometry(QRect(QPoint(), size));
}

void QVSolvaneWindow::setShownPart(std::optional<CGRect> part, double radius) {
  if (placedByCompositor_) return;
  // The whole window shown again: the X server fills what the shape takes in with the window's
  // colour until the paint that follows reaches it, and that paint goes out after the shape (at
  // the motion's end on a loaded machine the whole window stood bare for 0.3 s). Drawn ahead as its
  // background first, the window shows its own frame from the change of shape on.
  if (shownPart_ && !part && isVisible()) {
    const double began = QVMonotonicMs();
    if (drawAhead(size()))
      qCDebug(lcWindowFrames, "%.1f whole window drawn ahead in %.1f ms", QVMonotonicMs(), QVMonotonicMs() - began);
  }
  shownPart_ = part;
  shownPartRadius_ = radius;
  // Shown as the window is arranged for a size it does not have yet, the part is the shape of that
  // size: it goes out with it (the resize's own shape) and never cuts the window at its old size.
  // Set after the size had gone, the whole grown window's shape went out with the size, and the
  // manager's resize showed the window's bare colour round the old picture until the part followed.
  if (!arrangingAhead_) updateMask();
}

QVCornerRadii QVSolvaneWindow::shownCornerRadii() const { return edgeToEdge() ? QVCornerRadii{} : radii_; }

void QVSolvaneWindow::updateMask() {
  // Until the window manager has made a size asked for, the native window still has the old one:
  // the shape takes in the old size's whole rounded shape as well (cut to the new shape alone, the
  // window at its old place showed only a sliver of it; the window's own picture shows there).
  const QVCornerRadii radii = shownCornerRadii();
  const std::optional<QSize> held = resizing_->sizeHeld();
  // Not with a part shown over a frame drawn ahead at the size asked for: the part is where the bit
  // gravity keeps the old picture, and the old size's shape at the grown window's top-left corner
  // showed the window's colour there from the manager's resize until the answer was taken up.
  const bool partDrawnAhead = shownPart_ && firstFrameShown_ && backgroundSize_ == size();
  const QRegion behind = held && shadowMargin_ == 0 && !partDrawnAhead
                             ? QVRoundedRectRegion(QRect(QPoint(), *held), QVRoundParams{kQVRectCornerAll, radii})
                             : QRegion();
  if (shownPart_) {
    const QRect part = QVGeometry::qtRectFromRect(*shownPart_, height()).toAlignedRect() & rect();
    const double r = shownPartRadius_;
    setMask(QVRoundedRectRegion(part, QVRoundParams{kQVRectCornerAll, QVCornerRadii{r, r, r, r}}) + behind);
  } else if (shadowMargin_ > 0) {
    clearMask();
  } else {
    // No compositor: only the rounded shape is part of the window.
    setMask(QVRoundedRectRegion(rect(), QVRoundParams{kQVRectCornerAll, radii}) + behind);
  }
}

void QVSolvaneWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts(size());
  updateMask();
  updateInputShape();
  updateZoomButton();
  edges_->windowResized(event->oldSize());
}

const QPixmap& QVSolvaneWindow::shadowPicture() {
  static const QPixmap none;
  if (shadowMargin_ <= 0) return none;
  // Drawn ahead, at the size the window is about to have.
  return shadow_->picture(drawingAhead_ ? drawnSize_ : size(), devicePixelRatioF(), shownCornerRadii(), shadowMargin_);
}

void QVSolvaneWindow::showFirstFrameAtMap() {
  // The event is sent before the native window is mapped: the whole window is drawn now and handed
  // to the X server as its background, which the server shows the moment it maps the window. A
  // loaded machine (or a program busy with the photos it was started with) answered the server's
  // first request to paint seconds late, and the window stood empty and dark until then. Once the
  // window's own paint has reached the screen, the background goes back to the plain colour.
  if (firstFrameShown_ || placedByCompositor_ || !takesBackgroundPictures()) return;
  drawAsBackground(size(), false);
}

bool QVSolvaneWindow::drawAhead(QSize size) {
  // The server shows the background the moment it resizes the window. With a compositor too for a
  // change that forgets the old picture (a new screen's shape in one step), the shadow drawn at the
  // new size: without a background the window was cleared to nothing until painted, and it vanished
  // from the screen meanwhile (xfwm4's compositor at 2x: 0.1-0.6 s at each change of screen on a
  // loaded machine). Not for a part shown over the old picture (the open screen's motion): the whole
  // window drawn ahead showed there round the part, beside the old picture xfwm4's frame keeps.
  if (placedByCompositor_ || !takesBackgroundPictures() || !testAttribute(Qt::WA_WState_Created) ||
      (shadowMargin_ > 0 && resizing_->keepsOldPicture()))
    return false;
  // The parts at the new size, as the paint after the manager's answer will show them. Nothing is
  // painted meanwhile: the window still has its old size, and a paint of the new layout there (a
  // queued call the arrangement runs may ask for one) showed its top-left corner, which the
  // change's gravity then carried to the middle of the grown window.
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  layoutParts(size);
  if (arrangeAhead_) {
    arrangingAhead_ = true;
    std::exchange(arrangeAhead_, nullptr)();
    arrangingAhead_ = false;
  }
  setUpdatesEnabled(updates);
  return drawAsBackground(size, true);
}

void QVSolvaneWindow::drawNextSizeAhead(std::function<void()> arrange) {
  arrangeAhead_ = std::move(arrange);
  resizing_->setDrawsAhead(bool(arrangeAhead_));
}

bool QVSolvaneWindow::drawAsBackground(QSize size, bool beyondShape) {
  // Drawn over nothing: the shadow's margin stays translucent (a grab fills it with the palette's colour).
  const double ratio = devicePixelRatioF();
  QImage picture((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  // A size the window does not have yet lies outside its present shape: the new shape comes with
  // the new size.
  drawingAhead_ = true;
  drawnSize_ = size;
  if (beyondShape)
    render(&picture, QPoint(), QRegion(QRect(QPoint(), size)), QWidget::DrawChildren | QWidget::IgnoreMask);
  else
    render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  drawingAhead_ = false;
  firstFrameShown_ = backgroundSink() ? backgroundSink()(picture) : QVX11::setBackgroundPicture(this, picture);
  backgroundSize_ = firstFrameShown_ ? size : QSize();
  return firstFrameShown_;
}

void QVSolvaneWindow::dropFirstFrame() {
  if (!firstFrameShown_) return;
  firstFrameShown_ = false;
  backgroundSize_ = QSize();
  if (backgroundSink())
    backgroundSink()(QImage());
  else
    QVX11::setBackgroundPicture(this, QImage());
  updateFills();
}

void QVSolvaneWindow::paintEvent(QPaintEvent* event) {
  if (firstFrameShown_ && !drawingAhead_ && windowHandle() && windowHandle()->isExposed()) {
    // This paint is flushed to the screen once it ends: the picture it replaces can go then.
    QTimer::singleShot(0, this, [this] { dropFirstFrame(); });
  }
  if (shadowMargin_ <= 0) return;
  // Only the margin: the opaque content covers the rest (its corners put the shadow back beneath).
  const QRegion margin = event->region() - QRegion(content_->geometry());
  if (margin.isEmpty()) return;
  const QPixmap& shadow = shadowPicture();
  QPainter painter(this);
  painter.setClipRegion(margin);
  painter.drawPixmap(0, 0, shadow);
}

void QVSolvaneWindow::noteOwnPaint() {
  if (!ownFrameShown_ && watched_ && watched_->isExposed() && updatesEnabled() && isVisible())
    ownFrameShown_ = true;
}

bool QVSolvaneWindow::focusNextPrevChild(bool next) {
  if (willMoveFocusByTab) willMoveFocusByTab();
  return QWidget::focusNextPrevChild(next);
}

void QVSolvaneWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && userInteractionEnabled_ && isMovableByWindowBackground()) {
    QVWindowMoving::armWithPress(this, *event);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool QVSolvaneWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == watched_ && watched_) {
    // The window system's report of the native window's geometry.
    if (type == QEvent::Resize || type == QEvent::Move) resizing_->reported(watched_->geometry());
    // Qt handles an exposure right after this filter by painting the window and flushing it,
    // unless painting is held. The window widget's own paint event is no sign of it: a window
    // covered by its content gets none, and drawing the window for its background sends one while
    // nothing reaches the screen.
    if (type == QEvent::Expose) noteOwnPaint();
    return false;
  }
  // A paint asked for (update, repaint) reaches the window widget as this event; Qt paints and
  // flushes what is dirty as it handles it.
  if (type == QEvent::UpdateRequest && watched == this) noteOwnPaint();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this || !widget->isWidgetType()) return false;
  return edges_->mouseEvent(static_cast<QMouseEvent*>(event));
}

void QVSolvaneWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  if (willClose) willClose();
  event->accept();
}

void QVSolvaneWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Shown again, the native window is mapped and exposed anew: its frame until then is the server's.
  ownFrameShown_ = false;
  resizing_->stopAwaiting();
  updateMask();
}

void QVSolvaneWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Maximised or full screen, the manager keeps the size: a frame still out will not be made.
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) resizing_->stopAwaiting();
  applyLimits();
  updateShadowMargin(false);
  updateZoomButton();
}

void QVSolvaneWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchNativeWindow();
  updateInputShape();
  showFirstFrameAtMap();
  if (didShow && !showingAnew_) didShow();
}
