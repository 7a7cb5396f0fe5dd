/*
 * Runs the export spring menu: two title labels sit on the title line, and the row list lives in
 * the spring menu's content view below it. The menu sizes itself from the list when open and from
 * the collapsed title when closed, and it rolls the list with a position spring from the base
 * class's expand and collapse hooks. Clicks, list choices and keys all end in switchAndHandleMenu,
 * which reports the chosen type only once the menu has sprung shut. From the start of a collapse
 * the window's size is held fixed in heldWindow_ until the collapse ends, the menu leaves that
 * window, or it is destroyed.
 */
#include "Ombrel/Classes/Application/Export/QVExportSpringMenu.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>
#include <utility>

#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/NSView+SpringAnimation.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVSpringAnimation.h"
#include "QVAppKit/QVWindowResizing.h"

namespace {


// The shared style of both titles; they take no input, so presses on the title line reach the menu
// itself.
QVLabel* makeTitleLabel(const QColor& color) {
  auto* label = QVMake<QVLabel>();
  label->setBackgroundColor(QColor());
  label->setFont(QVFonts::fontWithName("SFUIDisplay-Heavy", 15));
  label->setSpacing(1.0);
  label->setTitleColor(color);
  label->setSizeOffset(CGPointZero);
  label->setUserInteractionEnabled(false);
  return label;
}

}  // namespace

// Releases the window here too, so a menu destroyed mid-collapse does not leave its window fixed
// in size.
QVExportSpringMenu::~QVExportSpringMenu() { releaseWindowSize(); }

void QVExportSpringMenu::initialize() {
  collapsedLabel_ = makeTitleLabel(Qt::black);
  collapsedLabel_->setAlignment(QVTextAlignmentLeft);
  expandedLabel_ = makeTitleLabel(QColor::fromRgbF(0.41, 0.41, 0.41, 1));
  expandedLabel_->setAlignment(rightToLeft() ? QVTextAlignmentRight : QVTextAlignmentLeft);
  // The expanded title and the content view start transparent; switchControlsVisibility and
  // onWillBeginExpanding fade them in.
  expandedLabel_->setAlpha(0);
  list_ = QVMake<QVExportMenuContentView>();
  list_->setBackgroundColor(QColor());
  list_->setDelegate(this);
  QVSpringMenu::initialize();
  QVFocusRing::makeFocusable(this, [this] { activateByKey(); });
  setMouseMoveTrackEnabled(true);
  contentView()->setAlpha(0);
  // Read as its title: "EXPORT" closed, "CANCEL" open (a press on the title closes it).
  QVAccessibility::describe(this,
                            {.name = [this] { return expandedOrExpanding() ? expandedTitle() : collapsedTitle(); }});
}

void QVExportSpringMenu::addSubviews() {
  QVSpringMenu::addSubviews();
  addSubview(collapsedLabel_);
  addSubview(expandedLabel_);
  contentView()->addSubview(list_);
}

void QVExportSpringMenu::setExportDelegate(QVExportSpringMenuDelegate* delegate) {
  exportDelegate_ = delegate;
  setDelegate(delegate);
}

void QVExportSpringMenu::setItems(std::vector<QVExportMenuItemPtr> items) {
  list_->setItems(std::move(items));
  setNeedsLayout();
}

void QVExportSpringMenu::setCollapsedTitle(const std::string& title) {
  collapsedLabel_->setTitle(title);
  updateGeometry();
  setNeedsLayout();
}

void QVExportSpringMenu::setExpandedTitle(const std::string& title) {
  expandedLabel_->setTitle(title);
  setNeedsLayout();
}

// Example: a collapsed title 80 wide gives 132 x 44; a list of 250 x 88 gives 250 x 132 open, the
// extra 44 being the title line.
CGSize QVExportSpringMenu::contentSizeForState(bool expanded) {
  if (expanded) {
    const CGSize list = list_->intrinsicContentSize();
    return CGSizeMake(list.width, list.height + kCollapsedHeight);
  }
  return CGSizeMake(collapsedLabel_->intrinsicContentSize().width + 2 * kTitleOffset, kCollapsedHeight);
}

CGRect QVExportSpringMenu::restingListFrame(bool expanded) const {
  const CGSize list = list_->intrinsicContentSize();
  const double contentWidth = const_cast<QVExportSpringMenu*>(this)->contentView()->frame().size.width;
  // Collapsed, the list waits beyond the trailing edge, all but 10 points out of sight.
  double x = 0;
  // Example: list 250 wide, content 132 wide, offset 10: left to right x = 122, right to left x =
  // -240, each leaving 10 points inside.
  if (!expanded) x = rightToLeft() ? -(list.width - kContentOffset) : contentWidth - kContentOffset;
  return CGRectMake(x, 0, list.width, list.height);
}

void QVExportSpringMenu::placeContent(CGSize size) {
  // The content view starts under the title line; its height is rounded up and never negative, so
  // it is 0 while only 44 high.
  contentView()->setFrame(
      CGRectMake(0, kCollapsedHeight, size.width, std::max(0.0, std::ceil(size.height - kCollapsedHeight))));
  // The titles ride the trailing edge as the menu grows towards the leading side.
  const CGSize collapsed = collapsedLabel_->intrinsicContentSize();
  const double collapsedX = rightToLeft() ? kTitleOffset : size.width - kTitleOffset - collapsed.width;
  collapsedLabel_->setFrame(CGRectMake(collapsedX, 0, collapsed.width, kCollapsedHeight));
  const CGSize expanded = expandedLabel_->intrinsicContentSize();
  // The expanded title starts at the rows' text offset so it lines up with their titles, and it is
  // never narrower than its own text.
  const double expandedWidth = std::max(0.0, size.width - menuTextOffset());
  const double expandedX = rightToLeft() ? 0 : menuTextOffset();
  expandedLabel_->setFrame(CGRectMake(expandedX, 0, std::max(expanded.width, expandedWidth), kCollapsedHeight));
}

void QVExportSpringMenu::layout() {
  QVSpringMenu::layout();
  placeContent(bounds().size);
  // While a spring runs, the list's position belongs to the spring; setting the resting frame here
  // would snap it into place.
  if (!animating()) list_->setFrame(restingListFrame(expanded()));
  // Rounding only applies once the content has height, that is while open or growing.
  if (contentView()->frame().size.height > 0) {
    // The list's top corners follow the menu's; the title line below keeps the bottom ones.
    const double r = cornerRadius();
    list_->setRoundParams(QVRoundParams{kQVRectCornerTopLeft | kQVRectCornerTopRight, QVSMakeCornerRadii(r, r, 0, 0)});
  }
}

void QVExportSpringMenu::switchControlsVisibility(bool expanded) {
  NSViewExtensions::appear(collapsedLabel_, !expanded, true, kQVStandardAnimationDuration);
  NSViewExtensions::appear(expandedLabel_, expanded, true, kQVStandardAnimationDuration);
}

void QVExportSpringMenu::onWillBeginExpanding() {
  QVSpringMenu::onWillBeginExpanding();
  switchControlsVisibility(true);
  // The list is first put at its collapsed place, so every opening rolls in from the trailing
  // side; that point is kept as the collapse's target. The spring keeps y and moves x to 0, with
  // speed and bounciness 10 when there are no spring params.
  list_->setFrame(restingListFrame(false));
  contentInitialPosition_ = QVSpringLayer::position(list_);
  const auto& params = springParams();
  auto position = QVSpringPositionParams::paramsWithPosition(
      CGPointMake(0, contentInitialPosition_.y), params ? params->speed() : 10, params ? params->bounciness() : 10);
  NSViewSpringAnimation::animateSpringPosition(list_, position);
  NSViewExtensions::appear(contentView(), true, true, kQVStandardAnimationDuration);
}

void QVExportSpringMenu::onWillBeginCollapsing() {
  QVSpringMenu::onWillBeginCollapsing();
  // Held only once, so a second collapse before the first ends does not begin a second fixed-size
  // hold.
  if (!heldWindow_ && window()) {
    heldWindow_ = window();
    QVWindowResizing::beginFixedSize(heldWindow_);
  }
  switchControlsVisibility(false);
  auto position = QVSpringPositionParams::defaultParams();
  position->setPosition(contentInitialPosition_);
  NSViewSpringAnimation::animateSpringPosition(list_, position);
  NSViewExtensions::appear(contentView(), false, true, kQVStandardAnimationDuration);
}

void QVExportSpringMenu::onDidAnimateToFrame(CGRect frame) {
  // The spring moves in fractions the widget frame rounds away.
  const CGSize size = QVSpringLayer::size(this);
  placeContent(size);
  // The base gets the same content frame placeContent set, built from the spring's size rather
  // than the rounded widget frame.
  QVSpringMenu::onDidAnimateToFrame(CGRectMake(frame.origin.x, kCollapsedHeight, size.width,
                                               std::max(0.0, std::ceil(size.height - kCollapsedHeight))));
}

void QVExportSpringMenu::onDidFinishExpanding() {
  setNeedsLayout();
  layoutSubtreeIfNeeded();
  // The collapsed title is put back exactly where it rests, without animation.
  collapsedLabel_->setScale(1.0);
  collapsedLabel_->setAnchorPoint(CGPointZero);
  QVAccessibility::nameChanged(this);
  // The exchange clears the pending choice so it runs once; running it closes the menu at once, so
  // no highlight is announced.
  if (auto type = std::exchange(chosenWhileOpening_, std::nullopt)) {
    switchAndHandleMenu(*type);
    return;
  }
  announceHighlight();
}

void QVExportSpringMenu::onDidFinishCollapsing() {
  // A closed menu keeps no highlight, so the next opening starts from none; the size hint falls
  // back to the collapsed size before the window is released.
  list_->deselectAllItems();
  QVAccessibility::nameChanged(this);
  updateGeometry();
  setNeedsLayout();
  layoutSubtreeIfNeeded();
  releaseWindowSize();
}

void QVExportSpringMenu::releaseWindowSize() {
  if (!heldWindow_) return;
  QVWindowResizing::endFixedSize(heldWindow_);
  heldWindow_ = nullptr;
}

void QVExportSpringMenu::viewDidMoveToSuperview() {
  QVSpringMenu::viewDidMoveToSuperview();
  // Taken out of its window mid-collapse: the collapse will not end there.
  if (heldWindow_ && window() != heldWindow_) releaseWindowSize();
}

void QVExportSpringMenu::actualClickAnimation(const std::shared_ptr<QVSpringSizeScaleParams>& params) {
  QVSpringMenu::actualClickAnimation(params);
  // Only the collapsed title is pressed down with the click; onDidFinishExpanding restores its
  // scale and anchor.
  if (!expanded()) NSViewSpringAnimation::animateProportionallySizeScaleAndCentering(collapsedLabel_, params);
}

void QVExportSpringMenu::mouseMoved(QPointF windowPoint) {
  if (!window()) return;
  const QPointF local = contentView()->mapFrom(window(), windowPoint);
  // Inside the content view the list tracks the pointer (still in window points); anywhere else
  // its hover is cleared.
  if (QRectF(contentView()->rect()).contains(local))
    list_->mouseMoved(windowPoint);
  else
    list_->mouseExited();
}

void QVExportSpringMenu::mouseExited(QPointF windowPoint) {
  QVSpringMenu::mouseExited(windowPoint);
  if (expanded()) list_->mouseExited();
}

bool QVExportSpringMenu::event(QEvent* event) {
  // The open menu's keys before the control's own (its Space and Return: activateByKey).
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keypad and Shift do not count as modifiers, so keypad arrows work; with Ctrl, Alt or Meta
    // the key goes to the base.
    const bool plain = (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == 0;
    if (plain && moveHighlightByKey(key->key())) {
      key->accept();
      return true;
    }
  }
  if (event->type() == QEvent::MouseMove) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Only moves with no button held feed the hover.
    if (mouse->buttons() == Qt::NoButton) mouseMoved(mouse->scenePosition());
  }
  return QVSpringMenu::event(event);
}

void QVExportSpringMenu::switchAndHandleMenu(uint64_t type) {
  QPointer<QVExportSpringMenu> weak(this);
  // The callback gets the state the switch ended in and reports only a close; the QPointer drops
  // it if the menu was destroyed during the spring.
  switchExpanded([weak, type](bool expanded) {
    if (!weak || expanded) return;
    if (weak->exportDelegate_) weak->exportDelegate_->exportSpringMenuDidClickItemWithType(weak, type);
  });
}

void QVExportSpringMenu::exportMenuContentViewDidSelectExportMenuItem(QVExportMenuContentView*,
                                                                      const QVExportMenuItemPtr& item) {
  if (!item) return;
  // While opening, the choice is only kept; a later choice replaces an earlier one.
  if (animating() && !expanded()) {
    chosenWhileOpening_ = item->type;
    return;
  }
  switchAndHandleMenu(item->type);
}

void QVExportSpringMenu::activateByKey() {
  // Open or opening, a highlighted row is chosen; with none highlighted the menu closes as from
  // the title, but only at rest.
  const bool opening = animating() && !expanded();
  if (expanded() || opening) {
    if (auto* row = list_->highlightedItemView()) {
      list_->chooseItemView(row);
    } else if (!animating()) {
      switchAndHandleMenu(kQVExportTypeNone);
    }
    return;
  }
  // A spring already running ignores the key.
  if (animating()) return;
  switchAndHandleMenu(kQVExportTypeNone);
  // Opened by keys, the first row is where the keyboard starts.
  if (animating()) list_->moveHighlight(1);
}

bool QVExportSpringMenu::moveHighlightByKey(int key) {
  // Open counts as resting open or springing open; while closing, the keys go to the base.
  const bool open = expanded() ? !animating() : animating();
  if (!open) return false;
  const int count = int(list_->itemViews().size());
  int step = 0;
  switch (key) {
    case Qt::Key_Down:
      step = 1;
      break;
    case Qt::Key_Up:
      step = -1;
      break;
    // Home and End clear the highlight first, so the step starts from no row instead of the
    // current one.
    case Qt::Key_Home:
      list_->deselectAllItems();
      step = 1;
      break;
    case Qt::Key_End:
      list_->deselectAllItems();
      step = -1;
      break;
    default:
      return false;
  }
  // With no rows the keys are still taken while open.
  if (count == 0) return true;
  list_->moveHighlight(step);
  announceHighlight();
  return true;
}

void QVExportSpringMenu::announceHighlight() {
  // Announced only while this menu has focus and rests open; onDidFinishExpanding calls it again
  // once the spring settles.
  if (!hasFocus() || animating() || !expanded()) return;
  if (auto* row = list_->highlightedItemView()) QVAccessibility::focusMoved(row);
}
