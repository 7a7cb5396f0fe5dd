/*
 * Embeds a view so that it fills a container and keeps filling it. A `QVBasicView` container gets
 * a fill closure as a subview constraint; any other container gets a `FillFilter` that refits the
 * view on each resize. Controllers build their view lazily through `loadView`, then `viewDidLoad`.
 * The overlay controller embeds its overlay into its own view in `viewDidLoad` and later restacks
 * and fades it.
 */
#include "QVAppKit/QVViewController.h"

#include <QEvent>

#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/QVFadeAnimator.h"

namespace {

// Keeps a view filling its container and tells the controller after each layout of the view.
class FillFilter : public QObject {
 public:
  // Parented to the view, so the filter is deleted with it; the QPointers turn it into a no-op if
  // either widget dies first.
  FillFilter(QWidget* view, QWidget* container) : QObject(view), view_(view), container_(container) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == container_ && event->type() == QEvent::Resize && view_) fill();
    // Never consumes the event, so the container still handles its own resize.
    return false;
  }
  QWidget* container() const { return container_; }
  void fill() {
    if (auto* basic = dynamic_cast<QVBasicView*>(view_.data())) {
      basic->setFrame(CGRectMake(0, 0, container_->width(), container_->height()));
    } else {
      view_->setGeometry(container_->rect());
    }
  }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> container_;
};

}  // namespace

void QVEmbedInContainer(QWidget* view, QWidget* container) {
  if (!view || !container) return;
  // Only a view from elsewhere moves: one already inside keeps its place (a move hides it on the way).
  if (view->parentWidget() != container) view->setParent(container);
  if (auto* basic = dynamic_cast<QVBasicView*>(container)) {
    // Toolkit containers lay out through their rules, also while hidden (Qt holds back their
    // resize events until they are shown).
    QPointer<QWidget> embedded = view;
    auto fill = [embedded, basic] {
      // The constraint can outlive this embedding, so it does nothing once the view is gone or has
      // moved under another parent.
      if (!embedded || embedded->parentWidget() != basic) return;
      if (auto* v = dynamic_cast<QVBasicView*>(embedded.data())) {
        v->setFrame(basic->bounds());
      } else {
        embedded->setGeometry(basic->rect());
      }
    };
    basic->setSubviewConstraint(view, fill);
    fill();
    view->show();
    return;
  }
  // Embedding into the same container again replaces the earlier filter instead of stacking a
  // second one; filters for other containers stay.
  for (QObject* child : view->children())
    if (auto* old = dynamic_cast<FillFilter*>(child); old && old->container() == container) delete old;
  auto* filter = new FillFilter(view, container);
  container->installEventFilter(filter);
  // Fills at once, because no resize event may follow.
  filter->fill();
  view->show();
}

// ---- QVViewController ----

QVViewController::~QVViewController() {
  // A view with a parent is left alone, since the parent deletes it.
  if (view_ && !view_->parentWidget()) delete view_.data();
}

QWidget* QVViewController::view() {
  // `loading_` stops a `view()` call made during `loadView` from recursing; that call returns
  // null. `viewDidLoad` runs only if `loadView` set a view.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    loading_ = false;
    if (view_) viewDidLoad();
  }
  return view_;
}

void QVViewController::setView(QWidget* view) { view_ = view; }

void QVViewController::loadView() { setView(QVMake<QVView>()); }

// ---- QVViewControllerWithoutNib ----

void QVViewControllerWithoutNib::loadView() {
  auto* view = QVMake<QVView>();
  mainView_ = view;
  setView(view);
  view->addConstraint([this] { viewDidLayout(); });
}

void QVViewControllerWithoutNib::viewDidLayout() {
  // Shadows and springs of subviews may reach outside the view.
  if (mainView_) mainView_->setMasksToBounds(false);
}

void QVViewControllerWithoutNib::presentViewController(QVViewController* controller) {
  QWidget* container = view();
  // Subviews are cleared first, so a null controller just empties the view.
  NSViewExtensions::removeAllSubviews(container);
  if (controller) QVEmbedInContainer(controller->view(), container);
}

std::shared_ptr<void> QVViewController::associatedObject(const std::string& key) const {
  auto it = associated_.find(key);
  // A missing key and a stored null both read as nullptr.
  return it == associated_.end() ? nullptr : it->second;
}

void QVViewController::setAssociatedObject(const std::string& key, std::shared_ptr<void> object) {
  if (object) {
    associated_[key] = std::move(object);
  } else {
    associated_.erase(key);
  }
}

// ---- QVOverlayedViewController ----

QVView* QVOverlayedViewController::transparentOverlayView() {
  if (!overlay_) {
    overlay_ = QVMake<QVView>();
    overlay_->setBackgroundColor(Qt::black);
    overlay_->setAlpha(0);
    overlay_->setUserInteractionEnabled(false);
  }
  return overlay_;
}

void QVOverlayedViewController::viewDidLoad() {
  QVViewController::viewDidLoad();
  // Embedded after the base `viewDidLoad`, so the overlay covers the whole view.
  QVEmbedInContainer(transparentOverlayView(), view());
}

void QVOverlayedViewController::showOverlay(bool show, QWidget* belowView) {
  QVView* overlay = transparentOverlayView();
  // Restacks only when `belowView` is a direct child of this view; otherwise the order stays as it
  // is.
  if (belowView && belowView->parentWidget() == view()) {
    overlay->stackUnder(belowView);
  }
  overlay->setUserInteractionEnabled(show);
  NSViewFadeAnimation::switchToAlpha(overlay, show ? kOverlayAlpha : 0);
}
