#include "QVAppKit/QVX11.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#if defined(SOLVANE_HAS_XCB)
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

#if defined(SOLVANE_HAS_XCB)
// The application's X connection (none on other platforms).
xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// An atom that exists already (XCB_ATOM_NONE when no client ever named it).
xcb_atom_t existingAtom(xcb_connection_t* c, const QByteArray& name) {
  auto cookie = xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

const xcb_screen_t* firstScreen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

void setWindowAttribute(QWidget* window, uint32_t mask, uint32_t value) {
  xcb_connection_t* c = connection();
  if (!c || !window || !window->windowHandle()) return;
  xcb_change_window_attributes(c, xcb_window_t(window->windowHandle()->winId()), mask, &value);
}
#endif

}  // namespace

namespace QVX11 {

bool compositorRuns() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_atom_t atom = existingAtom(c, "_NET_WM_CM_S0");
  if (atom == XCB_ATOM_NONE) return false;
  bool owned = false;
  if (auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr)) {
    owned = owner->owner != XCB_NONE;
    std::free(owner);
  }
  return owned;
#else
  return false;
#endif
}

bool windowManagerRuns() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_atom_t check = existingAtom(c, "_NET_SUPPORTING_WM_CHECK");
  if (check == XCB_ATOM_NONE) return false;
  auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
    auto cookie = xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return XCB_NONE;
    xcb_window_t named = XCB_NONE;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
      named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return named;
  };
  const xcb_screen_t* screen = firstScreen(c);
  if (!screen) return false;
  const xcb_window_t named = checkWindowOf(screen->root);
  return named != XCB_NONE && checkWindowOf(named) == named;
#else
  return false;
#endif
}

void setBackgroundPixel(QWidget* window, const QColor& colour) {
#if defined(SOLVANE_HAS_XCB)
  // An opaque pixel in both the 24-bit and the 32-bit (translucent) visuals' layout.
  setWindowAttribute(window, XCB_CW_BACK_PIXEL, 0xff000000u | uint32_t(colour.rgb() & 0xffffff));
#else
  (void)window;
  (void)colour;
#endif
}

void setBitGravity(QWidget* window, int gravity) {
#if defined(SOLVANE_HAS_XCB)
  setWindowAttribute(window, XCB_CW_BIT_GRAVITY, uint32_t(gravity));
#else
  (void)window;
  (void)gravity;
#endif
}

std::optional<bool> leftButtonHeld() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  const xcb_screen_t* screen = firstScreen(c);
  if (!screen) return std::nullopt;
  xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
  if (!pointer) return std::nullopt;
  const bool held = pointer->mask & XCB_BUTTON_MASK_1;
  std::free(pointer);
  return held;
#else
  return std::nullopt;
#endif
}

}  // namespace QVX11
