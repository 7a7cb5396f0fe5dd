#include "QVAppKit/QVX11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(SOLVANE_HAS_XCB)
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/shape.h>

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

// The number of the screen that $DISPLAY names, the one Qt's xcb platform shows the windows on (0 unless
// the display has several, ":0.1").
int screenNumber() {
  char* host = nullptr;
  int display = 0, screen = 0;
  const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen);
  std::free(host);
  return parsed ? screen : 0;
}

// That screen (the first where the server has fewer).
const xcb_screen_t* shownScreen(xcb_connection_t* c) {
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  const xcb_screen_t* first = roots.data;
  for (int n = screenNumber(); n > 0 && roots.rem > 1; --n) xcb_screen_next(&roots);
  return roots.data ? roots.data : first;
}

// The selection a compositing manager owns on that screen (EWMH).
QByteArray compositorSelection() { return "_NET_WM_CM_S" + QByteArray::number(screenNumber()); }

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
    const QByteArray name = compositorSelection();
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return nullptr;
    watch = new CompositorWatch(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY, atom->atom);
    std::free(atom);
    xcb_xfixes_select_selection_input(c, shownScreen(c)->root, watch->selection_,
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

// The native window of a widget whose window is made (none otherwise).
xcb_window_t nativeWindow(QWidget* window) {
  if (!window || !window->windowHandle() || !window->testAttribute(Qt::WA_WState_Created)) return XCB_NONE;
  return xcb_window_t(window->windowHandle()->winId());
}
#endif

}  // namespace

namespace QVX11 {

bool compositorRuns() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_atom_t atom = existingAtom(c, compositorSelection());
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
  const xcb_screen_t* screen = shownScreen(c);
  if (!screen) return false;
  const xcb_window_t named = checkWindowOf(screen->root);
  return named != XCB_NONE && checkWindowOf(named) == named;
#else
  return false;
#endif
}

void setBackgroundPixel(QWidget* window, const QColor& colour) {
#if defined(SOLVANE_HAS_XCB)
  // A premultiplied pixel in the 32-bit (translucent) visual's layout, which the 24-bit visual reads
  // without its alpha byte: an opaque colour is the same pixel in both.
  setWindowAttribute(window, XCB_CW_BACK_PIXEL, uint32_t(qPremultiply(colour.rgba())));
#else
  (void)window;
  (void)colour;
#endif
}

bool setBackgroundPicture(QWidget* window, const QImage& picture) {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  const xcb_window_t w = nativeWindow(window);
  if (!c || w == XCB_NONE) return false;
  if (picture.isNull()) {
    uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXMAP, &none);
    xcb_flush(c);
    return true;
  }
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!geometry) return false;
  const uint8_t depth = geometry->depth;
  std::free(geometry);
  // Both the 24-bit and the 32-bit (translucent) visuals take 32 bits a pixel, B G R A in memory.
  if (depth != 24 && depth != 32) return false;
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, depth, pixmap, w, uint16_t(image.width()), uint16_t(image.height()));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // In bands of rows that each fit in one request.
  const uint32_t maxBytes = std::max<uint32_t>(xcb_get_maximum_request_length(c) * 4, 65536) - 1024;
  const int rowsPerBand = std::max(1, int(maxBytes / uint32_t(image.bytesPerLine())));
  for (int y = 0; y < image.height(); y += rowsPerBand) {
    const int rows = std::min(rowsPerBand, image.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(image.width()), uint16_t(rows), 0, int16_t(y), 0,
                  depth, uint32_t(rows * image.bytesPerLine()), image.constScanLine(y));
  }
  xcb_free_gc(c, gc);
  xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXMAP, &pixmap);
  // The window holds the picture; the name is no longer needed.
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  return true;
#else
  (void)window;
  (void)picture;
  return false;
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

void setFrameExtents(QWidget* window, const QMargins& extents) {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  const xcb_window_t w = nativeWindow(window);
  if (!c || w == XCB_NONE) return;
  static const QByteArray name = "_GTK_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
  if (!atom) return;
  if (extents.isNull()) {
    xcb_delete_property(c, w, atom->atom);
  } else {
    const uint32_t values[4] = {uint32_t(extents.left()), uint32_t(extents.right()), uint32_t(extents.top()),
                                uint32_t(extents.bottom())};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 4, values);
  }
  std::free(atom);
  xcb_flush(c);
#else
  (void)window;
  (void)extents;
#endif
}

void setInputRegion(QWidget* window, const std::optional<QRect>& region) {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  const xcb_window_t w = nativeWindow(window);
  if (!c || w == XCB_NONE) return;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shape_id);
  if (!extension || !extension->present) return;
  if (!region) {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, w, 0, 0, XCB_NONE);
  } else {
    const xcb_rectangle_t rect{int16_t(region->x()), int16_t(region->y()), uint16_t(std::max(0, region->width())),
                               uint16_t(std::max(0, region->height()))};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 1, &rect);
  }
  xcb_flush(c);
#else
  (void)window;
  (void)region;
#endif
}

std::optional<bool> leftButtonHeld() {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  const xcb_screen_t* screen = shownScreen(c);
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

void flush() {
#if defined(SOLVANE_HAS_XCB)
  if (xcb_connection_t* c = connection()) xcb_flush(c);
#endif
}

}  // namespace QVX11

#if defined(SOLVANE_HAS_XCB)
// WM_SIZE_HINTS as libxcb-icccm lays it out (ICCCM 4.1.2.3): 18 cards, the flags first.
struct QVX11SizeHints {
  uint32_t flags;
  int32_t x, y, width, height, minWidth, minHeight, maxWidth, maxHeight, widthStep, heightStep;
  int32_t minAspect[2], maxAspect[2], baseWidth, baseHeight;
  uint32_t gravity;
};
static_assert(sizeof(QVX11SizeHints) == 18 * 4);

// Qt's xcb platform writes a window's size hints through this libxcb-icccm function, at every frame
// it asks for, every change of limit and every show, and gives a window that asked for no resize step
// one point in whole pixels (2 at 1.5 and 1.75). A manager keeps the sizes it makes itself (full
// screen or maximise ended) to that step: a window an odd pixel wide came back a pixel short. Each
// program defines the function itself (exported from it, so it stands before the library's for Qt's
// plug-in, see platform/CMakeLists.txt) and writes the hints whole as Qt made them, with a one-pixel
// step where the window asked for none: no manager ever reads the two-pixel step (read back and
// written again, the hints stood with it between the two, and openbox read it there as it gave a
// window back its frame after full screen).
extern "C" __attribute__((visibility("default"))) xcb_void_cookie_t xcb_icccm_set_wm_normal_hints(
    xcb_connection_t* c, xcb_window_t window, QVX11SizeHints* hints) {
  constexpr uint32_t kResizeStepGiven = 1u << 6;
  QVX11SizeHints written = *hints;
  if (written.flags & kResizeStepGiven) {
    bool ownStep = false;
    // A window whose platform window is still being made has none yet: it asked for no step either.
    if (qGuiApp)
      for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && xcb_window_t(w->winId()) == window) ownStep = !w->sizeIncrement().isEmpty();
    if (!ownStep) written.widthStep = written.heightStep = 1;
  }
  return xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                             sizeof(written) / 4, &written);
}
#endif
