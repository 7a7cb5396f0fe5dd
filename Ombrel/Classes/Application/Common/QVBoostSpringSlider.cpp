/*
 * A strength control built on the spring menu. Closed, it is a square showing an icon that marks
 * whether the strength differs from its default. Opened, a 0–100 slider fades in beside that icon.
 * Each whole step the slider moves to is stored in value_ and posted through the notification
 * center as a fraction of maxScaleValue_; a spinner stands in for the icon until dragging ends.
 * The expand and collapse hooks size the open width from the room beside the frame, hand keyboard
 * focus between the control and the slider, and fade the slider after a delay. Callbacks hold a
 * QPointer and do nothing once the control is gone.
 */
#include "Ombrel/Classes/Application/Common/QVBoostSpringSlider.h"

#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <cmath>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVSpringAnimation.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"

namespace {
// The shrunk layout, whose labels are only "-" and "+", gets the larger size.
QFont labelFont(bool shrunk) { return QVFonts::fontWithName("SFUIDisplay-Heavy", shrunk ? 23 : 15); }
}  // namespace

// Cancels the delayed show or hide and both running fades, so none of them is left running after
// the control is destroyed.
QVBoostSpringSlider::~QVBoostSpringSlider() {
  if (showTimer_) qv::MainExecutor::shared().cancel(showTimer_);
  if (sliderFadeAnimator_) sliderFadeAnimator_->cancel();
  if (rightControlsFadeAnimator_) rightControlsFadeAnimator_->cancel();
}

QVBoostSliderRoom QVBoostSpringSlider::roomForSpace(double room) {
  if (room < kMinimumWidth) return {kMinimumWidth, true};
  if (room < kFullWidth) return {room - 10, true};
  return {kFullWidth, false};
}

void QVBoostSpringSlider::initialize() {
  QVSpringMenu::initialize();
  contentView()->setBackgroundColor(Qt::white);
  contentView()->setRoundsCornersToFitHeight(true);
  QVSliderView* slider = sliderView();
  // An icon closed and a slider open: both read as the strength.
  setAccessibleName(QVAccessibility::localizedName("Strength"));
  slider->setAccessibleName(accessibleName());
  QVAccessibility::describe(this, {.busy = [this] { return processing_; }});
  slider->setMinimumValue(0);
  slider->setMaximumValue(100);
  slider->setDefaultValue(slider->maximumValue());
  // value_ starts equal to the default, the maximum of 100, so updateBoostedIcon shows the icon as
  // not boosted until the value moves.
  value_ = int64_t(slider->defaultValue());
  slider->load();
  slider->setTextLabelsMouseEventsEnabled(false);
  slider->setTitleFont(labelFont(false));
  slider->setValueFont(labelFont(false));
  slider->setUseFullWidth(false);
  // The icon shows; the spinner waits hidden and still.
  iconView()->setAlpha(1);
  spinnerView()->setAlpha(0);
  spinnerView()->stopAnimating();
  QPointer<QVBoostSpringSlider> weak(this);
  // The value is floored to whole steps, and a repeat of the same step is ignored. For example,
  // 42.7 becomes 42, and with maxScaleValue_ at 100 the posted amount is 0.42. A zero
  // maxScaleValue_ posts 0 instead of dividing by zero.
  slider->setSliderDidChangeValueBlock([weak](double v) {
    if (!weak) return;
    const auto step = int64_t(std::floor(v));
    if (step == weak->value_) return;
    weak->value_ = step;
    weak->setProcessing(true);
    const double amount = weak->maxScaleValue_ ? double(weak->value_) / double(weak->maxScaleValue_) : 0;
    qv::NotificationCenter::defaultCenter().post(kQVBoostSliderDidChangeAmountNotification,
                                                 std::make_shared<double>(amount));
  });
  // Ending the drag clears processing, which fades the spinner out and the icon back in.
  slider->setSliderDidEndChangingValueBlock([weak] {
    if (!weak) return;
    weak->setProcessing(false);
    QVLog(1, "strength slider: %lld", static_cast<long long>(weak->value_));
  });
  expandedWidth_ = kFullWidth;
  // A closed control ignores the mouse and the keys; onDidFinishExpanding enables them.
  slider->setUserInteractionEnabled(false);
  // Steps of one and pages of ten for the keys; no focus until the control is open.
  slider->setKeyboardSteps(1, 10);
  slider->setFocusPolicy(Qt::NoFocus);
}

// Made on first use and kept. It starts transparent, so only setShowing makes it visible.
QVSliderView* QVBoostSpringSlider::sliderView() {
  if (!slider_) {
    slider_ = QVMake<QVSliderView>();
    slider_->setIsLiveValueUpdatingEnabled(true);
    slider_->setApplyHalfPixelRoundingOnDraw(false);
    slider_->setKnobImage("slider_knob", QVUIStyle::sliderKnobColor());
    slider_->setBarBackThreePartImageName("bg_bar");
    slider_->setBarFillValueThreePartImageName(QVUIStyle::sliderFillImageName());
    slider_->setTitleTextColor(Qt::black);
    slider_->setValueTextColor(Qt::black);
    slider_->setLabelsOffsetY(2.0);
    slider_->setAlpha(0);
  }
  return slider_;
}

QVBoostedIconView* QVBoostSpringSlider::iconView() {
  if (!icon_) icon_ = QVMake<QVBoostedIconView>();
  return icon_;
}

QVLoadingSpinnerView* QVBoostSpringSlider::spinnerView() {
  if (!spinner_) {
    spinner_ = QVMake<QVLoadingSpinnerView>();
    spinner_->setSpinnerColor(QVUIStyle::themeColor());
  }
  return spinner_;
}

void QVBoostSpringSlider::addSubviews() {
  QVSpringMenu::addSubviews();
  contentView()->addSubview(sliderView());
  contentView()->addSubview(spinnerView());
  contentView()->addSubview(iconView());
}

void QVBoostSpringSlider::setupLayoutConstraints() {
  QVSpringMenu::setupLayoutConstraints();
  // The constraint fits the content to the full bounds; onDidAnimateToFrame does the same at the
  // spring's in-between sizes.
  addConstraint([this] {
    contentView()->setFrame(bounds());
    placeChildren(bounds().size.width);
  });
}

// The icon and the spinner share one square at the trailing edge. The slider takes the rest of the
// width, never less than 0. For example, a width of 200 with a side of 40 gives the slider 160,
// inset by kSliderOffset from the side away from the square.
void QVBoostSpringSlider::placeChildren(double width) {
  const double h = bounds().size.height;
  const double side = kCollapsedSide;
  const double sliderW = std::max(0.0, width - side);
  if (rightToLeft()) {
    iconView()->setFrame(CGRectMake(0, 0, side, side));
    spinnerView()->setFrame(CGRectMake(0, 0, side, side));
    sliderView()->setFrame(CGRectMake(width - kSliderOffset - sliderW, 0, sliderW, h));
  } else {
    iconView()->setFrame(CGRectMake(width - side, 0, side, side));
    spinnerView()->setFrame(CGRectMake(width - side, 0, side, side));
    sliderView()->setFrame(CGRectMake(kSliderOffset, 0, sliderW, h));
  }
}

void QVBoostSpringSlider::layout() {
  QVSpringMenu::layout();
  sliderView()->setInnerHeight(frame().size.height);
}

// Both states keep the collapsed height. The open width is whatever updateSliderUIForShrunkMode
// last stored.
CGSize QVBoostSpringSlider::contentSizeForState(bool expanded) {
  return expanded ? CGSizeMake(expandedWidth_, kCollapsedSide) : CGSizeMake(kCollapsedSide, kCollapsedSide);
}

void QVBoostSpringSlider::setSliderValue(double fraction) {
  value_ = int64_t(fraction * double(maxScaleValue_));
  sliderView()->setValue(fraction * double(maxScaleValue_));
  updateBoostedIcon();
}

// The icon reads as boosted whenever the value differs from the default, so it is boosted below
// 100.
void QVBoostSpringSlider::updateBoostedIcon() {
  iconView()->setBoosted(value_ != int64_t(std::lround(sliderView()->defaultValue())));
}

// In left-to-right layouts the room is everything left of the frame's right edge. In right-to-left
// layouts it is the superview's width minus that edge. With no superview the room is negative,
// which gives the minimum width, shrunk. The low and high labels trade sides in right-to-left
// layouts.
void QVBoostSpringSlider::updateSliderUIForShrunkMode() {
  const CGRect f = frame();
  double room = CGRectGetMaxX(f);
  if (rightToLeft()) room = (superview() ? superview()->width() : 0) - CGRectGetMaxX(f);
  const QVBoostSliderRoom r = roomForSpace(room);
  expandedWidth_ = r.expandedWidth;
  shrunk_ = r.shrunk;
  const std::string low = shrunk_ ? "-" : upper(L("Original"));
  const std::string high = shrunk_ ? "+" : upper(L("Boost"));
  QVSliderView* slider = sliderView();
  slider->setTitleString(rightToLeft() ? high : low);
  slider->setRightTitleString(rightToLeft() ? low : high);
  slider->setTitleFont(labelFont(shrunk_));
  slider->setValueFont(labelFont(shrunk_));
  slider->updateLabelsLayout();
}

// Replaces any pending show or hide, so only the latest direction runs after kShowDelay.
// showTimer_ is cleared on firing so the destructor cancels nothing stale.
void QVBoostSpringSlider::setSliderHiddenLater(bool showing) {
  if (showTimer_) qv::MainExecutor::shared().cancel(showTimer_);
  QPointer<QVBoostSpringSlider> weak(this);
  showTimer_ = qv::MainExecutor::shared().asyncAfter(kShowDelay, [weak, showing] {
    if (!weak) return;
    weak->showTimer_ = 0;
    weak->setShowing(showing);
  });
}

void QVBoostSpringSlider::onWillBeginExpanding() {
  // The width and labels are settled before the base class begins expanding.
  updateSliderUIForShrunkMode();
  QVSpringMenu::onWillBeginExpanding();
  if (springParams()) springParams()->setSpeed(kExpandSpeed);
  setSliderHiddenLater(true);
}

void QVBoostSpringSlider::onDidFinishExpanding() {
  QVSliderView* slider = sliderView();
  // The slider takes input only once the control is fully open.
  slider->setUserInteractionEnabled(true);
  slider->setFocusPolicy(Qt::StrongFocus);
  // Opened from the keyboard: the keys go on to the slider.
  if (hasFocus()) slider->setFocus(Qt::TabFocusReason);
  updateContentSize();
}

void QVBoostSpringSlider::onWillBeginCollapsing() {
  QVSpringMenu::onWillBeginCollapsing();
  QVSliderView* slider = sliderView();
  // The focus goes back to the control itself, which Space opens again.
  if (slider->hasFocus()) setFocus(Qt::TabFocusReason);
  slider->setUserInteractionEnabled(false);
  slider->setFocusPolicy(Qt::NoFocus);
  if (springParams()) springParams()->setSpeed(kCollapseSpeed);
  setSliderHiddenLater(false);
}

void QVBoostSpringSlider::onDidFinishCollapsing() { updateContentSize(); }

void QVBoostSpringSlider::updateContentSize() {
  updateGeometry();
  setNeedsLayout();
}

void QVBoostSpringSlider::onDidAnimateToFrame(CGRect frame) {
  // The spring moves the frame in fractions: the trailing controls ride the moving edge, the
  // slider stretches with it.
  const CGSize size = QVSpringLayer::size(this);
  contentView()->setFrame(CGRectMake(0, 0, size.width, size.height));
  placeChildren(size.width);
  QVSpringMenu::onDidAnimateToFrame(frame);
}

void QVBoostSpringSlider::setShowing(bool showing) {
  if (showing == showing_) return;
  showing_ = showing;
  if (sliderFadeAnimator_) sliderFadeAnimator_->cancel();
  auto fade = showing ? QVFadeAnimator::make({sliderView()}, {}) : QVFadeAnimator::make({}, {sliderView()});
  sliderFadeAnimator_ = fade;
  QPointer<QVBoostSpringSlider> weak(this);
  // The completion clears sliderFadeAnimator_ only if it still holds this fade, so an older,
  // cancelled fade cannot drop a newer one.
  fade->animateWithDuration(kShowDuration, [weak, fade](bool) {
    if (weak && weak->sliderFadeAnimator_ == fade) weak->sliderFadeAnimator_.reset();
  });
}

void QVBoostSpringSlider::setProcessing(bool processing) {
  if (processing == processing_) return;
  processing_ = processing;
  updateControlsWithProcessing(processing);
  // Only the busy flag is reported as changed; the described busy query reads processing_ for its
  // value.
  QAccessible::State busy;
  busy.busy = true;
  QVAccessibility::stateChanged(this, busy);
}

void QVBoostSpringSlider::updateControlsWithProcessing(bool processing) {
  if (rightControlsFadeAnimator_) rightControlsFadeAnimator_->cancel();
  // The spinner starts before it fades in. It stops only in the completion, and only if processing
  // has not begun again in the meantime, so it keeps turning while it fades out.
  if (processing) spinnerView()->startAnimating();
  auto fade = processing ? QVFadeAnimator::make({spinnerView()}, {iconView()})
                         : QVFadeAnimator::make({iconView()}, {spinnerView()});
  rightControlsFadeAnimator_ = fade;
  QPointer<QVBoostSpringSlider> weak(this);
  fade->animateWithDefaultDurationAndCompletion([weak, fade](bool) {
    if (!weak) return;
    if (weak->rightControlsFadeAnimator_ == fade) weak->rightControlsFadeAnimator_.reset();
    weak->updateBoostedIcon();
    if (!weak->processing_) weak->spinnerView()->stopAnimating();
  });
}
