#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowAnimator.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowEdges.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowTiles.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVDisplayKind.h"
#include "QVAppKit/QVFramelessWindow.h"
#include "QVAppKit/QVGeometry.h"
#include "QVAppKit/QVGuard.h"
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

std::function<QImage(const QRect&)>& screenPictureQuery() {
  static std::function<QImage(const QRect&)> query;
  return query;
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
    : port_(std::make_unique<NegotiationPort>(*this)),
      negotiation_(std::make_unique<QVGeometryNegotiation>(*port_, QVGeometryNegotiation::qtClock(this))),
      shadow_(std::make_unique<QVSolvaneWindowShadow>()),
      edges_(std::make_unique<QVSolvaneWindowEdges>(*this)) {
  setWindowFlag(Qt::FramelessWindowHint, true);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  shadowMargin_ = compositingActive() ? kShadowMargin : 0;
  placedByCompositor_ = !QVDisplayKind::placesWindows(QVDisplayKind::current());
  negotiation_->setPlacedByCompositor(placedByCompositor_);

  content_ = QVMake<QVRoundedView>(CGRectMake(0, 0, 10, 10));
  content_->setParent(this);
  content_->setBackgroundColor(kContentColour);
  titlebarContainer_ = QVMake<QVView>(CGRectMake(0, 0, 10, QVSolvaneTopBarView::kHeight));
  content_->addSubview(titlebarContainer_);
  corners_ = new QVSolvaneWindowCorners(this, {[this] { return content_->geometry(); }, [this] { return radii_; },
                                               [this]() -> const QPixmap& { return shadowPicture(); },
                                               [this](QPainter& painter) { paintScreenBeyondPart(painter); }});
  corners_->raise();
  // Resizing from any child's edge band: the filter sees presses and moves of the whole window.
  qApp->installEventFilter(this);

  // The open screen's shape, at once.
  updateScreenSizeWithMode(QVScreenModeOpen, false);
  updateRoundedCorners(QVScreenModeOpen);
  updateTopControlsVisibility(QVScreenModeOpen);
}

QVSolvaneWindow::~QVSolvaneWindow() {
  if (qApp) qApp->removeEventFilter(this);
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
void QVSolvaneWindow::setScreenPictureQuery(std::function<QImage(const QRect&)> query) {
  screenPictureQuery() = std::move(query);
}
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
  if (QScreen* s = screen()) metrics.visibleSize = sizeOf(s->availableGeometry().size());
  if (QScreen* main = QGuiApplication::primaryScreen()) metrics.mainScreenSize = sizeOf(main->geometry().size());
  metrics.titleBarContainerHeight = titlebarContainer_ ? titlebarContainer_->frame().size.height : 0;
  metrics.pluginMode = pluginMode();
  return metrics;
}

CGRect QVSolvaneWindow::visibleScreenFrame() const {
  QScreen* s = screen();
  return s ? screenRectFromQtRect(s->availableGeometry()) : CGRectZero;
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
  setMinSize(limits.minSize);
  setMaxSize(limits.maxSize);
  const CGRect frame = frameForContentSize(imageSize, position);
  // Fitted in the screen, the limits stay within it.
  if (frame.size.width < limits.maxSize.width || frame.size.height < limits.maxSize.height) {
    setMinSize(CGSizeMake(std::min(minSize_.width, frame.size.width), std::min(minSize_.height, frame.size.height)));
    setMaxSize(frame.size);
  }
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
  // A frame waiting for the window manager's answer is the window's frame already.
  const QRect outer = negotiation_->waiting() ? *negotiation_->waiting() : geometry();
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
    negotiation_->ask(
        qtRectFromScreenRect(rect).adjusted(-shadowMargin_, -shadowMargin_, shadowMargin_, shadowMargin_));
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
        // The window system moves and resizes the window at once, keeping the old picture at its
        // top-left corner; a repaint left for later would show every step laid out as the step
        // before. The step is drawn now, right behind the move.
        self->repaint();
      },
      [self](bool) {
        if (self) self->frameAnimation_ = 0;
      });
}

// Hands a geometry to the window system, with the bit gravity that keeps the old picture.
void QVSolvaneWindow::sendGeometry(const QRect& r) {
  // The window system shows the old picture until the step is painted; by default at the new
  // top-left corner, so a window growing or shrinking round its centre (opening a photo, Start
  // Over) showed a frame of its content shifted. The gravity keeps that picture where it stood.
  // Under a window manager the screen is held with the window's picture at its new size as its
  // background, the whole window filled with it (forgotten gravity) when the manager resizes it.
  if (negotiation_->awaiting() && r.size() != size() && !nativeSizeBehind_) {
    nativeSizeBehind_ = true;
    nativeSize_ = size();
  }
  const bool withPicture = screenHeld_ && negotiation_->awaiting();
  const int gravity = withPicture ? 0 : bitGravityFor(r);
  if (gravity != bitGravity_ && windowHandle() && testAttribute(Qt::WA_WState_Created)) {
    QVX11::setBitGravity(this, gravity);
    bitGravity_ = gravity;
  }
  if (!withPicture) {
    setGeometry(r);
    return;
  }
  const QSize before = size();
  if (changingTogether_) {
    // The picture is made once the whole change is in place (`changeTogether`).
    if (!pictureBefore_) pictureBefore_ = before;
    setGeometry(r);
    return;
  }
  // The manager is told of the request only once the picture is the window's background: held
  // back, it could resize the window first and show the bare background (an empty box).
  QVX11::withServerHeld([&] {
    setGeometry(r);
    showPictureAtNewSize(before);
  });
}

void QVSolvaneWindow::changeTogether(const std::function<void()>& change) {
  if (changingTogether_) {
    if (change) change();
    return;
  }
  changingTogether_ = true;
  pictureBefore_.reset();
  QVX11::withServerHeld([&] {
    if (change) change();
    changingTogether_ = false;
    if (pictureBefore_) showPictureAtNewSize(*std::exchange(pictureBefore_, std::nullopt));
  });
}

void QVSolvaneWindow::showPictureAtNewSize(QSize before) {
  // Laid out at the size asked for now (Qt does so once the manager answers).
  layOutNow(before);
  // Until the manager's resize is followed by the shape of the new size, the window shows the
  // shape that takes in both sizes: beyond the new one (round the open screen's panel as it starts
  // to grow, the old size's corner) the picture is what the screen shows there, never the
  // window's bare colour. The server is held: the screen is as the manager will find it.
  const qreal dpr = devicePixelRatioF();
  const QRect g = geometry();
  // In the window system's pixels: Qt's coordinates scaled by the one factor of the desktop.
  const QRect native(QPoint(int(std::lround(g.x() * dpr)), int(std::lround(g.y() * dpr))), size() * dpr);
  // Under a compositor the window has no shape and what the screen shows there holds the window
  // itself: nothing is read.
  const QImage beneath = shadowMargin_ > 0      ? QImage()
                         : screenPictureQuery() ? screenPictureQuery()(native)
                                                : QVX11::screenPicture(native);
  // A shape kept from a change before belongs to the size before.
  keptShape_.reset();
  // Kept for a part shown only (see `nativeSizeCaughtUp`).
  screenBeneath_ = shownPart_ ? beneath : QImage();
  screenBeneath_.setDevicePixelRatio(dpr);
  if (!QVX11::setBackgroundPicture(this, pictureOver(beneath))) QVX11::setBackgroundPixel(this, kContentColour);
}

QImage QVSolvaneWindow::pictureOver(const QImage& beneath) {
  QImage image = picture();
  if (beneath.isNull()) return image;
  // What the screen shows first, the window within its shape over it.
  QImage under(image.size(), QImage::Format_ARGB32_Premultiplied);
  under.setDevicePixelRatio(image.devicePixelRatio());
  under.fill(kContentColour);
  QPainter painter(&under);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QImage screen = beneath;
  screen.setDevicePixelRatio(image.devicePixelRatio());
  painter.drawImage(QPoint(), screen);
  if (const std::optional<QRegion> cut = shape(false)) painter.setClipRegion(*cut);
  painter.drawImage(QPoint(), image);
  painter.end();
  return under;
}

void QVSolvaneWindow::layOutNow(QSize before) {
  // The parts and the window-sized children (the transitions' canvas) follow a resize, and views
  // lay out their subtrees as they are resized. Only the window's own widgets' queued calls run:
  // with the server held nothing may run that waits for another program.
  QResizeEvent resized(size(), before);
  QCoreApplication::sendEvent(this, &resized);
  // The layouts the views queued (their own calls, nothing of another window's), until none is left.
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (QWidget* child : findChildren<QWidget*>()) {
      if (!child->isWindow()) QCoreApplication::sendPostedEvents(child, QEvent::MetaCall);
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QImage QVSolvaneWindow::picture() {
  const qreal dpr = devicePixelRatioF();
  QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(kContentColour);
  // Painting may be held (until a manager's answer); the picture is drawn all the same.
  const bool held = !updatesEnabled();
  if (held) setUpdatesEnabled(true);
  {
    QPainter painter(&image);
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  if (held) setUpdatesEnabled(false);
  return image;
}

void QVSolvaneWindow::setVisible(bool visible) {
  // A window mapped shows its bare background until its first paint (under a window manager a
  // round trip later): the quick preview over its cell was an empty box for 130 ms. Where the
  // window fills what it uncovers itself, its picture is its background from the start, until the
  // first paint after it is exposed.
  if (visible && !isVisible() && !compositingActive() && QGuiApplication::platformName() == QLatin1String("xcb")) {
    create();
    // A hidden window's frame set meanwhile reaches its parts only when it is shown: the picture
    // taken before that showed the content laid out at the size it had when last shown (the
    // preview opening at the photo's size drew the last photo's layout cut to the new frame).
    layOutNow(size());
    shownWithPicture_ = QVX11::setBackgroundPicture(this, picture());
    if (shownWithPicture_) {
      QVX11::setBitGravity(this, 0);
      bitGravity_ = 0;
    }
  }
  QWidget::setVisible(visible);
}

int QVSolvaneWindow::bitGravityFor(const QRect& to) const {
  // Without keeping: the window takes a new screen's shape in one step under a window manager,
  // which moves and resizes it in steps of its own, so the server showed the old picture offset
  // (Start Over: the photo's picture shifted in the open screen's frame). Forgotten, the window
  // shows its content's colour until the new screen is painted. Content laid out anew at every
  // size (the quick preview) drops its picture, which kept in a corner of the grown window showed
  // it small and off-centre.
  // 0 is X11's ForgetGravity: the whole window is filled with its background until painted.
  // With the screen held (no background) it leaves the screen as it was, the old picture where it
  // stood, without a window manager; a manager moves its frame and the picture with it, so the
  // gravity that keeps the picture where it stood brings it back (the top-left kept: forgotten, as
  // the frame does not move).
  if (screenHeld_) {
    const int keeping = isVisible() ? bitGravityKeepingPicture(geometry(), to) : 1;
    return keeping == 1 ? 0 : keeping;
  }
  if (!keepsOldPicture_ || (dropsPicture_ && fillsUncovered_)) return 0;
  return isVisible() ? bitGravityKeepingPicture(geometry(), to) : 1;
}

bool QVSolvaneWindow::awaitsGeometryAnswer() const { return negotiation_->awaiting(); }
bool QVSolvaneWindow::answersFramesLate() const { return negotiation_->awaitsAnswers(); }

void QVSolvaneWindow::whenFrameAnswered(std::function<void()> block) { negotiation_->whenAnswered(std::move(block)); }

// ---- The negotiation's port ----

// The window as its geometry negotiation sees it.
struct QVSolvaneWindow::NegotiationPort : QVGeometryNegotiation::Window {
  explicit NegotiationPort(QVSolvaneWindow& w) : window(w) {}
  QRect geometry() const override;
  bool canAwaitAnswers() const override;
  void sendGeometry(const QRect& geometry) override;
  void placeHidden(const QRect& geometry) override;
  void setPaintingHeld(bool held) override;
  void paintNow() override;
  void takeInLimits(QSize asking, bool laidOut) override;
  void holdScreen(bool held) override { window.holdScreen(held); }
  bool shownOnItsOwn() const override { return window.isVisible() && !window.parentWidget(); }
  void showAnew(const QRect& geometry) override;
  QVSolvaneWindow& window;
};

QRect QVSolvaneWindow::NegotiationPort::geometry() const { return window.geometry(); }
bool QVSolvaneWindow::NegotiationPort::canAwaitAnswers() const { return window.isVisible() && window.windowHandle(); }
void QVSolvaneWindow::NegotiationPort::sendGeometry(const QRect& geometry) { window.sendGeometry(geometry); }
void QVSolvaneWindow::NegotiationPort::placeHidden(const QRect& geometry) { window.setGeometry(geometry); }
void QVSolvaneWindow::NegotiationPort::setPaintingHeld(bool held) {
  window.setUpdatesEnabled(!held);
  // Answered or given up on: the native window is as the manager left it.
  if (!held) window.nativeSizeCaughtUp();
}

void QVSolvaneWindow::nativeSizeCaughtUp() {
  if (!nativeSizeBehind_) return;
  // Cut to the part shown now, the shape would give way round it, and there the manager's frame
  // (white) showed until the manager took the new shape in: the shape the manager resized the
  // window with is kept, the screen beneath painted beyond the part.
  if (shownPart_ && !screenBeneath_.isNull()) keptShape_ = shape(true);
  nativeSizeBehind_ = false;
  updateMask();
}

void QVSolvaneWindow::paintScreenBeyondPart(QPainter& painter) {
  if (!keptShape_ || screenBeneath_.isNull()) return;
  const std::optional<QRegion> part = shape(false);
  painter.save();
  painter.setClipRegion(part ? *keptShape_ - *part : *keptShape_);
  painter.drawImage(QPoint(), screenBeneath_);
  painter.restore();
}

void QVSolvaneWindow::NegotiationPort::showAnew(const QRect& geometry) {
  // The screen shown is not entered again for it.
  window.showingAnew_ = true;
  window.hide();
  window.setGeometry(geometry);
  window.show();
  window.showingAnew_ = false;
}

void QVSolvaneWindow::NegotiationPort::paintNow() {
  window.deliverHeldExposure();
  if (window.isVisible()) window.repaint();
}

void QVSolvaneWindow::deliverHeldExposure() {
  if (!std::exchange(exposureHeld_, false) || !watched_ || !isVisible() || !watched_->isExposed()) return;
  // A window Qt knows mapped is painted whole by the answer's paint that follows.
  if (testAttribute(Qt::WA_Mapped)) return;
  // The whole window: what the held exposure named was at the size before the answer.
  QExposeEvent exposure(QRegion(QRect(QPoint(), watched_->size())));
  QCoreApplication::sendEvent(watched_, &exposure);
}

void QVSolvaneWindow::NegotiationPort::takeInLimits(QSize asking, bool laidOut) {
  window.applyQtLimits(asking.isEmpty() ? window.size() : asking, window.size());
  if (!laidOut) return;
  window.layoutParts();
  window.updateMask();
}

// Watches the native window's geometry reports and gives it its background pixel.
void QVSolvaneWindow::watchNativeWindow() {
  QWindow* handle = windowHandle();
  if (!handle) return;
  if (handle != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = handle;
    handle->installEventFilter(this);
  }
  negotiation_->setAwaitsAnswers(windowManagerRuns());
  fillsUncovered_ = !compositingActive() && testAttribute(Qt::WA_WState_Created);
  // Shown with its picture, the pixel comes once it is painted (`eventFilter`).
  if (fillsUncovered_ && !shownWithPicture_) QVX11::setBackgroundPixel(this, kContentColour);
}

void QVSolvaneWindow::holdScreen(bool held) {
  // Only where the window fills what it uncovers itself (no compositor keeps its pictures).
  if (!fillsUncovered_ || held == screenHeld_) return;
  screenHeld_ = held;
  if (held) {
    // Under a manager the picture at the new size comes with the request (`sendGeometry`): its
    // frame, behind the window, would show through a window without a background.
    if (!negotiation_->awaiting()) QVX11::setNoBackground(this);
  } else {
    // A window not yet exposed keeps the picture until its first paint (see `eventFilter`); one
    // exposed has just been painted at its size.
    if (shownWithPicture_ && watched_ && watched_->isExposed()) shownWithPicture_ = false;
    if (!shownWithPicture_) QVX11::setBackgroundPixel(this, kContentColour);
  }
}

int QVSolvaneWindow::bitGravityKeepingPicture(const QRect& from, const QRect& to) {
  // 0 for the near edge kept, 1 for the centre, 2 for the far edge; a tolerance of a pixel for
  // the rounding of an animated step.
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

void QVSolvaneWindow::setPosition(CGPoint origin) {
  CGRect f = frame();
  f.origin = origin;
  setFrame(f, false, false);
}

void QVSolvaneWindow::setMinSize(CGSize size) {
  minSize_ = size;
  applyQtLimits(this->size());
}

void QVSolvaneWindow::setMaxSize(CGSize size) {
  maxSize_ = size;
  applyQtLimits(this->size());
}

// Qt's size limits for the user's resizing, widened to take in `current` and `also`.
void QVSolvaneWindow::applyQtLimits(QSize current, QSize also) {
  // The limits bind the user's resizing only: frames set from code (shapes, animations) may lie
  // outside them, so Qt's limits always include the size the window is given.
  const int m = 2 * shadowMargin_;
  QSize min(int(std::ceil(minSize_.width)) + m, int(std::ceil(minSize_.height)) + m);
  QSize max(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (maxSize_.width > 0 && maxSize_.height > 0) {
    max = QSize(int(std::floor(maxSize_.width)) + m, int(std::floor(maxSize_.height)) + m);
  }
  // While a frame change is out the window manager still holds the window at the size it had (Qt
  // already reports the size asked for), and the frames asked for are still to come: the limits
  // take them all in (the gallery came in at its minimum height, laid out and painted there, and
  // grew only when asked again).
  negotiation_->widenLimits(min, max, {current, also});
  setMinimumSize(min);
  setMaximumSize(max.expandedTo(min));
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

// ---- Painting and input ----

void QVSolvaneWindow::layoutParts() {
  const QRect inner = rect().adjusted(shadowMargin_, shadowMargin_, -shadowMargin_, -shadowMargin_);
  content_->setFrame(CGRectMake(shadowMargin_, shadowMargin_, inner.width(), inner.height()));
  if (corners_) {
    corners_->setGeometry(rect());
    corners_->raise();
  }
  const double bar = QVSolvaneTopBarView::kHeight;
  titlebarContainer_->setFrame(CGRectMake(0, inner.height() - bar, inner.width(), bar));
  titlebarContainer_->raise();
}

void QVSolvaneWindow::setShownPart(std::optional<CGRect> part, double radius) {
  if (placedByCompositor_) return;
  const bool had = shownPart_.has_value();
  shownPart_ = part;
  shownPartRadius_ = radius;
  // The whole window shown again: its shape takes in what the shape kept did.
  if (!part) {
    keptShape_.reset();
    screenBeneath_ = QImage();
  }
  // The X server keeps no pixels outside the window's shape: what a growing part takes in was
  // filled with the window's bare colour until the step's paint reached the screen. Without a
  // background it keeps what the screen showed there meanwhile (the screen held keeps its own).
  if (fillsUncovered_ && !screenHeld_) {
    if (part) {
      QVX11::setNoBackground(this);
    } else if (had) {
      QVX11::setBackgroundPixel(this, kContentColour);
    }
  }
  updateMask();
}

void QVSolvaneWindow::updateMask() {
  if (std::optional<QRegion> cut = shape(nativeSizeBehind_)) {
    if (keptShape_) *cut += *keptShape_;
    setMask(*cut);
  } else {
    clearMask();
  }
}

std::optional<QRegion> QVSolvaneWindow::shape(bool nativeSizeBehind) const {
  if (shownPart_ && !nativeSizeBehind) {
    const QRect part = QVGeometry::qtRectFromRect(*shownPart_, height()).toAlignedRect() & rect();
    const double r = shownPartRadius_;
    return QVRoundedRectRegion(part, QVRoundParams{kQVRectCornerAll, QVCornerRadii{r, r, r, r}});
  }
  if (shadowMargin_ > 0) return std::nullopt;
  // No compositor: only the rounded shape is part of the window. While the manager has yet to make
  // the size asked for, the shape takes in both sizes: cut to the new size, the native window at
  // its old size showed the corner of its old picture; cut to the old, the window the manager
  // resized showed only that corner of its new picture. What the window shows then beyond the
  // shape of its new size is what the screen showed there (`pictureOver`).
  const QVRoundParams round{kQVRectCornerAll, radii_};
  QRegion cut = QVRoundedRectRegion(rect(), round);
  if (nativeSizeBehind) cut += QVRoundedRectRegion(QRect(QPoint(), nativeSize_), round);
  return cut;
}

void QVSolvaneWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
  updateMask();
  edges_->windowResized(event->oldSize());
}

const QPixmap& QVSolvaneWindow::shadowPicture() {
  static const QPixmap none;
  if (shadowMargin_ <= 0) return none;
  return shadow_->picture(size(), devicePixelRatioF(), radii_, shadowMargin_);
}

void QVSolvaneWindow::paintEvent(QPaintEvent* event) {
  if (shadowMargin_ <= 0) return;
  // Only the margin: the opaque content covers the rest (its corners put the shadow back beneath).
  const QRegion margin = event->region() - QRegion(content_->geometry());
  if (margin.isEmpty()) return;
  const QPixmap& shadow = shadowPicture();
  QPainter painter(this);
  painter.setClipRegion(margin);
  painter.drawPixmap(0, 0, shadow);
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
    if (type == QEvent::Resize || type == QEvent::Move) {
      // The manager has made the size asked for: the shape for it applies from now.
      if (nativeSizeBehind_ && watched_->geometry() == geometry()) nativeSizeCaughtUp();
      negotiation_->reported(watched_->geometry());
    }
    // While a manager's answer is awaited with the picture at the new size as the background, an
    // exposure would flush what Qt holds, the old size's paint, over part of it: the answer's paint
    // comes instead.
    if (type == QEvent::Expose && screenHeld_ && negotiation_->awaiting()) {
      // Qt learns from an exposure that the window is mapped, and paints nothing into a window it
      // has not seen mapped: the exposure of a window shown and resized at once (the quick preview
      // shown again) kept back for good left it showing its first picture. It goes once answered.
      exposureHeld_ = true;
      return true;
    }
    if (type == QEvent::Expose && shownWithPicture_ && watched_->isExposed()) {
      // Painted once Qt has handled the exposure: from then on what it uncovers is its own colour.
      QVGuard<QVSolvaneWindow> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (!self || !self->shownWithPicture_) return;
            self->shownWithPicture_ = false;
            if (self->fillsUncovered_ && !self->screenHeld_) QVX11::setBackgroundPixel(self, kContentColour);
          },
          Qt::QueuedConnection);
    }
    return false;
  }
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
  // Shown again, the window is exposed anew.
  exposureHeld_ = false;
  negotiation_->windowHidden();
}

void QVSolvaneWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchNativeWindow();
  if (didShow && !showingAnew_) didShow();
}
