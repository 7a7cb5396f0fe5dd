#include "QVAppKit/QVX11.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <algorithm>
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

bool setBackgroundPicture(QWidget* window, const QImage& picture) {
#if defined(SOLVANE_HAS_XCB)
  xcb_connection_t* c = connection();
  if (!c || !window || !window->windowHandle() || picture.isNull()) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  const auto win = xcb_window_t(window->windowHandle()->winId());
  // The window's depth: 32 for a translucent window's visual, else 24; both 32 bits a pixel.
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
  if (!geometry) return false;
  const uint8_t depth = geometry->depth;
  std::free(geometry);
  bool thirtyTwoBits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) thirtyTwoBits = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
  if (!thirtyTwoBits || (depth != 24 && depth != 32)) return false;
  // B G R A in memory, alpha opaque: the server's 32-bit layout in its byte order, for both depths
  // (an opaque RGB32 picture is that already: no copy).
  const QImage image =
      picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, depth, pixmap, win, uint16_t(image.width()), uint16_t(image.height()));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // In bands of rows that fit the server's largest request.
  const size_t stride = size_t(image.bytesPerLine());
  const size_t limit = size_t(xcb_get_maximum_request_length(c)) * 4;
  const int rowsAtOnce = std::max(1, int((limit > 64 ? limit - 64 : 0) / std::max<size_t>(1, stride)));
  for (int row = 0; row < image.height(); row += rowsAtOnce) {
    const int rows = std::min(rowsAtOnce, image.height() - row);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(image.width()), uint16_t(rows), 0, int16_t(row), 0,
                  depth, uint32_t(stride * size_t(rows)), image.constScanLine(row));
  }
  xcb_free_gc(c, gc);
  xcb_change_window_attributes(c, win, XCB_CW_BACK_PIXMAP, &pixmap);
  // The server keeps the pixmap for as long as it is the window's background.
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
