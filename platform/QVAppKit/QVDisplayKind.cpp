/*
 * Decides which kind of display the program shows its windows on. It reads the running Qt
 * platform's name, unless a query installed through setQuery answers instead. placesWindows,
 * managed and name then work only from the resulting kind.
 */
#include "QVAppKit/QVDisplayKind.h"

#include <QGuiApplication>

#include "QVAppKit/QVX11.h"

namespace {

// A function-local static, so the installed query exists on first use whatever the order of static
// initialisation; an empty function means none is installed.
std::function<QVDisplayKind::Kind()>& installedQuery() {
  static std::function<QVDisplayKind::Kind()> query;
  return query;
}

}  // namespace

namespace QVDisplayKind {

Kind classify(const QString& platformName, const std::function<bool()>& managerRuns) {
  // Qt names its Wayland plug-ins after the buffer integration ("wayland-egl", "wayland-brcm"...).
  if (platformName == QLatin1String("wayland") || platformName.startsWith(QLatin1String("wayland-")))
    return Kind::Wayland;
  // The manager check is made only for "xcb", and a null managerRuns counts as no manager:
  // classify("xcb", {}) gives X11Bare.
  if (platformName == QLatin1String("xcb")) return managerRuns && managerRuns() ? Kind::X11Managed : Kind::X11Bare;
  return Kind::Other;
}

Kind current() {
  if (installedQuery()) return installedQuery()();
  return classify(QGuiApplication::platformName(), [] { return QVX11::windowManagerRuns(); });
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

}  // namespace QVDisplayKind
