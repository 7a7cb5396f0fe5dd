#include "Ombrel/Classes/Application/Export/QVExportBeginView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVRoundedShadowView.h"
#include "QVAppKit/QVSpringAnimation.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/MainExecutor.h"

namespace {

std::string photosTitle(uint64_t count) {
  std::string title = L(count == 1 ? "EXPORT %lu PHOTO" : "EXPORT %lu PHOTOS");
  if (const size_t at = title.find("%lu"); at != std::string::npos) title.replace(at, 3, std::to_string(count));
  return title;
}

}  // namespace

QVExportBeginView::~QVExportBeginView() {
  // The controls a row does not show (the slider without one, the plug-in row's menu) and their
  // shadows were never added to it: they belong to no widget, so they go with the row.
  std::vector<QWidget*> owned(shadows_.begin(), shadows_.end());
  owned.push_back(exportMenu_);
  owned.push_back(sliderMenu_);
  for (QWidget* control : owned)
    if (control && !control->parentWidget()) delete control;
}

void QVExportBeginView::initialize() {
  exportMenu_ = QVMake<QVExportSpringMenu>();
  sliderMenu_ = QVMake<QVBoostSpringSlider>();
  sliderMenu_->setMaxScaleValue(100);
  styleControl(exportMenu_);
  styleControl(sliderMenu_);
  exportMenu_->setExportDelegate(this);
  sliderMenu_->setDelegate(this);
  QVView::initialize();
  setBackgroundColor(QColor());
  validateExportMenuTitles();
  exportMenu_->setItems(QVExportDatasource::exportItems());
  // Escape and presses elsewhere, while the row is shown.
  QPointer<QVExportBeginView> weak(this);
  monitor_ = new QVLocalEventMonitor(
      this, QVLocalEventMonitor::LeftMouseDown | QVLocalEventMonitor::RightMouseDown | QVLocalEventMonitor::KeyDown,
      [weak](QEvent* event) {
        if (!weak) return false;
        if (event->type() == QEvent::KeyPress) return weak->onKeyEvent(event);
        weak->onMouseDown(event);
        return false;
      });
}

void QVExportBeginView::styleControl(QVSpringMenu* control) {
  control->setBackgroundColor(Qt::white);
  control->setCornerRadius(kCornerRadius);
  control->setMouseEnteredOrExitedTrackEnabled(true);
  // The shadow is a view of its own below the control (see updateShadows).
}

void QVExportBeginView::addSubviews() {
  QVView::addSubviews();
  for (QVSpringMenu* control : {static_cast<QVSpringMenu*>(exportMenu_), static_cast<QVSpringMenu*>(sliderMenu_)}) {
    auto* shadow = QVMake<QVRoundedShadowView>();
    shadow->setShadowCornerRadius(kCornerRadius);
    shadows_.push_back(shadow);
    // Every move and size of the control, its springs' steps included, moves its shadow.
    control->installEventFilter(this);
  }
  addSubview(shadows_[0]);
  addSubview(exportMenu_);
  // Without the slider it is still made (and stays closed), so the rules need no special case.
  if (showSlider_) {
    addSubview(shadows_[1]);
    addSubview(sliderMenu_);
    orderTabStops();
  }
}

void QVExportBeginView::orderTabStops() {
  // Tab reads the row as it shows: the strength lies on EXPORT's leading side (added after it, so
  // that it draws over EXPORT's shadow, it would come second). Qt orders only controls that take the
  // focus, so this is done again whenever they take it again.
  if (showSlider_ && sliderMenu_->parentWidget() == this) QWidget::setTabOrder(sliderMenu_, exportMenu_);
}

bool QVExportBeginView::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((watched == exportMenu_ || watched == sliderMenu_) && (type == QEvent::Resize || type == QEvent::Move))
    updateShadows();
  return QVView::eventFilter(watched, event);
}

void QVExportBeginView::updateShadows() {
  if (shadows_.size() < 2) return;
  const QVSpringMenu* controls[] = {exportMenu_, sliderMenu_};
  for (int i = 0; i < 2; ++i) {
    shadows_[i]->setShadowedFrame(QVSpringLayer::frame(controls[i]));
    shadows_[i]->setAlpha(controls[i]->alpha());
  }
}

CGRect QVExportBeginView::restingFrame(QVSpringMenu* control, double trailing) const {
  const CGSize size = control->contentSizeForState(control->expanded());
  const double x = rightToLeft() ? trailing : bounds().size.width - trailing - size.width;
  return CGRectMake(x, kGap, size.width, size.height);
}

void QVExportBeginView::layout() {
  QVView::layout();
  if (!exportMenu_->animating()) exportMenu_->setFrame(restingFrame(exportMenu_, kGap));
  if (!sliderMenu_->animating() && !exportMenu_->animating()) pinSlider();
  if (controlsFrameObserver_) controlsFrameObserver_();
}

std::vector<QWidget*> QVExportBeginView::visibleControls() const {
  std::vector<QWidget*> controls{exportMenu_};
  if (showSlider_) controls.push_back(sliderMenu_);
  return controls;
}

void QVExportBeginView::pinSlider() {
  // Beside the export menu as it rests (open or closed), 11 points from it.
  const double menuWidth = exportMenu_->contentSizeForState(exportMenu_->expanded()).width;
  sliderRightConstant_ = -(menuWidth + 2 * kGap);
  if (showSlider_) sliderMenu_->setFrame(restingFrame(sliderMenu_, -sliderRightConstant_));
}

void QVExportBeginView::validateExportMenuTitles() {
  exportMenu_->setCollapsedTitle(itemsCount_ >= 2 ? photosTitle(itemsCount_) : upper(L("Export")));
  exportMenu_->setExpandedTitle(upper(L("Cancel")));
  setNeedsLayout();
}

void QVExportBeginView::updateExpotedItemsCount(uint64_t count) {
  itemsCount_ = count;
  exportMenu_->setCollapsedTitle(photosTitle(count));
  setNeedsLayout();
}

void QVExportBeginView::setControlsEnabled(bool enabled) {
  setUserInteractionEnabled(enabled);
  exportMenu_->setUserInteractionEnabled(enabled);
  sliderMenu_->setUserInteractionEnabled(enabled);
  // Nor does Tab stop at them meanwhile (the photo still being enhanced, a screen changing): it
  // reached a faded control that did nothing.
  QVFocusRing::stopTabAt(exportMenu_, enabled);
  QVFocusRing::stopTabAt(sliderMenu_, enabled);
  if (enabled) orderTabStops();
  if (!enabled && exportMenu_->expanded()) switchExportMenu();
}

void QVExportBeginView::setExportControlsTranslucent(bool translucent) {
  const double alpha = translucent ? kTranslucentAlpha : 1.0;
  exportMenu_->setAlpha(alpha);
  sliderMenu_->setAlpha(alpha);
  updateShadows();
}

bool QVExportBeginView::onKeyEvent(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
    // Tab leaves an open menu as it leaves a desktop's menu button: the menu closes without a choice
    // and the key goes on to move the focus from wherever it is (EXPORT, opened by keys), so no menu
    // is left open behind the focus. The strength control is no menu: its slider is a Tab stop.
    const bool plain = (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    if (plain && exportMenu_->isActiveWindow()) closeOpenControl(exportMenu_);
    return false;
  }
  if (key->key() != Qt::Key_Escape) return false;
  QVSpringMenu* open = nullptr;
  for (QVSpringMenu* control : {static_cast<QVSpringMenu*>(exportMenu_), static_cast<QVSpringMenu*>(sliderMenu_)})
    if (control->expanded() || control->animating()) open = control;
  if (!closeOpenControl()) return false;
  // As a desktop's menu does, the keyboard goes back to the button whose menu Escape closed.
  if (open && open->isActiveWindow() && open->focusPolicy() != Qt::NoFocus && !open->hasFocus())
    open->setFocus(Qt::ShortcutFocusReason);
  return true;
}

namespace {
// Open, or on its way open; one on its way closed counts as closed (a second Escape goes past it).
bool opening(const QVSpringMenu* control) { return control->animating() && !control->expanded(); }
bool openAtRest(const QVSpringMenu* control) { return !control->animating() && control->expanded(); }
}  // namespace

bool QVExportBeginView::closeOpenControl(QVSpringMenu* only) {
  for (QVSpringMenu* control : {static_cast<QVSpringMenu*>(exportMenu_), static_cast<QVSpringMenu*>(sliderMenu_)}) {
    if (only && control != only) continue;
    if (opening(control)) {
      // The spring cannot turn back midway: it closes once it has opened.
      closeWhenOpened_ = control;
      return true;
    }
    if (openAtRest(control)) {
      closeControl(control);
      return true;
    }
  }
  return false;
}

void QVExportBeginView::closeControl(QVSpringMenu* control) {
  if (control == exportMenu_)
    switchExportMenu();
  else
    sliderMenu_->switchExpanded();
}

void QVExportBeginView::onMouseDown(QEvent* event) {
  const bool menuOpen = exportMenu_->expanded(), sliderOpen = sliderMenu_->expanded();
  if (menuOpen == sliderOpen) return;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (!QVLocalEventMonitor::isOutsideView(*mouse, sliderMenu_)) return;
  if (!QVLocalEventMonitor::isOutsideView(*mouse, exportMenu_)) return;
  if (sliderOpen)
    sliderMenu_->switchExpanded();
  else
    switchExportMenu();
}

void QVExportBeginView::exportSpringMenuDidClickItemWithType(QVExportSpringMenu*, uint64_t type) {
  if (delegate_) delegate_->exportBeginViewDidClickExportMenuItemOfType(this, type);
}

std::optional<bool> QVExportBeginView::springMenuShouldStartAnimation(QVSpringMenu*) {
  return !exportMenu_->animating() && !sliderMenu_->animating();
}

void QVExportBeginView::springMenuWillBeginAnimating(QVSpringMenu* sender) {
  if (sender == sliderMenu_)
    qv::NotificationCenter::defaultCenter().post(kQVBoostSliderDidChangeShowStateNotification,
                                                 std::make_shared<bool>(!sliderMenu_->expanded()));
  // Opening one closes the other. The sender is marked animating only after this call, so the
  // other may still start its spring.
  const bool menuOpen = exportMenu_->expanded(), sliderOpen = sliderMenu_->expanded();
  if (menuOpen == sliderOpen) return;
  QVSpringMenu* open = menuOpen ? static_cast<QVSpringMenu*>(exportMenu_) : sliderMenu_;
  if (open == sender) return;
  if (open == exportMenu_)
    switchExportMenu();
  else
    sliderMenu_->switchExpanded();
}

void QVExportBeginView::springMenuDidAnimateToFrame(QVSpringMenu* sender, CGRect) {
  if (controlsFrameObserver_) controlsFrameObserver_();
  if (sender != exportMenu_ || !showSlider_) return;
  // The slider keeps its distance from the moving menu.
  const CGRect menu = QVSpringLayer::frame(exportMenu_);
  CGRect slider = sliderMenu_->frame();
  slider.origin.x = rightToLeft() ? CGRectGetMaxX(menu) + kGap : menu.origin.x - slider.size.width - kGap;
  if (!sliderMenu_->animating()) sliderMenu_->setFrame(slider);
}

void QVExportBeginView::springMenuDidFinishAnimating(QVSpringMenu* sender) {
  // Both controls go back to their resting places (the slider pinned beside the closed menu) at
  // the next layout, once the spring has let go.
  if (sender == exportMenu_) exportMenu_->updateGeometry();
  setNeedsLayout();
  if (closeWhenOpened_ == sender) {
    closeWhenOpened_ = nullptr;
    // The spring is marked at rest only after this call: the close starts on the next turn.
    QPointer<QVExportBeginView> weak = this;
    QPointer<QVSpringMenu> control = sender;
    qv::MainExecutor::shared().async([weak, control] {
      if (weak && control && openAtRest(control)) weak->closeControl(control);
    });
  }
}
