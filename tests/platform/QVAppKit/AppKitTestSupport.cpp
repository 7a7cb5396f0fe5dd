#include "AppKitTestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "QVAppKit/QVAnimationDriver.h"
#include "common/OffscreenQtEnvironment.h"

namespace {

// The application, once, on the offscreen platform, with the animation driver on its manual clock.
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new solvane::test::OffscreenQtEnvironment<>(
    "appkit_tests", {}, [] { QVAnimationDriver::shared().useManualClock(); },
    [] { QVAnimationDriver::shared().cancelAll(); }));

}  // namespace

namespace appkit_test {

QColor pixelAt(const QImage& grab, double x, double y) {
  const double dpr = grab.devicePixelRatio();
  return grab.pixelColor(int(x * dpr), int(y * dpr));
}

QImage render(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  widget->render(&painter);
  painter.end();
  return image;
}

void typeKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(to, &release);
  QApplication::processEvents();
}

void focusByTab(QWidget* window, QWidget* control) {
  window->show();
  QApplication::setActiveWindow(window);
  // The window's activation may have handed the control the focus already (for another reason).
  control->clearFocus();
  control->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
}

}  // namespace appkit_test
