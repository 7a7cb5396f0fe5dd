#include "QVAppKit/QVX11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(SOLVANE_HAS_XCB)
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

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

// The owner changes of the compositor's selection, told by XFixes to every window that asked.
class CompositorWatch : public QAbstractNativeEventFilter {
 public:
  static CompositorWatch* start(xcb_connection_t* c) {
    static CompositorWatch* watch = nullptr;
    if (watch) return watch;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present) return nullptr;
    // The extension answers nothing before its version is asked.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    static const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return nullptr;
    watch = new CompositorWatch(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY, atom->atom);
    std::free(atom);
    xcb_xfixes_select_selection_input(c, firstScreen(c)->root, watch->selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    qGuiApp->installNativeEventFilter(watch);
    return watch;
  }
  void add(QObject* context, std::function<void(bool)> changed) {
    std::erase_if(watchers_, [](const auto& w) { return !w.first; });
    watchers_.emplace_back(context, std::move(changed));
  }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != notifyType_) return false;
    auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_) return false;
    const bool owned = notify->owner != XCB_NONE;
    for (const auto& [context, changed] : watchers_)
      if (context)
        QMetaObject::invokeMethod(
            context, [changed, owned] { changed(owned); }, Qt::QueuedConnection);
    return false;
  }

 private:
  CompositorWatch(uint8_t notifyType, xcb_atom_t selection) : notifyType_(notifyType), selection_(selection) {}
  uint8_t notifyType_;
  xcb_atom_t selection_;
  std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> watchers_;
};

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

void watchCompositor(QObject* context, std::function<void(bool)> changed) {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c || !context || !changed) return;
  if (CompositorWatch* watch = CompositorWatch::start(c)) watch->add(context, std::move(changed));
#else
  (void)context;
  (void)changed;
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
