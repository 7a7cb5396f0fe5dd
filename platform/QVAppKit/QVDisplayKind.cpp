#include "QVAppKit/QVDisplayKind.h"

#include <QGuiApplication>
#include <cstdlib>

#if defined(SOLVANE_HAS_XCB)
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

std::function<QVDisplayKind::Kind()>& installedQuery() {
  static std::function<QVDisplayKind::Kind()> query;
  return query;
}

#if defined(SOLVANE_HAS_XCB)
// The application's X connection (none on other platforms) and an atom that exists already
// (XCB_ATOM_NONE when no client ever named it).
xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t existingAtom(xcb_connection_t* connection, const QByteArray& name) {
  auto cookie = xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}
#endif

}  // namespace

namespace QVDisplayKind {

Kind classify(const QString& platformName, const std::function<bool()>& managerRuns) {
  // Qt names its Wayland plug-ins after the buffer integration ("wayland-egl", "wayland-brcm"...).
  if (platformName == QLatin1String("wayland") || platformName.startsWith(QLatin1String("wayland-")))
    return Kind::Wayland;
  if (platformName == QLatin1String("xcb")) return managerRuns && managerRuns() ? Kind::X11Managed : Kind::X11Bare;
  return Kind::Other;
}

Kind current() {
  if (installedQuery()) return installedQuery()();
  return classify(QGuiApplication::platformName(), [] { return x11WindowManagerRuns(); });
}

void setQuery(std::function<Kind()> query) { installedQuery() = std::move(query); }

bool placesWindows(Kind kind) { return kind != Kind::Wayland; }

bool managed(Kind kind) { return kind == Kind::X11Managed || kind == Kind::Wayland; }

const char* name(Kind kind) {
  switch (kind) {
    case Kind::X11Bare:
      return "X11 without a window manager";
    case Kind::X11Managed:
      return "X11 with a window manager";
    case Kind::Wayland:
      return "Wayland";
    case Kind::Other:
      break;
  }
  return "no window system";
}

// A manager names its check window on the root window ("_NET_SUPPORTING_WM_CHECK"), and that window
// names itself: a manager gone leaves the root's property behind, naming a window that no longer exists.
bool x11WindowManagerRuns() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* connection = x11Connection();
  if (!connection) return false;
  const xcb_atom_t check = existingAtom(connection, "_NET_SUPPORTING_WM_CHECK");
  if (check == XCB_ATOM_NONE) return false;
  auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
    auto propertyCookie = xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, propertyCookie, nullptr);
    if (!reply) return XCB_NONE;
    xcb_window_t named = XCB_NONE;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
      named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return named;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return false;
  const xcb_window_t named = checkWindowOf(screen->root);
  return named != XCB_NONE && checkWindowOf(named) == named;
#else
  return false;
#endif
}

// A compositing manager owns the screen's "_NET_WM_CM_S0" selection.
bool x11CompositorRuns() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* connection = x11Connection();
  if (!connection) return false;
  const xcb_atom_t atom = existingAtom(connection, "_NET_WM_CM_S0");
  if (atom == XCB_ATOM_NONE) return false;
  bool owned = false;
  auto ownerCookie = xcb_get_selection_owner(connection, atom);
  if (auto* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr)) {
    owned = owner->owner != XCB_NONE;
    std::free(owner);
  }
  return owned;
#else
  return false;
#endif
}

}  // namespace QVDisplayKind
